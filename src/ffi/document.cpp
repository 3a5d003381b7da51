/*
 * Defines the Python type OstrevaneDocument, which wraps a round-trip DocumentData. Every member
 * runs inside guarded_call and first takes a MemberBorrow from the instance's BorrowCounter under
 * the rule document_borrow names, then reads or edits the data. Instances exist only through
 * new_document_object, which builds the data and the counter in place in raw instance memory;
 * document_dealloc destroys both by hand. The type object is built lazily, the first time it is
 * asked for, and cached in g_document_type. The dumps and to_json entry points at the end reuse
 * the same borrow, text rendering and to_dict paths as the Python members.
 */
#include "ffi/document.hpp"

#include <fcntl.h>

#include <charconv>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "directives/atomic_write.hpp"
#include "directives/file_access.hpp"
#include "ffi/convert/decode.hpp"
#include "ffi/convert/node_to_py.hpp"
#include "ffi/document/borrow_rules.hpp"
#include "ffi/document/document_cursors.hpp"
#include "ffi/document/document_reading.hpp"
#include "ffi/document/editing.hpp"
#include "ffi/document/tree_node.hpp"
#include "ffi/entry_guard.hpp"
#include "ffi/write_back.hpp"
#include "roundtrip/document/alias_expansion.hpp"
#include "roundtrip/document/document_text.hpp"

namespace ostrevane::ffi {
namespace {

// The borrow rules of every member: kDocumentBorrows (document/borrow_rules.hpp).

DocumentObject* as_doc(PyObject* self) noexcept { return reinterpret_cast<DocumentObject*>(self); }

// Members keep the returned borrow in a local for as long as they touch the data; a refused take
// comes back as the Python error the member raises.
PyResult<MemberBorrow> borrow(PyObject* self, BorrowRule rule) {
  return MemberBorrow::take(as_doc(self)->borrows, rule);
}

// Wraps a new reference from a CPython call: a null result means CPython has set an exception,
// which is fetched into the error instead of stealing a null.
PyResult<PyRef> checked(PyObject* obj) {
  if (obj == nullptr) return std::unexpected(PyError::fetch());
  return PyRef::steal(obj);
}

// Renders every root through document_to_text and copies the view into a new bytes object, so the
// returned bytes do not depend on the DocumentText once it is gone; to_yaml and dumps both use
// this.
PyResult<PyRef> text_bytes(const DocumentData& data) {
  const DocumentText text = document_to_text(data);
  const std::string_view view = text.view();
  return checked(PyBytes_FromStringAndSize(view.data(), static_cast<Py_ssize_t>(view.size())));
}

// ---------------------------------------------------------------------------
// Members.

PyObject* document_repr(PyObject* self) {
  // The repr counts roots only, e.g. a stream of two documents gives
  // "OstrevaneDocument(documents=2)"; 24 chars hold any 64-bit count, which needs at most 20
  // digits.
  return guarded_call([&]() -> PyResult<PyRef> {
    MemberBorrow held = OSV_TRY(borrow(self, document_borrow("__repr__")));
    char digits[24];
    const std::size_t roots = as_doc(self)->data.roots.size();
    char* end = std::to_chars(digits, digits + sizeof digits, roots).ptr;
    std::string text = "OstrevaneDocument(documents=";
    text.append(digits, end);
    text += ')';
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  });
}

// Only the first root is consulted; a text with no documents reports False rather than failing.
PyObject* document_explicit_start(PyObject* self, void*) {
  return guarded_call([&]() -> PyResult<PyRef> {
    MemberBorrow held = OSV_TRY(borrow(self, document_borrow("explicit_start")));
    const NodeList& roots = as_doc(self)->data.roots;
    return PyRef::borrow(!roots.empty() && roots.front().explicit_start ? Py_True : Py_False);
  });
}

// None when no origin was ever set, otherwise a fresh str copied from the stored UTF-8.
PyObject* document_origin(PyObject* self, void*) {
  return guarded_call([&]() -> PyResult<PyRef> {
    MemberBorrow held = OSV_TRY(borrow(self, document_borrow("origin")));
    const std::optional<std::string>& origin = as_doc(self)->data.origin;
    if (!origin) return PyRef::borrow(Py_None);
    return checked(
        PyUnicode_FromStringAndSize(origin->data(), static_cast<Py_ssize_t>(origin->size())));
  });
}

// The argument is parsed, type-checked and copied before the borrow is taken, so a bad argument
// raises without touching the document.
PyObject* document_set_origin(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call([&]() -> PyResult<PyRef> {
    static const char* keywords[] = {"path", nullptr};
    PyObject* path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:set_origin", const_cast<char**>(keywords),
                                     &path)) {
      return std::unexpected(PyError::fetch());
    }
    // Only str is accepted: bytes or path-like objects are refused with a TypeError that names
    // their type.
    if (!PyUnicode_Check(path)) {
      return std::unexpected(PyError::builtin(
          PyExc_TypeError,
          std::string("set_origin() argument 'path' must be str, not ") + Py_TYPE(path)->tp_name));
    }
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(path, &len);
    if (utf8 == nullptr) return std::unexpected(PyError::fetch());
    // Copied because the UTF-8 buffer belongs to the str object, while the document keeps the
    // path.
    std::string text(utf8, static_cast<std::size_t>(len));
    MemberBorrow held = OSV_TRY(borrow(self, document_borrow("set_origin")));
    DocumentData& data = as_doc(self)->data;
    // The document is tied to the file the path names now: a save writes
    // the path only while it still names that file. The first tie to the
    // loaded text's own root_path is to the file that was there when the
    // text was loaded; a later call ties anew.
    if (!data.origin && data.root_path &&
        (*data.root_path == text || names_same_entry(*data.root_path, text))) {
      // Reuses the record taken when the text was loaded rather than looking at the file now, so a
      // file replaced since loading is not silently adopted.
      data.origin_record = data.root_record;
    } else {
      // A path with an embedded NUL cannot be passed on as a C string without being cut short, so
      // it gets no record at all.
      data.origin_record = text.find('\0') == std::string::npos
                               ? record_at(AT_FDCWD, text.c_str())
                               : std::nullopt;
      note_moving_birth_at(data.origin_record, text);
    }
    // The origin is stored only after the record is settled, so the first-tie check above sees the
    // state from before this call.
    data.origin = std::move(text);
    return PyRef::borrow(Py_None);
  });
}

