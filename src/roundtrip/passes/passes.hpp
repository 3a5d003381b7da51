// Passes over composed node trees: duplicate keys, YAML 1.1 against 1.2.
//
// Input: document roots as the composer (or directive expansion) made them,
// and the ResolverMode the text was loaded with. Output: the first repeated
// mapping key as a DecodeError, or one warning text per repeat; one warning
// per scalar whose type differs between the YAML 1.1 and 1.2 readings; and
// the upgrade, which rewrites plain scalars in place so that the tree means
// under YAML 1.2 what it meant under 1.1, marking each changed node
// `modified` so that the document is emitted again.
//
// Invariants: only the upgrade changes a tree; the other passes read it.
// Keys compare by `canonical_key` of the decoder on the Value a scalar
// resolves to, so two keys collide here exactly when the plain decoder (and
// Python's dict) would take them for one: 1, 1.0, 0x1 and true are one key,
// 2e19 and 20000000000000000000 are one key, the quoted '1' is another.
// Merge keys (the conversions' test: a "!!merge" tag, or an untagged plain "<<") are
// never reported; a quoted "<<" is an ordinary key. Each mapping's keys are
// built into one buffer reused for every mapping at the same depth; up to
// kLinearKeyCompare pairs compare linearly, larger mappings through a hash
// set. The walks run every level through with_stack_guard or keep an
// explicit stack, so no depth exhausts the native stack. Nothing here
// touches Python.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decode/decoder.hpp"
#include "emit_util/output_buffer.hpp"
#include "resolver/resolver.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/borrowed_texts.hpp"
#include "roundtrip/node.hpp"
#include "util/alias_budget.hpp"
#include "util/keyed_hash.hpp"

namespace ostrevane {

// A merge key, in every mode: a tag "!!merge" or "tag:yaml.org,2002:merge"
// (is_merge_tag; kind and text not looked at), or no tag and a plain Scalar
// whose text is exactly "<<".
[[nodiscard]] bool is_merge_key(const YamlNode& key) noexcept;

// A merge key as the plain decoder reads one: is_merge_key of a scalar or
// empty node (the nodes the decoder resolves).
[[nodiscard]] bool is_decoded_merge_key(const YamlNode& key) noexcept;

// Whether the conversion names a merge key "<<": a scalar or empty node the
// resolver reads as the merge key under `mode` (plain "<<", or a "!!merge"
// tag under YAML 1.1). Under YAML 1.2 a key tagged "!!merge" keeps its text,
// and what it cannot merge is kept under that text.
[[nodiscard]] bool reads_as_merge_key_text(const YamlNode& key, ResolverMode mode) noexcept;

// ---- duplicate keys

// The nodes that the aliases of one document stand for, for keys to be
// compared as they load: an alias key is the key its anchor's node makes,
// so "&k x: 1" and "*k : 2" are one key. The anchor index is built the
// first time an alias is followed. Each alias followed charges what its
// node holds to the budget a text is read with, so an alias bomb cannot
// make the comparison explode: past it, the keys cannot be compared as
// they load, and the text is refused as the plain decoder refuses it.
// A node an alias stands for is read once: later aliases to it charge what
// the first one charged and take the key it made. Keys compared this way
// hold every part longer than kNumberedKeyAbove by a number given to each
// distinct text (an injective renaming: equal parts get equal numbers), so
// that what the keys hold follows the size of the text, not its expansion.
// A scalar key that borrows its text (a copy's, YamlNode::copy_to_read)
// is read once per text too: its key is kept by the text's address, so the
// many copies of one long key cost what one does.
class KeyAliases {
 public:
  explicit KeyAliases(const YamlNode& root) noexcept : root_(&root) {}
  // For keys of a tree without aliases to follow (an expanded copy): an
  // alias is compared by its name.
  KeyAliases() noexcept = default;

  // Appends the key `alias` stands for; false (nothing appended) when it
  // stands for none or the budget is spent (see refused). One walk reads
  // every key with one `tags` rule, so a node's key is kept per place
  // (`in_collection_key`) that rule tells apart.
  bool append_target(std::string& out, const YamlNode& alias, ResolverMode mode,
                     const KeyTagRule& tags, bool in_collection_key);

