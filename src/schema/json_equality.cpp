#include "schema/json_equality.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>

#include "resolver/big_int.hpp"
#include "util/keyed_hash.hpp"
#include "util/limits.hpp"

namespace ostrevane::schema {

namespace {

// Kinds of hashed values, mixed into their hashes so that kinds json_equal
// keeps apart land apart.
enum HashKind : std::uint64_t {
  kHashNull = 1,
  kHashBool = 2,
  kHashNumber = 3,
  kHashInteger = 4,
  kHashString = 5,
  kHashSequence = 6,
  kHashMapping = 7,
  kHashOther = 8,
  kHashNaN = 9,
  kHashWideInteger = 10,
};

std::uint64_t tagged(HashKind kind, std::uint64_t h) noexcept {
  return keyed_hash_word(h ^ (kind * 0x9e3779b97f4a7c15ull));
}

// 2^53: every integer up to it is a double.
constexpr double kExact = 9007199254740992.0;

// Numbers hash as their double, so an integer and a float json_equal joins
// meet in one chain.
std::uint64_t number_hash(double d) noexcept {
  if (std::isnan(d)) return tagged(kHashNaN, 0);  // never equal to anything
  if (d == 0) d = 0.0;                            // -0.0 == 0.0
  return tagged(kHashNumber, std::bit_cast<std::uint64_t>(d));
}

// An integer's double, correctly rounded: the one conversion both equality
// and hashing use. ±inf past the double range.
double integer_double(const Value& v) noexcept {
  if (v.kind() == ValueKind::Int) return static_cast<double>(v.as_int());
  return big_int_to_double(v.text(), v.big_int_base());
}

// The exact hash of an integer that fits 128 bits.
std::uint64_t exact_hash(__int128 n) noexcept {
  const auto bits = static_cast<unsigned __int128>(n);
  const std::uint64_t words[2] = {static_cast<std::uint64_t>(bits),
                                  static_cast<std::uint64_t>(bits >> 64)};
  return tagged(kHashInteger, keyed_hash(words, sizeof words));
}

// The modulus of the exact hash of integers past 128 bits: drawn from the
// process key, so that no one can write distinct integers that agree modulo
// it. Odd and of 62 bits, so a step of the reduction fits 128 bits.
std::uint64_t big_modulus() noexcept {
  static const std::uint64_t modulus =
      (process_hash_key().k1 & ((std::uint64_t{1} << 62) - 1)) | (std::uint64_t{1} << 61) | 1;
  return modulus;
}

// The exact hash of an integer literal past 128 bits (any base, sign, '_'
// separators): its value modulo big_modulus. Linear in the text.
std::uint64_t big_exact_hash(std::string_view text, unsigned base) noexcept {
  const std::uint64_t modulus = big_modulus();
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t r = 0;
  for (const char c : text) {
    if (c == '_') continue;
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      digit = static_cast<unsigned char>(c);
    }
    r = static_cast<std::uint64_t>((static_cast<unsigned __int128>(r) * base + digit) % modulus);
  }
  if (negative && r != 0) r = modulus - r;
  return tagged(kHashInteger, keyed_hash_word(r ^ 0x626967));
}

// A wide integer's shape: its double, told apart from the float of that
// double.
std::uint64_t wide_integer_shape(double d) noexcept {
  return tagged(kHashWideInteger, std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d));
}

void hash_integer(const Value& v, Hashed& h) noexcept {
  const double d = integer_double(v);
  // Past the double range an integer equals no float: its loose hash is its
  // exact one.
  if (const std::optional<__int128> n = value_as_i128(v)) {
    h.loose = number_hash(d);
    const bool exact = *n >= -(__int128{1} << 53) && *n <= (__int128{1} << 53);
    h.strict = exact ? h.loose : exact_hash(*n);
    h.shape = exact ? h.loose : wide_integer_shape(d);
    h.wide_int = !exact;
    return;
  }
  h.strict = big_exact_hash(v.text(), v.big_int_base());
  const bool finite = std::isfinite(d);
  h.loose = finite ? number_hash(d) : h.strict;
  h.shape = finite ? wide_integer_shape(d) : h.strict;
  h.wide_int = true;
}

bool is_integer(const Value& v) noexcept {
  return v.kind() == ValueKind::Int || v.kind() == ValueKind::BigInt;
}

