/*
 * Turns a Python object graph into a YamlNode tree for dumping. represent_root makes a
 * Representer, and represent_object checks the depth and runs each level under the stack guard.
 * represent_object_here asks the represent callback first and falls back to represent_default;
 * objects that can be shared are tracked by address in r.seen, a repeat becomes an alias and is
 * recorded in r.aliased. Each tracked node gets its decimal address as a provisional anchor, and
 * rename_anchors afterwards renames the aliased ones and drops the rest.
 */
#include "ffi/represent/represent.hpp"

#include <charconv>
#include <unordered_map>

#include "ffi/args.hpp"
#include "ffi/compat.hpp"
#include "ffi/convert/special_types.hpp"
#include "ffi/represent/descriptors.hpp"
#include "ffi/tag.hpp"
#include "util/limits.hpp"
#include "util/stack_guard.hpp"

namespace ostrevane::ffi {
namespace {

// Valid only right after a call that failed with the interpreter's exception set.
[[nodiscard]] std::unexpected<PyError> fetched() { return std::unexpected(PyError::fetch()); }

// Objects that can never be aliased: equal values of these kinds are
// written again, not shared.
bool is_tracked(PyObject* obj) noexcept {
  if (obj == Py_None || PyBool_Check(obj) || PyFloat_Check(obj) || PyLong_Check(obj) ||
      PyUnicode_Check(obj) || PyBytes_Check(obj)) {
    return false;
  }
  return !(PyTuple_Check(obj) && PyTuple_GET_SIZE(obj) == 0);
}

std::uint64_t address_of(PyObject* obj) noexcept {
  // The address serves as identity because keep_alive holds every tracked object until the walk
  // ends, so no other object can take its address meanwhile.
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(obj));
}

std::string address_text(std::uint64_t address) {
  // Twenty characters fit the largest 64-bit value, 18446744073709551615, so to_chars cannot run
  // out of room.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, address).ptr;
  return std::string(digits, end);
}

// The address an anchor or alias name stands for: decimal digits with an
// optional leading "+", within 64 bits.
std::optional<std::uint64_t> address_from_text(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text fails: "12x" stops before the end and gives nullopt, as does "+" alone, so an
  // anchor that is not all digits is left untouched by the callers.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

PyError self_reference_error() {
  return PyError::builtin(PyExc_ValueError, "cannot serialize a value that refers only to itself");
}

PyError shared_tag_error() {
  return PyError::builtin(PyExc_ValueError,
                          "cannot attach a tag to a self-referential or shared value");
}

// ---------------------------------------------------------------------------
// Tags.

PyResult<YamlNode> represent_tagged(Representer& r, std::string tag, PyObject* value,
                                    std::uint32_t depth, bool in_flow, bool is_key) {
  // The tag is checked first, so an invalid tag fails before any callback runs on the value.
  OSV_TRY(validate_dump_tag(tag));
  YamlNode node = OSV_TRY(represent_object(r, value, depth + 1, in_flow, is_key));
  // An alias means the value was already met in this walk; a tag on it would have to sit on a
  // shared node.
  if (node.kind() == NodeKind::Alias) return std::unexpected(shared_tag_error());
  if (node.tag()) {
    return std::unexpected(
        encode_error("cannot attach a tag to a value that already carries a tag"));
  }
  if (const std::optional<std::string>& anchor = node.anchor()) {
    // A numeric anchor is the provisional one of the value's address. If that address was aliased,
    // tagging would split the shared node; otherwise the anchor is dropped and the address
    // forgotten, so a later occurrence of the object is represented afresh instead of aliasing a
    // tagged node.
    if (const std::optional<std::uint64_t> address = address_from_text(*anchor)) {
      if (r.aliased.contains(*address)) return std::unexpected(shared_tag_error());
      node.set_anchor(std::nullopt);
      r.seen.erase(*address);
    }
  }
  node.set_tag(written_dump_tag(tag));
  return node;
}

// The tag text and a new reference to the value of an OstrevaneTag.
PyResult<std::pair<std::string, PyRef>> read_tag_object(TagObject* tag) {
  // The borrow ends when this function returns, before represent_tagged runs any Python code on
  // the value.
  SharedBorrow borrow = OSV_TRY(SharedBorrow::take(tag->borrows, BorrowConflict::Fault));
  return std::pair<std::string, PyRef>(std::string(tag_text(tag)), PyRef::borrow(tag_value(tag)));
}

// An OstrevaneTag (exact or subclass), or nullptr.
PyResult<TagObject*> as_tag_object(PyObject* obj) {
  PyTypeObject* type = OSV_TRY(tag_type_object());
  // The exact type is compared first so the common case skips the subtype walk.
  if (Py_TYPE(obj) == type || PyType_IsSubtype(Py_TYPE(obj), type)) {
    return reinterpret_cast<TagObject*>(obj);
  }
  return nullptr;
}

PyResult<YamlNode> represent_tag_object(Representer& r, TagObject* tag, std::uint32_t depth,
                                        bool in_flow, bool is_key) {
  auto [text, value] = OSV_TRY(read_tag_object(tag));
  return represent_tagged(r, std::move(text), value.get(), depth, in_flow, is_key);
}

PyResult<YamlNode> represent_tags_callback_result(Representer& r, PyObject* result,
                                                  std::uint32_t depth, bool in_flow, bool is_key) {
  if (TagObject* tag = OSV_TRY(as_tag_object(result))) {
    return represent_tag_object(r, tag, depth, in_flow, is_key);
  }
  // Only a tuple of exactly two items is read as (tag, value); any other tuple falls to the error
  // below.
  if (PyTuple_Check(result) && PyTuple_GET_SIZE(result) == 2) {
    PyObject* tag = PyTuple_GET_ITEM(result, 0);
    if (!PyUnicode_Check(tag)) return std::unexpected(not_an_instance_error(tag, "str"));
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(tag, &len);
    if (utf8 == nullptr) return fetched();
    PyRef value = PyRef::borrow(PyTuple_GET_ITEM(result, 1));
    return represent_tagged(r, std::string(utf8, static_cast<std::size_t>(len)), value.get(), depth,
                            in_flow, is_key);
  }
  return std::unexpected(
      encode_error("a tags callback must return a OstrevaneTag or a (tag, value) tuple"));
}

// ---------------------------------------------------------------------------
// The default representation.

// The object represented one level deeper in this object's place.
PyResult<YamlNode> delegate(Representer& r, PyObject* other, std::uint32_t depth, bool in_flow,
                            bool is_key) {
  YamlNode node = OSV_TRY(represent_object(r, other, depth + 1, in_flow, is_key));
  // Tells represent_object_here that this node belongs to another object, so the delegating
  // object's address must not become its anchor; the caller reads and resets the flag.
  r.delegated = true;
  return node;
}

PyResult<YamlNode> scalar_node(Representer& r, PyResult<Value> value, bool in_flow, bool is_key) {
  if (!value) return std::unexpected(std::move(value.error()));
  return value_to_node_guarded(r, std::move(*value), in_flow || is_key);
}

OwnedItems snapshot(PyObject* const* items, Py_ssize_t n) {
  OwnedItems out;
  out.reserve(static_cast<std::size_t>(n));
  // Each item gets its own reference, so a callback that changes the container while earlier items
  // are represented cannot free the items still waiting.
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(PyRef::borrow(items[i]));
  return out;
}

// The instance fields of a dataclass instance as (name, value) pairs, or
// nothing when `obj` is not one.
PyResult<std::optional<OwnedPairs>> dataclass_pairs(PyObject* obj) {
  OwnedPairs pairs;
  const bool is_dataclass =
      OSV_TRY(visit_dataclass_fields(obj, [&](PyObject* name, PyObject* value) -> PyResult<void> {
        pairs.emplace_back(PyRef::borrow(name), PyRef::borrow(value));
        return {};
      }));
  if (!is_dataclass) return std::nullopt;
  return pairs;
}

// Everything no callback answered for, the first matching rule deciding.
PyResult<YamlNode> represent_default(Representer& r, PyObject* obj, std::uint32_t depth,
                                     bool in_flow, bool is_key) {
  if (obj == Py_None) return new_node(YamlNode::null());
  if (PyBool_Check(obj) || PyFloat_Check(obj) || PyLong_Check(obj) || PyUnicode_Check(obj) ||
      PyBytes_Check(obj)) {
    return scalar_node(r, encode_object_guarded(obj, r.encode_options), in_flow, is_key);
  }
  if (PyDict_Check(obj)) {
    OwnedPairs pairs;
    pairs.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(obj)));
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Pairs are copied out with their own references before any callback runs, for the same reason
    // as snapshot.
    while (PyDict_Next(obj, &pos, &key, &value)) {
      pairs.emplace_back(PyRef::borrow(key), PyRef::borrow(value));
    }
    return represent_mapping(r, std::move(pairs), depth, std::nullopt, std::nullopt, in_flow,
                             is_key);
  }
  if (PyList_Check(obj)) {
    return represent_sequence(r, snapshot(PySequence_Fast_ITEMS(obj), PyList_GET_SIZE(obj)), depth,
                              std::nullopt, std::nullopt, in_flow, is_key);
  }
  if (PyTuple_Check(obj)) {
    return represent_sequence(r, snapshot(PySequence_Fast_ITEMS(obj), PyTuple_GET_SIZE(obj)), depth,
                              std::nullopt, std::nullopt, in_flow, is_key);
  }
  if (PyAnySet_Check(obj)) {
    // A set is written as a sequence in its iteration order.
    return represent_sequence(r, OSV_TRY(collect_iterable(obj)), depth, std::nullopt, std::nullopt,
                              in_flow, is_key);
  }
  if (TagObject* tag = OSV_TRY(as_tag_object(obj))) {
    return represent_tag_object(r, tag, depth, in_flow, is_key);
  }
  if (PyObject* serializers = r.encode_options.serializers) {
    PyObject* found = nullptr;
    // The lookup is by exact type: an instance of a subclass of a registered type is not found
    // here.
    if (PyDict_GetItemRef(serializers, reinterpret_cast<PyObject*>(Py_TYPE(obj)), &found) < 0) {
      return fetched();
    }
    if (PyRef callback = PyRef::steal(found)) {
      PyRef result = PyRef::steal(PyObject_CallOneArg(callback.get(), obj));
      if (!result) return fetched();
      // The serializer's answer must be a tag object or a (tag, value) pair.
      return represent_tags_callback_result(r, result.get(), depth, in_flow, is_key);
    }
  }
  if (std::optional<Value> date = OSV_TRY(encode_datetime(obj, r.encode_options))) {
    return value_to_node_guarded(r, std::move(*date), in_flow || is_key);
  }
  // An enum member is written as its value; delegate keeps the member's address from anchoring the
  // value's node.
  if (OSV_TRY(is_enum_instance(obj))) {
    PyRef value = PyRef::steal(PyObject_GetAttrString(obj, "value"));
    if (!value) return fetched();
    return delegate(r, value.get(), depth, in_flow, is_key);
  }
  if (!r.encode_options.passthrough_dataclass) {
    // Without OPT passthrough for dataclasses, the instance fields become a mapping in the order
    // visit_dataclass_fields gives them.
    if (std::optional<OwnedPairs> pairs = OSV_TRY(dataclass_pairs(obj))) {
      return represent_mapping(r, std::move(*pairs), depth, std::nullopt, std::nullopt, in_flow,
                               is_key);
    }
  }
  if (r.encode_options.serialize_numpy) {
    if (PyRef plain = OSV_TRY(numpy_to_python(obj))) {
      return delegate(r, plain.get(), depth, in_flow, is_key);
    }
  }
  EncodeOptions without_default = r.encode_options;
  without_default.default_fn = nullptr;
  // Encoding runs first with default cleared, so the default callback is reached only for an
  // UnserializableError; any other failure, or no default, is returned as it is.
  PyResult<Value> value = encode_object_guarded(obj, without_default);
  if (value) return value_to_node_guarded(r, std::move(*value), in_flow || is_key);
  PyObject* default_fn = r.encode_options.default_fn;
  PyObject* unserializable = OSV_TRY(exception_class(ExcClass::UnserializableError));
  if (default_fn == nullptr || !value.error().matches(unserializable)) {
    return std::unexpected(std::move(value.error()));
  }
  PyRef replacement = PyRef::steal(PyObject_CallOneArg(default_fn, obj));
  if (!replacement) return fetched();
  // The replacement is represented without `default`, so that a `default`
  // answering with another unserializable object cannot loop.
  r.encode_options.default_fn = nullptr;
  PyResult<YamlNode> node = delegate(r, replacement.get(), depth, in_flow, is_key);
  // default is put back for the rest of the walk, so siblings of this object may still use it.
  r.encode_options.default_fn = default_fn;
  return node;
}

