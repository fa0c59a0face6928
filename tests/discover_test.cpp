#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "discover.h"
#include "posix/paths.h"
#include "test_support.h"

namespace cresk {
namespace {

using Paths = std::vector<std::string>;
using testing_support::KeepCwd;
using testing_support::readAll;
using testing_support::ScratchDir;

// A scratch tree with test files, decoys, symbolic links and hidden
// directories; the working directory is restored afterwards.
class DiscoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.made());
    for (const char* dir : {"dir.cresk", ".hidden", "sub", "sub/deeper"}) mkdir(at(dir).c_str(), 0755);
    for (const char* file : {"a.cresk", "b.txt", ".cresk", "UP.CRESK", "x.Cresk", "dir.cresk/inner.cresk",
                             ".hidden/h.cresk", "sub/s.cresk", "sub/deeper/d.cresk", "sub-.cresk",
                             "sub0.cresk", "subA.cresk", "notcresk", "cresk"}) {
      scratch_.write(file, "");
    }
    symlink("b.txt", at("link.cresk").c_str());
    symlink("sub", at("linkdir").c_str());
    symlink("sub", at("linkdir.cresk").c_str());
    symlink("nowhere", at("dangling.cresk").c_str());
  }

  std::string at(const std::string& rel) const { return scratch_.at(rel); }

  Paths under(const Paths& rels) const {
    Paths out;
    for (const std::string& r : rels) out.push_back(at(r));
    return out;
  }

  ScratchDir scratch_{"discover-test"};
  const std::string root_ = scratch_.path();
  KeepCwd keepCwd_;
};

TEST_F(DiscoverTest, WalksADirectoryInWholePathOrder) {
  // "-" sorts before "/", which sorts before digits and letters.
  EXPECT_EQ(findCreskFiles({root_}),
            under({".cresk", ".hidden/h.cresk", "a.cresk", "dangling.cresk", "dir.cresk/inner.cresk",
                   "link.cresk", "linkdir.cresk", "sub-.cresk", "sub/deeper/d.cresk", "sub/s.cresk",
                   "sub0.cresk", "subA.cresk"}));
}

TEST_F(DiscoverTest, JudgesNamedPathsByTheirName) {
  struct Case { const char* name; Paths args; Paths want; };
  const Case cases[] = {
      {"missing test file is listed", {"missing.cresk"}, {"missing.cresk"}},
      {"missing other file is passed over", {"missing.txt"}, {}},
      {"named non-test file is passed over", {"b.txt"}, {}},
      {"case differs", {"UP.CRESK", "x.Cresk"}, {}},
      {"bare extension qualifies", {".cresk"}, {".cresk"}},
      {"link to a directory is not walked", {"linkdir"}, {}},
      {"link to a directory named as a test", {"linkdir.cresk"}, {"linkdir.cresk"}},
      {"directory named as a test is walked, not listed", {"dir.cresk"}, {"dir.cresk/inner.cresk"}},
      {"link to a file", {"link.cresk"}, {"link.cresk"}},
      {"dangling link", {"dangling.cresk"}, {"dangling.cresk"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findCreskFiles(under(c.args)), under(c.want)) << c.name;
  }
}

TEST_F(DiscoverTest, KeepsEveryRepeat) {
  EXPECT_EQ(findCreskFiles(under({"a.cresk", "sub/s.cresk", "a.cresk"})),
            under({"a.cresk", "a.cresk", "sub/s.cresk"}));
  EXPECT_EQ(findCreskFiles(under({"sub", "sub/deeper/d.cresk", "sub/deeper"})),
            under({"sub/deeper/d.cresk", "sub/deeper/d.cresk", "sub/deeper/d.cresk", "sub/s.cresk"}));
}

TEST_F(DiscoverTest, MakesRelativeArgumentsAbsoluteAndClean) {
  ASSERT_EQ(chdir(root_.c_str()), 0);
  // The temporary directory may itself lie behind a symbolic link; discovery
  // uses the working directory as the system reports it.
  std::string cwd = currentDir();
  EXPECT_EQ(findCreskFiles({"sub/../a.cresk", ".//sub/deeper/", "nope/../gone.cresk"}),
            Paths({cwd + "/a.cresk", cwd + "/gone.cresk", cwd + "/sub/deeper/d.cresk"}));
  EXPECT_EQ(findCreskFiles({"."}).size(), 12u);
}

// Root reads every directory, so as root the discovery runs in a child that
// has become an ordinary user; the paths come back one per line.
Paths discoverAsOrdinaryUser(const Paths& args) {
  if (geteuid() != 0) return findCreskFiles(args);
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::string text;
    for (const std::string& p : findCreskFiles(args)) text += p + "\n";
    ssize_t n = write(fds[1], text.data(), text.size());
    _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  close(fds[1]);
  std::string text = readAll(fds[0]);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  Paths out;
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

TEST_F(DiscoverTest, PassesOverUnreadableDirectories) {
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(at("sub/deeper").c_str(), 0), 0);
  Paths got = discoverAsOrdinaryUser({at("sub"), at("sub/deeper/d.cresk")});
  chmod(at("sub/deeper").c_str(), 0755);
  // The unreadable directory hides its entries from the walk, yet a test
  // file in it named directly is still listed: out of reach, it counts as
  // missing, and a missing path with the ending is listed.
  EXPECT_EQ(got, under({"sub/deeper/d.cresk", "sub/s.cresk"}));
}

TEST_F(DiscoverTest, ListsTestFilesOfADirectoryThatCannotBeSearched) {
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  // Readable but not searchable: the names can be listed, their status not.
  ASSERT_EQ(chmod(at("sub/deeper").c_str(), 0444), 0);
  Paths got = discoverAsOrdinaryUser({at("sub")});
  chmod(at("sub/deeper").c_str(), 0755);
  EXPECT_EQ(got, under({"sub/deeper/d.cresk", "sub/s.cresk"}));
}

TEST(Discover, EmptyArgumentListFindsNothing) { EXPECT_TRUE(findCreskFiles({}).empty()); }

}  // namespace
}  // namespace cresk
