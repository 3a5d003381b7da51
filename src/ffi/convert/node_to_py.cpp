#include "ffi/convert/node_to_py.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "decode/decoder.hpp"
#include "ffi/convert/decode.hpp"
#include "ffi/convert/detail/list_build.hpp"
#include "ffi/convert/detail/node_py.hpp"
#include "resolver/big_int.hpp"
#include "resolver/timestamp.hpp"
#include "roundtrip/alias_budget.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/passes/passes.hpp"
#include "util/limits.hpp"
#include "util/stack_guard.hpp"

namespace ostrevane::ffi {
namespace {

constexpr std::string_view kMergeKey = "<<";

}  // namespace

namespace detail {

// ---------------------------------------------------------------------------
// Scalars.

bool is_ascii(std::string_view text) noexcept {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t bits = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    bits |= word;
  }
  for (; n > 0; ++p, --n) bits |= static_cast<unsigned char>(*p);
  return (bits & 0x8080808080808080ull) == 0;
}

PyObject* new_str(std::string_view text) noexcept {
  const auto len = static_cast<Py_ssize_t>(text.size());
  if (is_ascii(text)) [[likely]] {
    PyObject* str = PyUnicode_New(len, 127);
    if (str != nullptr && len > 0) std::memcpy(PyUnicode_DATA(str), text.data(), text.size());
    return str;
  }
  return PyUnicode_DecodeUTF8(text.data(), len, "surrogatepass");
}

}  // namespace detail

namespace {

using detail::new_str;

// Whether aliases may read the node (an anchor of its own, or the one on
// the line of the directive that produced it); read through the inline
// extras pointer, which most nodes leave empty.
bool is_anchored(const YamlNode& node) noexcept { return defines_any_anchor(node); }

// The tag as it reads (its %TAG expansion), as the plain road reads it.
const std::string* tag_of(const YamlNode& node) noexcept { return node.read_tag(); }

}  // namespace

