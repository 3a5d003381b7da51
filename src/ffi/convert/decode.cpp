#include "ffi/convert/decode.hpp"

#include <algorithm>

#include <datetime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "ffi/convert/detail/list_build.hpp"
#include "ffi/convert/detail/node_py.hpp"
#include "ffi/convert/refusal_place.hpp"
#include "ffi/tag.hpp"
#include "resolver/big_int.hpp"
#include "roundtrip/secret_place.hpp"
#include "util/keyed_hash.hpp"
#include "util/once_cell.hpp"
#include "util/stack_guard.hpp"

namespace ostrevane::ffi {
namespace {

// ---------------------------------------------------------------------------
// KeyCache: key text -> str, one table for the whole process, shared by every
// call. A config's keys repeat within a file and from file to file, so most
// keys are found here and cost no decoding, no allocation and no interning.
//
// The table is a fixed array of kKeySlots slots, each found by the seeded
// hash of its text (direct-mapped): a miss replaces whatever its slot held.
// The table never grows, a stream of distinct keys costs one miss each, and
// keys chosen to share a slot only evict each other. Texts longer than
// kMaxCachedKey are not kept, so the cache holds at most a few MiB.
//
// Slots own one reference to their str and compare against the str's own
// UTF-8 bytes, never against the Value they came from (a document's tree is
// freed while the cache lives on). Every access runs with the interpreter
// lock held, and nothing inside one access can run Python code or release the
// lock (decoding, interning and freeing a str run none), so threads calling
// loads at once see the table whole.

class KeyCache {
 public:
  // New reference to the str of `text` (interned when made), or NULL with a
  // Python error. Lock held.
  PyObject* get(std::string_view text) {
    if (text.size() > kMaxCachedKey) [[unlikely]]
      return make(text);
    if (slots_ == nullptr && !allocate()) return PyErr_NoMemory();
    const std::uint64_t hash = XXH3_64bits_withSeed(text.data(), text.size(), seed_);
    Slot& slot = slots_[hash & (kKeySlots - 1)];
    if (slot.hash == hash && slot.size == text.size() && slot.str != nullptr &&
        std::memcmp(slot.data, text.data(), text.size()) == 0) [[likely]] {
      return Py_NewRef(slot.str);
    }
    PyObject* str = make(text);
    if (str == nullptr) return nullptr;
    const char* bytes = utf8_of(str, text.size());
    if (bytes == nullptr) return str;  // a lone surrogate: correct, just not cached
    PyObject* evicted = slot.str;
    slot = Slot{bytes, text.size(), hash, Py_NewRef(str)};
    Py_XDECREF(evicted);
    return str;
  }

 private:
  static constexpr std::size_t kKeySlots = 8192;  // a power of two
  static constexpr std::size_t kMaxCachedKey = 128;

  struct Slot {
    const char* data;  // the str's own UTF-8 bytes
    std::size_t size;
    std::uint64_t hash;
    PyObject* str;  // NULL: empty slot
  };

  static PyObject* make(std::string_view text) {
    PyObject* str =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
    if (str != nullptr) PyUnicode_InternInPlace(&str);
    return str;
  }

  // The UTF-8 bytes `str` holds for as long as it lives, when they are
  // `size` long; NULL when it has none (lone surrogates).
  static const char* utf8_of(PyObject* str, std::size_t size) {
    if (PyUnicode_IS_COMPACT_ASCII(str)) return static_cast<const char*>(PyUnicode_DATA(str));
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(str, &n);
    if (utf8 == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
    return static_cast<std::size_t>(n) == size ? utf8 : nullptr;
  }

  bool allocate() {
    slots_ = static_cast<Slot*>(std::calloc(kKeySlots, sizeof(Slot)));
    if (slots_ == nullptr) return false;
    seed_ = new_table_hash_key();
    return true;
  }

  // Never freed: the strs stay valid until the interpreter ends, and the
  // table is small.
  Slot* slots_ = nullptr;
  std::uint64_t seed_ = 0;
};

KeyCache g_keys;

// ---------------------------------------------------------------------------
// SharedObjects: text block identity -> the one Python object made for it.
// Only blocks held more than once are entered, so unshared texts never pay
// for a look-up.

class SharedObjects {
 public:
  SharedObjects() = default;
  SharedObjects(const SharedObjects&) = delete;
  SharedObjects& operator=(const SharedObjects&) = delete;
  ~SharedObjects() {
    if (slots_ == nullptr) return;
    for (std::size_t i = 0; i <= mask_; ++i) Py_XDECREF(slots_[i].obj);
    std::free(slots_);
  }

  // Forgets every entry (a new document's blocks may reuse freed addresses).
  void clear() noexcept {
    if (count_ == 0) return;
    for (std::size_t i = 0; i <= mask_; ++i) {
      Py_XDECREF(slots_[i].obj);
      slots_[i] = Slot{0, nullptr};
    }
    count_ = 0;
  }

  // The object stored for `id` (borrowed), or NULL.
  PyObject* find(std::uintptr_t id) const noexcept {
    if (count_ == 0) return nullptr;
    for (std::size_t i = slot_of(id); slots_[i].obj != nullptr; i = (i + 1) & mask_) {
      if (slots_[i].id == id) return slots_[i].obj;
    }
    return nullptr;
  }

  // New reference to the object stored for `id`, else to the one `make`
  // returns (a new reference), stored for the next look-up. NULL with an
  // exception set on failure.
  template <class Make>
  PyObject* find_or_make(std::uintptr_t id, Make&& make) {
    if (PyObject* known = find(id)) return Py_NewRef(known);
    PyObject* obj = make();
    if (obj != nullptr && !insert(id, obj)) {
      Py_DECREF(obj);
      return PyErr_NoMemory();
    }
    return obj;
  }

