/*
 * Builds the texts that name a secret's place in messages: a check for the `!secret` tag on a
 * source or on any source it replaced, one fixed wording with one-based line and column, and
 * instance paths made of "$", ".key" and "[index]" steps. instance_path_to searches the tree with
 * an explicit stack and spells paths with the same appenders the other messages use.
 */
#include "roundtrip/secret_place.hpp"

#include <charconv>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrevane {
namespace {

void append_decimal(std::string& out, std::uint64_t n) {
  // 24 bytes hold the 20 digits of the largest 64-bit value, so to_chars cannot fail and r.ptr
  // ends the digits.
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
  // Widened before adding one, so the largest 32-bit value does not wrap to zero.
  append_decimal(out, std::uint64_t{at.line} + 1);
  out += ", column ";
  append_decimal(out, std::uint64_t{at.column} + 1);
  out += "): the value is a secret";
}

std::string instance_path_to(const YamlNode& root, const YamlNode& target) {
  struct Step {
    const YamlNode* node;
    std::string path;
  };
  std::vector<Step> stack;
  stack.push_back(Step{&root, "$"});
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    if (step.node == &target) return step.path;
    const YamlNode& node = *step.node;
    if (node.kind() == NodeKind::Sequence) {
      const std::span<const YamlNode> items = node.items();
      // Pushed in reverse, so the first child pops first and the search visits nodes in document
      // order.
      for (std::size_t i = items.size(); i-- > 0;) {
        std::string path = step.path;
        append_path_item(path, i);
        stack.push_back(Step{&items[i], std::move(path)});
      }
    } else if (node.kind() == NodeKind::Mapping) {
      for (std::size_t i = node.pair_count(); i-- > 0;) {
        const YamlNode& key = node.key(i);
        std::string path = step.path;
        if (key.kind() == NodeKind::Scalar) append_path_member(path, key.text());
        stack.push_back(Step{&node.value(i), std::move(path)});
        // Pushed after its value, so the key is visited first; it keeps its mapping's path.
        stack.push_back(Step{&key, step.path});
      }
    }
  }
  return "$";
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