// Two integers, exactly, whatever their kinds and bases.
bool integers_equal(const Value& a, const Value& b) {
  if (a.kind() == ValueKind::Int && b.kind() == ValueKind::Int) return a.as_int() == b.as_int();
  const std::optional<__int128> x = value_as_i128(a);
  const std::optional<__int128> y = value_as_i128(b);
  if (x || y) return x == y;
  return big_int_equal(a.text(), a.big_int_base(), b.text(), b.big_int_base());
}

// An integer against a float: the integer rounded to a double is the float.
// An integer past the double range rounds to no float.
bool integer_equals_float(const Value& integer, double f) noexcept {
  const double d = integer_double(integer);
  return std::isfinite(d) && d == f;
}

}  // namespace

std::uint64_t hash_sequence_start(std::size_t items) noexcept {
  return tagged(kHashSequence, items);
}

std::uint64_t hash_mapping_start(std::size_t pairs) noexcept {
  return tagged(kHashMapping, pairs);
}

bool pairs_ambiguous(std::span<Hashed> pairs) {
  std::sort(pairs.begin(), pairs.end(), [](const Hashed& x, const Hashed& y) {
    return x.loose != y.loose ? x.loose < y.loose : x.shape < y.shape;
  });
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    if (pairs[i].loose == pairs[i - 1].loose && pairs[i].shape != pairs[i - 1].shape) return true;
  }
  return false;
}

bool may_equal(const Hashed& a, const Hashed& b) noexcept {
  if (a.never_equal || b.never_equal || a.loose != b.loose) return false;
  if (a.strict == b.strict) return true;
  // Equal only across a wide float and a wide integer in one place, which
  // values of one shape do not have.
  if (!a.wide_float && !b.wide_float) return false;
  return a.shape != b.shape || a.ambiguous || b.ambiguous;
}

void hash_scalar(const Value& v, Hashed& h) noexcept {
  switch (v.kind()) {
    case ValueKind::Null:
      h.loose = h.strict = h.shape = tagged(kHashNull, 0);
      return;
    case ValueKind::Bool:
      h.loose = h.strict = h.shape = tagged(kHashBool, static_cast<std::uint64_t>(v.as_bool()));
      return;
    case ValueKind::Int:
    case ValueKind::BigInt:
      hash_integer(v, h);
      return;
    case ValueKind::Float: {
      const double f = v.as_float();
      h.loose = h.strict = h.shape = number_hash(f);
      h.never_equal = std::isnan(f);
      h.wide_float = std::isfinite(f) && std::fabs(f) >= kExact;
      return;
    }
    case ValueKind::String:
      h.loose = h.strict = h.shape = tagged(kHashString, keyed_hash(v.text()));
      return;
    default:
      // Timestamps and tags are never made from a document; one chain each
      // is enough.
      h.loose = h.strict = h.shape = tagged(kHashOther, static_cast<std::uint64_t>(v.kind()));
      return;
  }
}

std::uint64_t text_units(const Value& v) noexcept {
  return v.kind() == ValueKind::String || v.kind() == ValueKind::BigInt
             ? v.text().size() / limits::kSchemaBytesPerUnit
             : 0;
}

namespace {

// Scalars (and collections of different kinds) by json_equal's rules.
bool scalars_equal(const Value& a, const Value& b) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (is_integer(a)) {
    if (is_integer(b)) return integers_equal(a, b);
    return kb == ValueKind::Float && integer_equals_float(a, b.as_float());
  }
  if (is_integer(b)) return ka == ValueKind::Float && integer_equals_float(b, a.as_float());
  return a == b;
}

// What comparing two scalars reads beyond their nodes: two strings of one
// length are read whole, a unit per 64 bytes, so a long string met in many
// comparisons costs each of them its length.
std::uint64_t text_units(const Value& a, const Value& b) noexcept {
  if (a.kind() != ValueKind::String || b.kind() != ValueKind::String) return 0;
  const std::size_t size = a.text().size();
  return size == b.text().size() ? size / limits::kSchemaBytesPerUnit : 0;
}

// Mappings up to this size look each pair up among all the other's pairs;
// larger ones index them.
constexpr std::size_t kLinearPairCompare = 16;

// Mappings up to this size are compared without their hashes first.
constexpr std::size_t kQuickPairs = 64;

}  // namespace

std::optional<bool> JsonComparer::equal(const Value& a, const Hashed* ha, const Value& b,
                                        const Hashed* hb) {
  const bool equal = equal_nodes(a, ha, b, hb);
  if (over_) return std::nullopt;
  return equal;
}

