#include "directives/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "directives/paths.hpp"

namespace ostrevane {
namespace {

std::atomic<std::uint64_t> temp_file_counter{0};

// The pending test failure of each step: 0 when none.
std::atomic<int> fail_fsync{0};
std::atomic<int> fail_close{0};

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

int take_failure(std::atomic<int>& slot) noexcept {
  if (slot.load(std::memory_order_relaxed) == 0) return 0;
  return slot.exchange(0);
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
// (`regular` false).
struct OldFile {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  bool known = true;
  bool regular = true;
};

// The file at `name`, or the one a symbolic link there names (through any
// number of links). A link is replaced, not followed, but the file that
// takes its place must not be wider than the file it named.
std::optional<OldFile> old_file_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode) && ::fstatat(dir_fd, name.c_str(), &st, 0) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
    return OldFile{0600, 0, 0, false};
  }
  if (!S_ISREG(st.st_mode)) {
    return OldFile{static_cast<mode_t>(st.st_mode & 0666), st.st_uid, st.st_gid, true, false};
  }
  return OldFile{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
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

// Gives the temporary file the old file's owner and group, where the
// process may (root; or the owner, for a group it belongs to), and returns
// the permission bits it may then have.
Result<mode_t, FileError> adopt_old_owner(int fd, const OldFile& old) {
  if (!old.known) return old.mode;
  if (!old.regular) {
    // Created with the old bits less the umask: each class keeps no more
    // than that and than what everyone who may fall in it had; the owner
    // is the process, which writes the content anyway.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
    const mode_t created = st.st_mode & 0777;
    return created & (narrowed_mode(old, st.st_uid, st.st_gid) | S_IRWXU);
  }
  if (::fchown(fd, old.uid, old.gid) != 0) {
    static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), old.gid));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  return narrowed_mode(old, st.st_uid, st.st_gid);
}

constexpr const char* kAccessList = "system.posix_acl_access";

// The old file's access control list, read through the directory's
// descriptor and following a link as old_file_at does; empty when it has
// none or it cannot be read.
std::string old_access_list(int dir_fd, const std::string& name) {
  const std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
  const ssize_t size = ::getxattr(path.c_str(), kAccessList, nullptr, 0);
  if (size <= 0) return {};
  std::string list(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::getxattr(path.c_str(), kAccessList, list.data(), list.size());
  if (got <= 0) return {};
  list.resize(static_cast<std::size_t>(got));
  return list;
}

// A file created in a folder with a default access control list starts
// with that list, which the old file may not have had: the old bits would
// then open it to users no list of the old file named. The temporary file
// takes the old regular file's own list, or none.
Result<void, FileError> adopt_old_access_list(int fd, const std::string& list) {
  if (!list.empty() && ::fsetxattr(fd, kAccessList, list.data(), list.size(), 0) == 0) return {};
  if (::fremovexattr(fd, kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP) return {};
  return std::unexpected(os_error(errno));
}

// Everything between creation and rename; the descriptor is closed on every
// road, and the caller removes the file when this fails. With an old file,
// its access list, owner, group and bits are given to the new one before
// its first byte: the content never sits in a file that more users may
// open than the old one allowed.
Result<void, FileError> fill_temporary(int fd, const std::optional<OldFile>& old,
                                       const std::string& old_list, std::string_view content) {
  Result<void, FileError> written;
  if (old) written = adopt_old_access_list(fd, old_list);
  if (old && written) {
    Result<mode_t, FileError> mode = adopt_old_owner(fd, *old);
    if (!mode) {
      written = std::unexpected(std::move(mode.error()));
    } else if (::fchmod(fd, *mode) != 0) {
      written = std::unexpected(os_error(errno));
    }
  }
  if (written) {
    record_mode_if_watched(fd);
    written = write_all(fd, content);
  }
  if (written) {
    int failed = take_failure(fail_fsync);
    if (failed == 0 && ::fsync(fd) != 0) failed = errno;
    if (failed != 0) written = std::unexpected(os_error(failed));
  }
  // close(2) is not retried on EINTR: the descriptor is gone either way.
  int close_failed = ::close(fd) != 0 ? errno : 0;
  if (const int injected = take_failure(fail_close); injected != 0) close_failed = injected;
  if (written && close_failed != 0) written = std::unexpected(os_error(close_failed));
  return written;
}

Result<void, FileError> replace_in(int dir_fd, const std::string& name, std::string_view content) {
  // A file of credentials kept private stays private, and stays with its
  // owner and group: the replacement is created private and given them
  // before anything is written. A new file gets 0o666 less the umask, and
  // one that replaces a FIFO, device or folder no bit that one lacked.
  const std::optional<OldFile> old = old_file_at(dir_fd, name);
  const mode_t create_mode = !old ? 0666 : old->regular ? 0600 : old->mode;
  const std::string old_list =
      old && old->known && old->regular ? old_access_list(dir_fd, name) : std::string();
  const std::string pid = std::to_string(::getpid());
  std::string temp;
  int fd = -1;
  for (;;) {
    const std::uint64_t n = temp_file_counter.fetch_add(1);
    temp = name;
    temp += ".ostrevane-tmp.";
    temp += pid;
    temp += '.';
    temp += std::to_string(n);
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  create_mode);
    if (fd >= 0) break;
    if (errno == EINTR || errno == EEXIST) continue;
    return std::unexpected(os_error(errno));
  }
  Result<void, FileError> filled = fill_temporary(fd, old, old_list, content);
  if (filled && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    filled = std::unexpected(os_error(errno));
  }
  if (!filled) static_cast<void>(::unlinkat(dir_fd, temp.c_str(), 0));
  return filled;
}

}  // namespace

Result<void, FileError> write_file_atomic(std::string_view path, std::string_view content) {
  const SplitTarget target = OSV_TRY(split_target(path));
  const std::string parent = parent_text(target.parents);
  const Descriptor dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(os_error(errno));
  return replace_in(dir.get(), target.name, content);
}

Result<void, FileError> write_file_atomic_no_links(std::string_view path,
                                                   std::string_view content) {
  const SplitTarget target = OSV_TRY(split_target(path));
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
  const Descriptor dir(open_beneath(start.get(), relative, false, O_PATH | O_DIRECTORY));
  if (dir.get() < 0) return std::unexpected(os_error(-dir.get()));
  return replace_in(dir.get(), target.name, content);
}

std::uint64_t temp_file_counter_value() noexcept { return temp_file_counter.load(); }

void fail_next_atomic_write_step(AtomicWriteStep step, int errnum) noexcept {
  (step == AtomicWriteStep::Fsync ? fail_fsync : fail_close).store(errnum);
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
