// Plain decoder: YAML text to Value documents.
//
// Input: one whole UTF-8 text (borrowed for the call; a leading byte-order
// mark is skipped by the scanner) and the resolution rules. Output: every
// document of the stream as a `Value` tree, in stream order, plus the warning
// texts in the order they were produced; or the first `DecodeError`, in which
// case nothing else comes back (warnings of a failed call are dropped).
// Documents are scanned and decoded one at a time through one token buffer,
// a long one in batches of tokens, so only a bounded number of tokens is
// ever held; yet a scan error anywhere in the text wins over a decode error
// in any document, as if the whole text had been scanned first. The one
// exception is block nesting past limits::kMaxDepth, where scanning stops
// (see DocumentScanner::depth_exceeded): the depth error, or an earlier
// decode error, is reported without looking further.
//
// Ownership: the documents' lists and copied texts live in the result's
// `storage` (a ValueArena), allocated in bulk and freed a few chunks at a
// time; a large block scalar built by the scanner moves there whole instead
// of being copied. So no document value, nor any clone of one, may outlive
// the DecodedStream it came in (moving a document out and dropping the
// stream leaves it dangling).
//
// Invariants: by default the result owns all its texts; nothing in it points
// into the input. With DecodedTexts::BorrowInput, String values whose text is
// an unchanged slice of the input (one-line plain scalars, quoted scalars
// without escapes or line breaks) view the input instead of copying it: the
// caller then keeps the input alive until the documents and all their clones
// are gone (the plain load does: decode, convert, destroy in one call).
// Aliases are expanded by sharing (Value::clone is O(1)), so repeated
// aliases cost no copies; every expansion is charged to one stream-wide
// budget of nodes (limits::kAliasBudget) and of text bytes
// (limits::kAliasByteBudget), so that whoever walks the expanded tree later,
// the conversion to Python included, does bounded work. Nesting is bounded by
// limits::kMaxDepth and every recursive step runs through with_stack_guard.
// Merge keys are applied before returning (unless the tag callbacks must run
// first, see LoadedTags). No Python object is touched: the call may run with
// the interpreter lock released.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decode/merge.hpp"
#include "resolver/resolver.hpp"
#include "scanner/token.hpp"
#include "util/result.hpp"
#include "value/value.hpp"

namespace ostrevane {

// The numbers are part of the contract: the binding maps them to exception
// classes.
enum class DecodeErrorCategory : std::uint8_t {
  Syntax = 0,        // syntax or structure, and every scan error
  DuplicateKey = 1,  // "duplicate mapping key: {}"
  ComplexKey = 2,    // "complex mapping key ({} used as a key)"
};

struct DecodeError {
  std::string message;  // without position, unless names_position
  Span span;
  DecodeErrorCategory category = DecodeErrorCategory::Syntax;
  // The message already names the place, in its own words (a place inside
  // a secret's value: see roundtrip/secret_place.hpp); `span` is still the
  // position the exception reports.
  bool names_position = false;
};

// Whether String values may view the input text (see Invariants above).
enum class DecodedTexts : std::uint8_t { Owned, BorrowInput };

struct DecodedStream {
  // The documents' lists and copied texts, allocated in bulk: dropping the
  // stream frees them a few chunks at a time. Declared first, so that it
  // outlives the documents; no value of a document, nor any clone of one,
  // may outlive the stream.
  std::unique_ptr<ValueArena> storage;
  std::vector<Value> documents;
  std::vector<std::string> warnings;
  // True when every part of every document lives in `storage` (no tag, big
  // integer, timestamp or merge key made a block of its own): a document
  // can then be dropped with forget_value, and dropping the stream frees
  // its chunks without visiting a node.
  bool storage_only = false;
  // Whether any document used an alias, a merge key or a tag: schema
  // validation reads the decoded values only when none of them happened (a
  // standard tag the decoder resolves leaves no trace in the values).
  bool saw_alias = false;
  bool saw_merge = false;
  bool saw_tag = false;