PyResult<void> check_depth(std::uint32_t depth) {
  // Depth counts from 0 at the root, so a root at depth 0 passes and depth kMaxDepth is refused.
  if (depth >= limits::kMaxDepth) return std::unexpected(too_deep_error());
  return {};
}

// rename_anchors on one node, then its children in document order.
struct AnchorRenamer {
  const AddressSet& referenced;
  // Anchor names given so far, keyed by the address the provisional anchor stands for.
  std::unordered_map<std::uint64_t, std::string> names;
  std::uint32_t counter = 0;

  void rename(YamlNode& node) {
    if (const std::optional<std::string>& anchor = node.anchor()) {
      const std::optional<std::uint64_t> address = address_from_text(*anchor);
      if (address && referenced.contains(*address)) {
        // The first time an aliased address is met its anchor takes the next number, so in
        // document order the first shared value becomes id001 and the second id002.
        auto [it, fresh] = names.try_emplace(*address);
        if (fresh) it->second = numbered_name(++counter);
        node.set_anchor(it->second);
      } else {
        // An anchor that was never aliased, or is not numeric, is removed so the output carries no
        // unused anchors.
        node.set_anchor(std::nullopt);
      }
    }
    if (node.kind() == NodeKind::Alias) {
      if (const std::optional<std::uint64_t> address = address_from_text(node.text())) {
        // An alias is renamed only when its anchor was already met, which document order gives
        // since the anchored node comes before its aliases.
        if (auto it = names.find(*address); it != names.end()) node.set_alias(it->second);
      }
    }
    for (YamlNode& child : node.children()) {
      // Only collections go deeper; the rest is done without the guard's
      // stack check.
      if (child.is_collection()) {
        with_stack_guard([&] { rename(child); });
      } else {
        rename(child);
      }
    }
  }

