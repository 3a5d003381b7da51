#include "schema/prepass.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "roundtrip/alias_budget.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/borrowed_texts.hpp"
#include "roundtrip/passes/passes.hpp"
#include "roundtrip/secret_place.hpp"
#include "schema/json_value.hpp"
#include "util/keyed_hash.hpp"
#include "util/limits.hpp"
#include "util/stack_guard.hpp"

namespace ostrevane::schema {

namespace {

std::atomic<std::uint64_t> g_copy_nodes{0};
std::atomic<std::uint64_t> g_copy_bytes{0};

// An empty node at `at`'s start.
YamlNode empty_at(const YamlNode& at) {
  YamlNode node;
  node.span = at.span;
  node.end_offset = at.span.offset;
  node.end_line = at.span.line;
  node.end_column = at.span.column;
  return node;
}

// The copy's stand-in for a merge source expanded once and shared (an
// alias whose name starts so, which no composed tree holds): its number in
// PreparedDocument::shared follows.
constexpr char kSharedSource = '\x01';

bool is_shared_source(const YamlNode& node) noexcept {
  return node.kind() == NodeKind::Alias && !node.text().empty() &&
         node.text().front() == kSharedSource;
}

class Expander {
 public:
  Expander(const YamlNode& root, ResolverMode mode, MergeRule rule, std::deque<YamlNode>& shared,
           std::unordered_map<const YamlNode*, std::unique_ptr<NodeExtras>>& read_extras)
      : index_(root), mode_(mode), rule_(rule), shared_(shared), read_extras_(read_extras) {}

  [[nodiscard]] const AliasCharge& used() const noexcept { return budget_.used(); }

  // `source`: the node is a merge source written in place (the value of a
  // merge key, or an item of its list), whose pairs merging moves.
  YamlNode expand(const YamlNode& node, std::uint32_t depth, bool source = false) {
    // As the load's budget counts: the nodes an alias expands to, each
    // time, and not the document's own, which its text bounds; once the
    // budget is spent, everything after it is cut off.
    const AliasCharge charge = alias_ != nullptr ? copy_charge(node) : AliasCharge{};
    if (depth > limits::kNodeAliasDepth || !budget_.charge(charge)) {
      // Placed where the document met the limit: at the alias of the
      // document's own text whose expansion passed it (a record that merges
      // a shared default), not inside the node that alias names.
      YamlNode cut = empty_at(alias_ != nullptr ? *alias_ : node);
      cut.set_alias(std::string());
      return cut;
    }
    switch (node.kind()) {
      case NodeKind::Sequence:
      case NodeKind::Mapping: {
        NodeList children;
        children.reserve(node.children().size());
        const bool mapping = node.kind() == NodeKind::Mapping;
        const bool shares = mapping && !source && merges_shared(node, depth);
        for (std::size_t i = 0; i < node.children().size(); ++i) {
          const YamlNode& child = node.children()[i];
          const bool merged = mapping && i % 2 == 1 && is_source_key(node.children()[i - 1]);
          if (shares && merged) {
            children.push_back(reference(child));
            continue;
          }
          const bool inline_source = merged || (!mapping && source);
          children.push_back(
              with_stack_guard([&] { return expand(child, depth, inline_source); }));
          if (mapping && children.size() % 2 == 1 && child.kind() == NodeKind::Alias) {
            name_alias_key(children.back());
          }
        }
        YamlNode copy = empty_at(node);
        if (node.kind() == NodeKind::Sequence) {
          copy.set_sequence(std::move(children));
        } else {
          copy.set_mapping(std::move(children));
        }
        if (node.tag()) {
          if (NodeExtras* shared = shared_extras(node)) {
            copy.share_extras(*shared);
          } else {
            copy.copy_tag_from(node);
          }
        }
        mark_secret(node, copy);
        return copy;
      }
      case NodeKind::Alias: {
        const YamlNode* target = index_.target(node);
        if (target == nullptr) return empty_at(node);
        const YamlNode* outer = alias_;
        if (outer == nullptr) alias_ = &node;
        YamlNode copy = with_stack_guard([&] { return expand(*target, depth + 1, source); });
        alias_ = outer;
        copy.span = node.span;
        return copy;
      }
      case NodeKind::Scalar:
      case NodeKind::Null: {
        NodeExtras* shared = shared_extras(node);
        YamlNode copy = shared != nullptr ? node.copy_to_read(*shared) : node.copy_to_read();
        mark_secret(node, copy);
        return copy;
      }
    }
    return empty_at(node);
  }