namespace detail {

// ---------------------------------------------------------------------------
// Merge keys on Python dicts. A source may be an object a tag callback
// returned, and the keys' __hash__ and __eq__ run Python code that may change
// it: every object read from a source is held by a reference of our own
// before anything can run, and a source whose entries change while it is
// visited ends the merge with the RuntimeError a dict's own iteration gives.

namespace {

PyObject* source_changed(const char* what) {
  PyErr_SetString(PyExc_RuntimeError, what);
  return nullptr;
}

bool merge_into(PyObject* target, DictKeys& keys, KeyCollisionBudget& budget, PyObject* source,
                PyRef& leftover, std::uint32_t depth);

}  // namespace

bool merge_into_py_dict(PyObject* target, DictKeys& keys, KeyCollisionBudget& budget,
                        PyObject* source, PyRef& leftover) {
  return merge_into(target, keys, budget, source, leftover, 0);
}

namespace {

// merge_into_py_dict for a source `depth` lists down. A list a callback
// built may hold itself, or nest deeper than any text: past the nesting
// limit the merge stops instead of recursing without end.
bool merge_into(PyObject* target, DictKeys& keys, KeyCollisionBudget& budget, PyObject* source,
                PyRef& leftover, std::uint32_t depth) {
  if (source == Py_None) return true;
  // Held for the whole visit: a list item or a caller's borrowed object can
  // lose its last other reference while keys run Python code.
  PyRef held = PyRef::borrow(source);
  if (PyDict_Check(source)) {
    const Py_ssize_t size = PyDict_GET_SIZE(source);
    Py_ssize_t pos = 0;
    Py_ssize_t seen = 0;
    PyObject* borrowed_key = nullptr;
    PyObject* borrowed_value = nullptr;
    for (;;) {
      const Py_ssize_t at = pos;
      if (!PyDict_Next(source, &pos, &borrowed_key, &borrowed_value)) break;
      // Another entry past the ones the dict had: its keys were replaced.
      if (++seen > size) {
        source_changed("dictionary keys changed during iteration");
        return false;
      }
      PyRef key = PyRef::borrow(borrowed_key);
      PyRef value = PyRef::borrow(borrowed_value);
      bool present = false;
      if (keys.contains(target, key.get(), budget, present) != KeyStep::Done) return false;
      if (!present && keys.set_item(target, key.get(), value.get(), budget) != KeyStep::Done) {
        return false;
      }
      if (PyDict_GET_SIZE(source) != size) {
        source_changed("dictionary changed size during iteration");
        return false;
      }
      // The entry just merged still stands where it stood, or the entries
      // were replaced (cleared and filled again to the same size).
      Py_ssize_t again = at;
      if (!PyDict_Next(source, &again, &borrowed_key, &borrowed_value) || again != pos ||
          borrowed_key != key.get()) {
        source_changed("dictionary keys changed during iteration");
        return false;
      }
    }
    // Fewer entries than the dict holds: some were replaced by others that
    // the visit had already passed.
    if (seen != size) {
      source_changed("dictionary keys changed during iteration");
      return false;
    }
    return true;
  }
  if (PyList_Check(source)) {
    PyRef kept;
    if (depth >= limits::kMaxDepth) [[unlikely]] {
      PyErr_SetString(PyExc_RecursionError,
                      "merge source nests lists too deeply (possible self-reference)");
      return false;
    }
    const Py_ssize_t len = PyList_GET_SIZE(source);
    for (Py_ssize_t i = 0; i < len && i < PyList_GET_SIZE(source); ++i) {
      PyRef item = PyRef::borrow(PyList_GET_ITEM(source, i));
      PyRef item_leftover;
      if (!with_stack_guard(
              [&] { return merge_into(target, keys, budget, item.get(), item_leftover, depth + 1); })) {
        return false;
      }
      if (!item_leftover) continue;
      if (!kept) {
        kept = PyRef::steal(PyList_New(0));
        if (!kept) return false;
      }
      if (PyList_Append(kept.get(), item_leftover.get()) < 0) return false;
    }
    leftover = std::move(kept);
    return true;
  }
  leftover = std::move(held);
  return true;
}

}  // namespace

bool preserve_merge_slot(PyObject* dict, DictKeys& keys, KeyCollisionBudget& budget, PyObject* key,
                         PyRef leftover, bool& slot_taken) {
  if (!slot_taken) {
    bool present = false;
    if (keys.contains(dict, key, budget, present) != KeyStep::Done) return false;
    if (present) return true;
    if (keys.set_item(dict, key, leftover.get(), budget) != KeyStep::Done) return false;
    slot_taken = true;
    return true;
  }
  PyObject* borrowed = nullptr;
  if (PyDict_GetItemRef(dict, key, &borrowed) < 0) return false;
  PyRef current = PyRef::steal(borrowed);
  if (!current) return keys.set_item(dict, key, leftover.get(), budget) == KeyStep::Done;
  PyRef slot = PyRef::borrow(current.get());
  if (!PyList_Check(current.get())) {
    slot = PyRef::steal(PyList_New(1));
    if (!slot) return false;
    PyList_SET_ITEM(slot.get(), 0, Py_NewRef(current.get()));
    if (PyDict_SetItem(dict, key, slot.get()) < 0) return false;
  }
  if (!PyList_Check(leftover.get())) return PyList_Append(slot.get(), leftover.get()) == 0;
  const Py_ssize_t len = PyList_GET_SIZE(leftover.get());
  for (Py_ssize_t i = 0; i < len && i < PyList_GET_SIZE(leftover.get()); ++i) {
    PyRef item = PyRef::borrow(PyList_GET_ITEM(leftover.get(), i));
    if (PyList_Append(slot.get(), item.get()) < 0) return false;
  }
  return true;
}

PyResult<PyRef> resolved_scalar_to_py(ResolverMode mode, std::string_view text, bool plain,
                                      OptionalTag tag, std::optional<TextPlace> place) {
  const ResolvedScalar r = resolve_scalar_kind(mode, text, plain, tag);
  PyObject* obj = nullptr;
  switch (r.kind) {
    case ResolvedScalar::Kind::Null:
      return PyRef::borrow(Py_None);
    case ResolvedScalar::Kind::Bool:
      return PyRef::borrow(r.boolean ? Py_True : Py_False);
    case ResolvedScalar::Kind::Int:
      obj = PyLong_FromLongLong(r.integer);
      break;
    case ResolvedScalar::Kind::Float:
      obj = PyFloat_FromDouble(r.number);
      break;
    case ResolvedScalar::Kind::BigInt:
      if (const std::optional<BigIntLiteral> literal = parse_big_int_literal(text)) {
        return py_int_from_digits(literal->digits, literal->base, place);
      }
      return py_int_from_digits(text, 10, place);
    case ResolvedScalar::Kind::Merge:
      obj = new_str(kMergeKey);
      break;
    case ResolvedScalar::Kind::Str:
      obj = new_str(text);
      break;
  }
  if (obj == nullptr) return std::unexpected(PyError::fetch());
  return PyRef::steal(obj);
}

}  // namespace detail

