// The budget of comparisons between mapping keys of one Python hash: the
// one rule of every road that builds dicts from a document's keys.
//
// The interpreter's dict compares a new key with every earlier key of the
// same full hash (unequal hashes cost a few cheap probes at most), so a
// mapping of n keys that share one hash costs n*n/2 comparisons. The hashes
// of str and bytes are randomised per process; those of int, float, tuple
// and most other types are not, so a text can choose keys that all share
// one (every multiple of 2**61-1 hashes to 0).
//
// Input: for each key inserted into (or looked up in) a dict being built,
// its hash, and the number of earlier keys of that dict with the same hash,
// as KeyHashCount counts them; the caller charges that number (times what
// one comparison of the key walks) to the call's KeyCollisionBudget.
// Output: whether the call is still within the budget.
//
// Invariants: totals only grow (saturating), so once a charge fails every
// later one fails too. KeyHashCount's own table is keyed by the process's
// hash key: the hashes are the text's choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/keyed_hash.hpp"
#include "util/limits.hpp"

namespace ostrevane {

// The refusal, on every road that builds dicts; the place follows.
inline constexpr std::string_view kKeyCollisionMessage =
    "mapping keys collide in Python's hash (possible hash flooding)";

// Comparisons of colliding keys allowed in one call: a fixed part, and
// limits::kKeyCollisionsPerKey more for each unit of building a key counted
// (every key but strs, and ints below 2**60 in magnitude while their dict
// holds no counted key), so that an honest mapping with a colliding pair
// copied by aliases as often as the node budget lets it is never refused.
class KeyCollisionBudget {
 public:
  // One more key whose hash the text may choose.
  // `built`: what building it cost, in the units comparisons are charged in.
  void earn(std::uint64_t built = 1) noexcept {
    std::uint64_t units = 0;
    if (__builtin_mul_overflow(built, limits::kKeyCollisionsPerKey, &units)) units = UINT64_MAX;
    allowance_ = add(allowance_, units);
  }

  // Adds `comparisons`; false once the total is past the allowance.
  [[nodiscard]] bool charge(std::uint64_t comparisons) noexcept {
    used_ = add(used_, comparisons);
    return used_ <= allowance_;
  }

  [[nodiscard]] bool passed() const noexcept { return used_ > allowance_; }
  [[nodiscard]] std::uint64_t used() const noexcept { return used_; }

 private:
  static constexpr std::uint64_t add(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t s = a + b;
    return s < a ? UINT64_MAX : s;
  }

  std::uint64_t used_ = 0;
  std::uint64_t allowance_ = limits::kKeyCollisionBudget;
};

// How many keys of one mapping have each hash. The first few are kept in
// place (most mappings with keys other than strs are small); past them, an
// open-addressed table keyed by the process's hash key.
class KeyHashCount {
 public:
  // How many keys are about to be counted (a hint; more may come).
  void expect(std::size_t keys) noexcept { expected_ = keys; }

  // Whether no key has been counted.
  [[nodiscard]] bool empty() const noexcept { return inline_size_ == 0 && slots_.empty(); }

  // Keys counted so far with `hash`.
  [[nodiscard]] std::uint64_t count(std::uint64_t hash) const noexcept {
    if (slots_.empty()) {
      std::uint64_t n = 0;
      for (std::uint32_t i = 0; i < inline_size_; ++i) n += inline_[i] == hash ? 1 : 0;
      return n;
    }
    return slots_[find(hash)].count;
  }

  // Takes back one key of `hash` that add() counted, for a key that
  // replaced its equal. The last one stays: its equal may be a key that was
  // never counted (a small int put in before any counted key).
  void drop(std::uint64_t hash) noexcept {
    if (slots_.empty()) {
      if (count(hash) < 2) return;
      for (std::uint32_t i = inline_size_; i-- > 0;) {
        if (inline_[i] != hash) continue;
        inline_[i] = inline_[--inline_size_];
        return;
      }
      return;
    }
    Slot& slot = slots_[find(hash)];
    if (slot.count > 1) --slot.count;
  }

  // Counts one more key of `hash`; returns how many were counted before.
  std::uint64_t add(std::uint64_t hash) {
    if (slots_.empty()) {
      if (inline_size_ < kInline) [[likely]] {
        const std::uint64_t before = count(hash);
        inline_[inline_size_++] = hash;
        return before;
      }
      spill();
    }
    Slot& slot = slots_[find(hash)];
    if (slot.count != 0) return slot.count++;
    slot = Slot{hash, 1};
    if (++used_ * 2 > slots_.size()) grow();
    return 0;
  }

 private:
  static constexpr std::uint32_t kInline = 4;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t count = 0;  // 0: empty
  };

  // The slot of `hash`, or the empty slot where it would go.
  [[nodiscard]] std::size_t find(std::uint64_t hash) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(keyed_hash_word(hash)) & mask;
    while (slots_[i].count != 0 && slots_[i].hash != hash) i = (i + 1) & mask;
    return i;
  }

  // Past the few kept in place, a table at the size the hint asks for, so
  // that a large mapping does not rebuild it as it grows.
  void spill() {
    std::size_t size = 16;
    while (size < expected_ * 2 && size < (std::size_t{1} << 40)) size *= 2;
    slots_.resize(size);
    for (std::uint32_t i = 0; i < inline_size_; ++i) {
      Slot& slot = slots_[find(inline_[i])];
      if (slot.count++ == 0) {
        slot.hash = inline_[i];
        ++used_;
      }
    }
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.count != 0) slots_[find(s.hash)] = s;
    }
  }

  std::uint32_t inline_size_ = 0;
  std::uint64_t inline_[kInline];
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::size_t expected_ = 0;
};

}  // namespace ostrevane