  // Keeps a reference to `obj` under `id`; false when out of memory.
  bool insert(std::uintptr_t id, PyObject* obj) noexcept {
    if (count_ >= limit_ && !grow()) return false;
    std::size_t i = slot_of(id);
    while (slots_[i].obj != nullptr) i = (i + 1) & mask_;
    slots_[i] = Slot{id, Py_NewRef(obj)};
    ++count_;
    return true;
  }

 private:
  struct Slot {
    std::uintptr_t id;
    PyObject* obj;
  };
  std::size_t slot_of(std::uintptr_t id) const noexcept {
    return static_cast<std::size_t>((id >> 3) * 0x9E3779B97F4A7C15ull >> 20) & mask_;
  }
  bool grow() noexcept {
    const std::size_t n = slots_ == nullptr ? 64 : (mask_ + 1) * 2;
    auto* fresh = static_cast<Slot*>(std::calloc(n, sizeof(Slot)));
    if (fresh == nullptr) return false;
    Slot* old = slots_;
    const std::size_t old_n = old == nullptr ? 0 : mask_ + 1;
    slots_ = fresh;
    mask_ = n - 1;
    limit_ = n - n / 4;
    for (std::size_t j = 0; j < old_n; ++j) {
      if (old[j].obj == nullptr) continue;
      std::size_t k = slot_of(old[j].id);
      while (slots_[k].obj != nullptr) k = (k + 1) & mask_;
      slots_[k] = old[j];
    }
    std::free(old);
    return true;
  }

