#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "posix/program.h"
#include "test_support.h"

namespace cresk {
namespace {

using testing_support::KeepCwd;
using testing_support::ScratchDir;

// From a directory holding: plain/tool (not executable), bin/tool and
// bin/link (a link to it), bin/sub/ and here (executable).
TEST(FindProgram, SearchesLikeExecvpAndChecksPathsItself) {
  ScratchDir dir;
  ASSERT_TRUE(dir.made());
  KeepCwd keep;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  dir.write("plain/tool", "#!/bin/sh\n");
  for (const char* rel : {"bin/tool", "here"}) {
    ASSERT_EQ(chmod(dir.write(rel, "#!/bin/sh\n").c_str(), 0755), 0);
  }
  ASSERT_EQ(symlink("tool", dir.at("bin/link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.at("bin/sub").c_str(), 0755), 0);
  const std::string plain = dir.at("plain"), bin = dir.at("bin");

  struct Case {
    std::string name, searchPath, path, err;
  } cases[] = {
      // A candidate that cannot be executed passes the search on.
      {"tool", plain + ":" + bin, bin + "/tool", ""},
      {"tool", plain, "", "not found in PATH"},
      {"sub", bin, "", "not found in PATH"},
      // A link is taken as it is, not resolved: a multi-call program
      // reads its name from it.
      {"link", bin, bin + "/link", ""},
      // Empty entries and relative ones are the working directory's.
      {"here", "/nonexistent::" + bin, dir.at("here"), ""},
      {"here", "", dir.at("here"), ""},
      {"tool", "plain:bin", bin + "/tool", ""},
      {"", bin, "", "not found in PATH"},
      // A path is not searched for, only checked.
      {"./here", plain, dir.at("here"), ""},
      {"bin/tool", "", bin + "/tool", ""},
      {"plain/tool", bin, "", "not an executable file"},
      {"bin/sub", bin, "", "not an executable file"},
      {"bin/none", bin, "", "No such file or directory"},
      {"here/x", bin, "", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.searchPath);
    const Result<std::string> found = findProgram(c.name, c.searchPath);
    EXPECT_EQ(found.ok(), c.err.empty());
    EXPECT_EQ(found.status().text(), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(*found, c.path);
    }
  }
}

}  // namespace
}  // namespace cresk
