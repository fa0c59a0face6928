// Times removeTree against `rm -rf` on trees of three shapes: many files in
// one directory, many subdirectories of one file each, and one very deep
// chain. Each round makes a tree of the shape twice, syncing after each,
// and removes one with each, taking turns at going first.
//
// Usage: remove_bench DIR [rounds]   (DIR: where the trees are made)
// Prints one line per shape: "label|removeTree microseconds|rm microseconds|
// removeTree CPU microseconds|rm CPU microseconds", the medians of the
// rounds. The CPU time (user and system) is what the removal itself costs,
// which a machine busy with other work changes far less than the time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "posix/clock.h"
#include "posix/remove.h"

extern char** environ;

namespace {

using cresk::monotonicNow;

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void touchAt(int dirFd, const std::string& name) {
  const int fd = openat(dirFd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) fail("create " + name);
  close(fd);
}

int openDir(int dirFd, const char* name) {
  const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(std::string("open ") + name);
  return fd;
}

void makeFlat(const std::string& root) {
  if (mkdir(root.c_str(), 0755) != 0) fail("mkdir " + root);
  const int fd = openDir(AT_FDCWD, root.c_str());
  for (int i = 0; i < 100000; ++i) touchAt(fd, "file" + std::to_string(i));
  close(fd);
}

void makeWide(const std::string& root) {
  if (mkdir(root.c_str(), 0755) != 0) fail("mkdir " + root);
  const int fd = openDir(AT_FDCWD, root.c_str());
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "dir" + std::to_string(i);
    if (mkdirat(fd, name.c_str(), 0755) != 0) fail("mkdir " + name);
    const int sub = openDir(fd, name.c_str());
    touchAt(sub, "file");
    close(sub);
  }
  close(fd);
}

// Made through descriptors: its paths outgrow PATH_MAX.
void makeDeep(const std::string& root) {
  if (mkdir(root.c_str(), 0755) != 0) fail("mkdir " + root);
  int fd = openDir(AT_FDCWD, root.c_str());
  for (int i = 0; i < 20000; ++i) {
    if (mkdirat(fd, "d", 0755) != 0) fail("mkdir level " + std::to_string(i));
    const int next = openDir(fd, "d");
    close(fd);
    fd = next;
  }
  touchAt(fd, "file");
  close(fd);
}

struct Cost {
  int64_t Us = 0;     // wall time
  int64_t CpuUs = 0;  // user and system time
};

int64_t cpuUs(const rusage& r) {
  return (int64_t{r.ru_utime.tv_sec} + r.ru_stime.tv_sec) * 1000000 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
}

Cost timeRemoveTree(const std::string& path) {
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  const int64_t start = monotonicNow();
  cresk::removeTree(path);
  const int64_t us = (monotonicNow() - start) / 1000;
  getrusage(RUSAGE_SELF, &after);
  return {us, cpuUs(after) - cpuUs(before)};
}

Cost timeRm(const std::string& path) {
  const char* argv[] = {"rm", "-rf", path.c_str(), nullptr};
  const int64_t start = monotonicNow();
  pid_t pid;
  if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) fail("rm");
  int status = 0;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  const int64_t us = (monotonicNow() - start) / 1000;
  if (status != 0) fail("rm -rf " + path);
  return {us, cpuUs(usage)};
}

int64_t median(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: remove_bench DIR [rounds]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  struct Shape {
    const char* label;
    void (*make)(const std::string&);
  };
  const Shape shapes[] = {
      {"100,000 files in one directory", makeFlat},
      {"20,000 subdirectories of one file", makeWide},
      {"a chain 20,000 directories deep", makeDeep},
  };
  for (const Shape& shape : shapes) {
    std::vector<int64_t> ours, rm, oursCpu, rmCpu;
    for (int round = 0; round < rounds; ++round) {
      // Each tree is made and synced just before its removal, so neither
      // side pays for writing back the other's tree.
      const std::string tree = dir + "/tree";
      for (int side = 0; side < 2; ++side) {
        shape.make(tree);
        sync();
        if ((side + round) % 2 == 0) {
          const Cost cost = timeRemoveTree(tree);
          ours.push_back(cost.Us);
          oursCpu.push_back(cost.CpuUs);
          struct stat st;
          if (lstat(tree.c_str(), &st) == 0) fail("removeTree left " + tree);
        } else {
          const Cost cost = timeRm(tree);
          rm.push_back(cost.Us);
          rmCpu.push_back(cost.CpuUs);
        }
      }
    }
    std::printf("%s|%lld|%lld|%lld|%lld\n", shape.label, static_cast<long long>(median(ours)),
                static_cast<long long>(median(rm)), static_cast<long long>(median(oursCpu)),
                static_cast<long long>(median(rmCpu)));
    std::fflush(stdout);
  }
  return 0;
}
