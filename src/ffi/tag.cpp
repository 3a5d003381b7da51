/*
 * Implements the borrow counters, the class glue and the OstrevaneTag class. A borrow is a
 * compare-and-swap on the counter's signed count, and each thread keeps a list of the counters it
 * holds, so `conflict_error` can tell re-entry from another thread's borrow. OstrevaneTag's class
 * object is built on first use from `g_tag_spec`. `tag_new` checks its arguments and hands off to
 * `new_tag_object`, which makes sure the tag is an exact str with a UTF-8 form, allocates the
 * instance and constructs its counter in place. The deallocator undoes this in reverse: untrack,
 * clear both references, destroy the counter, free.
 */
#include "ffi/tag.hpp"

#include <new>
#include <vector>

#include "ffi/args.hpp"
#include "ffi/entry_guard.hpp"

namespace ostrevane::ffi {

// ---------------------------------------------------------------------------
// Borrow counters.

namespace {

// The counters this thread holds a borrow of, one entry per borrow, in the
// order taken. Borrows last one member call and nest only by re-entry, so
// the list stays short; it grows only when a thread first nests deeper.
struct HeldBorrows {
  // The first 16 entries live inline and later ones in `more` at index i - kInline; with size 18,
  // entries 16 and 17 are more[0] and more[1].
  static constexpr std::size_t kInline = 16;
  const BorrowCounter* inline_[kInline];
  std::vector<const BorrowCounter*> more;
  // Counts every entry, inline and spilled, so `more.size()` is always the larger of size -
  // kInline and zero.
  std::size_t size = 0;

  void push(const BorrowCounter* counter) {
    if (size < kInline) {
      inline_[size] = counter;
    } else {
      more.push_back(counter);
    }
    ++size;
  }
  // Releases come in the reverse order of acquisition, so the entry is
  // found at the top; the search is for safety.
  void remove(const BorrowCounter* counter) noexcept {
    // Searches from the newest entry down, and removes only the innermost match when a counter is
    // held more than once. If the counter is absent, nothing changes.
    for (std::size_t i = size; i > 0; --i) {
      if (at(i - 1) != counter) continue;
      // Shifts the later entries down by one: removing B from [A, B, C] copies C into B's slot,
      // giving [A, C].
      for (std::size_t j = i; j < size; ++j) slot(j - 1) = at(j);
      --size;
      // After the shift the last spilled entry is a duplicate. With size 17 and index 16 removed,
      // size drops to 16 and the vector's single element is popped.
      if (size >= kInline) more.pop_back();
      return;
    }
  }
  // A counter under nested shared borrows appears once per borrow; any one match means this thread
  // holds it.
  bool holds(const BorrowCounter* counter) const noexcept {
    for (std::size_t i = 0; i < size; ++i) {
      if (at(i) == counter) return true;
    }
    return false;
  }

 private:
  const BorrowCounter* at(std::size_t i) const noexcept {
    return i < kInline ? inline_[i] : more[i - kInline];
  }
  const BorrowCounter*& slot(std::size_t i) noexcept {
    return i < kInline ? inline_[i] : more[i - kInline];
  }
};

// Thread-local, so each thread sees only its own borrows, which is what makes re-entry detectable.
thread_local HeldBorrows t_held;

}  // namespace

void BorrowCounter::note_held() noexcept {
  try {
    // Only growth of `more` allocates, so only a thread nested deeper than 16 borrows can reach
    // the catch.
    t_held.push(this);
  } catch (...) {
    // Out of memory for the record: a later conflict on this counter from
    // this thread reads as another thread's, RuntimeError either way.
  }
}

// The borrow may never have been recorded if `note_held` failed; `remove` then finds nothing and
// does nothing.
void BorrowCounter::forget_held() noexcept { t_held.remove(this); }

PyError BorrowCounter::conflict_error(BorrowConflict conflict, const char* message) const {
  // Only re-entry can break an invariant; a borrow of another thread is
  // held by Python code that let this thread run.
  if (conflict == BorrowConflict::Fault && t_held.holds(this)) return PyError::fault(message);
  return PyError::builtin(PyExc_RuntimeError, message);
}

PyResult<void> BorrowCounter::acquire_shared(BorrowConflict conflict) noexcept {
  // On failure, compare_exchange_weak reloads `current`, so the negative check runs again on the
  // fresh value. A spurious failure just retries, and a count of 2 becomes 3.
  std::int64_t current = count_.load(std::memory_order_relaxed);
  do {
    if (current < 0) return std::unexpected(conflict_error(conflict, "Already mutably borrowed"));
  } while (!count_.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed));
  note_held();
  return {};
}