namespace detail {

// ---------------------------------------------------------------------------
// The conversion. A failure is nullptr, with the error either raised in the
// interpreter or kept in `error_`; `take_error` hands over whichever it is.
// The caches outlive a failure: they hold only objects completed before it.

class NodeConverter {
 public:
  NodeConverter(const YamlNode& root, const NodeToPySettings& settings)
      : root_(root), settings_(settings) {}

  PyObject* value(const YamlNode& node, unsigned depth);
  PyObject* key_of(const YamlNode& node) { return checked_key(node, 0); }
  // Charges what the merge value `source` copies, as converting its mapping
  // does; false with the refusal kept (take_error) when that passes the
  // budget.
  bool charge_merge_value(const YamlNode& source) { return charge_merge(source); }

  PyError take_error() {
    if (error_) {
      PyError error = std::move(*error_);
      error_.reset();
      return error;
    }
    return PyError::fetch();
  }

 private:
  using ObjectCache = std::unordered_map<const YamlNode*, PyRef>;

  PyObject* child(const YamlNode& node, unsigned depth) {
    if ((depth & 7u) == 0) return with_stack_guard([&] { return value(node, depth); });
    return value(node, depth);
  }
  PyObject* child_key(const YamlNode& node, unsigned depth) {
    if ((depth & 7u) == 0) return with_stack_guard([&] { return key(node, depth); });
    return key(node, depth);
  }

  PyObject* value_within(const YamlNode& node, unsigned depth);
  PyObject* content(const YamlNode& node, unsigned depth);
  // `obj` (consumed; may be nullptr) after the tag callbacks, when they apply.
  PyObject* tagged(const YamlNode& node, PyObject* obj);
  PyObject* scalar(const YamlNode& node);
  PyObject* resolved(const YamlNode& node, std::string_view text, bool plain, OptionalTag tag);
  PyObject* sequence(const YamlNode& node, unsigned depth);
  PyObject* mapping(const YamlNode& node, unsigned depth);
  PyObject* alias(const YamlNode& node, unsigned depth);
  PyObject* key(const YamlNode& node, unsigned depth);
  // key() for the key of a pair, refused when it nests too deep.
  PyObject* checked_key(const YamlNode& node, unsigned depth);
  std::uint32_t key_height(const YamlNode& node, std::uint32_t level);
  std::uint32_t key_content_height(const YamlNode& node, std::uint32_t level);
  PyObject* key_content(const YamlNode& node, unsigned depth);
  const AnchorIndex& anchor_index();
  const YamlNode* alias_target(const YamlNode& alias) { return anchor_index().target(alias); }
  // Charges what the merge value `source` copies (merge_budget); false
  // with the refusal kept when that passes the budget.
  bool charge_merge(const YamlNode& source);
  // Charges the aliases inside the key of a pair to the same budget: a key
  // is a tuple that the interpreter hashes and compares in full, aliases
  // expanded, each time it is looked up.
  bool charge_key(const YamlNode& key);
  // Charges everything the target of `alias` expands to; false with the
  // refusal at the alias kept when that passes the budget.
  bool charge_alias(const YamlNode& alias);

