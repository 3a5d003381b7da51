// What was read of scalars that borrow their texts, kept by the text.
//
// The copies of a long scalar share its text (YamlNode::copy_to_read),
// so whatever a pass reads of one (its value, its hash, its key) holds for
// every copy that carries the same tag and is plain or not alike: kept by
// the text's address, it is read once however many aliases copied it. The
// texts stay in place as long as the nodes they are borrowed from, which
// must outlive the keeper.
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
    const auto [it, added] = entries_.try_emplace(
        Place{text.data(), text.size(), node.scalar_style() == ScalarStyle::Plain});
    Entry& entry = it->second;
    if (added) {
      if (tag != nullptr) entry.tag = *tag;
      fresh = true;
      return &entry.value;
    }
    // Copies of one scalar carry equal tags.
    if (entry.tag.has_value() != (tag != nullptr) || (tag != nullptr && *tag != *entry.tag)) {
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
    std::optional<std::string> tag;  // the tag it was read with
    T value;
  };

  std::unordered_map<Place, Entry, PlaceHash> entries_;
};

}  // namespace ostrevane
