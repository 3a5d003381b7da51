#include "directives/atomic_write.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "directives/paths.hpp"

namespace ostrevane {
namespace {

std::atomic<std::uint64_t> temp_file_counter{0};

// The pending test failure of each step: 0 when none; and how many
// times the step is still to succeed before it fails.
struct StepFailure {
  std::atomic<int> errnum{0};
  std::atomic<unsigned> skip{0};
};
StepFailure fail_fsync;
StepFailure fail_close;
StepFailure fail_rename;

// Test support: the permission bits each temporary file had when its first
// byte was about to be written, recorded only while watched.
std::atomic<bool> watching_modes{false};
std::mutex watched_modes_lock;
std::vector<std::uint32_t> watched_modes;

FileError os_error(int errnum) { return FileError{errnum, os_error_text(errnum)}; }

FileError invalid_path() {
  return FileError{0, "cannot write a path that ends in `..` or is empty"};
}

// A descriptor closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// The target split into its parent directory and its file name. The last
// component must be a name: "", ".", "/" and a trailing ".." name no file.
struct SplitTarget {
  std::vector<PathComponent> parents;
  std::string name;
};

Result<SplitTarget, FileError> split_target(std::string_view path) {
  std::vector<PathComponent> parts = split_path(path);
  if (parts.empty() || parts.back().kind != PathComponentKind::Name) {
    return std::unexpected(invalid_path());
  }
  // A NUL would cut the path short in the kernel.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(FileError{0, "file name contained an unexpected NUL byte"});
  }
  SplitTarget out;
  out.name = std::string(parts.back().text);
  parts.pop_back();
  out.parents = std::move(parts);
  return out;
}

// The parent as a path text for open(2); "." when nothing is left.
std::string parent_text(const std::vector<PathComponent>& parents) {
  std::string out;
  for (const PathComponent& part : parents) {
    if (part.kind == PathComponentKind::Root) {
      // Not `out = "/"`: g++ 12 warns falsely (-Wrestrict) on that assignment.
      out.assign(1, '/');
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += part.text;
  }
  return out.empty() ? std::string(".") : out;
}

int take_failure(StepFailure& slot) noexcept {
  if (slot.errnum.load(std::memory_order_relaxed) == 0) return 0;
  unsigned skip = slot.skip.load();
  while (skip > 0) {
    if (slot.skip.compare_exchange_weak(skip, skip - 1)) return 0;
  }
  return slot.errnum.exchange(0);
}

Result<void, FileError> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return std::unexpected(FileError{0, "failed to write whole buffer"});
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void record_mode_if_watched(int fd) {
  if (!watching_modes.load(std::memory_order_relaxed)) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  const std::lock_guard<std::mutex> hold(watched_modes_lock);
  watched_modes.push_back(st.st_mode & 07777);
}

// The file a save replaces: its permission bits, owner and group. A link
// to a file this process may not look at gives a private file of its own
// (`known` false). Something other than a regular file (a FIFO, a device,
// a folder) held no content: it keeps only its read and write bits, and
// the new file stays the process's, with no bit a new file would lack
// (`regular` false). A regular file is opened for reading where the
// process may, so that its access list and extended attributes are read
// from the file itself, with no path (and no /proc) in between.
struct OldFile {
  mode_t mode = 0600;
  uid_t uid = 0;
  gid_t gid = 0;
  bool known = true;
  bool regular = true;
  // What stands at the path, for the check against a tied file.
  std::optional<FileRecord> record;
  // The regular file, opened for reading; -1 when it could not be.
  int fd = -1;
  // Its access list (empty: none), and whether that is known.
  std::string list;
  bool list_known = false;

  OldFile() = default;
  OldFile(const OldFile&) = delete;
  OldFile& operator=(const OldFile&) = delete;
  OldFile(OldFile&& other) noexcept
      : mode(other.mode), uid(other.uid), gid(other.gid), known(other.known),
        regular(other.regular), record(other.record), fd(std::exchange(other.fd, -1)),
        list(std::move(other.list)), list_known(other.list_known) {}
  OldFile& operator=(OldFile&&) = delete;
  ~OldFile() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr const char* kAccessList = "system.posix_acl_access";

// The list of the file open at `fd`: empty when it has none (or its file
// system keeps none); nothing when that cannot be told.
std::optional<std::string> access_list_of(int fd) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, kAccessList, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return std::string();
      return std::nullopt;
    }
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd, kAccessList, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      return list;
    }
    // ERANGE: the list grew between the two calls.
    if (errno != ERANGE) return std::nullopt;
  }
}

