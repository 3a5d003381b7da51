#include "roundtrip/document/stream_edit.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "emit_util/line_breaks.hpp"
#include "roundtrip/edit.hpp"
#include "scanner/yaml_directive.hpp"

namespace ostrevane {
namespace {

// Whether empty documents that loading left out stand before `root`.
bool has_skipped_before(const YamlNode& root) noexcept {
  return root.skipped_before_count() != 0;
}

// The %YAML directive of the stream whose first root is `head`: the one on
// the first of the empty documents left out before it, else its own when
// nothing stands before it (after such documents, its own is read by no one
// but the document itself).
std::optional<std::string> stream_version(const YamlNode& head) {
  const std::vector<std::string>& own = head.directives();
  if (has_skipped_before(head)) {
    if (head.extras()->version_above_skipped && !own.empty()) return own.front();
    return std::nullopt;
  }
  for (const std::string& directive : own) {
    if (is_yaml_directive(directive)) return directive;
  }
  return std::nullopt;
}

// Makes `head`, the stream's new first root, declare `version` (the old
// first root's stream directive, or none) at the head of the stream, in
// place of its own %YAML directive, which did not decide how the stream
// read, and at the head it would. The directive stands apart, after the
// first `lines_above` head lines (those that stood above it) and before
// the rest, empty documents left out in front of the root included: none
// of the root's own lines moves in front of it. Nothing is marked: a root
// takes the head only when the loaded text is dropped or the root is new.
void declare_stream_version(YamlNode& head, std::optional<std::string> version,
                            std::size_t lines_above) {
  const std::vector<std::string>& own = head.directives();
  const auto found = std::find_if(own.begin(), own.end(),
                                  [](const std::string& d) { return is_yaml_directive(d); });
  if (found == own.end() && !version) return;
  const auto at = found - own.begin();
  NodeExtras& extras = head.edit_extras();
  std::vector<std::string>& directives = extras.directives;
  if (version && found != own.end() && !extras.version_above_skipped &&
      !has_skipped_before(head) &&
      head_lines_above_marker(head.comments.head(), {}) == lines_above) {
    // No line of the root's own stands above its directives: the stream's
    // takes the place of its own.
    directives[static_cast<std::size_t>(at)] = std::move(*version);
    return;
  }
  if (extras.version_above_skipped && !directives.empty()) {
    directives.erase(directives.begin());
  } else if (found != own.end() && !has_skipped_before(head)) {
    directives.erase(directives.begin() + at);
  }
  extras.version_above_skipped = false;
  extras.version_after_lines = UINT32_MAX;
  if (version) {
    directives.insert(directives.begin(), std::move(*version));
    extras.version_above_skipped = true;
    extras.version_after_lines = static_cast<std::uint32_t>(lines_above);
  }
}

// The empty documents that loading left out around a root, with their
// comment lines: what stays in the stream when the root is replaced or
// removed. A root owns the text from its own "---" line (or, with no empty
// document before it, from the comment lines that introduce it) to the
// marker of the next document; the lines above that, back to the document
// before, and the documents left out after it are not its own.
struct SkippedAround {
  // In stream order: the lines above the first left-out document's marker,
  // then each document's own lines.
  std::vector<HeadComment> lines;
  // One entry per document: how many of `lines` stand above its marker.
  std::vector<std::uint32_t> documents;
  // How many of `documents`, and of `lines`, stood before the root.
  std::size_t documents_before = 0;
  std::size_t lines_before = 0;
  // The "..." lines at the head of the stream: how many of `lines` stand
  // above each.
  std::vector<std::uint32_t> head_ends;
  // Where in `lines` those that stood after the last root's "..." begin:
  // outside every document, they need a "..." above them wherever they go.
  std::optional<std::size_t> after_end;

