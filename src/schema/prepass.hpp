// Validation pre-passes: the tree a schema is meant to see.
//
// Input: the root of one composed document (borrowed, never touched) and the
// ResolverMode its scalars are read in. Output: a private, owned copy with
// every alias replaced by a copy of the node it means and every merge key
// ("<<") replaced by the pairs it merges in (or, for shared sources, by a
// list of them), which the validator reads: each node's kind, scalar text
// and style, tag and start position.
//
// - An alias means the nearest complete definition of its name before it
//   (AnchorIndex), the node loads gives it; the copy of that node takes the
//   alias's position, its children keep their own.
// - Merge keys follow loads: ordinary keys win over merged ones, an earlier
//   source over a later one, and inside one source the last value of a
//   repeated key wins (at the key's first position). What cannot be merged
//   stays under a plain "<<" key.
// - Which keys merge follows the road: the node roads merge every key
//   tagged "!!merge"; the plain road merges what its decoder merges, which
//   resolves scalars and empty nodes only (MergeRule).
// - Repeated keys follow loads too: keys that loads' dict takes for one
//   (Python-equal scalars: 1, 1.0 and 0x1; not '1' and 1) are one member, at
//   the first key's position, with the last value (and its position).
// - Shared sources: a mapping whose merge keys all merge aliases of
//   mappings (`<<: *base`, `<<: [*a, *b]`) holding no secret reads the
//   pairs they bring where they are: each such source is copied once
//   (PreparedDocument::shared) and the mapping's pairs, its own and the
//   merged ones in the order above, are a list of pointers (MergedPairs)
//   that every reader of the copy follows (pair_count, pair_key,
//   pair_value), as loads' dicts share what a merge brings. Any other merge
//   (a source written in place, a list holding one, a secret) moves the
//   pairs into the mapping as below.
// - Limits: more than limits::kNodeAliasDepth nested aliases, or more than
//   AliasBudget::for_validation_copy() allows (the nodes reading the text
//   into values allows, counted as that budget counts them: what each alias
//   expands to, and each merge of a shared source the nodes its copy
//   counted; and limits::kAliasByteBudget bytes of what the copy allocates
//   beyond its nodes: owned texts, extras) copied, cut the copy off,
//   at the alias of the document's text whose expansion met the limit.
//   Merging moves a source's pairs, but the pairs that a source's own
//   merges brought are moved again: those count as nodes on the merging's
//   own budget of the same size, with the pointer lists of shared merges
//   (merges nested in merges, or repeated in the copies of one alias, would
//   otherwise cost the product of their sizes), and a mapping whose merges
//   pass it is cut off. Keys are told apart without reading a
//   long text again: the copies of a long scalar share its text with the
//   document, and what a key reads of it is kept by the text
//   (ByBorrowedText); a merge's key identity longer than that, which only a
//   collection key holding long texts makes, counts its bytes toward the
//   merging's budget, and a mapping whose identities pass it is cut off. A
//   key of a shared source is identified once. A node cut off
//   becomes a cut-off marker (an alias without a name, which no composed
//   tree holds and no expanded one keeps), which the validator reports
//   ("value could not be validated ...") instead of reading it as null; a
//   mapping whose merge source was cut off is cut off itself, since its
//   keys are unknown.
// - A document without aliases, merge keys and repeated keys needs no copy
//   (needs_preparation): it is validated as it is, whatever its size.
//
// Collections of the copy keep span and tag only (end = start, no comments,
// anchors, styles or flags). Every recursive step runs through
// with_stack_guard.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "resolver/resolver.hpp"
#include "roundtrip/node.hpp"

namespace ostrevane::schema {

// Which mapping keys are merge keys: is_merge_key (the node roads) or
// is_decoded_merge_key (the plain road's decoder).
enum class MergeRule : std::uint8_t { Tagged, Decoded };

[[nodiscard]] bool is_merge_key(const YamlNode& key, MergeRule rule) noexcept;

// True when `root` holds an alias, a merge key or a mapping with a repeated
// key, so that validation must read prepare_document's copy instead of the
// tree itself.
[[nodiscard]] bool needs_preparation(const YamlNode& root, ResolverMode mode,
                                     MergeRule rule = MergeRule::Tagged);

// The pairs of the copy's mappings that merge shared sources: the pairs as
// loads' dict holds them, each a key and a value of the mapping itself or of
// a source, which are not copied into each mapping that merges them. A
// mapping that has them is marked in the copy, which is never written and
// keeps no end positions: `synthetic` set and their number in `end_offset`,
// which move with the node.
struct MergedPair {
  const YamlNode* key;
  const YamlNode* value;
};
class MergedPairs {
 public:
  [[nodiscard]] const std::vector<MergedPair>* find(const YamlNode& mapping) const noexcept {
    if (!mapping.synthetic || mapping.kind() != NodeKind::Mapping ||
        mapping.end_offset >= lists_.size()) {
      return nullptr;
    }
    return &lists_[mapping.end_offset];
  }
  void set(YamlNode& mapping, std::vector<MergedPair> pairs) {
    mapping.synthetic = true;
    mapping.end_offset = lists_.size();
    lists_.push_back(std::move(pairs));
  }

 private:
  std::vector<std::vector<MergedPair>> lists_;
};

// A mapping's pairs as validation reads them: its merged pairs where it has
// them (`merged` may be nullptr), else its own.
[[nodiscard]] inline std::size_t pair_count(const YamlNode& n, const MergedPairs* merged) noexcept {
  if (merged != nullptr) {
    if (const std::vector<MergedPair>* pairs = merged->find(n)) return pairs->size();
  }
  return n.pair_count();
}
[[nodiscard]] inline const YamlNode& pair_key(const YamlNode& n, std::size_t i,
                                              const MergedPairs* merged) noexcept {
  if (merged != nullptr) {
    if (const std::vector<MergedPair>* pairs = merged->find(n)) return *(*pairs)[i].key;
  }
  return n.key(i);
}
[[nodiscard]] inline const YamlNode& pair_value(const YamlNode& n, std::size_t i,
                                                const MergedPairs* merged) noexcept {
  if (merged != nullptr) {
    if (const std::vector<MergedPair>* pairs = merged->find(n)) return *(*pairs)[i].value;
  }
  return n.value(i);
}

// The document as validation sees it: aliases expanded, merge keys applied.
// A mapping that merges only aliases of mappings reads its pairs through
// `merged`, from the sources expanded once in `shared`.
struct PreparedDocument {
  // What the copies of one tagged or long node inside aliases share (its
  // tag, its borrowed text), by the node of the document: made once, not
  // once per copy. First, so that it outlives the copies.
  std::unordered_map<const YamlNode*, std::unique_ptr<NodeExtras>> read_extras;
  YamlNode root;
  std::deque<YamlNode> shared;
  MergedPairs merged;
};
[[nodiscard]] std::unique_ptr<PreparedDocument> prepare_document(
    const YamlNode& root, ResolverMode mode, MergeRule rule = MergeRule::Tagged);

// What every copy prepare_document made so far charged to its budgets, in
// nodes and bytes, merging included: the cost a test hook reads.
struct CopyTotals {
  std::uint64_t nodes = 0;
  std::uint64_t bytes = 0;
};
[[nodiscard]] CopyTotals prepared_copy_totals() noexcept;

// True for the markers that stand where the limits cut the copy off.
[[nodiscard]] inline bool is_cut_off(const YamlNode& node) noexcept {
  return node.kind() == NodeKind::Alias && node.text().empty();
}

}  // namespace ostrevane::schema