// The file at `name`, or the one a symbolic link there names (through any
// number of links). A link is replaced, not followed, but the file that
// takes its place must not be wider than the file it named.
std::optional<OldFile> old_file_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  const bool link = S_ISLNK(st.st_mode);
  OldFile old;
  if (link && ::fstatat(dir_fd, name.c_str(), &st, 0) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
    old.known = false;
    return old;
  }
  if (S_ISREG(st.st_mode)) {
    // Opened only once it is known to be a regular file, so that no device
    // is opened; O_NONBLOCK in case one took its place since.
    old.fd = ::openat(dir_fd, name.c_str(),
                      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
    if (old.fd >= 0) {
      // What was opened is the file: a swap since the look above shows here.
      if (::fstat(old.fd, &st) != 0) return std::nullopt;
      old.record = record_of_descriptor(old.fd);
      if (std::optional<std::string> list = access_list_of(old.fd)) {
        old.list = std::move(*list);
        old.list_known = true;
      }
    } else {
      old.record = record_at(dir_fd, name.c_str());
    }
    if (old.record) old.record->via_link = link;
  }
  old.uid = st.st_uid;
  old.gid = st.st_gid;
  if (!S_ISREG(st.st_mode)) {
    old.mode = st.st_mode & 0666;
    old.regular = false;
    old.list_known = true;
    return old;
  }
  old.mode = st.st_mode & 07777;
  return old;
}

// Why the path no longer names the file the document was tied to.
FileError swapped_file_error(int dir_fd, const std::string& name) {
  struct stat st {};
  std::string change;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    change = "the file was removed or renamed";
  } else if (S_ISLNK(st.st_mode)) {
    change = "a symbolic link took the file's place";
  } else {
    change = "another file took the file's place";
  }
  return FileError{0, change + " since the document was tied to it", true};
}

// Whether the process holds CAP_FOWNER, which lets it replace any file in
// a sticky folder; true when that cannot be told, so that nothing is
// refused that the system might allow.
bool may_replace_others_files() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return true;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

FileError refused_rename(int errnum, std::string_view reason) {
  FileError error = os_error(errnum);
  error.description += ": ";
  error.description += reason;
  return error;
}

// The refusals of a rename over `name` that can be seen before anything is
// written, so that a batch meets them before its first rename and writes
// nothing: the system's own rules for the target (an immutable or
// append-only file, a mount point, a folder), for the folder (immutable or
// append-only) and for a sticky folder (only the file's owner, the
// folder's owner or a process with CAP_FOWNER may replace a file there).
// What cannot be told (an attribute the file system does not report) is
// left to the rename, whose error the caller reports.
Result<void, FileError> check_replaceable(int dir_fd, const std::string& name) {
  constexpr auto kFlags = static_cast<std::uint64_t>(STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
  struct statx dir {};
  if (::statx(dir_fd, "", AT_EMPTY_PATH, STATX_MODE | STATX_UID, &dir) != 0) return {};
  const std::uint64_t dir_flags = dir.stx_attributes & dir.stx_attributes_mask & kFlags;
  if ((dir_flags & STATX_ATTR_IMMUTABLE) != 0) {
    return std::unexpected(refused_rename(EPERM, "the folder is marked immutable"));
  }
  if ((dir_flags & STATX_ATTR_APPEND) != 0) {
    return std::unexpected(refused_rename(EPERM, "the folder is marked append-only"));
  }
  struct statx target {};
  if (::statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID, &target) != 0) {
    return {};
  }
  const std::uint64_t known = target.stx_attributes & target.stx_attributes_mask;
  if ((known & STATX_ATTR_IMMUTABLE) != 0) {
    return std::unexpected(refused_rename(EPERM, "the file is marked immutable"));
  }
  if ((known & STATX_ATTR_APPEND) != 0) {
    return std::unexpected(refused_rename(EPERM, "the file is marked append-only"));
  }
  if ((known & STATX_ATTR_MOUNT_ROOT) != 0) {
    return std::unexpected(refused_rename(EBUSY, "a file system is mounted on the file"));
  }
  if (S_ISDIR(target.stx_mode)) return std::unexpected(os_error(EISDIR));
  if ((dir.stx_mode & S_ISVTX) != 0) {
    // setfsuid with an invalid id changes nothing and returns the current
    // one, which is what the system compares (the effective one where the
    // call is filtered out).
    const int current = ::setfsuid(static_cast<uid_t>(-1));
    const auto fsuid = current >= 0 ? static_cast<std::uint32_t>(current) : ::geteuid();
    if (target.stx_uid != fsuid && dir.stx_uid != fsuid && !may_replace_others_files()) {
      return std::unexpected(refused_rename(
          EPERM, "the folder is sticky: only the file's owner or the folder's may replace it"));
    }
  }
  return {};
}

