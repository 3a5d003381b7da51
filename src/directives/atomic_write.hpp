// Atomic file replacement: how every file the module writes is replaced.
//
// Input: a target path (bytes, as the caller or the document's file table
// gives it), the new content, and the record of the file the document was
// tied to at that path, if any. Output: the record of the file written,
// else a FileError whose description callers show after
// "cannot write {path}: ".
//
// A file is never written in place. The content goes to a fresh temporary
// file beside the target, named "{name}.ostrevane-tmp.{pid}.{n}" with n from
// one process-wide counter (the name cut short where the whole would pass
// NAME_MAX), created exclusively (a name that is taken moves on to the
// next counter value). The temporary file is flushed to stable
// storage and closed, both checked, and only then renamed over the target:
// a reader sees the old content or the new one, never a part, and a failure
// that shows only at flush or close (a full quota, an I/O error) leaves the
// old file as it was. A target that is a regular file hands its permission
// bits, owner, group, extended attributes and access control list (or
// none: not the folder's default one) to the new file, so a 0600 file stays
// 0600 and an adm-only file stays adm's: the temporary file is created 0600
// and given them before its first byte is written, so no one the old file
// kept out can open it while it fills (its capabilities, which the system
// drops on any write, only once the content is in). The list and
// attributes are read from the old file opened for reading, never through
// /proc; a list that cannot be read leaves the new file its owner's alone.
// Where the process may not give it the old owner or group, each class of
// users gets only the bits that everyone who may fall in it had on the old
// file; with an access list, the new owner keeps what its entry gave it and
// the old owner, group and every named entry keep theirs as named entries.
//
// A document tied to the file at the path (by root_path or set_origin, or
// an included file as it was read) writes there only while the path still
// names that file: another file, a link or nothing in its place refuses
// the write before anything is created. A symbolic link at the target is
// replaced, not followed; the file it named (through any number of links)
// is the old file for all of this. A new file, or one replacing a dangling
// link, gets 0o666 less the umask and the process's owner; one replacing a
// FIFO, device or folder (at the target or named by the link) the same,
// less every bit that one lacked for its class of users and without an
// access control list; one replacing a
// link to a file the process may not examine gets 0600.
// What the system would refuse at the rename and can be seen before the
// temporary file is made (an immutable or append-only file or folder, a
// mount point or a folder at the target, another user's file in a sticky
// folder) fails the write before anything is created, with the error the
// rename would give and its cause.
// On every failure the temporary file is removed.
//
// The parent directory is opened once and every later step works relative
// to that descriptor, so a directory renamed or swapped during the call
// cannot redirect half of it. `write_file_atomic` opens the parent as given
// (the caller's own path); `write_file_atomic_no_links` walks a canonical
// path from "/" with links refused, for the recorded paths of included
// files: a directory swapped for a link after loading fails the write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "directives/file_access.hpp"
#include "util/file_identity.hpp"
#include "util/keyed_hash.hpp"
#include "util/result.hpp"

namespace ostrevane {

// Replaces the file at `path` (its parent opened as given) with `content`.
// `tied`: the file the caller's document was tied to at this path, or
// null; with one, a path that no longer names that file is refused before
// anything is created. Returns the record of the file written (nothing
// when it could not be examined), which ties the document to it from then
// on.
[[nodiscard]] Result<std::optional<FileRecord>, FileError> write_file_atomic(
    std::string_view path, std::string_view content, const FileRecord* tied = nullptr);

// The same for an absolute canonical `path`: its parent directory is reached
// component by component from "/" without following any link.
[[nodiscard]] Result<std::optional<FileRecord>, FileError> write_file_atomic_no_links(
    std::string_view path, std::string_view content, const FileRecord* tied = nullptr);

// Whether the path (reached as the writers above reach it, `no_links` for
// the second) still names the file `tied` records: nothing when it does,
// else the error the write would give. Lets a save that writes several
// files refuse before it writes the first.
[[nodiscard]] Result<void, FileError> check_tied_file(std::string_view path,
                                                      const FileRecord& tied, bool no_links);

// Several files replaced together, so that one refused file leaves the
// others as they were wherever the refusal can be known in time: each file
// is filled beside its target first (`add`, which checks its tie as a
// single write does, and what the system would refuse at its rename), then
// every tie is checked again (`check_ties`), and only then is each renamed
// over its target (`commit`, which checks the file's tie once more just
// before). A temporary file not renamed is removed with the batch. Each
// folder is opened once, by the first file the batch adds there. A batch
// writes each file once: a path naming an entry of a folder that an
// earlier path named (however either is spelt, through links to folders
// too) is refused by `add`, its error's `repeats` giving the earlier one.
class WriteBatch {
 public:
  WriteBatch() = default;
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  ~WriteBatch();

  // Fills the temporary file for `path` (its parent reached as
  // write_file_atomic reaches it, or as write_file_atomic_no_links with
  // `no_links`); `tied` as for those.
  [[nodiscard]] Result<void, FileError> add(std::string_view path, std::string_view content,
                                            const FileRecord* tied, bool no_links);
  // Every tied path still names its file; else the first that does not,
  // by its index in the order of `add`, and its error.
  [[nodiscard]] Result<void, std::pair<std::size_t, FileError>> check_ties() const;
  // Renames file `i` over its target: the record of the file written.
  [[nodiscard]] Result<std::optional<FileRecord>, FileError> commit(std::size_t i);

 private:
  struct Entry {
    std::size_t dir = 0;
    std::string name;
    std::string temp;
    std::optional<FileRecord> made;
    std::optional<FileRecord> tied;
    bool pending = false;  // the temporary file waits for its rename
  };
  [[nodiscard]] Result<void, FileError> check_entry(const Entry& entry) const;

  std::vector<int> dirs_;
  std::vector<std::optional<FileIdentity>> dir_ids_;  // each folder's, where known
  std::unordered_map<std::string, std::size_t> dir_index_;
  // The folder's identity and the file's name, to the entry written there.
  KeyedTextMap<std::string, std::size_t> entry_index_;
  std::vector<Entry> entries_;
};

// Whether the paths `a` and `b`, however spelt, name one entry of one
// folder (the same final name in folders that are one folder now). A save
// asks it to tell a tied path written under another spelling.
[[nodiscard]] bool names_same_entry(std::string_view a, std::string_view b);

// The value the next temporary name will try (the counter is never reset).
[[nodiscard]] std::uint64_t temp_file_counter_value() noexcept;

// Test support: after `skip` more successful ones, the next flush or close
// of a temporary file, or rename over a target, reports `errnum` instead
// of its own result (the close itself still happens; the rename does not),
// as a full disk, a failing device or a refusing system would. One
// failure, then the hook is spent.
enum class AtomicWriteStep : std::uint8_t { Fsync, Close, Rename };
void fail_next_atomic_write_step(AtomicWriteStep step, int errnum, unsigned skip = 0) noexcept;

// Test support: from `watch_temporary_modes` on, the permission bits of each
// temporary file as its first byte is about to be written are recorded;
// `watched_temporary_modes` returns them in order and stops recording.
void watch_temporary_modes();
[[nodiscard]] std::vector<std::uint32_t> watched_temporary_modes();

}  // namespace ostrevane
