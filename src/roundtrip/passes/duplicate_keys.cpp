// Duplicate-key passes over node trees.
#include <charconv>
#include <cstddef>
#include <deque>

#include "resolver/timestamp.hpp"
#include "roundtrip/alias_budget.hpp"
#include "roundtrip/passes/passes.hpp"
#include "roundtrip/secret_place.hpp"
#include "util/stack_guard.hpp"

namespace ostrevane {

namespace {

const std::string* tag_of(const YamlNode& node) noexcept { return node.read_tag(); }

void append_decimal(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// A custom tag that stays part of the loaded key (KeyTagRule::keeps_in_key):
// "!t a" and "!u a" are then two keys, as the conversion makes them.
// `in_collection_key`: the node lies inside a collection key.
void append_kept_tag(std::string& out, const YamlNode& node, const KeyTagRule& tags,
                     bool in_collection_key) {
  const std::string* tag = tag_of(node);
  if (tag == nullptr || !is_custom_tag(*tag)) return;
  const bool collection = node.is_collection();
  if (!tags.keeps_in_key(*tag, collection, in_collection_key || collection)) return;
  out += "t:";
  append_decimal(out, tag->size());
  out += ':';
  out += *tag;
  out += ':';
}

void append_resolved_key(std::string& out, std::string_view text, bool plain, OptionalTag tag,
                         ResolverMode mode) {
  append_canonical_key(out, resolve_plain_scalar(mode, text, plain, tag));
}

// The text that names a key in the messages: a scalar's own text, else the
// kind and contents of the key.
void append_key_name(std::string& out, const YamlNode& node) {
  switch (node.kind()) {
    case NodeKind::Scalar:
      out.append(node.text());
      return;
    case NodeKind::Alias:
      out.append("Alias(\"").append(node.text()).append("\")");
      return;
    case NodeKind::Null:
      out.append("Null");
      return;
    case NodeKind::Sequence: {
      out.append("Sequence([");
      const char* sep = "";
      for (const YamlNode& item : node.items()) {
        out.append(sep);
        sep = ", ";
        with_stack_guard([&] { append_key_name(out, item); });
      }
      out.append("])");
      return;
    }
    case NodeKind::Mapping: {
      out.append("Mapping([");
      const char* sep = "";
      for (std::size_t i = 0; i < node.pair_count(); ++i) {
        out.append(sep).append("(");
        sep = ", ";
        with_stack_guard([&] {
          append_key_name(out, node.key(i));
          out.append(", ");
          append_key_name(out, node.value(i));
        });
        out.append(")");
      }
      out.append("])");
      return;
    }
  }
}

// One walk over the trees. With `warnings` null the first repeat ends it
// (`error`); otherwise every repeat is appended there.
class DuplicateKeyWalk {
 public:
  DuplicateKeyWalk(ResolverMode mode, const KeyTagRule& tags, std::vector<std::string>* warnings)
      : mode_(mode), tags_(tags), warnings_(warnings) {}

  // Walks one document root; false once the walk must stop.
  bool walk_root(const YamlNode& root) {
    aliases_.emplace(root);
    secret_.reset();
    if (is_secret_value(root)) secret_ = SecretPlace{"$", root.span, nullptr};
    const Frame top;
    return with_stack_guard([&] { return walk(root, 0, top); });
  }

  std::optional<DecodeError> error;

 private:
  // How the walk came to a collection: from the frame above, as item
  // `index`, as the value of the pair whose key is `key`, or as that key
  // itself (`into_key`). One frame per level, on the native stack; the
  // root's has no `up`.
  struct Frame {
    const Frame* up = nullptr;
    const YamlNode* key = nullptr;
    std::size_t index = 0;
    bool into_key = false;
  };

  // The secret the walk is inside, named by its place; `entered` is the
  // frame of its node (null for a root).
  struct SecretPlace {
    std::string path;
    Span span;
    const Frame* entered;
  };

  bool walk(const YamlNode& node, std::size_t depth, const Frame& at) {
    if (node.kind() == NodeKind::Sequence) {
      const std::span<const YamlNode> items = node.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!child(items[i], depth, Frame{&at, nullptr, i, false})) return false;
      }
      return true;
    }
    if (node.kind() == NodeKind::Mapping) return mapping(node, depth, at);
    return true;
  }

