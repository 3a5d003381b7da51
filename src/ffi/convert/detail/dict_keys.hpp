// Inserting a document's keys into a dict being built, charging the call's
// KeyCollisionBudget (util/key_collisions.hpp) for the comparisons the
// interpreter makes with earlier keys of the same hash: the one place where
// every road (Value and node-tree conversions, annotated dicts, merges,
// keys()) puts keys into dicts.
//
// Exact strs, ints below 2**60 in magnitude (until the dict holds a counted
// key), and keys whose type hashes as str or bytes do (randomised per
// process), go straight in. Any other key, whatever made it (the text, or a
// tag callback), is hashed once, counted by its hash, and inserted with
// that hash, so nothing is hashed twice. A comparison is charged by what it
// reads: a tuple's items, nested ones included, and the text of the
// strings and the digits of the ints in it.
#pragma once

#include <cstdint>
#include <vector>

#include "ffi/errors.hpp"
#include "util/key_collisions.hpp"

namespace ostrevane::ffi::detail {

enum class KeyStep : std::uint8_t {
  Done,
  Failed,   // a Python error is set (an unhashable key, a __hash__ or __eq__ that raised)
  Refused,  // past the budget: nothing is set, the caller refuses with the key's place
};

// What a key weighs, in units of about one comparison of small ints.
struct KeyWeight {
  // What building it cost: 1, plus for a tuple its items, all the way down.
  // Texts are left out: a road may share one str among every copy of a key.
  std::uint64_t built = 1;
  // What one comparison with a key of its hash may read: that, plus a unit
  // per 64 bytes of the text of every str or bytes, and of the digits of
  // every int, in it. Comparing two tuples compares their items, and equal
  // strs that are not one object (copies of one aliased text, say) are read
  // in full.
  std::uint64_t compared = 1;
};

[[nodiscard]] inline KeyWeight key_weight(PyObject* key) {
  const auto bytes = [](PyObject* item) -> std::uint64_t {
    Py_ssize_t n = 0;
    if (PyUnicode_Check(item)) {
      n = PyUnicode_GET_LENGTH(item) * static_cast<Py_ssize_t>(PyUnicode_KIND(item));
    } else if (PyBytes_Check(item)) {
      n = PyBytes_GET_SIZE(item);
    } else if (PyLong_Check(item)) {
      const Py_ssize_t digits = Py_SIZE(item);
      n = (digits < 0 ? -digits : digits) * static_cast<Py_ssize_t>(sizeof(digit));
    }
    return static_cast<std::uint64_t>(n) / 64;
  };
  KeyWeight weight;
  if (!PyTuple_Check(key)) {
    weight.compared += bytes(key);
    return weight;
  }
  // Nested tuples wait in `open`, made only when one is met.
  std::vector<PyObject*> open;
  for (PyObject* t = key; t != nullptr;) {
    const Py_ssize_t n = PyTuple_GET_SIZE(t);
    weight.built += static_cast<std::uint64_t>(n);
    weight.compared += static_cast<std::uint64_t>(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyTuple_GET_ITEM(t, i);
      if (PyTuple_Check(item)) {
        open.push_back(item);
      } else {
        weight.compared += bytes(item);
      }
    }
    t = nullptr;
    if (!open.empty()) {
      t = open.back();
      open.pop_back();
    }
  }
  return weight;
}

// The keys of one dict being built.
//
// A key meets the earlier keys of its hash in the order they were put in,
// and stops at one equal to it: a key that repeats another is charged for
// the unequal ones only, its comparison with its equal costing what its
// hash cost already. So an insertion first charges all but one of the
// earlier keys of its hash, and the last one once the dict shows that the
// key was new (it grew).
class DictKeys {
 public:
  // How many keys the dict is about to get (a hint): the count of their
  // hashes is then made at its size once, should it be needed.
  void expect(std::size_t keys) noexcept { hashes_.expect(keys); }

