#include "ffi/convert/refusal_place.hpp"

#include <optional>
#include <unordered_set>
#include <vector>

#include "ffi/convert/node_to_py.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/composer/compose.hpp"
#include "roundtrip/passes/passes.hpp"
#include "schema/locate.hpp"
#include "util/stack_guard.hpp"

namespace ostrevane::ffi {
namespace {

class RefusedKeyWalk {
 public:
  RefusedKeyWalk(const YamlNode& root, const PlainRoadText& road) : root_(root), road_(road) {
    settings_.mode = road.mode;
    settings_.timestamps = road.timestamps;
  }

  const YamlNode* run(std::span<const KeyPathStep> steps) {
    const YamlNode* at = &root_;
    for (std::size_t s = 0; s < steps.size(); ++s) {
      // The first alias on the way is the place (see the header).
      if (at->kind() == NodeKind::Alias) return at;
      const KeyPathStep& step = steps[s];
      switch (step.kind) {
        case KeyPathStep::Kind::Tagged:
          continue;
        case KeyPathStep::Kind::Item:
          if (at->kind() != NodeKind::Sequence || step.index >= at->items().size()) return nullptr;
          at = &at->items()[step.index];
          continue;
        case KeyPathStep::Kind::Merge:
          if (at->kind() != NodeKind::Mapping || step.index >= at->pair_count()) return nullptr;
          at = &at->value(step.index);
          continue;
        case KeyPathStep::Kind::Key:
        case KeyPathStep::Kind::Value:
          if (at->kind() != NodeKind::Mapping) return nullptr;
          searched_.clear();
          at = !step.merges_kept && holds_merge_key(*at)
                   ? pair_by_key(*at, step)
                   : pair_at(*at, step);
          if (at == nullptr) return nullptr;
          continue;
      }
    }
    return at;
  }

 private:
  static bool holds_merge_key(const YamlNode& mapping) noexcept {
    for (std::size_t i = 0; i < mapping.pair_count(); ++i) {
      if (is_decoded_merge_key(mapping.key(i))) return true;
    }
    return false;
  }

  static const YamlNode* pair_at(const YamlNode& mapping, const KeyPathStep& step) noexcept {
    if (step.index >= mapping.pair_count()) return nullptr;
    return step.kind == KeyPathStep::Kind::Key ? &mapping.key(step.index)
                                               : &mapping.value(step.index);
  }

  // The pair of `step`'s key in a mapping whose merges the decoder applied:
  // its explicit key (the first one, whose place the merged pair keeps; the
  // last one's value, which wins), else where the merge that first brings
  // it brings it from.
  const YamlNode* pair_by_key(const YamlNode& mapping, const KeyPathStep& step) {
    if (!step.key) return nullptr;
    const bool want_key = step.kind == KeyPathStep::Kind::Key;
    const YamlNode* own = nullptr;
    for (std::size_t i = 0; i < mapping.pair_count(); ++i) {
      const YamlNode& key = mapping.key(i);
      if (is_decoded_merge_key(key) || !same_key(key, step.key.get())) continue;
      own = want_key ? &key : &mapping.value(i);
      if (want_key) break;
    }
    if (own != nullptr) return own;
    for (std::size_t i = 0; i < mapping.pair_count(); ++i) {
      if (!is_decoded_merge_key(mapping.key(i))) continue;
      if (const YamlNode* found = brought_by(mapping.value(i), step)) return found;
    }
    return nullptr;
  }

  // Where the pair of `step`'s key comes from in the merge value `source`
  // (or an item of its list): the alias it comes by, which is the first
  // alias on the way, or the pair's node in a mapping written there.
  const YamlNode* brought_by(const YamlNode& source, const KeyPathStep& step) {
    switch (source.kind()) {
      case NodeKind::Alias:
        return brings(source, step.key.get()) ? &source : nullptr;
      case NodeKind::Mapping:
        if (!brings(source, step.key.get())) return nullptr;
        return with_stack_guard([&] { return pair_by_key(source, step); });
      case NodeKind::Sequence:
        for (const YamlNode& item : source.items()) {
          const YamlNode* found =
              with_stack_guard([&] { return brought_by(item, step); });
          if (found != nullptr) return found;
        }
        return nullptr;
      default:
        return nullptr;
    }
  }