  Slot* slots_ = nullptr;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
  std::size_t limit_ = 0;
};

// The identity of a long String or BigInt text that other values may share
// (alias expansion clones them); 0 otherwise.
std::uintptr_t shared_text_id(const Value& v) noexcept {
  if (!v.text_maybe_shared()) return 0;
  const auto id = reinterpret_cast<std::uintptr_t>(v.text_identity());
  // A block could in principle back both a String and a BigInt; the low bit
  // (free: blocks are aligned) keeps their objects apart. Borrowed texts are
  // Strings only, and their first bytes never lie inside a block.
  return id | (v.kind() == ValueKind::BigInt ? 1 : 0);
}

// Whether a mapping holds a merge key left for the conversion.
bool holds_merge_key(const Value& mapping) noexcept {
  for (const ValuePair& pair : mapping.pairs()) {
    if (pair.key.kind() == ValueKind::Tagged && is_merge_marker(pair.key)) return true;
  }
  return false;
}

// Whether a key is the text "<<", under any custom tags.
bool is_merge_text(const Value& key) noexcept {
  const Value* k = &key;
  while (k->kind() == ValueKind::Tagged) k = &k->inner();
  return k->kind() == ValueKind::String && k->text() == "<<";
}

PyObject* str_of(std::string_view text) noexcept {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
}


// apply_tag_callbacks, with the str of the tag's name and the str of the
// whole tag (for an OstrevaneTag) made by `name_str` and `tag_str`, each
// asked only when needed: they return a new reference, or NULL with an
// error raised.
template <class NameStr, class TagStr>
PyResult<PyRef> run_tag_callbacks(PyRef value, const TagOptions& options, NameStr&& name_str,
                                  TagStr&& tag_str) {
  if (options.tags != nullptr || options.tag_handler != nullptr) {
    PyRef name = PyRef::steal(name_str());
    if (!name) return std::unexpected(PyError::fetch());
    if (options.tags != nullptr) {
      PyObject* found = nullptr;
      const int rc = PyDict_GetItemRef(options.tags, name.get(), &found);
      if (rc < 0) return std::unexpected(PyError::fetch());
      if (rc > 0) {
        PyRef callback = PyRef::steal(found);
        PyObject* result = PyObject_CallOneArg(callback.get(), value.get());
        if (result == nullptr) return std::unexpected(PyError::fetch());
        return PyRef::steal(result);
      }
    }
    if (options.tag_handler != nullptr) {
      PyObject* args[] = {name.get(), value.get()};
      PyObject* result = PyObject_Vectorcall(options.tag_handler, args, 2, nullptr);
      if (result == nullptr) return std::unexpected(PyError::fetch());
      return PyRef::steal(result);
    }
  }
  if (options.passthrough_tag) {
    PyTypeObject* type = OSV_TRY(tag_type_object());
    PyRef tag = PyRef::steal(tag_str());
    if (!tag) return std::unexpected(PyError::fetch());
    return new_tag_object(type, std::move(tag), std::move(value));
  }
  return value;
}

// The place of `v` when it is tagged, else of the first tagged value inside
// it, in pre-order.
std::optional<ValuePlace> first_tag_place(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Tagged:
      if (v.tag_place().known()) return v.tag_place();
      return first_tag_place(v.inner());
    case ValueKind::Sequence:
      for (const Value& item : v.items()) {
        std::optional<ValuePlace> place;
        with_stack_guard([&] { place = first_tag_place(item); });
        if (place) return place;
      }
      return std::nullopt;
    case ValueKind::Mapping:
      for (const ValuePair& pair : v.pairs()) {
        std::optional<ValuePlace> place;
        with_stack_guard([&] {
          place = first_tag_place(pair.key);
          if (!place) place = first_tag_place(pair.value);
        });
        if (place) return place;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// The recursive conversion. Internally a failure is NULL, with the error
// either pending in the interpreter or kept in `error_` (errors that are
// already PyError values); `take_error` hands over whichever it is.

class Converter {
 public:
  explicit Converter(const TagOptions& options)
      : options_(options), merges_left_(loaded_tags_for(options) == LoadedTags::Called) {}

  // New reference, or NULL on failure.
  PyObject* convert(const Value& v, unsigned depth);

  PyError take_error() {
    if (error_) return std::move(*error_);
    return PyError::fetch();
  }

  // take_error(), with a refusal of the key budget placed in `road`'s text
  // where the refused key of document `document` stands, when it can be
  // found (refusal_place.hpp). `road` may be null: no text to look in.
  PyError take_error(const PlainRoadText* road, std::size_t document) {
    if (!locating_ || road == nullptr) return take_error();
    locating_ = false;
    std::vector<KeyPathStep> steps = std::move(refused_path_);
    refused_path_.clear();
    std::reverse(steps.begin(), steps.end());
    const std::optional<TextPlace> place = locate_refused_key(*road, document, steps);
    if (!place) return take_error();
    error_.reset();
    return refuse_colliding_keys(place, std::nullopt);
  }

  // Called between documents whose trees are freed in turn: a later tree's
  // texts may sit at the addresses of an earlier one's.
  void forget_shared_texts() noexcept {
    shared_.clear();
    tag_names_.clear();
    tag_strs_.clear();
    merge_sources_.clear();
  }

 private:
  PyObject* child(const Value& v, unsigned depth) {
    if ((depth & 7u) == 0) [[unlikely]] {
      if (depth >= kDeepFrom) [[unlikely]]
        return convert_deep(v, depth);
      return with_stack_guard([&] { return convert(v, depth); });
    }
    return convert(v, depth);
  }
  // Below this depth a subtree is converted by convert_deep.
  static constexpr unsigned kDeepFrom = 64;
  // convert() over an explicit stack of open containers. Alias expansion
  // nests values far deeper than any text can (a chain of aliases, each
  // nesting the last a thousand levels deeper, reaches a hundred thousand
  // levels): a native frame per level would walk megabytes of stack that no
  // cache holds, costing many times what the same nodes cost side by side.
  PyObject* convert_deep(const Value& root, unsigned depth);
  PyObject* fail(PyError error) {
    error_.emplace(std::move(error));
    return nullptr;
  }
  // One step of the way down to a refused key, noted as the conversion
  // unwinds from the refusal (innermost first); nothing otherwise, so a
  // conversion that succeeds keeps no way.
  void note(KeyPathStep::Kind kind, std::size_t index) {
    if (locating_) [[unlikely]]
      refused_path_.push_back(KeyPathStep{kind, index, PyRef(), false});
  }
  // A step into pair `index` of `mapping`, whose key the dict got as `key`
  // (null when making it failed).
  void note(KeyPathStep::Kind kind, const Value& mapping, std::size_t index, PyObject* key) {
    if (locating_) [[unlikely]] {
      refused_path_.push_back(
          KeyPathStep{kind, index, PyRef::borrow(key), holds_merge_key(mapping)});
    }
  }
  template <class T>
  PyObject* unwrap(PyResult<T> result) {
    if (!result) return fail(std::move(result.error()));
    return result->release();
  }

  PyObject* text_object(const Value& v);
  PyObject* sequence(const Value& v, unsigned depth);
  PyObject* mapping(const Value& v, unsigned depth);
  PyObject* merge(PyObject* dict, detail::DictKeys& keys, const Value& marker,
                  const Value& source, unsigned depth, bool& slot_taken);
  PyObject* merge_source(const Value& source, unsigned depth);
  PyObject* key(const Value& k, unsigned depth);
  PyObject* hashable_key(const Value& k);
  PyObject* key_not_hashable(const Value& k);
  // What a key insertion that failed (`step`) becomes: the refusal of the
  // key budget, or of a key that cannot be hashed.
  PyObject* key_failed(const Value& k, detail::KeyStep step);
  // The key without the custom tags that the load drops (no callback takes
  // them, no tag object keeps them): "!t [a]" is the key ("a",), as if
  // untagged. Null with a failure when the lookup of a tag's callback fails.
  const Value* loaded_key(const Value& k);

  PyObject* tagged(const Value& v, PyObject* inner);
  // A new reference to the str made for the tag block `tag` in `cache`,
  // made by `make` the first time.
  template <class Make>
  static PyObject* tag_object(SharedObjects& cache, const SharedText& tag, Make&& make);

  // An open container of convert_deep: the dict being filled (none for a
  // sequence, whose items wait in deep_items_ until the list is made whole,
  // nor for a Tagged value, whose inner value is pending), the next item or
  // pair, and the key waiting for its value.
  struct DeepOpen {
    const Value* v;
    PyObject* obj;
    PyObject* key;
    std::size_t next;
    detail::DictKeys keys;
  };
  std::vector<DeepOpen> deep_open_;
  std::vector<PyObject*> deep_items_;

  const TagOptions& options_;
  // Whether mappings may hold merge keys that the decoder left for the tag
  // callbacks (LoadedTags::Called).
  const bool merges_left_;
  SharedObjects shared_;
  // Tag blocks (decoded values share one per tag text) to the strs of
  // their names and of themselves: a long tag on many values is one str.
  SharedObjects tag_names_;
  SharedObjects tag_strs_;
  // Blocks that alias copies share, to what they converted to as merge
  // sources (merge_source).
  SharedObjects merge_sources_;
  // What keys of one hash cost the dicts of the call.
  KeyCollisionBudget key_budget_;
  // Whether the budget refused a key and the way to it is being noted.
  bool locating_ = false;
  std::vector<KeyPathStep> refused_path_;
  std::optional<PyError> error_;
};

PyObject* Converter::convert(const Value& v, unsigned depth) {
  switch (v.kind()) {
    case ValueKind::Null:
      return Py_NewRef(Py_None);
    case ValueKind::Bool:
      return Py_NewRef(v.as_bool() ? Py_True : Py_False);
    case ValueKind::Int:
      return PyLong_FromLongLong(v.as_int());
    case ValueKind::Float:
      return PyFloat_FromDouble(v.as_float());
    case ValueKind::String:
    case ValueKind::BigInt:
      return text_object(v);
    case ValueKind::Timestamp:
      return unwrap(timestamp_to_py(v.as_timestamp()));
    case ValueKind::Sequence:
      return sequence(v, depth);
    case ValueKind::Mapping:
      return mapping(v, depth);
    case ValueKind::Tagged: {
      PyObject* inner = child(v.inner(), depth + 1);
      if (inner == nullptr) {
        note(KeyPathStep::Kind::Tagged, 0);
        return nullptr;
      }
      return tagged(v, inner);
    }
  }
  return Py_NewRef(Py_None);
}

PyObject* Converter::tagged(const Value& v, PyObject* inner) {
  const SharedText& tag = v.tag_text();
  return unwrap(run_tag_callbacks(
      PyRef::steal(inner), options_,
      [&] { return tag_object(tag_names_, tag, [&] { return str_of(tag_name(tag.view())); }); },
      [&] {
        return tag_object(tag_strs_, tag, [&]() -> PyObject* {
          PyResult<PyRef> str = tag_text_str(tag.view());
          if (!str) {
            std::move(str.error()).raise();
            return nullptr;
          }
          return str->release();
        });
      }));
}

template <class Make>
PyObject* Converter::tag_object(SharedObjects& cache, const SharedText& tag, Make&& make) {
  // Blocks live as long as the trees being converted, so an address names
  // one text for the whole conversion (forget_shared_texts() ends it).
  return cache.find_or_make(reinterpret_cast<std::uintptr_t>(tag.identity()),
                            std::forward<Make>(make));
}

PyObject* Converter::convert_deep(const Value& root, unsigned depth) {
  // A list is made once its items are done, so that it is filled while
  // still in the cache, not after a whole subtree of other objects has
  // pushed it out.
  // The stacks are kept for the next subtree (a chain of aliases enters
  // here once per link): they start empty and end empty.
  std::vector<DeepOpen>& open = deep_open_;
  std::vector<PyObject*>& items_done = deep_items_;
  const std::size_t open_base = open.size();
  const std::size_t items_base = items_done.size();
  const auto fail_all = [&]() -> PyObject* {
    // The open containers are the way down to what failed.
    for (std::size_t i = open.size(); locating_ && i-- > open_base;) {
      const DeepOpen& o = open[i];
      switch (o.v->kind()) {
        case ValueKind::Sequence:
          note(KeyPathStep::Kind::Item, o.next);
          break;
        case ValueKind::Mapping:
          // No key yet: it was the key that failed.
          note(o.key != nullptr ? KeyPathStep::Kind::Value : KeyPathStep::Kind::Key, *o.v, o.next,
               o.key);
          break;
        default:
          note(KeyPathStep::Kind::Tagged, 0);
          break;
      }
    }
    for (std::size_t i = open_base; i < open.size(); ++i) {
      Py_XDECREF(open[i].obj);
      Py_XDECREF(open[i].key);
    }
    for (std::size_t i = items_base; i < items_done.size(); ++i) Py_DECREF(items_done[i]);
    open.resize(open_base);
    items_done.resize(items_base);
    return nullptr;
  };
  const Value* next = &root;
  PyObject* done = nullptr;
  for (;;) {
    if (next != nullptr) {
      // Start on `next`: a container is opened and its first child is next;
      // anything else is converted at once.
      const Value& v = *next;
      next = nullptr;
      const auto level = static_cast<unsigned>(depth + open.size() - open_base);
      switch (v.kind()) {
        case ValueKind::Sequence: {
          const ValueList& items = v.items();
          if (items.empty()) {
            done = PyList_New(0);
            if (done == nullptr) return fail_all();
            break;
          }
          open.push_back(DeepOpen{&v, nullptr, nullptr, 0, {}});
          next = &items[0];
          continue;
        }
        case ValueKind::Mapping: {
          const ValuePairList& pairs = v.pairs();
          if (merges_left_ && holds_merge_key(v)) [[unlikely]] {
            // Merged as its pairs are converted, which this walk does not do.
            done = with_stack_guard([&] { return mapping(v, level); });
            if (done == nullptr) return fail_all();
            break;
          }
          PyObject* dict = pairs.size() > 5
                               ? _PyDict_NewPresized(static_cast<Py_ssize_t>(pairs.size()))
                               : PyDict_New();
          if (dict == nullptr) return fail_all();
          if (pairs.empty()) {
            done = dict;
            break;
          }
          open.push_back(DeepOpen{&v, dict, nullptr, 0, {}});
          open.back().keys.expect(pairs.size());
          PyObject* k = key(pairs[0].key, level);
          if (k == nullptr) return fail_all();
          open.back().key = k;
          next = &pairs[0].value;
          continue;
        }
        case ValueKind::Tagged:
          open.push_back(DeepOpen{&v, nullptr, nullptr, 0, {}});
          next = &v.inner();
          continue;
        default:
          done = convert(v, level);
          if (done == nullptr) return fail_all();
          break;
      }
    }
    // `done` is complete: hand it to the innermost open container, closing
    // every container that it completes in turn.
    while (next == nullptr) {
      if (open.size() == open_base) return done;
      DeepOpen& top = open.back();
      const auto level = static_cast<unsigned>(depth + open.size() - open_base - 1);
      switch (top.v->kind()) {
        case ValueKind::Sequence: {
          const ValueList& items = top.v->items();
          items_done.push_back(done);
          if (++top.next < items.size()) {
            next = &items[top.next];
            break;
          }
          const std::size_t n = items.size();
          done = PyList_New(static_cast<Py_ssize_t>(n));
          if (done == nullptr) return fail_all();
          PyObject** first = items_done.data() + (items_done.size() - n);
          for (std::size_t i = 0; i < n; ++i) {
            PyList_SET_ITEM(done, static_cast<Py_ssize_t>(i), first[i]);
          }
          items_done.resize(items_done.size() - n);
          open.pop_back();
          break;
        }
        case ValueKind::Mapping: {
          const ValuePairList& pairs = top.v->pairs();
          const detail::KeyStep step = top.keys.set_item(top.obj, top.key, done, key_budget_);
          Py_DECREF(done);
          if (step != detail::KeyStep::Done) [[unlikely]] {
            key_failed(pairs[top.next].key, step);
            note(KeyPathStep::Kind::Key, *top.v, top.next, top.key);
            // Closed here, so that fail_all notes the containers around it.
            Py_CLEAR(top.key);
            Py_DECREF(top.obj);
            open.pop_back();
            return fail_all();
          }
          Py_CLEAR(top.key);
          if (++top.next < pairs.size()) {
            PyObject* k = key(pairs[top.next].key, level);
            if (k == nullptr) return fail_all();
            top.key = k;
            next = &pairs[top.next].value;
          } else {
            done = top.obj;
            open.pop_back();
          }
          break;
        }
        default: {
          const Value* tagged_value = top.v;
          open.pop_back();
          done = tagged(*tagged_value, done);
          if (done == nullptr) return fail_all();
          break;
        }
      }
    }
  }
}

PyObject* Converter::text_object(const Value& v) {
  const std::uintptr_t id = shared_text_id(v);
  if (id != 0) {
    if (PyObject* known = shared_.find(id)) return Py_NewRef(known);
  }
  PyObject* obj = v.kind() == ValueKind::String
                      ? str_of(v.text())
                      : unwrap(py_int_from_digits(v.text(), v.big_int_base()));
  if (obj != nullptr && id != 0 && !shared_.insert(id, obj)) {
    Py_DECREF(obj);
    return PyErr_NoMemory();
  }
  return obj;
}

PyObject* Converter::sequence(const Value& v, unsigned depth) {
  const ValueList& items = v.items();
  return detail::build_list(items.size(), [&](std::size_t i) {
    PyObject* item = child(items[i], depth + 1);
    if (item == nullptr) [[unlikely]]
      note(KeyPathStep::Kind::Item, i);
    return item;
  });
}

PyObject* Converter::mapping(const Value& v, unsigned depth) {
  // Not presized: a presized dict gets a key table for any kind of key,
  // half as large again per entry as the table of str keys that a growing
  // dict keeps, slower to look up, and past 512 bytes outside pymalloc.
  const ValuePairList& pairs = v.pairs();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  detail::DictKeys keys;
  keys.expect(pairs.size());
  bool slot_taken = false;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const ValuePair& pair = pairs[i];
    if (pair.key.kind() == ValueKind::Tagged && is_merge_marker(pair.key)) [[unlikely]] {
      if (merge(dict.get(), keys, pair.key, pair.value, depth, slot_taken) == nullptr) {
        note(KeyPathStep::Kind::Merge, i);
        return nullptr;
      }
      continue;
    }
    PyObject* k = key(pair.key, depth);
    if (k == nullptr) {
      note(KeyPathStep::Kind::Key, v, i, nullptr);
      return nullptr;
    }
    PyObject* value = child(pair.value, depth + 1);
    if (value == nullptr) {
      note(KeyPathStep::Kind::Value, v, i, k);
      Py_DECREF(k);
      return nullptr;
    }
    const detail::KeyStep step = keys.set_item(dict.get(), k, value, key_budget_);
    Py_DECREF(value);
    if (step != detail::KeyStep::Done) [[unlikely]] {
      key_failed(pair.key, step);
      note(KeyPathStep::Kind::Key, v, i, k);
      Py_DECREF(k);
      return nullptr;
    }
    Py_DECREF(k);
    // A quoted or otherwise tagged "<<" replaced what the merges kept there.
    if (slot_taken && is_merge_text(pair.key)) [[unlikely]]
      slot_taken = false;
  }
  return dict.release();
}

// A merge key the decoder left for the callbacks: its source is converted,
// callbacks and all, then merged by the node-tree roads' rule. Returns the
// dict (borrowed), or nullptr on failure.
PyObject* Converter::merge(PyObject* dict, detail::DictKeys& keys, const Value& marker,
                           const Value& source, unsigned depth, bool& slot_taken) {
  PyRef converted = PyRef::steal(merge_source(source, depth));
  if (!converted) return nullptr;
  // Leftovers go under the marker's name: "<<", or the text of a key tagged
  // "!!merge" under YAML 1.2.
  const bool merged = detail::merge_pair(
      dict, keys, key_budget_, converted.get(),
      [&] { return g_keys.get(marker.inner().text()); }, slot_taken);
  if (merged) return dict;
  // Refused at the merge key, whose place the marker keeps.
  if (key_budget_.passed()) return key_failed(marker, detail::KeyStep::Refused);
  return nullptr;
}

// A merge source as the conversion gives it, except that a source met
// again is converted once, as a source, and its object merged again
// wherever it is merged: a source that alias copies share (the merged
// mapping of an earlier link, say), or one inside a block that they share
// (its copies are the same values at the same addresses). A chain of links,
// each merging the one before, then costs each link the pairs it merges, not
// the conversion of every link before it again; nor does each copy of a
// block merge its nested sources again. The values merged from such a
// source are shared by the mappings that merge it, as on the roads that
// read node trees. Items of a merge list are sources each. New reference, or
// nullptr on failure.
PyObject* Converter::merge_source(const Value& source, unsigned depth) {
  std::uintptr_t id = 0;
  if (source.kind() == ValueKind::Mapping) {
    id = reinterpret_cast<std::uintptr_t>(source.pairs().identity());
  } else if (source.kind() == ValueKind::Tagged) {
    id = reinterpret_cast<std::uintptr_t>(source.tagged_identity());
  }
  if (id != 0) {
    if (PyObject* known = merge_sources_.find(id)) return Py_NewRef(known);
  }
  PyObject* obj = nullptr;
  if (source.kind() == ValueKind::Sequence) {
    const ValueList& items = source.items();
    obj = detail::build_list(items.size(), [&](std::size_t i) {
      PyObject* item = with_stack_guard([&] { return merge_source(items[i], depth + 1); });
      if (item == nullptr) note(KeyPathStep::Kind::Item, i);
      return item;
    });
  } else {
    obj = child(source, depth + 1);
  }
  if (obj != nullptr && id != 0 && !merge_sources_.insert(id, obj)) {
    Py_DECREF(obj);
    return PyErr_NoMemory();
  }
  return obj;
}

// A failed insertion of the key `k`: see refuse_unhashable_key. Its place is
// that of the key when a tag callback made it, else that of the first
// tagged value inside it (an untagged key is a str, a number or a tuple of
// such, always hashable: only a callback's result can fail).
PyObject* Converter::key_not_hashable(const Value& k) {
  std::optional<ValuePlace> place;
  with_stack_guard([&] { place = first_tag_place(k); });
  return fail(refuse_unhashable_key(place ? std::optional(TextPlace{place->line, place->column})
                                          : std::nullopt,
                                    std::nullopt));
}

PyObject* Converter::key_failed(const Value& k, detail::KeyStep step) {
  if (step != detail::KeyStep::Refused) return key_not_hashable(k);
  // The way down to the key is noted from here on, for take_error to find
  // its place in the text. Without one, the key's own tag, or the first
  // one inside it, is the place the values keep.
  locating_ = true;
  refused_path_.clear();
  std::optional<ValuePlace> place;
  with_stack_guard([&] { place = first_tag_place(k); });
  return fail(refuse_colliding_keys(
      place ? std::optional(TextPlace{place->line, place->column}) : std::nullopt,
      std::nullopt));
}

const Value* Converter::loaded_key(const Value& k) {
  const Value* v = &k;
  while (v->kind() == ValueKind::Tagged && !is_merge_marker(*v)) {
    if (options_.tag_handler != nullptr || options_.passthrough_tag) return v;
    if (options_.tags == nullptr) {
      v = &v->inner();
      continue;
    }
    const SharedText& tag = v->tag_text();
    PyObject* name =
        tag_object(tag_names_, tag, [&] { return str_of(tag_name(tag.view())); });
    if (name == nullptr) return nullptr;
    PyObject* found = nullptr;
    const int rc = PyDict_GetItemRef(options_.tags, name, &found);
    Py_DECREF(name);
    if (rc < 0) return nullptr;
    Py_XDECREF(found);
    if (rc > 0) return v;
    v = &v->inner();
  }
  return v;
}

PyObject* Converter::key(const Value& k, unsigned depth) {
  switch (k.kind()) {
    case ValueKind::String:
      return g_keys.get(k.text());
    case ValueKind::Sequence:
    case ValueKind::Mapping:
      return with_stack_guard([&] { return hashable_key(k); });
    case ValueKind::Tagged: {
      const Value* loaded = loaded_key(k);
      if (loaded == nullptr) return nullptr;
      if (loaded != &k) return key(*loaded, depth);
      return child(k, depth + 1);
    }
    default:
      return child(k, depth + 1);
  }
}

// Collections as tuples, all the way down; any other value as the plain
// conversion gives it, with key caches of its own.
PyObject* Converter::hashable_key(const Value& k) {
  if (k.kind() == ValueKind::Sequence) {
    const ValueList& items = k.items();
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyObject* item = with_stack_guard([&] { return hashable_key(items[i]); });
      if (item == nullptr) return nullptr;
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
  }
  if (k.kind() == ValueKind::Mapping) {
    const ValuePairList& pairs = k.pairs();
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(pairs.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      PyRef first = PyRef::steal(with_stack_guard([&] { return hashable_key(pairs[i].key); }));
      if (!first) return nullptr;
      PyRef second = PyRef::steal(with_stack_guard([&] { return hashable_key(pairs[i].value); }));
      if (!second) return nullptr;
      PyObject* two = PyTuple_Pack(2, first.get(), second.get());
      if (two == nullptr) return nullptr;
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), two);
    }
    return tuple.release();
  }
  if (k.kind() == ValueKind::Tagged) {
    const Value* loaded = loaded_key(k);
    if (loaded == nullptr) return nullptr;
    if (loaded != &k) return with_stack_guard([&] { return hashable_key(*loaded); });
  }
  Converter scalar(options_);
  PyObject* obj = with_stack_guard([&] { return scalar.convert(k, 0); });
  if (obj == nullptr && scalar.error_) error_ = std::move(scalar.error_);
  return obj;
}

// ---------------------------------------------------------------------------
// The datetime C API, imported once per process (first store wins).

OnceCell<PyDateTime_CAPI> g_datetime_api;

PyResult<PyDateTime_CAPI*> datetime_api() {
  if (PyDateTime_CAPI* api = g_datetime_api.get()) [[likely]] {
    return api;
  }
  PyRef module;
  {
    // The first import runs the module's Python code. Its own failure is
    // what the caller gets: an interrupt that arrived meanwhile (or while
    // the text was read) stays KeyboardInterrupt, which the capsule import
    // would replace by ImportError.
    PausedCollector::ResumedCollector resumed;
    module = PyRef::steal(PyImport_ImportModule("datetime"));
  }
  if (!module) return std::unexpected(PyError::fetch());
  PyRef capsule = PyRef::steal(PyObject_GetAttrString(module.get(), "datetime_CAPI"));
  if (!capsule) return std::unexpected(PyError::fetch());
  auto* api =
      static_cast<PyDateTime_CAPI*>(PyCapsule_GetPointer(capsule.get(), PyDateTime_CAPSULE_NAME));
  if (api == nullptr) return std::unexpected(PyError::fetch());
  // The capsule lives as long as the datetime module: nothing to release.
  PyDateTime_CAPI* stored = g_datetime_api.publish(api, [](PyDateTime_CAPI*) {});
  // datetime.h's own pointer for this file, kept in step for its macros.
  PyDateTimeAPI = stored;
  return stored;
}

PyResult<PyRef> checked(PyObject* obj) {
  if (obj == nullptr) return std::unexpected(PyError::fetch());
  return PyRef::steal(obj);
}

// datetime.timezone(timedelta(minutes=offset)), looked up anew each time.
PyResult<PyRef> fixed_timezone(PyDateTime_CAPI* api, std::int32_t offset_minutes) {
  PyRef delta =
      OSV_TRY(checked(api->Delta_FromDelta(0, offset_minutes * 60, 0, 1, api->DeltaType)));
  PyRef tz;
  {
    // The import goes through builtins.__import__ and the lookup through
    // whatever sys.modules holds: both may run code of the caller.
    PausedCollector::ResumedCollector resumed;
    PyRef module = OSV_TRY(checked(PyImport_ImportModule("datetime")));
    PyRef timezone = OSV_TRY(checked(PyObject_GetAttrString(module.get(), "timezone")));
    tz = OSV_TRY(checked(PyObject_CallOneArg(timezone.get(), delta.get())));
  }
  if (!PyObject_TypeCheck(tz.get(), api->TZInfoType)) {
    return std::unexpected(
        PyError::builtin(PyExc_TypeError, "datetime.timezone did not return a tzinfo instance"));
  }
  return tz;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public operations.

PyError secret_placed_error(ExcClass cls, std::string_view message, const SecretMark& mark) {
  std::string text(message);
  text += ' ';
  const Span& at = mark.secret->span;
  append_secret_place(text, instance_path_to(*mark.root, *mark.secret), at);
  return placed_error(cls, text, at.line, at.column, mark.file);
}

PyError refuse_unhashable_key(std::optional<TextPlace> place,
                              std::optional<std::string_view> file) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return PyError::fetch();
  PyError cause = PyError::fetch();
  constexpr std::string_view kMessage = "mapping key is not hashable in Python";
  PyError error = place && place->secret != nullptr
                      ? secret_placed_error(ExcClass::DecodeError, kMessage, *place->secret)
                  : place ? located_error(ExcClass::DecodeError, kMessage, place->line,
                                          place->column, file)
                          : PyError::lazy(ExcClass::DecodeError, std::string(kMessage));
  error.set_cause(std::move(cause));
  return error;
}

PyError refuse_colliding_keys(std::optional<TextPlace> place,
                              std::optional<std::string_view> file) {
  return place && place->secret != nullptr
             ? secret_placed_error(ExcClass::ParseError, kKeyCollisionMessage, *place->secret)
         : place ? located_error(ExcClass::ParseError, kKeyCollisionMessage, place->line,
                                 place->column, file)
                 : PyError::lazy(ExcClass::ParseError, std::string(kKeyCollisionMessage));
}

PyResult<CalledTags> called_tags_for(const TagOptions& options) {
  CalledTags called;
  if (options.tag_handler != nullptr || options.passthrough_tag) return called;
  called.every = false;
  if (options.tags == nullptr) return called;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // No Python code runs in the walk: the keys are exact strs.
  while (PyDict_Next(options.tags, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) {
      called.every = true;
      called.names.clear();
      return called;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) {
      // A lone surrogate, which the lookup's text may match: every tag.
      PyErr_Clear();
      called.every = true;
      called.names.clear();
      return called;
    }
    called.names.emplace_back(text, static_cast<std::size_t>(size));
  }
  std::sort(called.names.begin(), called.names.end());
  return called;
}

PyResult<PyRef> apply_tag_callbacks(std::string_view tag, PyRef value, const TagOptions& options) {
  return run_tag_callbacks(
      std::move(value), options, [&] { return str_of(tag_name(tag)); },
      [&]() -> PyObject* {
        PyResult<PyRef> str = tag_text_str(tag);
        if (!str) {
          std::move(str.error()).raise();
          return nullptr;
        }
        return str->release();
      });
}

struct SharedTagStrs::Objects {
  SharedObjects names;
  SharedObjects strs;
};

SharedTagStrs::SharedTagStrs() : objects_(std::make_unique<Objects>()) {}
SharedTagStrs::~SharedTagStrs() = default;

PyResult<PyRef> apply_tag_callbacks(std::string_view tag, bool shared, PyRef value,
                                    const TagOptions& options, SharedTagStrs& strs) {
  if (!shared) return apply_tag_callbacks(tag, std::move(value), options);
  const auto id = reinterpret_cast<std::uintptr_t>(tag.data());
  const auto cached = [&](SharedObjects& cache, auto&& make) -> PyObject* {
    return cache.find_or_make(id, make);
  };
  return run_tag_callbacks(
      std::move(value), options,
      [&] { return cached(strs.objects_->names, [&] { return str_of(tag_name(tag)); }); },
      [&] {
        return cached(strs.objects_->strs, [&]() -> PyObject* {
          PyResult<PyRef> str = tag_text_str(tag);
          if (!str) {
            std::move(str.error()).raise();
            return nullptr;
          }
          return str->release();
        });
      });
}

namespace {

// Whether a conversion with these options may run code of the caller (tag
// callbacks, and what their results run when hashed, compared or dropped):
// the collector then stays as the caller has it.
bool may_call_caller(const TagOptions& options) noexcept {
  return options.tags != nullptr || options.tag_handler != nullptr;
}

}  // namespace

PyResult<PyRef> value_to_python(const Value& document, const TagOptions& options,
                                const PlainRoadText* road) {
  PausedCollector paused(!may_call_caller(options));
  Converter converter(options);
  PyObject* obj = with_stack_guard([&] { return converter.convert(document, 0); });
  if (obj == nullptr) return std::unexpected(converter.take_error(road, 0));
  return PyRef::steal(obj);
}

PyResult<PyRef> documents_to_python(std::span<Value> documents, const TagOptions& options,
                                    const PlainRoadText* road) {
  PausedCollector paused(!may_call_caller(options));
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(documents.size())));
  if (!list) return std::unexpected(PyError::fetch());
  Converter converter(options);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    PyObject* obj = with_stack_guard([&] { return converter.convert(documents[i], 0); });
    if (obj == nullptr) return std::unexpected(converter.take_error(road, i));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), obj);
    // No Value is allocated while converting, so a freed block's address
    // can never come back as the identity of a live shared text.
    drop_value_iterative(std::exchange(documents[i], Value()));
  }
  return list;
}