bool JsonComparer::equal_nodes(const Value& a, const Hashed* ha, const Value& b,
                               const Hashed* hb) {
  if (!charge(1) || !may_equal(*ha, *hb)) return false;
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (ka == ValueKind::Sequence && kb == ValueKind::Sequence) {
    const std::span<const Value> x = a.items().view();
    const std::span<const Value> y = b.items().view();
    if (x.size() != y.size()) return false;
    std::size_t at_a = 1;
    std::size_t at_b = 1;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!with_stack_guard([&] { return equal_nodes(x[i], ha + at_a, y[i], hb + at_b); })) {
        return false;
      }
      at_a += ha[at_a].nodes;
      at_b += hb[at_b].nodes;
    }
    return true;
  }
  if (ka == ValueKind::Mapping && kb == ValueKind::Mapping) {
    return with_stack_guard([&] { return mappings_equal(a, ha, b, hb); });
  }
  return charge(text_units(a, b)) && scalars_equal(a, b);
}

std::optional<bool> JsonComparer::quick_equal(const Value& a, const Value& b,
                                              std::uint64_t nodes) {
  // A small mapping looks each of its pairs up among the other's: up to
  // that many comparisons of a key a node.
  std::uint64_t left = nodes * kLinearPairCompare;
  const std::uint64_t start = left;
  const Quick verdict = quick(a, b, left);
  charge(start - left);
  if (over_ || verdict == Quick::Unknown) return std::nullopt;
  return verdict == Quick::Equal;
}

JsonComparer::Quick JsonComparer::quick(const Value& a, const Value& b, std::uint64_t& left) {
  if (left == 0 || over_) return Quick::Unknown;
  --left;
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (ka == ValueKind::Sequence && kb == ValueKind::Sequence) {
    const std::span<const Value> x = a.items().view();
    const std::span<const Value> y = b.items().view();
    if (x.size() != y.size()) return Quick::Unequal;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const Quick item = with_stack_guard([&] { return quick(x[i], y[i], left); });
      if (item != Quick::Equal) return item;
    }
    return Quick::Equal;
  }
  if (ka == ValueKind::Mapping && kb == ValueKind::Mapping) {
    const std::span<const ValuePair> pa = a.pairs().view();
    const std::span<const ValuePair> pb = b.pairs().view();
    if (pa.size() != pb.size()) return Quick::Unequal;
    const std::size_t n = pa.size();
    if (n > kQuickPairs) return quick_by_name(pa, pb, left);
    std::array<bool, kQuickPairs> used{};
    for (std::size_t i = 0; i < n; ++i) {
      bool matched = false;
      // From the same place on: equal values mostly list their pairs in
      // the same order.
      for (std::size_t step = 0; step < n && !matched; ++step) {
        const std::size_t j = i + step < n ? i + step : i + step - n;
        // A pair out of its place in a mapping keyed by strings: its pairs
        // are found by name rather than by a walk along the others.
        if (step == 1 && n > kLinearPairCompare && pa[i].key.kind() == ValueKind::String &&
            pb[i].key.kind() == ValueKind::String) {
          return quick_by_name(pa, pb, left);
        }
        if (used[j]) continue;
        const Quick key = with_stack_guard([&] { return quick(pa[i].key, pb[j].key, left); });
        if (key == Quick::Unknown) return key;
        if (key == Quick::Unequal) continue;
        const Quick value =
            with_stack_guard([&] { return quick(pa[i].value, pb[j].value, left); });
        if (value == Quick::Unknown) return value;
        matched = value == Quick::Equal;
        used[j] = matched;
      }
      // Greedy may miss a pairing that exists (equality across integers
      // and floats is not transitive): the hashed comparison decides.
      if (!matched) return Quick::Unknown;
    }
    return Quick::Equal;
  }
  // Text read is charged beside `left`, which bounds the steps of the try.
  if (!charge(text_units(a, b))) return Quick::Unknown;
  return scalars_equal(a, b) ? Quick::Equal : Quick::Unequal;
}

