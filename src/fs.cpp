#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "paths.h"

namespace cresk {
namespace {

std::string failure(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(errnum);
  return text;
}

}  // namespace

bool readFile(const std::string& path, std::string* content, std::string* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = failure("open", path, errno);
    return false;
  }
  content->clear();
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content->reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      content->append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      *err = failure("read", path, errno);
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

bool makeScratchDir(std::string* path, std::string* err) {
  const char* tmp = getenv("TMPDIR");
  std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  // A relative TMPDIR must not make HOME and CRESK_DIR relative.
  std::string absBase;
  if (!absPath(base, &absBase)) absBase = cleanPath(base);
  std::string templ = joinPath(absBase, "cresk-XXXXXX");
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    *err = failure("mkdtemp", templ, errno);
    return false;
  }
  *path = buf.data();
  return true;
}

void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // Make sure we can list and empty the directory even if a test removed
  // its owner's permissions.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), st.st_mode | S_IRWXU);
  std::vector<std::string> entries;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      entries.push_back(path + "/" + e->d_name);
    }
    closedir(dir);
  }
  for (const std::string& entry : entries) removeTree(entry);
  rmdir(path.c_str());
}

}  // namespace cresk
