#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "posix/fd.h"
#include "posix/file.h"
#include "posix/interrupt_note.h"
#include "posix/remove.h"
#include "posix/scratch.h"
#include "test_support.h"

namespace cresk {
namespace {

using Names = std::vector<std::string>;
using testing_support::Capture;
using testing_support::isOk;
using testing_support::KeepCwd;
using testing_support::readText;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::sortedEntries;

// The directory is a scratch directory, which is under test here too.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(isOk(scratch_.make()));
    dir_ = scratch_.path();
  }

  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  static std::string read(const std::string& file) {
    Result<FileText> text = readFile(file);
    EXPECT_TRUE(isOk(text.status()));
    return std::move(text->Content);
  }

  static void write(const std::string& file, std::string_view content, mode_t mode = 0644) {
    ASSERT_TRUE(isOk(replaceFile(file, content)));
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
  }

  static mode_t modeOf(const std::string& file) {
    struct stat st;
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
  }

  cresk::ScratchDir scratch_;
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
  EXPECT_EQ(readFile(path("missing")).status().text(),
            "open " + path("missing") + ": No such file or directory");
  EXPECT_EQ(readFile(dir_).status().text(), "read " + dir_ + ": Is a directory");
}

// A FIFO without a writer would block the open or, opened, the first read;
// a device such as /dev/zero never ends. Neither is opened for reading.
TEST_F(FsTest, ReadFileRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = path("sock");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(symlink("fifo", path("to-fifo").c_str()), 0);
  // /dev/zero reached up from the scratch directory, wherever TMPDIR puts it.
  std::string upToZero = dir_;
  for (char c : dir_) {
    if (c == '/') upToZero += "/..";
  }
  upToZero += "/dev/zero";
  for (const std::string& odd : {path("fifo"), sockPath, path("to-fifo"), std::string("/dev/zero"),
                                 std::string("/dev/null"), upToZero}) {
    EXPECT_EQ(readFile(odd).status().text(), odd + ": not a regular file");
  }
  close(sock);

  // A link to a regular file is read as the file.
  write(path("real"), "text\n");
  ASSERT_EQ(symlink("real", path("link").c_str()), 0);
  EXPECT_EQ(read(path("link")), "text\n");
}

TEST_F(FsTest, ReplaceFileSwapsContentAndKeepsMode) {
  const std::string file = path("t.cresk");
  for (mode_t mode : {0600, 0755, 0640, 02750}) {
    write(file, "old content that is longer\n", mode);
    ASSERT_TRUE(isOk(replaceFile(file, "new\n")));
    EXPECT_EQ(read(file), "new\n");
    EXPECT_EQ(modeOf(file), mode);
    EXPECT_EQ(sortedEntries(dir_), Names{"t.cresk"});
  }
}

TEST_F(FsTest, ReplaceFileCreatesAMissingFile) {
  ASSERT_TRUE(isOk(replaceFile(path("new.cresk"), "x")));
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

  ASSERT_TRUE(isOk(replaceFile(path("two"), "new")));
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
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  EXPECT_EQ(replaceFile(path("dangling"), "x").text(), "realpath " + path("dangling") + ": No such file or directory");

  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  EXPECT_EQ(replaceFile(path("dir"), "x").text(), path("dir") + ": not a regular file");

  EXPECT_EQ(replaceFile(path("no/such/dir/f"), "x").text(), "mkstemp " + path("no/such/dir/.cresk-update-XXXXXX") + ": No such file or directory");
  EXPECT_EQ(sortedEntries(dir_), (Names{"dangling", "dir"}));
}

// replaceFile with files limited to 4 KiB and SIGXFSZ ignored, as the
// tester ignores it, so a write past the limit fails with EFBIG.
Status replaceUnderSizeLimit(const std::string& file, const std::string& content) {
  rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return Status::refused("", "", "getrlimit failed");
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit small = saved;
  small.rlim_cur = 4096;
  const bool limited = setrlimit(RLIMIT_FSIZE, &small) == 0;
  const Status replaced =
      limited ? replaceFile(file, content) : Status::refused("", "", "setrlimit failed");
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  return replaced;
}

// A write that fails halfway (here: the file size limit) leaves the original
// as it was and no temporary file behind.
TEST_F(FsTest, ReplaceFileFailureLeavesTheOriginal) {
  const std::string file = path("t.cresk");
  write(file, "original\n");

  const std::string err = replaceUnderSizeLimit(file, std::string(10000, 'x')).text();

  EXPECT_TRUE(err.starts_with("write " + path(".cresk-update-"))) << err;
  EXPECT_TRUE(err.ends_with(": File too large")) << err;
  EXPECT_EQ(read(file), "original\n");
  EXPECT_EQ(sortedEntries(dir_), Names{"t.cresk"});
}

TEST_F(FsTest, ReplaceFileKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const std::string file = path("t.cresk");
  write(file, "old\n", 02755);
  ASSERT_EQ(chown(file.c_str(), 4242, 4242), 0);
  ASSERT_EQ(chmod(file.c_str(), 02755), 0);  // chown cleared the set-group-id bit
  ASSERT_TRUE(isOk(replaceFile(file, "new\n")));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4242u);
  EXPECT_EQ(st.st_mode & 07777, 02755u);
  EXPECT_EQ(read(file), "new\n");
}

