// JSON value equality and hashing, and the hashed index that enum, const
// and uniqueItems share.
//
// Input: `Value`s made only of Null, Bool, Int, BigInt, Float, String,
// Sequence and Mapping (the schema's values and the document's, see
// json_value.hpp), borrowed. Output: json_equal's verdict, hashes that agree
// with it, and an index that finds, for a hashed value, the values that may
// equal it.
//
// Integers: an integer is one value whatever its kind and spelling. An Int
// and a BigInt of the same number (-2^63 read from text, which the reader
// may keep as a BigInt, and -2^63 given as a Python int) are equal and hash
// alike, in any base; an integer equals a Float when the integer, correctly
// rounded to a double, is that float. Integers past the double range equal
// no float.
//
// Hashes: every hash is keyed with the process key (util/keyed_hash.hpp),
// so a document cannot choose values that meet in one chain. Integers that
// round to the same double share their loose hash but not their strict one,
// and the index keeps them apart: distinct large integers cost what distinct
// small ones do. An integer meets a float loosely only where the other value
// holds a float in the same place: records that each hold a large id and a
// large float meet each other's ids exactly.
//
// Cost: every node is hashed once for its lookup, and the values compared
// are hashed once more, all their nodes, kept beside the value for the
// whole comparison, so that a comparison costs about the size of the two
// values at any depth. The index counts the slots it looks at (`slots`),
// the comparer the nodes, slots and matching steps of its comparison
// (`JsonComparer::work`), and the caller charges both, with the nodes it
// hashed, to its work budget: values that share a hash cost what their
// comparisons cost, or stop the validation with the budget's message, never
// more than that unseen.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "resolver/resolver.hpp"
#include "util/keyed_hash.hpp"
#include "util/stack_guard.hpp"
#include "value/value.hpp"

namespace ostrevane::schema {

// JSON equality: integers (Int or BigInt) by their value and against Float
// by their rounded double, sequences item by item, mappings as multisets of
// pairs (order does not matter, repeats do), everything else by Value's
// own ==.
[[nodiscard]] bool json_equal(const Value& a, const Value& b);

// A hash that agrees with json_equal: values it calls equal hash alike
// (numbers by their double, -0.0 as 0.0; mappings whatever their pair order).
[[nodiscard]] std::uint64_t json_hash(const Value& v);

// json_hash into `hash`; true when the value holds a NaN anywhere, which
// makes it json_equal to nothing (itself included).
[[nodiscard]] bool json_never_equal(const Value& v, std::uint64_t& hash);

// Int, or a BigInt that fits (any base), as a 128-bit integer; nothing
// otherwise.
[[nodiscard]] std::optional<__int128> value_as_i128(const Value& v) noexcept;

// What hashing a value tells about it. json_equal is not transitive across
// integers and floats (2^53 + 1 and 2^53 both equal the float 2^53, not each
// other), so one hash cannot both agree with it and tell such integers
// apart: `loose` agrees with json_equal (an integer by its double),
// `strict` takes an integer beyond 2^53 (`wide_int`) by its exact value.
// Two values json_equal calls equal have equal strict hashes too unless one
// holds a float of 2^53 or more (`wide_float`) in a place where the other
// holds a wide integer.
//
// `shape` tells those places apart: it takes a wide integer by its double
// and its kind, everything else as `strict` does. Two values of one shape
// hold wide integers in the same places and wide floats in the same places,
// so where they are json_equal their strict hashes are equal too; only
// values of different shapes are compared across an integer and a float.
// That holds unless a mapping inside holds two pairs that may be equal to
// one another across an integer and a float (equal loose hashes, different
// shapes), whose places a comparison may then swap: such a value is
// `ambiguous` and is compared with every value of its loose hash that a
// wide float allows.
//
// Four words: an array's items keep one each, and so does every node of a
// value being compared. A value of more than 2^32 nodes would take hundreds
// of gigabytes of memory before it could be hashed.
struct Hashed {
  std::uint64_t loose = 0;
  std::uint64_t strict = 0;
  std::uint64_t shape = 0;
  std::uint32_t nodes = 0;       // nodes of the value
  bool never_equal : 1 = false;  // a NaN inside: json_equal to nothing, itself included
  bool wide_float : 1 = false;
  bool wide_int : 1 = false;
  bool cut_off : 1 = false;      // a node the expansion limits cut off inside
  bool ambiguous : 1 = false;
};
static_assert(sizeof(Hashed) == 32);

// Whether two hashed values can be json_equal; only those are compared.
[[nodiscard]] bool may_equal(const Hashed& a, const Hashed& b) noexcept;

// The hash of a scalar (`nodes` and `cut_off` left to the caller).
void hash_scalar(const Value& v, Hashed& h) noexcept;

// The units of text that hashing or comparing a scalar reads: a unit per
// limits::kSchemaBytesPerUnit bytes of a String's or a BigInt's text.
[[nodiscard]] std::uint64_t text_units(const Value& v) noexcept;

// Hashes of collections from their parts.
[[nodiscard]] std::uint64_t hash_sequence_start(std::size_t items) noexcept;
[[nodiscard]] std::uint64_t hash_mapping_start(std::size_t pairs) noexcept;
// Inline, as hash_pair: every node of a hashed collection takes one.
[[nodiscard]] inline std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t h) noexcept {
  return keyed_hash_word(seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)));
}

