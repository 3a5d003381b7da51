#include "schema/json_equality.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <string_view>

#include "resolver/big_int.hpp"
#include "util/keyed_hash.hpp"

namespace ostrevane::schema {

namespace {

// Kinds of hashed values, mixed into their hashes so that kinds json_equal
// keeps apart land apart.
enum HashKind : std::uint64_t {
  kHashNull = 1,
  kHashBool = 2,
  kHashNumber = 3,
  kHashInteger = 4,
  kHashString = 5,
  kHashSequence = 6,
  kHashMapping = 7,
  kHashOther = 8,
  kHashNaN = 9,
};

std::uint64_t tagged(HashKind kind, std::uint64_t h) noexcept {
  return keyed_hash_word(h ^ (kind * 0x9e3779b97f4a7c15ull));
}

// 2^53: every integer up to it is a double.
constexpr double kExact = 9007199254740992.0;

// Numbers hash as their double, so an integer and a float json_equal joins
// meet in one chain.
std::uint64_t number_hash(double d) noexcept {
  if (std::isnan(d)) return tagged(kHashNaN, 0);  // never equal to anything
  if (d == 0) d = 0.0;                            // -0.0 == 0.0
  return tagged(kHashNumber, std::bit_cast<std::uint64_t>(d));
}

// An integer's double, correctly rounded: the one conversion both equality
// and hashing use. ±inf past the double range.
double integer_double(const Value& v) noexcept {
  if (v.kind() == ValueKind::Int) return static_cast<double>(v.as_int());
  return big_int_to_double(v.text(), v.big_int_base());
}

// The exact hash of an integer that fits 128 bits.
std::uint64_t exact_hash(__int128 n) noexcept {
  const auto bits = static_cast<unsigned __int128>(n);
  const std::uint64_t words[2] = {static_cast<std::uint64_t>(bits),
                                  static_cast<std::uint64_t>(bits >> 64)};
  return tagged(kHashInteger, keyed_hash(words, sizeof words));
}

// The modulus of the exact hash of integers past 128 bits: drawn from the
// process key, so that no one can write distinct integers that agree modulo
// it. Odd and of 62 bits, so a step of the reduction fits 128 bits.
std::uint64_t big_modulus() noexcept {
  static const std::uint64_t modulus =
      (process_hash_key().k1 & ((std::uint64_t{1} << 62) - 1)) | (std::uint64_t{1} << 61) | 1;
  return modulus;
}

// The exact hash of an integer literal past 128 bits (any base, sign, '_'
// separators): its value modulo big_modulus. Linear in the text.
std::uint64_t big_exact_hash(std::string_view text, unsigned base) noexcept {
  const std::uint64_t modulus = big_modulus();
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t r = 0;
  for (const char c : text) {
    if (c == '_') continue;
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      digit = static_cast<unsigned char>(c);
    }
    r = static_cast<std::uint64_t>((static_cast<unsigned __int128>(r) * base + digit) % modulus);
  }
  if (negative && r != 0) r = modulus - r;
  return tagged(kHashInteger, keyed_hash_word(r ^ 0x626967));
}

void hash_integer(const Value& v, Hashed& h) noexcept {
  const double d = integer_double(v);
  // Past the double range an integer equals no float: its loose hash is its
  // exact one.
  if (const std::optional<__int128> n = value_as_i128(v)) {
    h.loose = number_hash(d);
    const bool exact = *n >= -(__int128{1} << 53) && *n <= (__int128{1} << 53);
    h.strict = exact ? h.loose : exact_hash(*n);
    h.wide_int = !exact;
    return;
  }
  h.strict = big_exact_hash(v.text(), v.big_int_base());
  h.loose = std::isfinite(d) ? number_hash(d) : h.strict;
  h.wide_int = true;
}

bool is_integer(const Value& v) noexcept {
  return v.kind() == ValueKind::Int || v.kind() == ValueKind::BigInt;
}

// Two integers, exactly, whatever their kinds and bases.
bool integers_equal(const Value& a, const Value& b) {
  if (a.kind() == ValueKind::Int && b.kind() == ValueKind::Int) return a.as_int() == b.as_int();
  const std::optional<__int128> x = value_as_i128(a);
  const std::optional<__int128> y = value_as_i128(b);
  if (x || y) return x == y;
  return big_int_equal(a.text(), a.big_int_base(), b.text(), b.big_int_base());
}

// An integer against a float: the integer rounded to a double is the float.
// An integer past the double range rounds to no float.
bool integer_equals_float(const Value& integer, double f) noexcept {
  const double d = integer_double(integer);
  return std::isfinite(d) && d == f;
}

// Pairs of two mappings of equal size matched one to one (augmenting
// paths), for when the greedy pass fails: equality across integers and
// floats is not transitive, so greedy can miss a matching that exists.
// `candidates` lists, for a pair of a, the pairs of b it could equal.
template <class Candidates>
bool pairs_match(std::span<const ValuePair> a, std::span<const ValuePair> b,
                 Candidates&& candidates) {
  const std::size_t n = a.size();
  std::vector<std::vector<std::size_t>> edges(n);
  for (std::size_t i = 0; i < n; ++i) {
    candidates(i, [&](std::size_t j) {
      if (json_equal(a[i].key, b[j].key) && json_equal(a[i].value, b[j].value)) {
        edges[i].push_back(j);
      }
    });
    if (edges[i].empty()) return false;
  }
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  std::vector<std::size_t> owner(n, kFree);
  std::vector<std::size_t> seen(n, kFree);
  // Iterative augmenting-path search from each left vertex.
  for (std::size_t start = 0; start < n; ++start) {
    struct Step {
      std::size_t left;
      std::size_t next_edge;
    };
    std::vector<Step> stack{{start, 0}};
    std::vector<std::size_t> via;  // right vertex taken at each level
    bool found = false;
    while (!stack.empty() && !found) {
      Step& top = stack.back();
      if (top.next_edge == edges[top.left].size()) {
        stack.pop_back();
        if (!via.empty()) via.pop_back();
        continue;
      }
      const std::size_t right = edges[top.left][top.next_edge++];
      if (seen[right] == start) continue;
      seen[right] = start;
      via.push_back(right);
      if (owner[right] == kFree) {
        found = true;
        break;
      }
      stack.push_back({owner[right], 0});
    }
    if (!found) return false;
    for (std::size_t level = 0; level < via.size(); ++level) owner[via[level]] = stack[level].left;
  }
  return true;
}

// Mappings up to this size compare every pair with every pair; larger ones
// compare only pairs of equal hash.
constexpr std::size_t kLinearPairCompare = 16;

std::uint64_t pair_hash(const ValuePair& p) {
  return with_stack_guard([&] { return hash_combine(json_hash(p.key), json_hash(p.value)); });
}

bool mappings_equal(const Value& a, const Value& b) {
  const auto pa = a.pairs().view();
  const auto pb = b.pairs().view();
  if (pa.size() != pb.size()) return false;
  const std::size_t n = pb.size();
  std::vector<bool> used(n, false);
  if (n <= kLinearPairCompare) {
    const auto every = [&](std::size_t, auto&& visit) {
      for (std::size_t j = 0; j < n; ++j) visit(j);
    };
    bool greedy = true;
    for (const ValuePair& p : pa) {
      bool matched = false;
      for (std::size_t j = 0; j < n && !matched; ++j) {
        if (!used[j] && json_equal(p.key, pb[j].key) && json_equal(p.value, pb[j].value)) {
          used[j] = true;
          matched = true;
        }
      }
      if (!matched) {
        greedy = false;
        break;
      }
    }
    return greedy || pairs_match(pa, pb, every);
  }
  // Pairs json_equal calls equal hash alike: b's pairs by hash, and each
  // pair of a looks only in its own bucket. The hashes are keyed, so the
  // buckets stay small whatever the pairs.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets;
  buckets.reserve(n);
  for (std::size_t j = 0; j < n; ++j) buckets[pair_hash(pb[j])].push_back(j);
  std::vector<std::uint64_t> hashes(n);
  bool greedy = true;
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = pair_hash(pa[i]);
    const auto found = buckets.find(hashes[i]);
    if (found == buckets.end()) return false;
    bool matched = false;
    for (const std::size_t j : found->second) {
      if (!used[j] && json_equal(pa[i].key, pb[j].key) && json_equal(pa[i].value, pb[j].value)) {
        used[j] = true;
        matched = true;
        break;
      }
    }
    greedy = greedy && matched;
  }
  if (greedy) return true;
  const auto same_hash = [&](std::size_t i, auto&& visit) {
    for (const std::size_t j : buckets.find(hashes[i])->second) visit(j);
  };
  return pairs_match(pa, pb, same_hash);
}

}  // namespace

