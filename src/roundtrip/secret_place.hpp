// Secrets in messages: what knows that a node is a secret's value, and how
// a message names a place inside one.
//
// A node that `!secret` produced carries an IncludeSource with that tag (on
// itself, or among the sources it replaced when an included file's whole
// content was the directive). Its keys and values must never reach an
// exception text or a log line, where they would outlive the call: every
// message about a place inside such a value (schema failures and their
// paths, duplicate keys, YAML 1.1 differences) names instead the place of
// the directive (the instance path up to it, its line and column in the
// file that holds it) and says that the value is a secret. A secret used as
// a mapping key is placed at its mapping, at the key's position, since its
// text is the member's name. Messages about anything else stay as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "roundtrip/node.hpp"
#include "scanner/token.hpp"

namespace ostrevane {

inline constexpr std::string_view kSecretTag = "!secret";

// True when `source` is, or replaced, a `!secret` directive.
[[nodiscard]] bool is_secret_source(const IncludeSource& source) noexcept;

// True when `node` is the value a `!secret` directive produced. Inline: the
// walks that name places ask it of every node they enter, and most nodes
// carry no extras at all.
[[nodiscard]] inline bool is_secret_value(const YamlNode& node) noexcept {
  const NodeExtras* extras = node.extras();
  return extras != nullptr && extras->source && is_secret_source(*extras->source);
}

// Appends "at {path} (line {line + 1}, column {column + 1}): the value is a
// secret": the one wording of a secret's place.
void append_secret_place(std::string& out, std::string_view path, const Span& at);

// Instance paths as every message spells them: "$" for the root, then
// ".{key}" for a member (the key's text as written, unescaped) and
// "[{index}]" for an item.
void append_path_member(std::string& path, std::string_view key);
void append_path_item(std::string& path, std::size_t index);

// The instance path of `target` in the tree of `root` (aliases not
// followed): a key, and a value under a key that is not a scalar, stay at
// their mapping's path. "$" when the target is the root or is not found.
// For messages only: it searches the tree.
[[nodiscard]] std::string instance_path_to(const YamlNode& root, const YamlNode& target);

}  // namespace ostrevane
