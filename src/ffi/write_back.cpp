#include "ffi/write_back.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directives/atomic_write.hpp"
#include "directives/paths.hpp"
#include "directives/write_back.hpp"
#include "roundtrip/document/document_text.hpp"

namespace ostrevane::ffi {
namespace {

PyResult<PyRef> checked(PyObject* obj) {
  if (obj == nullptr) return std::unexpected(PyError::fetch());
  return PyRef::steal(obj);
}

std::string cannot_write(std::string_view path, const FileError& error) {
  std::string message = "cannot write ";
  // A path set with set_origin or given to save may hold a NUL; a message
  // shows it as "\0".
  for (const char c : utf8_lossy(path)) {
    if (c == '\0') {
      message += "\\0";
    } else {
      message += c;
    }
  }
  message += ": ";
  message += error.description;
  return message;
}

// The document of dump_includes and dump_includes_map, borrowed shared for
// the call; both failures carry the note naming `doc`.
struct DocumentArgument {
  DocumentObject* doc;
  SharedBorrow held;
};

PyResult<DocumentArgument> extract_document_argument(PyObject* obj, std::string_view name) {
  DocumentObject* doc = OSV_TRY(as_document(obj));
  PyResult<SharedBorrow> held =
      doc != nullptr ? SharedBorrow::take(doc->borrows)
                     : std::unexpected(not_an_instance_error(obj, "OstrevaneDocument"));
  if (!held) {
    held.error().add_processing_note(name);
    return std::unexpected(std::move(held.error()));
  }
  return DocumentArgument{doc, std::move(*held)};
}

PyResult<WriteBackMap> outputs_for_python(const DocumentData& data) {
  Result<WriteBackMap, WriteBackError> map = collect_include_outputs(data);
  if (map) return std::move(*map);
  if (map.error().failure == WriteBackFailure::NoFileTable) {
    return std::unexpected(PyError::builtin(PyExc_ValueError, std::string(kNoFileTableMessage)));
  }
  return std::unexpected(include_error_to_py(map.error().include));
}

// The record of the included file an entry writes: its file as it was
// read, then the file each write made there.
std::optional<FileRecord>* include_record(const DocumentData& data,
                                          const WriteBackMap::Entry& entry) {
  return entry.file_id < data.file_records.size() ? &data.file_records[entry.file_id] : nullptr;
}

// Writes an included file, only while its path names the file read (or
// last written) there, and ties the document to the new file.
Result<void, FileError> write_included(const DocumentData& data,
                                       const WriteBackMap::Entry& entry) {
  std::optional<FileRecord>* record = include_record(data, entry);
  const FileRecord* tied = record != nullptr && *record ? &**record : nullptr;
  std::optional<FileRecord> made =
      OSV_TRY(write_file_atomic_no_links(entry.path, entry.text, tied));
  if (record != nullptr) *record = made;
  return {};
}

// The records a save of the main text to `target` checks and renews: the
// origin's where `target` names it, and the loaded file's where it names
// that; none for a path the document was never tied to. The first is the
// one checked.
std::vector<std::optional<FileRecord>*> tied_records(const DocumentData& data,
                                                     const std::string& target) {
  const auto names = [&](const std::optional<std::string>& path) {
    return path && (*path == target || names_same_entry(*path, target));
  };
  std::vector<std::optional<FileRecord>*> out;
  if (names(data.origin)) out.push_back(&data.origin_record);
  if (names(data.root_path)) out.push_back(&data.root_record);
  return out;
}

// Every dirty included file, and the main target when tied, still named
// by its path: a swap refuses the save before its first write. (Each write
// checks again.)
Result<void, std::pair<std::string, FileError>> check_tied_files(
    const DocumentData& data, const WriteBackMap& includes, bool dirty_only,
    const std::optional<std::string>& target) {
  for (const WriteBackMap::Entry& entry : includes.entries()) {
    if (dirty_only && !entry.dirty) continue;
    const std::optional<FileRecord>* record = include_record(data, entry);
    if (record == nullptr || !*record) continue;
    Result<void, FileError> still = check_tied_file(entry.path, **record, true);
    if (!still) return std::unexpected(std::pair(entry.path, std::move(still.error())));
  }
  if (!target) return {};
  const std::vector<std::optional<FileRecord>*> records = tied_records(data, *target);
  if (records.empty() || !*records.front()) return {};
  Result<void, FileError> still = check_tied_file(*target, **records.front(), false);
  if (!still) return std::unexpected(std::pair(*target, std::move(still.error())));
  return {};
}

PyResult<void> append_path(PyObject* list, std::string_view path) {
  PyRef text = OSV_TRY(checked(path_to_str(path)));
  if (PyList_Append(list, text.get()) < 0) return std::unexpected(PyError::fetch());
  return {};
}

}  // namespace

PyResult<PyObject*> save_path_argument(PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"path", nullptr};
  PyObject* path = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:save", const_cast<char**>(keywords), &path)) {
    return std::unexpected(PyError::fetch());
  }
  if (path == Py_None) return nullptr;
  if (!PyUnicode_Check(path)) {
    return std::unexpected(PyError::builtin(
        PyExc_TypeError,
        std::string("save() argument 'path' must be str or None, not ") + Py_TYPE(path)->tp_name));
  }
  return path;
}

