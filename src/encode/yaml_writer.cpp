// The YAML value writer: one pass over a Value tree into one buffer.
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "emit_util/plain_safety.hpp"
#include "emit_util/scalar_text.hpp"
#include "encode/detail/number_text.hpp"
#include "encode/detail/stable_sort.hpp"
#include "encode/writer.hpp"
#include "util/stack_guard.hpp"

namespace ostrevane {

namespace {

// Sort groups of `value_key_less`: null, bool, numbers, texts, the rest.
int key_group(ValueKind kind) noexcept {
  // Numbers of all three kinds share group 2 so they compare by value, and String and Timestamp
  // share group 3; Sequence, Mapping, Tagged and any other kind fall to group 4, where every pair
  // ties.
  switch (kind) {
    case ValueKind::Null:
      return 0;
    case ValueKind::Bool:
      return 1;
    case ValueKind::Int:
    case ValueKind::BigInt:
    case ValueKind::Float:
      return 2;
    case ValueKind::String:
    case ValueKind::Timestamp:
      return 3;
    default:
      return 4;
  }
}

// IEEE 754 total order as a signed integer key: -NaN < -inf < ... < -0.0 <
// 0.0 < ... < inf < NaN.
std::int64_t total_order_key(double d) noexcept {
  // For a negative double the arithmetic shift gives all ones, so the mask flips every bit but the
  // sign and reverses their order, while non-negative values keep their bits; -0.0 is
  // 0x8000000000000000, which becomes 0xFFFFFFFFFFFFFFFF, or -1, just below +0.0's key of 0.
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// The sort_keys order. Not a strict weak order (numbers of different kinds
// meet as doubles), hence the sort of detail/stable_sort.hpp.
bool value_key_less(const Value& a, const Value& b) noexcept {
  // Keys in different groups order by group alone, so every null sorts before every bool, number
  // and text.
  const int ga = key_group(a.kind());
  const int gb = key_group(b.kind());
  if (ga != gb) return ga < gb;
  switch (ga) {
    case 1:
      return a.kind() == ValueKind::Bool && b.kind() == ValueKind::Bool && !a.as_bool() &&
             b.as_bool();
    case 2:
      // Two Ints compare exactly, and any other pair of numbers compares as doubles: Int
      // 9007199254740993 ties with Float 9007199254740992.0, which ties with Int 9007199254740992,
      // though those two Ints differ.
      if (a.kind() == ValueKind::Int && b.kind() == ValueKind::Int) return a.as_int() < b.as_int();
      return total_order_key(value_as_f64(a)) < total_order_key(value_as_f64(b));
    case 3:
      // Two Strings compare by their text; a Timestamp ties with every member of its group,
      // Strings included.
      if (a.kind() == ValueKind::String && b.kind() == ValueKind::String)
        return a.text() < b.text();
      return false;
    default:
      return false;
  }
}

// Sequence, Mapping and Tagged: the kinds whose writing recurses.
bool is_nested(const Value& v) noexcept { return v.kind() >= ValueKind::Sequence; }

// An empty sequence or mapping is left to flow_value, which writes it as [] or {}; the block paths
// check this before choosing block form.
bool is_non_empty_sequence(const Value& v) noexcept {
  return v.kind() == ValueKind::Sequence && !v.items().empty();
}
bool is_non_empty_mapping(const Value& v) noexcept {
  return v.kind() == ValueKind::Mapping && !v.pairs().empty();
}

// Writes one Value tree into `out_` by recursive descent: block methods take the column to indent
// to and end each line with a line feed, flow methods write inline text, and both share
// `in_flow_key_` and the lazy line tracking that wrapping and folding consult.
class ValueWriter {
 public:
  // An indent of 0 is taken as 1, so nested block levels still move right.
  ValueWriter(OutputBuffer& out, const WriterOptions& options)
      : out_(out), o_(options), step_(options.indent == 0 ? 1 : options.indent) {}

  void document(const Value& root) {
    if (o_.explicit_start) out_.append("---\n");
    if (root.kind() == ValueKind::String && suits_literal_block(root.text())) {
      write_block_header(out_, root.text(), '|');
      write_literal_body(out_, root.text(), step_);
    } else if (is_non_empty_sequence(root) && !o_.flow_style) {
      block_sequence(root.items(), 0);
    } else if (is_non_empty_mapping(root) && !o_.flow_style) {
      block_mapping(root.pairs(), 0);
    } else if (root.kind() == ValueKind::Tagged) {
      // block_value writes its own space or line feed after the tag, so none is added here.
      out_.append(root.tag());
      block_value_guarded(root.inner(), 0);
    } else {
      flow_value(root, false);
      out_.push_back('\n');
    }
    if (o_.explicit_end) out_.append("...\n");
  }

 private:
  // ---- the current line (only needed when wrapping or folding)

  std::size_t line_start() noexcept {
    // Only the bytes appended since the last call are searched, from the end, so the last line
    // feed wins, and with none found the previous start still holds; after "a:\n  b" with scanned_
    // at 0, the feed at 2 gives a start of 3 and a line length of 3.
    if (scanned_ < out_.size()) {
      const void* lf = memrchr(out_.data() + scanned_, '\n', out_.size() - scanned_);
      if (lf != nullptr) line_start_ = static_cast<const char*>(lf) - out_.data() + 1;
      scanned_ = out_.size();
    }
    return line_start_;
  }
  std::size_t line_length() noexcept { return out_.size() - line_start(); }
  // The spaces that open the current line, the base for a wrapped flow collection's continuation
  // column.
  std::size_t line_indentation() noexcept {
    const std::size_t start = line_start();
    std::size_t i = start;
    while (i < out_.size() && out_[i] == ' ') ++i;
    return i - start;
  }

  // ---- recursion: every step into a collection or tagged value goes
  // through the stack guard; scalars end the recursion and need none.

  void flow_value_guarded(const Value& v, bool in_flow) {
    // Scalars are written directly; only the kinds that recurse pass through the stack guard.
    if (!is_nested(v)) return flow_value(v, in_flow);
    with_stack_guard([&] { flow_value(v, in_flow); });
  }
  void block_value_guarded(const Value& v, std::size_t c) {
    if (!is_nested(v)) return block_value(v, c);
    with_stack_guard([&] { block_value(v, c); });
  }
  void block_sequence_guarded(const ValueList& items, std::size_t a) {
    with_stack_guard([&] { block_sequence(items, a); });
  }
  void block_mapping_guarded(const ValuePairList& pairs, std::size_t c) {
    with_stack_guard([&] { block_mapping(pairs, c); });
  }

  // A mapping key: nothing inside it wraps or folds.
  void key(const Value& k, bool in_flow) {
    // The flag is saved and restored, not cleared, so finishing a key nested inside another key
    // keeps wrapping off for the outer one.
    const bool saved = in_flow_key_;
    in_flow_key_ = true;
    flow_value_guarded(k, in_flow);
    in_flow_key_ = saved;
  }

  // A key in the simple form, or, when it is longer than readers take
  // there, after "? " (then true: a block key's ":" goes on a line of its
  // own).
  bool simple_or_explicit_key(const Value& k, bool in_flow) {
    // The key is written once to measure its length in output bytes, quotes included; when
    // fits_implicit_key refuses that length, the buffer is cut back to `start` and the key is
    // written again after "? ".
    const std::size_t start = out_.size();
    key(k, in_flow);
    if (fits_implicit_key(out_.size() - start)) return false;
    out_.truncate(start);
    out_.append("? ");
    key(k, in_flow);
    return true;
  }

  // Calls f(pair, index) in the order of `sorted_pairs`.
  template <class F>
  void for_each_pair(const ValuePairList& pairs, F&& f) {
    if (!o_.sort_keys || pairs.size() < 2) {
      for (std::size_t i = 0; i < pairs.size(); ++i) f(pairs[i], i);
      return;
    }
    // Pointers are sorted rather than the pairs, leaving the tree untouched; the index passed to f
    // is the position in sorted order, so the first pair written is index 0.
    std::vector<const ValuePair*> order(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) order[i] = &pairs[i];
    detail::stable_sort_items(
        std::span<const ValuePair*>(order),
        [](const ValuePair* a, const ValuePair* b) { return value_key_less(a->key, b->key); });
    for (std::size_t i = 0; i < order.size(); ++i) f(*order[i], i);
  }

  // ---- block context

  void block_value(const Value& v, std::size_t c) {
    // Called right after a ':', a '-' or a tag: each branch writes its own separator, a space
    // before inline text or a line feed before a nested block.
    switch (v.kind()) {
      case ValueKind::Null:
        // With the default null style nothing follows the marker, so "key:" ends the line and
        // reads as null.
        if (o_.null_style == NullStyle::Default) {
          out_.push_back('\n');
          return;
        }
        break;
      case ValueKind::String:
        if (suits_literal_block(v.text())) {
          out_.append(" ");
          write_block_header(out_, v.text(), '|');
          write_literal_body(out_, v.text(), c + step_);
          return;
        }
        break;
      case ValueKind::Sequence:
        if (!v.items().empty() && !o_.flow_style) {
          out_.push_back('\n');
          // With indentless_sequences the dashes sit at the key's own column c, otherwise one step
          // in.
          block_sequence_guarded(v.items(), o_.indentless_sequences ? c : c + step_);
          return;
        }
        break;
      case ValueKind::Mapping:
        if (!v.pairs().empty() && !o_.flow_style) {
          out_.push_back('\n');
          block_mapping_guarded(v.pairs(), c + step_);
          return;
        }
        break;
      case ValueKind::Tagged:
        out_.push_back(' ');
        out_.append(v.tag());
        // After a tag, a block sequence is always indented: an indentless
        // one would start at its key's column on the tag's node.
        if (is_non_empty_sequence(v.inner()) && !o_.flow_style) {
          out_.push_back('\n');
          block_sequence_guarded(v.inner().items(), c + step_);
        } else {
          block_value_guarded(v.inner(), c);
        }
        return;
      default:
        break;
    }
    out_.push_back(' ');
    flow_value(v, false);
    out_.push_back('\n');
  }

  void block_mapping(const ValuePairList& pairs, std::size_t c) {
    for_each_pair(pairs, [&](const ValuePair& p, std::size_t i) {
      // Every entry starts at column c; `i != 0` tells mapping_entry whether it is the first one
      // written.
      append_spaces(out_, c);
      mapping_entry(p.key, p.value, c, i != 0);
    });
  }

  void mapping_entry(const Value& k, const Value& v, std::size_t c, bool not_first) {
    // A tagged key after the first entry is always written in explicit form, with its ':' on the
    // next line at column c.
    if (not_first && k.kind() == ValueKind::Tagged) {
      out_.append("? ");
      key(k, false);
      out_.push_back('\n');
      append_spaces(out_, c);
    } else if (simple_or_explicit_key(k, false)) {
      out_.push_back('\n');
      append_spaces(out_, c);
    }
    out_.push_back(':');
    block_value_guarded(v, c);
  }

  // Each item starts with '-' at column a; content that stays on the dash line starts at a + 2,
  // which nested blocks and literal bodies align to.
  void block_sequence(const ValueList& items, std::size_t a) {
    for (const Value& item : items) {
      append_spaces(out_, a);
      out_.push_back('-');
      switch (item.kind()) {
        case ValueKind::Null:
          if (o_.null_style == NullStyle::Default) {
            out_.push_back('\n');
            continue;
          }
          break;
        case ValueKind::String:
          if (suits_literal_block(item.text())) {
            out_.push_back(' ');
            write_block_header(out_, item.text(), '|');
            write_literal_body(out_, item.text(), a + 2);
            continue;
          }
          break;
        case ValueKind::Sequence:
          if (!item.items().empty() && !o_.flow_style) {
            out_.push_back('\n');
            block_sequence_guarded(item.items(), a + 2);
            continue;
          }
          break;
        case ValueKind::Mapping:
          if (!item.pairs().empty() && !o_.flow_style) {
            // Compact form: the first pair follows "- " on the dash line and later pairs line up
            // under it at a + 2; this path bypasses block_mapping_guarded, so it takes the guard
            // itself.
            out_.push_back(' ');
            with_stack_guard([&] {
              for_each_pair(item.pairs(), [&](const ValuePair& p, std::size_t i) {
                if (i != 0) append_spaces(out_, a + 2);
                mapping_entry(p.key, p.value, a + 2, i != 0);
              });
            });
            continue;
          }
          break;
        case ValueKind::Tagged:
          out_.push_back(' ');
          out_.append(item.tag());
          if (is_non_empty_sequence(item.inner()) && !o_.flow_style) {
            out_.push_back('\n');
            block_sequence_guarded(item.inner().items(), a + 2);
          } else {
            block_value_guarded(item.inner(), a);
          }
          continue;
        default:
          break;
      }
      out_.push_back(' ');
      flow_value(item, false);
      out_.push_back('\n');
    }
  }

  // ---- flow context

  void flow_value(const Value& v, bool in_flow) {
    // `in_flow` is true only inside a flow collection, where string_scalar also quotes texts that
    // flow indicators would cut.
    switch (v.kind()) {
      case ValueKind::Null:
        out_.append(o_.null_style == NullStyle::Tilde ? "~" : "null");
        return;
      case ValueKind::Bool:
        out_.append(v.as_bool() ? "true" : "false");
        return;
      case ValueKind::Int:
        detail::append_int(out_, v.as_int());
        return;
      case ValueKind::BigInt:
        detail::append_big_int_decimal(out_, v);
        return;
      case ValueKind::Float:
        append_float(out_, v.as_float());
        return;
      case ValueKind::String:
        string_scalar(v.text(), in_flow);
        return;
      case ValueKind::Timestamp: {
        const std::string text = format_timestamp(v.as_timestamp());
        string_scalar(text, in_flow);
        return;
      }
      case ValueKind::Sequence: {
        out_.push_back('[');
        // The continuation column is fixed at the opening bracket, from the indentation of the
        // line the bracket sits on.
        const std::size_t b = continuation_indent();
        bool first = true;
        for (const Value& item : v.items()) {
          if (!first) flow_separator(b);
          first = false;
          flow_value_guarded(item, true);
        }
        out_.push_back(']');
        return;
      }
      case ValueKind::Mapping: {
        out_.push_back('{');
        const std::size_t b = continuation_indent();
        for_each_pair(v.pairs(), [&](const ValuePair& p, std::size_t i) {
          if (i != 0) flow_separator(b);
          // The explicit-form result is ignored: in flow form ": " follows the key on the same
          // line either way.
          simple_or_explicit_key(p.key, true);
          out_.append(": ");
          flow_value_guarded(p.value, true);
        });
        out_.push_back('}');
        return;
      }
      case ValueKind::Tagged:
        out_.append(v.tag());
        out_.push_back(' ');
        flow_value_guarded(v.inner(), in_flow);
        return;
    }
  }

  // Where a wrapped flow collection continues: the current line's
  // indentation plus one step. Only wrapping uses it.
  std::size_t continuation_indent() noexcept {
    if (o_.width == 0 || in_flow_key_) return 0;
    return line_indentation() + step_;
  }

  void flow_separator(std::size_t b) {
    out_.push_back(',');
    // A break comes only once the line has reached the width, after the comma: with width 80 and a
    // line of 82 bytes, the comma is followed by a line feed and b spaces.
    if (o_.width == 0 || in_flow_key_ || line_length() < o_.width) {
      out_.push_back(' ');
      return;
    }
    out_.push_back('\n');
    append_spaces(out_, b);
  }

  void string_scalar(std::string_view text, bool in_flow) {
    // An empty text is always quoted, in the style double_quotes picks.
    if (text.empty()) {
      out_.append(o_.double_quotes ? "\"\"" : "''");
      return;
    }
    if (plain_needs_quotes(text, o_.mode) || (in_flow && plain_breaks_in_flow(text))) {
      quoted(text);
      return;
    }
    // A plain text that would overflow is quoted only when it has a fold point: with width 20 and
    // 15 bytes on the line, "ab cd" ends at 20 and stays plain, while "ab cde" reaches 21 and is
    // quoted for folding; a text with no fold space goes out plain past the width.
    if (o_.width != 0 && !in_flow_key_ && line_length() + text.size() > o_.width &&
        find_fold_space(text).found) {
      quoted(text);
      return;
    }
    out_.append(text);
  }

  void quoted(std::string_view text) {
    // Single quotes are used only when double_quotes is off and the text has no apostrophe and is
    // one printable line; anything else is double-quoted.
    const bool single = !o_.double_quotes && text.find('\'') == std::string_view::npos &&
                        is_single_line_printable(text);
    if (o_.width == 0 || in_flow_key_) {
      if (single) {
        write_single_quoted(out_, text);
      } else {
        write_double_quoted(out_, text);
      }
      return;
    }
    write_folded_quoted(out_, text, single, line_length(), o_.width);
  }

  OutputBuffer& out_;
  const WriterOptions& o_;
  const std::size_t step_;
  bool in_flow_key_ = false;
  // Start of the current line, found lazily: bytes before `scanned_` were
  // already searched for a line feed.
  std::size_t line_start_ = 0;
  std::size_t scanned_ = 0;
};

}  // namespace

// A fresh writer per document: its line tracking starts at offset 0, so bytes already in `out` are
// searched on the first measure.
void write_yaml_document(OutputBuffer& out, const Value& root, const WriterOptions& options) {
  ValueWriter(out, options).document(root);
}

OutputBuffer write_yaml_document(const Value& root, const WriterOptions& options) {
  OutputBuffer out(kYamlOutputInitialCapacity);
  write_yaml_document(out, root, options);
  return out;
}

}  // namespace ostrevane