PyResult<void> BorrowCounter::acquire_exclusive(BorrowConflict conflict) noexcept {
  std::int64_t expected = 0;
  // The only allowed move is from 0 to -1, so any shared count or an existing exclusive borrow
  // refuses.
  if (!count_.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
    return std::unexpected(conflict_error(conflict, "Already borrowed"));
  }
  // A borrow is recorded only after the count has actually changed, so a failed attempt leaves no
  // entry.
  note_held();
  return {};
}

PyResult<SharedBorrow> SharedBorrow::take(BorrowCounter& counter,
                                          BorrowConflict conflict) noexcept {
  OSV_TRY(counter.acquire_shared(conflict));
  return SharedBorrow(&counter);
}

PyResult<ExclusiveBorrow> ExclusiveBorrow::take(BorrowCounter& counter,
                                                BorrowConflict conflict) noexcept {
  OSV_TRY(counter.acquire_exclusive(conflict));
  return ExclusiveBorrow(&counter);
}

PyResult<MemberBorrow> MemberBorrow::take(BorrowCounter& counter, BorrowRule rule) noexcept {
  // BorrowKind::None gives a MemberBorrow with a null counter, whose destructor releases nothing.
  switch (rule.kind) {
    case BorrowKind::None:
      return MemberBorrow(nullptr, rule.kind);
    case BorrowKind::Shared:
      OSV_TRY(counter.acquire_shared(rule.conflict));
      break;
    case BorrowKind::Exclusive:
      OSV_TRY(counter.acquire_exclusive(rule.conflict));
      break;
  }
  return MemberBorrow(&counter, rule.kind);
}

// ---------------------------------------------------------------------------
// Class glue.

PyResult<PyTypeObject*> lazy_type_object(OnceCell<PyObject>& cell, PyType_Spec& spec,
                                         const char* name, PyObject* bases) {
  // Once a class is published, later calls return it without creating anything.
  if (PyObject* existing = cell.get()) [[likely]] {
    return reinterpret_cast<PyTypeObject*>(existing);
  }
  PyObject* fresh = type_from_slots(&spec, bases);
  if (fresh == nullptr) {
    // Reports and clears the interpreter's pending error before returning the fault, so no Python
    // error is left set beside it.
    PyErr_WriteUnraisable(nullptr);
    return std::unexpected(
        PyError::fault(std::string("failed to create type object for `") + name + "`"));
  }
  // If another creation published first, that class is returned and this fresh one is dropped by
  // the callback.
  PyObject* stored = cell.publish(fresh, [](PyObject* loser) { Py_DECREF(loser); });
  return reinterpret_cast<PyTypeObject*>(stored);
}

namespace {

PyResult<PyRef> text_to_str(std::string_view text) {
  PyRef str = PyRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!str) return std::unexpected(PyError::fault("could not create a str"));
  return str;
}

}  // namespace

void free_instance(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  if (free_fn == nullptr) {
    // Leaking the object is the only safe way out of a deallocator.
    raise_panic("PyBaseObject_Type should have tp_free");
    PyErr_WriteUnraisable(self);
  } else {
    free_fn(self);
  }
  // The type is read before `self` is freed, because `self` cannot be touched afterwards; an
  // instance of a heap class holds one reference to it.
  Py_DECREF(type);
}

PyResult<PyObject*> alloc_instance(PyTypeObject* type) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  // Falls back to the generic allocator when the class lists no tp_alloc slot.
  PyObject* self = alloc != nullptr ? alloc(type, 0) : PyType_GenericAlloc(type, 0);
  if (self == nullptr) return std::unexpected(PyError::fetch());
  return self;
}

