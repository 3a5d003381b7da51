// Atomic file replacement: naming, permissions, refusals and the cleanup of
// every failure, through the file system of a fresh temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "directives/atomic_write.hpp"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/osv-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Canonical form removes any symbolic link on the way to the directory, so paths built from
    // dir_ hold no link unless a test creates one, which the no-links test depends on.
    dir_ = fs::canonical(pattern).string();
    // A fixed umask of 022 makes the expected mode of new files predictable; the previous mask is
    // kept so TearDown can restore it.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    std::error_code ignored;
    // Gives the owner full access to the test directory before removal, and ignores every error so
    // cleanup never fails a test.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  [[nodiscard]] std::string path(std::string_view name) const {
    return dir_ + "/" + std::string(name);
  }

  static void put(const std::string& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // lstat reports a symbolic link itself rather than its target; EXPECT is used because ASSERT
  // cannot appear in a function that returns a value.
  static struct stat lstat_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
  }
  // Every name in the directory, sorted.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    // Only the last component is kept, so the result can be compared with bare names such as
    // "app.yaml".
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Rebuilds the temporary name the writer is expected to use: target path, ".ostrevane-tmp.",
  // process id, counter, as in ".../app.yaml.ostrevane-tmp.1234.7".
  [[nodiscard]] std::string temp_name(std::string_view name, std::uint64_t n) const {
    return path(name) + ".ostrevane-tmp." + std::to_string(::getpid()) + "." + std::to_string(n);
  }

  std::string dir_;
  mode_t old_umask_ = 0;
};

// A different inode shows the file was replaced by a rename rather than rewritten in place, and
// the directory listing shows the temporary is gone.
TEST_F(AtomicWrite, ReplacesTheFileWithANewInodeAndLeavesNothingBehind) {
  const std::string target = path("app.yaml");
  put(target, "old: 1\n");
  const ino_t before = lstat_of(target).st_ino;
  ASSERT_TRUE(write_file_atomic(target, "new: 2\n"));
  EXPECT_EQ(get(target), "new: 2\n");
  EXPECT_NE(lstat_of(target).st_ino, before);
  EXPECT_EQ(names(), std::vector<std::string>{"app.yaml"});
}

TEST_F(AtomicWrite, EmptyContentAndANewFile) {
  const std::string target = path("fresh.yaml");
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(get(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"fresh.yaml"});
}

TEST_F(AtomicWrite, ANewFileGets0666LessTheUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // Expected modes are 0666 with the umask bits cleared: 0666 & ~022 is 0644, 0666 & ~077 is 0600,
  // and a zero mask leaves 0666.
  for (const Case c : {Case{022, 0644}, Case{077, 0600}, Case{0, 0666}}) {
    ::umask(c.umask);
    // The umask is printed in decimal, so 022 names the file "new18"; each case gets its own new
    // file.
    const std::string target = path("new" + std::to_string(c.umask));
    ASSERT_TRUE(write_file_atomic(target, "x"));
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(lstat_of(target).st_mode & 07777, c.mode) << c.umask;
  }
}

TEST_F(AtomicWrite, AnExistingRegularFileKeepsItsPermissionBits) {
  // Each mode gets its own file ("keep384" for 0600), and the expected mode is the chmod value
  // rather than 0666 less the umask.
  for (const mode_t mode : {mode_t{0600}, mode_t{0755}, mode_t{0640}}) {
    const std::string target = path("keep" + std::to_string(mode));
    put(target, "secret: 1\n");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(write_file_atomic(target, "secret: 2\n"));
    EXPECT_EQ(lstat_of(target).st_mode & 07777, mode);
    EXPECT_EQ(get(target), "secret: 2\n");
  }
}

TEST_F(AtomicWrite, PathsWithoutANameAreRefusedAndTouchNothing) {
  const std::uint64_t counter = temp_file_counter_value();
  // Empty, ".", "/", and paths ending in ".." are all refused, even "sub/.." whose "sub" does not
  // exist, so the refusal comes before any file system lookup.
  for (const std::string& bad : {std::string(), std::string("."), std::string("/"), path(".."),
                                 path("sub/.."), std::string("..")}) {
    auto result = write_file_atomic(bad, "x");
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().description, "cannot write a path that ends in `..` or is empty");
  }
  // An unchanged counter shows no temporary name was drawn for a refused path.
  EXPECT_EQ(temp_file_counter_value(), counter);
  EXPECT_TRUE(names().empty());
}