struct DocumentListBuilder::State {
  State(const TagOptions& options, const PlainRoadText* text)
      : converter(options), pause(!may_call_caller(options)), road(text) {}
  Converter converter;
  bool pause;
  const PlainRoadText* road;
  std::size_t added = 0;  // documents handed to add()
  PyRef list;
  std::optional<PyError> error;
};

DocumentListBuilder::DocumentListBuilder(const TagOptions& options, const PlainRoadText* road)
    : state_(std::make_unique<State>(options, road)) {}

DocumentListBuilder::~DocumentListBuilder() = default;

void DocumentListBuilder::add(const Value& document) {
  State& s = *state_;
  const std::size_t index = s.added++;
  if (s.error) return;
  PausedCollector paused(s.pause);
  if (!s.list) {
    s.list = PyRef::steal(PyList_New(0));
    if (!s.list) {
      s.error.emplace(PyError::fetch());
      return;
    }
  }
  s.converter.forget_shared_texts();
  PyObject* obj = with_stack_guard([&] { return s.converter.convert(document, 0); });
  if (obj == nullptr) {
    s.error.emplace(s.converter.take_error(s.road, index));
    return;
  }
  const int rc = PyList_Append(s.list.get(), obj);
  Py_DECREF(obj);
  if (rc < 0) s.error.emplace(PyError::fetch());
}