  // A secret's value stays marked in the copy, so that failures inside it
  // are placed at it. The mark is the directive's tag alone: the rest of
  // its source (its argument, what it replaced) would be copied again for
  // each alias, and validation reads none of it.
  void mark_secret(const YamlNode& node, YamlNode& copy) {
    if (!is_secret_value(node)) return;
    ++marks_;
    IncludeSource mark;
    mark.tag = std::string(kSecretTag);
    copy.set_source(std::move(mark));
  }

  // A long scalar's copy shares its text with the document, which outlives
  // the copy: what many aliases of one long text copy follows the number of
  // aliases, not the size of the text.
  static bool borrows_text(const YamlNode& node) noexcept {
    return node.text().size() > YamlNode::kBorrowedTextAbove;
  }

  // What copying `node` makes: in nodes, what the load's budget counts for
  // it (node_charge: the node, one more for a custom tag or a merge key; an
  // alias nothing, what it expands to being charged as it is copied), so
  // that the copy is cut off where the load refuses, never before; in
  // bytes, what the copy allocates for it beyond the node (a scalar's owned
  // text, the extras that hold a borrowed text, a tag or a secret's mark, a
  // tag as written). A borrowed text and a shared %TAG expansion cost
  // nothing more.
  // The copies inside aliases of a node that carries a tag or a long text
  // share what they hold beyond the node (shared_extras): only the first
  // pays for it.
  AliasCharge copy_charge(const YamlNode& node) const {
    const bool shared = read_extras_.contains(&node);
    switch (node.kind()) {
      case NodeKind::Alias:
        return AliasCharge{0, 0};
      case NodeKind::Scalar:
      case NodeKind::Null:
        return AliasCharge{node_charge(node).nodes,
                           (shared ? node.shared_read_copy_bytes() : node.read_copy_bytes()) +
                               mark_bytes(node)};
      case NodeKind::Sequence:
      case NodeKind::Mapping:
        return AliasCharge{node_charge(node).nodes,
                           (shared ? 0 : node.tag_copy_bytes()) + mark_bytes(node)};
    }
    return AliasCharge{0, 0};
  }

  // What the copies of `node` made inside aliases share: its tag and its
  // borrowed text, made at its first copy and kept with the document, so
  // that a block of tagged scalars aliased many times costs each copy the
  // node alone. Nothing outside aliases (each node of the text is copied
  // once), for a secret's value (its copy is marked), or when a copy needs
  // nothing beyond the node.
  NodeExtras* shared_extras(const YamlNode& node) {
    if (alias_ == nullptr || is_secret_value(node)) return nullptr;
    if (!node.tag() && !(node.kind() == NodeKind::Scalar && borrows_text(node))) return nullptr;
    auto [at, made] = read_extras_.try_emplace(&node);
    if (made) at->second = node.read_extras();
    return at->second.get();
  }

  // A secret's mark on a copy without a tag allocates its extras.
  static std::uint64_t mark_bytes(const YamlNode& node) noexcept {
    return is_secret_value(node) && !node.tag() && !borrows_text(node) ? sizeof(NodeExtras) : 0;
  }