  // dict[key] = value (all borrowed).
  [[nodiscard]] KeyStep set_item(PyObject* dict, PyObject* key, PyObject* value,
                                 KeyCollisionBudget& budget) {
    if (PyUnicode_CheckExact(key) || uncounted_int(key)) [[likely]]
      return PyDict_SetItem(dict, key, value) < 0 ? KeyStep::Failed : KeyStep::Done;
    const Py_hash_t hash = PyObject_Hash(key);
    if (hash == -1) return KeyStep::Failed;
    if (randomised(key)) {
      return _PyDict_SetItem_KnownHash(dict, key, value, hash) < 0 ? KeyStep::Failed
                                                                    : KeyStep::Done;
    }
    // A key earns by what building it cost, so that a key that meets one
    // other of its hash (a tuple ending in -1 beside one ending in -2) costs
    // no more than it earns however often an alias copies it.
    const KeyWeight weight = key_weight(key);
    budget.earn(weight.built);
    const auto h = static_cast<std::uint64_t>(hash);
    // Counted as new at once, one look into the table; a key that replaced
    // its equal is taken out again.
    const std::uint64_t earlier = hashes_.add(h);
    if (earlier > 1 && !charge(budget, earlier - 1, weight.compared)) return KeyStep::Refused;
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    if (_PyDict_SetItem_KnownHash(dict, key, value, hash) < 0) return KeyStep::Failed;
    if (PyDict_GET_SIZE(dict) == size) [[unlikely]] {
      hashes_.drop(h);
      return KeyStep::Done;
    }
    if (earlier != 0 && !charge(budget, 1, weight.compared)) return KeyStep::Refused;
    return KeyStep::Done;
  }

  // Whether `dict` holds `key` (borrowed), in `present`.
  [[nodiscard]] KeyStep contains(PyObject* dict, PyObject* key, KeyCollisionBudget& budget,
                                 bool& present) {
    int rc = 0;
    if (PyUnicode_CheckExact(key) || uncounted_int(key)) [[likely]] {
      rc = PyDict_Contains(dict, key);
    } else {
      const Py_hash_t hash = PyObject_Hash(key);
      if (hash == -1) return KeyStep::Failed;
      const std::uint64_t earlier =
          randomised(key) ? 0 : hashes_.count(static_cast<std::uint64_t>(hash));
      const std::uint64_t weight = earlier == 0 ? 1 : key_weight(key).compared;
      if (earlier > 1 && !charge(budget, earlier - 1, weight)) return KeyStep::Refused;
      rc = _PyDict_Contains_KnownHash(dict, key, hash);
      if (rc == 0 && earlier != 0 && !charge(budget, 1, weight)) return KeyStep::Refused;
    }
    if (rc < 0) return KeyStep::Failed;
    present = rc > 0;
    return KeyStep::Done;
  }

 private:
  // Hashes of str and bytes (and of subclasses that keep them) are
  // randomised per process: a text cannot make them collide.
  static bool randomised(PyObject* key) noexcept {
    const hashfunc hasher = Py_TYPE(key)->tp_hash;
    return hasher == PyUnicode_Type.tp_hash || hasher == PyBytes_Type.tp_hash;
  }

  // An int below 2**60 in magnitude hashes as itself (-1 as -2), so no two
  // such keys share a hash but -1 and -2: while the dict holds no counted
  // key they are neither counted nor charged, and an int-keyed mapping costs
  // what it did. Once it holds one, they are counted like any other key: a
  // small int that repeats would otherwise walk, uncharged, every counted
  // key of its hash at each repeat. Each small int put in before that meets
  // a later key of its hash once, one comparison per later key at most.
  bool uncounted_int(PyObject* key) const noexcept {
    return hashes_.empty() && PyLong_CheckExact(key) && Py_SIZE(key) >= -2 && Py_SIZE(key) <= 2;
  }

  // Charges `comparisons` of `weight` units each; false past the budget.
  static bool charge(KeyCollisionBudget& budget, std::uint64_t comparisons,
                     std::uint64_t weight) {
    std::uint64_t units = 0;
    if (__builtin_mul_overflow(comparisons, weight, &units)) units = UINT64_MAX;
    return budget.charge(units);
  }

  KeyHashCount hashes_;
};

}  // namespace ostrevane::ffi::detail
