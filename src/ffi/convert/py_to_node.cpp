/*
 * Builds a YamlNode tree from a Python value so it can be assigned into a document. py_to_node
 * makes a Converter, whose guarded entry runs each level under with_stack_guard and passes depth
 * on, so cycles end at limits::kMaxDepth. convert sends exact str, list and dict down fast paths,
 * then tries None, bools, the index protocol, the float protocol and subclasses of the three
 * containers, in that order. Anything else is refused with a TypeError. Lists and dicts first take
 * owned references to their items in a RefList, and only then convert each child.
 */
#include "ffi/convert/py_to_node.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emit_util/scalar_text.hpp"
#include "roundtrip/passes/passes.hpp"
#include "util/limits.hpp"
#include "util/stack_guard.hpp"

namespace ostrevane::ffi {
namespace {

[[nodiscard]] std::unexpected<PyError> fetched() { return std::unexpected(PyError::fetch()); }

YamlNode plain(std::string text) { return YamlNode::scalar(std::move(text), ScalarStyle::Plain); }

// 24 bytes is enough for any long long: the longest, -9223372036854775808, is 20 characters.
YamlNode integer_node(long long n) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return plain(std::string(digits, static_cast<std::size_t>(end - digits)));
}

// numpy.bool_ (numpy.bool in numpy 2): a static type, so tp_name carries
// the module.
bool is_numpy_bool(PyTypeObject* type) noexcept {
  const std::string_view name = type->tp_name;
  return name == "numpy.bool_" || name == "numpy.bool";
}

// Through the index protocol: a 64-bit int as its digits, a larger one as
// the decimal digits of the int it gives (never the object's own __str__,
// never a float). Nothing when the object has no integer form.
PyResult<std::optional<YamlNode>> integer_form(PyObject* value) {
  // An exact int that overflows long long skips to the index path and comes out as str's digits.
  // For example, 2**70 gives overflow 1 and becomes the plain scalar 1180591620717411303424.
  if (PyLong_CheckExact(value)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
      // -1 is a valid result, so only a pending error marks a failure.
      if (n == -1 && PyErr_Occurred()) return fetched();
      return integer_node(n);
    }
  } else if (!PyIndex_Check(value)) {
    return std::nullopt;
  }
  PyRef index = PyRef::steal(PyNumber_Index(value));
  if (!index) {
    // A failed protocol call only moves the tests on; an interrupt does not.
    OSV_TRY(drop_unless_interrupt());
    return std::nullopt;
  }
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (overflow == 0) {
    if (n == -1 && PyErr_Occurred()) return fetched();
    return integer_node(n);
  }
  // If str fails on a large int (for example under the interpreter's digit limit), that error is
  // returned rather than treated as no integer form.
  PyRef text = PyRef::steal(PyObject_Str(index.get()));
  if (!text) return fetched();
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &len);
  if (utf8 == nullptr) return fetched();
  return plain(std::string(utf8, static_cast<std::size_t>(len)));
}

// Through the float protocol (__float__, or __index__ when that failed
// above): the value as format_float writes it. Nothing for other objects.
PyResult<std::optional<YamlNode>> float_form(PyObject* value) {
  double d = 0;
  // PyFloat_AsDouble tries __float__ and then __index__, so a type with neither slot is passed
  // over without a call.
  if (PyFloat_CheckExact(value)) {
    d = PyFloat_AS_DOUBLE(value);
  } else {
    const PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
    if (number == nullptr || (number->nb_float == nullptr && number->nb_index == nullptr)) {
      return std::nullopt;
    }
    d = PyFloat_AsDouble(value);
    // A failed conversion means "not a float" and lets convert move on, unless it was an
    // interrupt.
    if (d == -1.0 && PyErr_Occurred()) {
      OSV_TRY(drop_unless_interrupt());
      return std::nullopt;
    }
  }
  return plain(format_float(d));
}

}  // namespace

// repr runs the object's own code; if that fails, its error is returned in place of the TypeError.
PyError unconvertible_value_error(PyObject* value) {
  PyRef text = PyRef::steal(PyObject_Repr(value));
  if (!text) return PyError::fetch();
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &len);
  if (utf8 == nullptr) return PyError::fetch();
  std::string message = "cannot convert ";
  message.append(utf8, static_cast<std::size_t>(len));
  message += " to a YAML node";
  return PyError::builtin(PyExc_TypeError, std::move(message));
}

namespace {

// Owned references, released together.
class RefList {
 public:
  explicit RefList(std::size_t capacity) { refs_.reserve(capacity); }
  RefList(const RefList&) = delete;
  RefList& operator=(const RefList&) = delete;
  ~RefList() {
    for (PyObject* obj : refs_) Py_DECREF(obj);
  }
  // The extra reference keeps each item alive even if code run while converting a sibling removes
  // it from its container.
  void push(PyObject* borrowed) {
    Py_INCREF(borrowed);
    refs_.push_back(borrowed);
  }
  [[nodiscard]] const std::vector<PyObject*>& items() const noexcept { return refs_; }