// A document tied to the file at a path writes it only while the path
// still names that file (`old` is what stands there now): content never
// goes to whatever took its place.
Result<void, FileError> still_tied(int dir_fd, const std::string& name,
                                   const std::optional<OldFile>& old, const FileRecord& tied) {
  if (old && old->record && same_recorded_file(tied, *old->record)) return {};
  return std::unexpected(swapped_file_error(dir_fd, name));
}

bool process_in_group(gid_t gid) {
  if (::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The bits of a file that could not keep the old file's owner or group:
// each class of users gets only what every user who may fall in it had on
// the old file. The new owner is this process, which had the group's or
// the others' bits; members of a new group, and the others, may have been
// anyone before. Set-user-ID and set-group-ID go with an owner or group
// that changed.
mode_t narrowed_mode(const OldFile& old, uid_t uid, gid_t gid) {
  if (uid == old.uid && gid == old.gid) return old.mode;
  const mode_t u = (old.mode >> 6) & 7;
  const mode_t g = (old.mode >> 3) & 7;
  const mode_t o = old.mode & 7;
  const bool same_owner = uid == old.uid;
  const bool same_group = gid == old.gid;
  const mode_t owner = same_owner ? u : (process_in_group(old.gid) ? g : o);
  const mode_t group = same_group ? (same_owner ? g : g & u) : u & g & o;
  const mode_t others = o & (same_owner ? 7 : u) & (same_group ? 7 : g);
  mode_t special = old.mode & S_ISVTX;
  if (same_owner) special |= old.mode & S_ISUID;
  if (same_group) special |= old.mode & S_ISGID;
  return special | (owner << 6) | (group << 3) | others;
}

// An access list as the system stores it: a version, then per entry a
// tag, its bits and an id (of a named user or group), sorted by tag, then
// id.
enum AclTag : std::uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

struct AclEntry {
  std::uint16_t tag = 0;
  std::uint16_t perm = 0;
  std::uint32_t id = kNoId;
};

std::uint32_t load_le32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void store_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::optional<std::vector<AclEntry>> parse_acl(const std::string& list) {
  if (list.size() < 4 || (list.size() - 4) % 8 != 0 || load_le32(list.data()) != kAclVersion) {
    return std::nullopt;
  }
  std::vector<AclEntry> entries;
  for (std::size_t at = 4; at < list.size(); at += 8) {
    const std::uint32_t tag_perm = load_le32(list.data() + at);
    entries.push_back(AclEntry{static_cast<std::uint16_t>(tag_perm & 0xFFFF),
                               static_cast<std::uint16_t>(tag_perm >> 16),
                               load_le32(list.data() + at + 4)});
  }
  return entries;
}

std::string build_acl(std::vector<AclEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const AclEntry& a, const AclEntry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  std::string out;
  store_le(out, kAclVersion, 4);
  for (const AclEntry& e : entries) {
    store_le(out, e.tag, 2);
    store_le(out, e.perm, 2);
    store_le(out, e.id, 4);
  }
  return out;
}

// The access list and bits of a saved file whose owner or group is not
// the old one's (the process may not give it away), for an old file with
// an extended list. No one who could use the old file loses that: the new
// owner keeps what the old list gave it, the old owner and group become
// named entries with what they had, every named user and group keeps its
// bits, and the mask lets them all through. No one gains: members of the
// new group get only what every user who may fall in that class had, and
// the others what the others had.
struct ListAndMode {
  std::string list;
  mode_t mode = 0;
};

ListAndMode narrowed_list(const OldFile& old, const std::vector<AclEntry>& entries,
                                         uid_t uid, gid_t gid) {
  std::uint16_t user_obj = 0;
  std::uint16_t group_obj = 0;
  std::uint16_t other = 0;
  std::uint16_t mask = 7;
  for (const AclEntry& e : entries) {
    if (e.tag == kUserObj) user_obj = e.perm;
    if (e.tag == kGroupObj) group_obj = e.perm;
    if (e.tag == kOther) other = e.perm;
    if (e.tag == kMask) mask = e.perm;
  }
  // What the old list let a user who falls in the group class have.
  const auto effective = [&](const AclEntry& e) -> std::uint16_t { return e.perm & mask & 7; };
  std::vector<AclEntry> out;
  std::uint16_t owner = user_obj;
  if (uid != old.uid) {
    std::optional<std::uint16_t> named;
    std::optional<std::uint16_t> groups;
    for (const AclEntry& e : entries) {
      if (e.tag == kUser && e.id == uid) named = effective(e);
      const bool member =
          (e.tag == kGroupObj && process_in_group(old.gid)) ||
          (e.tag == kGroup && process_in_group(e.id));
      if (member) groups = static_cast<std::uint16_t>(groups.value_or(0) | effective(e));
    }
    owner = named ? *named : groups ? *groups : other;
    out.push_back(AclEntry{kUser, user_obj, old.uid});
  }
  std::optional<std::uint16_t> new_group_named;
  std::uint16_t every_group = other;
  for (const AclEntry& e : entries) {
    if (e.tag == kUser && e.id != uid) out.push_back(AclEntry{kUser, effective(e), e.id});
    if (e.tag == kGroup) {
      if (e.id == gid) new_group_named = effective(e);
      every_group &= effective(e);
      // The new group's own entry holds its bits; a named entry of the
      // same group beside it would be a second one.
      if (gid == old.gid || e.id != gid) out.push_back(AclEntry{kGroup, effective(e), e.id});
    }
    if (e.tag == kGroupObj) every_group &= effective(e);
  }
  std::uint16_t new_group = effective(AclEntry{kGroupObj, group_obj, kNoId});
  if (gid != old.gid) {
    out.push_back(AclEntry{kGroup, new_group, old.gid});
    new_group = new_group_named ? *new_group_named : every_group;
  }
  std::uint16_t new_mask = new_group;
  for (const AclEntry& e : out) new_mask |= e.perm;
  out.push_back(AclEntry{kUserObj, owner, kNoId});
  out.push_back(AclEntry{kGroupObj, new_group, kNoId});
  out.push_back(AclEntry{kMask, new_mask, kNoId});
  out.push_back(AclEntry{kOther, other, kNoId});
  mode_t special = old.mode & S_ISVTX;
  if (uid == old.uid) special |= old.mode & S_ISUID;
  if (gid == old.gid) special |= old.mode & S_ISGID;
  return ListAndMode{build_acl(std::move(out)),
                     special | static_cast<mode_t>(owner << 6) |
                         static_cast<mode_t>(new_mask << 3) | other};
}

// Whether a list names anyone beyond the owner, group and others.
bool extended(const std::vector<AclEntry>& entries) { return entries.size() > 3; }

// The access list and bits the temporary file gets, owned by `uid` and
// `gid` now. A list that cannot be told (nor parsed) fails closed: the
// file is its owner's alone, with no list.
ListAndMode access_for(const OldFile& old, uid_t uid, gid_t gid) {
  if (!old.list_known) return ListAndMode{{}, narrowed_mode(old, uid, gid) & S_IRWXU};
  if (old.list.empty()) return ListAndMode{{}, narrowed_mode(old, uid, gid)};
  const std::optional<std::vector<AclEntry>> entries = parse_acl(old.list);
  if (!entries) return ListAndMode{{}, narrowed_mode(old, uid, gid) & S_IRWXU};
  if (uid == old.uid && gid == old.gid) return ListAndMode{old.list, old.mode};
  if (!extended(*entries)) return ListAndMode{{}, narrowed_mode(old, uid, gid)};
  return narrowed_list(old, *entries, uid, gid);
}

// A file created in a folder with a default access control list starts
// with that list, which the old file may not have had: the old bits would
// then open it to users no list of the old file named. The temporary file
// takes the list worked out for it, or none.
Result<void, FileError> set_access_list(int fd, const std::string& list) {
  if (!list.empty()) {
    if (::fsetxattr(fd, kAccessList, list.data(), list.size(), 0) == 0) return {};
    return std::unexpected(os_error(errno));
  }
  if (::fremovexattr(fd, kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP) return {};
  return std::unexpected(os_error(errno));
}

// A file's capabilities: the kernel removes them whenever the file's owner
// is set or its content written, so they are given once the content is in.
constexpr std::string_view kCapabilities = "security.capability";

// The old file's extended attributes, given to the temporary file while it
// is still private (before its bits are narrowed: a `user.` attribute
// needs write access to set). The access list is handled on its own. A
// `user.` attribute the process could read must be copied; another one is
// copied where the process may set it (security and trusted attributes
// need privileges it may lack). `capabilities`: copy those alone, else
// every other attribute.
Result<void, FileError> copy_attributes(int from, int to, bool capabilities) {
  std::string names;
  for (;;) {
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return {};
      return std::unexpected(os_error(errno));
    }
    if (size == 0) return {};
    names.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return std::unexpected(os_error(errno));
  }
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string name = names.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    if (name.empty() || name == kAccessList || name == "system.posix_acl_default") continue;
    if ((name == kCapabilities) != capabilities) continue;
    const bool must = name.starts_with("user.");
    ssize_t got = -1;
    for (;;) {
      const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) break;
      value.assign(static_cast<std::size_t>(size), '\0');
      got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
      if (got >= 0 || errno != ERANGE) break;
    }
    if (got < 0) {
      // Removed since it was listed: nothing to copy.
      if (errno == ENODATA) continue;
      if (must) return std::unexpected(os_error(errno));
      continue;
    }
    value.resize(static_cast<std::size_t>(got));
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0) continue;
    if (!must && (errno == EPERM || errno == EACCES || errno == ENOTSUP || errno == EINVAL)) {
      continue;
    }
    return std::unexpected(FileError{errno, "cannot copy the extended attribute " + name + ": " +
                                                os_error_text(errno)});
  }
  return {};
}

