/*
 * Registers test-only functions on the Python extension module, but only when OSTREVANE_TEST_HOOKS
 * is defined; otherwise add_test_hooks adds nothing and succeeds. The hooks let tests raise each
 * error the converters build from arguments given in Python, log warnings, and read or switch the
 * schema-validation counters. Each entry point runs its body inside guarded_call, including the
 * cases that deliberately throw C++ exceptions. add_test_hooks adds this file's table first, then
 * the JSON hooks, then the write-back hooks, and stops at the first failure.
 */
#include "ffi/test_hooks.hpp"

#include "ffi/json_hooks.hpp"
#include "ffi/write_back_hooks.hpp"

#ifdef OSTREVANE_TEST_HOOKS
#include <new>

#include "ffi/entry_guard.hpp"
#include "ffi/schema_road.hpp"
#include "schema/prepass.hpp"
#endif

namespace ostrevane::ffi {

#ifdef OSTREVANE_TEST_HOOKS
namespace {

struct TestSpan {
  std::uint32_t line;
  std::uint32_t column;
};

// Record handed to decode_error_to_py, scan_error_to_py and duplicate_key_error_to_py, built from
// the hook's arguments instead of from a parse.
struct TestRecord {
  std::string message;
  TestSpan span;
  std::uint8_t category = 0;
};

// Bytes are taken as they are; any other object must be a str and is read as UTF-8. Anything else
// throws InternalFault.
std::string bytes_of(PyObject* obj) {
  if (PyBytes_Check(obj)) {
    return std::string(PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
  }
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &len);
  if (utf8 == nullptr) throw InternalFault("test hook: expected bytes or str");
  return std::string(utf8, static_cast<std::size_t>(len));
}

// args is (case, tuple), and the tuple's shape depends on the case. A built error is returned as
// unexpected so that the entry raises it. "warn" returns None, and "bad_alloc" and "throw" throw
// to exercise the guard.
PyResult<PyRef> error_for_test(PyObject* args) {
  const char* what = nullptr;
  PyObject* rest = nullptr;
  if (!PyArg_ParseTuple(args, "sO!", &what, &PyTuple_Type, &rest)) {
    return std::unexpected(PyError::fetch());
  }
  const std::string_view kind = what;
  const char* message = "";
  if (kind == "include") {
    // (kind, message, file, [(path, line)], (line, column) or None)
    int include_kind = 0;
    PyObject *file = nullptr, *chain = nullptr, *span = nullptr;
    if (!PyArg_ParseTuple(rest, "isOO!O", &include_kind, &message, &file, &PyList_Type, &chain,
                          &span)) {
      return std::unexpected(PyError::fetch());
    }
    IncludeError error;
    error.kind = static_cast<IncludeErrorKind>(include_kind);
    error.message = message;
    error.file = bytes_of(file);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(chain); ++i) {
      PyObject* path = nullptr;
      unsigned int line = 0;
      if (!PyArg_ParseTuple(PyList_GET_ITEM(chain, i), "OI", &path, &line)) {
        return std::unexpected(PyError::fetch());
      }
      error.include_chain.push_back({bytes_of(path), line});
    }
    if (span != Py_None) {
      unsigned int line = 0, column = 0;
      if (!PyArg_ParseTuple(span, "II", &line, &column)) return std::unexpected(PyError::fetch());
      // Only line and column come from the hook; the first two span fields stay zero.
      error.span = ErrorSpan{0, 0, line, column};
    }
    return std::unexpected(include_error_to_py(error));
  }
  if (kind == "decode") {
    // (category, message, line, column, file or None)
    TestRecord record;
    unsigned int line = 0, column = 0;
    int category = 0;
    const char* file = nullptr;
    // The "z" format accepts None for file and yields nullptr, which becomes std::nullopt below.
    if (!PyArg_ParseTuple(rest, "isIIz", &category, &message, &line, &column, &file)) {
      return std::unexpected(PyError::fetch());
    }
    record = {message, {line, column}, static_cast<std::uint8_t>(category)};
    return std::unexpected(
        decode_error_to_py(record, file ? std::optional<std::string_view>(file) : std::nullopt));
  }
  if (kind == "scan" || kind == "duplicate") {
    unsigned int line = 0, column = 0;
    if (!PyArg_ParseTuple(rest, "sII", &message, &line, &column)) {
      return std::unexpected(PyError::fetch());
    }
    const TestRecord record{message, {line, column}, 0};
    return std::unexpected(kind == "scan" ? scan_error_to_py(record)
                                          : duplicate_key_error_to_py(record));
  }
  if (kind == "too_deep") return std::unexpected(too_deep_error());
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "warn") {
    PyObject* texts = nullptr;
    if (!PyArg_ParseTuple(rest, "O!", &PyList_Type, &texts)) {
      return std::unexpected(PyError::fetch());
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(texts); ++i) {
      // OSV_TRY stops at the first warning that fails; the warnings already logged stay logged.
      OSV_TRY(log_warning(bytes_of(PyList_GET_ITEM(texts, i))));
    }
    return PyRef::borrow(Py_None);
  }
  // Every remaining case takes a single string, and it is parsed before the case is matched. So an
  // unknown case whose tuple is not (str,) raises the parse error, not the ValueError below.
  if (!PyArg_ParseTuple(rest, "s", &message)) return std::unexpected(PyError::fetch());
  if (kind == "encode") return std::unexpected(encode_error(message));
  if (kind == "unserializable") return std::unexpected(unserializable_error(message));
  if (kind == "input_decode") return std::unexpected(decode_error(message));
  if (kind == "fault") return std::unexpected(PyError::fault(message));
  if (kind == "throw") throw InternalFault(message);
  return std::unexpected(PyError::builtin(PyExc_ValueError, "unknown test hook case"));
}

