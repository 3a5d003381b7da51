#include "directives/file_access.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "directives/paths.hpp"
#include "scanner/input_decode.hpp"

namespace ostrevane {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Set once the kernel has answered ENOSYS (or a filter EPERM) to openat2:
// later opens walk the components straight away.
std::atomic<bool> openat2_missing{false};

int open_with_openat2(int dir_fd, const char* relative, int extra_flags = 0) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kReadFlags | extra_flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // EAGAIN: the walk raced with a rename somewhere on the path, and the
  // kernel would rather retry than risk an escape; so do we, a few times.
  for (int again = 0;;) {
    const long fd = ::syscall(SYS_openat2, dir_fd, relative, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && ++again < 8)) continue;
    return -errno;
  }
}

int openat_retrying(int dir_fd, const char* name, int flags) {
  for (;;) {
    const int fd = ::openat(dir_fd, name, flags);
    if (fd >= 0 || errno != EINTR) return fd >= 0 ? fd : -errno;
  }
}

// Each directory with O_PATH | O_DIRECTORY | O_NOFOLLOW, the last component
// with the read flags and O_NOFOLLOW: a link anywhere fails with ELOOP or
// ENOTDIR instead of being followed.
int open_by_walking(int dir_fd, std::string_view relative, int extra_flags) {
  const std::vector<PathComponent> parts = split_path(relative);
  if (parts.empty()) return openat_retrying(dir_fd, ".", kReadFlags | extra_flags);
  int current = dir_fd;
  int result = -ENOENT;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const PathComponent& part = parts[i];
    if (part.kind != PathComponentKind::Name) {
      result = -EXDEV;  // "..", "." or a root: not a path beneath the root
      break;
    }
    const std::string name(part.text);
    const bool last = i + 1 == parts.size();
    const int flags = last ? kReadFlags | extra_flags | O_NOFOLLOW
                           : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = openat_retrying(current, name.c_str(), flags);
    if (current != dir_fd) ::close(current);
    current = dir_fd;
    if (fd < 0) {
      result = fd;
      break;
    }
    if (last) return fd;
    current = fd;
  }
  if (current != dir_fd) ::close(current);
  return result;
}

FileError os_error(int errnum) { return FileError{errnum, os_error_text(errnum)}; }

}  // namespace

std::string os_error_text(int errnum) {
  const char* desc = ::strerrordesc_np(errnum);
  std::string out = desc != nullptr ? desc : "Unknown error";
  out += " (os error ";
  out += std::to_string(errnum);
  out += ')';
  return out;
}