  static std::string numbered_name(std::uint32_t n) {
    std::string name = "id";
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    const auto len = static_cast<std::size_t>(end - digits);
    // Pads to three digits: 7 gives id007, 42 gives id042 and 1234 stays id1234; ten characters
    // fit the largest 32-bit count.
    if (len < 3) name.append(3 - len, '0');
    name.append(digits, len);
    return name;
  }
};

}  // namespace

PyResult<OwnedItems> collect_iterable(PyObject* obj) {
  PyRef iterator = PyRef::steal(PyObject_GetIter(obj));
  if (!iterator) return fetched();
  OwnedItems items;
  while (PyObject* item = PyIter_Next(iterator.get())) items.push_back(PyRef::steal(item));
  // PyIter_Next returns NULL both at the end and on failure, so the raised exception is what tells
  // them apart.
  if (PyErr_Occurred()) return fetched();
  return items;
}

Representer::~Representer() {
  // References are dropped directly when this thread holds the interpreter lock, and otherwise
  // handed to defer_decref.
  const bool locked = gil_held_here();
  for (PyObject* obj : keep_alive) {
    if (locked) {
      Py_DECREF(obj);
    } else {
      detail::defer_decref(obj);
    }
  }
}

YamlNode new_node(YamlNode node) noexcept {
  node.synthetic = true;
  return node;
}