// A mapping whose keys are distinct strings, as a configuration's are,
// pairs by name when it is large or out of order: a string key equals no key
// but the same string.
JsonComparer::Quick JsonComparer::quick_by_name(std::span<const ValuePair> pa,
                                                std::span<const ValuePair> pb,
                                                std::uint64_t& left) {
  const std::size_t n = pb.size();
  if (left < 2 * n) return Quick::Unknown;
  left -= 2 * n;
  KeyedTextMap<std::string_view, std::size_t> names;
  names.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (pb[j].key.kind() != ValueKind::String ||
        !charge(pb[j].key.text().size() / limits::kSchemaBytesPerUnit) ||
        !names.try_emplace(pb[j].key.text(), j).second) {
      return Quick::Unknown;
    }
  }
  for (const ValuePair& p : pa) {
    if (p.key.kind() != ValueKind::String ||
        !charge(2 * (p.key.text().size() / limits::kSchemaBytesPerUnit))) {
      return Quick::Unknown;
    }
    const auto found = names.find(p.key.text());
    if (found == names.end()) return Quick::Unequal;
    const std::size_t j = found->second;
    names.erase(found);  // a key of a met twice finds nothing the second time
    const Quick value = with_stack_guard([&] { return quick(p.value, pb[j].value, left); });
    if (value != Quick::Equal) return value;
  }
  return Quick::Equal;
}

// Pairs are looked up by their hashes (hash_pair), so a pair meets only the
// pairs of the other mapping it may equal: a pair of distinct wide integers
// meets none of the others that share its double.
bool JsonComparer::mappings_equal(const Value& a, const Hashed* ha, const Value& b,
                                  const Hashed* hb) {
  const std::span<const ValuePair> pa = a.pairs().view();
  const std::span<const ValuePair> pb = b.pairs().view();
  if (pa.size() != pb.size()) return false;
  const std::size_t n = pb.size();
  if (!charge(2 * n)) return false;
  // Where each pair's key and value stand among the hashes: on the stack
  // for the small mappings most values hold.
  struct Place {
    std::size_t key;
    std::size_t value;
  };
  const bool indexed = n > kLinearPairCompare;
  std::array<Place, kLinearPairCompare> small_a;
  std::array<Place, kLinearPairCompare> small_b;
  std::array<char, kLinearPairCompare> small_used{};
  std::vector<Place> large_a;
  std::vector<Place> large_b;
  std::vector<char> large_used;
  if (indexed) {
    large_a.resize(n);
    large_b.resize(n);
    large_used.assign(n, 0);
  }
  const std::span<Place> at_a = indexed ? std::span<Place>(large_a) : std::span(small_a).first(n);
  const std::span<Place> at_b = indexed ? std::span<Place>(large_b) : std::span(small_b).first(n);
  const std::span<char> used =
      indexed ? std::span<char>(large_used) : std::span(small_used).first(n);
  const auto places = [n](const Hashed* h, std::span<Place> at) {
    std::size_t off = 1;
    for (std::size_t i = 0; i < n; ++i) {
      at[i].key = off;
      off += h[off].nodes;
      at[i].value = off;
      off += h[off].nodes;
    }
  };
  places(ha, at_a);
  places(hb, at_b);
  const auto pair_equal = [&](std::size_t i, std::size_t j) {
    return equal_nodes(pa[i].key, ha + at_a[i].key, pb[j].key, hb + at_b[j].key) &&
           equal_nodes(pa[i].value, ha + at_a[i].value, pb[j].value, hb + at_b[j].value);
  };
  // Large mappings: b's pairs indexed by their hashes (hash_pair).
  std::vector<Hashed> pairs_a;
  std::vector<Hashed> pairs_b;
  ValueIndex index;
  if (indexed) {
    pairs_a.resize(n);
    pairs_b.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      pairs_a[i] = hash_pair(ha[at_a[i].key], ha[at_a[i].value]);
      pairs_b[i] = hash_pair(hb[at_b[i].key], hb[at_b[i].value]);
    }
    index.reset(n);
    for (std::size_t j = 0; j < n; ++j) index.insert(pairs_b, static_cast<std::uint32_t>(j));
  }
  // The pairs of b that pair i of a may equal, until `fn` returns true.
  const auto candidates = [&](std::size_t i, auto&& fn) {
    if (!indexed) {
      for (std::size_t j = 0; j < n; ++j) {
        if (!charge(1)) return true;
        if (may_equal(ha[at_a[i].key], hb[at_b[j].key]) &&
            may_equal(ha[at_a[i].value], hb[at_b[j].value]) && fn(j)) {
          return true;
        }
      }
      return false;
    }
    std::uint64_t slots = 0;
    const bool found = index.any(pairs_b, pairs_a[i], slots, [&](std::uint32_t j) {
      return fn(j);
    });
    return !charge(slots) || found;
  };
  bool greedy = true;
  for (std::size_t i = 0; i < n && greedy; ++i) {
    bool matched = false;
    candidates(i, [&](std::size_t j) {
      if (over_) return true;
      if (used[j] != 0 || !pair_equal(i, j)) return false;
      used[j] = 1;
      matched = true;
      return true;
    });
    if (over_) return false;
    greedy = matched;
  }
  if (greedy) return true;
  return pairs_match(n, [&](std::size_t i, auto&& visit) {
    candidates(i, [&](std::size_t j) {
      if (over_) return true;
      if (pair_equal(i, j)) visit(j);
      return false;
    });
  });
}

