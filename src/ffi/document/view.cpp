/*
 * Implements the Python type OstrevaneDocumentView, a live proxy onto one node of a document,
 * found by the path held in its cursor. Each slot and method runs through the entry guard and
 * takes two borrows under the rule `view_borrow` gives for that member name: first the view's own,
 * then its document's. Only then is the cursor's path resolved to the node it names at that
 * moment, and the member acts on it through a DocumentReader built for the call. Most members read
 * through an alias to its definition, while `range` and `to_dict` are handed the resolved node
 * itself. The type object is built lazily from a spec that has no tp_new, and `new_view_object`
 * makes its instances around a given cursor.
 */
#include "ffi/document/view.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "ffi/document/borrow_rules.hpp"
#include "ffi/document/editing.hpp"
#include "ffi/document/node.hpp"
#include "ffi/document/reading.hpp"
#include "ffi/entry_guard.hpp"
#include "roundtrip/document/alias_expansion.hpp"
#include "roundtrip/document/node_facts.hpp"
#include "roundtrip/document/subtree.hpp"
#include "roundtrip/emit/emitter.hpp"

namespace ostrevane::ffi {
namespace {

// Unchecked cast: it is only valid for an object of the view type, which is what the slots
// registered below receive as `self`.
ViewObject* as_view(PyObject* self) noexcept { return reinterpret_cast<ViewObject*>(self); }

// Turns a CPython call that returns a new reference into a PyResult: NULL means the call set an
// exception, which is fetched into a PyError; otherwise the returned PyRef owns the reference.
PyResult<PyRef> checked(PyObject* obj) {
  if (obj == nullptr) return std::unexpected(PyError::fetch());
  return PyRef::steal(obj);
}

// The view's borrow, then its document's, both held until the member
// returns.
struct HeldView {
  MemberBorrow own;
  MemberBorrow document;
};

// If the document's borrow cannot be taken, OSV_TRY returns early and `own` is destroyed, so the
// view's borrow is given back and a failure leaves nothing held.
PyResult<HeldView> hold(ViewObject* view, const ViewMemberRule& rule) {
  // The view's borrow is taken first; HeldView's members are destroyed in reverse order, so the
  // document's borrow is released before the view's.
  MemberBorrow own = OSV_TRY(MemberBorrow::take(view->borrows, rule.view));
  MemberBorrow document = OSV_TRY(MemberBorrow::take(view->cursor.doc()->borrows, rule.document));
  return HeldView{std::move(own), std::move(document)};
}

// Borrow, resolve, act, release: `act(reader, node)` runs on the node the
// view's path designates now; a path that leads nowhere is KeyError "stale
// view".
template <class Act>
auto read_view(PyObject* self, const ViewMemberRule& rule, Act&& act)
    -> decltype(act(std::declval<DocumentReader&>(), std::declval<const YamlNode&>())) {
  ViewObject* view = as_view(self);
  HeldView held = OSV_TRY(hold(view, rule));
  // The path is resolved only after both borrows are held and is resolved again on every call,
  // which is what keeps the view live.
  const YamlNode* node = view->cursor.resolve();
  if (node == nullptr) return std::unexpected(key_error("stale view"));
  // The reader is built from the cursor's document and root and lasts only for this call, like
  // `held`.
  DocumentReader reader(view->cursor.doc(), view->cursor.root);
  return act(reader, *node);
}

// What the view reads the contents of: for an alias, the node its
// definition holds (the alias itself when it has none).
const YamlNode& contents(DocumentReader& reader, const YamlNode& node) {
  const YamlNode* target = reader.followed(node);
  // A null from `followed` falls back to the node itself, so callers always get a node to read.
  return target != nullptr ? *target : node;
}

// Shared by `__getitem__` and `get` so both look up a key the same way; `rule` lets each caller
// pass the borrow rule of its own member name.
PyResult<PyRef> view_getitem_in(PyObject* self, PyObject* key, const ViewMemberRule& rule) {
  return read_view(self, rule, [&](DocumentReader& reader, const YamlNode& node) {
    const YamlNode& target = contents(reader, node);
    const NodePath& own = as_view(self)->cursor.path;
    // For a node that is not an alias, the child's path simply extends the view's own path.
    if (&target == &node) return node_getitem(reader, own, node, key);
    // A child of an alias gets a path through the definition, which is where
    // its node stands.
    std::optional<NodePath> through = find_node_path(reader.root(), target);
    // If the definition cannot be found under the root, the view's own path is used instead.
    return node_getitem(reader, through ? *through : own, target, key);
  });
}

// ---------------------------------------------------------------------------
// Slots.

PyObject* view_subscript(PyObject* self, PyObject* key) {
  // Each slot looks up its borrow rule by the Python member name it serves.
  return guarded_call([&] { return view_getitem_in(self, key, view_borrow("__getitem__")); });
}

int view_contains(PyObject* self, PyObject* key) {
  return guarded_predicate([&] {
    return read_view(self, view_borrow("__contains__"),
                     [&](DocumentReader& reader, const YamlNode& node) -> PyResult<bool> {
                       // A key that is not a str has no text, so it gives 0 instead of raising.
                       const std::optional<std::string_view> text = str_text(key);
                       return text && mapping_has_text_key(contents(reader, node), *text);
                     });
  });
}

Py_ssize_t view_length(PyObject* self) {
  return guarded_size([&] {
    return read_view(self, view_borrow("__len__"),
                     [&](DocumentReader& reader, const YamlNode& node) {
                       // The length is taken of the alias target, so an alias to a sequence of 3
                       // items has length 3.
                       return node_length(reader, contents(reader, node));
                     });
  });
}

// Unlike `read_view`, a path that leads nowhere is not an error here: the repr reads
// `OstrevaneDocumentView(<stale>)`, and otherwise the node kind's label goes inside the
// parentheses.
PyObject* view_repr(PyObject* self) {
  return guarded_call([&]() -> PyResult<PyRef> {
    ViewObject* view = as_view(self);
    HeldView held = OSV_TRY(hold(view, view_borrow("__repr__")));
    const YamlNode* node = view->cursor.resolve();
    std::string text = "OstrevaneDocumentView(";
    text += node == nullptr ? std::string_view("<stale>") : node_kind_label(node->kind());
    text += ')';
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  });
}

// ---------------------------------------------------------------------------
// Methods.

PyObject* view_get(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call([&]() -> PyResult<PyRef> {
    // The arguments are parsed before any borrow is taken, so an argument error never touches the
    // document's borrows.
    const GetArgs get = OSV_TRY(parse_get_args(args, kwargs));
    // A borrow that cannot be had is no answer about the key: it is raised,
    // not turned into the default.
    HeldView held = OSV_TRY(hold(as_view(self), view_borrow("get")));
    return value_or_default(view_getitem_in(self, get.key, view_borrow("get")), get.fallback);
  });
}

PyObject* view_keys(PyObject* self, PyObject*) {
  return guarded_call([&] {
    return read_view(
        self, view_borrow("keys"),
        [&](DocumentReader& reader, const YamlNode& node) -> PyResult<PyRef> {
          const YamlNode& target = contents(reader, node);
          // Only a mapping has keys, checked after following an alias; a sequence or scalar gives
          // TypeError.
          if (target.kind() != NodeKind::Mapping) {
            return std::unexpected(PyError::builtin(PyExc_TypeError, "node is not a mapping"));
          }
          return mapping_keys_list(reader, target);
        });
  });
}

PyObject* view_walk(PyObject* self, PyObject*) {
  return guarded_call([&] {
    return read_view(self, view_borrow("walk"), [&](DocumentReader& reader, const YamlNode& node) {
      // Walks the alias target, so an alias view yields the leaves of its definition.
      return walk_list(reader, contents(reader, node));
    });
  });
}

PyObject* view_range(PyObject* self, PyObject*) {
  return guarded_call([&] {
    return read_view(self, view_borrow("range"), [&](DocumentReader&, const YamlNode& node) {
      // Uses the resolved node itself rather than its alias target, so an alias view reports where
      // the alias stands in the source.
      return node_position_tuple(node);
    });
  });
}

PyObject* view_to_dict(PyObject* self, PyObject*) {
  return guarded_call([&] {
    return read_view(
        self, view_borrow("to_dict"),
        [&](DocumentReader& reader, const YamlNode& node) { return reader.to_py(node); });
  });
}

PyObject* view_to_yaml(PyObject* self, PyObject*) {
  return guarded_call([&]() -> PyResult<PyRef> {
    // The node alone would leave aliases and tag handles defined elsewhere
    // in the document undefined: the text is written from a copy that
    // carries them. The copy is the call's own, so it is written without
    // the interpreter lock once the borrows are given back: other threads
    // may edit the document meanwhile and meet no borrow.
    NullStyle null_style = NullStyle::Default;
    Result<YamlNode, SubtreeCopyError> copy = OSV_TRY(
        read_view(self, view_borrow("to_yaml"),
                  [&](DocumentReader& reader,
                      const YamlNode& node) -> PyResult<Result<YamlNode, SubtreeCopyError>> {
                    // The null style is copied out while the borrows are held, because the
                    // document may change once `read_view` returns.
                    null_style = reader.document()->data.null_style;
                    // The last argument tells the copy whether the document's data records more
                    // than one file path.
                    return subtree_document(reader.root(), contents(reader, node),
                                            reader.document()->data.file_paths.size() > 1);
                  }));
    if (!copy) {
      // A copy that could not be made is raised as ValueError carrying the copy error's message.
      return std::unexpected(PyError::builtin(PyExc_ValueError, std::move(copy.error().message)));
    }
    OutputBuffer out;
    {
      // The lock is released only inside this block; `out` is declared outside it so the text
      // outlives the block.
      ReleasedGil unlocked;
      out = emit_document_to_string(*copy, null_style);
      // The copy is dropped inside the unlocked block too, so its teardown also runs without the
      // lock.
      drop_node_iterative(std::move(*copy));
    }
    const std::string_view text = out.view();
    // The bytes object is made after the lock is taken back, since CPython object calls need it.
    return checked(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  });
}

// `unwrap` and `to_dict` share one function. `get` is cast through a plain function pointer
// because its three-argument signature is not PyCFunction's; METH_KEYWORDS makes CPython pass it
// the kwargs. Each doc string begins with a `name(...)\n--\n\n` line, which CPython reads as the
// text signature.
PyMethodDef g_view_methods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&view_get)),
     METH_VARARGS | METH_KEYWORDS, "get($self, key, default)\n--\n\n"},
    {"keys", reinterpret_cast<PyCFunction>(&view_keys), METH_NOARGS, "keys($self, /)\n--\n\n"},
    {"walk", reinterpret_cast<PyCFunction>(&view_walk), METH_NOARGS,
     "walk($self, /)\n--\n\n"
     "Walk every scalar leaf below this view, yielding `(path, value)` pairs\n"
     "whose paths are relative to this node."},
    {"range", reinterpret_cast<PyCFunction>(&view_range), METH_NOARGS,
     "range($self, /)\n--\n\n"
     "The node's 1-based source range `(start_line, start_col, end_line,\nend_col)`."},
    {"unwrap", reinterpret_cast<PyCFunction>(&view_to_dict), METH_NOARGS,
     "unwrap($self, /)\n--\n\n"
     "The resolved plain-Python value of this node (dict/list/scalar)."},
    {"to_dict", reinterpret_cast<PyCFunction>(&view_to_dict), METH_NOARGS,
     "to_dict($self, /)\n--\n\n"
     "Alias for [`unwrap`](Self::unwrap): the resolved plain-Python value."},
    {"to_yaml", reinterpret_cast<PyCFunction>(&view_to_yaml), METH_NOARGS,
     "to_yaml($self, /)\n--\n\n"
     "Serialize just this nested node back to YAML bytes."},
    {nullptr, nullptr, 0, nullptr},
};

