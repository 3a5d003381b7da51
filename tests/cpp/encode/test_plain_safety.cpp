// Plain-scalar safety: which strings the writers must quote, per mode.
#include <gtest/gtest.h>

#include <string>

#include "emit_util/plain_safety.hpp"

namespace ostrevane {
namespace {

using namespace std::string_literals;

// One row for plain_needs_quotes: the text and, per ResolverMode, whether the writer must quote
// it. true means the text may not be written as a plain scalar in that mode.
struct QuoteCase {
  std::string text;
  bool yaml12;  // ResolverMode::Yaml12
  bool yaml11;  // ResolverMode::Yaml11
  bool compat;  // ResolverMode::Yaml11Compat
};

// Only the mode-dependent rows differ between columns. Dates and colon numbers such as "1:30" stay
// plain under Yaml12 but are quoted in both 1.1 modes. "_1" and the single letters "y", "n", "Y",
// "N" are quoted only under Yaml11, since the compatible form resolves them as strings, as the
// resolver table shows. Rows with leading zeros, '_' between digits, or a lone "=" are quoted in
// every mode, so output stays a string for readers of either version.
const QuoteCase kCases[] = {
    // Quoted in every mode.
    {"", true, true, true},
    {"~", true, true, true},
    {"null", true, true, true},
    {"NULL", true, true, true},
    {"yes", true, true, true},
    {"No", true, true, true},
    {"off", true, true, true},
    {"ON", true, true, true},
    {"<<", true, true, true},
    {"...", true, true, true},
    {"... x", true, true, true},
    {"...\tx", true, true, true},
    {".NaN", true, true, true},
    {"-1", true, true, true},
    {"-x", true, true, true},
    {"---", true, true, true},
    {":a", true, true, true},
    {"?x", true, true, true},
    {"a: b", true, true, true},
    {"a #b", true, true, true},
    {"a:", true, true, true},
    {" a", true, true, true},
    {"a ", true, true, true},
    {"a\t", true, true, true},
    {"1", true, true, true},
    {"1.5", true, true, true},
    {"0x1F", true, true, true},
    {"1e3", true, true, true},
    {"+.inf", true, true, true},
    {"-.INF", true, true, true},
    {"False", true, true, true},
    {"a\nb", true, true, true},
    {"a\tb", true, true, true},
    {"\tb", true, true, true},
    {"a\rb", true, true, true},
    {"a\x7f"s, true, true, true},
    {"a\xc2\x80", true, true, true},
    {"a\xef\xbf\xbf", true, true, true},
    {"\xef\xbb\xbf"
     "abc",
     true, true, true},
    {"1.0e5", true, true, true},
    {"+12", true, true, true},
    {".5", true, true, true},
    {"12345678901234567890123", true, true, true},
    {"!tag", true, true, true},
    {"&a", true, true, true},
    {"*a", true, true, true},
    {"%x", true, true, true},
    {"@x", true, true, true},
    {"`x", true, true, true},
    {"|", true, true, true},
    {">x", true, true, true},
    {"[x", true, true, true},
    {"]x", true, true, true},
    {"{x", true, true, true},
    {"}x", true, true, true},
    {",x", true, true, true},
    {"#x", true, true, true},
    {"'x", true, true, true},
    {"\"x", true, true, true},
    // Plain in every mode.
    {"a:b", false, false, false},
    {"a#b", false, false, false},
    {"x", false, false, false},
    {"\xc3\xa9", false, false, false},
    {"...x", false, false, false},
    {"Yes please", false, false, false},
    {"1a", false, false, false},
    {".5x", false, false, false},
    {"a,b", false, false, false},
    {"a[b]", false, false, false},
    {"yess", false, false, false},
    {"nulls", false, false, false},
    {"a b", false, false, false},
    {"2001-1-1", false, false, false},
    {"..", false, false, false},
    {".", false, false, false},
    // Mode-dependent.
    {"012", true, true, true},
    // What the YAML 1.2 core schema reads as a number, though our reader
    // keeps leading zeros as strings: quoted in every mode.
    {"02139", true, true, true},
    {"0891234567", true, true, true},
    {"+08", true, true, true},
    {"+0", true, true, true},
    {"08.5", true, true, true},
    {"+08e1", true, true, true},
    // What a reader that takes '_' between digits under YAML 1.2 rules too
    // reads as a number, or fails to convert.
    {"0_8", true, true, true},
    {"+0_8_", true, true, true},
    {"+_", true, true, true},
    {"._", true, true, true},
    {"0o_", true, true, true},
    {"1__e5", true, true, true},
    {"+e5", false, false, false},
    {"._x", false, false, false},
    {"0o19", false, false, false},
    {"08x", false, false, false},
    {"+08e", false, false, false},
    {"+.", false, false, false},
    {"0b1", true, true, true},
    {"1_000", true, true, true},
    {"0o17", true, true, true},
    {"2001-12-14", false, true, true},
    {"2001-12-14t21:59:43.10-05:00", false, true, true},
    {"2001-12-14 21:59:43 Z", false, true, true},
    {"2001-12-14 21:59:43z", false, true, true},
    {"2001-12-14T21:59:43.5z", false, true, true},
    {"2001-12-14 21:59:43 z", false, true, true},
    {"1:30", false, true, true},
    {"190:20:30", false, true, true},
    {"1:30.5", false, true, true},
    {"_1", false, true, false},
    {"y", false, true, false},
    {"n", false, true, false},
    {"Y", false, true, false},
    {"N", false, true, false},
    // The YAML 1.1 value key, quoted for the YAML 1.1 readers of YAML 1.2
    // output too.
    {"=", true, true, true},
    {"==", false, false, false},
    {"a=b", false, false, false},
    {"1e5", true, true, true},
    {"1_000.5", true, true, true},
    {"+1_0", true, true, true},
    {"1.5_0", true, true, true},
    // Markers and unprintable characters on both sides of an 8-byte word.
    {"aaaaaaa #b", true, true, true},
    {"aaaaaa #bb", true, true, true},
    {"aaaaaaa: b", true, true, true},
    {"aaaaaaaa: b", true, true, true},
    {"aaaaaaaaaaaaaaa:", true, true, true},
    {"aaaaaaaa:b#cccccccc", false, false, false},
    {"aaaaaaaaaaaaaaa\x01", true, true, true},
    {"aaaaaaaaaaaaaaaa\x7f", true, true, true},
    {"aaaaaaa\xc2\x80"
     "aaa",
     true, true, true},
    // NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR break YAML 1.1 lines.
    {"aaaaaaa\xc2\x85"
     "aaa",
     true, true, true},
    {"a\xc2\x85"
     "b",
     true, true, true},
    {"aaaaaa\xe2\x80\xa8"
     "aaa",
     true, true, true},
    {"\xe2\x80\xa9", true, true, true},
    {"yes\xe2\x80\xa8", true, true, true},
    {"aaaaaa\xe2\x80\x94"
     "aaa",
     false, false, false},
    {"\xe2\x82\xac", false, false, false},
    {"aaaaaa\xef\xbf\xbe"
     "aaa",
     true, true, true},
    {"aaaaaaaaaaaaaaaa\xc3\xa9\xc3\xa9", false, false, false},
    // Readers sniff %YAML after Unicode white space: such a first line must
    // be quoted, or "1:30" later in the text would read as 90.
    {"\xe3\x80\x80%YAML 1.1 x", true, true, true},
    {"\xc2\xa0%x", true, true, true},
    {"\xe3\x80\x80x", false, false, false},
};

// Each row is run under all three modes. The mode label is streamed before the text so a failure
// names both. In the word-boundary rows such as "aaaaaaa #b", the space is byte 7 and '#' is byte
// 8, so the marker pair straddles the first eight bytes.
TEST(PlainSafety, QuotingPerMode) {
  for (const QuoteCase& c : kCases) {
    EXPECT_EQ(plain_needs_quotes(c.text, ResolverMode::Yaml12), c.yaml12) << "1.2: " << c.text;
    EXPECT_EQ(plain_needs_quotes(c.text, ResolverMode::Yaml11), c.yaml11) << "1.1: " << c.text;
    EXPECT_EQ(plain_needs_quotes(c.text, ResolverMode::Yaml11Compat), c.compat)
        << "compat: " << c.text;
  }
}

// A date alone needs two-digit month and day ("2001-1-4" is false), but with a time part one-digit
// fields are accepted ("2001-1-4 5:06:07" is true). Seconds need two digits, an offset needs the
// colon form "+05:30" rather than "+0530", and a separator with no time after it ("2001-12-14 ")
// is false. These match the timestamp parser's rows.
TEST(PlainSafety, LooksLikeTimestamp) {
  const std::pair<const char*, bool> cases[] = {
      {"2001-12-14", true},
      {"2001-1-4", false},
      {"2001-1-4 5:06:07", true},
      {"2001-12-14t21:59:43.10-05:00", true},
      {"2001-12-14 21:59:43.10 -5", true},
      {"2001-12-15T02:59:43.1Z", true},
      {"2001-12-14 21:59:43.", true},
      {"2001-12-14 21:59:43 Z", true},
      // The reader takes a lowercase 'z' as UTC, so it must be quoted too.
      {"2001-12-14 21:59:43z", true},
      {"2001-12-14 21:59:43 z", true},
      {"2001-12-14 21:59:43Zx", false},
      {"2001-12-14 21:59:43zx", false},
      {"2001-12-14 21:59:43+05:30", true},
      {"2001-12-14 21:59:43+0530", false},
      {"2001-12-14 21:59:43+05:3", false},
      {"2001-12-14 1:2:03", false},
      {"2001-12-14x21:59:43", false},
      {"2001-12-14T", false},
      {"2001-12-14 ", false},
      {"2001-12", false},
      {"2001-", false},
      {"200a-12-14", false},
      {"2001/12/14", false},
  };
  // Each pair unpacks to the text and its expected flag, and the text is printed on failure.
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(looks_like_timestamp(text), expected) << text;
  }
}

// The compatible form rejects a leading underscore ("_1") and an exponent with no dot ("1e5") that
// plain Yaml11 reads as numbers. Words such as "yes" are false here even though YAML 1.1 resolves
// them to bool, so only numeric readings count.
TEST(PlainSafety, ResolvesAsNumber11) {
  EXPECT_TRUE(resolves_as_number_11("1_000", ResolverMode::Yaml11));
  EXPECT_TRUE(resolves_as_number_11("_1", ResolverMode::Yaml11));
  EXPECT_FALSE(resolves_as_number_11("_1", ResolverMode::Yaml11Compat));
  EXPECT_TRUE(resolves_as_number_11("1e5", ResolverMode::Yaml11));
  EXPECT_FALSE(resolves_as_number_11("1e5", ResolverMode::Yaml11Compat));
  EXPECT_FALSE(resolves_as_number_11("yes", ResolverMode::Yaml11));
}

// The rows show that the index found is of the first single space with a non-space on both sides.
// A leading or trailing space or a double space is skipped: in "a  b c" the result is 4, the space
// between b and c. Empty and all-space text find nothing.
TEST(PlainSafety, FindFoldSpace) {
  const std::tuple<const char*, bool, std::size_t> cases[] = {
      {"a b", true, 1},   {"ab", false, 0},    {" ab", false, 0}, {"ab ", false, 0},
      {"a  b", false, 0}, {"a  b c", true, 4}, {"", false, 0},    {"  ", false, 0},
  };
  for (const auto& [text, found, index] : cases) {
    const FoldSpace r = find_fold_space(text);
    EXPECT_EQ(r.found, found) << text;
    // The index is compared only when a space is found; not-found rows carry 0 there, and it is
    // not checked.
    if (found) {
      EXPECT_EQ(r.index, index) << text;
    }
  }
}

}  // namespace
}  // namespace ostrevane