// Gives the temporary file the old file's attributes, owner and group,
// where the process may (root; or the owner, for a group it belongs to),
// then the access list and bits it may have with them.
Result<void, FileError> adopt_old_access(int fd, const OldFile& old) {
  if (!old.known) {
    OSV_TRY(set_access_list(fd, {}));
    if (::fchmod(fd, old.mode) != 0) return std::unexpected(os_error(errno));
    return {};
  }
  struct stat st {};
  if (!old.regular) {
    // Created with the old bits less the umask: each class keeps no more
    // than that and than what everyone who may fall in it had; the owner
    // is the process, which writes the content anyway.
    OSV_TRY(set_access_list(fd, {}));
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
    const mode_t created = st.st_mode & 0777;
    if (::fchmod(fd, created & (narrowed_mode(old, st.st_uid, st.st_gid) | S_IRWXU)) != 0) {
      return std::unexpected(os_error(errno));
    }
    return {};
  }
  if (::fchown(fd, old.uid, old.gid) != 0) {
    static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), old.gid));
  }
  // After the owner is set, which would remove some of them.
  if (old.fd >= 0) OSV_TRY(copy_attributes(old.fd, fd, false));
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  const ListAndMode access = access_for(old, st.st_uid, st.st_gid);
  OSV_TRY(set_access_list(fd, access.list));
  if (::fchmod(fd, access.mode) != 0) return std::unexpected(os_error(errno));
  return {};
}