  bool child(const YamlNode& node, std::size_t depth, const Frame& frame) {
    if (!node.is_collection()) return true;
    if (!secret_ && is_secret_value(node)) secret_ = SecretPlace{path_of(frame), node.span, &frame};
    const bool go_on = with_stack_guard([&] { return walk(node, depth + 1, frame); });
    if (secret_ && secret_->entered == &frame) secret_.reset();
    return go_on;
  }

  // The instance path of the node `frame` leads to; a key, and a value
  // under a key that is not a scalar, stay at their mapping's path.
  static std::string path_of(const Frame& frame) {
    std::vector<const Frame*> chain;
    for (const Frame* f = &frame; f->up != nullptr; f = f->up) chain.push_back(f);
    std::string path(1, '$');
    for (std::size_t i = chain.size(); i-- > 0;) {
      const Frame& step = *chain[i];
      if (step.into_key) continue;
      if (step.key == nullptr) {
        append_path_item(path, step.index);
      } else if (step.key->kind() == NodeKind::Scalar) {
        append_path_member(path, step.key->text());
      }
    }
    return path;
  }

  // The keys of a depth; a deque keeps the deeper levels' growth from
  // moving them.
  MappingKeys& keys(std::size_t depth) {
    while (keys_.size() <= depth) keys_.emplace_back();
    return keys_[depth];
  }

  bool mapping(const YamlNode& node, std::size_t depth, const Frame& at) {
    MappingKeys& keys = this->keys(depth);
    // Key by key, as the text is read: the walk stops at the first repeat
    // (or refusal) without reading the keys after it.
    keys.begin(node.pair_count());
    for (std::size_t i = 0; i < node.pair_count(); ++i) {
      keys.add(node.key(i), mode_, false, &*aliases_, tags_);
      if (aliases_->refused) {
        error = std::move(aliases_->refused);
        return false;
      }
      if (keys.repeats_earlier(i) && !report(node.key(i), at)) return false;
      if (!child(node.key(i), depth, Frame{&at, nullptr, i, true}) ||
          !child(node.value(i), depth, Frame{&at, &node.key(i), i, false})) {
        return false;
      }
    }
    return true;
  }

  // False when the walk stops at this repeat of a key of the mapping `at`
  // leads to.
  bool report(const YamlNode& key, const Frame& at) {
    if (secret_ || is_secret_value(key)) return report_secret(key, at);
    std::string name;
    append_key_name(name, key);
    if (warnings_ == nullptr) {
      error.emplace(DecodeError{"duplicate mapping key: " + name, key.span,
                                DecodeErrorCategory::DuplicateKey});
      return false;
    }
    std::string text = "duplicate mapping key '";
    text += name;
    text += "' at line ";
    append_decimal(text, std::uint64_t{key.span.line} + 1);
    text += ", column ";
    append_decimal(text, std::uint64_t{key.span.column} + 1);
    text += "; keeping the last value";
    warnings_->push_back(std::move(text));
    return true;
  }

  // A repeat inside a secret's value, or of a key that is a secret, is
  // named by the secret's place alone.
  bool report_secret(const YamlNode& key, const Frame& at) {
    const SecretPlace place = secret_ ? *secret_ : SecretPlace{path_of(at), key.span, nullptr};
    std::string text = "duplicate mapping key ";
    append_secret_place(text, place.path, place.span);
    if (warnings_ == nullptr) {
      DecodeError found{std::move(text), place.span, DecodeErrorCategory::DuplicateKey};
      found.names_position = true;
      error.emplace(std::move(found));
      return false;
    }
    text += "; keeping the last value";
    warnings_->push_back(std::move(text));
    return true;
  }

  ResolverMode mode_;
  KeyTagRule tags_;
  std::vector<std::string>* warnings_;
  std::deque<MappingKeys> keys_;
  std::optional<SecretPlace> secret_;
  std::optional<KeyAliases> aliases_;  // of the root being walked
};

}  // namespace

bool is_merge_key(const YamlNode& key) noexcept {
  if (const std::string* tag = tag_of(key)) return is_merge_tag(*tag);
  return key.kind() == NodeKind::Scalar && key.scalar_style() == ScalarStyle::Plain &&
         key.text() == "<<";
}

bool reads_as_merge_key_text(const YamlNode& key, ResolverMode mode) noexcept {
  if (key.kind() != NodeKind::Scalar && key.kind() != NodeKind::Null) return false;
  const std::string* tag = tag_of(key);
  const bool scalar = key.kind() == NodeKind::Scalar;
  return resolve_scalar_kind(mode, scalar ? key.text() : std::string_view(),
                             !scalar || key.scalar_style() == ScalarStyle::Plain,
                             tag ? OptionalTag(*tag) : std::nullopt)
             .kind == ResolvedScalar::Kind::Merge;
}