// Whether a hash's three are one: a value without a wide integer, as
// most are, whose strict hash and shape need no combining of their own.
[[nodiscard]] inline bool hashes_agree(const Hashed& h) noexcept {
  return h.strict == h.loose && h.shape == h.loose;
}

// The three hashes of a mapping's pair from those of its key and value
// (what a mapping's hash sums), without its flags.
inline void pair_hashes(const Hashed& key, const Hashed& value, Hashed& p) noexcept {
  p.loose = hash_combine(key.loose, value.loose);
  if (hashes_agree(key) && hashes_agree(value)) [[likely]] {
    p.strict = p.shape = p.loose;
  } else {
    p.strict = hash_combine(key.strict, value.strict);
    p.shape = key.shape == key.strict && value.shape == value.strict
                  ? p.strict
                  : hash_combine(key.shape, value.shape);
  }
}

// The hash of a mapping's pair from those of its key and value: what a
// comparison of mappings looks pairs up by.
[[nodiscard]] inline Hashed hash_pair(const Hashed& key, const Hashed& value) noexcept {
  Hashed p;
  pair_hashes(key, value, p);
  p.nodes = key.nodes + value.nodes;
  p.never_equal = key.never_equal || value.never_equal;
  p.wide_float = key.wide_float || value.wide_float;
  p.wide_int = key.wide_int || value.wide_int;
  p.cut_off = key.cut_off || value.cut_off;
  p.ambiguous = key.ambiguous || value.ambiguous;
  return p;
}

// Whether some two of a mapping's pairs may be equal to one another across
// an integer and a float (see Hashed::ambiguous). `pairs` holds the hashes
// of the pairs that hold a wide number; it is reordered.
[[nodiscard]] bool pairs_ambiguous(std::span<Hashed> pairs);

// Indices of hashed values, found again by the values that may equal them.
// The values are numbered 0, 1, ... and their hashes stay with the caller
// (`hashes`, by number, passed to each call): the index holds only the
// links of its chains, four bytes a value, so indexing a large array costs
// little more memory than its hashes. Separate chaining, so inserting never
// walks anything but the few groups that share a chain: each value goes in
// the chain of its strict hash, and a value with a wide float or a wide
// integer also in a group of the values of its loose hash and shape, which
// only lookups of wide values walk, skipping the group of their own shape.
// A lookup passes `fn` only the numbers of values that may_equal the value
// it looks for.
class ValueIndex {
 public:
  // Empties the index for up to `count` values.
  void reset(std::size_t count);