PyObject* document_to_yaml(PyObject* self, PyObject*) {
  return guarded_call([&]() -> PyResult<PyRef> {
    MemberBorrow held = OSV_TRY(borrow(self, document_borrow("to_yaml")));
    return text_bytes(as_doc(self)->data);
  });
}

// One root gives its value directly; any other count gives a list, so a text with no documents
// yields an empty list.
PyObject* document_to_dict(PyObject* self, PyObject*) {
  return guarded_call([&]() -> PyResult<PyRef> {
    MemberBorrow held = OSV_TRY(borrow(self, document_borrow("to_dict")));
    const DocumentData& data = as_doc(self)->data;
    // The documents of one text share the budget of what their merges copy,
    // as the plain road's documents share one.
    AliasBudget merges = AliasBudget::for_text();
    // The merge budget is shared by all roots: copies made by merges in one document use up the
    // allowance for the rest of the text.
    NodeToPySettings settings{data.resolver_mode, data.timestamps};
    settings.merge_budget = &merges;
    settings.file_paths = &data.file_paths;
    if (data.roots.size() == 1) {
      const YamlNode& root = data.roots.front();
      return node_to_py(root, root, settings);
    }
    // The list is filled in place; if a conversion fails midway, the slots not yet filled stay
    // NULL, which list deallocation tolerates when the error drops the list.
    PyRef list = OSV_TRY(checked(PyList_New(static_cast<Py_ssize_t>(data.roots.size()))));
    for (std::size_t i = 0; i < data.roots.size(); ++i) {
      const YamlNode& root = data.roots[i];
      PyRef value = OSV_TRY(node_to_py(root, root, settings));
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), value.release());
    }
    return list;
  });
}

PyObject* document_to_tree(PyObject* self, PyObject*) {
  return guarded_call([&]() -> PyResult<PyRef> {
    MemberBorrow held = OSV_TRY(borrow(self, document_borrow("to_tree")));
    return document_tree(as_doc(self)->data);
  });
}

// The save path is parsed before the borrow is taken, so an argument error never holds the
// document.
PyObject* document_save(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call([&]() -> PyResult<PyRef> {
    PyObject* path = OSV_TRY(save_path_argument(args, kwargs));
    MemberBorrow held = OSV_TRY(borrow(self, document_borrow("save")));
    return save_document(as_doc(self)->data, path);
  });
}

// Instances hold no Python objects: nothing to untrack or visit.
void document_dealloc(PyObject* self) noexcept {
  // The data and counter were built with placement new in new_document_object, so their
  // destructors are called explicitly before the raw memory is freed.
  DocumentObject* doc = as_doc(self);
  doc->data.~DocumentData();
  doc->borrows.~BorrowCounter();
  free_instance(self);
}

