/*
 * Stores integers wider than 64 bits as digit text plus a base, and turns that text into
 * little-endian 32-bit limbs only when a value must be compared, printed or converted. Literals
 * enter through parse_big_int_literal, which finds the base from a prefix and normalises the
 * digits. The other public functions take such digits back, strip the sign with split_sign, and
 * then either compare normalised text directly or build limbs with limbs_of. Power-of-two bases
 * map to limbs in one pass, while base 10 goes through a multiply-and-add loop, so the text paths
 * are tried first wherever they can decide the answer.
 */
#include "resolver/big_int.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "value/value.hpp"

namespace ostrevane {
namespace {

// Magnitude as little-endian 32-bit limbs, no high zero limbs.
using Limbs = std::vector<std::uint32_t>;

// Letters of either case count from 10, so any base up to 36 can test a digit with d >= base.
// Every other character gives 99, which is above any base.
int digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Any base other than 16, 8 and 2 gives 0, so base 10 must be routed elsewhere before this is used
// for bit positions.
unsigned bits_per_digit(std::uint8_t base) noexcept {
  return base == 16 ? 4 : base == 8 ? 3 : base == 2 ? 1 : 0;
}

struct Split {
  bool negative = false;
  std::string_view body;  // after the sign
};

// Only one leading sign character is removed. A '+' leaves negative false, and "--5" keeps "-5" as
// the body.
Split split_sign(std::string_view s) noexcept {
  Split r;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    r.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  r.body = s;
  return r;
}

// Keeps the no-high-zero-limbs rule, which makes zero the empty vector and lets limb counts order
// magnitudes.
void trim(Limbs& l) {
  while (!l.empty() && l.back() == 0) l.pop_back();
}

// Linear: each digit adds its bits at a known position. '_' is skipped and a
// character that is not a digit of the base counts as 0.
Limbs limbs_from_pow2(std::string_view body, std::uint8_t base) {
  const unsigned k = bits_per_digit(base);
  Limbs out;
  out.reserve(body.size() * k / 32 + 1);
  std::uint64_t acc = 0;
  unsigned have = 0;
  // Digits are read from the last one up, so each digit lands at bit position have. Example "1_f"
  // in base 16: 'f' gives acc 15 and have 4, '_' is skipped, '1' ORs in 1 << 4 to give acc 31 and
  // have 8, and the tail push emits the single limb 31.
  for (std::size_t i = body.size(); i-- > 0;) {
    const char c = body[i];
    if (c == '_') continue;
    int d = digit_value(c);
    if (d >= base) d = 0;
    // Fewer than 32 bits are pending before each OR, so a digit of at most 4 bits never reaches
    // past bit 35 of the 64-bit accumulator.
    acc |= static_cast<std::uint64_t>(d) << have;
    have += k;
    // A full limb is emitted and shifted out; the bits of a digit that straddled the boundary stay
    // in acc.
    if (have >= 32) {
      out.push_back(static_cast<std::uint32_t>(acc));
      acc >>= 32;
      have -= 32;
    }
  }
  // Leading zero digits can leave a zero top limb here, which trim removes.
  if (have > 0) out.push_back(static_cast<std::uint32_t>(acc));
  trim(out);
  return out;
}

// Quadratic, as any schoolbook decimal-to-binary conversion (CPython's int()
// of decimal text costs the same order).
Limbs limbs_from_decimal(std::string_view body) {
  Limbs out;
  // chunk collects up to nine decimal digits and scale is 10 to the power of their count, so both
  // stay below 2^32.
  std::uint32_t chunk = 0;
  std::uint32_t scale = 1;
  // Multiplies the whole number by scale and adds chunk in one sweep from the low limb. Example
  // "1234567890": the first nine digits flush 123456789 into the empty vector as the carry. The
  // last '0' leaves chunk 0 and scale 10, and the final flush gives 1234567890, still one limb.
  auto flush = [&] {
    std::uint64_t carry = chunk;
    for (auto& limb : out) {
      const std::uint64_t t = static_cast<std::uint64_t>(limb) * scale + carry;
      limb = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) out.push_back(static_cast<std::uint32_t>(carry));
    chunk = 0;
    scale = 1;
  };
  for (const char c : body) {
    if (c == '_') continue;
    // A non-digit other than '_' still takes a decimal place, as a 0.
    const int d = (c >= '0' && c <= '9') ? c - '0' : 0;
    chunk = chunk * 10 + static_cast<std::uint32_t>(d);
    scale *= 10;
    if (scale == 1'000'000'000) flush();
  }
  // Flushes a last partial chunk. With no digits at all nothing is pushed, and the result is zero.
  if (scale > 1) flush();
  trim(out);
  return out;
}

Limbs limbs_of(std::string_view body, std::uint8_t base) {
  return base == 10 ? limbs_from_decimal(body) : limbs_from_pow2(body, base);
}

// Prints limbs from the top, eight nibbles each, skipping nibbles until the first nonzero one.
// Example limbs {5, 1}: the high limb gives "1" and the low limb then prints all of "00000005",
// giving "100000005" for 2^32 + 5.
void append_hex(std::string& out, const Limbs& l) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (l.empty()) {
    out += '0';
    return;
  }
  bool started = false;
  for (std::size_t i = l.size(); i-- > 0;) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      const unsigned d = (l[i] >> shift) & 0xF;
      if (d == 0 && !started) continue;
      started = true;
      out += kHex[d];
    }
  }
}

