// One keyed hash for every table whose keys a document, a secrets file or a
// schema can choose.
//
// The key is drawn once per process from the operating system, so texts
// crafted offline (or chosen against a fixed, public mixer) cannot aim at one
// chain or one run of slots: a crafted document costs what the same number of
// ordinary keys costs. Tables keyed by pointers or by our own counters do not
// need it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "util/once_cell.hpp"

namespace ostrevane {

// The process's hash key: two words, drawn on first use.
struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

namespace detail {
inline OnceCell<HashKey> g_process_hash_key;
const HashKey& draw_process_hash_key() noexcept;
}  // namespace detail

// Inline, as numbers are hashed one by one on the schema's hot paths.
inline const HashKey& process_hash_key() noexcept {
  if (const HashKey* key = detail::g_process_hash_key.get()) [[likely]]
    return *key;
  return detail::draw_process_hash_key();
}

// Keyed hash of `size` bytes at `data`.
std::uint64_t keyed_hash(const void* data, std::size_t size) noexcept;

inline std::uint64_t keyed_hash(std::string_view text) noexcept {
  return keyed_hash(text.data(), text.size());
}

// Keyed hash of one 64-bit word (numbers, identities made of numbers). One
// word needs no pass over bytes: the word and the key multiplied to 128
// bits, the halves folded, twice. Both factors hold a key word, so which
// words meet is as unknown as the key; a number costs a few instructions,
// not a general hash's length dispatch.
inline std::uint64_t keyed_hash_word(std::uint64_t word) noexcept {
  const HashKey& key = process_hash_key();
  const auto fold = [](std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
  };
  return fold(fold(word ^ key.k0, key.k1 | 1) ^ key.k1, 0x9e3779b97f4a7c15ull);
}

// A 128-bit keyed digest of a text: two texts with equal digests are the
// same text, but for a chance no one can aim at without the key. What a
// document keeps of a file's text to tell whether a save would change it.
struct TextDigest {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  friend bool operator==(const TextDigest&, const TextDigest&) = default;
};
[[nodiscard]] TextDigest text_digest(std::string_view text) noexcept;

// A fresh key derived from the process key, different on every call: for a
// table that wants its own (the key cache), so two tables never share
// collisions either.
std::uint64_t new_table_hash_key() noexcept;

// Hasher for unordered containers keyed by text: transparent, so a
// std::string table is searched with a string_view without a copy.
struct KeyedTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(keyed_hash(text));
  }
  std::size_t operator()(const std::string& text) const noexcept {
    return operator()(std::string_view(text));
  }
  std::size_t operator()(const char* text) const noexcept {
    return operator()(std::string_view(text));
  }
};

// Unordered containers keyed by text: `Key` is std::string or
// std::string_view, and either is searched with a string_view.
template <class Key, class Mapped>
using KeyedTextMap = std::unordered_map<Key, Mapped, KeyedTextHash, std::equal_to<>>;
template <class Key>
using KeyedTextSet = std::unordered_set<Key, KeyedTextHash, std::equal_to<>>;

}  // namespace ostrevane

#if defined(__GLIBCXX__)
// libstdc++ keeps each node's hash only for hashers it takes for slow ones
// (as it does for std::hash of strings). Without the kept hash, a lookup
// hashes the text of every node it passes to find its bucket's end, a
// rehash hashes every key again, and keys are compared without a first
// check of their hashes: a table of anchors loaded a fifth slower.
template <>
struct std::__is_fast_hash<ostrevane::KeyedTextHash> : std::false_type {};
#endif