PyResult<PyRef> save_document(const DocumentData& data, PyObject* path) {
  // Everything is decided before the first write: a refused edit, two
  // conflicting versions of one file, a main file without a target.
  Result<WriteBackMap, IncludeError> includes = include_outputs(data);
  if (!includes) return std::unexpected(include_error_to_py(includes.error()));

  std::optional<std::string> target;
  if (path != nullptr) {
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(path, &len);
    if (utf8 == nullptr) return std::unexpected(PyError::fetch());
    target.emplace(utf8, static_cast<std::size_t>(len));
  } else if (main_file_is_dirty(data)) {
    if (!data.origin) {
      return std::unexpected(PyError::builtin(
          PyExc_ValueError, "save() needs a path: this document was not loaded from a file"));
    }
    target = *data.origin;
  }
  std::optional<DocumentText> main_text;
  if (target) main_text.emplace(document_to_text(data));

  if (auto still = check_tied_files(data, *includes, true, target); !still) {
    return std::unexpected(PyError::builtin(
        PyExc_OSError, cannot_write(still.error().first, still.error().second)));
  }
  PyRef written = OSV_TRY(checked(PyList_New(0)));
  for (const WriteBackMap::Entry& entry : includes->entries()) {
    if (!entry.dirty) continue;
    Result<void, FileError> done = write_included(data, entry);
    if (!done) {
      return std::unexpected(
          PyError::builtin(PyExc_OSError, cannot_write(entry.path, done.error())));
    }
    OSV_TRY(append_path(written.get(), entry.path));
  }
  if (target) {
    // The origin, and the file the text was loaded from, are written only
    // while the path names the file the document was tied to there, however
    // the path is spelt; a save-as to another path follows the rules of a
    // path with no record.
    const std::vector<std::optional<FileRecord>*> records = tied_records(data, *target);
    const FileRecord* tied = !records.empty() && *records.front() ? &**records.front() : nullptr;
    Result<std::optional<FileRecord>, FileError> done =
        write_file_atomic(*target, main_text->view(), tied);
    if (!done) {
      return std::unexpected(PyError::builtin(PyExc_OSError, cannot_write(*target, done.error())));
    }
    for (std::optional<FileRecord>* record : records) *record = *done;
    OSV_TRY(append_path(written.get(), *target));
  }
  return written;
}

PyResult<PyRef> dump_includes_impl(const CallArgs& call) {
  // include_dir was converted while the arguments were read and has no
  // further effect: files go where the document's file table says.
  DocumentArgument arg = OSV_TRY(extract_document_argument(call.positional(), "doc"));
  const WriteBackMap map = OSV_TRY(outputs_for_python(arg.doc->data));
  if (auto still = check_tied_files(arg.doc->data, map, false, std::nullopt); !still) {
    return std::unexpected(PyError::builtin(
        PyExc_ValueError, cannot_write(still.error().first, still.error().second)));
  }
  for (const WriteBackMap::Entry& entry : map.entries()) {
    Result<void, FileError> done = write_included(arg.doc->data, entry);
    if (!done) {
      return std::unexpected(
          PyError::builtin(PyExc_ValueError, cannot_write(entry.path, done.error())));
    }
  }
  return PyRef::borrow(Py_None);
}

PyResult<PyRef> dump_includes_map_impl(const CallArgs& call) {
  DocumentArgument arg = OSV_TRY(extract_document_argument(call.positional(), "doc"));
  const WriteBackMap map = OSV_TRY(outputs_for_python(arg.doc->data));
  PyRef dict = OSV_TRY(checked(PyDict_New()));
  for (const WriteBackMap::Entry& entry : map.entries()) {
    PyRef key = OSV_TRY(checked(path_to_str(entry.path)));
    PyRef value = OSV_TRY(checked(
        PyBytes_FromStringAndSize(entry.text.data(), static_cast<Py_ssize_t>(entry.text.size()))));
    if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) {
      return std::unexpected(PyError::fetch());
    }
  }
  return dict;
}

}  // namespace ostrevane::ffi