// Functions taking keywords are cast through a generic function pointer to the PyCFunction type
// the table requires; the METH_VARARGS | METH_KEYWORDS flags tell CPython their real signature.
// The null entry ends the table.
PyMethodDef g_document_methods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&document_get)),
     METH_VARARGS | METH_KEYWORDS, "get($self, key, default)\n--\n\n"},
    {"keys", reinterpret_cast<PyCFunction>(&document_keys), METH_NOARGS, "keys($self, /)\n--\n\n"},
    {"to_yaml", reinterpret_cast<PyCFunction>(&document_to_yaml), METH_NOARGS,
     "to_yaml($self, /)\n--\n\n"
     "Serialize the document back to YAML bytes, preserving structure.\n\n"
     "A document that is not modified is returned byte for byte as it was loaded;\n"
     "a modified one is re-emitted with its comments, styles and include\n"
     "directives kept."},
    {"set_origin",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&document_set_origin)),
     METH_VARARGS | METH_KEYWORDS,
     "set_origin($self, path)\n--\n\n"
     "Record the path this document was loaded from (used by `save`), and tie the\n"
     "document to the file it names now: `save` writes there only while the path\n"
     "still names that file."},
    {"range", reinterpret_cast<PyCFunction>(&document_range), METH_NOARGS,
     "range($self, /)\n--\n\n"
     "The 1-based source range `(start_line, start_col, end_line, end_col)` of the\n"
     "document's root node, or `None` for an empty document."},
    {"save", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&document_save)),
     METH_VARARGS | METH_KEYWORDS,
     "save($self, /, path=None)\n--\n\n"
     "Write the document back to disk, saving **only the changed files**.\n\n"
     "An included file is rewritten when something in its part of the tree was\n"
     "modified; the main file when something outside every included part was\n"
     "modified, or when `path` is given (a save-as, which leaves `origin` as it\n"
     "is). Each file is replaced atomically, keeping its owner, group, permission\n"
     "bits, access list and extended attributes; a path that no longer names the\n"
     "file the document was tied to is refused with `OSError`.\n\n"
     "Returns the list of paths that were written."},
    {"to_dict", reinterpret_cast<PyCFunction>(&document_to_dict), METH_NOARGS,
     "to_dict($self, /)\n--\n\n"
     "Return the document as plain Python objects (a resolved snapshot)."},
    {"to_tree", reinterpret_cast<PyCFunction>(&document_to_tree), METH_NOARGS,
     "to_tree($self, /)\n--\n\n"
     "Snapshot one document's values and metadata in a single tree traversal.\n\n"
     "Returns an `OstrevaneTreeNode`, or `None` for an empty document; a stream of\n"
     "several documents is refused (load it with `loads_all`)."},
    {"walk", reinterpret_cast<PyCFunction>(&document_walk), METH_NOARGS,
     "walk($self, /)\n--\n\n"
     "Every scalar leaf of the first document as a `(path, value)` pair, `path` a\n"
     "tuple of mapping keys and sequence indices, for bulk edits through item access."},
    {"locate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&document_locate)),
     METH_VARARGS | METH_KEYWORDS,
     "locate($self, /, path)\n--\n\n"
     "Resolve a data path (mapping keys as `str`, sequence indices as `int`, the\n"
     "shape a validator reports) to a positioned [`OstrevaneNode`], scalar leaves\n"
     "included, or `None` when nothing stands there. The position is the value's\n"
     "own, not its key's. Addresses the first document of a stream."},
    {nullptr, nullptr, 0, nullptr},
};