  // Replaces out[start..] by its number when it is longer than
  // kNumberedKeyAbove.
  void number_long_part(std::string& out, std::size_t start);

  // Appends the key of `node` when it is a scalar that borrows its text,
  // read the first time its text is met; false (nothing appended) for any
  // other node.
  bool append_borrowed(std::string& out, const YamlNode& node, ResolverMode mode,
                       const KeyTagRule& tags, bool in_collection_key);

  // The refusal, at the key's alias whose expansion passed the budget.
  std::optional<DecodeError> refused;

 private:
  static constexpr std::size_t kNumberedKeyAbove = 64;
  struct Read {
    std::string key;      // at most kNumberedKeyAbove bytes, or a number
    AliasCharge charged;  // by the first alias to the node, nested ones included
  };
  bool charge(const AliasCharge& charge);

  const YamlNode* root_ = nullptr;
  const YamlNode* outer_ = nullptr;
  std::size_t depth_ = 0;
  std::optional<AnchorIndex> index_;
  AliasBudget budget_ = AliasBudget::for_text();
  AliasCharge charged_;
  std::unordered_map<const YamlNode*, Read> read_[2];  // by place (KeyTagRule)
  KeyedTextMap<std::string, std::uint64_t> numbers_;
  ByBorrowedText<std::string> borrowed_[2];  // the keys of borrowed texts, by place
};

// The custom tags of keys dropped, as a load without tag callbacks or tag
// objects drops them: "!t a" and "a" are one key.
inline constexpr KeyTagRule kKeyTagsDropped{LoadedTags::Dropped};

// Appends the canonical key of `node` under `mode`: scalars by the value they
// resolve to (a tagged empty node like its empty text), aliases by the node
// they stand for when `aliases` is given (else, or when it cannot follow
// one, by name), sequences and mappings by their items and pairs in order;
// a custom tag that `tags` keeps (KeyTagRule::keeps) is part of the key.
void append_node_canonical_key(std::string& out, const YamlNode& node, ResolverMode mode,
                               KeyAliases* aliases = nullptr,
                               const KeyTagRule& tags = kKeyTagsDropped);
// The same for a part of a key: `in_collection_key` when `node` lies inside
// a collection key (KeyTagRule::keeps_in_key).
void append_key_part(std::string& out, const YamlNode& node, ResolverMode mode, KeyAliases* aliases,
                     const KeyTagRule& tags, bool in_collection_key);

// Mappings up to this many pairs compare their keys pairwise: cheaper than
// hashing for the small mappings that most documents hold.
inline constexpr std::size_t kLinearKeyCompare = 8;

// The canonical keys of one mapping, built into one buffer that is reused
// from mapping to mapping. A merge key gets no text and never repeats.
class MappingKeys {
 public:
  // `decoded_merges`: merge keys as is_decoded_merge_key reads them, instead
  // of is_merge_key.
  // `aliases`: follow alias keys (see KeyAliases); null compares them by name.
  // `tags`: the custom tags that stay part of a key as the road loads it.
  void build(const YamlNode& mapping, ResolverMode mode, bool decoded_merges = false,
             KeyAliases* aliases = nullptr, const KeyTagRule& tags = kKeyTagsDropped);
  // The same one key at a time, so that a walk may stop at the first repeat
  // without reading the keys after it: begin with the mapping's pair count,
  // then add key i before asking repeats_earlier(i).
  void begin(std::size_t pairs);
  void add(const YamlNode& key, ResolverMode mode, bool decoded_merges = false,
           KeyAliases* aliases = nullptr, const KeyTagRule& tags = kKeyTagsDropped);
  [[nodiscard]] bool is_merge(std::size_t i) const noexcept { return merge_[i]; }
  [[nodiscard]] std::string_view text(std::size_t i) const noexcept;
  // True when key i equals an earlier key. Asked for i = 0, 1, ... in order,
  // once each after build (large mappings remember the keys asked so far).
  [[nodiscard]] bool repeats_earlier(std::size_t i);
  // True when any key repeats; asked once, instead of repeats_earlier.
  [[nodiscard]] bool any_repeat();