 private:
  std::vector<PyObject*> refs_;
};

class Converter {
 public:
  explicit Converter(const PyToNodeSettings& settings) : settings_(settings) {}

  // Each nesting level goes back through here, so every recursion step is covered by the stack
  // guard.
  PyResult<YamlNode> guarded(PyObject* value, std::uint32_t depth) {
    return with_stack_guard([&] { return convert(value, depth); });
  }

 private:
  PyResult<YamlNode> convert(PyObject* value, std::uint32_t depth) {
    // A list or dict that contains itself would otherwise recurse without end; at kMaxDepth it
    // becomes this ValueError.
    if (depth >= limits::kMaxDepth) {
      return std::unexpected(PyError::builtin(
          PyExc_ValueError, "value is too deeply nested to assign (possible self-reference)"));
    }
    PyTypeObject* type = Py_TYPE(value);
    // The exact common types first: none of them meets an earlier rule.
    if (type == &PyUnicode_Type) return string(value);
    if (type == &PyList_Type) return sequence(value, depth);
    if (type == &PyDict_Type) return mapping(value, depth);
    // Only the node made for None is marked synthetic.
    if (value == Py_None) {
      YamlNode null = YamlNode::null();
      null.synthetic = true;
      return null;
    }
    // bool is an int subclass, so it must be tested before integer_form, or True would be written
    // as 1.
    if (PyBool_Check(value) || is_numpy_bool(type)) {
      const int truth = PyObject_IsTrue(value);
      if (truth < 0) return fetched();
      return plain(truth ? "true" : "false");
    }
    if (std::optional<YamlNode> node = OSV_TRY(integer_form(value))) return std::move(*node);
    if (std::optional<YamlNode> node = OSV_TRY(float_form(value))) return std::move(*node);
    // Subclasses of str, list and dict are reached only after the number forms, so a str subclass
    // that defines __index__ converts as an integer.
    if (PyUnicode_Check(value)) return string(value);
    if (PyList_Check(value)) return sequence(value, depth);
    if (PyDict_Check(value)) return mapping(value, depth);
    return std::unexpected(unconvertible_value_error(value));
  }

  PyResult<YamlNode> string(PyObject* value) {
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &len);
    if (utf8 == nullptr) {
      // A lone surrogate has no UTF-8 form: refused like any other value.
      OSV_TRY(drop_unless_interrupt());
      return std::unexpected(unconvertible_value_error(value));
    }
    const std::string_view text(utf8, static_cast<std::size_t>(len));
    // The scalar style is chosen from the text, the double-quote preference, the resolver mode and
    // the timestamps setting.
    return YamlNode::scalar(std::string(text),
                            choose_assigned_style(text, settings_.prefer_double_quotes,
                                                  settings_.mode, settings_.timestamps));
  }

  PyResult<YamlNode> sequence(PyObject* list, std::uint32_t depth) {
    const Py_ssize_t size = PyList_GET_SIZE(list);
    RefList items(static_cast<std::size_t>(size));
    // Every item is referenced before any child is converted, because converting a child can run
    // Python code (__index__, __float__, __repr__) that might change the list.
    for (Py_ssize_t i = 0; i < size && i < PyList_GET_SIZE(list); ++i) {
      items.push(PyList_GET_ITEM(list, i));
    }
    NodeList nodes;
    nodes.reserve(items.items().size());
    for (PyObject* item : items.items()) nodes.push_back(OSV_TRY(guarded(item, depth + 1)));
    return YamlNode::sequence(std::move(nodes));
  }

  PyResult<YamlNode> mapping(PyObject* dict, std::uint32_t depth) {
    // PyDict_Next runs no Python code, so the dict cannot change meanwhile.
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    // Keys and values are stored interleaved, two references per entry. For example, {"a": 1}
    // yields the children a, then 1.
    RefList pairs(2 * static_cast<std::size_t>(size));
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      pairs.push(key);
      pairs.push(value);
    }
    NodeList nodes;
    nodes.reserve(pairs.items().size());
    // Keys go through the same convert as values, so an int key becomes a plain integer scalar.
    for (PyObject* obj : pairs.items()) nodes.push_back(OSV_TRY(guarded(obj, depth + 1)));
    return YamlNode::mapping(std::move(nodes));
  }

  const PyToNodeSettings& settings_;
};

}  // namespace

// Conversion starts at depth 0, and the depth limit counts from here.
PyResult<YamlNode> py_to_node(PyObject* value, const PyToNodeSettings& settings) {
  Converter converter(settings);
  return converter.guarded(value, 0);
}

}  // namespace ostrevane::ffi