 private:
  // An alias key is no merge key on any road, even when it stands for a
  // scalar tagged "!!merge": the copy becomes the text the conversion makes
  // of that scalar, so that validation merges nothing loads does not.
  void name_alias_key(YamlNode& copy) const {
    if (copy.kind() != NodeKind::Scalar && copy.kind() != NodeKind::Null) return;
    if (!copy.tag() || !is_merge_tag(*copy.tag())) return;
    if (reads_as_merge_key_text(copy, mode_)) {
      copy.set_scalar("<<", ScalarStyle::Plain);
    } else if (copy.kind() == NodeKind::Null) {
      copy.set_scalar(std::string(), ScalarStyle::Plain);
    } else {
      // The text stays as it is, shared with the document when it is long:
      // each alias of a long key would copy it again.
      copy.set_scalar_style(ScalarStyle::Plain);
    }
    copy.set_tag(std::string("tag:yaml.org,2002:str"));
  }

  bool is_source_key(const YamlNode& key) const noexcept {
    return key.kind() != NodeKind::Alias && is_merge_key(key, rule_);
  }

  // True when every merge key of `mapping` merges aliases of mappings (one,
  // or a list of them) that hold no secret: the mapping then reads the
  // pairs they bring from their one shared copy (PreparedDocument), as
  // loads' dicts share the values merged, instead of a copy of each.
  bool merges_shared(const YamlNode& mapping, std::uint32_t depth) {
    bool any = false;
    for (std::size_t i = 0; i < mapping.pair_count(); ++i) {
      if (!is_source_key(mapping.key(i))) continue;
      any = true;
      const YamlNode& value = mapping.value(i);
      if (value.kind() == NodeKind::Alias) {
        if (!shared_source(value, depth)) return false;
        continue;
      }
      if (value.kind() != NodeKind::Sequence || value.items().empty() || value.tag() ||
          is_secret_value(value)) {
        return false;
      }
      for (const YamlNode& item : value.items()) {
        if (item.kind() != NodeKind::Alias || !shared_source(item, depth)) return false;
      }
    }
    return any;
  }

  // The shared copy of the mapping `alias` names, made at its first use;
  // nothing when that is no mapping or holds a secret.
  std::optional<std::size_t> shared_source(const YamlNode& alias, std::uint32_t depth) {
    const YamlNode* target = index_.target(alias);
    if (target == nullptr || target->kind() != NodeKind::Mapping || is_secret_value(*target)) {
      return std::nullopt;
    }
    if (const auto it = sources_.find(target); it != sources_.end()) return it->second.index;
    const std::uint64_t marks = marks_;
    const std::uint64_t before = budget_.used().nodes;
    const YamlNode* outer = alias_;
    if (outer == nullptr) alias_ = &alias;
    YamlNode copy = with_stack_guard([&] { return expand(*target, depth + 1); });
    alias_ = outer;
    std::optional<std::size_t> index;
    if (marks == marks_ && (copy.kind() == NodeKind::Mapping || is_cut_off(copy))) {
      index = shared_.size();
      shared_.push_back(std::move(copy));
    }
    sources_.emplace(target, Source{index, budget_.used().nodes - before, false});
    return index;
  }

  // The stand-in for a merge value whose sources are shared. Loads copies a
  // source into each mapping that merges it, and its budget counts the
  // source's expanded nodes at each merge: each use of a shared source is
  // charged the nodes its one copy counted, the first use by that copy
  // itself, so that a merge the load refuses as a bomb is cut off here at
  // the alias that passes the budget instead of being read once per record.
  YamlNode reference(const YamlNode& value) {
    YamlNode ref = empty_at(value);
    AliasCharge charge;
    Source* source = nullptr;
    if (value.kind() == NodeKind::Alias) {
      // As the load charges an alias: what it expands to, not itself.
      source = &sources_.at(index_.target(value));
      charge.nodes = source->used ? source->nodes : 0;
      source->used = true;
    }
    if (!budget_.charge(charge)) {
      ref = empty_at(alias_ != nullptr ? *alias_ : value);
      ref.set_alias(std::string());
      return ref;
    }
    if (source != nullptr) {
      ref.set_alias(kSharedSource + std::to_string(*source->index));
      return ref;
    }
    NodeList items;
    items.reserve(value.items().size());
    for (const YamlNode& item : value.items()) items.push_back(reference(item));
    ref.set_sequence(std::move(items));
    return ref;
  }