PyResult<PyRef> DocumentListBuilder::finish() {
  State& s = *state_;
  if (s.error) return std::unexpected(std::move(*s.error));
  if (!s.list) {
    s.list = PyRef::steal(PyList_New(0));
    if (!s.list) return std::unexpected(PyError::fetch());
  }
  return std::move(s.list);
}

PyResult<std::uint64_t> int_max_str_digits() {
  PyObject* get = PySys_GetObject("get_int_max_str_digits");  // borrowed
  if (get == nullptr) return 0;  // an interpreter without the limit
  PyRef limit = OSV_TRY(checked(PyObject_CallNoArgs(get)));
  const unsigned long long n = PyLong_AsUnsignedLongLong(limit.get());
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    return std::unexpected(PyError::fetch());
  }
  return static_cast<std::uint64_t>(n);
}

PyResult<PyRef> py_int_from_digits(std::string_view digits, std::uint8_t base,
                                   std::optional<TextPlace> place) {
  std::string text;
  text.reserve(digits.size());
  for (const char c : digits) {
    if (c != '_') text.push_back(c);
  }
  if (text.find('\0') != std::string::npos) return checked(str_of(text));
  PyObject* obj = PyLong_FromString(text.c_str(), nullptr, base);
  if (obj != nullptr) return PyRef::steal(obj);
  // The digits are valid: a decimal text fails only by the interpreter's
  // limit on its length.
  if (base != 10 || !PyErr_ExceptionMatches(PyExc_ValueError)) {
    return std::unexpected(PyError::fetch());
  }
  PyErr_Clear();
  const std::uint64_t limit = OSV_TRY(int_max_str_digits());
  if (place && place->secret != nullptr) {
    // The digit count would tell the secret's size.
    return std::unexpected(secret_placed_error(
        ExcClass::ParseError,
        "integer exceeds the limit of " + std::to_string(limit) +
            " digits for integer string conversion (sys.set_int_max_str_digits)",
        *place->secret));
  }
  const std::string message = int_digits_limit_message(decimal_digit_count(text), limit);
  if (place) return std::unexpected(located_error(ExcClass::ParseError, message, place->line,
                                                  place->column, std::nullopt));
  return std::unexpected(PyError::lazy(ExcClass::ParseError, message));
}

