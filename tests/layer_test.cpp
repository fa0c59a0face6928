// The two layers below the tester know nothing of tests: the command-line
// layer stands on the C++ standard library alone, the POSIX layer on that
// and the system's headers. Each includes its own headers by their folder
// ("cli/...", "posix/..."), and nothing from the domain or the other layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace cresk {
namespace {

// Every quoted include of the files in src/<folder> that does not start with
// "<folder>/", and every system header where those are not allowed.
std::string foreignIncludes(const std::string& folder, bool systemHeaders, size_t* files) {
  const std::filesystem::path dir = std::filesystem::path(CRESK_TEST_DIR) / ".." / "src" / folder;
  std::string found;
  *files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ++*files;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("#include")) continue;
      // The feature checks' results are the POSIX layer's own.
      const bool own = line.starts_with("#include \"" + folder + "/") ||
                       (folder == "posix" && line == "#include \"cresk_features.h\"");
      const bool angled = line.starts_with("#include <");
      const bool system = angled && line.find(".h>") != std::string::npos;
      if (own || (angled && (systemHeaders || !system))) continue;
      found += entry.path().filename().string() + ": " + line + "\n";
    }
  }
  return found;
}

TEST(Layer, IncludesOnlyItselfAndTheStandardLibrary) {
  // The command line: no system header such as <unistd.h> either.
  size_t files = 0;
  EXPECT_EQ(foreignIncludes("cli", false, &files), "");
  EXPECT_GT(files, 0u);
}

TEST(Layer, PosixIncludesOnlyItselfAndTheSystem) {
  size_t files = 0;
  EXPECT_EQ(foreignIncludes("posix", true, &files), "");
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace cresk
