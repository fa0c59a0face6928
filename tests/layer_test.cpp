// The layers' include rules. The command-line layer stands on the C++
// standard library alone; the POSIX layer on that, the system's headers and
// the configure-time feature checks; the tester on both layers and the C++
// standard library, never on a system header, so that every call into the
// system goes through the POSIX layer. Each layer includes its own headers
// by their folder ("cli/...", "posix/..."), and neither layer includes the
// tester or the other layer. Nor may the tester reach a system header
// through the headers it includes, nor read errno.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace cresk {
namespace {

enum class Layer { Cli, Posix, Tester };

// A C++ standard header (<string>, <cstdio>), as opposed to a C or system
// header (<stdio.h>, <unistd.h>, <sys/stat.h>).
bool standardLibrary(std::string_view header) {
  return header.starts_with('<') && !header.ends_with(".h>");
}

bool quoted(std::string_view header, std::string_view prefix) {
  return header.starts_with("\"" + std::string(prefix));
}

// Whether a file of `layer` may include `header` ("<unistd.h>",
// "\"posix/fd.h\"").
bool allowed(Layer layer, std::string_view header) {
  switch (layer) {
    case Layer::Cli:
      return standardLibrary(header) || quoted(header, "cli/");
    case Layer::Posix:
      return header.starts_with('<') || quoted(header, "posix/") ||
             header == "\"cresk_features.h\"";
    case Layer::Tester:
      if (standardLibrary(header) || quoted(header, "cli/") || quoted(header, "posix/")) return true;
      // One of the tester's own headers, which sit directly in src/.
      return header.starts_with('"') && header.find('/') == std::string_view::npos &&
             header != "\"cresk_features.h\"";
  }
  return false;
}

// The header a line includes ("<unistd.h>"), or "" for any other line;
// "# include" and "#include<x>" count as well.
std::string_view includedBy(std::string_view line) {
  auto skipBlanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (!line.starts_with('#')) return {};
  line.remove_prefix(1);
  skipBlanks();
  if (!line.starts_with("include")) return {};
  line.remove_prefix(7);
  skipBlanks();
  const size_t end = line.find_first_of(">\"", 1);
  if (line.empty() || end == std::string_view::npos) return {};
  return line.substr(0, end + 1);
}

// Every include of the files directly in src/<folder> that `layer` may not
// have, one "file: line" each.
std::string foreignIncludes(const std::string& folder, Layer layer, size_t* files) {
  const std::filesystem::path dir = std::filesystem::path(CRESK_TEST_DIR) / ".." / "src" / folder;
  std::string found;
  *files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++*files;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const std::string_view header = includedBy(line);
      if (header.empty() || allowed(layer, header)) continue;
      found += entry.path().filename().string() + ": " + line + "\n";
    }
  }
  return found;
}

TEST(Layer, IncludeRules) {
  struct Case {
    Layer In;
    std::string_view Line;
    bool Allowed;
  };
  const Case cases[] = {
      {Layer::Cli, "#include <string>", true},
      {Layer::Cli, "#include \"cli/internal.h\"", true},
      {Layer::Cli, "#include <unistd.h>", false},
      {Layer::Cli, "#include \"posix/fd.h\"", false},
      {Layer::Cli, "#include \"types.h\"", false},
      {Layer::Posix, "#include <sys/stat.h>", true},
      {Layer::Posix, "#include \"cresk_features.h\"", true},
      {Layer::Posix, "#include \"posix/fd.h\"", true},
      {Layer::Posix, "#include \"cli/cli.h\"", false},
      {Layer::Posix, "#include \"types.h\"", false},
      {Layer::Tester, "#include <vector>", true},
      {Layer::Tester, "#include \"posix/fd.h\"", true},
      {Layer::Tester, "#include \"cli/cli.h\"", true},
      {Layer::Tester, "#include \"parse.h\"", true},
      {Layer::Tester, "#include <unistd.h>", false},
      {Layer::Tester, "#include <sys/stat.h>", false},
      {Layer::Tester, "#include <stdlib.h>", false},
      {Layer::Tester, "#  include <poll.h>", false},
      {Layer::Tester, "#include<signal.h>", false},
      {Layer::Tester, "#include \"cresk_features.h\"", false},
  };
  for (const Case& c : cases) {
    const std::string_view header = includedBy(c.Line);
    ASSERT_FALSE(header.empty()) << c.Line;
    EXPECT_EQ(allowed(c.In, header), c.Allowed) << c.Line;
  }
  EXPECT_EQ(includedBy("// #include is how a header comes in"), "");
  EXPECT_EQ(includedBy("#pragma once"), "");
}

TEST(Layer, CommandLineIncludesOnlyItselfAndTheStandardLibrary) {
  size_t files = 0;
  EXPECT_EQ(foreignIncludes("cli", Layer::Cli, &files), "");
  EXPECT_GT(files, 0u);
}

TEST(Layer, PosixIncludesOnlyItselfAndTheSystem) {
  size_t files = 0;
  EXPECT_EQ(foreignIncludes("posix", Layer::Posix, &files), "");
  EXPECT_GT(files, 0u);
}

TEST(Layer, TesterReachesTheSystemOnlyThroughThePosixLayer) {
  size_t files = 0;
  EXPECT_EQ(foreignIncludes("", Layer::Tester, &files), "");
  EXPECT_GT(files, 0u);
}