  AnchorIndex index_;
  ResolverMode mode_;
  MergeRule rule_;
  std::deque<YamlNode>& shared_;
  std::unordered_map<const YamlNode*, std::unique_ptr<NodeExtras>>& read_extras_;
  // A merge source: its number in shared_ (nothing when it cannot be
  // shared), the nodes its copy counted, and whether a merge used it yet.
  struct Source {
    std::optional<std::size_t> index;
    std::uint64_t nodes;
    bool used;
  };
  std::unordered_map<const YamlNode*, Source> sources_;
  std::uint64_t marks_ = 0;  // secrets marked so far
  AliasBudget budget_ = AliasBudget::for_validation_copy();
  const YamlNode* alias_ = nullptr;  // the outermost alias being expanded
};

// The pairs of `pairs` (key, value, key, value, ...) as a dict built from
// them holds them: a repeated key once, at its first position, with its last
// value. `name(i)` is the identity of pair i's key, or nothing for a key that
// never repeats; `keep(key, value, name)` takes each pair kept, in order.
template <class Name, class Keep>
void keep_last_values(NodeList& pairs, Name name, Keep keep) {
  const std::size_t n = pairs.size() / 2;
  KeyedTextMap<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < n; ++i) {
    if (const std::optional<std::string_view> text = name(i)) last[*text] = i;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<std::string_view> text = name(i);
    if (!text) {
      keep(std::move(pairs[2 * i]), std::move(pairs[2 * i + 1]), std::string_view());
      continue;
    }
    const auto it = last.find(*text);
    if (it == last.end()) continue;  // a later repeat of a key already kept
    const std::size_t from = it->second;
    last.erase(it);
    keep(std::move(pairs[2 * i]), std::move(pairs[2 * from + 1]), *text);
  }
}

class Merger {
 public:
  Merger(ResolverMode mode, MergeRule rule, PreparedDocument& document)
      : mode_(mode), rule_(rule), shared_(document.shared), merged_(document.merged) {}

  [[nodiscard]] const AliasCharge& used() const noexcept { return budget_.used(); }

  // Applies the merges of `node` and of everything below it. Returns the
  // pairs that the merges of `node` itself brought in (for a list, of its
  // items): a merge that takes `node` as its source moves them once more.
  std::uint64_t apply(YamlNode& node) {
    if (node.kind() == NodeKind::Sequence) {
      std::uint64_t brought = 0;
      for (YamlNode& item : node.items()) {
        brought = AliasCharge::add(brought, with_stack_guard([&] { return apply(item); }));
      }
      return brought;
    }
    if (node.kind() != NodeKind::Mapping) return 0;
    bool has_merge = false;
    std::uint64_t moved_again = 0;
    for (std::size_t i = 0; i < node.pair_count(); ++i) {
      const std::uint64_t brought = with_stack_guard([&] { return apply(node.value(i)); });
      if (is_merge(node.key(i))) {
        has_merge = true;
        moved_again = AliasCharge::add(moved_again, brought);
      }
    }
    if (!has_merge) {
      keep_last_values_of(node);
      return 0;
    }
    for (std::size_t i = 0; i < node.pair_count(); ++i) {
      if (is_merge(node.key(i)) && refers_to_shared(node.value(i))) return merge_shared(node);
    }
    // A source's pairs that its own merges brought are moved again here, so
    // that merges nested in merges (inline, or in each copy of a block that
    // aliases repeat) cost the product of their sizes: counted as copies,
    // each pair a node. Past the budget the mapping is cut off, as one whose
    // source was cut off: the copy never holds what the budget refused.
    if (moved_again != 0 && !budget_.charge({moved_again, 0})) {
      NodeList().swap(node.edit_children());
      node.set_alias(std::string());
      return 0;
    }
    const std::size_t before = node.pair_count();
    std::size_t explicit_pairs = 0;
    for (std::size_t i = 0; i < before; ++i) explicit_pairs += is_merge(node.key(i)) ? 0 : 1;
    merge(node);
    if (node.kind() != NodeKind::Mapping) return 0;  // cut off
    keep_last_values_of(node);
    const std::size_t after = node.pair_count();
    return after > explicit_pairs ? after - explicit_pairs : 0;
  }