PyObject* error_for_test_entry(PyObject* /*self*/, PyObject* args) {
  return guarded_call([&] { return error_for_test(args); });
}

PyObject* schema_road_for_test_entry(PyObject* /*self*/, PyObject* arg) {
  return guarded_call([&]() -> PyResult<PyRef> {
    const int composed_only = PyObject_IsTrue(arg);
    // PyObject_IsTrue returns -1 with a Python error set when truth testing fails.
    if (composed_only < 0) return std::unexpected(PyError::fetch());
    // The pair holds the counts accumulated so far, as (value_verdicts, located_failures); "K"
    // converts unsigned long long.
    const SchemaRoadCounts counts = set_composed_schema_road_for_test(composed_only != 0);
    PyRef pair = PyRef::steal(Py_BuildValue("(KK)", static_cast<unsigned long long>(counts.value_verdicts),
                                            static_cast<unsigned long long>(counts.located_failures)));
    if (!pair) return std::unexpected(PyError::fetch());
    return pair;
  });
}

PyObject* schema_copy_for_test_entry(PyObject* /*self*/, PyObject* /*unused*/) {
  return guarded_call([&]() -> PyResult<PyRef> {
    const schema::CopyTotals totals = schema::prepared_copy_totals();
    PyRef pair = PyRef::steal(Py_BuildValue("(KK)", static_cast<unsigned long long>(totals.nodes),
                                            static_cast<unsigned long long>(totals.bytes)));
    if (!pair) return std::unexpected(PyError::fetch());
    return pair;
  });
}

// The table has no sentinel entry, because add_hook_functions walks it as a sized span.
PyMethodDef g_hooks[] = {
    {"_schema_copy_for_test", schema_copy_for_test_entry, METH_NOARGS,
     "_schema_copy_for_test()\n--\n\nTest-only: the nodes and bytes that the copies schema "
     "validation read have charged so far, merging included."},
    {"_schema_road_for_test", schema_road_for_test_entry, METH_O,
     "_schema_road_for_test(composed_only, /)\n--\n\nTest-only: make the plain road of loads "
     "always compose the text to validate it; returns how many documents it validated from "
     "their decoded values so far, and for how many failures found there it read the position "
     "from the tokens without composing."},
    {"_error_for_test", error_for_test_entry, METH_VARARGS,
     "_error_for_test(case, args, /)\n--\n\nTest-only: raise what the converters build."},
};

}  // namespace

// Each def becomes a builtin bound to the module. PyModule_AddObjectRef does not steal, so the
// PyRef drops this function's own reference. On a failure, the functions added before it stay on
// the module.
PyResult<void> add_hook_functions(PyObject* module, std::span<PyMethodDef> hooks) {
  for (PyMethodDef& def : hooks) {
    PyRef function = PyRef::steal(PyCMethod_New(&def, module, nullptr, nullptr));
    if (!function || PyModule_AddObjectRef(module, def.ml_name, function.get()) < 0) {
      return std::unexpected(PyError::fetch());
    }
  }
  return {};
}

PyResult<void> add_test_hooks(PyObject* module) {
  OSV_TRY(add_hook_functions(module, g_hooks));
  OSV_TRY(add_json_hooks(module));
  return add_write_back_hooks(module);
}
#else
// Without the build option, no test function is registered.
PyResult<void> add_test_hooks(PyObject*) { return {}; }
#endif

}  // namespace ostrevane::ffi
