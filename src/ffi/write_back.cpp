#include "ffi/write_back.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directives/atomic_write.hpp"
#include "directives/file_access.hpp"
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

PyResult<void> append_path(PyObject* list, std::string_view path) {
  PyRef text = OSV_TRY(checked(path_to_str(path)));
  if (PyList_Append(list, text.get()) < 0) return std::unexpected(PyError::fetch());
  return {};
}

// The record of the included file an entry writes: its file as it was
// read, then the file each write made there.
std::optional<FileRecord>* include_record(const DocumentData& data,
                                          const WriteBackMap::Entry& entry) {
  return entry.file_id < data.file_records.size() ? &data.file_records[entry.file_id] : nullptr;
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

// The main text never goes to a file the document read besides its own
// (an included file at any depth, a listed or secrets file), however the
// path is spelt: that file would then include itself, lose its own text,
// and the tie the document keeps to it would no longer hold. Refused
// whether or not that file has edits to write, before anything is. A link
// at the path names the file it leads to: the save would replace the link
// through which the document may reach that file, so the tree would include
// itself all the same.
PyResult<void> check_not_in_include_tree(const DocumentData& data, const std::string& target,
                                         bool origin) {
  const Result<std::string, FileError> resolved = canonical_path(target);
  const auto names = [&](const std::string& read) {
    return read == target || names_same_entry(read, target) ||
           (resolved && (read == *resolved || names_same_entry(read, *resolved)));
  };
  for (std::size_t id = 1; id < data.file_paths.size(); ++id) {
    if (!names(data.file_paths[id])) continue;
    std::string message =
        cannot_write(target, FileError{0, "it is a file of this document's include tree"});
    message += "; nothing was written";
    if (origin) message += "; call set_origin() to tie the document to another path";
    return std::unexpected(PyError::builtin(PyExc_OSError, std::move(message)));
  }
  return {};
}

// Whether the tied file holds, as far as the document knows, the text
// last read from it or written to it: writing `text` would change nothing
// the document did.
bool holds_already(const std::optional<FileRecord>* record, std::string_view text) {
  return record != nullptr && *record && (*record)->text && *(*record)->text == text_digest(text);
}

// One file a save or dump_includes writes: the records it is checked
// against (the first) and renews, and whether it is an included file
// (reached by its canonical path, refusing links) or the main file.
struct PlannedWrite {
  std::string_view path;
  std::string_view text;
  std::vector<std::optional<FileRecord>*> records;
  bool included = false;
};

void append_paths(std::string& message, const std::vector<std::string_view>& paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) message += ", ";
    message += utf8_lossy(paths[i]);
  }
}

// The message of a failed write. One that comes after other files were
// renamed into place names them, so that a half-saved tree is never taken
// for an untouched one. A refusal because the path no longer names the
// tied file also says when nothing was written, and how to go on; a path
// that names a file the call writes already, which one.
std::string write_failure(const std::vector<PlannedWrite>& plan, std::size_t at,
                          const FileError& error, const std::vector<std::string_view>& written) {
  const PlannedWrite& planned = plan[at];
  if (error.repeats && *error.repeats < plan.size()) {
    FileError described = error;
    described.description = "it names the file ";
    described.description += utf8_lossy(plan[*error.repeats].path);
    described.description += " of this document's include tree, which this call writes too";
    return cannot_write(planned.path, described) + "; nothing was written";
  }
  std::string message = cannot_write(planned.path, error);
  if (!error.untied) {
    if (!written.empty()) {
      message += "; written before the failure: ";
      append_paths(message, written);
    }
    return message;
  }
  if (written.empty()) {
    message += "; nothing was written";
  } else {
    message += "; written before the refusal: ";
    append_paths(message, written);
  }
  message += planned.included
                 ? "; reload the document to tie it to the file now there"
                 : "; reload the document, or call set_origin() to tie it to the file now there";
  return message;
}

// Writes the planned files as one batch: every file is filled and every
// tie checked before the first rename, so a swap found by then leaves
// every file as it was. Each file written ties the document to it, with
// the text written. Returns the paths written, in order.
PyResult<PyRef> write_planned(const std::vector<PlannedWrite>& plan, PyObject* error_type) {
  const auto failure = [&](std::size_t at, const FileError& error,
                           const std::vector<std::string_view>& written) {
    return std::unexpected(PyError::builtin(error_type, write_failure(plan, at, error, written)));
  };
  const std::vector<std::string_view> none;
  WriteBatch batch;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedWrite& planned = plan[i];
    const std::optional<FileRecord>* first =
        planned.records.empty() ? nullptr : planned.records.front();
    const FileRecord* tied = first != nullptr && *first ? &**first : nullptr;
    Result<void, FileError> added = batch.add(planned.path, planned.text, tied, planned.included);
    if (!added) return failure(i, added.error(), none);
  }
  if (auto still = batch.check_ties(); !still) {
    return failure(still.error().first, still.error().second, none);
  }
  PyRef list = OSV_TRY(checked(PyList_New(0)));
  std::vector<std::string_view> written;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    Result<std::optional<FileRecord>, FileError> made = batch.commit(i);
    if (!made) return failure(i, made.error(), written);
    if (*made) (*made)->text = text_digest(plan[i].text);
    for (std::optional<FileRecord>* record : plan[i].records) *record = *made;
    written.push_back(plan[i].path);
    OSV_TRY(append_path(list.get(), plan[i].path));
  }
  return list;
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
  if (target) OSV_TRY(check_not_in_include_tree(data, *target, path == nullptr));
  std::optional<DocumentText> main_text;
  if (target) main_text.emplace(document_to_text(data));

  // A file is written only when its text would differ from the one the
  // document last read or wrote there: a save with no new edit writes
  // nothing, and a file the document has not changed since is left with
  // whatever another program made of it (and is not checked). A path given
  // to save is written whatever it holds.
  std::vector<PlannedWrite> plan;
  for (const WriteBackMap::Entry& entry : includes->entries()) {
    if (!entry.dirty) continue;
    std::optional<FileRecord>* record = include_record(data, entry);
    if (holds_already(record, entry.text)) continue;
    PlannedWrite planned{entry.path, entry.text, {}, true};
    if (record != nullptr) planned.records.push_back(record);
    plan.push_back(std::move(planned));
  }
  if (target) {
    // The origin, and the file the text was loaded from, are written only
    // while the path names the file the document was tied to there, however
    // the path is spelt; a save-as to another path follows the rules of a
    // path with no record.
    std::vector<std::optional<FileRecord>*> records = tied_records(data, *target);
    if (path != nullptr || records.empty() || !holds_already(records.front(), main_text->view())) {
      plan.push_back(PlannedWrite{*target, main_text->view(), std::move(records), false});
    }
  }
  return write_planned(plan, PyExc_OSError);
}

PyResult<PyRef> dump_includes_impl(const CallArgs& call) {
  // include_dir was converted while the arguments were read and has no
  // further effect: files go where the document's file table says.
  DocumentArgument arg = OSV_TRY(extract_document_argument(call.positional(), "doc"));
  const WriteBackMap map = OSV_TRY(outputs_for_python(arg.doc->data));
  std::vector<PlannedWrite> plan;
  for (const WriteBackMap::Entry& entry : map.entries()) {
    PlannedWrite planned{entry.path, entry.text, {}, true};
    if (std::optional<FileRecord>* record = include_record(arg.doc->data, entry)) {
      planned.records.push_back(record);
    }
    plan.push_back(std::move(planned));
  }
  OSV_TRY(write_planned(plan, PyExc_ValueError));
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
