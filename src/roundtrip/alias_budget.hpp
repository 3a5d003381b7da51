// Alias expansion of composed node trees, measured by the rule the plain
// decoder charges.
//
// Input: a node (read only), or the document roots of one load. Output:
// what one node makes when an expansion copies it (node_charge); and, for
// the roads that read a text into Python values from node trees, the
// refusal that the plain road gives the same text: the first alias whose
// expansion passes AliasBudget::for_text(), as a DecodeError with the
// plain road's message at the alias (check_text_alias_budget).
//
// The rule, the decoder's (decode/decoder.cpp): a node counts one, a custom
// tag (is_custom_tag of the tag as it reads) one more for its wrapper and
// the bytes of its text (tag_bytes: as written, or as it reads where the
// tags reach Python, LoadedTags::Called), a merge key (is_merge_key) one
// more and the bytes of the merge tag; a scalar counts the bytes of its
// text. An alias charges, at each use, everything its definition expands
// to, nested aliases included, so a bomb is refused at the same alias on
// every road. Where the tags reach Python, each node with a custom tag that
// a %TAG expansion makes longer than written charges what it adds
// (tag_expansion_charge) when it is met, at the node, so that a long prefix
// on many tags is refused at the same node on every road too.
// The budget is shared by all documents of the load, as the decoder's is
// by all documents of the stream; an alias means what AnchorIndex says
// (the nearest complete definition before it, in its own file), so
// included files are measured as they were spliced in.
//
// What includes add to the document counts toward the same budget: an
// included file's nodes and scalar bytes each time it is included again
// (tree_charge of what composing it made, charged as the include runs; the
// first load is text, as the loaded text is), and the walk of the expanded
// trees then goes on from those totals (check_text_alias_budget given the
// expansion's budget), so that an include fan-out and the aliases of the
// files it reads share one limit.
//
// Cost: one walk with an explicit stack (any depth is safe) and one entry
// per anchored node; the anchor index is built only when an alias is met.
#pragma once

#include <span>
#include <unordered_map>

#include "decode/decoder.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/node.hpp"
#include "util/alias_budget.hpp"
#include "util/result.hpp"

namespace ostrevane {

[[nodiscard]] AliasCharge node_charge(const YamlNode& node,
                                      LoadedTags loaded_tags = LoadedTags::Kept) noexcept;

// What a whole tree makes when it is copied in: node_charge of every node
// (an alias as one node: what it expands to is charged where it is used).
[[nodiscard]] AliasCharge tree_charge(const YamlNode& root,
                                      LoadedTags loaded_tags = LoadedTags::Kept);

// `budget` holds what the expansion already charged (what directives
// added); the aliases of the trees are charged on top of it.
[[nodiscard]] Result<void, DecodeError> check_text_alias_budget(
    std::span<const YamlNode> roots, LoadedTags loaded_tags = LoadedTags::Kept,
    AliasBudget budget = AliasBudget::for_text());

// What an alias expands to, as check_text_alias_budget charges it, for the
// conversions that copy an alias's content where they meet it while they
// share every other alias (a merge copies its source's pairs into each
// mapping that merges it). Each anchored node is measured once, nested
// aliases through what was measured before, so measuring every alias of a
// tree costs one walk of its anchored nodes. Borrows the tree, which must
// not change while the measure lives.
class AliasExpansionSizes {
 public:
  explicit AliasExpansionSizes(LoadedTags loaded_tags = LoadedTags::Kept) noexcept
      : loaded_tags_(loaded_tags) {}

  // Everything `target` (the node an alias of `index` designates) expands
  // to, nested aliases included.
  [[nodiscard]] AliasCharge of(const YamlNode& target, const AnchorIndex& index);

 private:
  std::unordered_map<const YamlNode*, AliasCharge> sizes_;
  LoadedTags loaded_tags_;
};

}  // namespace ostrevane