 private:
  static bool refers_to_shared(const YamlNode& value) noexcept {
    if (is_shared_source(value)) return true;
    if (value.kind() != NodeKind::Sequence) return false;
    for (const YamlNode& item : value.items()) {
      if (is_shared_source(item)) return true;
    }
    return false;
  }

  // The pairs of a mapping whose merge keys all merge shared sources, as
  // merge() orders them, recorded in merged_ without moving any: its own
  // pairs stay its children, and the sources' are read where they are.
  std::uint64_t merge_shared(YamlNode& node) {
    std::vector<MergedPair> out;
    Positions at;
    bool cut = false;
    const auto add_source = [&](const YamlNode& ref) {
      if (!is_shared_source(ref)) {
        cut = true;  // cut off by the budget
        return;
      }
      const YamlNode& source = shared_[std::stoul(std::string(ref.text().substr(1)))];
      if (is_cut_off(source)) {
        cut = true;
        return;
      }
      const std::size_t n = pair_count(source, &merged_);
      for (std::size_t j = 0; j < n && !over_budget_; ++j) {
        const YamlNode& key = pair_key(source, j, &merged_);
        if (at.try_emplace(shared_identity(key), out.size()).second) {
          out.push_back({&key, &pair_value(source, j, &merged_)});
        }
      }
    };
    for (std::size_t i = 0; i < node.pair_count() && !cut && !over_budget_; ++i) {
      const YamlNode& key = node.key(i);
      const YamlNode& value = node.value(i);
      if (is_merge(key)) {
        if (value.kind() == NodeKind::Sequence) {
          for (const YamlNode& item : value.items()) add_source(item);
        } else {
          add_source(value);
        }
        continue;
      }
      if (!is_cut_off(key)) {
        const auto [it, fresh] = at.try_emplace(key_identity(key), out.size());
        if (!fresh) {
          out[it->second].value = &value;
          continue;
        }
      }
      out.push_back({&key, &value});
    }
    if (cut || over_budget_ ||
        !budget_.charge({0, sizeof(std::vector<MergedPair>) + out.size() * sizeof(MergedPair)})) {
      over_budget_ = false;
      NodeList().swap(node.edit_children());
      node.set_alias(std::string());
      return 0;
    }
    merged_.set(node, std::move(out));
    return 0;
  }

  // key_identity of a key of a shared source, made once for all the
  // mappings that merge it.
  const std::string& shared_identity(const YamlNode& key) {
    const auto [it, fresh] = shared_ids_.try_emplace(&key);
    if (fresh) it->second = key_identity(key);
    return it->second;
  }

  // Repeated keys as loads' dict keeps them. Keys compare as Python
  // compares them (1, 1.0 and 0x1 are one key), as merging does; the "<<"
  // pairs left by merge keys that could not be merged, and keys cut off,
  // are not compared.
  void keep_last_values_of(YamlNode& node) {
    if (node.pair_count() < 2) return;
    // The copies of one long key share its text: its key is read once.
    keys_.build(node, mode_, rule_ == MergeRule::Decoded, &key_texts_);
    if (!keys_.any_repeat()) return;
    NodeList pairs = std::move(node.edit_children());
    NodeList kept;
    kept.reserve(pairs.size());
    keep_last_values(
        pairs,
        [&](std::size_t i) -> std::optional<std::string_view> {
          // A cut-off key's value is unknown: it is taken for no other.
          if (keys_.is_merge(i) || is_cut_off(pairs[2 * i])) return std::nullopt;
          return keys_.text(i);
        },
        [&](YamlNode&& key, YamlNode&& value, std::string_view) {
          kept.push_back(std::move(key));
          kept.push_back(std::move(value));
        });
    node.edit_children() = std::move(kept);
  }