Result<std::string, FileError> canonical_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(os_error(ENOENT));
  const std::string owned(path);
  char* resolved = ::realpath(owned.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(os_error(errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::optional<std::string> current_directory() {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return std::nullopt;
  std::string out(cwd);
  std::free(cwd);
  return out;
}

bool is_directory(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  const std::string owned(path);
  struct stat st {};
  return ::stat(owned.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_symbolic_link(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  const std::string owned(path);
  struct stat st {};
  return ::lstat(owned.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int open_beneath(int dir_fd, std::string_view relative, bool use_openat2, int extra_flags) {
  if (use_openat2 && !openat2_missing.load(std::memory_order_relaxed)) {
    const std::string owned(relative.empty() ? std::string_view(".") : relative);
    const int fd = open_with_openat2(dir_fd, owned.c_str(), extra_flags);
    if (fd != -ENOSYS && fd != -EPERM) return fd;
    openat2_missing.store(true, std::memory_order_relaxed);
  }
  return open_by_walking(dir_fd, relative, extra_flags);
}

namespace {

std::optional<FileRecord> record_of_statx(const struct statx& sx) {
  if (!S_ISREG(sx.stx_mode)) return std::nullopt;
  FileRecord out;
  out.identity = FileIdentity{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
  out.has_birth = (sx.stx_mask & STATX_BTIME) != 0;
  if (out.has_birth) {
    out.birth_sec = sx.stx_btime.tv_sec;
    out.birth_nsec = sx.stx_btime.tv_nsec;
  }
  out.uid = sx.stx_uid;
  out.gid = sx.stx_gid;
  out.mode = sx.stx_mode & 07777;
  return out;
}

constexpr unsigned kRecordMask = STATX_BASIC_STATS | STATX_BTIME;

// An overlay gives a file of its lower layer a new birth time when it
// copies the file up, on its first change in place.
constexpr decltype(statfs::f_type) kOverlayMagic = 0x794c7630;

void note_moving_birth(std::optional<FileRecord>& record, const struct statfs& fs) {
  if (record && record->has_birth && fs.f_type == kOverlayMagic) record->birth_may_move = true;
}

}  // namespace

std::optional<FileRecord> record_of_descriptor(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, kRecordMask, &sx) != 0) return std::nullopt;
  return record_of_statx(sx);
}

void note_moving_births(std::vector<std::optional<FileRecord>>& records,
                        const std::vector<std::string>& paths) {
  // Files of one device share one file system: one look per device.
  std::optional<std::uint64_t> device;
  bool moving = false;
  for (std::size_t id = 0; id < records.size() && id < paths.size(); ++id) {
    std::optional<FileRecord>& record = records[id];
    if (!record || !record->has_birth) continue;
    if (device != record->identity.device) {
      note_moving_birth_at(record, paths[id]);
      device = record->identity.device;
      moving = record->birth_may_move;
    }
    record->birth_may_move = moving;
  }
}

std::optional<FileRecord> record_at(int dir_fd, const char* name) {
  struct statx sx {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, kRecordMask, &sx) != 0) return std::nullopt;
  const bool link = S_ISLNK(sx.stx_mode);
  if (link && ::statx(dir_fd, name, 0, kRecordMask, &sx) != 0) return std::nullopt;
  std::optional<FileRecord> out = record_of_statx(sx);
  if (out) out->via_link = link;
  return out;
}

bool file_holds_text(const char* path, const FileRecord& record, std::string_view text) {
  // Non-blocking: a FIFO swapped in must not hang the load.
  const OpenedFile file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd() < 0) return false;
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode) ||
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} !=
          record.identity ||
      static_cast<std::uint64_t>(st.st_size) != text.size()) {
    return false;
  }
  // The size fstat gave is read and compared; the read that would see the
  // end is spared, as a load reads a file.
  char chunk[65536];
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = ::read(file.fd(), chunk, std::min(sizeof chunk, text.size() - used));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const auto got = static_cast<std::size_t>(n);
    if (std::memcmp(chunk, text.data() + used, got) != 0) return false;
    used += got;
  }
  return true;
}

void note_moving_birth_at(std::optional<FileRecord>& record, const std::string& path) {
  struct statfs fs {};
  if (record && record->has_birth && path.find('\0') == std::string::npos &&
      ::statfs(path.c_str(), &fs) == 0) {
    note_moving_birth(record, fs);
  }
}

bool same_recorded_file(const FileRecord& recorded, const FileRecord& now) {
  if (recorded.identity != now.identity || recorded.via_link != now.via_link) return false;
  if (recorded.has_birth && now.has_birth &&
      (recorded.birth_sec == now.birth_sec && recorded.birth_nsec == now.birth_nsec)) {
    return true;
  }
  if (recorded.has_birth && now.has_birth && !recorded.birth_may_move) return false;
  return recorded.uid == now.uid && recorded.gid == now.gid;
}

RootDirectory::~RootDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

Result<int, FileError> RootDirectory::descriptor() {
  if (fd_ >= 0) return fd_;
  if (open_errno_ != 0) return std::unexpected(os_error(open_errno_));
  const int fd = root_.empty() || root_.find('\0') != std::string::npos
                     ? -ENOENT
                     : openat_retrying(AT_FDCWD, root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    open_errno_ = -fd;
    return std::unexpected(os_error(open_errno_));
  }
  fd_ = fd;
  return fd_;
}

Result<std::string, FileError> RootDirectory::read_text(std::string_view path,
                                                        FileIdentity* identity,
                                                        FileRecord* record) {
  return read_opened(OSV_TRY(open_beneath_root(path, 0)), identity, record);
}

Result<OpenedFile, FileError> RootDirectory::open_directory(std::string_view path) {
  return open_beneath_root(path, O_DIRECTORY);
}

Result<OpenedFile, FileError> RootDirectory::open_beneath_root(std::string_view path,
                                                               int extra_flags) {
  const int dir_fd = OSV_TRY(descriptor());
  // The part of the canonical path below the root.
  const std::vector<PathComponent> root_parts = split_path(root_);
  const std::vector<PathComponent> parts = split_path(path);
  if (parts.size() < root_parts.size()) return std::unexpected(os_error(EXDEV));
  std::string relative;
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += parts[i].text;
  }
  const int fd = open_beneath(dir_fd, relative, true, extra_flags);
  // Opening a UNIX socket for reading (or a device file with no device
  // behind it) fails with ENXIO before fstat can tell what it is; like a
  // FIFO, it is not a file to read.
  if (fd == -ENXIO && (extra_flags & O_DIRECTORY) == 0) {
    return std::unexpected(FileError{0, "not a regular file"});
  }
  if (fd < 0) return std::unexpected(os_error(-fd));
  return OpenedFile(fd);
}