// Everything between creation and rename; the descriptor is closed on every
// road, and the caller removes the file when this fails. With an old file,
// its attributes, access list, owner, group and bits are given to the new
// one before its first byte: the content never sits in a file that more
// users may open than the old one allowed. The record of the new file goes
// to `made`.
Result<void, FileError> fill_temporary(int fd, const std::optional<OldFile>& old,
                                       std::string_view content,
                                       std::optional<FileRecord>& made) {
  Result<void, FileError> written;
  if (old) written = adopt_old_access(fd, *old);
  if (written) {
    record_mode_if_watched(fd);
    written = write_all(fd, content);
  }
  if (written && old && old->regular && old->fd >= 0) {
    written = copy_attributes(old->fd, fd, true);
  }
  if (written) {
    int failed = take_failure(fail_fsync);
    if (failed == 0 && ::fsync(fd) != 0) failed = errno;
    if (failed != 0) written = std::unexpected(os_error(failed));
  }
  // Made where an overlay writes (its upper layer): the record's birth time
  // stays from now on, so it is not marked as one that may move.
  if (written) made = record_of_descriptor(fd);
  // close(2) is not retried on EINTR: the descriptor is gone either way.
  int close_failed = ::close(fd) != 0 ? errno : 0;
  if (const int injected = take_failure(fail_close); injected != 0) close_failed = injected;
  if (written && close_failed != 0) written = std::unexpected(os_error(close_failed));
  return written;
}

