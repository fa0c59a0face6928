// Helpers the unit tests share: scratch directories and the files written
// into them, the colour switch, environment variables and the working
// directory kept for one scope, and what a call writes to a standard stream.
// A helper that cannot do its work fails the calling test.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "color.h"
#include "posix/error.h"
#include "posix/remove.h"
#include "types.h"

namespace cresk::testing_support {

/// A line list of copies of `texts`, as a parsed or run record holds its lines.
// Passes for a call of the POSIX layer that did what it was asked, and
// otherwise fails with the text of what it came to.
inline ::testing::AssertionResult isOk(const Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  const std::string text = status.text();
  return ::testing::AssertionFailure() << (text.empty() ? "failed without a text" : text);
}

inline LineList linesOf(const std::vector<std::string>& texts) {
  return LineList(texts.begin(), texts.end());
}

/// The lines as strings of their own, to keep or print.
inline std::vector<std::string> textsOf(const LineList& lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

/// Commands with the given texts on lines 1, 2, ..., as the parser makes them.
inline std::vector<Command> commandsOf(const std::vector<std::string>& cmds) {
  std::vector<Command> out;
  for (size_t i = 0; i < cmds.size(); ++i) {
    Command c;
    c.Line = static_cast<int64_t>(i) + 1;
    c.Raw = "$ " + cmds[i];
    c.Cmd = cmds[i];
    out.push_back(c);
  }
  return out;
}

/// Everything that can still be read from the descriptor, up to its end.
inline std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

/// The whole file as text, or "" when it cannot be opened.
inline std::string readText(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text = readAll(fd);
  close(fd);
  return text;
}

/// Writes `content` to `path`, making missing parent directories (0755) first.
inline void writeFile(const std::string& path, std::string_view content) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
      FAIL() << "mkdir " << parent << ": " << std::strerror(errno);
    }
  }
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << "open " << path << ": " << std::strerror(errno);
  ssize_t n = write(fd, content.data(), content.size());
  close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(content.size())) << "write " << path;
}

/// The names in the directory, "." and ".." left out, sorted; none when it cannot be read.
inline std::vector<std::string> sortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// A fresh directory "/tmp/NAME-XXXXXX", removed with everything below it at the end of scope.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view name = "cresk-test") {
    std::string templ = "/tmp/" + std::string(name) + "-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) {
      path_ = templ;
    } else {
      ADD_FAILURE() << "mkdtemp " << templ << ": " << std::strerror(errno);
    }
  }
  ~ScratchDir() {
    if (made()) removeTree(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  /// Whether the directory exists; a test asserts this before using it.
  bool made() const { return !path_.empty(); }

  /// The directory's absolute path.
  const std::string& path() const { return path_; }

  /// The path of `rel` below the directory.
  std::string at(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  /// Writes `content` to `rel` below the directory, parents made as needed; returns its path.
  std::string write(std::string_view rel, std::string_view content) const {
    std::string file = at(rel);
    writeFile(file, content);
    return file;
  }

 private:
  std::string path_;
};

/// Sets the colour switch for the scope and puts the old value back afterwards.
class ColorSwitch {
 public:
  explicit ColorSwitch(bool on) : saved_(colorEnabled) { colorEnabled = on; }
  ~ColorSwitch() { colorEnabled = saved_; }
  ColorSwitch(const ColorSwitch&) = delete;
  ColorSwitch& operator=(const ColorSwitch&) = delete;

 private:
  bool saved_;
};

/// Keeps an environment variable and restores its value, or its absence, at the end of scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
  }
  /// Also sets the variable to `value`, or unsets it when `value` is null.
  ScopedEnv(const char* name, const char* value) : ScopedEnv(name) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// Notes the working directory and goes back to it at the end of scope.
class KeepCwd {
 public:
  KeepCwd() {
    if (char* cwd = getcwd(nullptr, 0)) {
      old_ = cwd;
      free(cwd);
    } else {
      ADD_FAILURE() << "getcwd: " << std::strerror(errno);
    }
  }
  ~KeepCwd() { goBack(); }
  KeepCwd(const KeepCwd&) = delete;
  KeepCwd& operator=(const KeepCwd&) = delete;

 private:
  void goBack() const {
    if (!old_.empty()) {
      ASSERT_EQ(chdir(old_.c_str()), 0) << old_;
    }
  }

  std::string old_;
};

/// Sends what is written to descriptor `fd` into an unlinked temporary file until `text()` or the end of scope.
class Capture {
 public:
  explicit Capture(int fd) : fd_(fd) {
    std::fflush(nullptr);
    char templ[] = "/tmp/cresk-capture-XXXXXX";
    file_ = mkostemp(templ, O_CLOEXEC);
    if (file_ < 0) {
      ADD_FAILURE() << "mkostemp " << templ << ": " << std::strerror(errno);
      return;
    }
    unlink(templ);
    saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    dup2(file_, fd_);
  }
  ~Capture() {
    restore();
    if (file_ >= 0) close(file_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  /// Puts the descriptor back and returns everything written to it meanwhile.
  std::string text() {
    restore();
    if (file_ < 0) return "";
    lseek(file_, 0, SEEK_SET);
    return readAll(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  int fd_;
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace cresk::testing_support