// Text of a base-10 literal without sign, '_' and leading zeros.
std::string normal_decimal(std::string_view body) {
  std::string s;
  s.reserve(body.size());
  for (const char c : body) {
    if (c == '_') continue;
    // Zeros are dropped only while nothing has been kept, so "00_100" gives "100", and a text of
    // zeros falls back to "0".
    if (c == '0' && s.empty()) continue;
    s += c;
  }
  if (s.empty()) s.assign(1, '0');
  return s;
}

// Works like normal_decimal but folds upper-case letters to lower case, so hexadecimal spellings
// in either case compare equal as text.
std::string normal_pow2(std::string_view body) {
  std::string s;
  s.reserve(body.size());
  for (const char c : body) {
    if (c == '_') continue;
    if (c == '0' && s.empty()) continue;
    s += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (s.empty()) s.assign(1, '0');
  return s;
}

}  // namespace

std::optional<BigIntLiteral> parse_big_int_literal(std::string_view text) {
  // A lone sign is refused here, before split_sign would leave an empty body.
  if (text.empty() || text == "-" || text == "+") return std::nullopt;
  const std::string_view body = split_sign(text).body;
  // '_' may stand anywhere, so the base comes from the first two other
  // characters. One pass, straight into the digits: a literal of megabytes
  // costs one copy.
  const std::size_t first = body.find_first_not_of('_');
  // Two non-'_' characters are needed, one to read as '0' and one as a possible prefix letter, so
  // "0" alone gives nothing.
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = body.find_first_not_of('_', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::uint8_t base = 0;
  std::size_t start = 0;  // where the digits begin in `body`
  if (body[first] == '0' && (body[second] == 'x' || body[second] == 'X')) {
    base = 16, start = second + 1;
  } else if (body[first] == '0' && (body[second] == 'o' || body[second] == 'O')) {
    base = 8, start = second + 1;
  } else if (body[first] == '0' && (body[second] == 'b' || body[second] == 'B')) {
    base = 2, start = second + 1;
  } else if (body[first] == '0' && std::all_of(body.begin(), body.end(), [](char c) {
               return (c >= '0' && c <= '9') || c == '_';
             })) {
    base = 8, start = first + 1;
  } else {
    // A first digit other than '0', or a '0' followed by a letter that names no base, leaves the
    // text to the caller as decimal.
    return std::nullopt;
  }
  BigIntLiteral lit;
  lit.base = base;
  // Leaves room for every remaining character plus a possible '-'.
  lit.digits.reserve(body.size() - start + 1);
  if (text[0] == '-') lit.digits += '-';
  // sign marks where the digits begin: 1 after a '-' and 0 otherwise, so the leading-zero test
  // works with or without a sign.
  const std::size_t sign = lit.digits.size();
  for (std::size_t i = start; i < body.size(); ++i) {
    char c = body[i];
    if (c == '_') continue;
    // A character that is not a digit of the base is written as '0', as the limb readers also read
    // it.
    if (digit_value(c) >= base) c = '0';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '0' && lit.digits.size() == sign) continue;  // leading zeros
    lit.digits += c;
  }
  // When no digit is kept the value is zero and the '-' is dropped with it, so "-0x0" gives "0".
  // Example "-0x_FF": base 16, start 2, digits "-ff".
  if (lit.digits.size() == sign) lit.digits.assign(1, '0');
  return lit;
}

