/*
 * Implements Python-facing reads of one root of a parsed YAML document. DocumentReader builds an
 * anchor index and a conversion cache only when first needed, and every conversion here goes
 * through its to_py or to_py_key, so a node converts once per reader. Item lookup runs
 * node_getitem, which uses find_matching_pair on a mapping (scanned last to first) or
 * extract_path_segment and node_child on other nodes, then node_value_or_view, which follows an
 * alias and returns a view for a collection or a plain value otherwise. mapping_keys_list removes
 * duplicate keys through a dict under a collision budget, walk_list gathers every leaf with its
 * key path, and the get() helpers turn an Exception into the default.
 */
#include "ffi/document/reading.hpp"

#include <ranges>
#include <utility>
#include <vector>

#include "ffi/convert/decode.hpp"
#include "ffi/convert/detail/dict_keys.hpp"
#include "ffi/document/view.hpp"
#include "resolver/resolver.hpp"
#include "resolver/timestamp.hpp"
#include "roundtrip/passes/passes.hpp"
#include "util/stack_guard.hpp"

namespace ostrevane::ffi {
namespace {

// The text a merge key converts to. str_value_of returns it for a key that resolves as Merge, and
// scan_matching_pairs lets every candidate past its text filter when the looked-up key is this
// text.
constexpr std::string_view kMergeKey = "<<";

// Wraps a new reference returned by a C-API call; a NULL result becomes the pending Python error,
// fetched into a PyError.
PyResult<PyRef> checked(PyObject* obj) {
  if (obj == nullptr) return std::unexpected(PyError::fetch());
  return PyRef::steal(obj);
}

// The text a scalar key node converts to when it converts to a str, as
// node_to_py resolves it; nothing when it converts to anything else.
std::optional<std::string_view> str_value_of(const YamlNode& key,
                                             const NodeToPySettings& settings) noexcept {
  const std::string_view text = key.text();
  const bool plain = key.scalar_style() == ScalarStyle::Plain;
  const std::string* tag = key.read_tag();
  // An untagged quoted or block scalar is a str with no resolving. An untagged plain scalar that
  // parses as a timestamp converts to something else when timestamps are on, so it is ruled out
  // before resolving.
  if (tag == nullptr) {
    if (!plain) return text;
    if (settings.timestamps && parse_timestamp(text)) return std::nullopt;
  }
  // Tagged keys and the remaining plain keys resolve under the document's resolver mode; a plain
  // key that resolves to a number, for example, yields nothing.
  const ResolvedScalar r = resolve_scalar_kind(
      settings.mode, text, plain, tag ? OptionalTag(std::string_view(*tag)) : std::nullopt);
  if (r.kind == ResolvedScalar::Kind::Str) return text;
  if (r.kind == ResolvedScalar::Kind::Merge) return kMergeKey;
  return std::nullopt;
}

// Tests the pairs of `mapping` against `key`, in the order `pairs` gives,
// until `found(i)` returns true.
template <class Pairs, class Found>
PyResult<void> scan_matching_pairs(const DocumentReader& reader, const YamlNode& mapping,
                                   PyObject* key, Pairs&& pairs, Found&& found) {
  // Fast path for an exact str: texts are compared and only candidates are resolved, with no
  // Python equality call. A str subclass, or a str with no UTF-8 form, falls through to the
  // generic loop below.
  if (PyUnicode_CheckExact(key)) {
    if (const std::optional<std::string_view> text = str_text(key)) {
      for (const std::size_t i : pairs) {
        const YamlNode& k = mapping.key(i);
        // An empty key tagged !!str reads as "": a Null node, text empty.
        if (k.kind() != NodeKind::Scalar && k.kind() != NodeKind::Null) continue;
        // Resolving costs more than comparing: only a key with the same
        // text can match, or, when looking for "<<", any key that resolves
        // as a merge key (it converts to "<<").
        if (k.text() != *text && *text != kMergeKey) continue;
        // Comparing the resolved value rather than the node text rejects a same-text key that
        // converts to a non-str, and accepts a merge key when "<<" is looked up. When found(i)
        // returns false the scan goes on.
        const std::optional<std::string_view> value = str_value_of(k, reader.settings());
        if (value && *value == *text && found(i)) return {};
      }
      // Returning here skips the generic loop, which would only reach the same scalar and empty
      // keys through slower Python equality.
      return {};
    }
  }
  // Generic path: key_node_matches converts each candidate and compares it with Python equality;
  // any error it propagates stops the scan.
  for (const std::size_t i : pairs) {
    if (OSV_TRY(key_node_matches(reader, mapping.key(i), key)) && found(i)) return {};
  }
  return {};
}

// Collects the leaves below `node` into `out`; `path` holds the keys and
// indices above it. The path is kept as a stack of references and copied
// into each leaf's tuple, which a walk builds for every leaf.
PyResult<void> collect_path_values(const DocumentReader& reader, const YamlNode& node,
                                   std::vector<PyRef>& path, PyObject* out) {
  // Pushes the step, recurses under the stack guard, then pops the step whether or not the
  // recursion failed, so `path` is back in balance for the next sibling.
  const auto descend = [&](PyRef step, const YamlNode& child) -> PyResult<void> {
    path.push_back(std::move(step));
    PyResult<void> walked =
        with_stack_guard([&] { return collect_path_values(reader, child, path, out); });
    path.pop_back();
    return walked;
  };
  switch (node.kind()) {
    case NodeKind::Sequence: {
      const auto items = node.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        // Sequence steps are the Python ints 0, 1, 2, and so on.
        OSV_TRY(descend(OSV_TRY(checked(PyLong_FromSize_t(i))), items[i]));
      }
      return {};
    }
    case NodeKind::Mapping:
      for (std::size_t i = 0; i < node.pair_count(); ++i) {
        // The merge value is charged here, before the pair is walked, at the point where to_py of
        // this mapping would charge it; the pair then faces the same key check as every other
        // pair.
        if (is_merge_key(node.key(i))) [[unlikely]] OSV_TRY(reader.charge_merge(node.value(i)));
        // Only Scalar keys are walked: an empty (Null) key or a collection key skips the whole
        // pair, value included.
        if (node.key(i).kind() != NodeKind::Scalar) continue;
        OSV_TRY(descend(OSV_TRY(reader.to_py(node.key(i))), node.value(i)));
      }
      return {};
    // Scalars, nulls and aliases are leaves.
    default:
      break;
  }
  // A leaf is recorded as (path tuple, value). For {a: [x, y]} the walk appends (('a', 0), 'x')
  // and then (('a', 1), 'y'); a scalar root gives ((), value).
  PyRef value = OSV_TRY(reader.to_py(node));
  PyRef key_tuple = OSV_TRY(checked(PyTuple_New(static_cast<Py_ssize_t>(path.size()))));
  for (std::size_t i = 0; i < path.size(); ++i) {
    // The tuple takes its own reference to each step, because the stack keeps its references for
    // the sibling paths that follow.
    PyTuple_SET_ITEM(key_tuple.get(), static_cast<Py_ssize_t>(i), Py_NewRef(path[i].get()));
  }
  PyRef record = OSV_TRY(checked(PyTuple_New(2)));
  PyTuple_SET_ITEM(record.get(), 0, key_tuple.release());
  PyTuple_SET_ITEM(record.get(), 1, value.release());
  if (PyList_Append(out, record.get()) < 0) return std::unexpected(PyError::fetch());
  return {};
}

}  // namespace