 private:
  std::string keys_;
  std::vector<std::size_t> ends_;  // key i ends at ends_[i] in keys_
  std::vector<bool> merge_;
  KeyedTextSet<std::string_view> seen_;  // views of keys_: renewed when it moves
  std::size_t asked_ = 0;  // keys asked about so far
  bool hashed_ = false;
};

// The first repeated key over the roots in order (pre-order; within a
// mapping a repeat is found after anything inside the pairs before it): the
// error "duplicate mapping key: {}" at the repeated key's span, naming a
// scalar key by its text and any other key by its debug text. A repeat
// inside a secret's value is "duplicate mapping key at {path} (line {},
// column {}): the value is a secret" at the directive (secret_place.hpp).
// Keys compare as the road's conversion makes them: with the custom tags
// that `tags` keeps.
[[nodiscard]] std::optional<DecodeError> find_first_duplicate_key(
    std::span<const YamlNode> roots, ResolverMode mode, const KeyTagRule& tags = kKeyTagsDropped);

// One warning "duplicate mapping key '{}' at line {}, column {}; keeping the
// last value" per repeat (a key seen three times warns twice), appended in
// walk order; inside a secret's value, "duplicate mapping key at {place of
// the secret}; keeping the last value". Both walks end with the alias bomb
// refusal when alias keys expand past the budget (KeyAliases).
std::optional<DecodeError> collect_duplicate_key_warnings(
    std::span<const YamlNode> roots, ResolverMode mode, std::vector<std::string>& warnings,
    const KeyTagRule& tags = kKeyTagsDropped);

// ---- YAML 1.1 against YAML 1.2

// One warning "YAML 1.1 syntax '{}' resolves as {} in 1.1 but {} in 1.2 at
// line {}, column {}" per scalar whose type name differs between `mode` and
// YAML 1.2 (nothing when the 1.1 reading is a string), in pre-order over the
// roots, keys included; inside a secret's value the text is left out and
// the position is the secret's place: "YAML 1.1 syntax resolves as {} in
// 1.1 but {} in 1.2 at {path} (line {}, column {}): the value is a secret".
void collect_1_1_warnings(std::span<const YamlNode> roots, ResolverMode mode,
                          std::vector<std::string>& warnings);

// Rewrites each plain scalar of the tree whose value under `mode` differs
// from its YAML 1.2 reading into the YAML 1.2 spelling of its `mode` value
// ("yes" to "true", "1_000" to "1000", "017" to "15", "1:30" to "90"), and
// marks it modified. A scalar that `mode` reads as a string but YAML 1.2 as
// something else ("0o17") keeps its text and gets the quoting style of an
// assigned string, so it stays a string. Nothing happens under YAML 1.2.
void upgrade_scalars_1_1(YamlNode& root, ResolverMode mode, bool prefer_double_quotes);

// The style of a string assigned into a tree: Plain when the text can stand
// plain under `mode`; else DoubleQuoted when double quotes are preferred or
// the text holds "'"; else SingleQuoted when the text fits one printable
// line, DoubleQuoted otherwise. With `timestamps` (the reader takes plain
// dates for timestamps), a text that looks like a date is never Plain.
[[nodiscard]] ScalarStyle choose_assigned_style(std::string_view text, bool prefer_double_quotes,
                                                ResolverMode mode,
                                                bool timestamps = false) noexcept;

// The head of an upgraded document's text, written to `out`: `text` with its
// leading %YAML directive lines removed and "%YAML 1.2\n" put after the
// comment lines that lead the text (after a byte-order mark; first when the
// text holds nothing else), followed by "---\n" unless the prologue ends at
// a document-start line. The prologue runs up to the first line that is not
// a directive, a comment or blank; other directives (%TAG) and the comment
// and blank lines stay where they were.
void write_upgraded_text(std::string_view text, OutputBuffer& out);

}  // namespace ostrevane