// Pairs of two mappings of equal size matched one to one (augmenting
// paths), for when the greedy pass fails: equality across integers and
// floats is not transitive, so greedy can miss a matching that exists.
// `candidates` lists, for a pair of a, the pairs of b it equals. Each edge
// followed counts as work.
template <class Candidates>
bool JsonComparer::pairs_match(std::size_t n, Candidates&& candidates) {
  std::vector<std::vector<std::size_t>> edges(n);
  for (std::size_t i = 0; i < n; ++i) {
    candidates(i, [&](std::size_t j) { edges[i].push_back(j); });
    if (over_ || edges[i].empty()) return false;
  }
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  std::vector<std::size_t> owner(n, kFree);
  std::vector<std::size_t> seen(n, kFree);
  // Iterative augmenting-path search from each left vertex.
  for (std::size_t start = 0; start < n; ++start) {
    struct Step {
      std::size_t left;
      std::size_t next_edge;
    };
    std::vector<Step> stack{{start, 0}};
    std::vector<std::size_t> via;  // right vertex taken at each level
    bool found = false;
    while (!stack.empty() && !found) {
      if (!charge(1)) return false;
      Step& top = stack.back();
      if (top.next_edge == edges[top.left].size()) {
        stack.pop_back();
        if (!via.empty()) via.pop_back();
        continue;
      }
      const std::size_t right = edges[top.left][top.next_edge++];
      if (seen[right] == start) continue;
      seen[right] = start;
      via.push_back(right);
      if (owner[right] == kFree) {
        found = true;
        break;
      }
      stack.push_back({owner[right], 0});
    }
    if (!found) return false;
    for (std::size_t level = 0; level < via.size(); ++level) owner[via[level]] = stack[level].left;
  }
  return true;
}

bool json_equal(const Value& a, const Value& b) {
  std::vector<Hashed> ta;
  std::vector<Hashed> tb;
  Hasher<ValueHashTree> hasher(ResolverMode{}, false);
  hasher.tree(a, ta, count_nodes(a));
  hasher.tree(b, tb, count_nodes(b));
  return JsonComparer(UINT64_MAX).equal(a, ta.data(), b, tb.data()).value_or(false);
}

const Hashed* ValueTrees::of(const Value& v) {
  auto [it, fresh] = trees_.try_emplace(&v);
  if (fresh) Hasher<ValueHashTree>(ResolverMode{}, false).tree(v, it->second, count_nodes(v));
  return it->second.data();
}

std::uint64_t json_hash(const Value& v) {
  return Hasher<ValueHashTree>(ResolverMode{}, false).value(v).loose;
}

bool json_never_equal(const Value& v, std::uint64_t& hash) {
  const Hashed h = Hasher<ValueHashTree>(ResolverMode{}, false).value(v);
  hash = h.loose;
  return h.never_equal;
}

std::optional<__int128> value_as_i128(const Value& v) noexcept {
  if (v.kind() == ValueKind::Int) return v.as_int();
  if (v.kind() != ValueKind::BigInt) return std::nullopt;
  const unsigned base = v.big_int_base();
  std::string_view text = v.text();
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  using U = unsigned __int128;
  const U limit = (U{1} << 127) - (negative ? 0 : 1);
  const U most = limit / base;  // the largest magnitude that can take one more digit
  U magnitude = 0;
  bool any = false;
  for (const char c : text) {
    if (c == '_') continue;
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    if (magnitude > most) return std::nullopt;
    magnitude *= base;
    if (magnitude > limit - digit) return std::nullopt;
    magnitude += digit;
    any = true;
  }
  if (!any) return std::nullopt;
  if (negative)
    return magnitude == (U{1} << 127) ? std::numeric_limits<__int128>::min()
                                      : -static_cast<__int128>(magnitude);
  return static_cast<__int128>(magnitude);
}

