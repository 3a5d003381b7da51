/*
 * Implements the YAML node tree used for round-tripping. Each node holds its kind, text and
 * children, plus an extras block for anchor, tag, source and document facts, allocated only on
 * first write. Comments likewise keep their texts in a block allocated on demand. Const readers
 * return shared empty statics when a block is absent, so reads never allocate, while the edit_*
 * functions allocate on first use. The destructor recurses only to a fixed depth and then hands
 * the rest of the subtree to a flat work list. Read copies can view long text through extras and
 * can share one extras block; shares_extras_ marks such a block as not owned, so it is released
 * rather than deleted, and edit_extras copies it before any write.
 */
#include "roundtrip/node.hpp"

#include <algorithm>
#include <utility>

#include "util/stack_guard.hpp"

namespace ostrevane {

namespace {

// Empty values returned by the readers when no block exists. They live for the whole program, so
// the references handed out never dangle.
const std::vector<HeadComment> kNoHead;
const std::vector<std::string> kNoLines;
const std::optional<std::string> kNoText;
const std::optional<IncludeSource> kNoSource;

// Moves `children` and everything below it onto one work list and frees it
// level by level: the native stack stays flat whatever the depth. Each node
// is destroyed after its own children were moved out, so its destructor
// finds nothing left to walk.
void drop_children(NodeList&& children) noexcept {
  NodeList work = std::move(children);
  while (!work.empty()) {
    YamlNode node = std::move(work.back());
    work.pop_back();
    NodeList& grandchildren = node.edit_children();
    for (YamlNode& child : grandchildren) work.push_back(std::move(child));
    // Swapping with an empty list destroys the moved-from husks and frees the buffer, leaving the
    // node's children empty before it goes out of scope.
    NodeList().swap(grandchildren);
  }
}

}  // namespace

// A value outside the listed enumerators, such as one cast from an integer, falls through to "?".
std::string_view node_kind_name(NodeKind kind) noexcept {
  switch (kind) {
    case NodeKind::Scalar:
      return "Scalar";
    case NodeKind::Sequence:
      return "Sequence";
    case NodeKind::Mapping:
      return "Mapping";
    case NodeKind::Alias:
      return "Alias";
    case NodeKind::Null:
      return "Null";
  }
  return "?";
}

std::string_view collection_style_name(CollectionStyle style) noexcept {
  // Any value other than Flow reads as "Block".
  return style == CollectionStyle::Flow ? "Flow" : "Block";
}

Comments Comments::clone() const {
  Comments copy;
  copy.blank_before = blank_before;
  copy.inline_spaces = inline_spaces;
  copy.value_pad = value_pad;
  copy.inline_before_value = inline_before_value;
  copy.compact = compact;
  copy.modified = modified;
  // Deep copy of the texts block, so editing the copy never changes the original's comments.
  if (texts_) copy.texts_ = std::make_unique<CommentTexts>(*texts_);
  return copy;
}

// `new T` rather than make_unique<T>(): the members' own constructors set
// everything, and value-initialisation would clear the block first (a slow
// `rep stos` in g++).
CommentTexts& Comments::edit_texts() {
  if (!texts_) texts_.reset(new CommentTexts);
  return *texts_;
}

const std::vector<HeadComment>& Comments::head() const noexcept {
  return texts_ ? texts_->head : kNoHead;
}
const std::optional<std::string>& Comments::inline_comment() const noexcept {
  return texts_ ? texts_->inline_comment : kNoText;
}
const std::vector<std::string>& Comments::foot() const noexcept {
  return texts_ ? texts_->foot : kNoLines;
}
const std::optional<std::string>& Comments::raw() const noexcept {
  return texts_ ? texts_->raw : kNoText;
}
// Without a texts block, head() is the empty static, so the result is false.
bool Comments::has_head_above_marker() const noexcept {
  return std::ranges::any_of(head(), [](const HeadComment& line) { return line.above_marker; });
}

// Moves the comment lines out and zeroes their spacing fields; value_pad, compact, modified and
// the raw text stay on this object.
CommentLines Comments::take_lines() {
  CommentLines lines;
  lines.blank_before = std::exchange(blank_before, 0);
  lines.inline_spaces = std::exchange(inline_spaces, 0);
  lines.inline_before_value = std::exchange(inline_before_value, false);
  if (texts_) {
    lines.head = std::move(texts_->head);
    // A moved-from vector is only valid but unspecified; clear() makes it empty for certain.
    texts_->head.clear();
    lines.inline_comment = std::exchange(texts_->inline_comment, std::nullopt);
    lines.foot = std::move(texts_->foot);
    texts_->foot.clear();
  }
  return lines;
}

// Overwrites head, inline and foot with whatever is given, even empty values, but leaves raw
// alone.
void Comments::put_lines(CommentLines lines) {
  blank_before = lines.blank_before;
  inline_spaces = lines.inline_spaces;
  inline_before_value = lines.inline_before_value;
  // Nothing to store and no block yet: no allocation is made.
  if (!texts_ && lines.head.empty() && !lines.inline_comment && lines.foot.empty()) return;
  CommentTexts& texts = edit_texts();
  texts.head = std::move(lines.head);
  texts.inline_comment = std::move(lines.inline_comment);
  texts.foot = std::move(lines.foot);
}

bool operator==(const Comments& a, const Comments& b) {
  if (a.blank_before != b.blank_before || a.inline_spaces != b.inline_spaces ||
      a.value_pad != b.value_pad || a.inline_before_value != b.inline_before_value ||
      a.compact != b.compact || a.modified != b.modified) {
    return false;
  }
  // A missing block compares as an empty one, so a Comments with no block equals one whose
  // allocated block is empty.
  static const CommentTexts kEmpty;
  const CommentTexts& ta = a.texts_ ? *a.texts_ : kEmpty;
  const CommentTexts& tb = b.texts_ ? *b.texts_ : kEmpty;
  return ta == tb;
}

// Levels of ~YamlNode running inside each other on this thread. Up to
// kDirectDropDepth levels, children die in place (no moves); below that the
// rest of the subtree goes through the work list, so the stack stays bounded.
constexpr int kDirectDropDepth = 48;
// Per thread, so destructors running on different threads never disturb each other's count.
thread_local int direct_drop_depth = 0;

YamlNode::~YamlNode() {
  // A shared block belongs to another owner; release() drops the pointer without deleting it.
  if (shares_extras_) [[unlikely]]
    (void)extras_.release();
  if (children_.empty()) return;
  if (direct_drop_depth < kDirectDropDepth) {
    ++direct_drop_depth;
    { NodeList dying = std::move(children_); }
    --direct_drop_depth;
  } else {
    drop_children(std::move(children_));
  }
}

// Moves every part of `other` into this node; `other` is left without a shared block.
YamlNode& YamlNode::operator=(YamlNode&& other) noexcept {
  if (this == &other) return *this;
  NodeList old = std::move(children_);
  copy_layout_from(other);
  comments = std::move(other.comments);
  text_ = std::move(other.text_);
  children_ = std::move(other.children_);
  // The old block must be released, not deleted, if it was shared, because the assignment below
  // would otherwise delete it.
  if (shares_extras_) (void)extras_.release();
  extras_ = std::move(other.extras_);
  shares_extras_ = std::exchange(other.shares_extras_, false);
  // `other` may have been a descendant of this node; its subtree is ours
  // now, so the old children go only after the move.
  if (!old.empty()) drop_children(std::move(old));
  return *this;
}

DocumentFacts YamlNode::take_document_facts() {
  // A shared block is copied first, so moving fields out leaves the other sharers untouched.
  if (shares_extras_) (void)edit_extras();
  DocumentFacts facts;
  facts.explicit_start = std::exchange(explicit_start, false);
  facts.leading_bom = std::exchange(leading_bom, false);
  if (extras_ != nullptr) {
    NodeExtras& extras = *extras_;
    facts.directives = std::move(extras.directives);
    extras.directives.clear();
    facts.skipped_documents = std::move(extras.skipped_documents);
    extras.skipped_documents.clear();
    facts.version_above_skipped = std::exchange(extras.version_above_skipped, false);
    // UINT32_MAX is the reset value; head_lines_above_version takes the minimum with it, so it
    // sets no limit.
    facts.version_after_lines = std::exchange(extras.version_after_lines, UINT32_MAX);
    facts.end_after_foot = std::exchange(extras.end_after_foot, std::nullopt);
    facts.head_ends = std::move(extras.head_ends);
    extras.head_ends.clear();
  }
  return facts;
}

void YamlNode::put_document_facts(DocumentFacts facts) {
  explicit_start = facts.explicit_start;
  leading_bom = facts.leading_bom;
  // Default facts on a node without a block change only the two flags and allocate nothing.
  if (extras_ == nullptr && facts == DocumentFacts{}) return;
  NodeExtras& extras = edit_extras();
  extras.directives = std::move(facts.directives);
  extras.skipped_documents = std::move(facts.skipped_documents);
  extras.version_above_skipped = facts.version_above_skipped;
  extras.version_after_lines = facts.version_after_lines;
  extras.end_after_foot = facts.end_after_foot;
  extras.head_ends = std::move(facts.head_ends);
}

// Copies position, style flags, kind and borrows_text_, but not comments, text, children or
// extras. A caller that keeps borrows_text_ must give the node a matching borrowed view.
void YamlNode::copy_layout_from(const YamlNode& other) noexcept {
  span = other.span;
  end_offset = other.end_offset;
  end_line = other.end_line;
  end_column = other.end_column;
  style = other.style;
  explicit_start = other.explicit_start;
  leading_bom = other.leading_bom;
  synthetic = other.synthetic;
  explicit_key = other.explicit_key;
  kind_ = other.kind_;
  scalar_style_ = other.scalar_style_;
  borrows_text_ = other.borrows_text_;
}

YamlNode YamlNode::scalar(std::string text, ScalarStyle style) {
  YamlNode node;
  node.set_scalar(std::move(text), style);
  return node;
}

YamlNode YamlNode::alias(std::string name) {
  YamlNode node;
  node.set_alias(std::move(name));
  return node;
}

// set_sequence leaves style alone, so style is set after it.
YamlNode YamlNode::sequence(NodeList items, CollectionStyle style) {
  YamlNode node;
  node.set_sequence(std::move(items));
  node.style = style;
  return node;
}

YamlNode YamlNode::mapping(NodeList keys_and_values, CollectionStyle style) {
  YamlNode node;
  node.set_mapping(std::move(keys_and_values));
  node.style = style;
  return node;
}

// Mapping children are stored flat, key then value, so pair i occupies children 2i and 2i+1.
void YamlNode::append_pair(YamlNode key, YamlNode value) {
  children_.push_back(std::move(key));
  children_.push_back(std::move(value));
}

NodeExtras& YamlNode::edit_extras() {
  if (!extras_) extras_.reset(new NodeExtras);  // as in edit_texts
  if (shares_extras_) [[unlikely]] {
    // Copied before the edit: the other copies read it too.
    NodeExtras* shared = extras_.release();
    extras_.reset(new NodeExtras(*shared));
    shares_extras_ = false;
  }
  return *extras_;
}

const std::optional<std::string>& YamlNode::anchor() const noexcept {
  return extras_ ? extras_->anchor : kNoText;
}
const std::optional<std::string>& YamlNode::tag() const noexcept {
  return extras_ ? extras_->tag : kNoText;
}
const std::optional<IncludeSource>& YamlNode::source() const noexcept {
  return extras_ ? extras_->source : kNoSource;
}
const std::vector<std::string>& YamlNode::directives() const noexcept {
  return extras_ ? extras_->directives : kNoLines;
}

void YamlNode::set_anchor(std::optional<std::string> anchor) {
  // Clearing an anchor on a node without a block does nothing; setting one allocates the block.
  if (anchor || extras_) edit_extras().anchor = std::move(anchor);
}
void YamlNode::set_tag(std::optional<std::string> tag) {
  if (!tag && !extras_) return;
  NodeExtras& extras = edit_extras();
  extras.tag = std::move(tag);
  // A plain set drops the expanded form, which described the old tag text.
  extras.expanded_tag = SharedTagText();
}
void YamlNode::set_tag(std::string tag, SharedTagText expanded) {
  NodeExtras& extras = edit_extras();
  extras.tag = std::move(tag);
  extras.expanded_tag = std::move(expanded);
}
void YamlNode::copy_tag_from(const YamlNode& other) {
  const NodeExtras* from = other.extras();
  // A source without a tag clears this node's tag, through the same no-allocation path.
  if (from == nullptr || !from->tag) {
    set_tag(std::nullopt);
    return;
  }
  set_tag(*from->tag, from->expanded_tag);
}
void YamlNode::set_source(std::optional<IncludeSource> source) {
  if (source || extras_) edit_extras().source = std::move(source);
}

void YamlNode::set_scalar(std::string text, ScalarStyle style) {
  // Every set_* starts from set_null, so text, children and borrowed views of the previous kind
  // are freed first.
  set_null();
  kind_ = NodeKind::Scalar;
  text_ = std::move(text);
  scalar_style_ = style;
}

void YamlNode::set_alias(std::string name) {
  set_null();
  kind_ = NodeKind::Alias;
  text_ = std::move(name);
}

void YamlNode::set_sequence(NodeList items) {
  set_null();
  kind_ = NodeKind::Sequence;
  children_ = std::move(items);
}

void YamlNode::set_mapping(NodeList keys_and_values) {
  set_null();
  kind_ = NodeKind::Mapping;
  children_ = std::move(keys_and_values);
}

void YamlNode::set_null() noexcept {
  kind_ = NodeKind::Null;
  scalar_style_ = ScalarStyle::Plain;
  if (borrows_text_) {
    borrows_text_ = false;
    // The flag and the view are cleared together, so no view remains pointing at text that is no
    // longer used.
    edit_extras().borrowed_text = std::string_view();
  }
  // Most nodes turned into another kind are fresh ones: nothing to free.
  if (!text_.empty() || text_.capacity() > std::string().capacity()) std::string().swap(text_);
  // The work list, not nested destructors, frees the children, whatever the depth.
  if (!children_.empty()) drop_children(std::move(children_));
  if (children_.capacity() != 0) children_ = NodeList();
}

YamlNode YamlNode::clone() const {
  YamlNode copy;
  copy.copy_layout_from(*this);
  copy.comments = comments.clone();
  copy.text_ = text_;
  // The extras are copied whole, and copy_layout_from copied borrows_text_, so a clone of a
  // borrowing node views the same borrowed text. shares_extras_ is not copied, so the clone owns
  // its block.
  if (extras_) copy.extras_ = std::make_unique<NodeExtras>(*extras_);
  if (!children_.empty()) {
    copy.children_.reserve(children_.size());
    for (const YamlNode& child : children_) {
      copy.children_.push_back(with_stack_guard([&] { return child.clone(); }));
    }
  }
  return copy;
}

// Produces a node holding only layout, text and tag; comments, children, anchor and source are
// dropped. Text longer than kBorrowedTextAbove is viewed through extras rather than copied, so the
// view points into this node's text.
YamlNode YamlNode::copy_to_read() const {
  YamlNode copy;
  copy.copy_layout_from(*this);
  // copy_layout_from copied this node's flag, which must not stand until a view is actually
  // stored.
  copy.borrows_text_ = false;
  if (text().size() > kBorrowedTextAbove) {
    copy.edit_extras().borrowed_text = text();
    copy.borrows_text_ = true;
  } else {
    copy.text_ = std::string(text());
  }
  // Runs after the borrowed view was written, so the tag goes into the same extras block.
  copy.copy_tag_from(*this);
  return copy;
}

// Builds the extras block a read copy would get: the tag, plus the borrowed view for long
// non-collection text. Collections get the tag only.
std::unique_ptr<NodeExtras> YamlNode::read_extras() const {
  YamlNode proto = is_collection() ? YamlNode() : copy_to_read();
  if (is_collection()) proto.copy_tag_from(*this);
  proto.borrows_text_ = false;
  // The block is moved out, so the prototype node is destroyed without it.
  return std::move(proto.extras_);
}

// Uses `shared` as the extras block without copying it. For long text only the flag is set; the
// view itself comes from whatever `shared` holds, such as a block built by read_extras.
YamlNode YamlNode::copy_to_read(NodeExtras& shared) const {
  YamlNode copy;
  copy.copy_layout_from(*this);
  copy.borrows_text_ = false;
  if (!is_collection()) {
    if (text().size() > kBorrowedTextAbove) {
      copy.borrows_text_ = true;
    } else {
      copy.text_ = std::string(text());
    }
  }
  copy.extras_.reset(&shared);
  copy.shares_extras_ = true;
  return copy;
}

void YamlNode::share_extras(NodeExtras& shared) noexcept {
  // A block that was already shared is released; an owned one is deleted by the reset below.
  if (shares_extras_) {
    (void)extras_.release();
  }
  extras_.reset(&shared);
  shares_extras_ = true;
}

namespace {

// What a std::string of `size` characters allocates on the heap.
std::size_t string_heap_bytes(std::size_t size) noexcept {
  // Counts the buffer plus its terminator once the text outgrows the small-string capacity. If
  // that capacity is 15, as in libstdc++, sizes 15 and 16 give 0 and 17.
  return size > std::string().capacity() ? size + 1 : 0;
}

}  // namespace

// One extras block plus the tag's heap buffer, or 0 for an untagged node.
std::size_t YamlNode::tag_copy_bytes() const noexcept {
  const std::optional<std::string>& written = tag();
  return written ? sizeof(NodeExtras) + string_heap_bytes(written->size()) : 0;
}

std::size_t YamlNode::shared_read_copy_bytes() const noexcept {
  // A shared block is not counted, so only short scalar text that is copied costs anything.
  return is_collection() || text().size() > kBorrowedTextAbove ? 0
                                                               : string_heap_bytes(text().size());
}

std::size_t YamlNode::read_copy_bytes() const noexcept {
  // Mirrors copy_to_read: long text is viewed, so the cost is one extras block plus the tag's heap
  // buffer. Short text costs its own heap buffer plus the block if tagged.
  if (text().size() > kBorrowedTextAbove) {
    const std::optional<std::string>& written = tag();
    return sizeof(NodeExtras) + (written ? string_heap_bytes(written->size()) : 0);
  }
  return string_heap_bytes(text().size()) + tag_copy_bytes();
}

// Requires extras_ holding a borrowed view. The text is copied before edit_extras, which unshares
// a shared block before the view is cleared.
void YamlNode::own_text() {
  text_ = std::string(extras_->borrowed_text);
  borrows_text_ = false;
  edit_extras().borrowed_text = std::string_view();
}

// Counts the leading head lines flagged above_marker, then raises the count to the last skipped
// entry, capped at the head size. Example: 5 head lines, first 2 flagged, skipped {1, 3}: max(2,
// 3) = 3, then min(3, 5) = 3.
std::size_t head_lines_above_marker(std::span<const HeadComment> head,
                                    std::span<const std::uint32_t> skipped_before) noexcept {
  std::size_t lines = 0;
  while (lines < head.size() && head[lines].above_marker) ++lines;
  if (skipped_before.empty()) return lines;
  return std::min<std::size_t>(std::max<std::size_t>(lines, skipped_before.back()), head.size());
}

std::size_t head_lines_above_version(const YamlNode& root,
                                     std::span<const HeadComment> head) noexcept {
  const std::span<const std::uint32_t> skipped = root.skipped_documents();
  const std::size_t before = root.skipped_before_count();
  // Only the skipped documents that come before this root limit the marker lines.
  const std::size_t lead = head_lines_above_marker(head, skipped.first(before));
  const NodeExtras* extras = root.extras();
  if (extras == nullptr || !extras->version_above_skipped) return lead;
  // Example: lead 4, one skipped document before with front 2, so natural is 2. With
  // version_after_lines at UINT32_MAX, the result stays 2.
  const std::size_t natural = before != 0 ? std::min<std::size_t>(skipped.front(), lead) : lead;
  return std::min<std::size_t>(natural, extras->version_after_lines);
}

// Blank lines that close a block scalar's kept source without belonging to
// its value (clip and strip chomping leave them out): composing counts them
// as the scalar's lines rather than as blank lines before the next node, so
// a scalar written anew puts them back.
std::size_t blank_lines_closing_block_scalar(const YamlNode& node) noexcept {
  const std::optional<std::string>& kept = node.comments.raw();
  if (!kept || node.kind() != NodeKind::Scalar) return 0;
  const std::string_view raw = *kept;
  const std::string_view text = node.text();
  const std::size_t header_end = raw.find('\n');
  // A raw text without a line feed has no body after its header, so there is nothing to count.
  if (header_end == std::string_view::npos) return 0;
  std::string_view body = raw.substr(header_end + 1);
  std::size_t blank = 0;
  // Walks back over the body's final lines. Example: raw "|\nfoo\n\n\n" strips two empty lines
  // before "foo" stops the loop, giving blank = 2.
  while (!body.empty() && body.back() == '\n') {
    body.remove_suffix(1);
    const std::size_t lf = body.rfind('\n');
    const std::string_view line = lf == std::string_view::npos ? body : body.substr(lf + 1);
    // Only empty lines: one of spaces may be part of the value.
    if (!line.empty() && line != "\r") break;
    ++blank;
    body = lf == std::string_view::npos ? std::string_view() : body.substr(0, lf + 1);
  }
  // The blank lines the body writes itself: one for a text of line feeds
  // only (or none), one per final line feed beyond the first.
  const std::size_t last = text.find_last_not_of('\n');
  const std::size_t final_lfs = text.size() - (last == std::string_view::npos ? 0 : last + 1);
  const std::size_t in_value =
      (last == std::string_view::npos ? 1 : 0) + (final_lfs > 1 ? final_lfs - 1 : 0);
  // Continuing the example: text "foo\n" (clip) has one final line feed, so in_value is 0 and 2 is
  // returned. Text "foo\n\n" (keep) gives in_value 1 and returns 1.
  return blank > in_value ? blank - in_value : 0;
}

// One-line summary for debugging; anchor, tag and source appear only when set, and flags only when
// true.
std::string node_debug_text(const YamlNode& node) {
  static constexpr std::string_view kStyles[] = {"Plain", "SingleQuoted", "DoubleQuoted", "Literal",
                                                 "Folded"};
  // Built by appends only: g++ 12 warns (-Wrestrict) on "..." + std::string.
  std::string out = "YamlNode { kind: ";
  const auto quoted = [&](std::string_view text) {
    out += '"';
    out += text;
    out += '"';
  };
  const auto number = [&](std::uint64_t n) { out += std::to_string(n); };
  out += node_kind_name(node.kind());
  switch (node.kind()) {
    case NodeKind::Scalar:
      out += '(';
      quoted(node.text());
      out += ", ";
      // The entry is picked by ScalarStyle's numeric value.
      out += kStyles[static_cast<std::size_t>(node.scalar_style())];
      out += ')';
      break;
    case NodeKind::Alias:
      out += '(';
      quoted(node.text());
      out += ')';
      break;
    case NodeKind::Sequence:
      out += '(';
      number(node.item_count());
      out += " items)";
      break;
    case NodeKind::Mapping:
      out += '(';
      number(node.pair_count());
      out += " pairs)";
      break;
    case NodeKind::Null:
      break;
  }
  const auto position = [&](std::uint64_t offset, std::uint32_t line, std::uint32_t column) {
    number(offset);
    out += ':';
    number(line);
    out += ':';
    number(column);
  };
  out += ", span: ";
  // Written as offset:line:column, followed by +file_id.
  position(node.span.offset, node.span.line, node.span.column);
  out += '+';
  number(node.span.file_id);
  out += ", end: ";
  position(node.end_offset, node.end_line, node.end_column);
  if (node.anchor()) {
    out += ", anchor: ";
    quoted(*node.anchor());
  }
  if (node.tag()) {
    out += ", tag: ";
    quoted(*node.tag());
  }
  if (node.source()) {
    out += ", source: ";
    out += node.source()->tag;
    out += ' ';
    out += node.source()->target;
  }
  out += ", style: ";
  out += collection_style_name(node.style);
  if (node.explicit_start) out += ", explicit_start";
  if (node.leading_bom) out += ", leading_bom";
  if (node.synthetic) out += ", synthetic";
  if (node.explicit_key) out += ", explicit_key";
  if (node.comments.modified) out += ", modified";
  out += " }";
  return out;
}

// Appends pointers to the direct children in order; they stay valid only while the children list
// is not resized or replaced.
void push_children(const YamlNode& node, std::vector<const YamlNode*>& out) {
  for (const YamlNode& child : node.children()) out.push_back(&child);
}

void push_children(YamlNode& node, std::vector<YamlNode*>& out) {
  for (YamlNode& child : node.children()) out.push_back(&child);
}

// Binary search, so `rests` must be sorted by ascending file_id. Returns the first entry with that
// id, or nullptr when none matches.
const IncludedFileRest* find_file_rest(const IncludedFileRests& rests,
                                       std::uint32_t file_id) noexcept {
  const auto it = std::lower_bound(
      rests.begin(), rests.end(), file_id,
      [](const IncludedFileRest& rest, std::uint32_t id) { return rest.file_id < id; });
  return it != rests.end() && it->file_id == file_id ? &*it : nullptr;
}

}  // namespace ostrevane