TEST_F(AtomicWrite, ATrailingSeparatorOrDotStillNamesTheFile) {
  // A trailing slash, a trailing "/." and a doubled separator all still name the file in dir_.
  ASSERT_TRUE(write_file_atomic(path("a.yaml/"), "1"));
  ASSERT_TRUE(write_file_atomic(path("b.yaml/."), "2"));
  ASSERT_TRUE(write_file_atomic(dir_ + "//c.yaml", "3"));
  EXPECT_EQ(get(path("a.yaml")), "1");
  EXPECT_EQ(get(path("b.yaml")), "2");
  EXPECT_EQ(get(path("c.yaml")), "3");
}

TEST_F(AtomicWrite, ANulByteIsRefused) {
  // The length argument keeps the embedded NUL; a plain literal would end the string at it.
  auto result = write_file_atomic(path(std::string("a\0b", 3)), "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description, "file name contained an unexpected NUL byte");
  EXPECT_TRUE(names().empty());
}

TEST_F(AtomicWrite, MissingAndNonDirectoryParentsGiveTheSystemsError) {
  auto missing = write_file_atomic(path("nowhere/app.yaml"), "x");
  ASSERT_FALSE(missing);
  // Errors give the system's message followed by "(os error N)" with the errno value.
  EXPECT_EQ(missing.error().description, "No such file or directory (os error 2)");
  put(path("plain"), "");
  auto file_parent = write_file_atomic(path("plain/app.yaml"), "x");
  ASSERT_FALSE(file_parent);
  EXPECT_EQ(file_parent.error().description, "Not a directory (os error 20)");
  // Only "plain" remains, so neither failure left a temporary behind.
  EXPECT_EQ(names(), std::vector<std::string>{"plain"});
}

TEST_F(AtomicWrite, ALinkAtTheTargetIsReplacedNotFollowed) {
  put(path("real.yaml"), "real\n");
  // The link is relative, so it resolves inside dir_ to real.yaml.
  ASSERT_EQ(::symlink("real.yaml", path("link.yaml").c_str()), 0);
  ASSERT_TRUE(write_file_atomic(path("link.yaml"), "new\n"));
  // After the write the name holds a regular file, and real.yaml keeps its old text, so the link
  // itself was replaced.
  EXPECT_TRUE(S_ISREG(lstat_of(path("link.yaml")).st_mode));
  EXPECT_EQ(get(path("link.yaml")), "new\n");
  EXPECT_EQ(get(path("real.yaml")), "real\n");
}

TEST_F(AtomicWrite, ATakenTemporaryNameMovesOnToTheNextCounter) {
  const std::string target = path("app.yaml");
  const std::uint64_t n = temp_file_counter_value();
  const std::string taken = temp_name("app.yaml", n);
  // The leftover occupies counter value n, so the writer must skip it without removing or
  // overwriting it.
  put(taken, "leftover");
  ASSERT_TRUE(write_file_atomic(target, "content"));
  // Value n hit the leftover and n+1 was used, so the counter stands at n+2.
  EXPECT_EQ(temp_file_counter_value(), n + 2);
  EXPECT_EQ(get(taken), "leftover");
  EXPECT_EQ(get(target), "content");
  // Successive calls take successive values.
  ASSERT_TRUE(write_file_atomic(target, "again"));
  EXPECT_EQ(temp_file_counter_value(), n + 3);
}

TEST_F(AtomicWrite, ABareNameIsWrittenInTheCurrentDirectory) {
  const fs::path cwd = fs::current_path();
  // The current directory is process-wide, so it is restored before any ASSERT can return early
  // and leave it changed for later tests.
  fs::current_path(dir_);
  const std::uint64_t n = temp_file_counter_value();
  put(temp_name("app.yaml", n), "");  // proves the name: it is skipped
  auto result = write_file_atomic("app.yaml", "bare\n");
  fs::current_path(cwd);
  ASSERT_TRUE(result);
  EXPECT_EQ(get(path("app.yaml")), "bare\n");
  EXPECT_EQ(temp_file_counter_value(), n + 2);
}

TEST_F(AtomicWrite, AFailingFlushOrCloseKeepsTheOldFileAndRemovesTheTemporary) {
  const std::string target = path("app.yaml");
  put(target, "old\n");
  struct Case {
    AtomicWriteStep step;
    int errnum;
    std::string_view text;
  };
  for (const Case c :
       {Case{AtomicWriteStep::Fsync, EIO, "Input/output error (os error 5)"},
        Case{AtomicWriteStep::Close, EDQUOT, "Disk quota exceeded (os error 122)"}}) {
    // The hook makes the next step of the given kind fail with the given errno; the description
    // shown is that errno's message.
    fail_next_atomic_write_step(c.step, c.errnum);
    auto result = write_file_atomic(target, "new\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description, c.text);
    EXPECT_EQ(get(target), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"app.yaml"});
  }
  // The hook is spent: the next write succeeds.
  ASSERT_TRUE(write_file_atomic(target, "new\n"));
  EXPECT_EQ(get(target), "new\n");
}

TEST_F(AtomicWrite, AFailingRenameRemovesTheTemporary) {
  // Renaming a file onto this directory is refused with EISDIR.
  fs::create_directory(path("dir.yaml"));
  put(path("dir.yaml/inside"), "");
  auto result = write_file_atomic(path("dir.yaml"), "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description, "Is a directory (os error 21)");
  // The temporary was created and written before the rename failed, and the listing shows it was
  // removed.
  EXPECT_EQ(names(), std::vector<std::string>{"dir.yaml"});
}

TEST_F(AtomicWrite, ABatchWritesEachEntryOfAFolderOnce) {
  put(path("a.yaml"), "old\n");
  // "again" links to dir_ itself, so "again/a.yaml" reaches the same file by another spelling.
  ASSERT_EQ(::symlink(dir_.c_str(), path("again").c_str()), 0);
  struct Case {
    std::string first;
    std::string second;
    bool no_links;
  };
  // Each case spells a.yaml a second way: through "./", through the link, and with a doubled
  // separator while links are refused.
  for (const Case& c : {Case{path("a.yaml"), path("./a.yaml"), false},
                        Case{path("a.yaml"), path("again/a.yaml"), false},
                        Case{path("a.yaml"), dir_ + "//a.yaml", true}}) {
    // The batch is destroyed at the end of each iteration, and the checks after the loop show that
    // its temporaries went with it.
    WriteBatch batch;
    ASSERT_TRUE(batch.add(c.first, "one\n", nullptr, c.no_links));
    auto repeated = batch.add(c.second, "two\n", nullptr, c.no_links);
    ASSERT_FALSE(repeated) << c.second;
    // repeats holds the index of the earlier entry that names the same file, here the first one.
    EXPECT_EQ(repeated.error().repeats, std::optional<std::size_t>(0));
  }
  // Nothing was renamed; every temporary file went with its batch.
  EXPECT_EQ(get(path("a.yaml")), "old\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.yaml", "again"}));
}