bool is_decoded_merge_key(const YamlNode& key) noexcept {
  // The decoder resolves scalars and empty nodes only: a collection tagged
  // "!!merge" stays a collection key there.
  return (key.kind() == NodeKind::Scalar || key.kind() == NodeKind::Null) && is_merge_key(key);
}

bool KeyAliases::charge(const AliasCharge& charge) {
  charged_ += charge;
  if (budget_.charge(charge)) return true;
  refused.emplace(DecodeError{std::string(kAliasBombMessage), outer_->span});
  return false;
}

bool KeyAliases::append_target(std::string& out, const YamlNode& alias, ResolverMode mode,
                               const KeyTagRule& tags, bool in_collection_key) {
  if (root_ == nullptr) return false;
  if (depth_ == 0) outer_ = &alias;
  if (!index_) index_.emplace(*root_);
  const YamlNode* target = index_->target(alias);
  if (target == nullptr || refused) return false;
  // Where the rule reads a node's tags by its place, a node is read once
  // for each place.
  auto& read = read_[tags.same_in_every_place() ? 0 : static_cast<int>(in_collection_key)];
  if (const auto it = read.find(target); it != read.end()) {
    if (!charge(it->second.charged)) return false;
    out += it->second.key;
    return true;
  }
  const AliasCharge before = charged_;
  if (!charge(tree_charge(*target))) return false;
  const std::size_t start = out.size();
  ++depth_;
  with_stack_guard([&] { append_key_part(out, *target, mode, this, tags, in_collection_key); });
  --depth_;
  if (refused) return true;  // the walk ends: what was appended is not compared
  read.emplace(target, Read{out.substr(start), AliasCharge{charged_.nodes - before.nodes,
                                                           charged_.bytes - before.bytes}});
  return true;
}

void KeyAliases::number_long_part(std::string& out, std::size_t start) {
  if (out.size() - start <= kNumberedKeyAbove) return;
  const std::string_view part = std::string_view(out).substr(start);
  auto it = numbers_.find(part);
  if (it == numbers_.end()) it = numbers_.emplace(std::string(part), numbers_.size()).first;
  const std::uint64_t number = it->second;
  out.resize(start);
  out += "k:";  // no other canonical key starts so
  append_decimal(out, number);
}