std::filesystem::path sourceRoot() { return std::filesystem::path(CRESK_TEST_DIR) / ".." / "src"; }

// The headers `file` includes, as written ("<dirent.h>", "\"posix/dir.h\"").
std::vector<std::string> includesOf(const std::filesystem::path& file) {
  std::vector<std::string> found;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view header = includedBy(line);
    if (!header.empty()) found.emplace_back(header);
  }
  return found;
}

// Every header that is not of the C++ standard library and that `file`
// reaches through the headers of the sources below `root` it includes,
// however deep, one chain a line: "posix/child.h > <sys/types.h>". Its own
// direct includes are foreignIncludes' to judge. Of the generated headers,
// which are not among the sources, "cresk_features.h" counts as one: the
// choices it holds are the POSIX layer's.
std::string systemHeadersReached(const std::filesystem::path& root,
                                 const std::filesystem::path& file) {
  struct Step {
    std::string Header;  // quoted, as written
    std::string Chain;
  };
  std::vector<Step> pending;
  for (const std::string& header : includesOf(file)) {
    if (header.starts_with('"')) pending.push_back({header, header.substr(1, header.size() - 2)});
  }
  std::set<std::string> seen;
  std::string found;
  while (!pending.empty()) {
    const Step step = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(step.Header).second) continue;
    const std::filesystem::path source = root / step.Header.substr(1, step.Header.size() - 2);
    if (!std::filesystem::is_regular_file(source)) {
      if (step.Header == "\"cresk_features.h\"") found += step.Chain + "\n";
      continue;
    }
    for (const std::string& header : includesOf(source)) {
      if (header.starts_with('"')) {
        pending.push_back({header, step.Chain + " > " + header.substr(1, header.size() - 2)});
      } else if (!standardLibrary(header)) {
        found += step.Chain + " > " + header + "\n";
      }
    }
  }
  return found;
}

TEST(Layer, SystemHeadersAreFoundThroughAnyDepthOfIncludes) {
  testing_support::ScratchDir dir;
  ASSERT_TRUE(dir.made());
  dir.write("src/posix/a.h", "#include <string>\n#include \"posix/b.h\"\n");
  dir.write("src/posix/b.h", "#include \"posix/a.h\"\n#  include <dirent.h>\n");
  dir.write("src/posix/c.h", "#include \"cresk_features.h\"\n");
  dir.write("src/posix/d.h", "#include <cstdint>\n");
  dir.write("src/unit.h", "#include \"posix/a.h\"\n");
  dir.write("src/unit.cpp", "#include \"unit.h\"\n#include \"posix/c.h\"\n#include <vector>\n"
                           "#include \"generated_version.h\"\n");
  dir.write("src/clean.cpp", "#include \"posix/d.h\"\n#include \"posix/d.h\"\n");
  const std::filesystem::path root = dir.at("src");
  EXPECT_EQ(systemHeadersReached(root, root / "unit.cpp"),
            "posix/c.h > cresk_features.h\nunit.h > posix/a.h > posix/b.h > <dirent.h>\n");
  EXPECT_EQ(systemHeadersReached(root, root / "clean.cpp"), "");
}

TEST(Layer, TesterReachesNoSystemHeaderThroughTheHeadersItIncludes) {
  const std::filesystem::path root = sourceRoot();
  std::string found;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string reached = systemHeadersReached(root, entry.path());
    if (!reached.empty()) found += entry.path().filename().string() + ":\n" + reached;
  }
  EXPECT_EQ(found, "");
  EXPECT_GT(files, 0u);
}

// The POSIX layer's headers are its interface: they hold no system type,
// so that what they declare reads the same on every system, whether or not
// a file of the tester includes them yet.
TEST(Layer, PosixHeadersIncludeNoSystemHeader) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(sourceRoot() / "posix")) {
    if (entry.path().extension() != ".h") continue;
    for (const std::string& header : includesOf(entry.path())) {
      if (header.starts_with('<') ? !standardLibrary(header) : header == "\"cresk_features.h\"") {
        found += entry.path().filename().string() + ": " + header + "\n";
      }
    }
  }
  EXPECT_EQ(found, "");
}

// errno belongs to the POSIX layer, whose calls say how they failed as a
// value; a use in a comment is no use.
TEST(Layer, OnlyThePosixLayerReadsErrno) {
  auto readsErrno = [](std::string_view line) {
    line = line.substr(0, line.find("//"));
    for (size_t at = line.find("errno"); at != std::string_view::npos;
         at = line.find("errno", at + 1)) {
      auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
      const bool starts = at == 0 || !word(line[at - 1]);
      const bool ends = at + 5 == line.size() || !word(line[at + 5]);
      if (starts && ends) return true;
    }
    return false;
  };
  EXPECT_TRUE(readsErrno("  if (errno == EINTR) continue;"));
  EXPECT_FALSE(readsErrno("#include <cerrno>"));  // the include is caught on its own
  EXPECT_FALSE(readsErrno("  int errnum = 0;  // errno"));
  std::string found;
  for (const std::string folder : {"", "cli"}) {
    for (const auto& entry : std::filesystem::directory_iterator(sourceRoot() / folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        if (readsErrno(line) || includedBy(line) == "<cerrno>") {
          found += entry.path().filename().string() + ": " + line + "\n";
        }
      }
    }
  }
  EXPECT_EQ(found, "");
}

}  // namespace
}  // namespace cresk
