/*
 * Runs the duplicate-key and YAML 1.1 passes over composed document roots and turns their outcome
 * into a PyResult: a DecodeError record becomes the Python exception, and collected warnings go to
 * log_warning. The two entry points share the passes and differ in order, and the round-trip one
 * also rewrites scalars with the upgrade before keys are compared.
 */
#include "ffi/node_checks.hpp"

#include <string>
#include <vector>

#include "roundtrip/passes/passes.hpp"

namespace ostrevane::ffi {
namespace {

PyResult<void> log_all(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) OSV_TRY(log_warning(warning));
  return {};
}

// A repeated key, or alias keys that expand past the alias budget.
PyError key_check_error(const DecodeError& error) {
  // Only the DuplicateKey category goes through duplicate_key_error_to_py; any other record, such
  // as the alias budget, is mapped by decode_error_to_py's category.
  if (error.category == DecodeErrorCategory::DuplicateKey) return duplicate_key_error_to_py(error);
  return decode_error_to_py(error);
}

PyResult<void> check_duplicate_keys(std::span<const YamlNode> roots, ResolverMode mode,
                                    const NodeChecks& checks) {
  if (checks.dup_key_error) {
    if (std::optional<DecodeError> error = find_first_duplicate_key(roots, mode, checks.key_tags)) {
      return std::unexpected(key_check_error(*error));
    }
  } else if (checks.dup_key_warn) {
    std::vector<std::string> warnings;
    const std::optional<DecodeError> refused =
        collect_duplicate_key_warnings(roots, mode, warnings, checks.key_tags);
    // The collected warnings are logged before a refusal is returned, so they reach the log even
    // when the check then fails.
    OSV_TRY(log_all(warnings));
    if (refused) return std::unexpected(key_check_error(*refused));
  }
  return {};
}

PyResult<void> warn_yaml11(std::span<const YamlNode> roots, ResolverMode mode,
                           const NodeChecks& checks) {
  if (!checks.yaml11_warn) return {};
  std::vector<std::string> warnings;
  collect_1_1_warnings(roots, mode, warnings);
  return log_all(warnings);
}

}  // namespace

PyResult<void> check_roundtrip_documents(std::span<YamlNode> roots, ResolverMode mode,
                                         const NodeChecks& checks) {
  // Warnings run before upgrade_scalars_1_1 so that they quote scalars as loaded, not in their
  // rewritten spelling.
  OSV_TRY(warn_yaml11(roots, mode, checks));
  if (checks.upgrade) {
    for (YamlNode& root : roots) upgrade_scalars_1_1(root, mode, checks.prefer_double_quotes);
  }
  return check_duplicate_keys(roots, mode, checks);
}

PyResult<void> check_node_documents(std::span<const YamlNode> roots, ResolverMode mode,
                                    const NodeChecks& checks) {
  OSV_TRY(check_duplicate_keys(roots, mode, checks));
  OSV_TRY(warn_yaml11(roots, mode, checks));
  return {};
}

}  // namespace ostrevane::ffi
