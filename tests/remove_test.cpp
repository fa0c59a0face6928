// Removal of a tree that a process changes while it is removed: a directory
// moved out at some level, a bind mount made inside, /proc not there. The
// change is made at a chosen moment: the removal is held at its opening of a
// chosen directory (a fanotify permission event, which takes root) while the
// test changes the tree, so the order is the same on any machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "posix/fd.h"
#include "posix/remove.h"
#include "test_support.h"

namespace cresk {
namespace {

using Names = std::vector<std::string>;
using testing_support::Capture;
using testing_support::readText;
using testing_support::ScratchDir;
using testing_support::sortedEntries;

uint64_t inodeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// Holds the first opening of any of the directories given, by any process,
// until `change` has run with the index of the directory opened; every
// opening after that goes on at once. Each directory is marked by its inode.
class HoldFirstOpen {
 public:
  HoldFirstOpen(const std::vector<std::string>& dirs, std::function<void(size_t)> change)
      : change_(std::move(change)) {
    fan_.reset(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC));
    if (!fan_.valid()) return;
    for (const std::string& dir : dirs) {
      struct stat st;
      if (stat(dir.c_str(), &st) != 0 ||
          fanotify_mark(fan_.get(), FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, dir.c_str()) != 0) {
        fan_.reset();
        return;
      }
      inodes_.push_back(static_cast<uint64_t>(st.st_ino));
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~HoldFirstOpen() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  HoldFirstOpen(const HoldFirstOpen&) = delete;
  HoldFirstOpen& operator=(const HoldFirstOpen&) = delete;

  /// False when the system would not mark the directories (root is needed).
  bool ok() const { return fan_.valid(); }
  /// Whether `change` ran.
  bool changed() const { return changed_.load(); }

 private:
  void serve() {
    while (!stop_.load()) {
      pollfd p = {fan_.get(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      alignas(fanotify_event_metadata) char buf[4096];
      const ssize_t n = read(fan_.get(), buf, sizeof buf);
      if (n <= 0) continue;
      auto* e = reinterpret_cast<fanotify_event_metadata*>(buf);
      for (ssize_t len = n; FAN_EVENT_OK(e, len); e = FAN_EVENT_NEXT(e, len)) {
        if (e->fd < 0) continue;
        if (!changed_.load()) {
          const uint64_t ino = inodeOf(e->fd);
          for (size_t i = 0; i < inodes_.size(); ++i) {
            if (inodes_[i] == ino) change_(i);
          }
          changed_.store(true);
        }
        fanotify_response allow = {e->fd, FAN_ALLOW};
        (void)!::write(fan_.get(), &allow, sizeof allow);
        close(e->fd);
      }
    }
  }

  std::function<void(size_t)> change_;
  Fd fan_;
  std::vector<uint64_t> inodes_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> changed_{false};
  std::thread thread_;
};

void makeFiles(const std::string& dir, int count) {
  testing_support::writeFile(dir + "/f0", "");
  for (int i = 1; i < count; ++i) {
    Fd f(open((dir + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(f.valid()) << dir << " " << i;
  }
}

// A directory moved out of the tree once its emptying has begun, at any
// level from the root down to the directory itself, loses at most one batch
// (64) of entries more; the one that moved is named once, and what is still
// in the tree is removed.
TEST(RemoveTreeWhileMoved, StopsWithinABatchWhateverLevelMoved) {
  if (geteuid() != 0) GTEST_SKIP() << "holding an opening takes root (fanotify)";
  struct Case {
    const char* moved;  // below the scratch directory, moved to "away"
    const char* named;  // the path the warning names
  };
  const Case cases[] = {
      {"tree", "tree"},
      {"tree/a", "tree/a/big"},
      {"tree/a/big", "tree/a/big"},
  };
  constexpr int kFiles = 300;
  for (const Case& c : cases) {
    ScratchDir scratch;
    ASSERT_TRUE(scratch.made());
    const std::string big = scratch.at("tree/a/big");
    makeFiles(big, kFiles);
    const std::string from = scratch.at(c.moved), to = scratch.at("away");
    HoldFirstOpen hold({big}, [&](size_t) { rename(from.c_str(), to.c_str()); });
    if (!hold.ok()) GTEST_SKIP() << "fanotify: " << std::strerror(errno);
    Capture err(STDERR_FILENO);
    removeTree(scratch.at("tree"));
    const std::string warnings = err.text();
    ASSERT_TRUE(hold.changed()) << c.moved;

    EXPECT_EQ(warnings, "warning: cannot remove " + scratch.at(c.named) + ": Stale file handle\n") << c.moved;
    const std::string movedBig = to + std::string(big).substr(from.size());
    EXPECT_GE(sortedEntries(movedBig).size(), size_t{kFiles - 64}) << c.moved;
    EXPECT_NE(access(scratch.at("tree").c_str(), F_OK), 0) << c.moved << ": what stayed in the tree is removed";
  }
}

// Back from a subdirectory, the walk checks that the directory it climbs
// into is still where it was: one moved out while the walk was below it
// keeps everything the walk had not yet reached.
TEST(RemoveTreeWhileMoved, ClimbsIntoNoDirectoryMovedOutMeanwhile) {
  if (geteuid() != 0) GTEST_SKIP() << "holding an opening takes root (fanotify)";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  std::vector<std::string> subs;
  for (int i = 0; i < 40; ++i) subs.push_back(scratch.write("tree/x/s" + std::to_string(i) + "/f", "f"));
  for (std::string& f : subs) f.resize(f.size() - 2);
  const std::string from = scratch.at("tree/x"), to = scratch.at("away");
  size_t first = 0;
  HoldFirstOpen hold(subs, [&](size_t i) {
    first = i;
    rename(from.c_str(), to.c_str());
  });
  if (!hold.ok()) GTEST_SKIP() << "fanotify: " << std::strerror(errno);
  Capture err(STDERR_FILENO);
  removeTree(scratch.at("tree"));
  const std::string warnings = err.text();
  ASSERT_TRUE(hold.changed());

  EXPECT_EQ(warnings, "warning: cannot remove " + from + ": Stale file handle\n");
  EXPECT_EQ(sortedEntries(to).size(), subs.size());
  for (size_t i = 0; i < subs.size(); ++i) {
    if (i == first) continue;
    EXPECT_EQ(sortedEntries(to + "/s" + std::to_string(i)), Names{"f"}) << i;
  }
  EXPECT_NE(access(scratch.at("tree").c_str(), F_OK), 0);
}

// Whether this process may make a mount namespace of its own with a bind
// mount in it, asked of a child; errno is set when not.
bool canMountPrivately() {
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount("/", "/", nullptr, MS_BIND, nullptr) == 0;
    _exit(ok ? 0 : errno);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  errno = WIFEXITED(status) ? WEXITSTATUS(status) : EPERM;
  return errno == 0;
}

// For a child's body: a mount namespace of its own, whose mounts go when the
// child ends; exits with 2 when it cannot.
void privateMounts() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(2);
}

// A directory bind-mounted inside the tree while it is removed, between the
// listing that showed the mount point as a directory of the tree and the
// walk's going into it, is not entered: the directory opened is not the one
// listed. One of two subdirectories is opened first; the other is mounted
// over then.
TEST(RemoveTreeWhileMounted, LeavesADirectoryMountedDuringTheRemoval) {
  if (geteuid() != 0) GTEST_SKIP() << "holding an opening and mounting take root";
  if (!canMountPrivately()) GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
  ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  for (int i = 0; i < 6; ++i) scratch.write("victim/v" + std::to_string(i), "v");
  const std::string m0 = scratch.write("tree/a/m0/f", "f"), m1 = scratch.write("tree/a/m1/f", "f");
  const std::string victim = scratch.at("victim");
  auto body = [&] {
    privateMounts();
    const std::vector<std::string> dirs = {scratch.at("tree/a/m0"), scratch.at("tree/a/m1")};
    HoldFirstOpen hold(dirs, [&](size_t i) {
      if (mount(victim.c_str(), dirs[1 - i].c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(3);
    });
    if (!hold.ok()) _exit(4);
    removeTree(scratch.at("tree"));
    _exit(hold.changed() && sortedEntries(victim).size() == 6 ? 0 : 5);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0),
              "^warning: cannot remove " + scratch.at("tree/a/m") + "[01]: Device or resource busy\n$");
  EXPECT_EQ(sortedEntries(victim).size(), 6u);
  EXPECT_EQ(sortedEntries(scratch.at("tree/a")).size(), 1u) << "only the mount point stays";
}

// Where /proc is not mounted, the mode of a directory a test locked is
// changed the C library's way, or the directory is named for what it is:
// not gone, but out of reach. Root may enter any directory, so the removal
// runs as nobody, in a mount namespace where /proc is covered.
TEST(RemoveTreeWithoutProc, EmptiesALockedDirectoryOrNamesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "covering /proc and becoming nobody take root";
  if (!canMountPrivately()) GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
  ScratchDir scratch;
  ASSERT_TRUE(scratch.made());
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const std::string mine = scratch.at("mine"), tree = mine + "/tree";
  ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
  ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
  auto body = [&] {
    privateMounts();
    if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) _exit(3);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
    for (const char* dir : {"", "/locked", "/locked/deeper", "/probe"}) {
      if (mkdir((tree + dir).c_str(), 0755) != 0) _exit(5);
    }
    testing_support::writeFile(tree + "/locked/deeper/g", "g");
    // What this system's C library can do without /proc.
    const std::string probe = tree + "/probe";
    chmod(probe.c_str(), 0);
    const bool canChange = fchmodat(AT_FDCWD, probe.c_str(), 0700, AT_SYMLINK_NOFOLLOW) == 0;
    if (rmdir(probe.c_str()) != 0) _exit(6);
    chmod((tree + "/locked").c_str(), 0);
    Capture err(STDERR_FILENO);
    removeTree(tree);
    const std::string warnings = err.text();
    std::fputs(warnings.c_str(), stderr);
    const bool asCan = canChange ? warnings.empty() && access(tree.c_str(), F_OK) != 0
                                 : warnings == "warning: cannot remove " + tree + "/locked: Permission denied\n" &&
                                       sortedEntries(tree) == Names{"locked"};
    _exit(asCan ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
  chmod((tree + "/locked").c_str(), 0700);
}

}  // namespace
}  // namespace cresk
