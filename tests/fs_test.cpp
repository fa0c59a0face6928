#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs.h"
#include "test_support.h"

namespace cresk {
namespace {

using Names = std::vector<std::string>;
using testing_support::KeepCwd;
using testing_support::ScopedEnv;
using testing_support::sortedEntries;

// The directory comes from makeScratchDir, which is under test here too.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(makeScratchDir(&dir_, &err)) << err;
  }
  void TearDown() override { removeTree(dir_); }

  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  static std::string read(const std::string& file) {
    std::string content, err;
    EXPECT_TRUE(readFile(file, &content, &err)) << err;
    return content;
  }

  static void write(const std::string& file, std::string_view content, mode_t mode = 0644) {
    std::string err;
    ASSERT_TRUE(replaceFile(file, content, &err)) << err;
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
  }

  static mode_t modeOf(const std::string& file) {
    struct stat st;
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
  }

  std::string dir_;
};

TEST_F(FsTest, ReadFileReadsEveryByte) {
  const std::string bytes = std::string("a\0b\r\n\xFF", 6) + std::string(200000, 'z');
  write(path("f"), bytes);
  EXPECT_EQ(read(path("f")), bytes);
  write(path("empty"), "");
  EXPECT_EQ(read(path("empty")), "");
}

TEST_F(FsTest, ReadFileErrorsNameOperationPathAndReason) {
  std::string content, err;
  EXPECT_FALSE(readFile(path("missing"), &content, &err));
  EXPECT_EQ(err, "open " + path("missing") + ": No such file or directory");
  EXPECT_FALSE(readFile(dir_, &content, &err));
  EXPECT_EQ(err, "read " + dir_ + ": Is a directory");
}

TEST_F(FsTest, ReplaceFileSwapsContentAndKeepsMode) {
  const std::string file = path("t.cresk");
  for (mode_t mode : {0600, 0755, 0640, 02750}) {
    write(file, "old content that is longer\n", mode);
    std::string err;
    ASSERT_TRUE(replaceFile(file, "new\n", &err)) << err;
    EXPECT_EQ(read(file), "new\n");
    EXPECT_EQ(modeOf(file), mode);
    EXPECT_EQ(sortedEntries(dir_), Names{"t.cresk"});
  }
}

TEST_F(FsTest, ReplaceFileCreatesAMissingFile) {
  std::string err;
  ASSERT_TRUE(replaceFile(path("new.cresk"), "x", &err)) << err;
  EXPECT_EQ(read(path("new.cresk")), "x");
  EXPECT_EQ(modeOf(path("new.cresk")), 0644u);
}