// Each attribute has a getter and no setter, so all four are read-only from Python; the null entry
// ends the table.
PyGetSetDef g_document_getset[] = {
    {"origin", &document_origin, nullptr, "The path this document was loaded from, if any.",
     nullptr},
    {"explicit_start", &document_explicit_start, nullptr,
     "Whether the first document used an explicit `---` start marker.\n\n"
     "Read from the parsed tree, so it holds before any edit too.",
     nullptr},
    {"node", &document_node, nullptr,
     "The root [`OstrevaneNode`] cursor: a handle from which any node of the tree\n"
     "is reached by indexing, as in `doc.node[\"server\"][\"port\"]`.",
     nullptr},
    {"anchors", &document_anchors, nullptr,
     "Every anchor name of the first document mapped to the [`OstrevaneNode`] that\n"
     "defines it (a name defined twice: its last definition).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The escaped bytes are the UTF-8 encoding of an arrow character in the class docstring.
constexpr const char kDocumentDoc[] =
    "A structure-preserving YAML document returned by `loads(..., OPT_ROUND_TRIP)`.\n\n"
    "Holds the rich AST (comments, styles, anchors, include boundaries) and, when\n"
    "loaded with includes, the `file_id` \xE2\x86\x92 source-path map used for write-back.";

// The mapping and contains slots give the document dict-like subscripting, assignment, len() and
// the in operator.
PyType_Slot g_document_slots[] = {
    {Py_tp_doc, const_cast<char*>(kDocumentDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&document_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&document_repr)},
    {Py_mp_subscript, reinterpret_cast<void*>(&document_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(&document_ass_subscript)},
    {Py_mp_length, reinterpret_cast<void*>(&document_length)},
    {Py_sq_contains, reinterpret_cast<void*>(&document_contains)},
    {Py_tp_methods, g_document_methods},
    {Py_tp_getset, g_document_getset},
    {0, nullptr},
};

// No tp_new: type_from_slots makes the class refuse instantiation, so every
// instance comes from new_document_object with its contents.
PyType_Spec g_document_spec = {
    "_ostrevane.OstrevaneDocument",
    static_cast<int>(sizeof(DocumentObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    g_document_slots,
};

// Holds the type object once it has been built; later calls return the cached one.
OnceCell<PyObject> g_document_type;

}  // namespace

// Builds the type from g_document_spec on first use; a failure here is reported to whichever
// caller needed the type.
PyResult<PyTypeObject*> document_type_object() {
  return lazy_type_object(g_document_type, g_document_spec, "OstrevaneDocument");
}

PyResult<PyRef> new_document_object(DocumentData data) {
  // Members convert timestamps while they hold the document: the one-time
  // import of their API runs Python code, which lets other threads in to
  // meet the borrow. It is done here, before any member runs.
  if (data.timestamps) OSV_TRY(import_datetime_api());
  // The type is fetched before allocating, so a failure to build it leaves nothing half-made.
  PyTypeObject* type = OSV_TRY(document_type_object());
  PyObject* self = OSV_TRY(alloc_instance(type));
  DocumentObject* doc = as_doc(self);
  // Moves the caller's data into the uninitialised instance memory; the counter starts with no
  // borrows.
  new (&doc->data) DocumentData(std::move(data));
  new (&doc->borrows) BorrowCounter();
  return PyRef::steal(self);
}

// A nullptr result means the object is not a document, which callers can check for; an error comes
// only from building the type.
PyResult<DocumentObject*> as_document(PyObject* obj) {
  PyTypeObject* type = OSV_TRY(document_type_object());
  if (Py_TYPE(obj) == type || PyType_IsSubtype(Py_TYPE(obj), type)) return as_doc(obj);
  return nullptr;
}

// Takes the borrow under the "dumps" rule, then renders the same bytes as to_yaml.
PyResult<PyRef> document_text_for_dumps(DocumentObject* doc) {
  PyObject* self = reinterpret_cast<PyObject*>(doc);
  MemberBorrow held = OSV_TRY(borrow(self, document_borrow("dumps")));
  return text_bytes(doc->data);
}

// The borrow lives only in the inner block, so it has ended before to_dict runs and takes its own.
PyResult<PyRef> document_json_values(DocumentObject* doc) {
  PyObject* self = reinterpret_cast<PyObject*>(doc);
  {
    MemberBorrow held = OSV_TRY(borrow(self, document_borrow("to_json")));
    // A text with no documents gives None here, whereas to_dict itself would give an empty list.
    if (doc->data.roots.empty()) return PyRef::borrow(Py_None);
    // to_dict shares one object among the aliases of a definition; the
    // writer would write it out at each of them. Checked here, before any
    // writer is handed the values, with the bounds of a view's to_yaml.
    for (const YamlNode& root : doc->data.roots) {
      // Each root is checked separately, and the first one to exceed the expansion bound stops the
      // call with a ValueError carrying that message.
      Result<void, ExpansionLimitError> bounded =
          check_alias_expansion(root, root, "to_json() of this document");
      if (!bounded) {
        return std::unexpected(
            PyError::builtin(PyExc_ValueError, std::move(bounded.error().message)));
      }
    }
  }
  // The values come from calling to_dict through Python, with its own borrow and merge budget.
  return checked(PyObject_CallMethod(self, "to_dict", nullptr));
}

}  // namespace ostrevane::ffi