Value big_int_from_literal(std::string_view text) {
  // Prefixed and octal forms carry their parsed digits and base; any other text is kept as written
  // and read as base 10.
  if (auto lit = parse_big_int_literal(text)) return Value::big_int(lit->digits, lit->base);
  return Value::big_int(text, 10);
}

std::string big_int_to_decimal(std::string_view digits, std::uint8_t base) {
  const Split sp = split_sign(digits);
  std::string mag;
  if (base == 10) {
    mag = normal_decimal(sp.body);
  } else {
    Limbs l = limbs_of(sp.body, base);
    // Repeated division by 10^9, lowest chunk first.
    std::vector<std::uint32_t> chunks;
    while (!l.empty()) {
      std::uint64_t rem = 0;
      // Divides the whole number by 10^9 starting from the top limb, carrying the remainder down.
      // The final remainder is the next lowest nine decimal digits.
      for (std::size_t i = l.size(); i-- > 0;) {
        const std::uint64_t cur = (rem << 32) | l[i];
        l[i] = static_cast<std::uint32_t>(cur / 1'000'000'000);
        rem = cur % 1'000'000'000;
      }
      chunks.push_back(static_cast<std::uint32_t>(rem));
      trim(l);
    }
    if (chunks.empty()) {
      mag.assign(1, '0');
    } else {
      char buf[16];
      // The top chunk is printed without padding; buf holds the at most ten digits of a 32-bit
      // value.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, chunks.back());
      mag.assign(buf, static_cast<std::size_t>(end - buf));
      for (std::size_t i = chunks.size() - 1; i-- > 0;) {
        auto [e, ec2] = std::to_chars(buf, buf + sizeof buf, chunks[i]);
        // Every lower chunk is padded to nine digits. Example 1000000001: chunks [1, 1] give "1"
        // then "000000001".
        mag.append(9 - static_cast<std::size_t>(e - buf), '0');
        mag.append(buf, static_cast<std::size_t>(e - buf));
      }
    }
  }
  // A minus before a zero magnitude is dropped, so "-0" gives "0".
  if (!sp.negative || mag == "0") return mag;
  std::string signed_text;
  signed_text.reserve(mag.size() + 1);
  signed_text += '-';
  signed_text += mag;
  return signed_text;
}

std::uint64_t big_int_decimal_digits_bound(std::string_view digits, std::uint8_t base) noexcept {
  // For base 10 the text length, sign and '_' included, already bounds the digit count.
  if (base == 10) return digits.size();
  // log10(2) < 0.30103: k bits per digit give at most k * 0.30103 decimal digits.
  const std::uint64_t bits = digits.size() * bits_per_digit(base);
  // Example "ff" in base 16: 8 bits, 8 * 30103 / 100000 truncates to 2, and adding 2 gives 4,
  // above the 3 digits of 255.
  return bits * 30103 / 100000 + 2;
}

void append_big_int_canonical(std::string& out, std::string_view digits, std::uint8_t base) {
  const Split sp = split_sign(digits);
  const Limbs l = limbs_of(sp.body, base);
  // The sign is written only for a nonzero magnitude, so "-0" and "0" give the same text.
  if (sp.negative && !l.empty()) out += '-';
  append_hex(out, l);
}

double big_int_to_double(std::string_view digits, std::uint8_t base) noexcept {
  const Split sp = split_sign(digits);
  // An empty body, as from "" or "-", is not a number.
  if (sp.body.empty()) return std::nan("");
  double mag = 0.0;
  if (base == 10) {
    std::string s;
    s.reserve(sp.body.size());
    for (const char c : sp.body) {
      if (c != '_') s += c;
    }
    // A second sign after the one already split off is refused, because from_chars would accept a
    // leading '-'.
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nan("");
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
    // Trailing text where the converter stops, as in "12x", gives NaN.
    if (end != s.data() + s.size()) return std::nan("");
    // A decimal integer can only go out of range upward, so this is read as infinity.
    if (ec == std::errc::result_out_of_range) {
      mag = HUGE_VAL;
    } else if (ec != std::errc()) {
      return std::nan("");
    }
  } else {
    for (const char c : sp.body) {
      // Every non-'_' character must be a digit of the base, because limbs_of would read any other
      // character as 0.
      if (c != '_' && digit_value(c) >= base) return std::nan("");
    }
    const Limbs l = limbs_of(sp.body, base);
    if (!l.empty()) {
      // Gives the bit length of the value. l.back() is nonzero after trim, so clz is defined for
      // it.
      const unsigned top_bits = 32 - static_cast<unsigned>(__builtin_clz(l.back()));
      const std::uint64_t total = (l.size() - 1) * 32 + top_bits;
      // Up to 64 bits fit exactly in m, so the cast rounds only once.
      if (total <= 64) {
        std::uint64_t m = 0;
        for (std::size_t i = l.size(); i-- > 0;) m = (m << 32) | l[i];
        mag = static_cast<double>(m);
      } else {
        // Top 64 bits, with every lower bit folded into bit 0 so that the
        // conversion to 53 bits rounds exactly as the full value would.
        const std::uint64_t shift = total - 64;
        // Up to three limbs cover 64 bits from any offset. The 128-bit part keeps limb b = 2,
        // shifted by 64, from overflowing before the right shift by pos % 32.
        auto bit_window = [&](std::uint64_t pos) -> std::uint64_t {
          // 64 bits starting at bit `pos`.
          std::uint64_t v = 0;
          for (int b = 0; b < 3; ++b) {
            const std::uint64_t limb_index = pos / 32 + b;
            if (limb_index >= l.size()) break;
            const unsigned __int128 part = static_cast<unsigned __int128>(l[limb_index])
                                           << (32 * b);
            v |= static_cast<std::uint64_t>(part >> (pos % 32));
          }
          return v;
        };
        std::uint64_t m = bit_window(shift);
        bool sticky = false;
        // Any nonzero full limb below the window sets sticky.
        for (std::uint64_t i = 0; i < shift / 32 && !sticky; ++i) sticky = l[i] != 0;
        // The bits below position shift inside its own limb are tested with a mask of the low
        // shift % 32 bits.
        if (shift % 32 != 0 && (l[shift / 32] & ((1u << (shift % 32)) - 1)) != 0) sticky = true;
        // m keeps 11 bits below the 53 a double holds, and setting bit 0 makes a value just above
        // a halfway point round up rather than to even. Example total 70: shift 6, m holds bits 6
        // to 69, and bits 0 to 5 fold into bit 0.
        if (sticky) m |= 1;
        // m is at least 2^63, so any shift over 2000 is far past the largest double; smaller
        // shifts that still overflow give infinity from ldexp.
        mag = shift > 2000 ? HUGE_VAL : std::ldexp(static_cast<double>(m), static_cast<int>(shift));
      }
    }
  }
  // For "-0" this gives negative zero.
  return sp.negative ? -mag : mag;
}

bool big_int_equal(std::string_view a, std::uint8_t base_a, std::string_view b,
                   std::uint8_t base_b) {
  // Identical text in the same base is equal without any normalisation.
  if (base_a == base_b && a == b) return true;
  const Split sa = split_sign(a);
  const Split sb = split_sign(b);
  if (base_a == base_b) {
    const std::string na = base_a == 10 ? normal_decimal(sa.body) : normal_pow2(sa.body);
    const std::string nb = base_b == 10 ? normal_decimal(sb.body) : normal_pow2(sb.body);
    if (na != nb) return false;
    // Equal magnitudes need equal signs unless both are zero, so "-0" equals "0".
    return na == "0" || sa.negative == sb.negative;
  }
  std::string ca, cb;
  // For different bases the canonical texts match exactly when the values do; for example, "16" in
  // base 10 and "10" in base 16 both give "10".
  append_big_int_canonical(ca, a, base_a);
  append_big_int_canonical(cb, b, base_b);
  return ca == cb;
}

namespace {

int compare_limbs(const Limbs& a, const Limbs& b) noexcept {
  // Because limbs are trimmed, the longer vector is the larger magnitude; equal lengths compare
  // from the top limb down.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Bits of a magnitude without leading zeros, as a range: exact for a power
// of two base, from the number of digits for base 10.
struct BitRange {
  double low;
  double high;
};

BitRange bit_range(const std::string& normal, std::uint8_t base) noexcept {
  if (normal == "0") return {0, 0};
  const auto digits = static_cast<double>(normal.size());
  // 3.3219... is log2(10), so d digits give between (d-1)*log2(10) and d*log2(10) bits, widened by
  // one on each side. Example "999" gives 5.64 to 10.97 around its 10 bits.
  if (base == 10) {
    // 10^(d-1) <= m < 10^d; a bit of slack for rounding.
    return {(digits - 1) * 3.321928094887362 - 1, digits * 3.321928094887362 + 1};
  }
  // normal[0] is nonzero because leading zeros were removed. Example "1f" in base 16: top 1, bits
  // 1 * 4 + 1 = 5, the bit length of 31.
  const double top = std::floor(std::log2(static_cast<double>(digit_value(normal[0])))) + 1;
  const double bits = (digits - 1) * bits_per_digit(base) + top;
  return {bits, bits};
}

// Order of two magnitudes, each without sign, '_' or leading zeros.
int compare_magnitudes(const std::string& a, std::uint8_t base_a, const std::string& b,
                       std::uint8_t base_b) {
  if (base_a == base_b) {
    // Without leading zeros the longer text is the larger number. Equal lengths compare as text
    // because '0' to '9' sort below 'a' to 'z' and normal_pow2 has folded the case.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  const BitRange ra = bit_range(a, base_a);
  const BitRange rb = bit_range(b, base_b);
  // Disjoint bit ranges decide the order without conversion; only overlapping ranges reach the
  // limb comparison.
  if (ra.high < rb.low) return -1;
  if (rb.high < ra.low) return 1;
  return compare_limbs(limbs_of(a, base_a), limbs_of(b, base_b));
}

}  // namespace

int big_int_compare(std::string_view a, std::uint8_t base_a, std::string_view b,
                    std::uint8_t base_b) {
  const Split sa = split_sign(a);
  const Split sb = split_sign(b);
  const std::string na = base_a == 10 ? normal_decimal(sa.body) : normal_pow2(sa.body);
  const std::string nb = base_b == 10 ? normal_decimal(sb.body) : normal_pow2(sb.body);
  // A '-' before zero makes no negative number.
  const int sign_a = na == "0" ? 0 : sa.negative ? -1 : 1;
  const int sign_b = nb == "0" ? 0 : sb.negative ? -1 : 1;
  // Different signs decide at once, since -1 sorts below 0 and 0 below 1.
  if (sign_a != sign_b) return sign_a < sign_b ? -1 : 1;
  const int magnitudes = compare_magnitudes(na, base_a, nb, base_b);
  // Between two negatives the larger magnitude is the smaller number; for example, -5 against -3
  // gives -1.
  return sign_a < 0 ? -magnitudes : magnitudes;
}

std::size_t decimal_digit_count(std::string_view text) noexcept {
  std::size_t n = 0;
  // Only ASCII digits count, so a sign, '_' or a prefix letter adds nothing.
  for (const char c : text) n += (c >= '0' && c <= '9') ? 1 : 0;
  return n;
}

std::string int_digits_limit_message(std::size_t digits, std::uint64_t limit) {
  // Example: 5000 digits with limit 4300 give "integer of 5000 digits exceeds the limit of 4300
  // digits for integer string conversion (sys.set_int_max_str_digits)".
  return "integer of " + std::to_string(digits) + " digits exceeds the limit of " +
         std::to_string(limit) +
         " digits for integer string conversion (sys.set_int_max_str_digits)";
}

}  // namespace ostrevane