  // Whether merging `source` brings `key`: a mapping holding it (through
  // its own merges too), a list of such (lists in it are merged item by
  // item as well), or an alias of one.
  bool brings(const YamlNode& source, PyObject* key) {
    const YamlNode* node = &source;
    if (node->kind() == NodeKind::Alias) {
      if (!index_) index_.emplace(root_);
      node = index_->target(*node);
      if (node == nullptr) return false;
    }
    // Aliases may name one anchor many times over: each is searched once.
    if (searched_.contains(node)) return false;
    if (!holds(*node, key)) {
      searched_.insert(node);
      return false;
    }
    return true;
  }

  // brings() for a source that is no alias.
  bool holds(const YamlNode& node, PyObject* key) {
    if (node.kind() == NodeKind::Sequence) {
      for (const YamlNode& item : node.items()) {
        if (with_stack_guard([&] { return brings(item, key); })) return true;
      }
      return false;
    }
    if (node.kind() != NodeKind::Mapping) return false;
    for (std::size_t i = 0; i < node.pair_count(); ++i) {
      const YamlNode& k = node.key(i);
      const bool found = is_decoded_merge_key(k)
                             ? with_stack_guard([&] { return brings(node.value(i), key); })
                             : same_key(k, key);
      if (found) return true;
    }
    return false;
  }

  // Whether the node `key` loads as a key equal to `loaded`.
  bool same_key(const YamlNode& key, PyObject* loaded) {
    if (!index_) index_.emplace(root_);
    settings_.index = &*index_;
    PyResult<PyRef> converted = node_to_py_key(root_, key, settings_);
    if (!converted) return false;  // not comparable: the walk cannot follow
    const int equal = PyObject_RichCompareBool(converted->get(), loaded, Py_EQ);
    if (equal < 0) PyErr_Clear();
    return equal > 0;
  }

  const YamlNode& root_;
  const PlainRoadText& road_;
  NodeToPySettings settings_;
  std::optional<AnchorIndex> index_;
  // The sources searched for the key of the current step that do not
  // bring it.
  std::unordered_set<const YamlNode*> searched_;
};

}  // namespace

std::optional<TextPlace> locate_refused_key(const PlainRoadText& road, std::size_t document,
                                            std::span<const KeyPathStep> steps) {
  // In the first document of a text without merge keys (no "<<", and no
  // tag naming one: a merge anywhere in a mapping changes the order of its
  // pairs), a key on a way with no alias and no tag (where the token walk
  // gives up) is found from the tokens up to it, without a tree.
  if (document == 0 && road.text.find("<<") == std::string_view::npos &&
      road.text.find("merge") == std::string_view::npos) {
    std::vector<schema::NodeStep> way;
    way.reserve(steps.size());
    for (const KeyPathStep& step : steps) {
      using K = KeyPathStep::Kind;
      if (step.kind != K::Item && step.kind != K::Key && step.kind != K::Value) break;
      way.push_back(schema::NodeStep{step.kind == K::Item  ? schema::NodeStep::Kind::Item
                                     : step.kind == K::Key ? schema::NodeStep::Kind::Key
                                                           : schema::NodeStep::Kind::Value,
                                     step.index});
    }
    if (way.size() == steps.size()) {
      if (const std::optional<Span> at = schema::locate_node(road.text, way)) {
        return TextPlace{at->line, at->column};
      }
    }
  }
  // The text decoded, so it composes; if it does not, no place.
  Result<NodeList, ScanError> composed = compose_bare_documents(road.text);
  if (!composed || document >= composed->size()) return std::nullopt;
  RefusedKeyWalk walk((*composed)[document], road);
  const YamlNode* at = with_stack_guard([&] { return walk.run(steps); });
  if (at == nullptr) return std::nullopt;
  return TextPlace{at->span.line, at->span.column};
}

}  // namespace ostrevane::ffi