// The temporary name for `name`: "{name}.ostrevane-tmp.{pid}.{n}", the
// name cut short (at a character's start) where the whole would pass the
// longest name a folder may hold, so a target of any legal length can be
// saved. A cut name may meet another file's temporary one: creation is
// exclusive, so that moves on to the next counter value.
std::string temporary_name(const std::string& name, const std::string& pid, std::uint64_t n) {
  std::string suffix = ".ostrevane-tmp.";
  suffix += pid;
  suffix += '.';
  suffix += std::to_string(n);
  std::size_t keep = name.size();
  if (keep + suffix.size() > NAME_MAX) {
    keep = NAME_MAX - suffix.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  return name.substr(0, keep) + suffix;
}

// The temporary file filled for a target, not yet renamed over it, and
// the record of the file it is.
struct Filled {
  std::string temp;
  std::optional<FileRecord> made;
};

// Everything of a replacement but the rename: on failure nothing is left.
Result<Filled, FileError> fill_beside(int dir_fd, const std::string& name,
                                      std::string_view content, const FileRecord* tied) {
  // A file of credentials kept private stays private, and stays with its
  // owner and group: the replacement is created private and given them
  // before anything is written. A new file gets 0o666 less the umask, and
  // one that replaces a FIFO, device or folder no bit that one lacked.
  const std::optional<OldFile> old = old_file_at(dir_fd, name);
  if (tied != nullptr) OSV_TRY(still_tied(dir_fd, name, old, *tied));
  OSV_TRY(check_replaceable(dir_fd, name));
  const mode_t create_mode = !old ? 0666 : old->regular ? 0600 : old->mode;
  const std::string pid = std::to_string(::getpid());
  Filled out;
  int fd = -1;
  for (;;) {
    out.temp = temporary_name(name, pid, temp_file_counter.fetch_add(1));
    fd = ::openat(dir_fd, out.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  create_mode);
    if (fd >= 0) break;
    if (errno == EINTR || errno == EEXIST) continue;
    return std::unexpected(os_error(errno));
  }
  Result<void, FileError> filled = fill_temporary(fd, old, content, out.made);
  if (!filled) {
    static_cast<void>(::unlinkat(dir_fd, out.temp.c_str(), 0));
    return std::unexpected(std::move(filled.error()));
  }
  return out;
}

// Renames the filled file over its target; on failure it is removed.
Result<void, FileError> rename_over(int dir_fd, const std::string& temp, const std::string& name) {
  int failed = take_failure(fail_rename);
  if (failed == 0) {
    if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) == 0) return {};
    failed = errno;
  }
  const FileError error = os_error(failed);
  static_cast<void>(::unlinkat(dir_fd, temp.c_str(), 0));
  return std::unexpected(error);
}

