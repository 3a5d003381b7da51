// The keyed hash of tables whose keys a document chooses: a family of texts
// that the standard string hash sends to one value spreads like ordinary
// keys, so a table of them does the work of a table of ordinary keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/keyed_hash.hpp"

namespace ostrevane {
namespace {

// Two 8-byte pieces on which the standard hash's mixing cancels: after the
// same 8-byte prefix (or none), any sequence of "aa"/"bb" pairs hashes
// alike. "s:162:qq" is what the duplicate-key set holds for a 162-byte key
// "qq...".
constexpr std::string_view kPieceA("nm7VniqM", 8);
constexpr std::string_view kPieceB("\x6e\x6d\x7a\x3c\xd3\x83\xc9\xbe", 8);

std::vector<std::string> colliding_family(std::string_view prefix, unsigned bits) {
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < (1u << bits); ++i) {
    std::string key(prefix);
    for (unsigned b = 0; b < bits; ++b) {
      const std::string_view piece = (i >> b & 1) ? kPieceA : kPieceB;
      key.append(piece).append(piece);
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

std::vector<std::string> ordinary_keys(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back("key-" + std::to_string(i));
  return keys;
}

// Work of a chained table: the longest chain, and the comparisons a lookup
// of every key makes (the sum over chains of length * (length + 1) / 2).
struct ChainWork {
  std::size_t longest = 0;
  std::size_t comparisons = 0;
};

template <class Set>
ChainWork chain_work(const Set& set) {
  ChainWork work;
  for (std::size_t b = 0; b < set.bucket_count(); ++b) {
    const std::size_t n = set.bucket_size(b);
    work.longest = std::max(work.longest, n);
    work.comparisons += n * (n + 1) / 2;
  }
  return work;
}

TEST(KeyedHash, FamilyCollidesUnderTheStandardHash) {
  // The fixture is hostile: the tables this hash replaced put it in one
  // chain, as a duplicate-key text ("s:162:" and the key) or an anchor name.
  for (const std::string_view prefix : {"s:162:qq", ""}) {
    SCOPED_TRACE(prefix);
    std::unordered_set<std::size_t> hashes;
    for (const std::string& key : colliding_family(prefix, 10)) {
      hashes.insert(std::hash<std::string_view>{}(key));
    }
    EXPECT_EQ(hashes.size(), 1u);
  }
}

struct Family {
  const char* name;
  std::vector<std::string> keys;
};

TEST(KeyedHash, TextTablesSpreadAnyFamilyLikeOrdinaryKeys) {
  const Family families[] = {
      {"colliding after an 8-byte prefix", colliding_family("s:162:qq", 12)},
      {"colliding after no prefix", colliding_family("", 12)},
      {"colliding after a 2-byte prefix", colliding_family("qq", 12)},
      {"ordinary", ordinary_keys(4096)},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    KeyedTextSet<std::string> set;
    for (const std::string& key : family.keys) set.insert(key);
    ASSERT_EQ(set.size(), family.keys.size());
    const ChainWork work = chain_work(set);
    // Random placement of n keys in about n chains: the longest holds a
    // handful, and finding every key takes about 1.5 n comparisons.
    EXPECT_LE(work.longest, 12u);
    EXPECT_LE(work.comparisons, 3 * family.keys.size());
    for (const std::string& key : family.keys) EXPECT_TRUE(set.contains(std::string_view(key)));
  }
}

TEST(KeyedHash, DistinctTextsOfAFamilyGetDistinctHashes) {
  const std::vector<std::string> keys = colliding_family("s:162:qq", 12);
  std::unordered_set<std::uint64_t> hashes;
  for (const std::string& key : keys) hashes.insert(keyed_hash(key));
  EXPECT_EQ(hashes.size(), keys.size());
}

TEST(KeyedHash, OneKeyPerProcessAndFreshTableKeys) {
  const HashKey& key = process_hash_key();
  EXPECT_EQ(&key, &process_hash_key());
  EXPECT_EQ(keyed_hash("anchor"), keyed_hash(std::string("anchor")));
  EXPECT_NE(new_table_hash_key(), new_table_hash_key());
}

}  // namespace
}  // namespace ostrevane