  DecodedStream() = default;
  DecodedStream(DecodedStream&&) noexcept = default;
  DecodedStream& operator=(DecodedStream&&) noexcept = default;
  ~DecodedStream();
};

// A tag that reaches the tag callbacks: anything but the "!!" and
// "tag:yaml.org,2002:" forms, "!" alone included.
[[nodiscard]] inline bool is_custom_tag(std::string_view tag) noexcept {
  return tag.size() < 2 || !(tag.starts_with("!!") || tag.starts_with("tag:yaml.org,2002:"));
}

// The custom tags whose values a load hands to a callback
// (LoadedTags::Called): every tag, or only those whose name is listed.
struct CalledTags {
  bool every = true;
  std::vector<std::string> names;  // sorted
};

// The name a tag is looked up by: the tag without a verbatim "!<...>"
// wrapper.
[[nodiscard]] std::string_view tag_name(std::string_view tag) noexcept;

// How a road builds a collection key (a sequence or mapping key, or an
// alias of one) into a tuple.
enum class CollectionKeyTags : std::uint8_t {
  AsValues,     // with the tags a value keeps (the plain decoder's values)
  ScalarsOnly,  // the tags of collections in it are dropped, those of its
                // scalars kept as a value keeps them (the node roads' values)
  None,         // without any tag (the annotated roads)
};

// Whether a custom tag stays part of a key once the key is loaded. A tag
// the load drops (no callback takes it, and no tag object keeps it) is not:
// "!t a" and "a" are then one key, and "!t [a]" is the key ("a",). The
// duplicate check and the merge index both ask this one rule.
struct KeyTagRule {
  LoadedTags loaded = LoadedTags::Kept;
  const CalledTags* called = nullptr;  // with Called; null: every tag
  CollectionKeyTags collection_keys = CollectionKeyTags::AsValues;
  // Node trees: whether the road's conversion makes an untagged plain
  // scalar that reads as a timestamp a date, so that the key is that
  // timestamp ("2001-01-01" is then no key "2001-01-01" quoted). The plain
  // decoder's values carry their timestamps already.
  bool plain_timestamps = false;
  [[nodiscard]] bool keeps(std::string_view tag) const noexcept;
  // keeps() for the tag of a node of a key: `collection` when the node is a
  // sequence or mapping, `in_collection_key` when the node is a collection
  // key itself or lies inside one.
  [[nodiscard]] bool keeps_in_key(std::string_view tag, bool collection,
                                  bool in_collection_key) const noexcept;
  // Whether keeps_in_key answers the same wherever the node stands.
  [[nodiscard]] bool same_in_every_place() const noexcept {
    return collection_keys == CollectionKeyTags::AsValues || loaded == LoadedTags::Dropped;
  }
};

// Decodes every document of `text`.
//   dup_key_error:       a repeated mapping key is an error (wins over warn)
//   reject_complex_keys: sequence and mapping keys are errors
//   timestamps:          untagged plain scalars that would be strings are
//                        tried as timestamps
//   dup_key_warn:        a repeated mapping key is a warning
//   yaml11_warn:         scalars that resolve differently under YAML 1.2
//                        give a warning
//   texts:               whether String values may view `text`
//   loaded_tags:         whether the loaded values keep their custom tags
//                        (merging sees keys and sources as they will load),
//                        or hand them to callbacks, which run before merge
//                        keys are applied (LoadedTags::Called leaves those)
//   called_tags:         with Called, the tags a callback takes (null:
//                        every tag); the duplicate check sees the others
//                        dropped, as the keys will load
//   int_digits_limit:    the interpreter's limit on the digits of a decimal
//                        integer it converts (0: none); a decimal integer
//                        past it is an error at its scalar
[[nodiscard]] Result<DecodedStream, DecodeError> decode_stream(
    std::string_view text, ResolverMode mode, bool dup_key_error, bool reject_complex_keys,
    bool timestamps, bool dup_key_warn, bool yaml11_warn, DecodedTexts texts = DecodedTexts::Owned,
    LoadedTags loaded_tags = LoadedTags::Kept, const CalledTags* called_tags = nullptr,
    std::uint64_t int_digits_limit = 0);

// Receives the documents of decode_stream_each, one at a time.
class DocumentSink {
 public:
  // Called with each document as soon as it is complete (merge keys
  // applied), in stream order; the sink owns it from then on.
  virtual void take(Value document) = 0;

 protected:
  ~DocumentSink() = default;
};

// decode_stream, but each document goes to `sink` as soon as it is complete
// instead of into a list, so that a consumer can turn it into something else
// and free it before the next is decoded: only one document's tokens and tree
// are alive at a time. Decoding goes on to the end of the text either way,
// and the outcome is decode_stream's: the warnings, or the same error that it
// would report (a scan error anywhere still wins over a decode error in an
// earlier document). On an error, the documents already handed over were
// complete and valid, but the caller must drop whatever it made of them.
[[nodiscard]] Result<std::vector<std::string>, DecodeError> decode_stream_each(
    std::string_view text, ResolverMode mode, bool dup_key_error, bool reject_complex_keys,
    bool timestamps, bool dup_key_warn, bool yaml11_warn, DocumentSink& sink,
    DecodedTexts texts = DecodedTexts::Owned, LoadedTags loaded_tags = LoadedTags::Kept,
    const CalledTags* called_tags = nullptr,
    std::uint64_t int_digits_limit = 0);

namespace detail {
// decode_stream with a long document scanned `batch` tokens at a time
// instead of the usual 65,536: the result is the same for any batch, which
// the tests and the fuzz harness check with tiny ones.
[[nodiscard]] Result<DecodedStream, DecodeError> decode_stream_in_batches(
    std::size_t batch, std::string_view text, ResolverMode mode, bool dup_key_error,
    bool reject_complex_keys, bool timestamps, bool dup_key_warn, bool yaml11_warn,
    DecodedTexts texts = DecodedTexts::Owned, LoadedTags loaded_tags = LoadedTags::Kept,
    const CalledTags* called_tags = nullptr,
    std::uint64_t int_digits_limit = 0);
}  // namespace detail

// The canonical identity of a mapping key for duplicate detection: equal for
// keys that Python treats as one dict key (true, 1, 1.0 and the integer
// 10**20 however it was spelled), distinct otherwise. Every component is
// length-prefixed or self-delimiting, so no two different keys collide.
// Custom tags count as `tags` says.
[[nodiscard]] std::string canonical_key(const Value& key, const KeyTagRule& tags = {});

// canonical_key appended to `out`, so callers that compare many keys build
// them into one reusable buffer.
void append_canonical_key(std::string& out, const Value& key, const KeyTagRule& tags = {});

// The canonical key of a timestamp, as append_canonical_key writes it: a
// date or naive time by its fields, an aware time by the instant it names.
void append_timestamp_key(std::string& out, const Timestamp& ts);

}  // namespace ostrevane