  // Takes out the documents that stood after the root, with their lines.
  SkippedAround take_after() {
    SkippedAround after;
    const auto base = static_cast<std::uint32_t>(lines_before);
    for (std::size_t i = documents_before; i < documents.size(); ++i) {
      after.documents.push_back(documents[i] - base);
    }
    after.lines.assign(
        std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(lines_before)),
        std::make_move_iterator(lines.end()));
    if (after_end) after.after_end = *after_end - lines_before;
    after_end.reset();
    documents.resize(documents_before);
    lines.resize(lines_before);
    return after;
  }
};

// Moves the "..." lines at the head of the stream from `root`, its first
// root, to `around`, whose lines the root's first head lines become: they
// stand above the lines taken with them.
void take_head_ends(YamlNode& root, SkippedAround& around) {
  if (root.head_ends().empty()) return;
  std::vector<std::uint32_t>& ends = root.edit_extras().head_ends;
  around.head_ends.insert(around.head_ends.begin(), ends.begin(), ends.end());
  ends.clear();
}

// Takes the left-out documents around `root` out of it, with their lines;
// what the root keeps is its own text. The lines after the "..." of the
// stream's `last` root are not its own either.
SkippedAround take_skipped_around(YamlNode& root, bool last) {
  SkippedAround around;
  const std::span<const std::uint32_t> skipped = root.skipped_documents();
  const std::optional<std::uint32_t> end = last ? root.end_after_foot() : std::nullopt;
  if (skipped.empty() && (!end || *end >= root.comments.foot().size())) return around;
  const std::size_t before = root.skipped_before_count();
  const std::size_t head_lines =
      before != 0 ? head_lines_above_marker(root.comments.head(), skipped.first(before)) : 0;
  around.documents.assign(skipped.begin(), skipped.begin() + static_cast<std::ptrdiff_t>(before));
  if (before != 0) take_head_ends(root, around);
  if (head_lines != 0) {
    std::vector<HeadComment>& head = root.comments.edit_head();
    around.lines.assign(
        std::make_move_iterator(head.begin()),
        std::make_move_iterator(head.begin() + static_cast<std::ptrdiff_t>(head_lines)));
    head.erase(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(head_lines));
  }
  around.documents_before = before;
  around.lines_before = head_lines;
  if (before != skipped.size() || end) {
    // After the last root: the foot lines from its "..." or the first such
    // document's marker on; those above them close the root.
    std::uint32_t first = end ? *end : UINT32_MAX;
    if (before != skipped.size()) {
      first = std::min(first, skipped[before] & ~NodeExtras::kSkippedAfterRoot);
    }
    const auto base = static_cast<std::uint32_t>(around.lines.size());
    for (const std::uint32_t entry : skipped.subspan(before)) {
      around.documents.push_back(base + (entry & ~NodeExtras::kSkippedAfterRoot) - first);
    }
    std::vector<std::string>& foot = root.comments.edit_foot();
    const std::size_t from = std::min<std::size_t>(first, foot.size());
    if (end && *end == first && from < foot.size()) around.after_end = base;
    for (std::size_t i = from; i < foot.size(); ++i) {
      around.lines.push_back(HeadComment{std::move(foot[i])});
    }
    foot.resize(from);
  }
  root.edit_extras().skipped_documents.clear();
  return around;
}

// Puts left-out documents before `root`, in front of those already there:
// their lines head its head lines, above its marker.
void put_skipped_before(YamlNode& root, SkippedAround around) {
  if (around.documents.empty() && around.lines.empty() && around.head_ends.empty()) return;
  const auto moved = static_cast<std::uint32_t>(around.lines.size());
  std::vector<std::uint32_t>& skipped = root.edit_extras().skipped_documents;
  for (std::uint32_t& entry : skipped) {
    if ((entry & NodeExtras::kSkippedAfterRoot) == 0) entry += moved;
  }
  skipped.insert(skipped.begin(), around.documents.begin(), around.documents.end());
  std::vector<std::uint32_t>& ends = root.edit_extras().head_ends;
  for (std::uint32_t& entry : ends) entry += moved;
  ends.insert(ends.begin(), around.head_ends.begin(), around.head_ends.end());
  if (moved == 0) return;
  for (HeadComment& line : around.lines) line.above_marker = true;
  std::vector<HeadComment>& head = root.comments.edit_head();
  head.insert(head.begin(), std::make_move_iterator(around.lines.begin()),
              std::make_move_iterator(around.lines.end()));
}

// Puts left-out documents after `root`, the last root of the stream: their
// lines follow its foot lines.
void put_skipped_after(YamlNode& root, SkippedAround around) {
  if (around.documents.empty() && !around.after_end) return;
  std::vector<std::string>& foot = root.comments.edit_foot();
  const auto base = static_cast<std::uint32_t>(foot.size());
  if (around.after_end && !root.end_after_foot()) {
    root.edit_extras().end_after_foot = base + static_cast<std::uint32_t>(*around.after_end);
  }
  std::vector<std::uint32_t>& skipped = root.edit_extras().skipped_documents;
  for (const std::uint32_t entry : around.documents) {
    skipped.push_back((base + entry) | NodeExtras::kSkippedAfterRoot);
  }
  for (HeadComment& line : around.lines) foot.push_back(std::move(line.text));
}

// The first root's lines above the stream's %YAML directive and above its
// head "..." lines (`above`, as stream_head_lines counted them before
// `around` was taken) are the stream's leading lines, which stay at its
// head, in front of the directive, whatever becomes of the root. Those
// above empty documents left out came with them; the others are taken
// here, into `around`, with the "..." lines among them.
void take_lines_above_version(YamlNode& head, std::size_t above, SkippedAround& around) {
  if (around.documents_before != 0) return;
  take_head_ends(head, around);
  if (above == 0) return;
  std::vector<HeadComment>& lines = head.comments.edit_head();
  above = std::min(above, lines.size());
  around.lines.insert(around.lines.begin(), std::make_move_iterator(lines.begin()),
                      std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(above)));
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(above));
  around.lines_before = above;
  for (std::uint32_t& entry : around.documents) entry += static_cast<std::uint32_t>(above);
  if (around.after_end) *around.after_end += above;
}

