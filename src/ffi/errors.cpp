/*
 * Turns the module's errors into Python exceptions and keeps the exception classes they need. A
 * PyError is one of five kinds: an exception object already made, a package class chosen by
 * ExcClass and imported from `ostrevane.exceptions` on first use, a given builtin type, an
 * internal fault raised as PanicException, or out of memory. Setters for file, position, schema
 * path, include stack, cause and notes store them in a PendingDetails that is allocated on first
 * use and applied only when the exception object is made; faults and out-of-memory ignore them.
 * `raise` makes the object if needed and sets it as the raised exception, and when making it
 * fails, that failure is what gets raised. The converters build errors with 1-based positions, and
 * `log_warning` passes text on to the `logging` package.
 */
#include "ffi/errors.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "roundtrip/secret_place.hpp"
#include "util/once_cell.hpp"

namespace ostrevane::ffi {
namespace {

// The module the package's exception classes are imported from by name.
constexpr const char* kExceptionsModule = "ostrevane.exceptions";

// The order must match the ExcClass enumerators, because `exc_class_name` indexes this array by
// their value; more names than kExcClassCount would not compile, while fewer would leave null
// entries.
constexpr std::array<const char*, kExcClassCount> kExcClassNames = {
    "OstrevaneParseError",
    "OstrevaneDuplicateKeyError",
    "OstrevaneComplexKeyError",
    "OstrevaneDecodeError",
    "OstrevaneEncodeError",
    "OstrevaneUnserializableError",
    "OstrevaneSchemaError",
    "OstrevaneIncludeNotFoundError",
    "OstrevaneCircularIncludeError",
    "OstrevaneIncludeDepthError",
    "OstrevaneIncludeConfinementError",
    "OstrevaneSecretNotFoundError",
    "OstrevaneEnvVarError",
    "OstrevaneIncludeError",
};

// One cache per class, filled by `exception_class` the first time that class is needed.
std::array<OnceCell<PyObject>, kExcClassCount> g_exception_classes;
// The panic type is created by this module rather than imported, so it exists even when the
// exceptions module cannot be loaded.
OnceCell<PyObject> g_panic_type;

void discard_ref(PyObject* obj) { Py_DECREF(obj); }

PyObject* str_from(std::string_view text) noexcept {
  // The "replace" handler turns invalid UTF-8 into U+FFFD rather than failing, so the only failure
  // left is running out of memory.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// str() of the exception being raised, for fault texts; clears it.
std::string fetched_error_text() {
  // Taking the raised exception also clears it; with none set the text is "unknown error".
  PyRef exc = PyRef::steal(PyErr_GetRaisedException());
  if (!exc) return "unknown error";
  PyRef text = PyRef::steal(PyObject_Str(exc.get()));
  Py_ssize_t len = 0;
  const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &len) : nullptr;
  if (utf8 == nullptr) {
    // Clears the exception that a failed str() or UTF-8 conversion left behind.
    PyErr_Clear();
    return "<unprintable error>";
  }
  return std::string(utf8, static_cast<std::size_t>(len));
}

void append_decimal(std::string& out, std::uint64_t value) {
  // A 64-bit value has at most 20 decimal digits, so 24 bytes is always enough and `to_chars`
  // cannot run out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

std::string located_message(std::string_view message, std::uint32_t line, std::uint32_t column) {
  std::string out;
  out.reserve(message.size() + 32);
  out.append(message);
  out += " at line ";
  append_decimal(out, std::uint64_t{line} + 1);
  out += ", column ";
  append_decimal(out, std::uint64_t{column} + 1);
  return out;
}

// Attribute setters: a failed assignment is discarded, as is a failure to make
// the value; the exception is raised without that attribute.
void set_attr_owned(PyObject* exc, const char* name, PyRef value) {
  // A null `value` means making it already set an exception, and a failed setattr sets one; either
  // is cleared so the error being built is still raised.
  if (!value || PyObject_SetAttrString(exc, name, value.get()) < 0) PyErr_Clear();
}

void set_position_attr(PyObject* exc, const char* name, std::uint64_t value) {
  set_attr_owned(exc, name, PyRef::steal(PyLong_FromUnsignedLongLong(value)));
}

PyRef include_stack_list(const std::vector<IncludeFrame>& chain) {
  // Gives a list of `(path, 1-based line)` pairs in chain order, or a null PyRef with the
  // exception set if any part cannot be made.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(chain.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    PyRef path = PyRef::steal(path_to_str(chain[i].path));
    PyRef line = PyRef::steal(PyLong_FromUnsignedLongLong(std::uint64_t{chain[i].line} + 1));
    PyObject* pair = (path && line) ? PyTuple_Pack(2, path.get(), line.get()) : nullptr;
    // The partly filled list is released by its PyRef; CPython's list teardown skips the slots
    // still left NULL.
    if (pair == nullptr) return PyRef();
    // PyList_SET_ITEM takes over the reference to `pair`, so it needs no release here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

ExcClass include_kind_class(IncludeErrorKind kind) {
  switch (kind) {
    case IncludeErrorKind::IncludeNotFound:
      return ExcClass::IncludeNotFoundError;
    case IncludeErrorKind::CircularInclude:
      return ExcClass::CircularIncludeError;
    case IncludeErrorKind::IncludeDepth:
      return ExcClass::IncludeDepthError;
    case IncludeErrorKind::IncludeConfinement:
      return ExcClass::IncludeConfinementError;
    case IncludeErrorKind::SecretNotFound:
      return ExcClass::SecretNotFoundError;
    case IncludeErrorKind::EnvVar:
      return ExcClass::EnvVarError;
    case IncludeErrorKind::Parse:
      return ExcClass::ParseError;
    case IncludeErrorKind::Include:
      return ExcClass::IncludeError;
  }
  // Reached only for a value outside the listed enumerators; such a value falls back to the
  // general include class.
  return ExcClass::IncludeError;
}

}  // namespace

const char* exc_class_name(ExcClass cls) noexcept {
  // No bounds check: `cls` must be an enumerator below kExcClassCount.
  return kExcClassNames[static_cast<std::size_t>(cls)];
}

// ---------------------------------------------------------------------------
// Class caches.

PyObject* panic_exception_type() noexcept {
  if (PyObject* type = g_panic_type.get()) [[likely]] {
    return type;
  }
  // Derived from BaseException, so an `except Exception` clause in Python does not catch a panic.
  PyObject* fresh = PyErr_NewExceptionWithDoc(
      "_ostrevane.PanicException",
      "An internal fault of the native module: a broken invariant met instead of a result.",
      PyExc_BaseException, nullptr);
  // Creation failed and left its exception set; callers check for null.
  if (fresh == nullptr) return nullptr;
  return g_panic_type.publish(fresh, discard_ref);
}

void raise_panic(std::string_view message) noexcept {
  PyObject* type = panic_exception_type();
  // Each early return leaves the exception from the failed step set, so the caller still returns
  // with an exception set, just not a PanicException.
  if (type == nullptr) return;  // its creation left an exception set
  PyRef text = PyRef::steal(str_from(message));
  if (!text) return;
  PyErr_SetObject(type, text.get());
}

PyResult<PyObject*> exception_class(ExcClass cls) {
  OnceCell<PyObject>& cell = g_exception_classes[static_cast<std::size_t>(cls)];
  if (PyObject* type = cell.get()) [[likely]] {
    return type;
  }
  const char* name = exc_class_name(cls);
  PyRef module = PyRef::steal(PyImport_ImportModule(kExceptionsModule));
  PyRef type = module ? PyRef::steal(PyObject_GetAttrString(module.get(), name)) : PyRef();
  // Covers both a failed import and a class missing from the module; `fetched_error_text` takes
  // and clears that exception, whose text goes into the fault.
  if (!type) {
    std::string text = "failed to import exception ";
    text += kExceptionsModule;
    text += '.';
    text += name;
    text += ": ";
    text += fetched_error_text();
    // A fault, so the caller gets a PanicException, e.g. "failed to import exception
    // ostrevane.exceptions.OstrevaneSchemaError: …".
    return std::unexpected(PyError::fault(std::move(text)));
  }
  return cell.publish(type.release(), discard_ref);
}

// ---------------------------------------------------------------------------
// PyError.

// What waits for the exception object of a lazy error (or is added to one
// already made) until it is raised.
struct PendingDetails {
  // Tells "never set" apart from "set to None": with `file_set` true and `file` empty, the `file`
  // attribute becomes None.
  bool file_set = false;
  std::optional<std::string> file;  // None when set without a text
  // Line then column, each stored already 1-based by the converters below.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> position;
  std::optional<std::string> schema_path;
  std::optional<std::vector<IncludeFrame>> include_stack;
  std::vector<std::string> notes;
  std::optional<PyError> cause;

  // Lock held: gives `exc` what waits for it. Runs Python code.
  void apply(PyObject* exc) {
    if (file_set) {
      // A path is made into a str with the same replacing decode as messages.
      set_attr_owned(exc, "file", file ? PyRef::steal(path_to_str(*file)) : PyRef::borrow(Py_None));
    }
    if (schema_path) {
      set_attr_owned(exc, "schema_path",
                     PyRef::steal(PyUnicode_FromStringAndSize(
                         schema_path->data(), static_cast<Py_ssize_t>(schema_path->size()))));
    }
    if (position) {
      set_position_attr(exc, "line", position->first);
      set_position_attr(exc, "column", position->second);
    }
    if (include_stack) set_attr_owned(exc, "include_stack", include_stack_list(*include_stack));
    // A cause that is a fault or out of memory has no object to give.
    if (PyObject* made = cause ? cause->materialise() : nullptr) {
      // Both setters take over a reference, hence the two Py_NewRef calls; setting the cause as
      // well as the context matches what `raise ... from` does.
      PyException_SetContext(exc, Py_NewRef(made));
      PyException_SetCause(exc, Py_NewRef(made));
    }
    // Notes are added in the order they were recorded, each through the exception's `add_note`; a
    // note that fails is dropped and its exception cleared.
    for (const std::string& note : notes) {
      PyRef text = PyRef::steal(str_from(note));
      PyRef result =
          text ? PyRef::steal(PyObject_CallMethod(exc, "add_note", "O", text.get())) : PyRef();
      if (!result) PyErr_Clear();
    }
  }
};

PyError::PyError(Kind kind, ExcClass cls, PyObject* type, std::string message, PyRef exc) noexcept
    : kind_(kind),
      cls_(cls),
      builtin_type_(type),
      message_(std::move(message)),
      exc_(std::move(exc)) {}
PyError::PyError(PyError&&) noexcept = default;
PyError& PyError::operator=(PyError&&) noexcept = default;
PyError::~PyError() = default;

// Allocated on first use, so an error with no details holds only a null pointer.
PendingDetails& PyError::details() {
  if (!details_) details_ = std::make_unique<PendingDetails>();
  return *details_;
}

void PyError::set_file(std::optional<std::string_view> file) {
  // Faults and out-of-memory never get an exception object to carry details, so every setter
  // returns at once for them.
  if (kind_ == Kind::Fault || kind_ == Kind::NoMemory) return;
  PendingDetails& d = details();
  d.file_set = true;
  if (file) {
    d.file.emplace(*file);
  } else {
    // An empty optional still marks the file as set, which later becomes None.
    d.file.reset();
  }
}

void PyError::set_position(std::uint64_t line, std::uint64_t column) {
  if (kind_ == Kind::Fault || kind_ == Kind::NoMemory) return;
  details().position.emplace(line, column);
}

void PyError::set_schema_path(std::string_view path) {
  if (kind_ == Kind::Fault || kind_ == Kind::NoMemory) return;
  details().schema_path.emplace(path);
}

void PyError::set_include_stack(const std::vector<IncludeFrame>& chain) {
  if (kind_ == Kind::Fault || kind_ == Kind::NoMemory) return;
  details().include_stack.emplace(chain);
}

void PyError::set_cause(PyError cause) {
  if (kind_ == Kind::Fault || kind_ == Kind::NoMemory) return;
  details().cause.emplace(std::move(cause));
}

void PyError::add_processing_note(std::string_view param_name) {
  if (kind_ == Kind::Fault || kind_ == Kind::NoMemory) return;
  std::string note = "while processing '";
  note.append(param_name);
  note += '\'';
  details().notes.push_back(std::move(note));
}

PyError PyError::fetch() {
  PyRef exc = PyRef::steal(PyErr_GetRaisedException());
  // Called when CPython reported a failure; if it set no exception, that broken promise is treated
  // as an internal fault.
  if (!exc) return fault("an error was reported but no exception was set");
  return from_object(std::move(exc));
}

PyError PyError::from_object(PyRef exc) {
  return PyError(Kind::Object, ExcClass::ParseError, nullptr, {}, std::move(exc));
}

PyError PyError::lazy(ExcClass cls, std::string message) {
  return PyError(Kind::Lazy, cls, nullptr, std::move(message), PyRef());
}

PyError PyError::builtin(PyObject* type, std::string message) {
  return PyError(Kind::Builtin, ExcClass::ParseError, type, std::move(message), PyRef());
}

PyError PyError::fault(std::string message) {
  return PyError(Kind::Fault, ExcClass::ParseError, nullptr, std::move(message), PyRef());
}

PyError PyError::no_memory() noexcept {
  return PyError(Kind::NoMemory, ExcClass::ParseError, nullptr, {}, PyRef());
}

// Returns a pointer still owned by this error. On success the kind becomes Object and any pending
// details are applied once; on failure this error is replaced by what went wrong and null is
// returned.
PyObject* PyError::materialise() {
  PyObject* type = nullptr;
  switch (kind_) {
    case Kind::Object:
      // `exchange` empties `details_`, so a second call does not apply the details again.
      if (details_) std::exchange(details_, nullptr)->apply(exc_.get());
      return exc_.get();
    case Kind::Fault:
    case Kind::NoMemory:
      return nullptr;
    case Kind::Builtin:
      type = builtin_type_;
      break;
    case Kind::Lazy: {
      auto cls = exception_class(cls_);
      if (!cls) {
        *this = std::move(cls.error());
        return nullptr;
      }
      type = *cls;
      break;
    }
  }
  PyRef text = PyRef::steal(str_from(message_));
  // The class is called with the message as its single argument, as `Class("message")` would be in
  // Python.
  PyRef exc = text ? PyRef::steal(PyObject_CallOneArg(type, text.get())) : PyRef();
  if (exc && !PyExceptionInstance_Check(exc.get())) {
    // A class whose __new__ returns something else (None, 5, a str) gives
    // nothing that can be raised: the interpreter would read a traceback
    // off it and crash. Say so, as the interpreter does for a class it
    // calls itself.
    PyErr_Format(PyExc_TypeError,
                 "calling %R should have returned an instance of BaseException, not %s", type,
                 Py_TYPE(exc.get())->tp_name);
    exc = PyRef();
  }
  if (!exc) {
    // Making the exception failed (out of memory, the class refused the
    // message, or it made no exception): that failure is what the caller
    // gets.
    exc = PyRef::steal(PyErr_GetRaisedException());
    if (!exc) {
      *this = no_memory();
      return nullptr;
    }
    // What waits was meant for the exception not made: an interrupt
    // handled in the class's __init__ gets no position, notes or cause.
    details_.reset();
  }
  kind_ = Kind::Object;
  exc_ = std::move(exc);
  // The text is already in the object, so the copy is freed.
  message_.clear();
  if (details_) std::exchange(details_, nullptr)->apply(exc_.get());
  return exc_.get();
}

void PyError::raise() && {
  switch (kind_) {
    case Kind::Fault:
      raise_panic(message_);
      return;
    case Kind::NoMemory:
      PyErr_NoMemory();
      return;
    case Kind::Object:
    case Kind::Builtin:
    case Kind::Lazy:
      if (materialise() == nullptr) {
        // On its failure paths `materialise` has turned this error into a fault or out-of-memory,
        // so this second call raises directly and goes no further.
        std::move(*this).raise();
        return;
      }
      // Ownership of the object passes to the interpreter; this error no longer holds it.
      PyErr_SetRaisedException(exc_.release());
      return;
  }
}

// A lazy error may import its class here; if that fails, this error becomes the import fault and
// reports no match.
bool PyError::matches(PyObject* type) {
  switch (kind_) {
    case Kind::Object:
      return PyErr_GivenExceptionMatches(exc_.get(), type);
    case Kind::Builtin:
      return PyErr_GivenExceptionMatches(builtin_type_, type);
    case Kind::Lazy: {
      auto cls = exception_class(cls_);
      if (!cls) {
        *this = std::move(cls.error());
        return false;
      }
      return PyErr_GivenExceptionMatches(*cls, type);
    }
    case Kind::Fault:
    case Kind::NoMemory:
      return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Converters.

PyObject* path_to_str(std::string_view path) noexcept { return str_from(path); }

PyError schema_error_to_py(std::string_view message, std::string_view path, std::uint32_t line,
                           std::uint32_t column, bool secret) {
  std::string text = "schema validation failed: ";
  text.append(message);
  text += ' ';
  if (secret) {
    append_secret_place(text, path, Span{0, 0, line, column});
  } else {
    text += "at ";
    text.append(path);
    text += " (line ";
    append_decimal(text, std::uint64_t{line} + 1);
    text += ", column ";
    append_decimal(text, std::uint64_t{column} + 1);
    text += ')';
  }
  PyError error = PyError::lazy(ExcClass::SchemaError, std::move(text));
  error.set_schema_path(path);
  // The stored position is 1-based, the same numbers as in the text.
  error.set_position(std::uint64_t{line} + 1, std::uint64_t{column} + 1);
  return error;
}

// Keeps the message as given and puts the place only in the attributes.
PyError placed_error(ExcClass cls, std::string_view message, std::uint32_t line,
                     std::uint32_t column, std::optional<std::string_view> file) {
  PyError error = PyError::lazy(cls, std::string(message));
  error.set_file(file);
  error.set_position(std::uint64_t{line} + 1, std::uint64_t{column} + 1);
  return error;
}

PyError located_error(ExcClass cls, std::string_view message, std::uint32_t line,
                      std::uint32_t column, std::optional<std::string_view> file) {
  // Also writes the place into the message, through `located_message`.
  return placed_error(cls, located_message(message, line, column), line, column, file);
}

PyError include_error_to_py(const IncludeError& error) {
  if (error.kind == IncludeErrorKind::Parse) {
    const std::uint32_t line = error.span ? error.span->line : 0;
    const std::uint32_t column = error.span ? error.span->column : 0;
    PyError out = located_error(ExcClass::ParseError, error.message, line, column, error.file);
    out.set_include_stack(error.include_chain);
    return out;
  }
  // Other kinds take their text from `fmt_include_stack` and their class from
  // `include_kind_class`; the position is set only when a span exists.
  PyError out = PyError::lazy(include_kind_class(error.kind), fmt_include_stack(error));
  out.set_file(error.file);
  if (error.span) {
    out.set_position(std::uint64_t{error.span->line} + 1, std::uint64_t{error.span->column} + 1);
  }
  // Secret and environment-variable errors get no `include_stack` attribute.
  if (error.kind != IncludeErrorKind::SecretNotFound && error.kind != IncludeErrorKind::EnvVar) {
    out.set_include_stack(error.include_chain);
  }
  return out;
}

PyError encode_error(std::string message) {
  return PyError::lazy(ExcClass::EncodeError, std::move(message));
}

PyError unserializable_error(std::string message) {
  return PyError::lazy(ExcClass::UnserializableError, std::move(message));
}

PyError too_deep_error() {
  return unserializable_error("object is too deeply nested to serialize (possible self-reference)");
}

PyError decode_error(std::string message) {
  return PyError::lazy(ExcClass::DecodeError, std::move(message));
}

// ---------------------------------------------------------------------------
// Warnings.

PyResult<void> drop_unless_interrupt() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return std::unexpected(PyError::fetch());
  PyErr_Clear();
  return {};
}

PyResult<void> log_warning(std::string_view text) {
  // Each step runs only if the one before succeeded, so the first failure's exception is the one
  // `drop_unless_interrupt` judges.
  PyRef logging = PyRef::steal(PyImport_ImportModule("logging"));
  // Logs through the logger named "ostrevane", so the application's logging setup decides where
  // warnings go.
  PyRef logger =
      logging ? PyRef::steal(PyObject_CallMethod(logging.get(), "getLogger", "s", "ostrevane"))
              : PyRef();
  PyRef message = logger ? PyRef::steal(str_from(text)) : PyRef();
  PyRef result =
      message ? PyRef::steal(PyObject_CallMethod(logger.get(), "warning", "O", message.get()))
              : PyRef();
  if (!result) return drop_unless_interrupt();
  return {};
}

}  // namespace ostrevane::ffi
