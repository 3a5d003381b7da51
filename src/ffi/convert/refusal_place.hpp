// Where a refusal of the key-collision budget stands in the text, for the
// plain road, whose values keep no places.
//
// Input: the text the values were decoded from, the index of the refused
// document in it, and the steps from that document's root to the refused
// key, as the conversion recorded them while it unwound from the refusal
// (nothing is recorded while a conversion succeeds). Output: the place the
// roads that read node trees give for the same key, when the text's node
// tree lets the steps be followed.
//
// The text is read again (a refusal is rare; keeping places in every value
// would cost every load): its tokens up to the key where nothing on the
// way can make the values differ from the text (no alias, tag or merge
// key), else its composed node tree, where the steps are followed:
//
// - The first alias met on the way is the place: the values below it are
//   one copy of its anchor among many, and the alias is where that copy
//   was made, as the alias budget names the alias that passes it.
// - A sequence step goes to its item. A mapping step goes to its pair by
//   index, except in a mapping whose merge keys the decoder applied: its
//   value holds the merged pairs, so the pair is found by its key, an
//   explicit key first, else the first merge source that brings it: what
//   a merge brings by an alias (`<<: *s`, or an item of `<<: [*a, *s]`) is
//   placed at that alias, the first on the way, as the node-tree roads
//   place what `<<: *s` brings; what a mapping written in the merge brings
//   is followed there.
// - Otherwise the place is the refused key's node.
//
// No place when the tree cannot follow the steps (a key that a merge
// brought and that the node tree's keys do not convert to, say, a tag
// object of OPT_PASSTHROUGH_TAG): the refusal then names none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ffi/convert/decode.hpp"
#include "ffi/runtime.hpp"
#include "resolver/resolver.hpp"

namespace ostrevane::ffi {

// One step from a value to a value inside it.
struct KeyPathStep {
  enum class Kind : std::uint8_t {
    Item,    // item `index` of a sequence
    Key,     // the key of pair `index` of a mapping
    Value,   // the value of pair `index` of a mapping
    Tagged,  // the value a tag wraps (the same node in the text)
    Merge,   // the value of the merge key at pair `index`, left for tag callbacks
  };
  Kind kind;
  std::size_t index = 0;
  // Key and Value: the pair's key as the dict got it, to find the pair in a
  // mapping whose merges the decoder applied.
  PyRef key;
  // Key and Value: whether the mapping still held its merge keys (left for
  // tag callbacks), so that its pairs are those of the text.
  bool merges_kept = false;
};

// How the values were read from the text.
struct PlainRoadText {
  std::string_view text;
  ResolverMode mode = ResolverMode::Yaml12;
  bool timestamps = false;
};

// The place of the key that `steps` (root first) lead to in document
// `document` of `road.text`. Lock held; no Python error pending.
[[nodiscard]] std::optional<TextPlace> locate_refused_key(const PlainRoadText& road,
                                                          std::size_t document,
                                                          std::span<const KeyPathStep> steps);

}  // namespace ostrevane::ffi