TEST_F(FsTest, ReplaceFileWritesThroughSymbolicLinks) {
  ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
  write(path("a/real.cresk"), "old", 0600);
  // A chain of two links with relative targets in other directories.
  ASSERT_EQ(symlink("../a/real.cresk", path("b/one").c_str()), 0);
  ASSERT_EQ(symlink("b/one", path("two").c_str()), 0);

  std::string err;
  ASSERT_TRUE(replaceFile(path("two"), "new", &err)) << err;
  EXPECT_EQ(read(path("a/real.cresk")), "new");
  EXPECT_EQ(modeOf(path("a/real.cresk")), 0600u);
  char buf[64];
  ssize_t n = readlink(path("two").c_str(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "b/one");
  n = readlink(path("b/one").c_str(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "../a/real.cresk");
  EXPECT_EQ(sortedEntries(path("a")), Names{"real.cresk"});
  EXPECT_EQ(sortedEntries(path("b")), Names{"one"});
}

TEST_F(FsTest, ReplaceFileRefusesWhatItCannotReplace) {
  std::string err;
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  EXPECT_FALSE(replaceFile(path("dangling"), "x", &err));
  EXPECT_EQ(err, "realpath " + path("dangling") + ": No such file or directory");

  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  EXPECT_FALSE(replaceFile(path("dir"), "x", &err));
  EXPECT_EQ(err, path("dir") + ": not a regular file");

  EXPECT_FALSE(replaceFile(path("no/such/dir/f"), "x", &err));
  EXPECT_EQ(err, "mkstemp " + path("no/such/dir/.cresk-update-XXXXXX") + ": No such file or directory");
  EXPECT_EQ(sortedEntries(dir_), (Names{"dangling", "dir"}));
}

TEST_F(FsTest, ReplaceFileKeepsAWriteProtectedFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  write(path("ro"), "old", 0444);
  std::string err;
  EXPECT_FALSE(replaceFile(path("ro"), "new", &err));
  EXPECT_EQ(err, "open " + path("ro") + ": Permission denied");
  EXPECT_EQ(read(path("ro")), "old");
}

// A write that fails halfway (here: the file size limit) leaves the original
// as it was and no temporary file behind.
TEST_F(FsTest, ReplaceFileFailureLeavesTheOriginal) {
  const std::string file = path("t.cresk");
  write(file, "original\n");

  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string err;
  const bool ok = replaceFile(file, std::string(10000, 'x'), &err);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_FALSE(ok);
  EXPECT_TRUE(err.starts_with("write " + path(".cresk-update-"))) << err;
  EXPECT_TRUE(err.ends_with(": File too large")) << err;
  EXPECT_EQ(read(file), "original\n");
  EXPECT_EQ(sortedEntries(dir_), Names{"t.cresk"});
}

TEST_F(FsTest, MakeScratchDirIsPrivateAndAbsolute) {
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(dir_.front(), '/');
  EXPECT_NE(dir_.find("/cresk-"), std::string::npos);

  // A relative TMPDIR still gives an absolute path.
  std::string made, err;
  bool ok = false;
  {
    KeepCwd keep;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir("tmp", 0700), 0);
    ScopedEnv tmpdir("TMPDIR", "tmp");
    ok = makeScratchDir(&made, &err);
  }
  ASSERT_TRUE(ok) << err;
  EXPECT_TRUE(made.starts_with(dir_ + "/tmp/cresk-")) << made;

  // A TMPDIR through a symbolic link gives the resolved path, and a umask
  // that takes the owner's write bit away still gives exactly 0700.
  ASSERT_EQ(symlink((dir_ + "/tmp").c_str(), path("link").c_str()), 0);
  {
    const std::string link = path("link");
    ScopedEnv tmpdir("TMPDIR", link.c_str());
    const mode_t oldMask = umask(0277);
    ok = makeScratchDir(&made, &err);
    umask(oldMask);
  }
  ASSERT_TRUE(ok) << err;
  EXPECT_TRUE(made.starts_with(dir_ + "/tmp/cresk-")) << made;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(FsTest, RemoveTreeRemovesLockedDirectoriesButNotLinkTargets) {
  const std::string outside = path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  write(outside + "/keep", "k");
  const std::string tree = path("tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/locked").c_str(), 0755), 0);
  write(tree + "/locked/f", "f");
  ASSERT_EQ(chmod((tree + "/locked").c_str(), 0), 0);
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);

  removeTree(tree);
  EXPECT_EQ(sortedEntries(dir_), Names{"outside"});
  EXPECT_EQ(read(outside + "/keep"), "k");

  removeTree(path("missing"));  // nothing to do, nothing to report
  write(path("file"), "x");
  removeTree(path("file"));
  EXPECT_EQ(sortedEntries(dir_), Names{"outside"});
}

}  // namespace
}  // namespace cresk

namespace cresk {
namespace {

// Root may unlink in any directory, so the removal runs as an ordinary user
// (in a child when the tests run as root), in a tree of that user's own.
TEST(RemoveTreeAsOrdinaryUser, EmptiesDirectoriesMadeReadOnlyOrUnreadable) {
  auto body = [] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    char templ[] = "/tmp/remove-test-XXXXXX";
    if (mkdtemp(templ) == nullptr) _exit(3);
    const std::string root = templ;
    // A read-only directory with a file, an unreadable one, and the root
    // itself made read-only, as a test's `chmod` might leave them.
    for (const char* dir : {"/ro", "/ro/deeper", "/none"}) {
      if (mkdir((root + dir).c_str(), 0755) != 0) _exit(4);
    }
    for (const char* file : {"/ro/f", "/ro/deeper/g", "/none/h"}) {
      FILE* f = fopen((root + file).c_str(), "w");
      if (f == nullptr) _exit(5);
      fclose(f);
    }
    chmod((root + "/ro/deeper").c_str(), 0500);
    chmod((root + "/ro").c_str(), 0500);
    chmod((root + "/none").c_str(), 0);
    chmod(root.c_str(), 0500);
    removeTree(root);
    _exit(access(root.c_str(), F_OK) != 0 ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cresk