TEST_F(AtomicWrite, ARefusedRenameInABatchKeepsWhatWasRenamedAndRemovesTheRest) {
  for (const char* name : {"a.yaml", "b.yaml", "c.yaml"}) put(path(name), "old\n");
  {
    WriteBatch batch;
    for (const char* name : {"a.yaml", "b.yaml", "c.yaml"}) {
      ASSERT_TRUE(batch.add(path(name), "new\n", nullptr, false));
    }
    ASSERT_TRUE(batch.check_ties());
    // With this hook set, commit(0) still succeeds and commit(1) is refused with EPERM.
    fail_next_atomic_write_step(AtomicWriteStep::Rename, EPERM, 1);
    ASSERT_TRUE(batch.commit(0));
    auto refused = batch.commit(1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description, "Operation not permitted (os error 1)");
  }
  EXPECT_EQ(get(path("a.yaml")), "new\n");
  EXPECT_EQ(get(path("b.yaml")), "old\n");
  EXPECT_EQ(get(path("c.yaml")), "old\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.yaml", "b.yaml", "c.yaml"}));
}

TEST_F(AtomicWrite, AnUnwritableDirectoryFailsAtCreation) {
  // Permission bits do not stop root, so the expected EACCES could not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  fs::create_directory(path("ro"));
  // The owner can read and enter "ro" but not write to it, so the temporary cannot be created
  // there.
  fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  auto result = write_file_atomic(path("ro/app.yaml"), "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description, "Permission denied (os error 13)");
}

TEST_F(AtomicWrite, RecordedPathsRefuseALinkOnTheWay) {
  fs::create_directory(path("real"));
  put(path("real/app.yaml"), "old\n");
  ASSERT_EQ(::symlink("real", path("swapped").c_str()), 0);
  // The no-links variant refuses a symbolic link anywhere among the directories, reports ENOTDIR,
  // and leaves the file unchanged.
  ASSERT_TRUE(write_file_atomic_no_links(path("real/app.yaml"), "new\n"));
  EXPECT_EQ(get(path("real/app.yaml")), "new\n");
  auto through_link = write_file_atomic_no_links(path("swapped/app.yaml"), "evil\n");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().description, "Not a directory (os error 20)");
  EXPECT_EQ(get(path("real/app.yaml")), "new\n");
  // The caller's own path follows the link.
  ASSERT_TRUE(write_file_atomic(path("swapped/app.yaml"), "mine\n"));
  EXPECT_EQ(get(path("real/app.yaml")), "mine\n");
}

}  // namespace
}  // namespace ostrevane