// Built on first call, and settings_.index is pointed at it then. Since the settings refer into
// index_, the reader cannot be copied.
const AnchorIndex& DocumentReader::index() const {
  if (!index_) {
    index_.emplace(root());
    settings_.index = &*index_;
  }
  return *index_;
}

// A non-alias node is returned as it is, without building the index.
const YamlNode* DocumentReader::followed(const YamlNode& node) {
  if (node.kind() != NodeKind::Alias) return &node;
  return index().target(node);
}

// Created on first use from the root and the settings as they are at that moment.
NodeToPyCache& DocumentReader::cache() const {
  if (!cache_) cache_.emplace(root(), settings_);
  return *cache_;
}

PyResult<PyRef> DocumentReader::to_py(const YamlNode& node) const {
  // Calls index() first, so settings_.index is set whenever an alias is converted; non-alias nodes
  // leave the index unbuilt.
  if (node.kind() == NodeKind::Alias) static_cast<void>(index());
  return cache().value(node);
}

PyResult<PyRef> DocumentReader::to_py_key(const YamlNode& node) const {
  if (node.kind() == NodeKind::Alias) static_cast<void>(index());
  return cache().key(node);
}

PyResult<void> DocumentReader::charge_merge(const YamlNode& source) const {
  // Builds the index whatever the source's kind, before the cache charges it.
  static_cast<void>(index());
  return cache().charge_merge(source);
}