  PyObject* fail(PyError error) {
    error_.emplace(std::move(error));
    return nullptr;
  }
  PyObject* unwrap(PyResult<PyRef> result) {
    if (!result) return fail(std::move(result.error()));
    return result->release();
  }
  // The place a failure at `node` reports: its own, or inside a secret's
  // value (or at a secret key) the secret's.
  TextPlace place_of(const YamlNode& node) {
    return secrets_.place_of(root_, node, [&](const YamlNode& secret) {
      const std::uint32_t id = secret.span.file_id;
      const std::vector<std::string>* paths = settings_.file_paths;
      return paths != nullptr && id < paths->size()
                 ? std::optional<std::string_view>((*paths)[id])
                 : std::nullopt;
    });
  }
  // Keeps `obj` (may be nullptr) as the object of `node`; returns a new
  // reference to it.
  static PyObject* remember(ObjectCache& cache, const YamlNode& node, PyObject* obj) {
    if (obj != nullptr) cache.emplace(&node, PyRef::borrow(obj));
    return obj;
  }

  const YamlNode& root_;
  const NodeToPySettings& settings_;
  std::optional<AnchorIndex> index_;
  // Anchored nodes: their value objects and, for collections used as keys,
  // their key objects.
  ObjectCache values_;
  ObjectCache keys_;
  // Alias targets met inside keys: their height as keys.
  std::unordered_map<const YamlNode*, std::uint32_t> key_heights_;
  SharedTagStrs tag_strs_;
  // What merges copied: the settings' budget, else this one.
  AliasBudget own_merge_budget_ = AliasBudget::for_text();
  // What keys of one hash cost the dicts of this conversion.
  KeyCollisionBudget key_budget_;
  std::optional<AliasExpansionSizes> expansion_sizes_;
  // The merge values charged: each is charged once for all the conversions
  // that share this converter, as one conversion of the whole tree does.
  std::unordered_set<const YamlNode*> charged_merges_;
  // charge_key's walk, kept so that many collection keys allocate it once.
  std::vector<const YamlNode*> key_walk_;
  std::optional<PyError> error_;
  SecretScope secrets_;
};

PyObject* NodeConverter::value(const YamlNode& node, unsigned depth) {
  return secrets_.within(node, [&] { return value_within(node, depth); });
}

PyObject* NodeConverter::value_within(const YamlNode& node, unsigned depth) {
  if (!is_anchored(node) || node.kind() == NodeKind::Alias) [[likely]] {
    return tagged(node, content(node, depth));
  }
  if (const auto it = values_.find(&node); it != values_.end()) {
    return Py_NewRef(it->second.get());
  }
  return remember(values_, node, tagged(node, content(node, depth)));
}

PyObject* NodeConverter::tagged(const YamlNode& node, PyObject* obj) {
  if (settings_.tag_options == nullptr || obj == nullptr) [[likely]]
    return obj;
  if (node.kind() == NodeKind::Alias) return obj;
  const std::string* tag = tag_of(node);
  if (tag == nullptr || !is_custom_tag(*tag)) return obj;
  return unwrap(apply_tag_callbacks(*tag, node.tag_is_expanded(), PyRef::steal(obj),
                                    *settings_.tag_options, tag_strs_));
}

PyObject* NodeConverter::content(const YamlNode& node, unsigned depth) {
  switch (node.kind()) {
    case NodeKind::Scalar:
      return scalar(node);
    case NodeKind::Sequence:
      return sequence(node, depth);
    case NodeKind::Mapping:
      return mapping(node, depth);
    case NodeKind::Alias:
      return alias(node, depth);
    case NodeKind::Null:
      if (const std::string* tag = tag_of(node)) {
        return resolved(node, std::string_view(), true, std::string_view(*tag));
      }
      return Py_NewRef(Py_None);
  }
  return Py_NewRef(Py_None);
}

PyObject* NodeConverter::scalar(const YamlNode& node) {
  const std::string_view text = node.text();
  const bool plain = node.scalar_style() == ScalarStyle::Plain;
  const std::string* tag = tag_of(node);
  if (tag == nullptr) {
    if (!plain) return new_str(text);
    if (settings_.timestamps) {
      if (const std::optional<Timestamp> ts = parse_timestamp(text)) {
        // A timestamp the interpreter refuses reads as what its text says.
        if (PyResult<PyRef> obj = timestamp_to_py(*ts)) return obj->release();
      }
    }
    return resolved(node, text, true, std::nullopt);
  }
  return resolved(node, text, plain, std::string_view(*tag));
}

PyObject* NodeConverter::resolved(const YamlNode& node, std::string_view text, bool plain,
                                  OptionalTag tag) {
  return unwrap(detail::resolved_scalar_to_py(settings_.mode, text, plain, tag, place_of(node)));
}

PyObject* NodeConverter::sequence(const YamlNode& node, unsigned depth) {
  const auto items = node.items();
  return detail::build_list(items.size(),
                            [&](std::size_t i) { return child(items[i], depth + 1); });
}

// Explicit keys overwrite whatever a merge brought, before or after them; a
// merge only fills keys that are missing, so among several sources the
// first one to supply a key wins. Which objects aliases give does not depend
// on the order of conversion, so one loop serves mappings with and without
// merge keys.
PyObject* NodeConverter::mapping(const YamlNode& node, unsigned depth) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  detail::DictKeys keys;
  keys.expect(node.pair_count());
  bool slot_taken = false;
  for (std::size_t i = 0; i < node.pair_count(); ++i) {
    const YamlNode& key_node = node.key(i);
    if (is_merge_key(key_node)) [[unlikely]] {
      if (!charge_merge(node.value(i))) return nullptr;
      PyRef v = PyRef::steal(child(node.value(i), depth + 1));
      if (!v) return nullptr;
      if (!detail::merge_pair(
              dict.get(), keys, key_budget_, v.get(),
              [&] { return checked_key(key_node, depth + 1); }, slot_taken)) {
        // Refused at the merge's source (the alias, most often), as the
        // alias budget refuses what a merge copies.
        if (key_budget_.passed()) {
          return fail(refuse_colliding_keys(place_of(node.value(i)), std::nullopt));
        }
        return nullptr;
      }
      continue;
    }
    PyRef k = PyRef::steal(checked_key(key_node, depth + 1));
    if (!k) return nullptr;
    PyRef v = PyRef::steal(child(node.value(i), depth + 1));
    if (!v) return nullptr;
    const detail::KeyStep step = keys.set_item(dict.get(), k.get(), v.get(), key_budget_);
    if (step == detail::KeyStep::Refused) [[unlikely]] {
      return fail(refuse_colliding_keys(place_of(key_node), std::nullopt));
    }
    if (step == detail::KeyStep::Failed) {
      // Only a tag callback's result can be unhashable: refused at its key.
      return fail(refuse_unhashable_key(place_of(key_node), std::nullopt));
    }
    // A quoted or otherwise tagged "<<" replaced what the merges kept there.
    if (slot_taken && key_node.kind() == NodeKind::Scalar && key_node.text() == kMergeKey) {
      slot_taken = false;
    }
  }
  return dict.release();
}