PyResult<void> import_datetime_api() {
  OSV_TRY(datetime_api());
  return {};
}

PyResult<PyRef> timestamp_to_py(const Timestamp& ts) {
  PyDateTime_CAPI* api = OSV_TRY(datetime_api());
  if (const Date* d = std::get_if<Date>(&ts)) {
    return checked(api->Date_FromDate(d->year, d->month, d->day, api->DateType));
  }
  const DateTime& t = std::get<DateTime>(ts);
  PyRef tz = PyRef::borrow(Py_None);
  if (t.offset_minutes) tz = OSV_TRY(fixed_timezone(api, *t.offset_minutes));
  return checked(api->DateTime_FromDateAndTime(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                               static_cast<int>(t.microsecond), tz.get(),
                                               api->DateTimeType));
}

PyResult<PyRef> resolved_to_py(const Value& scalar) {
  switch (scalar.kind()) {
    case ValueKind::Null:
      return PyRef::borrow(Py_None);
    case ValueKind::Bool:
      return PyRef::borrow(scalar.as_bool() ? Py_True : Py_False);
    case ValueKind::Int:
      return checked(PyLong_FromLongLong(scalar.as_int()));
    case ValueKind::BigInt:
      return py_int_from_digits(scalar.text(), scalar.big_int_base());
    case ValueKind::Float:
      return checked(PyFloat_FromDouble(scalar.as_float()));
    case ValueKind::String:
      return checked(str_of(scalar.text()));
    default:
      return PyRef::borrow(Py_None);
  }
}

}  // namespace ostrevane::ffi
