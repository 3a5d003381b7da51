// Secrets: `!secret NAME`, a value kept in "secrets.yaml" files.
//
// Input: the IncludeContext of the call, the directive node and the include
// chain it runs under. Output: a copy of the value that the nearest
// "secrets.yaml" defines for NAME, searched from the directory of the file
// holding the directive upward and never above the include root; else a
// Null node plus a MissingReference (deferral on), else the
// SecretNotFound error.
//
// Each candidate is resolved with realpath, confined to the include root
// and read through the context's RootDirectory (regular files only; what
// cannot be read, is not UTF-8 or lies outside counts as absent). Every
// candidate is read and parsed at most once per call: the context's
// SecretsCache keeps its SecretMap, empty ones included, keyed by the
// candidate path compared component by component.
//
// A stored value holds no alias and no anchor: its aliases are expanded
// against its own "secrets.yaml" when the file is read, so that it means
// the same wherever it is used and cannot capture or be captured by the
// anchors of the file that uses it. Every use gets its own copy, and the
// copies of one document share the bounds of that expansion (1,000,000
// nodes, 256 MiB of text), so many uses of a large secret are refused at
// the use that passes them, before its copy is made.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directives/expand.hpp"
#include "directives/include_context.hpp"
#include "directives/include_error.hpp"
#include "roundtrip/node.hpp"
#include "scanner/token.hpp"
#include "util/alias_budget.hpp"
#include "util/keyed_hash.hpp"
#include "util/result.hpp"

namespace ostrevane {

// A secret's value as stored, and what each copy of it makes (charged to
// the call's secret_copies at every use, before the copy is made).
struct StoredSecret {
  YamlNode value;
  AliasCharge size;
};

// Secret name (bytes) to its value as stored.
using SecretMap = KeyedTextMap<std::string, StoredSecret>;

class SecretsCache {
 public:
  // By path_key of the candidate path.
  KeyedTextMap<std::string, SecretMap> files;
  // Where the search starts for directives of each file id, once known: a
  // realpath per directive would cost more than the rest of its search.
  std::vector<std::optional<std::string>> start_dirs;
};

[[nodiscard]] Result<YamlNode, IncludeError> resolve_secret(IncludeContext& ctx,
                                                            const YamlNode& node,
                                                            const IncludeChain& chain);

// True when the node or any node below it is tagged exactly "!secret".
// Aliases are not followed.
[[nodiscard]] bool subtree_has_secret_tag(const YamlNode& node);

// The path's last name is "secrets.yaml".
[[nodiscard]] bool names_secrets_file(std::string_view path);

// The message of a syntax error in the file at `path` (canonical) that a
// directive reads, naming it `named_as` (the directive's argument, or the
// name a directory listed): the composer's own, except in a file named
// "secrets.yaml" by either, whose text may be a password whatever the
// options and whichever directive read it: there only the error's kind.
[[nodiscard]] std::string included_syntax_message(std::string_view path,
                                                  std::string_view named_as, ScanError&& error);

// The text is "debug" in any ASCII letter case.
[[nodiscard]] bool is_debug_value(std::string_view text) noexcept;

}  // namespace ostrevane
