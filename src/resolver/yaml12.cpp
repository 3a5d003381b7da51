// YAML 1.2 core rules, the float syntax both rule sets share, and the
// dispatch by ResolverMode.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "resolver/detail/scalar_text.hpp"
#include "resolver/resolver.hpp"

namespace ostrevane {

using detail::is_digit;
using detail::TagName;

namespace detail {

// Accepts the "!!" shorthand or the full prefix, whose 18 characters are cut off. Every other
// name, "str" included, maps to Other.
TagName standard_tag(std::string_view tag) noexcept {
  std::string_view name;
  if (tag.starts_with("!!")) {
    name = tag.substr(2);
  } else if (tag.starts_with("tag:yaml.org,2002:")) {
    name = tag.substr(18);
  } else {
    return TagName::Other;
  }
  // Switching on the name's length keeps it to at most two string comparisons per tag.
  switch (name.size()) {
    case 3:
      return name == "int" ? TagName::Int : TagName::Other;
    case 4:
      return name == "null" ? TagName::Null : name == "bool" ? TagName::Bool : TagName::Other;
    case 5:
      return name == "float" ? TagName::Float : name == "merge" ? TagName::Merge : TagName::Other;
    default:
      return TagName::Other;
  }
}

// The empty text counts as null, as do a lone '~' and three spellings of null.
bool is_null_word(std::string_view s) noexcept {
  switch (s.size()) {
    case 0:
      return true;
    case 1:
      return s[0] == '~';
    case 4:
      return s == "null" || s == "Null" || s == "NULL";
    default:
      return false;
  }
}

}  // namespace detail

namespace {

// true / false / neither, for the YAML 1.2 spellings.
std::optional<bool> parse_bool_12(std::string_view s) noexcept {
  // Only the lower-case, capitalised and upper-case spellings are taken, so "tRUE" gives nothing.
  if (s.size() == 4) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
  } else if (s.size() == 5) {
    if (s == "false" || s == "False" || s == "FALSE") return false;
  }
  return std::nullopt;
}

// lower must already be lower case; only the ASCII capitals of s are folded.
bool eq_nocase(std::string_view s, std::string_view lower) noexcept {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_hex(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The YAML 1.2 integer syntax; on success `digits` and `base` describe the
// magnitude and `negative` the sign.
bool int_12_syntax(std::string_view s, bool& negative, std::string_view& digits,
                   unsigned& base) noexcept {
  negative = false;
  // The sign is taken before the prefix, so "-0x1F" is accepted with negative set.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    digits = s.substr(2);
    base = 16;
    // A prefix without digits, such as "0x", is not an integer.
    if (digits.empty()) return false;
    for (const char c : digits) {
      if (!is_hex(c)) return false;
    }
    return true;
  }
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    digits = s.substr(2);
    base = 8;
    if (digits.empty()) return false;
    for (const char c : digits) {
      if (c < '0' || c > '7') return false;
    }
    return true;
  }
  // Anything else must be plain decimal digits; this syntax has no binary or unprefixed octal
  // form.
  digits = s;
  base = 10;
  for (const char c : digits) {
    if (!is_digit(c)) return false;
  }
  // A leading zero is allowed only as a lone digit: "0" and "-0" pass, but "007" does not.
  return digits.size() == 1 || digits[0] != '0';
}

// Tells overflow from underflow when the conversion reports a value out of
// range: the decimal exponent of the leading nonzero digit decides.
bool float_overflows(std::string_view body) noexcept {
  long long int_digits = 0;    // digits before the '.'
  long long index = 0;         // position in the digit sequence
  long long first_nonzero = -1;
  bool seen_point = false;
  std::size_t i = 0;
  for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
    if (body[i] == '.') {
      seen_point = true;
      continue;
    }
    if (first_nonzero < 0 && body[i] != '0') first_nonzero = index;
    if (!seen_point) ++int_digits;
    ++index;
  }
  // A mantissa of only zeros never overflows.
  if (first_nonzero < 0) return false;
  long long exp = 0;
  if (i < body.size()) {
    ++i;
    bool neg = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) neg = body[i++] == '-';
    for (; i < body.size(); ++i) {
      // The text after 'e' holds only digits here, as parse_float_syntax has checked. Accumulation
      // stops once exp passes 10^12, which keeps it from overflowing while staying far beyond any
      // double's range.
      if (exp < 1'000'000'000'000) exp = exp * 10 + (body[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // This is the decimal exponent of the leading nonzero digit. Example "1e400": 1 - 1 - 0 + 400 =
  // 400, so it overflows. Example "0.001e-400": int_digits 1 and first_nonzero 3 give -403, so it
  // underflows.
  return int_digits - 1 - first_nonzero + exp > 0;
}

}  // namespace

std::optional<double> parse_float_syntax(std::string_view text) noexcept {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // A text that starts with neither a digit nor '.' can only be a spelled infinity or NaN. For nan
  // the sign is dropped.
  if (!is_digit(s[0]) && s[0] != '.') {
    if (eq_nocase(s, "inf") || eq_nocase(s, "infinity"))
      return negative ? -HUGE_VAL : HUGE_VAL;
    if (eq_nocase(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }
  // Strict shape check first: the converter alone would accept more.
  std::size_t i = 0;
  // mantissa_digits counts the digits on both sides of the '.', so "1." and ".5" pass and "."
  // alone fails.
  std::size_t mantissa_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    // An 'e' needs at least one exponent digit, so "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  // Any leftover character, such as a second '.', refuses the text.
  if (i != s.size()) return std::nullopt;

  double value = 0.0;
  // s has no sign here, so the sign is applied after the conversion.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // On out of range the converter leaves value unchanged, so float_overflows chooses between
    // infinity and zero.
    value = float_overflows(s) ? HUGE_VAL : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> parse_special_float(std::string_view s) noexcept {
  // Only 4 or 5 characters can match: ".inf", or a signed form such as "+.inf".
  if (s.size() < 4 || s.size() > 5) return std::nullopt;
  std::string_view body = s;
  char sign = 0;
  if (s.size() == 5) {
    sign = s[0];
    if (sign != '+' && sign != '-') return std::nullopt;
    body = s.substr(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") return sign == '-' ? -HUGE_VAL : HUGE_VAL;
  // NaN takes no sign, so "-.nan" is not special.
  if (sign == 0 && (body == ".nan" || body == ".NaN" || body == ".NAN"))
    return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

bool is_int_12(std::string_view text) noexcept {
  bool negative;
  std::string_view digits;
  unsigned base;
  return int_12_syntax(text, negative, digits, base);
}

std::optional<std::int64_t> parse_int_12(std::string_view text) noexcept {
  bool negative;
  std::string_view digits;
  unsigned base;
  if (!int_12_syntax(text, negative, digits, base)) return std::nullopt;
  std::int64_t magnitude = 0;
  // A magnitude beyond int64 gives nothing, which callers pair with is_int_12 to report BigInt.
  // "-9223372036854775808" takes that road too, because its magnitude alone does not fit.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude,
                                         static_cast<int>(base));
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -magnitude : magnitude;
}

ResolvedScalar resolve_scalar_yaml12(std::string_view text, bool plain, OptionalTag tag) noexcept {
  if (tag) {
    // A tag decides for any style, plain or quoted; an unknown tag keeps the text as a string.
    switch (detail::standard_tag(*tag)) {
      case TagName::Null:
        return detail::is_null_word(text) ? ResolvedScalar::null() : ResolvedScalar::str();
      case TagName::Bool:
        if (auto b = parse_bool_12(text)) return ResolvedScalar::of_bool(*b);
        return ResolvedScalar::str();
      case TagName::Int:
        if (auto i = parse_int_12(text)) return ResolvedScalar::of_int(*i);
        // Int syntax that does not fit int64 is BigInt, and the caller keeps the text itself.
        return is_int_12(text) ? ResolvedScalar::big_int() : ResolvedScalar::str();
      case TagName::Float:
        if (auto f = parse_special_float(text)) return ResolvedScalar::of_float(*f);
        // Under a float tag, digits alone such as "5" also count as a float.
        if (auto f = parse_float_syntax(text)) return ResolvedScalar::of_float(*f);
        return ResolvedScalar::str();
      default:
        return ResolvedScalar::str();
    }
  }
  // Without a tag, only plain scalars resolve.
  if (!plain) return ResolvedScalar::str();
  if (detail::is_null_word(text)) return ResolvedScalar::null();
  if (text.size() == 2 && text[0] == '<' && text[1] == '<') return ResolvedScalar::merge();
  if (auto b = parse_bool_12(text)) return ResolvedScalar::of_bool(*b);
  // text is not empty here, because the empty text already returned null.
  const char c = text[0];
  // A first character that can start no number ends the search early.
  if (!is_digit(c) && c != '+' && c != '-' && c != '.') return ResolvedScalar::str();
  if (auto i = parse_int_12(text)) return ResolvedScalar::of_int(*i);
  if (is_int_12(text)) return ResolvedScalar::big_int();
  if (auto f = parse_special_float(text)) return ResolvedScalar::of_float(*f);
  // Only texts holding '.', 'e' or 'E' are tried as floats, so "0777" and "1_000" stay strings.
  if (text.find_first_of(".eE") != std::string_view::npos) {
    if (auto f = parse_float_syntax(text)) return ResolvedScalar::of_float(*f);
  }
  return ResolvedScalar::str();
}

// ---- dispatch

bool is_merge_tag(std::string_view tag) noexcept {
  return detail::standard_tag(tag) == TagName::Merge;
}

std::string_view type_name(ResolvedScalar::Kind kind) noexcept {
  switch (kind) {
    case ResolvedScalar::Kind::Null:
      return "null";
    case ResolvedScalar::Kind::Bool:
      return "bool";
    case ResolvedScalar::Kind::Int:
    case ResolvedScalar::Kind::BigInt:
      // Both integer kinds report "int", so a move between them never shows as a type difference.
      return "int";
    case ResolvedScalar::Kind::Float:
      return "float";
    case ResolvedScalar::Kind::Str:
      return "str";
    case ResolvedScalar::Kind::Merge:
      return "merge";
  }
  // Reached only for a value outside the listed kinds.
  return "str";
}

ResolvedScalar resolve_scalar_kind(ResolverMode mode, std::string_view text, bool plain,
                                   OptionalTag tag) noexcept {
  switch (mode) {
    case ResolverMode::Yaml12:
      return resolve_scalar_yaml12(text, plain, tag);
    case ResolverMode::Yaml11:
      return resolve_scalar_yaml11(false, text, plain, tag);
    // Every mode other than the first two is the compatible YAML 1.1 form, matching
    // resolver_mode_from_byte.
    default:
      return resolve_scalar_yaml11(true, text, plain, tag);
  }
}

namespace {

Value resolved_value(ResolverMode mode, std::string_view text, bool plain, OptionalTag tag,
                     bool view) {
  const ResolvedScalar r = resolve_scalar_kind(mode, text, plain, tag);
  switch (r.kind) {
    case ResolvedScalar::Kind::Null:
      return Value::null();
    case ResolvedScalar::Kind::Bool:
      return Value::boolean(r.boolean);
    case ResolvedScalar::Kind::Int:
      return Value::integer(r.integer);
    case ResolvedScalar::Kind::BigInt:
      // The BigInt is built from the original text, so prefixed forms keep their base rather than
      // being converted.
      return big_int_from_literal(text);
    case ResolvedScalar::Kind::Float:
      return Value::floating(r.number);
    case ResolvedScalar::Kind::Merge:
      // The merge key becomes the shared static "<<" text, whatever the scalar's own spelling.
      return Value::string(SharedText(kMergeKeyText));
    case ResolvedScalar::Kind::Str:
      break;
  }
  // Only Str reaches this point: view borrows text, and otherwise the owned form is built.
  return view ? Value::borrowed_string(text) : Value::string(text);
}

}  // namespace

Value resolve_plain_scalar(ResolverMode mode, std::string_view text, bool plain, OptionalTag tag) {
  return resolved_value(mode, text, plain, tag, false);
}

Value resolve_plain_scalar_viewing(ResolverMode mode, std::string_view text, bool plain,
                                   OptionalTag tag) {
  return resolved_value(mode, text, plain, tag, true);
}

}  // namespace ostrevane