void ValueIndex::reset(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  mask_ = size - 1;
  heads_.assign(size, kNone);
  loose_heads_.clear();
  group_heads_.clear();
  groups_.clear();
  float_values_ = 0;
  next_.assign(count, kNone);
  next_loose_.clear();
}

void ValueIndex::link_loose(const Hashed& h, std::uint32_t e) {
  if (groups_.empty()) {
    loose_heads_.assign(heads_.size(), kNone);
    group_heads_.assign(heads_.size(), kNone);
  }
  if (next_loose_.size() < next_.size()) next_loose_.resize(next_.size(), kNone);
  std::uint32_t& key_head = group_heads_[hash_combine(h.loose, h.shape) & mask_];
  std::uint32_t g = key_head;
  while (g != kNone && (groups_[g].loose != h.loose || groups_[g].shape != h.shape ||
                        groups_[g].ambiguous != h.ambiguous)) {
    g = groups_[g].next_by_key;
  }
  if (g == kNone) {
    g = static_cast<std::uint32_t>(groups_.size());
    std::uint32_t& loose_head = loose_heads_[h.loose & mask_];
    groups_.push_back({h.loose, h.shape, kNone, loose_head, key_head, h.ambiguous, false});
    loose_head = g;
    key_head = g;
  }
  Group& group = groups_[g];
  next_loose_[e] = group.head;
  group.head = e;
  group.any_float |= h.wide_float;
  float_values_ += h.wide_float ? 1 : 0;
}

void ValueIndex::shrink(std::span<const Hashed> hashes) {
  const std::size_t count = hashes.size();
  if (4 * count >= heads_.size()) return;
  reset(count);
  next_.shrink_to_fit();
  // Linked again in insertion order: each chain keeps its order, earlier
  // values nearer its end.
  for (std::uint32_t e = 0; e < count; ++e) insert(hashes, e);
}

namespace {

// Copies of one list share its items; an empty list needs no index.
const void* list_identity(const Value& members) {
  const std::span<const Value> items = members.items().view();
  return items.empty() ? static_cast<const void*>(&members) : items.data();
}

}  // namespace

const EnumIndex* EnumIndexes::find(const Value& members) const {
  const auto it = by_list_.find(list_identity(members));
  return it == by_list_.end() ? nullptr : &it->second;
}

const EnumIndex* EnumIndexes::build(const Value& members, std::uint64_t work_limit,
                                    ValueTrees& trees) {
  const std::span<const Value> items = members.items().view();
  EnumIndex e;
  Hasher<ValueHashTree> hasher(ResolverMode{}, false);
  e.index.reset(items.size());
  e.members.reserve(items.size());
  e.hashes.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Hashing is linear in the schema, which its conversion bounds; what a
    // list of members could multiply (slots and comparisons) is counted.
    const Hashed h = hasher.value(items[i]);
    if (h.never_equal) continue;
    // A member is left out when an earlier one equals it and is
    // interchangeable with it: equal to the same values, which holds when
    // neither holds a wide float (equality is transitive without them) or
    // when they are the same value.
    bool over = false;
    const bool repeated = e.index.any_same(e.hashes, h, e.work, [&](std::uint32_t k) {
      const Hashed& kept = e.hashes[k];
      const Value& kept_value = items[e.members[k]];
      JsonComparer compare(work_limit - e.work);
      std::optional<bool> equal =
          compare.quick_equal(kept_value, items[i], std::uint64_t{kept.nodes} + h.nodes);
      if (!equal) {
        // A scalar's hash is its tree.
        const Hashed* kept_tree = kept.nodes == 1 ? &kept : trees.of(kept_value);
        const Hashed* tree = h.nodes == 1 ? &h : trees.of(items[i]);
        equal = compare.equal(kept_value, kept_tree, items[i], tree);
      }
      e.work += compare.work();
      if (!equal) return over = true;
      if (!*equal) return false;
      return (!kept.wide_float && !h.wide_float) || kept_value == items[i];
    });
    if (over || e.work > work_limit) return nullptr;
    if (repeated) continue;
    e.members.push_back(static_cast<std::uint32_t>(i));
    e.hashes.push_back(h);
    e.index.insert(e.hashes, static_cast<std::uint32_t>(e.members.size() - 1));
  }
  e.index.shrink(e.hashes);
  e.members.shrink_to_fit();
  e.hashes.shrink_to_fit();
  return &(by_list_[list_identity(members)] = std::move(e));
}

}  // namespace ostrevane::schema