Result<std::optional<FileRecord>, FileError> replace_in(int dir_fd, const std::string& name,
                                                        std::string_view content,
                                                        const FileRecord* tied) {
  Filled filled = OSV_TRY(fill_beside(dir_fd, name, content, tied));
  OSV_TRY(rename_over(dir_fd, filled.temp, name));
  return std::move(filled.made);
}

}  // namespace

namespace {

// Opens the folder `path` lies in (as the path gives it; with `no_links`,
// walked from "/" or the current folder refusing every link): its
// descriptor, which the caller closes, and the file's name.
Result<std::pair<int, std::string>, FileError> open_parent(std::string_view path,
                                                           bool no_links) {
  SplitTarget target = OSV_TRY(split_target(path));
  if (!no_links) {
    const std::string parent = parent_text(target.parents);
    const int dir = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::unexpected(os_error(errno));
    return std::pair(dir, std::move(target.name));
  }
  // Recorded paths are canonical; anything else is walked from the current
  // directory with the same refusal of links.
  const bool absolute =
      !target.parents.empty() && target.parents.front().kind == PathComponentKind::Root;
  std::string relative;
  for (const PathComponent& part : target.parents) {
    if (part.kind == PathComponentKind::Root) continue;
    if (!relative.empty()) relative += '/';
    relative += part.text;
  }
  const Descriptor start(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (start.get() < 0) return std::unexpected(os_error(errno));
  const int dir = open_beneath(start.get(), relative, false, O_PATH | O_DIRECTORY);
  if (dir < 0) return std::unexpected(os_error(-dir));
  return std::pair(dir, std::move(target.name));
}

// Runs `step` on the folder `path` lies in (opened as open_parent opens
// it) and the file's name.
template <typename Step>
auto in_parent(std::string_view path, bool no_links, Step step)
    -> decltype(step(0, std::string())) {
  auto [fd, name] = OSV_TRY(open_parent(path, no_links));
  const Descriptor dir(fd);
  return step(dir.get(), name);
}

}  // namespace

Result<std::optional<FileRecord>, FileError> write_file_atomic(std::string_view path,
                                                               std::string_view content,
                                                               const FileRecord* tied) {
  return in_parent(path, false, [&](int dir, const std::string& name) {
    return replace_in(dir, name, content, tied);
  });
}

Result<std::optional<FileRecord>, FileError> write_file_atomic_no_links(
    std::string_view path, std::string_view content, const FileRecord* tied) {
  return in_parent(path, true, [&](int dir, const std::string& name) {
    return replace_in(dir, name, content, tied);
  });
}

Result<void, FileError> check_tied_file(std::string_view path, const FileRecord& tied,
                                        bool no_links) {
  return in_parent(path, no_links, [&](int dir, const std::string& name) {
    return still_tied(dir, name, old_file_at(dir, name), tied);
  });
}

WriteBatch::~WriteBatch() {
  for (const Entry& entry : entries_) {
    if (entry.pending) static_cast<void>(::unlinkat(dirs_[entry.dir], entry.temp.c_str(), 0));
  }
  for (const int fd : dirs_) ::close(fd);
}

Result<void, FileError> WriteBatch::add(std::string_view path, std::string_view content,
                                        const FileRecord* tied, bool no_links) {
  // One descriptor per folder as this batch first opened it: files of one
  // folder go where the first of them went.
  const SplitTarget target = OSV_TRY(split_target(path));
  std::string key = no_links ? "L" : "P";
  key += parent_text(target.parents);
  auto [fd, name] = OSV_TRY(open_parent(path, no_links));
  auto [it, inserted] = dir_index_.try_emplace(std::move(key), dirs_.size());
  if (inserted) {
    dirs_.push_back(fd);
    struct stat st {};
    dir_ids_.push_back(::fstat(fd, &st) == 0
                           ? std::optional<FileIdentity>(FileIdentity{st.st_dev, st.st_ino})
                           : std::nullopt);
  } else {
    ::close(fd);
  }
  const std::size_t dir = it->second;
  // One entry of one folder, however its path is spelt, is written once:
  // a second rename there would replace the first file written, and its
  // tie, with another text.
  std::string entry_key;
  if (const std::optional<FileIdentity>& id = dir_ids_[dir]) {
    entry_key.resize(2 * sizeof(std::uint64_t));
    std::memcpy(entry_key.data(), &id->device, sizeof(std::uint64_t));
    std::memcpy(entry_key.data() + sizeof(std::uint64_t), &id->inode, sizeof(std::uint64_t));
    entry_key += name;
    if (const auto earlier = entry_index_.find(entry_key); earlier != entry_index_.end()) {
      FileError error{0, "the same file is written already by this call"};
      error.repeats = earlier->second;
      return std::unexpected(std::move(error));
    }
  }
  Filled filled = OSV_TRY(fill_beside(dirs_[dir], name, content, tied));
  if (!entry_key.empty()) entry_index_.emplace(std::move(entry_key), entries_.size());
  entries_.push_back(Entry{dir, std::move(name), std::move(filled.temp), std::move(filled.made),
                           tied != nullptr ? std::optional<FileRecord>(*tied) : std::nullopt,
                           true});
  return {};
}

Result<void, std::pair<std::size_t, FileError>> WriteBatch::check_ties() const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Result<void, FileError> still = check_entry(entries_[i]);
    if (!still) return std::unexpected(std::pair(i, std::move(still.error())));
  }
  return {};
}