std::uint64_t hash_sequence_start(std::size_t items) noexcept {
  return tagged(kHashSequence, items);
}

std::uint64_t hash_mapping_start(std::size_t pairs) noexcept {
  return tagged(kHashMapping, pairs);
}

std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t h) noexcept {
  return keyed_hash_word(seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)));
}

bool may_equal(const Hashed& a, const Hashed& b) noexcept {
  return !a.never_equal && !b.never_equal && a.loose == b.loose &&
         (a.strict == b.strict || a.wide_float || b.wide_float);
}

void hash_scalar(const Value& v, Hashed& h) noexcept {
  switch (v.kind()) {
    case ValueKind::Null:
      h.loose = h.strict = tagged(kHashNull, 0);
      return;
    case ValueKind::Bool:
      h.loose = h.strict = tagged(kHashBool, static_cast<std::uint64_t>(v.as_bool()));
      return;
    case ValueKind::Int:
    case ValueKind::BigInt:
      hash_integer(v, h);
      return;
    case ValueKind::Float: {
      const double f = v.as_float();
      h.loose = h.strict = number_hash(f);
      h.never_equal = std::isnan(f);
      h.wide_float = std::isfinite(f) && std::fabs(f) >= kExact;
      return;
    }
    case ValueKind::String:
      h.loose = h.strict = tagged(kHashString, keyed_hash(v.text()));
      return;
    default:
      // Timestamps and tags are never made from a document; one chain each
      // is enough.
      h.loose = h.strict = tagged(kHashOther, static_cast<std::uint64_t>(v.kind()));
      return;
  }
}