  // Replaces the merge keys of `node` by what they bring, pair by pair as
  // loads builds the dict: an explicit key sets its value (a repeat keeps
  // the first position); a merge source adds the keys not there yet; what a
  // source cannot merge is kept under the merge key's own name (as the
  // conversion names that key) unless the name is taken, and what later
  // merge keys of the mapping cannot merge gathers in a list under their
  // names, until an explicit "<<" key ends that. A node whose merge source
  // was cut off is cut off itself.
  void merge(YamlNode& node) {
    NodeList pairs = std::move(node.edit_children());
    NodeList out;
    out.reserve(pairs.size());
    Positions at;
    bool slot_taken = false;
    for (std::size_t i = 0; i < pairs.size() && !over_budget_; i += 2) {
      YamlNode& key = pairs[i];
      if (!is_merge(key)) {
        if (key.kind() == NodeKind::Scalar && key.text() == "<<") slot_taken = false;
        set_pair(out, at, std::move(key), std::move(pairs[i + 1]));
        continue;
      }
      bool cut = false;
      std::optional<YamlNode> rest = filter(std::move(pairs[i + 1]), out, at, cut);
      if (cut) {
        // Which keys the source held is unknown: so is the whole mapping.
        NodeList().swap(out);
        node.set_alias(std::string());
        return;
      }
      if (rest) keep_leftover(out, at, std::move(key), std::move(*rest), slot_taken);
    }
    if (over_budget_) {
      // Its keys could not all be told apart within the budget.
      over_budget_ = false;
      NodeList().swap(out);
      node.set_alias(std::string());
      return;
    }
    node.edit_children() = std::move(out);
  }

  // Key identity to the position of the key in the pairs being built.
  using Positions = KeyedTextMap<std::string, std::size_t>;

  // The identity of a key for merging: node_key_string, where an identity
  // longer than kNumberedKeyAbove stands as the number given to each
  // distinct one (equal identities, equal numbers). The copies of one long
  // scalar key share its text, whose identity is built once; any other
  // identity longer than a shared text is charged to the budget by its
  // length, and past it the mapping is cut off (over_budget_).
  std::string key_identity(const YamlNode& key) {
    if (over_budget_) return std::string();  // the mapping is cut off anyway
    bool fresh = false;
    if (std::string* kept = identities_.find(key, fresh)) {
      if (fresh) *kept = numbered(node_key_string(key, mode_, &merged_));
      return *kept;
    }
    std::string identity = node_key_string(key, mode_, &merged_);
    // A scalar's identity costs what its copy cost: only a collection key,
    // whose identity reads every text it shares with the document, is
    // charged again.
    if (key.is_collection() && identity.size() > YamlNode::kBorrowedTextAbove &&
        !budget_.charge({0, identity.size()})) {
      over_budget_ = true;
    }
    return numbered(std::move(identity));
  }

  std::string numbered(std::string identity) {
    if (identity.size() <= kNumberedKeyAbove) return identity;
    const auto [it, added] = numbers_.try_emplace(std::move(identity), numbers_.size());
    return "k:" + std::to_string(it->second);  // no node_key_string starts so
  }

  // An explicit pair: a key already there takes the new value in place.
  void set_pair(NodeList& out, Positions& at, YamlNode key, YamlNode value) {
    if (!is_cut_off(key)) {  // a cut-off key's value is unknown: taken for no other
      const auto [it, fresh] = at.try_emplace(key_identity(key), out.size());
      if (!fresh) {
        out[it->second + 1] = std::move(value);
        return;
      }
    }
    out.push_back(std::move(key));
    out.push_back(std::move(value));
  }

