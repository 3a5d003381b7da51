#include "roundtrip/secret_place.hpp"

#include <charconv>
#include <cstdint>

namespace ostrevane {
namespace {

void append_decimal(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

bool is_secret_source(const IncludeSource& source) noexcept {
  if (source.tag == kSecretTag) return true;
  for (const IncludeSource& replaced : source.replaced) {
    if (replaced.tag == kSecretTag) return true;
  }
  return false;
}

void append_secret_place(std::string& out, std::string_view path, const Span& at) {
  out += "at ";
  out += path;
  out += " (line ";
  append_decimal(out, std::uint64_t{at.line} + 1);
  out += ", column ";
  append_decimal(out, std::uint64_t{at.column} + 1);
  out += "): the value is a secret";
}

void append_path_member(std::string& path, std::string_view key) {
  path += '.';
  path += key;
}

void append_path_item(std::string& path, std::size_t index) {
  path += '[';
  append_decimal(path, index);
  path += ']';
}

}  // namespace ostrevane
