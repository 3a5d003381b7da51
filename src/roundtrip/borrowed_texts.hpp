// What was read of scalars that borrow their texts, kept by the text.
//
// The copies of a long scalar share its text (YamlNode::copy_to_read),
// so whatever a pass reads of one (its value, its hash, its key) holds for
// every copy that carries the same tag and is plain or not alike: kept by
// the text's address, it is read once however many aliases copied it. The
// texts stay in place as long as the nodes they are borrowed from, which
// must outlive the keeper.
//
// Tags are told apart without reading them per lookup: a %TAG expansion,
// which may be as long as the input, is one text its document shares with
// every copy, compared by its address (a node whose expansion is another
// text of equal content is read where it stands); a tag as written with no
// expansion is compared by its text, which the copy itself holds and paid
// for when it was made.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "roundtrip/node.hpp"

namespace ostrevane {

template <class T>
class ByBorrowedText {
 public:
  // The entry kept for the text `node` borrows, made empty (and `fresh`
  // set) the first time; nullptr for a node that borrows no text, or whose
  // text was kept under another tag: that one is read where it stands.
  T* find(const YamlNode& node, bool& fresh) {
    fresh = false;
    if (node.kind() != NodeKind::Scalar || !node.borrows_text()) return nullptr;
    const std::string_view text = node.text();
    const std::string* tag = node.read_tag();
    const std::string* shared = node.tag_is_expanded() ? tag : nullptr;
    const auto [it, added] = entries_.try_emplace(
        Place{text.data(), text.size(), node.scalar_style() == ScalarStyle::Plain});
    Entry& entry = it->second;
    if (added) {
      entry.shared_tag = shared;
      if (tag != nullptr && shared == nullptr) entry.written_tag = *tag;
      fresh = true;
      return &entry.value;
    }
    // Copies of one scalar carry the same tag.
    if (shared != nullptr || entry.shared_tag != nullptr) {
      return shared == entry.shared_tag ? &entry.value : nullptr;
    }
    if (entry.written_tag.has_value() != (tag != nullptr) ||
        (tag != nullptr && *tag != *entry.written_tag)) {
      return nullptr;
    }
    return &entry.value;
  }

 private:
  struct Place {
    const char* data;
    std::size_t size;
    bool plain;
    friend bool operator==(const Place&, const Place&) = default;
  };
  struct PlaceHash {
    std::size_t operator()(const Place& p) const noexcept {
      return std::hash<const void*>()(p.data) ^ (p.size << 1) ^ static_cast<std::size_t>(p.plain);
    }
  };
  struct Entry {
    // The tag it was read with: a shared expansion by its address, or the
    // tag as written.
    const std::string* shared_tag = nullptr;
    std::optional<std::string> written_tag;
    T value;
  };

  std::unordered_map<Place, Entry, PlaceHash> entries_;
};

}  // namespace ostrevane