bool json_equal(const Value& a, const Value& b) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (is_integer(a)) {
    if (is_integer(b)) return integers_equal(a, b);
    return kb == ValueKind::Float && integer_equals_float(a, b.as_float());
  }
  if (is_integer(b)) return ka == ValueKind::Float && integer_equals_float(b, a.as_float());
  if (ka == ValueKind::Sequence && kb == ValueKind::Sequence) {
    if (a.items().size() != b.items().size()) return false;
    for (std::size_t i = 0; i < a.items().size(); ++i) {
      if (!with_stack_guard([&] { return json_equal(a.items()[i], b.items()[i]); })) return false;
    }
    return true;
  }
  if (ka == ValueKind::Mapping && kb == ValueKind::Mapping) {
    return with_stack_guard([&] { return mappings_equal(a, b); });
  }
  return a == b;
}

std::uint64_t json_hash(const Value& v) {
  return Hasher<ValueHashTree>(ResolverMode{}, false).value(v).loose;
}

bool json_never_equal(const Value& v, std::uint64_t& hash) {
  const Hashed h = Hasher<ValueHashTree>(ResolverMode{}, false).value(v);
  hash = h.loose;
  return h.never_equal;
}

std::optional<__int128> value_as_i128(const Value& v) noexcept {
  if (v.kind() == ValueKind::Int) return v.as_int();
  if (v.kind() != ValueKind::BigInt) return std::nullopt;
  const unsigned base = v.big_int_base();
  std::string_view text = v.text();
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  using U = unsigned __int128;
  const U limit = (U{1} << 127) - (negative ? 0 : 1);
  U magnitude = 0;
  bool any = false;
  for (const char c : text) {
    if (c == '_') continue;
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    if (magnitude > (limit - digit) / base) return std::nullopt;
    magnitude = magnitude * base + digit;
    any = true;
  }
  if (!any) return std::nullopt;
  if (negative)
    return magnitude == (U{1} << 127) ? std::numeric_limits<__int128>::min()
                                      : -static_cast<__int128>(magnitude);
  return static_cast<__int128>(magnitude);
}