  // Adds value `index`, whose hash is hashes[index]; a never_equal value
  // is not added. Inline: uniqueItems inserts every item of an array.
  void insert(std::span<const Hashed> hashes, std::uint32_t index) {
    const Hashed& h = hashes[index];
    if (h.never_equal) return;
    if (index >= next_.size()) [[unlikely]] {
      next_.resize(std::size_t{index} + 1, kNone);
    }
    std::uint32_t& head = heads_[h.strict & mask_];
    next_[index] = head;
    head = index;
    if (h.wide_float || h.wide_int) [[unlikely]] {
      link_loose(h, index);
    }
  }

  // Resizes the table to what was inserted, when that is far fewer values
  // than reset was told: the memory of a list of repeats is that of its
  // distinct values.
  void shrink(std::span<const Hashed> hashes);

  // Calls `fn` with each value that may equal `h`, until it returns true;
  // true then. Each chain walked adds one to `slots`, and so does each
  // entry of the hash looked for that the walk passes: each group of its
  // loose hash, and each value of the groups it walks. Entries of other
  // hashes that share the chain are not counted: with keyed hashes there
  // are few of them, a number no document can raise, and leaving them out
  // keeps the count the same in every process.
  template <class Fn>
  bool any(std::span<const Hashed> hashes, const Hashed& h, std::uint64_t& slots, Fn&& fn) const {
    if (any_same(hashes, h, slots, fn)) return true;
    if (h.never_equal || groups_.empty() || !(h.wide_float || h.wide_int)) return false;
    // A wide integer meets only wide floats.
    if (!h.wide_float && float_values_ == 0) return false;
    // Equal loose hashes and unequal strict ones: equal only across a wide
    // float and a wide integer, in a place where the shapes differ.
    ++slots;
    for (std::uint32_t g = loose_heads_[h.loose & mask_]; g != kNone;
         g = groups_[g].next_by_loose) {
      const Group& group = groups_[g];
      if (group.loose != h.loose) continue;
      ++slots;
      if (!h.wide_float && !group.any_float) continue;
      if (group.shape == h.shape && !group.ambiguous && !h.ambiguous) continue;
      for (std::uint32_t e = group.head; e != kNone; e = next_loose_[e]) {
        ++slots;
        const Hashed& entry = hashes[e];
        if (entry.strict == h.strict) continue;  // met in its strict chain
        if (!h.wide_float && !entry.wide_float) continue;
        if (fn(e)) return true;
      }
    }
    return false;
  }

  // As `any`, for the values whose strict hash is that of `h` alone: the
  // values that may be the same value as `h`, not merely equal to it.
  template <class Fn>
  bool any_same(std::span<const Hashed> hashes, const Hashed& h, std::uint64_t& slots,
                Fn&& fn) const {
    if (h.never_equal || heads_.empty()) return false;
    ++slots;
    for (std::uint32_t e = heads_[h.strict & mask_]; e != kNone; e = next_[e]) {
      const Hashed& entry = hashes[e];
      if (entry.strict != h.strict) continue;
      ++slots;
      if (entry.loose == h.loose && fn(e)) return true;
    }
    return false;
  }

 private:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  // The wide values of one loose hash and one shape.
  struct Group {
    std::uint64_t loose;
    std::uint64_t shape;
    std::uint32_t head;           // its last value added; the others by next_loose_
    std::uint32_t next_by_loose;  // the next group in its loose_heads_ chain
    std::uint32_t next_by_key;    // the next group in its group_heads_ chain
    bool ambiguous;
    bool any_float;  // a value of the group holds a wide float
  };

  // Puts wide value `e` at the head of its group.
  void link_loose(const Hashed& h, std::uint32_t e);

  std::size_t mask_ = 0;
  std::vector<std::uint32_t> heads_;        // by strict hash, every value
  std::vector<std::uint32_t> loose_heads_;  // by loose hash, the groups of wide values
  std::vector<std::uint32_t> group_heads_;  // by loose hash and shape, the same groups
  std::vector<Group> groups_;
  std::vector<std::uint32_t> next_;         // by value: the next in its strict chain
  std::vector<std::uint32_t> next_loose_;   // by value: the next in its group, once any is wide
  std::size_t float_values_ = 0;            // values with a wide float
};