const AnchorIndex& NodeConverter::anchor_index() {
  if (settings_.index != nullptr) return *settings_.index;
  if (!index_) index_.emplace(root_);
  return *index_;
}

bool NodeConverter::charge_merge(const YamlNode& source) {
  if (source.kind() != NodeKind::Alias && source.kind() != NodeKind::Sequence) [[likely]] {
    return true;
  }
  if (!charged_merges_.insert(&source).second) return true;
  // The aliases of the source in text order: nested lists are merged item
  // by item, and an inline mapping copies no alias.
  std::vector<const YamlNode*> pending{&source};
  while (!pending.empty()) {
    const YamlNode& node = *pending.back();
    pending.pop_back();
    if (node.kind() == NodeKind::Sequence) {
      const auto items = node.items();
      for (std::size_t i = items.size(); i-- > 0;) pending.push_back(&items[i]);
      continue;
    }
    if (node.kind() == NodeKind::Alias && !charge_alias(node)) return false;
  }
  return true;
}

bool NodeConverter::charge_key(const YamlNode& key) {
  if (key.kind() == NodeKind::Alias) return charge_alias(key);
  // The aliases anywhere inside a collection key; what they expand to is
  // measured through their targets, so the walk stays within the text.
  std::vector<const YamlNode*>& pending = key_walk_;
  pending.assign(1, &key);
  while (!pending.empty()) {
    const YamlNode& node = *pending.back();
    pending.pop_back();
    if (node.kind() == NodeKind::Alias) {
      if (!charge_alias(node)) return false;
      continue;
    }
    const auto children = node.children();
    for (std::size_t i = children.size(); i-- > 0;) pending.push_back(&children[i]);
  }
  return true;
}