// How many of the first root's head lines are the stream's: those that
// stood above its %YAML directive, if it has one, and those above its last
// head "..." line. The directive stands after every such "...".
std::size_t stream_head_lines(const YamlNode& head, const std::optional<std::string>& version) {
  const std::size_t above = version ? head_lines_above_version(head, head.comments.head()) : 0;
  const std::span<const std::uint32_t> ends = head.head_ends();
  if (ends.empty()) return above;
  return std::max<std::size_t>(above,
                               std::min<std::size_t>(ends.back(), head.comments.head().size()));
}

}  // namespace

void replace_stream_document(DocumentData& data, std::size_t index, YamlNode root) {
  std::optional<std::string> version;
  if (index == 0) version = stream_version(data.roots.front());
  YamlNode& place = data.roots[index];
  const std::size_t above_version = stream_head_lines(place, version);
  SkippedAround before = take_skipped_around(place, index + 1 == data.roots.size());
  take_lines_above_version(place, above_version, before);
  SkippedAround after = before.take_after();
  const bool bom = place.leading_bom;
  replace_node(place, std::move(root), CarryOver::Nothing);
  put_skipped_before(place, std::move(before));
  put_skipped_after(place, std::move(after));
  if (index == 0) {
    // The byte-order mark is the stream's too.
    place.leading_bom = bom;
    declare_stream_version(place, std::move(version), above_version);
  }
}

void remove_stream_document(DocumentData& data, std::size_t index) {
  std::optional<std::string> version;
  if (index == 0) version = stream_version(data.roots.front());
  const std::size_t above_version = stream_head_lines(data.roots[index], version);
  SkippedAround around = take_skipped_around(data.roots[index], index + 1 == data.roots.size());
  take_lines_above_version(data.roots[index], above_version, around);
  if (index + 1 < data.roots.size()) {
    put_skipped_before(data.roots[index + 1], std::move(around));
  } else if (index != 0) {
    put_skipped_after(data.roots[index - 1], std::move(around));
  }
  const bool bom = data.roots[index].leading_bom;
  data.roots.erase(data.roots.begin() + static_cast<std::ptrdiff_t>(index));
  if (index == 0 && !data.roots.empty()) {
    data.roots.front().leading_bom = bom;
    declare_stream_version(data.roots.front(), std::move(version), above_version);
  }
  if (data.source_text) {
    data.line_break = first_line_break(*data.source_text);
    data.source_text.reset();
  }
}

}  // namespace ostrevane
