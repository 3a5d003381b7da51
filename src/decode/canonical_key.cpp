// Canonical key texts for duplicate-key detection.
//
// Two keys get the same text exactly when Python would store them as one dict
// key: numbers compare by value across Bool, Int, BigInt and Float, whatever
// the literal's spelling or base. Texts and tags carry their byte length, so
// no text can imitate the structure around it.
#include <algorithm>
#include <charconv>
#include <functional>
#include <cmath>
#include <cstring>
#include <string>

#include "decode/decoder.hpp"
#include "decode/merge.hpp"
#include "decode/detail/key_text.hpp"
#include "resolver/big_int.hpp"
#include "resolver/timestamp.hpp"
#include "util/limits.hpp"
#include "util/stack_guard.hpp"

namespace ostrevane {

namespace {

template <class T>
void append_number(std::string& out, T n) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_length_prefixed(std::string& out, std::string_view text) {
  append_number(out, text.size());
  out += ':';
  out.append(text);
}

void append_float(std::string& out, double f) {
  if (std::isfinite(f) && std::trunc(f) == f) {
    // An integral float equals the integer of the same value in Python,
    // however large, so it gets that integer's exact decimal digits.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed, 0);
    std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
    if (digits == "-0") digits = "0";
    out += "n:";
    out.append(digits);
    return;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  out += "f:";
  append_number(out, bits);
}

// Days from 0001-01-01 to the date (proleptic Gregorian).
std::int64_t days_since_year_one(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 306;  // 306: March 1st of year 0 to January 1st of year 1
}

void append_canonical(std::string& out, const Value& v, const KeyTagRule& tags) {
  switch (v.kind()) {
    case ValueKind::Null:
      out += "null";
      return;
    case ValueKind::Bool:
      out += v.as_bool() ? "n:1" : "n:0";
      return;
    case ValueKind::Int:
      out += "n:";
      append_number(out, v.as_int());
      return;
    case ValueKind::BigInt:
      detail::append_big_int_key(out, v);
      return;
    case ValueKind::Float:
      append_float(out, v.as_float());
      return;
    case ValueKind::String:
      out += "s:";
      append_length_prefixed(out, v.text());
      return;
    case ValueKind::Timestamp:
      append_timestamp_key(out, v.as_timestamp());
      return;
    case ValueKind::Sequence: {
      out += "seq:[";
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out += ',';
        first = false;
        with_stack_guard([&] { append_canonical(out, item, tags); });
      }
      out += ']';
      return;
    }
    case ValueKind::Mapping: {
      out += "map:{";
      bool first = true;
      for (const ValuePair& p : v.pairs()) {
        if (!first) out += ',';
        first = false;
        with_stack_guard([&] {
          append_canonical(out, p.key, tags);
          out += '=';
          append_canonical(out, p.value, tags);
        });
      }
      out += '}';
      return;
    }
    case ValueKind::Tagged:
      if (!tags.keeps(v.tag())) {
        with_stack_guard([&] { append_canonical(out, v.inner(), tags); });
        return;
      }
      out += "t:";
      append_length_prefixed(out, v.tag());
      out += ':';
      with_stack_guard([&] { append_canonical(out, v.inner(), tags); });
      return;
  }
}

}  // namespace

namespace detail {

void append_big_int_key(std::string& out, const Value& v) {
  const std::string_view digits = v.text();
  const std::uint8_t base = v.big_int_base();
  // Decimal text of a long literal in a power-of-two base costs quadratic
  // time; past the length where Python itself refuses decimal conversion the
  // base-independent hexadecimal form stands in.
  if (base != 10 && big_int_decimal_digits_bound(digits, base) > limits::kBigIntDecimalDigits) {
    out += "x:";
    append_big_int_canonical(out, digits, base);
    return;
  }
  out += "n:";
  out += big_int_to_decimal(digits, base);
}

}  // namespace detail

std::string_view tag_name(std::string_view tag) noexcept {
  if (tag.size() > 2 && tag.starts_with("!<") && tag.ends_with('>')) {
    return tag.substr(2, tag.size() - 3);
  }
  return tag;
}

bool KeyTagRule::keeps(std::string_view tag) const noexcept {
  if (tag == kMergeTag) return true;  // a merge marker is no custom tag
  switch (loaded) {
    case LoadedTags::Kept:
      return true;
    case LoadedTags::Dropped:
      return false;
    case LoadedTags::Called:
      break;
  }
  if (called == nullptr || called->every) return true;
  return std::binary_search(called->names.begin(), called->names.end(), tag_name(tag),
                            std::less<>());
}

bool KeyTagRule::keeps_in_key(std::string_view tag, bool collection,
                              bool in_collection_key) const noexcept {
  if (in_collection_key) {
    switch (collection_keys) {
      case CollectionKeyTags::AsValues:
        break;
      case CollectionKeyTags::ScalarsOnly:
        if (collection) return false;
        break;
      case CollectionKeyTags::None:
        return false;
    }
  }
  return keeps(tag);
}

void append_timestamp_key(std::string& out, const Timestamp& ts) {
  const auto* t = std::get_if<DateTime>(&ts);
  if (t == nullptr || !t->offset_minutes) {
    // Dates and naive times are one key exactly when their fields are equal.
    out += "ts:";
    append_timestamp(out, ts);
    return;
  }
  // Aware times are one key when they name one instant, whatever their
  // offsets (10:00+01:00 is 09:00Z): seconds since 0001-01-01T00:00Z.
  const std::int64_t seconds = days_since_year_one(t->year, t->month, t->day) * 86400 +
                               t->hour * 3600 + t->minute * 60 + t->second -
                               static_cast<std::int64_t>(*t->offset_minutes) * 60;
  out += "tz:";
  append_number(out, seconds);
  out += '.';
  append_number(out, t->microsecond);
}

void append_canonical_key(std::string& out, const Value& key, const KeyTagRule& tags) {
  append_canonical(out, key, tags);
}

std::string canonical_key(const Value& key, const KeyTagRule& tags) {
  std::string out;
  append_canonical(out, key, tags);
  return out;
}

}  // namespace ostrevane
