// Value trees to Python objects: the last step of the plain roads of loads
// and loads_all.
//
// Input: decoded documents (read only; the caller keeps them alive for the
// whole call and destroys them afterwards) and the TagOptions of the call.
// Output: new Python objects, or a PyError. Runs with the interpreter lock
// held; tag callbacks may run any Python code.
//
// - String mapping keys come from one process-wide cache of interned strs,
//   bounded and shared by every call (the KeyCache, hashed with seeded XXH3).
// - The cyclic collector is paused while a result is built and restored to
//   the caller's setting afterwards, on every path.
// - Texts that alias expansion shared (one text block, `text_identity()`)
//   become one Python str, and shared BigInt texts one int, so expanding
//   aliases never multiplies the memory of long strings. Containers are
//   never shared this way: each occurrence is its own list or dict.
// - Sequence and mapping keys become tuples; custom tags go through
//   `apply_tag_callbacks`. Merge keys that the decoder left for the
//   callbacks (LoadedTags::Called) are applied to the dicts by the rule of
//   the node-tree roads, after the callbacks of their sources.
// - Recursion runs through with_stack_guard every eighth level.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decode/decoder.hpp"
#include "decode/merge.hpp"
#include "ffi/errors.hpp"
#include "resolver/timestamp.hpp"
#include "roundtrip/node.hpp"
#include "roundtrip/secret_place.hpp"
#include "value/value.hpp"

namespace ostrevane::ffi {

// The tag settings of loads and loads_all. Borrows both objects from the call.
struct TagOptions {
  PyObject* tags = nullptr;         // a dict or subclass, or NULL
  PyObject* tag_handler = nullptr;  // any object called with (name, value), or NULL
  bool passthrough_tag = false;     // OPT_PASSTHROUGH_TAG
};

// How the plain decoder leaves custom tags and merge keys for a load with
// these settings: without callbacks and tag objects the tags are dropped
// and the decoder merges; otherwise the conversion merges once the
// callbacks have made each merge source what it loads as (a source that
// still is a mapping is merged, as on the node-tree roads).
[[nodiscard]] inline LoadedTags loaded_tags_for(const TagOptions& options) noexcept {
  return options.tags == nullptr && options.tag_handler == nullptr && !options.passthrough_tag
             ? LoadedTags::Dropped
             : LoadedTags::Called;
}

// Where a failure inside a secret's value is reported: the secret's node
// (its span is the directive's) in the tree of `root`, whose instance path
// is worked out only when a failure is reported, and the file holding it.
struct SecretMark {
  const YamlNode* root = nullptr;
  const YamlNode* secret = nullptr;
  std::optional<std::string_view> file;
};

// The line and column (from 0) of a node in its text; `secret` when the
// node lies inside a secret's value, whose place a message names instead,
// with no figure of the value.
struct TextPlace {
  std::uint32_t line;
  std::uint32_t column;
  const SecretMark* secret = nullptr;
};

// What a failed insertion of a mapping key (pending error) becomes, on every
// road: a TypeError (the key cannot be hashed, which only a tag callback's
// result can cause, or its __hash__ or __eq__ raised one) is refused as
// OstrevaneDecodeError "mapping key is not hashable in Python" at the key's
// place, when known, with the TypeError as its cause. Anything else
// (KeyboardInterrupt, MemoryError, a fault) is not about hashability and is
// returned unchanged.
// Which secret value a conversion of a node tree is inside: failures in it
// (and at a secret used as a key) report the secret's place, not their own.
class SecretScope {
 public:
  // Runs `convert` for `node`; when that is the outermost secret value, as
  // inside it.
  template <class Convert>
  auto within(const YamlNode& node, Convert&& convert) {
    if (secret_ != nullptr || !is_secret_value(node)) [[likely]] return convert();
    secret_ = &node;
    auto out = convert();
    secret_ = nullptr;
    return out;
  }
  // The place a failure at `node` reports. `file_of(secret)` gives the
  // file holding the directive (optional text), asked only for a secret.
  template <class FileOf>
  TextPlace place_of(const YamlNode& root, const YamlNode& node, FileOf&& file_of) {
    const YamlNode* secret = secret_ != nullptr ? secret_ : is_secret_value(node) ? &node : nullptr;
    if (secret == nullptr) [[likely]] return TextPlace{node.span.line, node.span.column};
    if (mark_.secret != secret) mark_ = SecretMark{&root, secret, file_of(*secret)};
    return TextPlace{node.span.line, node.span.column, &mark_};
  }