namespace {

PyResult<YamlNode> represent_object_here(Representer& r, PyObject* obj, std::uint32_t depth,
                                         bool in_flow, bool is_key) {
  const bool tracked = is_tracked(obj);
  const std::uint64_t address = address_of(obj);
  if (tracked) {
    // The first tracked object skips the hash lookup while seen is still empty.
    if (!r.seen.empty() && r.seen.contains(address)) {
      // The repeat becomes an alias named by the address; aliased later decides which anchors
      // survive and whether a self-reference is refused.
      r.aliased.insert(address);
      return new_node(YamlNode::alias(address_text(address)));
    }
    r.seen.insert(address);
    Py_INCREF(obj);
    // The kept reference stops a temporary made by a callback from being freed and its address
    // reused by another object during the walk.
    r.keep_alive.push_back(obj);
  }
  // The represent callback is asked for every object; None hands it to the default representation.
  PyRef answer = PyRef::steal(PyObject_CallOneArg(r.represent, obj));
  if (!answer) return fetched();
  YamlNode node = answer.get() != Py_None
                      ? OSV_TRY(apply_represent_result(r, answer.get(), depth, in_flow, is_key))
                      : OSV_TRY(represent_default(r, obj, depth, in_flow, is_key));
  // Reset here so that the flag of this level never leaks to the next object represented.
  const bool delegated = std::exchange(r.delegated, false);
  if (!tracked) return node;
  // When the node stands for another object, is an alias or already carries an anchor, this
  // address cannot be its anchor. If the object was aliased within its own representation, the
  // alias would point at nothing, so the walk fails; otherwise the address is forgotten and a
  // later occurrence is represented again.
  if (delegated || node.kind() == NodeKind::Alias || node.anchor()) {
    if (r.aliased.contains(address)) return std::unexpected(self_reference_error());
    r.seen.erase(address);
    return node;
  }
  // The provisional anchor is the decimal address; rename_anchors drops it unless some alias
  // refers to it.
  node.set_anchor(address_text(address));
  return node;
}

}  // namespace