// json_equal of two values whose nodes are hashed (Hasher::tree: each
// value's hashes in pre-order, a collection before its items, a pair's key
// before its value), counting its work: each pair of nodes compared, 64
// bytes of two strings compared (a long string met in many comparisons
// costs each its length), each pair of mappings looked up or slot of their
// index looked at, each step of a matching search. Values whose hashes differ are unequal at once, so
// a comparison costs about the size of the two values; one that passes
// `limit` stops there without a verdict.
class JsonComparer {
 public:
  explicit JsonComparer(std::uint64_t limit) noexcept : limit_(limit) {}

  // `ha` and `hb`: the hashes of a's and b's nodes, ha[0] that of a.
  // Nothing when the work passed the limit.
  [[nodiscard]] std::optional<bool> equal(const Value& a, const Hashed* ha, const Value& b,
                                          const Hashed* hb);

  // A first try without the hashes, for values whose mappings are small
  // and pair greedily or are keyed by distinct strings, as equal values
  // mostly are: the verdict, or nothing when that try cannot tell (another
  // large mapping, a pairing greedy misses) or would cost more than a few
  // times `nodes`, the nodes of both values.
  // Its work counts as the comparison's.
  [[nodiscard]] std::optional<bool> quick_equal(const Value& a, const Value& b,
                                                std::uint64_t nodes);

  [[nodiscard]] std::uint64_t work() const noexcept { return work_; }

 private:
  enum class Quick : std::uint8_t { Equal, Unequal, Unknown };
  Quick quick(const Value& a, const Value& b, std::uint64_t& left);
  Quick quick_by_name(std::span<const ValuePair> pa, std::span<const ValuePair> pb,
                      std::uint64_t& left);
  bool charge(std::uint64_t units) noexcept {
    work_ += units;
    if (work_ > limit_) over_ = true;
    return !over_;
  }
  bool equal_nodes(const Value& a, const Hashed* ha, const Value& b, const Hashed* hb);
  bool mappings_equal(const Value& a, const Hashed* ha, const Value& b, const Hashed* hb);
  template <class Candidates>
  bool pairs_match(std::size_t n, Candidates&& candidates);

  std::uint64_t limit_;
  std::uint64_t work_ = 0;
  bool over_ = false;
};

// The node hashes of a schema's values (Hasher::tree), made the first time
// a value is compared and kept as long as the schema. Like the hashes of an
// enum's members, they cost what the schema's size, which its conversion
// bounds, allows, and are not counted: a validation costs the same whether
// they were made for it or before.
class ValueTrees {
 public:
  // The hashes of `v`'s nodes.
  const Hashed* of(const Value& v);

 private:
  std::unordered_map<const Value*, std::vector<Hashed>> trees_;
};

// An enum's members hashed and indexed, members equal to an earlier one
// (and interchangeable with it) left out. The index numbers the kept
// members as `members` and `hashes` do. `work` is what building it cost: the slots
// looked at and the nodes compared.
struct EnumIndex {
  std::vector<std::uint32_t> members;  // the kept members' places in the list
  std::vector<Hashed> hashes;          // their hashes
  ValueIndex index;
  std::uint64_t work = 0;
};

// The enum indexes of one converted schema, one per distinct member list:
// places that share a list (a sub-schema object used again is converted
// once and shared) share its index, built on first use and kept as long as
// the schema.
class EnumIndexes {
 public:
  // The index of `members`, a Sequence of the schema, if it was built.
  [[nodiscard]] const EnumIndex* find(const Value& members) const;

  // Builds and keeps the index of `members` (its work is then to be
  // charged). Members that are equal but not interchangeable are all kept
  // and each is compared with the others, so a build may cost more than any
  // budget allows: one whose work passes `work_limit` stops there, keeps
  // nothing and gives nullptr. `trees` keeps the members compared.
  [[nodiscard]] const EnumIndex* build(const Value& members, std::uint64_t work_limit,
                                       ValueTrees& trees);

 private:
  std::unordered_map<const void*, EnumIndex> by_list_;
};