bool NodeConverter::charge_alias(const YamlNode& alias) {
  const YamlNode* target = alias_target(alias);
  if (target == nullptr) return true;
  AliasBudget& budget =
      settings_.merge_budget != nullptr ? *settings_.merge_budget : own_merge_budget_;
  if (!expansion_sizes_) {
    expansion_sizes_.emplace(settings_.tag_options != nullptr
                                 ? loaded_tags_for(*settings_.tag_options)
                                 : LoadedTags::Kept);
  }
  if (!budget.charge(expansion_sizes_->of(*target, anchor_index()))) {
    fail(located_error(ExcClass::ParseError, kAliasBombMessage, alias.span.line,
                       alias.span.column, std::nullopt));
    return false;
  }
  return true;
}

PyObject* NodeConverter::alias(const YamlNode& node, unsigned depth) {
  const YamlNode* target = alias_target(node);
  if (target == nullptr) return Py_NewRef(Py_None);
  return child(*target, depth + 1);
}

PyObject* NodeConverter::key(const YamlNode& node, unsigned depth) {
  const YamlNode* target = &node;
  if (node.kind() == NodeKind::Alias) {
    target = alias_target(node);
    if (target == nullptr) return Py_NewRef(Py_None);
  }
  if (!target->is_collection()) return value(*target, depth);
  if (!is_anchored(*target)) return key_content(*target, depth);
  if (const auto it = keys_.find(target); it != keys_.end()) {
    return Py_NewRef(it->second.get());
  }
  return remember(keys_, *target, key_content(*target, depth));
}

// A key becomes a tuple that the interpreter hashes and compares recursively
// with no depth check of its own, and aliases can make it far deeper than
// the composer lets any text nest: a key deeper than the nesting limit
// (levels counted as the decoder counts them, aliases expanded) is refused
// before it is built, as the plain decoder refuses it. Its hash walks every
// alias it holds in full, so those are charged as a merge's sources are.
PyObject* NodeConverter::checked_key(const YamlNode& node, unsigned depth) {
  if (node.kind() == NodeKind::Alias || node.is_collection()) [[unlikely]] {
    if (with_stack_guard([&] { return key_height(node, 1); }) > limits::kMaxDepth) {
      return fail(located_error(ExcClass::ParseError,
                                "mapping key nests deeper than the maximum nesting depth (" +
                                    std::to_string(limits::kMaxDepth) + ")",
                                node.span.line, node.span.column, std::nullopt));
    }
    if (!charge_key(node)) return nullptr;
  }
  return secrets_.within(node, [&] { return child_key(node, depth); });
}

// Levels of `node` as a key, at `level` below the key's top: exact while
// the key stays within the limit, else some value past it (the walk stops
// there, so a hostile key costs at most the limit's depth of recursion).
std::uint32_t NodeConverter::key_height(const YamlNode& node, std::uint32_t level) {
  if (level > limits::kMaxDepth) return limits::kMaxDepth + 1;
  if (node.kind() != NodeKind::Alias) {
    if ((level & 7u) == 0) return with_stack_guard([&] { return key_content_height(node, level); });
    return key_content_height(node, level);
  }
  const YamlNode* target = alias_target(node);
  if (target == nullptr) return 1;
  if (const auto it = key_heights_.find(target); it != key_heights_.end()) return it->second;
  const std::uint32_t height = with_stack_guard([&] { return key_content_height(*target, level); });
  // A walk cut short at the limit measured only part of the target.
  if (level + height - 1 <= limits::kMaxDepth) key_heights_.emplace(target, height);
  return height;
}