 private:
  const YamlNode* secret_ = nullptr;
  SecretMark mark_;
};

// "{message} at {path} (line, column): the value is a secret" as `cls`,
// with the attributes file, line and column of the directive.
[[nodiscard]] PyError secret_placed_error(ExcClass cls, std::string_view message,
                                          const SecretMark& mark);

[[nodiscard]] PyError refuse_unhashable_key(std::optional<TextPlace> place,
                                            std::optional<std::string_view> file);

// The refusal of keys past their KeyCollisionBudget (util/key_collisions.hpp),
// as OstrevaneParseError at `place` when it is known, on every road.
[[nodiscard]] PyError refuse_colliding_keys(std::optional<TextPlace> place,
                                            std::optional<std::string_view> file);

// The custom tags that a load with these settings hands to a callback, for
// the duplicate check to see keys as they will load: all of them with a
// handler or tag objects; else the names of the `tags` dict (all of them
// again when it has a key other than a str, which the lookup could match
// in ways a list of names cannot tell).
[[nodiscard]] PyResult<CalledTags> called_tags_for(const TagOptions& options);

// The object that replaces `value` (consumed on every path) under the tag
// `tag`: the `tags` entry of the tag's name called with the value, else the
// handler called with the name and the value, else an OstrevaneTag with
// pass-through, else the value itself. The name is the tag with a verbatim
// "!<...>" wrapper removed. Callback errors propagate unchanged.
[[nodiscard]] PyResult<PyRef> apply_tag_callbacks(std::string_view tag, PyRef value,
                                                  const TagOptions& options);

// The Python texts made for tag texts that many nodes share (a %TAG
// expansion, held once by every node that wrote the same tag), kept for one
// conversion of node trees: a long prefix under one handle becomes one str,
// not one per node. The shared texts must outlive the cache.
class SharedTagStrs {
 public:
  SharedTagStrs();
  ~SharedTagStrs();
  SharedTagStrs(const SharedTagStrs&) = delete;
  SharedTagStrs& operator=(const SharedTagStrs&) = delete;

 private:
  friend PyResult<PyRef> apply_tag_callbacks(std::string_view, bool, PyRef, const TagOptions&,
                                             SharedTagStrs&);
  struct Objects;
  std::unique_ptr<Objects> objects_;
};

// apply_tag_callbacks for node trees; `shared` says that `tag` is such a
// shared text, whose Python texts `strs` keeps by its address.
[[nodiscard]] PyResult<PyRef> apply_tag_callbacks(std::string_view tag, bool shared, PyRef value,
                                                  const TagOptions& options, SharedTagStrs& strs);

struct PlainRoadText;  // refusal_place.hpp

// The conversions below take the text the values were read from (`road`,
// borrowed; null when there is none), to place a refusal of the
// key-collision budget where the refused key stands in it.

// One document (loads). New reference.
[[nodiscard]] PyResult<PyRef> value_to_python(const Value& document, const TagOptions& options,
                                              const PlainRoadText* road = nullptr);

// Every document into a new list (loads_all with tag callbacks). Each
// document is destroyed as soon as it is converted, so that a stream's Value
// trees and its Python objects are never all alive at once; the documents
// are left as nulls.
[[nodiscard]] PyResult<PyRef> documents_to_python(std::span<Value> documents,
                                                  const TagOptions& options,
                                                  const PlainRoadText* road = nullptr);

// The documents of a stream into one list, converted one at a time as they
// are decoded (loads_all without tag callbacks). Lock held for every call.
// After the first failure later documents are ignored; finish() reports it.
class DocumentListBuilder {
 public:
  explicit DocumentListBuilder(const TagOptions& options, const PlainRoadText* road = nullptr);
  ~DocumentListBuilder();
  DocumentListBuilder(const DocumentListBuilder&) = delete;
  DocumentListBuilder& operator=(const DocumentListBuilder&) = delete;

  // Converts `document` (read only; the caller frees it afterwards) and
  // appends the object.
  void add(const Value& document);

  // The list of every document added, or the first failure.
  [[nodiscard]] PyResult<PyRef> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The int of a BigInt literal in `base` (10, 16, 8 or 2); '_' are removed
// first. A decimal text longer than the interpreter's int_max_str_digits
// (the limit guards against quadratic conversion) is refused with
// OstrevaneParseError naming the limit, at `place` when it is known; the
// power-of-two bases convert in linear time without that limit.
[[nodiscard]] PyResult<PyRef> py_int_from_digits(std::string_view digits, std::uint8_t base,
                                                 std::optional<TextPlace> place = std::nullopt);

// The interpreter's limit on the digits of a decimal text converted to an
// int (sys.get_int_max_str_digits), 0 for none.
[[nodiscard]] PyResult<std::uint64_t> int_max_str_digits();

// datetime.date, or datetime.datetime (naive, or aware with a fixed offset).
[[nodiscard]] PyResult<PyRef> timestamp_to_py(const Timestamp& ts);

// Imports the datetime C API that timestamp_to_py uses, when it is not yet
// imported; the import's own error otherwise.
[[nodiscard]] PyResult<void> import_datetime_api();

// A scalar Value as resolution produces it (Null, Bool, Int, BigInt, Float,
// String) as a Python object; any other kind gives None.
[[nodiscard]] PyResult<PyRef> resolved_to_py(const Value& scalar);

}  // namespace ostrevane::ffi