Result<std::optional<FileRecord>, FileError> WriteBatch::commit(std::size_t i) {
  Entry& entry = entries_[i];
  const int dir = dirs_[entry.dir];
  entry.pending = false;
  Result<void, FileError> still = check_entry(entry);
  if (!still) {
    static_cast<void>(::unlinkat(dir, entry.temp.c_str(), 0));
    return std::unexpected(std::move(still.error()));
  }
  OSV_TRY(rename_over(dir, entry.temp, entry.name));
  return std::move(entry.made);
}

Result<void, FileError> WriteBatch::check_entry(const Entry& entry) const {
  if (!entry.tied) return {};
  // What stands at the path is looked at only, not opened: the file's
  // access was read when the temporary file was filled.
  const int dir = dirs_[entry.dir];
  const std::optional<FileRecord> now = record_at(dir, entry.name.c_str());
  if (now && same_recorded_file(*entry.tied, *now)) return {};
  return std::unexpected(swapped_file_error(dir, entry.name));
}

bool names_same_entry(std::string_view a, std::string_view b) {
  const Result<SplitTarget, FileError> left = split_target(a);
  const Result<SplitTarget, FileError> right = split_target(b);
  if (!left || !right || left->name != right->name) return false;
  struct stat left_dir {};
  struct stat right_dir {};
  if (::stat(parent_text(left->parents).c_str(), &left_dir) != 0 ||
      ::stat(parent_text(right->parents).c_str(), &right_dir) != 0) {
    return false;
  }
  return left_dir.st_dev == right_dir.st_dev && left_dir.st_ino == right_dir.st_ino;
}

std::uint64_t temp_file_counter_value() noexcept { return temp_file_counter.load(); }

void fail_next_atomic_write_step(AtomicWriteStep step, int errnum, unsigned skip) noexcept {
  StepFailure& slot = step == AtomicWriteStep::Fsync  ? fail_fsync
                      : step == AtomicWriteStep::Close ? fail_close
                                                       : fail_rename;
  slot.skip.store(skip);
  slot.errnum.store(errnum);
}

void watch_temporary_modes() {
  const std::lock_guard<std::mutex> hold(watched_modes_lock);
  watched_modes.clear();
  watching_modes.store(true);
}

std::vector<std::uint32_t> watched_temporary_modes() {
  const std::lock_guard<std::mutex> hold(watched_modes_lock);
  watching_modes.store(false);
  return std::exchange(watched_modes, {});
}

}  // namespace ostrevane
