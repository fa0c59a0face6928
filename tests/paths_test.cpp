/*
 * Exercises the path helpers mostly on fixed strings, with expected results in cleaned form
 * throughout. Cleaning is tested first, since joining, directory names and relative paths are all
 * expected to tidy their input the same way. Only the absolute-path test depends on the process,
 * through its working directory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "posix/paths.h"

namespace cresk {
namespace {

// A ".." removes the element before it, stays at the front of a relative path and disappears at
// the root: "a/../.." leaves "..", but "/.." is just "/".
TEST(CleanPath, IsLexical) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a//b///c", "a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"a/b/../c", "a/c"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"/..", "/"},
      {"/../../a/..", "/"},
      {"/a/b/c/../../..", "/"},
      {"a/", "a"},
      {"./a", "a"},
      {"x.cresk/../y", "y"},
      {"..a/.b/...", "..a/.b/..."},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(JoinPath, PutsOneSlashBetweenAndCleans) {
  EXPECT_EQ(joinPath("/work/t", "lib/init"), "/work/t/lib/init");
  EXPECT_EQ(joinPath("/work/t", "../up"), "/work/up");
  EXPECT_EQ(joinPath("/work/t/", "/x"), "/work/t/x");
  EXPECT_EQ(joinPath("/", "a"), "/a");
  EXPECT_EQ(joinPath("", "a/./b"), "a/b");
  EXPECT_EQ(joinPath("a", ""), "a");
}

TEST(DirName, DropsTheLastElement) {
  EXPECT_EQ(dirName("/work/t/a.cresk"), "/work/t");
  EXPECT_EQ(dirName("/a.cresk"), "/");
  EXPECT_EQ(dirName("a.cresk"), ".");
  EXPECT_EQ(dirName("a/b"), "a");
  EXPECT_EQ(dirName("/work//t/"), "/work/t");
}

// Base elements beyond the shared ones each become "..". From /work/t/deep to /work/u/a.cresk only
// "work" is shared, so two ".." come before u/a.cresk.
TEST(RelPath, IsMadeFromCommonLeadingElements) {
  struct Case { std::string base, target, want; };
  const Case cases[] = {
      {"/work", "/work/t/a.cresk", "t/a.cresk"},
      {"/work/t", "/work/t", "."},
      {"/work/t", "/work", ".."},
      {"/work/t/deep", "/work/u/a.cresk", "../../u/a.cresk"},
      {"/", "/a/b", "a/b"},
      {"/a/b", "/", "../.."},
      {"/work/", "/work//t/./a", "t/a"},
      {"/work/t", "/work/tt/a", "../tt/a"},  // elements, not byte prefixes
      {"/x", "/y", "../y"},
      {"", "/work/./a.cresk", "/work/a.cresk"},  // no working directory: the path itself
  };
  for (const Case& c : cases) EXPECT_EQ(relPath(c.base, c.target), c.want) << c.base << " -> " << c.target;
}

TEST(AbsPath, JoinsRelativePathsToTheWorkingDirectory) {
  std::string cwd = currentDir();
  // An empty directory would turn the joined expectation below into a relative path.
  ASSERT_FALSE(cwd.empty());
  ASSERT_EQ(cwd[0], '/');
  EXPECT_EQ(*absPath("a/./b/../c"), joinPath(cwd, "a/c"));
  EXPECT_EQ(*absPath("/x//y/"), "/x/y");
  EXPECT_EQ(*absPath(""), cleanPath(cwd));
}

}  // namespace
}  // namespace cresk