  // What a merge key could not merge, under the key's own name: the first
  // of the mapping only where the name is free, later ones gathered in a
  // list with what is there.
  void keep_leftover(NodeList& out, Positions& at, YamlNode key, YamlNode rest, bool& slot_taken) {
    // Named as the conversion names the key: one the resolver reads as the
    // merge marker (a "!!merge" tag under YAML 1.1, whatever its text) is
    // "<<", any other reads as itself ("!!merge x" under YAML 1.2 is "x").
    if (reads_as_merge_key_text(key, mode_)) {
      key.set_tag(std::nullopt);
      key.set_scalar("<<", ScalarStyle::Plain);
    }
    const auto [it, fresh] = at.try_emplace(key_identity(key), out.size());
    if (fresh) {
      slot_taken = true;
      out.push_back(std::move(key));
      out.push_back(std::move(rest));
      return;
    }
    if (!slot_taken) return;  // the name was there first
    YamlNode& slot = out[it->second + 1];
    if (slot.kind() != NodeKind::Sequence || slot.tag() || is_secret_value(slot)) {
      YamlNode list = empty_at(slot);
      NodeList items;
      if (slot.kind() == NodeKind::Sequence && !slot.tag()) {
        // A secret's list: the items that join it would be called secrets.
        gather(items, std::move(slot));
      } else {
        items.push_back(std::move(slot));
      }
      list.set_sequence(std::move(items));
      slot = std::move(list);
    }
    gather(slot.edit_children(), std::move(rest));
  }

  // Appends what `rest` holds to a gathered list: a list's items one by
  // one, anything else whole. The items of a secret's list take its mark and
  // are placed at its directive, as the pairs it merges are: the list that
  // carries the mark is not kept, and a failure about an unmarked item would
  // quote it.
  static void gather(NodeList& items, YamlNode rest) {
    if (rest.kind() != NodeKind::Sequence) {
      items.push_back(std::move(rest));
      return;
    }
    const bool secret = is_secret_value(rest);
    for (YamlNode& item : rest.edit_children()) {
      if (secret) {
        item.span = rest.span;
        item.set_source(rest.source());
      }
      items.push_back(std::move(item));
    }
  }

  // Appends the pairs `source` merges in to `out`; returns what cannot be
  // merged. Sets `cut` when a source was cut off by the expansion limits.
  std::optional<YamlNode> filter(YamlNode source, NodeList& out, Positions& at, bool& cut) {
    if (!is_secret_value(source)) return filter_parts(std::move(source), out, at, cut);
    // What a secret's value merges in is the secret's: each key and value
    // is marked and placed at the directive, so that failures about them
    // quote nothing of it.
    const std::optional<IncludeSource> marker = source.source();
    const Span place = source.span;
    const std::size_t from = out.size();
    std::optional<YamlNode> rest = filter_parts(std::move(source), out, at, cut);
    for (std::size_t i = from; i < out.size(); ++i) {
      out[i].span = place;
      out[i].set_source(marker);
    }
    return rest;
  }

  std::optional<YamlNode> filter_parts(YamlNode source, NodeList& out, Positions& at, bool& cut) {
    switch (source.kind()) {
      case NodeKind::Null:
        return std::nullopt;
      case NodeKind::Alias:
        if (is_cut_off(source)) {
          cut = true;
          return std::nullopt;
        }
        return source;
      case NodeKind::Mapping:
        merge_pairs(source, out, at);
        return std::nullopt;
      case NodeKind::Scalar:
        // "~" and "null" merge nothing, as an empty node does. No longer
        // text is a null word, under any tag: it is not read.
        if (source.text().size() <= kLongestNullWord &&
            node_to_json_value_guarded(source, mode_).is_null()) {
          return std::nullopt;
        }
        return source;
      case NodeKind::Sequence: {
        NodeList left;
        for (YamlNode& item : source.items()) {
          std::optional<YamlNode> rest =
              with_stack_guard([&] { return filter(std::move(item), out, at, cut); });
          if (rest) left.push_back(std::move(*rest));
        }
        if (left.empty()) return std::nullopt;
        source.set_sequence(std::move(left));
        return source;
      }
      default:
        return source;
    }
  }

