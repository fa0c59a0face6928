#include "posix/remover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace cresk {
namespace {

using testing_support::ScratchDir;
using testing_support::sortedEntries;

// A tree like one a test leaves behind: files, a nested directory and one
// the test made read-only.
std::string makeTree(const ScratchDir& base, int n) {
  const std::string root = "t" + std::to_string(n);
  base.write(root + "/a.txt", "a\n");
  base.write(root + "/sub/deeper/b.txt", "b\n");
  base.write(root + "/locked/c.txt", "c\n");
  chmod(base.at(root + "/locked").c_str(), 0500);
  return base.at(root);
}

void handOver(const std::string& tree) {
  const Result<DirIdentity> made = identifyDirectory(tree);
  ASSERT_TRUE(made.ok()) << made.status().text();
  removeTreeInBackground(tree, *made);
}

TEST(BackgroundRemoval, EveryTreeHandedOverIsGoneOnceFinished) {
  ScratchDir base;
  ASSERT_TRUE(base.made());
  // More trees than may wait at once, so handing over also waits for room;
  // then a second round, which needs a new thread after the first ended.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) handOver(makeTree(base, i));
    finishBackgroundRemovals();
    EXPECT_EQ(sortedEntries(base.path()), std::vector<std::string>{}) << "round " << round;
  }
  finishBackgroundRemovals();  // with nothing started, returns at once
}

TEST(BackgroundRemoval, TreesFromSeveralThreadsAreAllRemoved) {
  ScratchDir base;
  ASSERT_TRUE(base.made());
  std::vector<std::string> trees;
  for (int i = 0; i < 24; ++i) trees.push_back(makeTree(base, i));
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([&trees, t] {
      for (size_t i = static_cast<size_t>(t); i < trees.size(); i += 3) {
        handOver(trees[i]);
      }
    });
  }
  for (std::thread& s : senders) s.join();
  finishBackgroundRemovals();
  EXPECT_EQ(sortedEntries(base.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace cresk