PyResult<YamlNode> represent_object(Representer& r, PyObject* obj, std::uint32_t depth,
                                    bool in_flow, bool is_key) {
  // Depth is checked before the guard so an over-deep object fails without another stack level.
  OSV_TRY(check_depth(depth));
  // Each level runs through the stack guard, as every other road's
  // recursion does, so the depth limit is the same on any thread's stack.
  return with_stack_guard(
      [&] { return represent_object_here(r, obj, depth, in_flow, is_key); });
}

void rename_anchors(YamlNode& root, const AddressSet& referenced) {
  AnchorRenamer renamer{referenced, {}, 0};
  with_stack_guard([&] { renamer.rename(root); });
}

PyResult<YamlNode> represent_root(const RepresentSettings& settings, PyObject* obj) {
  PyResult<YamlNode> root = [&]() -> PyResult<YamlNode> {
    Representer r(settings);
    PyResult<YamlNode> node = represent_object(r, obj, 0, false, false);
    // Anchors are renamed only after a complete walk, when aliased holds every address an alias
    // uses.
    if (node) rename_anchors(*node, r.aliased);
    return node;
  }();
  if (root) return root;
  // The lambda's scope has already ended the Representer and released keep_alive. A RecursionError
  // raised by Python code during the walk becomes the too-deep error with the original as its
  // cause; other errors pass through.
  if (!root.error().matches(PyExc_RecursionError)) return root;
  PyError error = too_deep_error();
  error.set_cause(std::move(root.error()));
  return std::unexpected(std::move(error));
}

}  // namespace ostrevane::ffi