namespace {

void append_node_key_text(std::string& out, const YamlNode& node, ResolverMode mode,
                          KeyAliases* aliases, const KeyTagRule& tags, bool in_collection_key) {
  append_kept_tag(out, node, tags, in_collection_key);
  switch (node.kind()) {
    case NodeKind::Scalar: {
      const std::string* tag = tag_of(node);
      const bool plain = node.scalar_style() == ScalarStyle::Plain;
      if (plain && tag == nullptr && tags.plain_timestamps) {
        if (const std::optional<Timestamp> ts = parse_timestamp(node.text())) {
          append_timestamp_key(out, *ts);
          return;
        }
      }
      append_resolved_key(out, node.text(), plain, tag ? OptionalTag(*tag) : std::nullopt, mode);
      return;
    }
    case NodeKind::Null:
      // A tagged empty node means what its empty text means under the tag
      // ("!!str" gives ""), as the conversions read it.
      if (const std::string* tag = tag_of(node)) {
        append_resolved_key(out, std::string_view(), true, *tag, mode);
      } else {
        out += "null";
      }
      return;
    case NodeKind::Alias:
      if (aliases != nullptr && aliases->append_target(out, node, mode, tags, in_collection_key)) {
        return;
      }
      out += "alias:";
      append_decimal(out, node.text().size());
      out += ':';
      out.append(node.text());
      return;
    case NodeKind::Sequence: {
      out += "seq:[";
      const char* sep = "";
      for (const YamlNode& item : node.items()) {
        out += sep;
        sep = ",";
        with_stack_guard([&] { append_key_part(out, item, mode, aliases, tags, true); });
      }
      out += ']';
      return;
    }
    case NodeKind::Mapping: {
      out += "map:{";
      const char* sep = "";
      for (std::size_t i = 0; i < node.pair_count(); ++i) {
        out += sep;
        sep = ",";
        with_stack_guard([&] {
          append_key_part(out, node.key(i), mode, aliases, tags, true);
          out += '=';
          append_key_part(out, node.value(i), mode, aliases, tags, true);
        });
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

bool KeyAliases::append_borrowed(std::string& out, const YamlNode& node, ResolverMode mode,
                                 const KeyTagRule& tags, bool in_collection_key) {
  bool fresh = false;
  // As read_: where the rule reads a tag by its place, a text is kept once
  // for each place.
  auto& borrowed = borrowed_[tags.same_in_every_place() ? 0 : static_cast<int>(in_collection_key)];
  std::string* kept = borrowed.find(node, fresh);
  if (kept == nullptr) return false;
  if (!fresh) {
    out += *kept;
    return true;
  }
  const std::size_t start = out.size();
  append_node_key_text(out, node, mode, this, tags, in_collection_key);
  number_long_part(out, start);
  *kept = out.substr(start);
  return true;
}

void append_key_part(std::string& out, const YamlNode& node, ResolverMode mode, KeyAliases* aliases,
                     const KeyTagRule& tags, bool in_collection_key) {
  if (aliases != nullptr && aliases->append_borrowed(out, node, mode, tags, in_collection_key)) {
    return;
  }
  const std::size_t start = out.size();
  append_node_key_text(out, node, mode, aliases, tags, in_collection_key);
  if (aliases != nullptr) aliases->number_long_part(out, start);
}

void append_node_canonical_key(std::string& out, const YamlNode& node, ResolverMode mode,
                               KeyAliases* aliases, const KeyTagRule& tags) {
  append_key_part(out, node, mode, aliases, tags, false);
}

void MappingKeys::build(const YamlNode& mapping, ResolverMode mode, bool decoded_merges,
                        KeyAliases* aliases, const KeyTagRule& tags) {
  begin(mapping.pair_count());
  for (std::size_t i = 0; i < mapping.pair_count(); ++i) {
    add(mapping.key(i), mode, decoded_merges, aliases, tags);
  }
}

void MappingKeys::begin(std::size_t pairs) {
  keys_.clear();
  ends_.clear();
  merge_.clear();
  asked_ = 0;
  hashed_ = pairs > kLinearKeyCompare;
  if (hashed_) seen_.clear();
}

void MappingKeys::add(const YamlNode& key, ResolverMode mode, bool decoded_merges,
                      KeyAliases* aliases, const KeyTagRule& tags) {
  const bool merge = decoded_merges ? is_decoded_merge_key(key) : is_merge_key(key);
  merge_.push_back(merge);
  const char* const held = keys_.data();
  if (!merge) append_node_canonical_key(keys_, key, mode, aliases, tags);
  ends_.push_back(keys_.size());
  if (!hashed_ || keys_.data() == held || seen_.empty()) return;
  // The buffer moved under the keys asked about so far: view them anew.
  seen_.clear();
  for (std::size_t j = 0; j < asked_; ++j) {
    if (!merge_[j]) seen_.insert(text(j));
  }
}

std::string_view MappingKeys::text(std::size_t i) const noexcept {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(keys_).substr(begin, ends_[i] - begin);
}

bool MappingKeys::repeats_earlier(std::size_t i) {
  asked_ = i + 1;
  if (merge_[i]) return false;
  const std::string_view key = text(i);
  if (hashed_) return !seen_.insert(key).second;
  for (std::size_t j = 0; j < i; ++j) {
    if (!merge_[j] && text(j) == key) return true;
  }
  return false;
}

bool MappingKeys::any_repeat() {
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    if (repeats_earlier(i)) return true;
  }
  return false;
}

std::optional<DecodeError> find_first_duplicate_key(std::span<const YamlNode> roots,
                                                    ResolverMode mode, const KeyTagRule& tags) {
  DuplicateKeyWalk walk(mode, tags, nullptr);
  for (const YamlNode& root : roots) {
    if (!walk.walk_root(root)) break;
  }
  return std::move(walk.error);
}

std::optional<DecodeError> collect_duplicate_key_warnings(std::span<const YamlNode> roots,
                                                          ResolverMode mode,
                                                          std::vector<std::string>& warnings,
                                                          const KeyTagRule& tags) {
  DuplicateKeyWalk walk(mode, tags, &warnings);
  for (const YamlNode& root : roots) {
    if (!walk.walk_root(root)) break;
  }
  return std::move(walk.error);
}

}  // namespace ostrevane