  // A mapping source: keys already present are dropped; a key repeated in
  // the source keeps its first position and its last value, as loads does.
  void merge_pairs(YamlNode& source, NodeList& out, Positions& at) {
    const std::size_t n = source.pair_count();
    std::vector<std::string> texts;
    texts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) texts.push_back(key_identity(source.key(i)));
    keep_last_values(
        source.edit_children(),
        [&](std::size_t i) { return std::optional<std::string_view>(texts[i]); },
        [&](YamlNode&& key, YamlNode&& value, std::string_view text) {
          if (!at.try_emplace(std::string(text), out.size()).second) return;
          out.push_back(std::move(key));
          out.push_back(std::move(value));
        });
  }

  bool is_merge(const YamlNode& key) const noexcept { return is_merge_key(key, rule_); }

  // "null", "Null" and "NULL".
  static constexpr std::size_t kLongestNullWord = 4;
  static constexpr std::size_t kNumberedKeyAbove = 64;

  ResolverMode mode_;
  MergeRule rule_;
  std::deque<YamlNode>& shared_;
  MergedPairs& merged_;
  std::unordered_map<const YamlNode*, std::string> shared_ids_;
  // What merging moves again and reads of collection keys, apart from what
  // the copy allocated: the copy is whole before merging starts, so a
  // budget it shared would refuse the first mapping merged, wherever the
  // copy met its own limit.
  AliasBudget budget_ = AliasBudget::for_validation_copy();
  MappingKeys keys_;
  KeyAliases key_texts_;  // follows no alias: the copy holds none
  ByBorrowedText<std::string> identities_;  // of borrowed scalar keys
  KeyedTextMap<std::string, std::uint64_t> numbers_;
  bool over_budget_ = false;  // a key identity passed the budget
};

}  // namespace

bool is_merge_key(const YamlNode& key, MergeRule rule) noexcept {
  return rule == MergeRule::Decoded ? ostrevane::is_decoded_merge_key(key)
                                    : ostrevane::is_merge_key(key);
}

bool needs_preparation(const YamlNode& root, ResolverMode mode, MergeRule rule) {
  MappingKeys keys;
  std::vector<const YamlNode*> stack{&root};
  while (!stack.empty()) {
    const YamlNode* node = stack.back();
    stack.pop_back();
    if (node->kind() == NodeKind::Alias) return true;
    if (node->kind() == NodeKind::Mapping) {
      for (std::size_t i = 0; i < node->pair_count(); ++i) {
        if (is_merge_key(node->key(i), rule)) return true;
      }
      keys.build(*node, mode, rule == MergeRule::Decoded);
      if (keys.any_repeat()) return true;
    }
    push_children(*node, stack);
  }
  return false;
}

std::unique_ptr<PreparedDocument> prepare_document(const YamlNode& root, ResolverMode mode,
                                                   MergeRule rule) {
  auto document = std::make_unique<PreparedDocument>();
  Expander expander(root, mode, rule, document->shared, document->read_extras);
  document->root = with_stack_guard([&] { return expander.expand(root, 0); });
  Merger merger(mode, rule, *document);
  // A shared source is made before the sources and mappings that merge it:
  // merged in that order, each is whole before it is read.
  for (YamlNode& source : document->shared) with_stack_guard([&] { merger.apply(source); });
  with_stack_guard([&] { merger.apply(document->root); });
  AliasCharge used = expander.used();
  used += merger.used();
  g_copy_nodes.fetch_add(used.nodes, std::memory_order_relaxed);
  g_copy_bytes.fetch_add(used.bytes, std::memory_order_relaxed);
  return document;
}

CopyTotals prepared_copy_totals() noexcept {
  return CopyTotals{g_copy_nodes.load(std::memory_order_relaxed),
                    g_copy_bytes.load(std::memory_order_relaxed)};
}

}  // namespace ostrevane::schema
