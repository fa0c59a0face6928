// The layers' include rules. The command-line layer stands on the C++
// standard library alone; the POSIX layer on that, the system's headers and
// the configure-time feature checks; the tester on both layers and the C++
// standard library, never on a system header, so that every call into the
// system goes through the POSIX layer. Each layer includes its own headers
// by their folder ("cli/...", "posix/..."), and neither layer includes the
// tester or the other layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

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

}  // namespace
}  // namespace cresk