PyResult<PyRef> optional_text_to_py(const std::optional<std::string>& text) {
  if (!text) return PyRef::borrow(Py_None);
  return text_to_str(*text);
}

// ---------------------------------------------------------------------------
// OstrevaneTag.

namespace {

OnceCell<PyObject> g_tag_type;

TagObject* as_tag(PyObject* self) noexcept { return reinterpret_cast<TagObject*>(self); }

// Frees what the instance owns and the instance itself. Shared by tracked and
// untracked classes; a tracked one is untracked by the caller first.
void release_tag(PyObject* self) noexcept {
  TagObject* tag = as_tag(self);
  Py_CLEAR(tag->tag);
  Py_CLEAR(tag->value);
  // An explicit destructor call, matching the placement new in `new_tag_object`.
  tag->borrows.~BorrowCounter();
  free_instance(self);
}

void tag_dealloc_tracked(PyObject* self) noexcept {
  // Untracked before anything is cleared, so the collector never visits an instance that is half
  // torn down.
  PyObject_GC_UnTrack(self);
  release_tag(self);
}

void tag_dealloc_untracked(PyObject* self) noexcept { release_tag(self); }

void tag_dealloc(PyObject* self) noexcept {
  // Checks the instance's actual class rather than assuming the flag from `g_tag_spec`.
  if (PyType_IS_GC(Py_TYPE(self))) {
    tag_dealloc_tracked(self);
  } else {
    tag_dealloc_untracked(self);
  }
}

int tag_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  // The tag is not visited: it is an exact str, which holds no references and cannot be part of a
  // cycle.
  Py_VISIT(as_tag(self)->value);
  return 0;
}

PyObject* tag_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded_call([&]() -> PyResult<PyRef> {
    // Both arguments are required, given either positionally or by keyword.
    static const char* keywords[] = {"tag", "value", nullptr};
    PyObject* tag_obj = nullptr;
    PyObject* value = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:OstrevaneTag", const_cast<char**>(keywords),
                                     &tag_obj, &value)) {
      return std::unexpected(PyError::fetch());
    }
    // Accepts str subclasses; `new_tag_object` later replaces them with an exact str.
    if (!PyUnicode_Check(tag_obj)) {
      PyError error = not_an_instance_error(tag_obj, "str");
      error.add_processing_note("tag");
      return std::unexpected(std::move(error));
    }
    PyResult<PyRef> made = new_tag_object(type, PyRef::borrow(tag_obj), PyRef::borrow(value));
    if (!made) made.error().add_processing_note("tag");
    return made;
  });
}

PyObject* tag_get_tag(PyObject* self, void*) {
  return guarded_call([&]() -> PyResult<PyRef> {
    // The borrow only makes a conflicting exclusive borrow surface as RuntimeError; the stored
    // pointers never change.
    SharedBorrow borrow = OSV_TRY(SharedBorrow::take(as_tag(self)->borrows));
    return PyRef::borrow(as_tag(self)->tag);
  });
}

PyObject* tag_get_value(PyObject* self, void*) {
  return guarded_call([&]() -> PyResult<PyRef> {
    SharedBorrow borrow = OSV_TRY(SharedBorrow::take(as_tag(self)->borrows));
    return PyRef::borrow(as_tag(self)->value);
  });
}

PyObject* tag_repr(PyObject* self) {
  return guarded_call([&]() -> PyResult<PyRef> {
    SharedBorrow borrow = OSV_TRY(SharedBorrow::take(as_tag(self)->borrows));
    // The value is left out of the repr ("..."), so producing it runs no Python code on the value.
    const std::string_view text = tag_text(as_tag(self));
    std::string out;
    out.reserve(text.size() + 22);
    out += "OstrevaneTag('";
    out += text;
    out += "', ...)";
    return text_to_str(out);
  });
}

