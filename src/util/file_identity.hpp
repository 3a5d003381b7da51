// Which file a path named, and how: what tells two files apart whatever
// their paths, and what a save checks of the file a document was tied to.
// Plain data; filled by the reading layer (directives/file_access.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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
// must match as well.
struct FileRecord {
  FileIdentity identity;
  std::int64_t birth_sec = 0;
  std::uint32_t birth_nsec = 0;
  bool has_birth = false;
  bool via_link = false;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;
};

}  // namespace ostrevane