std::uint32_t NodeConverter::key_content_height(const YamlNode& node, std::uint32_t level) {
  std::uint32_t below = 0;
  if (node.kind() == NodeKind::Sequence) {
    for (const YamlNode& item : node.items()) {
      below = std::max(below, key_height(item, level + 1));
      if (level + below > limits::kMaxDepth) break;
    }
  } else if (node.kind() == NodeKind::Mapping) {
    for (std::size_t i = 0; i < node.pair_count() && level + below <= limits::kMaxDepth; ++i) {
      below = std::max(
          {below, key_height(node.key(i), level + 1), key_height(node.value(i), level + 1)});
    }
  }
  return below + 1;
}

// A collection as a hashable key: a sequence as the tuple of its items, a
// mapping as the tuple of its (key, value) pairs, merge keys not applied.
PyObject* NodeConverter::key_content(const YamlNode& node, unsigned depth) {
  if (node.kind() == NodeKind::Sequence) {
    const auto items = node.items();
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyObject* item = child_key(items[i], depth + 1);
      if (item == nullptr) return nullptr;
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
  }
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(node.pair_count())));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < node.pair_count(); ++i) {
    PyObject* k = child_key(node.key(i), depth + 1);
    if (k == nullptr) return nullptr;
    PyObject* v = child_key(node.value(i), depth + 1);
    if (v == nullptr) {
      Py_DECREF(k);
      return nullptr;
    }
    PyObject* pair = PyTuple_Pack(2, k, v);
    Py_DECREF(k);
    Py_DECREF(v);
    if (pair == nullptr) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return tuple.release();
}

}  // namespace detail

namespace {

PyResult<PyRef> converted_value(detail::NodeConverter& converter, const YamlNode& node) {
  PyObject* obj = with_stack_guard([&] { return converter.value(node, 0); });
  if (obj == nullptr) return std::unexpected(converter.take_error());
  return PyRef::steal(obj);
}

PyResult<PyRef> converted_key(detail::NodeConverter& converter, const YamlNode& node) {
  PyObject* obj = with_stack_guard([&] { return converter.key_of(node); });
  if (obj == nullptr) return std::unexpected(converter.take_error());
  return PyRef::steal(obj);
}

}  // namespace

NodeToPyCache::NodeToPyCache(const YamlNode& root, const NodeToPySettings& settings)
    : converter_(std::make_unique<detail::NodeConverter>(root, settings)) {}

NodeToPyCache::~NodeToPyCache() = default;

PyResult<PyRef> NodeToPyCache::value(const YamlNode& node) {
  return converted_value(*converter_, node);
}

PyResult<PyRef> NodeToPyCache::key(const YamlNode& node) {
  return converted_key(*converter_, node);
}

PyResult<void> NodeToPyCache::charge_merge(const YamlNode& source) {
  if (!converter_->charge_merge_value(source)) return std::unexpected(converter_->take_error());
  return {};
}

PyResult<PyRef> node_to_py(const YamlNode& root, const YamlNode& node,
                           const NodeToPySettings& settings) {
  detail::NodeConverter converter(root, settings);
  return converted_value(converter, node);
}

PyResult<PyRef> node_to_py_key(const YamlNode& root, const YamlNode& node,
                               const NodeToPySettings& settings) {
  detail::NodeConverter converter(root, settings);
  return converted_key(converter, node);
}

PyResult<PyRef> tree_to_python(const YamlNode& root, ResolverMode mode,
                               const TagOptions& tag_options,
                               const std::vector<std::string>* file_paths) {
  NodeToPySettings settings{mode, mode == ResolverMode::Yaml11Compat, &tag_options};
  settings.file_paths = file_paths;
  return node_to_py(root, root, settings);
}

}  // namespace ostrevane::ffi
