#include "discover.h"

#include <algorithm>
#include <string_view>

#include "posix/dir.h"
#include "posix/file.h"
#include "posix/interrupt_note.h"
#include "posix/paths.h"

namespace cresk {
namespace {

bool qualifies(std::string_view path) {
  constexpr std::string_view ext = ".cresk";
  return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
}

std::string child(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The names in a directory, sorted bytewise. A directory that cannot be
// read gives what was read before the failure.
std::vector<std::string> readNames(const std::string& dir) {
  std::vector<std::string> names;
  DirListing listing(dir);
  const char* name = nullptr;
  while (listing.next(&name)) {
    names.emplace_back(name);
    // A directory of a million names is a long listing.
    if (names.size() % 4096 == 0 && interruptPending()) return names;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Walks `root` without following symbolic links, the root itself included,
// and adds every non-directory entry whose name qualifies. An explicit
// stack keeps deep trees from exhausting the call stack.
void walk(const std::string& root, std::vector<std::string>* files) {
  std::vector<std::string> pending{root};
  while (!pending.empty() && !interruptPending()) {
    std::string path = std::move(pending.back());
    pending.pop_back();
    const PathKind kind = pathKind(path, false);
    if (kind == PathKind::Missing) {
      // Only the root's status is an error of the walk; an entry listed in
      // a directory that cannot be searched is judged by its name alone,
      // and the run then reports why it cannot be read.
      if (path != root && qualifies(path)) files->push_back(path);
      continue;
    }
    if (kind != PathKind::Directory) {
      if (qualifies(path)) files->push_back(path);
      continue;
    }
    std::vector<std::string> names = readNames(path);
    // Reversed, so entries come off the stack in lexical order.
    for (auto it = names.rbegin(); it != names.rend(); ++it) pending.push_back(child(path, it->c_str()));
  }
}

}  // namespace

std::vector<std::string> findCreskFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const std::string& arg : paths) {
    if (interruptPending()) return files;
    const Result<std::string> made = absPath(arg);
    if (!made.ok()) continue;
    const std::string& abs = *made;
    const PathKind kind = pathKind(abs, true);
    if (kind == PathKind::Missing) {
      // Named but missing: listed so that the run reports it.
      if (qualifies(abs)) files.push_back(abs);
      continue;
    }
    if (kind == PathKind::Directory) {
      walk(abs, &files);
    } else if (qualifies(abs)) {
      files.push_back(abs);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace cresk