void ValueIndex::reset(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  mask_ = size - 1;
  heads_.assign(size, kNone);
  float_heads_.clear();
  int_heads_.clear();
  next_.assign(count, kNone);
  next_loose_.clear();
}

void ValueIndex::link_loose(const Hashed& h, std::uint32_t e) {
  std::vector<std::uint32_t>& heads = h.wide_float ? float_heads_ : int_heads_;
  if (heads.empty()) heads.assign(heads_.size(), kNone);
  if (next_loose_.size() < next_.size()) next_loose_.resize(next_.size(), kNone);
  std::uint32_t& loose_head = heads[h.loose & mask_];
  next_loose_[e] = loose_head;
  loose_head = e;
}

void ValueIndex::shrink(std::span<const Hashed> hashes) {
  const std::size_t count = hashes.size();
  if (4 * count >= heads_.size()) return;
  reset(count);
  next_.shrink_to_fit();
  // Linked again in insertion order: each chain keeps its order, earlier
  // values nearer its end.
  for (std::uint32_t e = 0; e < count; ++e) insert(hashes, e);
}

namespace {

// Copies of one list share its items; an empty list needs no index.
const void* list_identity(const Value& members) {
  const std::span<const Value> items = members.items().view();
  return items.empty() ? static_cast<const void*>(&members) : items.data();
}

}  // namespace

const EnumIndex* EnumIndexes::find(const Value& members) const {
  const auto it = by_list_.find(list_identity(members));
  return it == by_list_.end() ? nullptr : &it->second;
}

const EnumIndex* EnumIndexes::build(const Value& members, std::uint64_t work_limit) {
  const std::span<const Value> items = members.items().view();
  EnumIndex e;
  Hasher<ValueHashTree> hasher(ResolverMode{}, false);
  e.index.reset(items.size());
  e.members.reserve(items.size());
  e.hashes.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Hashing is linear in the schema, which its conversion bounds; what a
    // list of members could multiply (slots and comparisons) is counted.
    const Hashed h = hasher.value(items[i]);
    if (h.never_equal) continue;
    // A member is left out when an earlier one equals it and is
    // interchangeable with it: equal to the same values, which holds when
    // neither holds a wide float (equality is transitive without them) or
    // when they are the same value.
    bool over = false;
    const bool repeated = e.index.any_same(e.hashes, h, e.work, [&](std::uint32_t k) {
      const Hashed& kept = e.hashes[k];
      const Value& kept_value = items[e.members[k]];
      e.work += kept.nodes + h.nodes;
      if (e.work > work_limit) return over = true;
      if (!json_equal(kept_value, items[i])) return false;
      return (!kept.wide_float && !h.wide_float) || kept_value == items[i];
    });
    if (over || e.work > work_limit) return nullptr;
    if (repeated) continue;
    e.members.push_back(static_cast<std::uint32_t>(i));
    e.hashes.push_back(h);
    e.index.insert(e.hashes, static_cast<std::uint32_t>(e.members.size() - 1));
  }
  e.index.shrink(e.hashes);
  e.members.shrink_to_fit();
  e.hashes.shrink_to_fit();
  return &(by_list_[list_identity(members)] = std::move(e));
}

}  // namespace ostrevane::schema