std::optional<std::string_view> str_text(PyObject* obj) noexcept {
  if (!PyUnicode_Check(obj)) return std::nullopt;
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &len);
  // A str holding lone surrogates has no UTF-8 form. The error is cleared so callers see only
  // absence.
  if (utf8 == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  // The view points into the UTF-8 buffer the str caches, and stays valid only while `obj` lives.
  return std::string_view(utf8, static_cast<std::size_t>(len));
}

PyError key_error(std::string_view text) {
  return PyError::builtin(PyExc_KeyError, std::string(text));
}

PyResult<std::optional<std::uint64_t>> unsigned_index(PyObject* key) {
  if (!PyIndex_Check(key)) return std::nullopt;
  PyRef index = PyRef::steal(PyNumber_Index(key));
  if (index) {
    const unsigned long long n = PyLong_AsUnsignedLongLong(index.get());
    // The value -1 doubles as the error signal, so PyErr_Occurred tells the two apart. A negative
    // int, or one of 2**64 or more, fails here as OverflowError.
    if (!(n == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      return static_cast<std::uint64_t>(n);
    }
  }
  // The conversion's own error (OverflowError, an __index__ that fails)
  // gives way to the caller's; an interrupt does not.
  OSV_TRY(drop_unless_interrupt());
  return std::nullopt;
}

PyResult<PathSegment> extract_path_segment(PyObject* key) {
  // An int outside 0..2**64-1 ends at the TypeError below rather than being tried as a str; -1,
  // for example, raises TypeError.
  if (PyIndex_Check(key)) {
    if (const std::optional<std::uint64_t> n = OSV_TRY(unsigned_index(key))) {
      return PathSegment::index(*n);
    }
  } else if (const std::optional<std::string_view> text = str_text(key)) {
    return PathSegment::key(std::string(*text));
  }
  return std::unexpected(PyError::builtin(PyExc_TypeError, "mapping keys must be str or int"));
}

PyError index_or_key_error(NodeKind kind, PyObject* key) {
  // KeyError is built from str(key), so looking up 'a' raises KeyError('a'). If __str__ fails, its
  // own error is raised instead.
  if (kind == NodeKind::Sequence) return PyError::builtin(PyExc_IndexError, "index out of range");
  PyRef text = PyRef::steal(PyObject_Str(key));
  if (!text) return PyError::fetch();
  PyRef exc = PyRef::steal(PyObject_CallOneArg(PyExc_KeyError, text.get()));
  if (!exc) return PyError::fetch();
  return PyError::from_object(std::move(exc));
}

PyResult<bool> key_node_matches(const DocumentReader& reader, const YamlNode& key_node,
                                PyObject* key) {
  // An empty key reads as None and is found like any scalar key; a
  // collection or alias key is not matched.
  if (key_node.kind() != NodeKind::Scalar && key_node.kind() != NodeKind::Null) return false;
  PyResult<PyRef> converted = reader.to_py(key_node);
  int equal = -1;
  if (converted) {
    equal = PyObject_RichCompareBool(converted->get(), key, Py_EQ);
    if (equal >= 0) return equal == 1;
    // An Exception of the key's __eq__ or __bool__ counts as no match;
    // KeyboardInterrupt, SystemExit and the internal fault go on.
    OSV_TRY(drop_unless_interrupt());
    return false;
  }
  // A conversion error counts as no match only when it is an Exception and not the internal fault.
  PyError error = std::move(converted.error());
  if (error.is_fault() || !error.matches(PyExc_Exception)) return std::unexpected(std::move(error));
  return false;
}

PyResult<std::optional<std::size_t>> find_matching_pair(const DocumentReader& reader,
                                                        const YamlNode& mapping, PyObject* key) {
  std::optional<std::size_t> match;
  // Scans from the last pair down and stops at the first hit, so a repeated key designates its
  // last occurrence, as the pair step in node_getitem then records.
  const auto last_first =
      std::views::iota(std::size_t{0}, mapping.pair_count()) | std::views::reverse;
  OSV_TRY(scan_matching_pairs(reader, mapping, key, last_first, [&](std::size_t i) {
    match = i;
    return true;
  }));
  return match;
}

PyResult<std::vector<std::size_t>> all_matching_pairs(const DocumentReader& reader,
                                                      const YamlNode& mapping, PyObject* key) {
  std::vector<std::size_t> matches;
  OSV_TRY(scan_matching_pairs(reader, mapping, key,
                              std::views::iota(std::size_t{0}, mapping.pair_count()),
                              [&](std::size_t i) {
                                // Returning false keeps the scan going, so every match is
                                // collected in ascending order.
                                matches.push_back(i);
                                return false;
                              }));
  return matches;
}

PyResult<PyRef> node_getitem(DocumentReader& reader, const NodePath& base, const YamlNode& node,
                             PyObject* key) {
  if (node.kind() == NodeKind::Mapping) {
    const std::optional<std::size_t> pair = OSV_TRY(find_matching_pair(reader, node, key));
    // The node is a mapping here, so no match raises KeyError(str(key)).
    if (!pair) return std::unexpected(index_or_key_error(node.kind(), key));
    // The step names the pair that matched, also when a later pair has the
    // same key text.
    PathSegment step = pair_step(node, *pair);
    return node_value_or_view(reader, base.extended(std::move(step)), node.value(*pair));
  }
  // Other nodes take an index or str step; when node_child finds no child for it, the error
  // depends on the node's kind.
  PathSegment step = OSV_TRY(extract_path_segment(key));
  const YamlNode* child = node_child(node, step);
  if (child == nullptr) return std::unexpected(index_or_key_error(node.kind(), key));
  return node_value_or_view(reader, base.extended(std::move(step)), *child);
}

PyResult<PyRef> node_value_or_view(DocumentReader& reader, NodePath path, const YamlNode& node) {
  // followed builds the anchor index only for an alias; an alias with no definition reads as None.
  const YamlNode* target = reader.followed(node);
  if (target == nullptr) return PyRef::borrow(Py_None);
  if (target->is_collection()) {
    // The view stores the document, the root index and the path rather than a node pointer; for an
    // alias the path still names the alias's place.
    return new_view_object(CursorData{std::move(path),
                                      PyRef::borrow(reinterpret_cast<PyObject*>(reader.document())),
                                      reader.root_index()});
  }
  return reader.to_py(*target);
}

PyResult<PyRef> mapping_keys_list(const DocumentReader& reader, const YamlNode& mapping) {
  PyRef keys = OSV_TRY(checked(PyList_New(0)));
  PyRef seen = OSV_TRY(checked(PyDict_New()));
  detail::DictKeys seen_keys;
  KeyCollisionBudget budget;
  // A refusal reports the source position of the key that triggered it.
  const auto refused = [&](const YamlNode& key) {
    return std::unexpected(refuse_colliding_keys(TextPlace{key.span.line, key.span.column},
                                                 std::nullopt));
  };
  for (std::size_t i = 0; i < mapping.pair_count(); ++i) {
    const YamlNode& key = mapping.key(i);
    const bool scalar = key.kind() == NodeKind::Scalar || key.kind() == NodeKind::Null;
    // Scalar and empty keys are deduplicated by their plain value. Collection keys use the form
    // to_py_key gives, since their plain value may be an unhashable list or dict.
    PyRef hashable = OSV_TRY(scalar ? reader.to_py(key) : reader.to_py_key(key));
    bool present = false;
    detail::KeyStep step = seen_keys.contains(seen.get(), hashable.get(), budget, present);
    if (step == detail::KeyStep::Refused) return refused(key);
    // Failed means a Python error is pending; Refused means the collision budget ran out.
    if (step == detail::KeyStep::Failed) return std::unexpected(PyError::fetch());
    // Later duplicates are skipped, so each key stays at its first position: pairs a, b, a list
    // ['a', 'b'].
    if (present) continue;
    step = seen_keys.set_item(seen.get(), hashable.get(), Py_None, budget);
    if (step == detail::KeyStep::Refused) return refused(key);
    if (step == detail::KeyStep::Failed) return std::unexpected(PyError::fetch());
    // A new collection key is converted a second time, to its plain value, for the list.
    PyRef plain = scalar ? std::move(hashable) : OSV_TRY(reader.to_py(key));
    if (PyList_Append(keys.get(), plain.get()) < 0) return std::unexpected(PyError::fetch());
  }
  return keys;
}

PyResult<Py_ssize_t> node_length(const DocumentReader& reader, const YamlNode& node) {
  switch (node.kind()) {
    case NodeKind::Mapping: {
      // A mapping's length counts distinct keys, so it converts every key to build the full list.
      PyRef keys = OSV_TRY(mapping_keys_list(reader, node));
      return PyList_GET_SIZE(keys.get());
    }
    case NodeKind::Sequence:
      return static_cast<Py_ssize_t>(node.item_count());
    default:
      // Scalars, nulls and unfollowed aliases count as 1.
      return 1;
  }
}

PyResult<PyRef> walk_list(const DocumentReader& reader, const YamlNode& node) {
  PyRef out = OSV_TRY(checked(PyList_New(0)));
  std::vector<PyRef> path;
  // The guard covers the top frame; each descent takes its own.
  OSV_TRY(with_stack_guard([&] { return collect_path_values(reader, node, path, out.get()); }));
  return out;
}

PyResult<PyRef> node_position_tuple(const YamlNode& node) {
  return checked(Py_BuildValue("(kkkk)", static_cast<unsigned long>(node.span.line) + 1,
                               static_cast<unsigned long>(node.span.column) + 1,
                               static_cast<unsigned long>(node.end_line) + 1,
                               static_cast<unsigned long>(node.end_column) + 1));
}

PyResult<GetArgs> parse_get_args(PyObject* args, PyObject* kwargs) {
  // Both arguments are required, by position or by keyword; the parsed pointers are borrowed from
  // args and kwargs.
  static const char* keywords[] = {"key", "default", nullptr};
  GetArgs parsed{nullptr, nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:get", const_cast<char**>(keywords),
                                   &parsed.key, &parsed.fallback)) {
    return std::unexpected(PyError::fetch());
  }
  return parsed;
}

PyResult<PyRef> value_or_default(PyResult<PyRef> result, PyObject* fallback) {
  if (result) return result;
  PyError& error = result.error();
  // A fault, or a BaseException that is not an Exception, is returned unchanged. Any Exception,
  // such as KeyError, IndexError or TypeError from the lookup, gives the fallback.
  if (error.is_fault() || !error.matches(PyExc_Exception)) return result;
  return PyRef::borrow(fallback);
}

}  // namespace ostrevane::ffi