// The path is not walked: a stale view gives a cursor that reports itself
// stale when used.
PyObject* view_node(PyObject* self, void*) {
  return guarded_call([&]() -> PyResult<PyRef> {
    const ViewMemberRule rule = view_borrow("node");
    // Checked at compile time: the rule for `node` asks nothing of the document, which is why only
    // the view's own borrow is taken below.
    static_assert(view_borrow("node").document.kind == BorrowKind::None);
    ViewObject* view = as_view(self);
    MemberBorrow own = OSV_TRY(MemberBorrow::take(view->borrows, rule.view));
    // The new cursor gets its own clone of the path, a new reference to the same document and the
    // same root.
    return new_node_object(CursorData{
        view->cursor.path.clone(), PyRef::borrow(view->cursor.document.get()), view->cursor.root});
  });
}

// The setter is null, so `node` is read-only.
PyGetSetDef g_view_getsets[] = {
    {"node", &view_node, nullptr,
     "The [`OstrevaneNode`] cursor for this view's node: a metadata-bearing handle\n"
     "exposing comments, source location, style, anchor, and tag.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char kViewDoc[] =
    "A live proxy onto a nested node of a [`OstrevaneDocument`], addressed by path.";

PyType_Slot g_view_slots[] = {
    {Py_tp_doc, const_cast<char*>(kViewDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&cursor_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&view_repr)},
    {Py_mp_subscript, reinterpret_cast<void*>(&view_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(&view_ass_subscript)},
    {Py_mp_length, reinterpret_cast<void*>(&view_length)},
    {Py_sq_contains, reinterpret_cast<void*>(&view_contains)},
    {Py_tp_methods, g_view_methods},
    {Py_tp_getset, g_view_getsets},
    {0, nullptr},
};

// No tp_new: instances come only from item access, with their cursor.
PyType_Spec g_view_spec = {
    "_ostrevane.OstrevaneDocumentView",
    static_cast<int>(sizeof(ViewObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    g_view_slots,
};

// Holds the type object once `lazy_type_object` has created it; every function below reads it
// through `document_view_type_object`.
OnceCell<PyObject> g_view_type;

}  // namespace

PyResult<PyTypeObject*> document_view_type_object() {
  return lazy_type_object(g_view_type, g_view_spec, "OstrevaneDocumentView");
}

PyResult<PyRef> new_view_object(CursorData cursor) {
  PyTypeObject* type = OSV_TRY(document_view_type_object());
  return new_cursor_object(type, std::move(cursor));
}

PyResult<bool> is_document_view(PyObject* obj) {
  PyTypeObject* type = OSV_TRY(document_view_type_object());
  // The exact type is compared first, and PyType_IsSubtype then accepts subclasses as well.
  return Py_TYPE(obj) == type || PyType_IsSubtype(Py_TYPE(obj), type);
}

// Prepares a view's value for a writer: it fails with ValueError when `check_alias_expansion`
// rejects the expansion of the view's aliases, passing `subject` on for the message, and otherwise
// returns what the view's `to_dict` gives.
PyResult<PyRef> view_values_for_writer(PyObject* view, std::string_view subject) {
  // The check runs under the borrows of to_dict; no Python code runs
  // between it and the call below, so to_dict converts the tree it checked.
  OSV_TRY(read_view(view, view_borrow("to_dict"),
                    [&](DocumentReader& reader, const YamlNode& node) -> PyResult<void> {
                      Result<void, ExpansionLimitError> bounded =
                          check_alias_expansion(reader.root(), node, subject);
                      if (!bounded) {
                        return std::unexpected(
                            PyError::builtin(PyExc_ValueError, std::move(bounded.error().message)));
                      }
                      return {};
                    }));
  // The method is looked up by name and called with no arguments, and `to_dict` takes its own
  // borrows; those of the check have been given back by then.
  return checked(PyObject_CallMethod(view, "to_dict", nullptr));
}

}  // namespace ostrevane::ffi
