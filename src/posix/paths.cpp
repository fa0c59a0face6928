/*
 * Splits paths into elements and rebuilds them as new strings, beside a few calls that ask the
 * system for a directory. Joined, absolute and relative paths all go through cleanPath, so they
 * come out in one form, with no trailing slash except on the root. Cleaning never looks at links:
 * "a/link/.." becomes "a" wherever the link leads.
 */
#include "posix/paths.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace cresk {
namespace {

// The elements are views into `path`, whose text must outlive them; "//a//b/" gives "a" and "b".
std::vector<std::string_view> elements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> kept;
  for (std::string_view e : elements(path)) {
    if (e == ".") continue;
    if (e == "..") {
      // A kept ".." is never popped, so "a/../../b" becomes "../b" and "../.." stays whole.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(e);  // a relative path may climb above its start
      }
      continue;  // ".." directly under the root stays at the root
    }
    kept.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  // Without this case an empty `a` would put "/" in front of `b` and root a relative path.
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return cleanPath(joined);
}

std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the piece so that "/a" gives "/", not "."; "a/b/" gives "a/b".
  return cleanPath(path.substr(0, slash + 1));
}

std::string currentDir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) return buf.data();
    // ERANGE means only that the buffer is too small.
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> absPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  std::string cwd = currentDir();
  if (cwd.empty()) return Status::fromErrno("getcwd");
  return joinPath(cwd, path);
}

TempDirectory tempDirectory() {
  const char* tmp = getenv("TMPDIR");
  TempDirectory dir;
  dir.Given = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (Result<std::string> absolute = absPath(dir.Given); absolute.ok()) {
    dir.Absolute = std::move(*absolute);
  }
  return dir;
}

Result<std::string> realPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so free must release it.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (resolved == nullptr) return Status::fromErrno("realpath", path);
  return std::string(resolved.get());
}

std::string relPath(std::string_view base, std::string_view target) {
  if (base.empty()) return cleanPath(target);
  // Named strings, since `b` and `t` hold views into them.
  std::string cleanBase = cleanPath(base);
  std::string cleanTarget = cleanPath(target);
  std::vector<std::string_view> b = elements(cleanBase);
  std::vector<std::string_view> t = elements(cleanTarget);
  // "." adds no level; kept, it would turn "a" relative to "." into "../a".
  if (cleanBase == ".") b.clear();
  if (cleanTarget == ".") t.clear();
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  std::string out;
  // From "/a/b" to "/a/c/d": one ".." for "b", then "c/d".
  for (size_t i = common; i < b.size(); ++i) {
    if (!out.empty()) out += '/';
    out += "..";
  }
  for (size_t i = common; i < t.size(); ++i) {
    if (!out.empty()) out += '/';
    out += t[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace cresk