PyGetSetDef g_tag_getset[] = {
    {"tag", &tag_get_tag, nullptr, nullptr, nullptr},
    {"value", &tag_get_value, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char kTagDoc[] =
    "OstrevaneTag(tag, value)\n--\n\n"
    "A custom-tagged YAML value, returned when `OPT_PASSTHROUGH_TAG` is set and\n"
    "accepted by `dumps` to emit a `!tag value` back out.\n\n"
    "Holds the original tag (e.g. `!mytag`) and the resolved inner `value`.";

PyType_Slot g_tag_slots[] = {
    {Py_tp_doc, const_cast<char*>(kTagDoc)},
    {Py_tp_new, reinterpret_cast<void*>(&tag_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&tag_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(&tag_traverse)},
    {Py_tp_repr, reinterpret_cast<void*>(&tag_repr)},
    {Py_tp_getset, g_tag_getset},
    {0, nullptr},
};

// The value may hold the tag again (a list containing it), so instances take
// part in garbage collection; they never change, so clearing is left to the
// containers in such a cycle.
PyType_Spec g_tag_spec = {
    "_ostrevane.OstrevaneTag",
    static_cast<int>(sizeof(TagObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE,
    g_tag_slots,
};

}  // namespace

PyResult<PyTypeObject*> tag_type_object() {
  return lazy_type_object(g_tag_type, g_tag_spec, "OstrevaneTag");
}

PyResult<PyRef> tag_text_str(std::string_view text) { return text_to_str(text); }

// The text goes through `text_to_str`, so invalid bytes end up as replacement characters in the
// stored str.
PyResult<PyRef> new_tag_object(PyTypeObject* type, std::string tag, PyRef value) {
  PyRef str = OSV_TRY(text_to_str(tag));
  return new_tag_object(type, std::move(str), std::move(value));
}

PyResult<PyRef> new_tag_object(PyTypeObject* type, PyRef tag, PyRef value) {
  Py_ssize_t len = 0;
  // Asking for UTF-8 here makes the str keep it, which is what lets `tag_text` read it later
  // without failing. A str with lone surrogates fails at this point.
  const char* utf8 = PyUnicode_AsUTF8AndSize(tag.get(), &len);
  if (utf8 == nullptr) return std::unexpected(PyError::fetch());
  // A subclass is copied into an exact str built from the UTF-8 just obtained, and the new str's
  // UTF-8 is then requested too.
  if (!PyUnicode_CheckExact(tag.get())) {
    // .tag gives a plain str, whatever the caller passed.
    tag = PyRef::steal(PyUnicode_FromStringAndSize(utf8, len));
    if (!tag || PyUnicode_AsUTF8AndSize(tag.get(), &len) == nullptr) {
      return std::unexpected(PyError::fetch());
    }
  }
  // If allocation fails, `tag` and `value` are still owned by their PyRefs and released on return,
  // which keeps the "consumed on failure" rule.
  PyObject* self = OSV_TRY(alloc_instance(type));
  TagObject* obj = as_tag(self);
  obj->tag = tag.release();
  obj->value = value.release();
  // The memory from tp_alloc holds no constructed counter, so one is made in place; `release_tag`
  // destroys it.
  new (&obj->borrows) BorrowCounter();
  return PyRef::steal(self);
}

std::string_view tag_text(const TagObject* tag) noexcept {
  // The UTF-8 form was made (and is kept by the str) when the instance was.
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(tag->tag, &len);
  // Should not happen, since the UTF-8 form was created with the instance; any error is cleared
  // and an empty view returned.
  if (utf8 == nullptr) [[unlikely]] {
    PyErr_Clear();
    return {};
  }
  return {utf8, static_cast<std::size_t>(len)};
}

PyResult<TagObject*> downcast_tag(PyObject* obj) {
  PyResult<PyTypeObject*> type = tag_type_object();
  if (!type) return std::unexpected(std::move(type.error()));
  // The exact-type comparison comes first so the common case skips the subtype walk.
  if (Py_TYPE(obj) == *type || PyType_IsSubtype(Py_TYPE(obj), *type)) return as_tag(obj);
  return std::unexpected(not_an_instance_error(obj, "OstrevaneTag"));
}

}  // namespace ostrevane::ffi