// Hashes of a tree's values (Hashed), each computed once, bottom-up. A
// collection's hash is kept (memoised) when it is likely to be asked again:
// the arrays whose items uniqueItems hashed, and within any walk a
// collection of kHashKeptNodes nodes or more whose parent passes the next
// multiple of that size. Along any chain of nested values one collection in
// kHashKeptNodes is then kept, so a walk from any node stops after about
// that many nodes at a kept one, and the kept hashes take a small part of
// the memory of the tree. Only collections of the validated tree are kept
// (a scalar may be a temporary node, whose address is reused).
//
// `Tree` tells how to read the tree: is_sequence, is_mapping, items,
// pair_count, key, value, cut_off, and hash_scalar (a scalar's hash under
// the mode, giving the units of text it read: a unit per
// limits::kSchemaBytesPerUnit bytes of a text hashed, which count as
// fresh work beside the node). A Tree may hold state (what it read
// before): the hasher keeps its own copy of the one it is given.
template <class Tree>
class Hasher {
 public:
  using Node = typename Tree::Node;
  static constexpr std::uint64_t kHashKeptNodes = 16;

  Hasher(ResolverMode mode, bool keep, Tree tree = Tree{})
      : tree_(tree), mode_(mode), keep_(keep) {}

  // The hash of `node`'s value.
  Hashed value(const Node& node) {
    return with_stack_guard([&] { return walk(node, nullptr); });
  }

  // The hashes of every node of `node`'s value into `tree`, in pre-order
  // (a collection before its items, a pair's key before its value), for a
  // comparison (JsonComparer) to read at every depth; tree[0] is the
  // value's own. Nothing kept is read: every node is hashed. `nodes`, when
  // known, is the value's number of nodes.
  void tree(const Node& node, std::vector<Hashed>& tree, std::uint64_t nodes = 0) {
    tree.clear();
    tree.reserve(nodes);
    with_stack_guard([&] { return walk(node, &tree); });
  }

  // The hashes of the items of `array` into `items`, and the array's own
  // hash, which is kept.
  Hashed items(const Node& array, std::vector<Hashed>& items) {
    items.clear();
    items.reserve(tree_.items(array).size());
    Hashed h = with_stack_guard([&] { return walk_collection(array, &items, nullptr); });
    if (keep_) memo_.try_emplace(&array, h);
    return h;
  }

  // Nodes hashed since the last call, and the units of text they read
  // (kept hashes cost nothing).
  std::uint64_t take_fresh() noexcept { return std::exchange(fresh_, 0); }

 private:
  static bool is_collection(const Node& n) noexcept {
    return Tree::is_sequence(n) || Tree::is_mapping(n);
  }

  Hashed walk(const Node& n, std::vector<Hashed>* tree) {
    if (!is_collection(n)) {
      Hashed h;
      fresh_ += 1 + tree_.hash_scalar(n, mode_, h);
      h.nodes = 1;
      h.cut_off = Tree::cut_off(n);
      if (tree != nullptr) tree->push_back(h);
      return h;
    }
    if (keep_ && tree == nullptr) {
      if (const auto it = memo_.find(&n); it != memo_.end()) return it->second;
    }
    return walk_collection(n, nullptr, tree);
  }