// Every link keeps naming the one file, which holds the new text whether it
// grew or shrank.
TEST_F(FsTest, ReplaceFileWritesAHardLinkedFileInPlace) {
  const std::string file = path("t.cresk");
  write(file, "old text\n", 0640);
  ASSERT_EQ(link(file.c_str(), path("other").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  for (const std::string& text : {std::string("much longer new text\n"), std::string("short\n"),
                                  std::string(300000, 'z'), std::string()}) {
    ASSERT_TRUE(isOk(replaceFile(file, text)));
    EXPECT_EQ(read(path("other")), text);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
  }
  EXPECT_EQ(sortedEntries(dir_), (Names{"other", "t.cresk"}));
}

// With the stamp of the file as read, a file that is no longer that file
// is left as it is now, by either way of replacing.
TEST_F(FsTest, ReplaceFileLeavesAFileThatChangedSinceItWasRead) {
  struct Case {
    const char* what;
    bool hardLinked;                      // so written in place
    std::function<void(const std::string&)> change;
    std::string after;                    // the file's text afterwards
  };
  const std::string other = path("other.txt");
  const Case cases[] = {
      {"unchanged", false, [](const std::string&) {}, "new\n"},
      {"unchanged, in place", true, [](const std::string&) {}, "new\n"},
      {"saved anew by rename", false,
       [&](const std::string& f) {
         write(path("saved"), "old\n");  // even with the same text
         ASSERT_EQ(rename(path("saved").c_str(), f.c_str()), 0);
       },
       "old\n"},
      {"replaced by a link to another file", false,
       [&](const std::string& f) {
         ASSERT_EQ(unlink(f.c_str()), 0);
         ASSERT_EQ(symlink("other.txt", f.c_str()), 0);
       },
       "other\n"},
      {"grown", false, [&](const std::string& f) { write(f, "old\nmore\n"); }, "old\nmore\n"},
      {"grown, in place", true, [&](const std::string& f) { write(f, "old\nmore\n"); },
       "old\nmore\n"},
      {"touched", false,
       [](const std::string& f) {
         const timespec later[2] = {{UTIME_OMIT, 0}, {2000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), later, 0), 0);
       },
       "old\n"},
  };
  for (const Case& c : cases) {
    const std::string file = path("t.cresk");
    unlink(file.c_str());
    unlink(path("link").c_str());
    write(file, "old\n");
    write(other, "other\n");
    if (c.hardLinked) {
      ASSERT_EQ(link(file.c_str(), path("link").c_str()), 0);
    }
    const Result<FileText> wasRead = readFile(file);
    ASSERT_TRUE(isOk(wasRead.status()));
    c.change(file);
    const Status replaced = replaceFile(file, "new\n", &wasRead->Stamp);
    EXPECT_EQ(replaced.ok(), c.after == "new\n") << c.what;
    if (!replaced.ok()) {
      EXPECT_EQ(replaced.text(), file + ": changed since it was read") << c.what;
    }
    EXPECT_EQ(read(file), c.after) << c.what;
    EXPECT_EQ(read(other), "other\n") << c.what;
    const Names left = sortedEntries(dir_);
    EXPECT_TRUE(std::none_of(left.begin(), left.end(),
                             [](const std::string& n) { return n.starts_with(".cresk"); }))
        << c.what;
  }

  // Gone since it was read: not made again.
  const std::string gone = path("gone.cresk");
  write(gone, "old\n");
  const Result<FileText> wasRead = readFile(gone);
  ASSERT_TRUE(isOk(wasRead.status()));
  const FileStamp stamp = wasRead->Stamp;
  ASSERT_EQ(unlink(gone.c_str()), 0);
  EXPECT_EQ(replaceFile(gone, "new\n", &stamp).text(), gone + ": changed since it was read");
  EXPECT_EQ(pathKind(gone, false), PathKind::Missing);
}

// An edit saved while the new text is being written, once the temporary
// file is there, is not renamed over: the file is looked at once more just
// before the rename.
TEST_F(FsTest, ReplaceFileLeavesAFileChangedWhileTheNewTextIsWritten) {
  const std::string file = path("t.cresk");
  write(file, "old\n");
  const Result<FileText> wasRead = readFile(file);
  ASSERT_TRUE(isOk(wasRead.status()));
  bool appended = false;
  auto source = [&](const ContentSink& sink) {
    const Names now = sortedEntries(dir_);
    if (!appended && std::any_of(now.begin(), now.end(), [](const std::string& n) {
          return n.starts_with(".cresk-update-");
        })) {
      std::ofstream(file, std::ios::app) << "edit\n";
      appended = true;
    }
    return sink("new\n");
  };
  const Status replaced = replaceFileFrom(file, source, &wasRead->Stamp);
  EXPECT_TRUE(appended);
  EXPECT_EQ(replaced.text(), file + ": changed since it was read");
  EXPECT_EQ(read(file), "old\nedit\n");
  EXPECT_EQ(sortedEntries(dir_), Names{"t.cresk"});
}

// A file reached through a symbolic link that changed since it was read is
// named as it was given, the link, by either way of replacing.
TEST_F(FsTest, ReplaceFileNamesAChangedFileAsGiven) {
  for (bool hardLinked : {false, true}) {
    const std::string file = path("t.cresk");
    const std::string via = path("link.cresk");
    unlink(file.c_str());
    unlink(via.c_str());
    unlink(path("hard").c_str());
    write(file, "old\n");
    ASSERT_EQ(symlink("t.cresk", via.c_str()), 0);
    if (hardLinked) {
      ASSERT_EQ(link(file.c_str(), path("hard").c_str()), 0);
    }
    const Result<FileText> wasRead = readFile(via);
    ASSERT_TRUE(isOk(wasRead.status()));
    write(file, "old\nmore\n");
    EXPECT_EQ(replaceFile(via, "new\n", &wasRead->Stamp).text(),
              via + ": changed since it was read")
        << hardLinked;
    EXPECT_EQ(read(file), "old\nmore\n") << hardLinked;
  }
}

// Until the new text is on disk, the old one is kept in a copy next to the
// file; the copy goes once the write is done.
TEST_F(FsTest, ReplaceFileInPlaceKeepsTheOldTextAsideUntilTheNewIsOnDisk) {
  const std::string file = path("t.cresk");
  write(file, "old text\n");
  ASSERT_EQ(link(file.c_str(), path("other").c_str()), 0);
  const std::string copy = path(".t.cresk.cresk-old");
  Names seen;  // the copy each time the content is made: measured, then written
  auto source = [&](const ContentSink& sink) {
    seen.push_back(pathKind(copy, false) == PathKind::Missing ? "(none)" : readText(copy));
    return sink("new ") && sink("text\n");
  };
  ASSERT_TRUE(isOk(replaceFileFrom(file, source)));
  EXPECT_EQ(seen, (Names{"(none)", "old text\n"}));
  EXPECT_EQ(read(file), "new text\n");
  EXPECT_EQ(sortedEntries(dir_), (Names{"other", "t.cresk"}));
}

// Killed halfway through an in-place write, nothing of the tester's own
// clean-up runs: the file holds a part of each text, the copy of the old
// one stays and is named, and no later write in place may lose it.
TEST_F(FsTest, AnInPlaceUpdateCutShortLeavesItsCopyForTheNextRunToName) {
  const std::string file = path("t.cresk");
  write(file, "old text\n");
  ASSERT_EQ(link(file.c_str(), path("other").c_str()), 0);
  const Result<FileText> wasRead = readFile(file);
  ASSERT_TRUE(isOk(wasRead.status()));
  const FileStamp stamp = wasRead->Stamp;
  std::string ignored;
  EXPECT_EQ(leftoverUpdateCopy(file, stamp, &ignored), "");

  auto cutShort = [&] {
    int calls = 0;
    replaceFileFrom(file, [&](const ContentSink& sink) {
      if (++calls == 2) {
        sink("NEW");
        _exit(0);
      }
      return sink("NEW TEXT\n");
    });
    _exit(1);
  };
  EXPECT_EXIT(cutShort(), ::testing::ExitedWithCode(0), "");
  const std::string copy = path(".t.cresk.cresk-old");
  EXPECT_EQ(read(file), "NEW text\n");
  EXPECT_EQ(read(copy), "old text\n");
  EXPECT_EQ(leftoverUpdateCopy(file, stamp, &ignored), copy);

  EXPECT_EQ(replaceFile(file, "newer\n").text(), "open " + copy + ": File exists");
  EXPECT_EQ(read(file), "NEW text\n");
  EXPECT_EQ(read(copy), "old text\n");

  // A copy kept in the temporary directory, where the file's own took no
  // new file, is found by the file's device and inode, in the user's own
  // directory there.
  ASSERT_EQ(unlink(copy.c_str()), 0);
  ASSERT_EQ(mkdir(path("tmp").c_str(), 0700), 0);
  ScopedEnv tmp("TMPDIR", path("tmp").c_str());
  const std::string own = path("tmp/cresk-old-" + std::to_string(geteuid()));
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  const std::string inTemp =
      own + "/" + std::to_string(stamp.Device) + "-" + std::to_string(stamp.Inode);
  write(inTemp, "old text\n");
  EXPECT_EQ(leftoverUpdateCopy(file, stamp, &ignored), inTemp);
  EXPECT_EQ(ignored, "");
}

// A shared directory may hold anything under a copy's name: only a regular
// file of the running user is named as the old text; anything else is
// ignored (and named as such), and does not stop the update, whose copy
// goes to the user's own directory instead. A directory of copies that is
// not the user's own with mode 0700 is neither looked in nor used.
TEST_F(FsTest, OnlyACopyOfTheUsersOwnIsTakenForTheOldText) {
  const std::string file = path("t.cresk");
  write(file, "old\n");
  ASSERT_EQ(link(file.c_str(), path("other").c_str()), 0);
  ASSERT_EQ(mkdir(path("tmp").c_str(), 0755), 0);
  ScopedEnv tmp("TMPDIR", path("tmp").c_str());
  const std::string nextTo = path(".t.cresk.cresk-old");
  const std::string own = path("tmp/cresk-old-" + std::to_string(geteuid()));
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link", [&] { ASSERT_EQ(symlink("t.cresk", nextTo.c_str()), 0); }},
      {"a directory", [&] { ASSERT_EQ(mkdir(nextTo.c_str(), 0700), 0); }},
      // Root's tests give a file away; others cannot.
      {"another user's file",
       [&] {
         write(nextTo, "planted\n");
         ASSERT_EQ(chown(nextTo.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    if (std::string(c.what) == "another user's file" && geteuid() != 0) continue;
    c.plant();
    const Result<FileText> wasRead = readFile(file);
    ASSERT_TRUE(isOk(wasRead.status()));
    std::string ignored;
    EXPECT_EQ(leftoverUpdateCopy(file, wasRead->Stamp, &ignored), "") << c.what;
    EXPECT_EQ(ignored, nextTo) << c.what;
    EXPECT_TRUE(isOk(replaceFile(file, "new\n"))) << c.what;
    EXPECT_EQ(read(file), "new\n") << c.what;
    EXPECT_EQ(sortedEntries(own), Names{}) << c.what;
    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what;
    removeTree(nextTo);
    write(file, "old\n");
  }

  // The user's directory of copies with a mode that lets others in.
  ASSERT_EQ(chmod(own.c_str(), 0755), 0);
  const Result<FileText> wasRead = readFile(file);
  ASSERT_TRUE(isOk(wasRead.status()));
  const FileStamp stamp = wasRead->Stamp;
  write(own + "/" + std::to_string(stamp.Device) + "-" + std::to_string(stamp.Inode), "x\n");
  std::string ignored;
  EXPECT_EQ(leftoverUpdateCopy(file, stamp, &ignored), "");
  EXPECT_EQ(ignored, "");
  ASSERT_EQ(mkdir(nextTo.c_str(), 0700), 0);  // the copy cannot go next to the file
  EXPECT_EQ(replaceFile(file, "new\n").text(), "open " + own + ": Permission denied");
  EXPECT_EQ(read(file), "old\n");
}

// In place, a write that cannot be completed leaves the old text whole:
// growing meets the file-size limit before a byte is overwritten.
TEST_F(FsTest, ReplaceFileInPlaceFailureLeavesTheOriginal) {
  const std::string file = path("t.cresk");
  const std::string original = std::string(3000, 'o') + "\n";
  write(file, original);
  ASSERT_EQ(link(file.c_str(), path("other").c_str()), 0);

  EXPECT_EQ(replaceUnderSizeLimit(file, std::string(10000, 'x')).text(),
            "write " + file + ": File too large");
  EXPECT_EQ(read(file), original);
  EXPECT_EQ(sortedEntries(dir_), (Names{"other", "t.cresk"}));
}

// A content made in pieces: each way of replacing (rename, or in place for
// a hard-linked file) writes the pieces whole and in order; a source that
// gives up halfway leaves the original as it was, no temporary file, and
// no error text of its own.
TEST_F(FsTest, ReplaceFileFromWritesPiecesOrLeavesTheOriginal) {
  const std::string pieces[] = {"first ", std::string(200000, 'm'), " last\n"};
  auto source = [&](size_t giveUpAt) {
    return [&pieces, giveUpAt](const ContentSink& sink) {
      for (size_t i = 0; i < 3; ++i) {
        if (i == giveUpAt || !sink(pieces[i])) return false;
      }
      return true;
    };
  };
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "in place" : "by rename");
    const std::string file = path(linked ? "linked" : "single");
    write(file, "old\n");
    if (linked) {
      ASSERT_EQ(link(file.c_str(), path("other").c_str()), 0);
    }
    ASSERT_TRUE(isOk(replaceFileFrom(file, source(3))));
    EXPECT_EQ(read(file), pieces[0] + pieces[1] + pieces[2]);

    write(file, "old\n");
    const Status failed = replaceFileFrom(file, source(2));
    EXPECT_TRUE(failed.failed());
    EXPECT_EQ(failed.text(), "");
    EXPECT_EQ(read(file), "old\n");
    EXPECT_EQ(unlink(file.c_str()), 0);
    if (linked) {
      EXPECT_EQ(read(path("other")), "old\n");
      EXPECT_EQ(unlink(path("other").c_str()), 0);
    }
    EXPECT_EQ(sortedEntries(dir_), Names{});
  }
}

TEST_F(FsTest, MakeScratchDirIsPrivateAndAbsolute) {
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(dir_.front(), '/');
  EXPECT_NE(dir_.find("/cresk-"), std::string::npos);

  // A relative TMPDIR still gives an absolute path.
  cresk::ScratchDir relative;
  Status made;
  {
    KeepCwd keep;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir("tmp", 0700), 0);
    ScopedEnv tmpdir("TMPDIR", "tmp");
    made = relative.make();
  }
  ASSERT_TRUE(isOk(made));
  EXPECT_TRUE(relative.path().starts_with(dir_ + "/tmp/cresk-")) << relative.path();

  // A TMPDIR through a symbolic link gives the resolved path, and a umask
  // that takes the owner's write bit away still gives exactly 0700.
  ASSERT_EQ(symlink((dir_ + "/tmp").c_str(), path("link").c_str()), 0);
  cresk::ScratchDir linked;
  {
    const std::string link = path("link");
    ScopedEnv tmpdir("TMPDIR", link.c_str());
    const mode_t oldMask = umask(0277);
    made = linked.make();
    umask(oldMask);
  }
  ASSERT_TRUE(isOk(made));
  EXPECT_TRUE(linked.path().starts_with(dir_ + "/tmp/cresk-")) << linked.path();
  ASSERT_EQ(stat(linked.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// An interrupt stops a scratch directory's removal at its next batch of
// deletions, the rest left in place (for the guardian), and says so; a
// plain removal, as the guardian's own, goes on to the end. In a process of
// its own: the note is the process's, and a run in this one (the driver's
// tests) may have taken it for good.
TEST(RemovalUnlessInterrupted, StopsAtItsNextBatch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 0 when it holds, else which check failed.
  auto check = [](const std::string& tree) {
    if (mkdir(tree.c_str(), 0700) != 0) return 2;
    for (int i = 0; i < 1000; ++i) testing_support::writeFile(tree + "/f" + std::to_string(i), "");
    const Result<DirIdentity> made = identifyDirectory(tree);
    if (!made.ok()) return 3;
    noteInterrupt(SIGTERM);
    if (removeTreeUnlessInterrupted(tree, *made)) return 4;
    const size_t left = sortedEntries(tree).size();
    if (left == 0 || left >= 1000) return 5;
    if (left < 1000 - 64) return 6;  // more than one batch went
    removeTree(tree, *made);
    return pathKind(tree, false) == PathKind::Missing ? 0 : 7;
  };
  auto body = [&] {
    int failed = 1;
    {
      testing_support::ScratchDir scratch("removal-interrupted");
      if (scratch.made()) failed = check(scratch.path() + "/tree");
    }
    _exit(failed);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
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

// For the body of an AsOrdinaryUser test, run in a child: becomes nobody
// when root, then makes a directory in /tmp holding `name` with "old\n" at
// `mode`, and returns the directory. The child exits with 2 to 4 when it
// cannot.
std::string dirWithOldFile(const char* name, mode_t mode) {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
  char templ[] = "/tmp/replace-test-XXXXXX";
  if (mkdtemp(templ) == nullptr) _exit(3);
  const std::string dir = templ, file = dir + "/" + name;
  int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0 || ::write(fd, "old\n", 4) != 4) _exit(4);
  close(fd);
  return dir;
}

// Root may write any file, so this runs as nobody when the suite runs as root.
TEST(ReplaceFileAsOrdinaryUser, KeepsAWriteProtectedFile) {
  auto body = [] {
    const std::string dir = dirWithOldFile("ro.cresk", 0444), file = dir + "/ro.cresk";
    const Status replaced = replaceFile(file, "new\n");
    const Result<FileText> after = readFile(file);
    removeTree(dir);
    if (replaced.ok()) _exit(5);
    if (replaced.text() != "open " + file + ": Permission denied") _exit(6);
    _exit(after->Content == "old\n" ? 0 : 7);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// Root may write in any directory, so the update runs as an ordinary user
// (in a child when the tests run as root). The directory takes no copy of
// the old text either: that is kept in $TMPDIR while the file is written.
TEST(ReplaceFileAsOrdinaryUser, WritesInPlaceWhereTheDirectoryTakesNoNewFile) {
  auto body = [] {
    const std::string dir = dirWithOldFile("t.cresk", 0600), file = dir + "/t.cresk";
    char tmpTempl[] = "/tmp/replace-tmp-XXXXXX";
    if (mkdtemp(tmpTempl) == nullptr) _exit(3);
    const std::string tmp = tmpTempl;
    struct stat before, after;
    stat(file.c_str(), &before);
    const std::string copy = tmp + "/cresk-old-" + std::to_string(geteuid()) + "/" +
                             std::to_string(before.st_dev) + "-" + std::to_string(before.st_ino);
    setenv("TMPDIR", tmp.c_str(), 1);
    chmod(dir.c_str(), 0500);
    std::string seen = "(none)";
    const bool ok = replaceFileFrom(file, [&](const ContentSink& sink) {
      if (pathKind(copy, false) != PathKind::Missing) seen = readText(copy);
      return sink("new text\n");
    }).ok();
    stat(file.c_str(), &after);
    const std::string content = readFile(file)->Content;
    const bool alone = testing_support::sortedEntries(dir) == std::vector<std::string>{"t.cresk"} &&
                       pathKind(copy, false) == PathKind::Missing;
    chmod(dir.c_str(), 0700);
    removeTree(dir);
    removeTree(tmp);
    if (!ok) _exit(5);
    if (content != "new text\n" || after.st_ino != before.st_ino) _exit(6);
    if (seen != "old\n") _exit(7);
    _exit(alone ? 0 : 8);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// A chain of directories `depth` deep below `root`, made through
// descriptors since its paths outgrow PATH_MAX.
void makeChain(const std::string& root, int depth) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << "level " << i;
    if (i % 1000 == 0) close(openat(fd, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  close(fd);
}

// The names of subdirectories still to go into are held up to a bound (of
// about a mebibyte); a directory with more is listed again for the rest.
TEST(RemoveTreeLimits, RemovesMoreSubdirectoriesThanItNotesAtOnce) {
  testing_support::ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  const std::string tree = scratch.at("tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  {
    Fd dir(open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    for (int i = 0; i < 4300; ++i) {
      std::string name = std::to_string(i);
      name.resize(250, 'x');
      ASSERT_EQ(mkdirat(dir.get(), name.c_str(), 0755), 0) << i;
      Fd sub(openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      Fd f(openat(sub.get(), "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      ASSERT_TRUE(f.valid()) << i;
    }
  }
  Capture err(STDERR_FILENO);
  removeTree(tree);
  EXPECT_EQ(err.text(), "");
  EXPECT_NE(access(tree.c_str(), F_OK), 0);
}

// One descriptor per level, or one stack frame, would not reach the bottom.
TEST(RemoveTreeLimits, RemovesAVeryDeepTreeWithFewDescriptorsAndASmallStack) {
  testing_support::ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  const std::string tree = scratch.at("tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  makeChain(tree, 5000);
  auto body = [&] {
    rlimit few = {16, 16};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(2);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
      removeTree(*static_cast<const std::string*>(arg));
      return nullptr;
    };
    if (pthread_create(&thread, &attr, run, const_cast<std::string*>(&tree)) != 0) _exit(3);
    pthread_join(thread, nullptr);
    _exit(access(tree.c_str(), F_OK) != 0 && errno == ENOENT ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "^$");
}

// A process still running may move a directory out of the tree while the
// walk is inside it; climbing back must not then lead into the new parent.
TEST(RemoveTreeLimits, NeverClimbsOutOfTheTreeWhileDirectoriesMove) {
  testing_support::ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  const std::string keep = scratch.write("outside/keep", "k");
  const std::string tree = scratch.at("tree");
  const std::string inTree = tree + "/a", outTree = scratch.at("outside/a");
  Capture err(STDERR_FILENO);  // what a move puts back after the walk stays, with a warning
  for (int round = 0; round < 20 && access(keep.c_str(), F_OK) == 0; ++round) {
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(inTree.c_str(), 0755), 0);
    makeChain(inTree, 300);
    std::atomic<bool> stop{false};
    std::thread mover([&] {
      while (!stop.load()) {
        if (rename(inTree.c_str(), outTree.c_str()) == 0) rename(outTree.c_str(), inTree.c_str());
      }
    });
    removeTree(tree);
    stop.store(true);
    mover.join();
    removeTree(tree);
    removeTree(outTree);
  }
  err.text();
  EXPECT_EQ(testing_support::readText(keep), "k");
}

// Another file system's content mounted inside the tree (a bind mount of a
// directory outside it, here) stays, and the mount point is named.
TEST(RemoveTreeLimits, LeavesAMountPointAndEverythingBelowIt) {
  testing_support::ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  const std::string precious = scratch.write("precious/keep", "k");
  const std::string tree = scratch.at("tree");
  scratch.write("tree/a/file", "x");
  const std::string mountPoint = scratch.at("tree/a/m");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (mount(scratch.at("precious").c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here (root needed): " << std::strerror(errno);
  }
  Capture err(STDERR_FILENO);
  removeTree(tree);
  const std::string warnings = err.text();
  EXPECT_EQ(testing_support::readText(mountPoint + "/keep"), "k");
  EXPECT_EQ(umount2(mountPoint.c_str(), MNT_DETACH), 0);
  EXPECT_EQ(testing_support::readText(precious), "k");
  EXPECT_EQ(warnings, "warning: cannot remove " + mountPoint + ": Device or resource busy\n");
  // Only the mount point and the directories holding it stayed.
  EXPECT_EQ(sortedEntries(tree), Names{"a"});
  EXPECT_EQ(sortedEntries(tree + "/a"), Names{"m"});
}

// Whether a process may bind-mount the directory `rel` of the scratch
// directory in a mount namespace of its own, as runTester's commands do.
bool canBindMount(const testing_support::ScratchDir& scratch, const std::string& rel) {
  const std::string probe = scratch.at("probe");
  if (mkdir(probe.c_str(), 0755) != 0) return false;
  const std::string run = "unshare --mount --propagation private mount --bind " + scratch.at(rel) + " " + probe +
                          " 2>/dev/null";
  return system(run.c_str()) == 0;
}

// Runs the built tester on the test file `rel` of the scratch directory,
// its scratch directories made in "tmp" there, its output in "out" and
// "err"; returns its exit status. It runs in a mount namespace of its own,
// so that what its commands mount goes when it ends, whatever the test
// finds.
int runTester(const testing_support::ScratchDir& scratch, const std::string& rel) {
  if (mkdir(scratch.at("tmp").c_str(), 0700) != 0) return -1;
  const std::string run = "cd " + scratch.path() + " && TMPDIR=" + scratch.at("tmp") +
                          " unshare --mount --propagation private " + CRESK_BINARY + " test " + rel +
                          " >out 2>err";
  return WEXITSTATUS(system(run.c_str()));
}

// The one scratch directory a run left in `tmp`: in a parent of the run's
// area there, which stay with it.
std::string scratchDirLeft(const std::string& tmp) {
  const Names areas = sortedEntries(tmp);
  if (areas.size() != 1) return "";
  const Names parents = sortedEntries(tmp + "/" + areas[0]);
  if (parents.size() != 1) return "";
  const std::string parent = tmp + "/" + areas[0] + "/" + parents[0];
  const Names dirs = sortedEntries(parent);
  return dirs.size() == 1 ? parent + "/" + dirs[0] : "";
}

// The reproduction through the built tester: a test mounts a directory
// from outside its scratch tree and fails; the run leaves that directory's
// content alone and names the mount point.
TEST(RemoveTreeLimits, ARunLeavesABindMountIntact) {
  testing_support::ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  scratch.write("precious/keep", "k");
  if (!canBindMount(scratch, "precious")) {
    GTEST_SKIP() << "cannot bind-mount in a mount namespace of its own (root and unshare needed)";
  }
  scratch.write("mnt.cresk", "$ mkdir m && mount --bind " + scratch.at("precious") + " m\n$ false\n");
  EXPECT_EQ(runTester(scratch, "mnt.cresk"), 1);

  EXPECT_EQ(testing_support::readText(scratch.at("precious/keep")), "k");
  const std::string left = scratchDirLeft(scratch.at("tmp"));
  ASSERT_NE(left, "");
  const std::string mountPoint = left + "/m";
  EXPECT_EQ(testing_support::readText(scratch.at("err")),
            "warning: cannot remove " + mountPoint + ": Device or resource busy\n");
  EXPECT_EQ(sortedEntries(mountPoint), Names{}) << "the mount point as made, its mount gone with the run";
}

// A bind mount over the scratch directory itself: what the path shows at
// the end is the mounted directory, which is not the run's to empty.
TEST(RemoveTreeLimits, ARunLeavesADirectoryMountedOverItsScratchDirectory) {
  testing_support::ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  scratch.write("keep/f", "d\n");
  scratch.write("keep/sub/g", "d\n");
  if (!canBindMount(scratch, "keep")) {
    GTEST_SKIP() << "cannot bind-mount in a mount namespace of its own (root and unshare needed)";
  }
  scratch.write("m.cresk", "$ mount --bind " + scratch.at("keep") + " \"$CRESK_DIR\"\n");
  EXPECT_EQ(runTester(scratch, "m.cresk"), 0);

  const std::string dir = scratchDirLeft(scratch.at("tmp"));
  ASSERT_NE(dir, "");
  EXPECT_EQ(testing_support::readText(scratch.at("err")),
            "warning: cannot remove " + dir + ": Device or resource busy\n");
  EXPECT_EQ(testing_support::readText(scratch.at("keep/f")), "d\n");
  EXPECT_EQ(testing_support::readText(scratch.at("keep/sub/g")), "d\n");
}

// What a test may put where its scratch directory was: only the directory
// made is removed, anything else stays and is named.
TEST(RemoveScratchDir, RemovesOnlyTheDirectoryItMade) {
  testing_support::ScratchDir base;
  ASSERT_TRUE(base.made());
  const std::string outside = base.write("outside/keep", "k");
  struct Case {
    const char* name;
    std::string (*replace)(const std::string& dir, const std::string& base);
    std::string warning;  // after the path; "" for a removal without a word
  };
  const Case cases[] = {
      {"left as made", [](const std::string&, const std::string&) { return std::string(); }, ""},
      {"renamed away, another directory made in its place",
       [](const std::string& dir, const std::string& base) {
         const std::string away = base + "/away";
         if (rename(dir.c_str(), away.c_str()) != 0 || mkdir(dir.c_str(), 0700) != 0) return std::string("setup");
         testing_support::writeFile(dir + "/other", "o");
         return std::string();
       },
       ": Device or resource busy\n"},
      {"replaced by a link to a directory outside",
       [](const std::string& dir, const std::string& base) {
         if (rename(dir.c_str(), (base + "/away2").c_str()) != 0) return std::string("setup");
         if (symlink((base + "/outside").c_str(), dir.c_str()) != 0) return std::string("setup");
         return std::string();
       },
       ": Not a directory\n"},
  };
  ScopedEnv tmpdir("TMPDIR", base.path().c_str());
  for (const Case& c : cases) {
    std::string path;
    {
      cresk::ScratchDir dir;
      ASSERT_TRUE(isOk(dir.make()));
      path = dir.path();
      testing_support::writeFile(path + "/made", "m");
      ASSERT_EQ(c.replace(path, base.path()), "") << c.name;
      Capture stderrText(STDERR_FILENO);
      dir.dispose();
      const std::string warned = stderrText.text();
      EXPECT_EQ(warned, c.warning.empty() ? "" : "warning: cannot remove " + path + c.warning) << c.name;
    }
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, !c.warning.empty()) << c.name;
    if (!c.warning.empty()) {
      EXPECT_EQ(sortedEntries(path).size(), 1u) << c.name;
    }
    EXPECT_EQ(testing_support::readText(outside), "k") << c.name;
    removeTree(path);
  }
}

// A process the test left running moves a directory out of the tree while
// it is being emptied and makes new files in it: from the move on, at most
// the batch under way is deleted. inotify sees every deletion in the
// directory and its move, in the order they happen.
TEST(RemoveTreeLimits, StopsEmptyingADirectoryMovedOutOfTheTree) {
  testing_support::ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  const std::string tree = scratch.at("tree"), big = tree + "/big", moved = scratch.at("moved");
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(big.c_str(), 0700), 0);
  {
    Fd dir(open(big.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    for (int i = 0; i < 60000; ++i) {
      Fd f(openat(dir.get(), ("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
      ASSERT_TRUE(f.valid()) << i;
    }
  }
  Fd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(inotify_add_watch(watch.get(), big.c_str(), IN_DELETE | IN_MOVE_SELF), 0);

  std::atomic<bool> removed{false};
  int afterMove = -1;  // deletions seen after the move
  bool overflowed = false;
  std::thread mover([&] {
    alignas(inotify_event) char buf[64 * 1024];
    bool movedOut = false;
    for (;;) {
      const bool last = removed.load();
      const ssize_t n = read(watch.get(), buf, sizeof buf);
      if (n <= 0) {
        if (last) return;
        continue;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if ((e->mask & IN_Q_OVERFLOW) != 0) overflowed = true;
        if ((e->mask & IN_MOVE_SELF) != 0) afterMove = 0;
        if ((e->mask & IN_DELETE) != 0 && afterMove >= 0) ++afterMove;
        if ((e->mask & IN_DELETE) == 0 || movedOut) continue;
        movedOut = true;
        if (rename(big.c_str(), moved.c_str()) != 0) return;
        for (int i = 0; i < 3000; ++i) {
          close(open((moved + "/new" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        }
      }
    }
  });
  Capture err(STDERR_FILENO);
  removeTree(tree);
  removed.store(true);
  mover.join();
  const std::string warnings = err.text();

  ASSERT_FALSE(overflowed) << "inotify lost events";
  ASSERT_GE(afterMove, 0) << "the directory was not moved";
  EXPECT_LE(afterMove, 64);
  size_t fresh = 0;
  for (const std::string& name : sortedEntries(moved)) fresh += name.starts_with("new") ? 1 : 0;
  EXPECT_EQ(fresh, 3000u);
  EXPECT_EQ(warnings, "warning: cannot remove " + big + ": Stale file handle\n");
  EXPECT_NE(access(tree.c_str(), F_OK), 0) << "what stayed in the tree is removed";
}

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

// Each entry that cannot go is named once; the directories that hold it
// and so cannot go either are not.
TEST(RemoveTreeAsOrdinaryUser, NamesEachEntryThatStays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a directory its user cannot empty";
  testing_support::ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  const std::string tree = scratch.at("tree");
  scratch.write("tree/mine/x", "x");
  scratch.write("tree/mine/roots/f", "f");
  scratch.write("tree/mine/roots/g", "g");
  scratch.write("tree/gone", "g");
  for (const char* p : {"/tree", "/tree/mine", "/tree/mine/x", "/tree/gone"}) {
    ASSERT_EQ(chown((scratch.path() + p).c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  auto body = [&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    removeTree(tree);
    _exit(0);
  };
  const std::string roots = tree + "/mine/roots";
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0),
              "^warning: cannot remove " + roots + "/[fg]: Permission denied\n"
              "warning: cannot remove " + roots + "/[fg]: Permission denied\n$");
  EXPECT_EQ(sortedEntries(tree), Names{"mine"});
  EXPECT_EQ(sortedEntries(tree + "/mine"), Names{"roots"});
  EXPECT_EQ(sortedEntries(roots), (Names{"f", "g"}));
}

TEST(TouchFile, CreatesOrKeepsContentAndReportsWhyNot) {
  ScratchDir dir;
  ASSERT_TRUE(dir.made());
  EXPECT_TRUE(isOk(touchFile(dir.at("new"))));
  struct stat st;
  EXPECT_EQ(stat(dir.at("new").c_str(), &st), 0);

  const std::string kept = dir.write("kept", "content");
  EXPECT_TRUE(isOk(touchFile(kept)));
  EXPECT_EQ(readText(kept), "content");

  EXPECT_EQ(touchFile(dir.at("no/such")).text(), "open " + dir.at("no/such") + ": No such file or directory");

  // Opening these for writing would wait for a reader, act on a device, or
  // fail with a less telling reason.
  const std::string fifo = dir.at("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& odd : {fifo, std::string("/dev/null"), dir.path()}) {
    EXPECT_EQ(touchFile(odd).text(), odd + ": not a regular file");
  }
}

}  // namespace
}  // namespace cresk
