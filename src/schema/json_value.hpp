// Node trees to JSON values: how schema checks see YAML data.
//
// Input: a YamlNode subtree (borrowed, read only; after the validation
// pre-passes, so normally alias-free) and the ResolverMode the load reads its
// scalars in. Output: a `Value` that uses only Null, Bool, Int, BigInt,
// Float, String, Sequence and Mapping, the model the schema itself is
// converted to, so both sides compare with json_equal. Its Strings borrow
// the nodes' texts, so the nodes must outlive it: a scalar is never copied
// to be read. Scalars are typed here and nowhere else in validation:
// resolve_plain_scalar under the mode, with the node's tag; dates stay
// Strings; collection tags are ignored; a mapping keeps duplicate keys as
// separate pairs. Nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "resolver/resolver.hpp"
#include "roundtrip/borrowed_texts.hpp"
#include "roundtrip/node.hpp"
#include "schema/json_equality.hpp"
#include "value/value.hpp"

namespace ostrevane::schema {

class MergedPairs;

// What the scalars of one validated tree read as, each long text read once.
// Every alias of a long scalar shares its text with the document (the copy
// that validation reads borrows it, prepass.hpp), so a scalar that borrows
// its text is typed and hashed once per text (ByBorrowedText), however many
// aliases name it; the others are read where they stand.
class ScalarReadings {
 public:
  explicit ScalarReadings(ResolverMode mode) noexcept : mode_(mode) {}

  // node_to_shallow_value of a scalar or empty node.
  [[nodiscard]] Value value(const YamlNode& node);

  // hash_scalar of that value into `h` (`nodes` and `cut_off` left to the
  // caller). Returns the units of text read for it (a unit per
  // limits::kSchemaBytesPerUnit bytes): none for a text read before.
  std::uint64_t hash(const YamlNode& node, Hashed& h);

 private:
  struct Reading {
    Value value;
    Hashed hash;
    bool hashed = false;
  };
  // The reading kept for `node`'s text, made on first use; nullptr for a
  // text read where it stands.
  Reading* kept(const YamlNode& node);

  ResolverMode mode_;
  ByBorrowedText<Reading> by_text_;
};

// The node alone, without its children: a collection gives an empty
// Sequence or Mapping. The instance value of the type, number and string
// checks.
[[nodiscard]] Value node_to_shallow_value(const YamlNode& node, ResolverMode mode);

// The whole subtree; every level through with_stack_guard. `cut_off`, when
// given, is set to true when the subtree holds a node that the pre-passes'
// limits cut off (see prepass.hpp), left alone otherwise. `readings`, when
// given (made with the same mode), reads the scalars.
[[nodiscard]] Value node_to_json_value_guarded(const YamlNode& node, ResolverMode mode,
                                               bool* cut_off = nullptr,
                                               ScalarReadings* readings = nullptr,
                                               const MergedPairs* merged = nullptr);

// The identity of a key node for merging: merged_key_string of its Value, so
// plain true and True are one key, and so are 1, true and 1.0; 1 and "1"
// are not.
[[nodiscard]] std::string node_key_string(const YamlNode& key, ResolverMode mode,
                                          const MergedPairs* merged = nullptr);

}  // namespace ostrevane::schema