std::optional<OpenedFile> RootDirectory::open_plain_path(std::string_view candidate) {
  // A NUL would cut the path short in the kernel: the full road refuses it.
  if (!canonical_ || candidate.empty() || candidate[0] != '/' ||
      candidate.find('\0') != std::string_view::npos ||
      openat2_missing.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  // The candidate must spell the root first, component for component.
  std::string_view rest = candidate;
  for (const PathComponent& part : split_path(root_)) {
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    if (part.kind == PathComponentKind::Root) continue;
    if (!rest.starts_with(part.text)) return std::nullopt;
    rest.remove_prefix(part.text.size());
    if (!rest.empty() && rest[0] != '/') return std::nullopt;
  }
  while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  Result<int, FileError> dir_fd = descriptor();
  if (!dir_fd) return std::nullopt;
  const std::string relative(rest);
  const int fd = open_with_openat2(*dir_fd, relative.c_str());
  if (fd < 0) return std::nullopt;
  return OpenedFile(fd);
}

Result<OpenedDirectory, FileError> OpenedDirectory::open(OpenedFile file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
  DIR* dir = ::fdopendir(file.fd());
  if (dir == nullptr) return std::unexpected(os_error(errno));
  static_cast<void>(file.release());  // the stream owns the descriptor now
  return OpenedDirectory(dir, FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                                           static_cast<std::uint64_t>(st.st_ino)});
}

OpenedDirectory::~OpenedDirectory() {
  if (dir_ != nullptr) ::closedir(dir_);
}

std::vector<DirectoryEntry> OpenedDirectory::read_entries() {
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    // The end, or a read error: either way the listing stops here.
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back(DirectoryEntry{std::string(name), entry->d_type});
  }
  return entries;
}

EntryKind OpenedDirectory::entry_kind(const DirectoryEntry& entry) const {
  // Most file systems give the type with the name, which spares a stat per
  // entry of a large directory.
  unsigned char d_type = entry.d_type;
  struct stat st {};
  if (d_type == DT_UNKNOWN) {
    if (::fstatat(::dirfd(dir_), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return EntryKind{EntryType::Unknown, false};
    }
    d_type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
  }
  if (d_type == DT_DIR) return EntryKind{EntryType::Directory, false};
  if (d_type != DT_LNK) return EntryKind{EntryType::Other, false};
  // Links are followed: a link to a directory is a directory here.
  if (::fstatat(::dirfd(dir_), entry.name.c_str(), &st, 0) != 0) {
    return EntryKind{EntryType::Unknown, true};
  }
  return EntryKind{S_ISDIR(st.st_mode) ? EntryType::Directory : EntryType::Other, true};
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string, FileError> read_opened(OpenedFile file, FileIdentity* identity,
                                           FileRecord* record) {
  const int fd = file.fd();
  struct stat st {};
  if (record != nullptr) {
    // One call for what is read and what is recorded (the birth time
    // needs statx).
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, kRecordMask, &sx) != 0) {
      return std::unexpected(os_error(errno));
    }
    st.st_mode = sx.stx_mode;
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    if (std::optional<FileRecord> taken = record_of_statx(sx)) *record = *taken;
  } else if (::fstat(fd, &st) != 0) {
    return std::unexpected(os_error(errno));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{0, "not a regular file"});
  if (identity != nullptr) {
    *identity =
        FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }

  // Read straight into the text, sized from fstat. Once the size fstat gave
  // is read the file is whole, which spares the read that would see its
  // end; files whose size the kernel does not know (0) read to the end.
  const auto size = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
  std::string text;
  text.resize(size > 0 ? size : 4096);
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (size > 0 && used == size) break;
      text.resize(text.size() * 2);
    }
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    return std::unexpected(os_error(errno));
  }
  text.resize(used);
  if (!validate_utf8(text)) {
    return std::unexpected(FileError{0, "stream did not contain valid UTF-8"});
  }
  return text;
}

}  // namespace ostrevane