  Hashed walk_collection(const Node& n, std::vector<Hashed>* items, std::vector<Hashed>* tree) {
    ++fresh_;
    Hashed h;
    h.nodes = 1;
    const std::size_t at = tree != nullptr ? tree->size() : 0;
    if (tree != nullptr) tree->emplace_back();
    const std::size_t mark = pending_.size();
    const auto child = [&](const Node& c) {
      const Hashed ch = with_stack_guard([&] { return walk(c, tree); });
      h.nodes += ch.nodes;
      h.never_equal |= ch.never_equal;
      h.wide_float |= ch.wide_float;
      h.wide_int |= ch.wide_int;
      h.cut_off |= ch.cut_off;
      h.ambiguous |= ch.ambiguous;
      if (keep_ && ch.nodes >= kHashKeptNodes && is_collection(c)) pending_.push_back({&c, ch});
      return ch;
    };
    if (Tree::is_sequence(n)) {
      const std::span<const Node> list = tree_.items(n);
      h.loose = h.strict = h.shape = hash_sequence_start(list.size());
      // The shape is the strict hash until an item's shape differs from its
      // own strict hash (a wide integer): only then is it combined apart.
      bool apart = false;
      for (const Node& item : list) {
        const Hashed ih = child(item);
        if (!apart && h.strict == h.loose && hashes_agree(ih)) [[likely]] {
          h.loose = h.strict = hash_combine(h.loose, ih.loose);
        } else {
          h.loose = hash_combine(h.loose, ih.loose);
          if (apart || ih.shape != ih.strict) {
            h.shape = hash_combine(apart ? h.shape : h.strict, ih.shape);
            apart = true;
          }
          h.strict = hash_combine(h.strict, ih.strict);
        }
        if (items != nullptr) items->push_back(ih);
      }
      if (!apart) h.shape = h.strict;
    } else {
      // Sums, so that pair order does not matter.
      const std::size_t pairs = tree_.pair_count(n);
      std::uint64_t loose = 0;
      std::uint64_t strict = 0;
      std::uint64_t shape = 0;
      const std::size_t wide_mark = wide_pairs_.size();
      bool any_wide_int = false;
      for (std::size_t i = 0; i < pairs; ++i) {
        const Hashed k = child(tree_.key(n, i));
        const Hashed v = child(tree_.value(n, i));
        Hashed p;
        pair_hashes(k, v, p);
        loose += p.loose;
        strict += p.strict;
        shape += p.shape;
        if (k.wide_int || v.wide_int || k.wide_float || v.wide_float) [[unlikely]] {
          wide_pairs_.push_back(hash_pair(k, v));
          any_wide_int |= k.wide_int || v.wide_int;
        }
      }
      if (any_wide_int && wide_pairs_.size() - wide_mark > 1) [[unlikely]] {
        h.ambiguous |= pairs_ambiguous(std::span<Hashed>(wide_pairs_).subspan(wide_mark));
      }
      wide_pairs_.resize(wide_mark);
      const std::uint64_t start = hash_mapping_start(pairs);
      h.loose = hash_combine(start, loose);
      h.strict = strict == loose ? h.loose : hash_combine(start, strict);
      h.shape = shape == strict ? h.strict : hash_combine(start, shape);
    }
    if (keep_) {
      const std::uint64_t level = h.nodes / kHashKeptNodes;
      for (std::size_t i = mark; i < pending_.size(); ++i) {
        if (pending_[i].hash.nodes / kHashKeptNodes < level) {
          memo_.try_emplace(pending_[i].node, pending_[i].hash);
        }
      }
      pending_.resize(mark);
    }
    if (tree != nullptr) (*tree)[at] = h;
    return h;
  }

  struct Pending {
    const Node* node;
    Hashed hash;
  };

  Tree tree_;
  ResolverMode mode_;
  bool keep_;
  std::uint64_t fresh_ = 0;
  std::unordered_map<const Node*, Hashed> memo_;
  std::vector<Pending> pending_;
  std::vector<Hashed> wide_pairs_;  // the pairs holding a wide number, of the mappings being hashed
};

// How the hasher reads a Value tree (a schema's values, the decoder's).
struct ValueHashTree {
  using Node = Value;
  static bool cut_off(const Node&) noexcept { return false; }
  static bool is_mapping(const Node& n) noexcept { return n.kind() == ValueKind::Mapping; }
  static bool is_sequence(const Node& n) noexcept { return n.kind() == ValueKind::Sequence; }
  static std::size_t pair_count(const Node& n) noexcept { return n.pairs().size(); }
  static const Node& key(const Node& n, std::size_t i) noexcept { return n.pairs()[i].key; }
  static const Node& value(const Node& n, std::size_t i) noexcept { return n.pairs()[i].value; }
  static std::span<const Node> items(const Node& n) noexcept { return n.items().view(); }
  static const Value& shallow(const Node& n, ResolverMode) noexcept { return n; }
  static std::uint64_t hash_scalar(const Node& n, ResolverMode, Hashed& h) noexcept {
    schema::hash_scalar(n, h);
    return text_units(n);
  }
};

}  // namespace ostrevane::schema
