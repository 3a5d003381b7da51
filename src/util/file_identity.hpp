// Which file a path named, and how: what tells two files apart whatever
// their paths, and what a save checks of the file a document was tied to.
// Plain data; filled by the reading layer (directives/file_access.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "util/keyed_hash.hpp"

namespace ostrevane {

// Device and inode: what tells two files or directories apart whatever
// their paths (links included).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    return std::hash<std::uint64_t>()(id.inode) ^ (id.device * 0x9E3779B97F4A7C15ull);
  }
};

// The file a document was tied to (its loaded text's file, or an included
// file as it was read): which file it was, whether the path named it
// through a symbolic link, and its owner, group and mode then. The birth
// time, where the file system keeps one, tells a file from a later one
// that reused its inode number; where it keeps none, the owner and group
// must match as well. On a file system that gives a file a new birth time
// when it changes in place (an overlay copies a file of its lower layer up
// on the first change), the birth time of a file the document only read
// may move: a move there counts as the file changed in place, and the
// owner and group must match instead. A file the document wrote was made
// in the upper layer, so its birth time stays.
struct FileRecord {
  FileIdentity identity;
  std::int64_t birth_sec = 0;
  std::uint32_t birth_nsec = 0;
  bool has_birth = false;
  bool birth_may_move = false;
  bool via_link = false;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;
  // The text the document last read from the file or wrote to it, where it
  // knows one: a save writes the file only when its text would differ.
  std::optional<TextDigest> text;
};

}  // namespace ostrevane
