/*
 * Checks how the expectations in a test text are rewritten to match what its commands printed and
 * returned. The results are made up: a text is parsed, its commands are paired with outcomes by
 * position, and what the evaluation rejects goes to the rewriter. The fixture tests at the end
 * drive the whole update step on real files in a scratch directory and look at the file, the
 * warnings on standard error and the directory's entries. That step needs content and stamp from
 * one read, because it refuses a file that changed after it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "format.h"
#include "match.h"
#include "parse.h"
#include "posix/file.h"
#include "test_support.h"
#include "update.h"

namespace cresk {
namespace {

using Lines = std::vector<std::string>;
using testing_support::Capture;
using testing_support::ScratchDir;
using testing_support::sortedEntries;
using testing_support::writeFile;

// What one command is pretended to have printed and returned. In the nested braces of the tests,
// {{"hi"}, 0} is one line and success, {{}, 1} is no output and exit code 1.
struct Outcome {
  Lines actual;
  int64_t exitCode = 0;
};

CreskFile parsed(std::string_view text) {
  ParseResult r = parse("t.cresk", text);
  // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void. A parse
  // error is therefore recorded and the test carries on with whatever was parsed.
  EXPECT_EQ(r.Error, "") << text;
  return r.File;
}

// Results for the file's commands, one outcome each, in order.
std::vector<CommandResult> resultsFor(const CreskFile& file, const std::vector<Outcome>& outcomes) {
  std::vector<CommandResult> results;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    CommandResult r;
    // Fewer outcomes than commands leave the later commands without a result. Surplus outcomes get
    // a default Command instead of reading past the end.
    if (i < file.Commands.size()) r.Command = file.Commands[i];
    r.Actual = testing_support::linesOf(outcomes[i].actual);
    r.ExitCode = outcomes[i].exitCode;
    results.push_back(r);
  }
  return results;
}

// What the judging rejects of `results`, which the rewriter is handed.
std::vector<FailedCommand> rejected(std::vector<CommandResult> results) {
  // The results are taken by value, so a caller that needs them afterwards passes a copy and one
  // that does not can move them in.
  return evaluateFile("t.cresk", std::move(results), "").Failures;
}

std::string rewrite(std::string_view text, const std::vector<Outcome>& outcomes) {
  // The text that is parsed must be the very text that is rewritten, because the rewriter finds
  // each block through the command that parsing produced.
  CreskFile file = parsed(text);
  return rewriteFile(text, rejected(resultsFor(file, outcomes)), false);
}

// A wildcard survives any failure but gives way to [0] on success. An exact marker always becomes
// the actual code, and a command without a marker gains one only when the code is not zero.
TEST(UpdateExitCodeMarker, Table) {
  struct Case { ExitCodeType type; int64_t actual; std::string marker; };
  const Case cases[] = {
      {ExitCodeWildcard, 3, "[*]"}, {ExitCodeWildcard, 0, "[0]"},
      {ExitCodeExact, 3, "[3]"},    {ExitCodeExact, 0, "[0]"},
      {ExitCodeNone, 3, "[3]"},     {ExitCodeNone, 0, ""},
      {ExitCodeNone, -1, "[-1]"},   {ExitCodeExact, 255, "[255]"},
  };
  for (const Case& c : cases) {
    Command cmd;
    cmd.ExitCodeType = c.type;
    cmd.ExitCodeValue = 3;  // never consulted
    EXPECT_EQ(updateExitCodeMarker(cmd, c.actual), c.marker) << c.type << " " << c.actual;
  }
}

// Shows three fates of a block. The first command's output is rejected, so "hello" becomes "hi"
// and [1] becomes [0] rather than disappearing. The second is accepted through its "..." line and
// stays as written. The third has no marker but exits with 1, so [1] is added.
TEST(RewriteFile, WorkedExample) {
  const std::string before =
      "@env GREETING=hi\n"
      "Greeting checks\n"
      "$ echo $GREETING\n"
      "hello\n"
      "[1]\n"
      "\n"
      "$ echo one; echo two\n"
      "one\n"
      "...\n"
      "\n"
      "$ false\n";
  const std::string after =
      "@env GREETING=hi\n"
      "Greeting checks\n"
      "$ echo $GREETING\n"
      "hi\n"
      "[0]\n"
      "\n"
      "$ echo one; echo two\n"
      "one\n"
      "...\n"
      "\n"
      "$ false\n"
      "[1]\n";
  EXPECT_EQ(rewrite(before, {{{"hi"}, 0}, {{"one", "two"}, 0}, {{}, 1}}), after);
}

TEST(RewriteFile, Blocks) {
  // When the output is accepted, only the marker line changes, so ellipses and blank lines in the
  // block survive. When it is rejected, the actual lines take the block's place. Output ending in
  // a line such as "[3]" would read back as an exit code, so with exit code 0 an explicit [0] is
  // written after it. A bracketed number too large for int64 is not read as a marker and needs no
  // such line.
  struct Case { const char* name; std::string before; std::vector<Outcome> outcomes; std::string after; };
  const Case cases[] = {
      {"empty text", "", {}, ""},
      {"all accepted, header kept", "@env A=1\n# notes\n$ echo a\na\n\n$ false\n[*]\n",
       {{{"a"}, 0}, {{}, 1}}, "@env A=1\n# notes\n$ echo a\na\n\n$ false\n[*]\n"},
      {"final newline absent stays absent", "$ false", {{{}, 1}}, "$ false\n[1]"},
      {"final newline kept", "$ false\n", {{{}, 1}}, "$ false\n[1]\n"},

      // Output accepted, exit code rejected.
      {"old marker replaced", "$ x\ndone\n[2]\n\n\n", {{{"done"}, 5}}, "$ x\ndone\n[5]\n\n\n"},
      {"wildcard that now exits 0", "$ x\n[*]\n", {{{}, 0}}, "$ x\n[0]\n"},
      {"negative marker replaced", "$ x\ndone\n[-1]\n", {{{"done"}, 5}}, "$ x\ndone\n[5]\n"},
      {"blank lines before the marker stay", "$ x\ndone\n\n\n[2]\n\n", {{{"done"}, 5}},
       "$ x\ndone\n\n\n[5]\n\n"},
      {"no marker, now fails", "$ x\ndone\n", {{{"done"}, 1}}, "$ x\ndone\n[1]\n"},
      {"bracketed output line beyond int64 stays", "$ x\n[12345678901234567890]\n",
       {{{"[12345678901234567890]"}, 3}}, "$ x\n[12345678901234567890]\n[3]\n"},
      {"wildcards kept", "$ x\none\n...\nl...t\n[1]\n", {{{"one", "two", "last"}, 0}},
       "$ x\none\n...\nl...t\n[0]\n"},

      // Output rejected.
      {"actual lines replace the block", "$ x\nold\n\nlines\n\n", {{{"new"}, 0}}, "$ x\nnew\n\n"},
      {"a trailing line of spaces is lost", "$ x\nold\n  \n", {{{"new"}, 0}}, "$ x\nnew\n"},
      {"exact marker, now 0", "$ x\nold\n[4]\n", {{{"new"}, 0}}, "$ x\nnew\n[0]\n"},
      {"wildcard, still failing", "$ x\nold\n[*]\n", {{{"new"}, 2}}, "$ x\nnew\n[*]\n"},
      {"no marker, now failing", "$ x\nold\n", {{{}, 2}}, "$ x\n[2]\n"},
      {"marker-shaped last line protected", "$ x\nold\n", {{{"[3]"}, 0}}, "$ x\n[3]\n[0]\n"},
      {"negative marker-shaped line protected", "$ x\nold\n", {{{"[-1]"}, 0}}, "$ x\n[-1]\n[0]\n"},
      {"wildcard-shaped line protected", "$ x\nold\n", {{{"a", "[*]"}, 0}}, "$ x\na\n[*]\n[0]\n"},
      {"other brackets need no protection", "$ x\nold\n", {{{"[x]"}, 0}}, "$ x\n[x]\n"},
      {"int64 overflow needs no protection", "$ x\nold\n", {{{"[99999999999999999999]"}, 0}},
       "$ x\n[99999999999999999999]\n"},
      {"marker-shaped line not last", "$ x\nold\n", {{{"[3]", "x"}, 0}}, "$ x\n[3]\nx\n"},
  };
  // The case's name is printed on failure, as the texts alone hardly tell which rule broke.
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.before, c.outcomes), c.after) << c.name;
}

TEST(RewriteFile, RewritesEachRejectedCommandsOwnBlock) {
  const std::string text = "$ a\nA\n$ b\nB\n$ c\nC\n";
  EXPECT_EQ(rewrite(text, {{{"A"}, 0}, {{"two"}, 0}, {{"C"}, 0}}), "$ a\nA\n$ b\ntwo\n$ c\nC\n");
  // Blocks of commands without a result are copied unchanged.
  EXPECT_EQ(rewrite(text, {{{"one"}, 0}}), "$ a\none\n$ b\nB\n$ c\nC\n");
  EXPECT_EQ(rewrite(text, {}), text);
  // A block is found by the command its result carries, not by its place
  // among the results: the two handed in are the file's last two.
  CreskFile file = parsed(text);
  std::vector<CommandResult> lastTwo = resultsFor(file, {{{"A"}, 0}, {{"two"}, 0}, {{"three"}, 4}});
  // Dropped only after the pairing by position is done, so the remaining two results still carry
  // the second and third commands.
  lastTwo.erase(lastTwo.begin());
  EXPECT_EQ(rewriteFile(text, rejected(lastTwo), false), "$ a\nA\n$ b\ntwo\n$ c\nthree\n[4]\n");
}

// A shell that ended early leaves the commands after it without a sentinel;
// their "exit status 1" and empty output are not theirs to write down.
TEST(RewriteFile, KeepsTheBlocksOfCommandsTheShellNeverFinished) {
  const std::string text = "$ echo first\nfrist\n$ exit 3\n[3]\n$ echo kept\nkept\n\n$ true\n";
  CreskFile file = parsed(text);
  // The last three results would otherwise be rejected: [3] would turn into [1], "kept" would
  // vanish and "$ true" would gain [1]. The first command did finish, so "frist" is still
  // corrected.
  std::vector<CommandResult> results = resultsFor(file, {{{"first"}, 0}, {{}, 1}, {{}, 1}, {{}, 1}});
  for (size_t i = 1; i < results.size(); ++i) results[i].Ended = false;
  const UpdateFacts facts = updateFacts(results);
  // The value is the line in the text, counted from 1, of the first command that did not finish:
  // "$ exit 3" stands below "$ echo first" and "frist".
  EXPECT_EQ(facts.ShellEndedAt, 3);
  EXPECT_EQ(rewriteFile(text, rejected(results), true),
            "$ echo first\nfirst\n$ exit 3\n[3]\n$ echo kept\nkept\n\n$ true\n");
  // A shell that ended in the last command left nothing unrun.
  results.pop_back();
  EXPECT_EQ(updateFacts(results).ShellEndedAt, 3);
  results.pop_back();
  // Now the unfinished command is the last one with a result, so nothing after it was skipped and
  // 0 stands for that.
  EXPECT_EQ(updateFacts(results).ShellEndedAt, 0);
}

// After an update, a second run with the same results passes: every
// rewritten block reads back as an expectation that accepts what ran.
TEST(RewriteFile, RoundTripPasses) {
  // Covers layouts where a rewrite could go wrong: no final newline, no commands at all, header
  // directives, CRLF endings, runs of blank lines and bracketed lines that are output rather than
  // markers.
  const std::string fixtures[] = {
      "$ true\n",
      "$ true",
      "# header only\n",
      "@env A=1\n@setup lib.cresk\nfree text\n$ echo a\na\n\n$ echo b\nb\n[1]\n\n\n",
      "$ x\none\n...\nthree\n\n$ y\nid=...\n[*]\n$ z\n[0]",
      "$ x\n[1]\n[2]\n$ y\n\n\n[3]\n\n$ z\n[-1]\n",
      "$ x\n[12345678901234567890]\n$ y\n  \n$ z # comment\n# not a comment\n",
      "$ a\r\nout\r\n[1]\r\n\r\n$ b\r\n",
      "$ a\n\n\n\n$ b\n\n",
  };
  // Output that could be mistaken for something else when read back: markers, directives,
  // comments, carriage returns. No line starts with "$ ", since that would read as a new command;
  // the update step turns such output down before rewriting.
  const std::vector<Lines> outputs = {
      {},
      {"hello"},
      {"a", "", "b"},
      {"[3]"},
      {"[-1]"},
      {"[*]"},
      {"[0]", "[1]"},
      {"[12345678901234567890]"},
      {"  "},
      {"@env X=1", "@bogus"},
      {"# hash", "x\r"},
      {"[1]\r"},
      {"$", " $ indented"},
  };
  const int64_t exitCodes[] = {0, 1, 3, 255};

  for (const std::string& text : fixtures) {
    CreskFile file = parsed(text);
    const size_t n = file.Commands.size();
    // Enough combinations that every command meets every output and exit
    // code, plus one set that keeps each accepted expectation as it is.
    for (size_t round = 0; round <= outputs.size() * 4; ++round) {
      std::vector<CommandResult> results;
      for (size_t i = 0; i < n; ++i) {
        CommandResult r;
        r.Command = file.Commands[i];
        if (round == outputs.size() * 4) {
          // Output that the old expectation accepts, ellipses filled with nothing.
          Lines filledLines;
          for (std::string_view line : file.Commands[i].Expected) {
            // An ellipsis standing alone may match no lines at all, so it contributes none.
            if (line == "...") continue;
            std::string filled;
            // Copies the text between ellipses and skips the three dots. For "id=..." the first
            // pass appends "id=" and moves to 6, the line's length; the second finds nothing,
            // appends an empty piece and ends the loop. "l...t" would become "lt".
            for (size_t at = 0, next; at <= line.size(); at = next + 3) {
              next = line.find("...", at);
              if (next == std::string::npos) next = line.size();
              filled += line.substr(at, next - at);
            }
            filledLines.push_back(filled);
          }
          r.Actual = testing_support::linesOf(filledLines);
          const Command& old = file.Commands[i];
          // A wildcard accepts failures only, hence 7, an arbitrary code other than zero. Without
          // a marker the command has to succeed.
          r.ExitCode = old.ExitCodeType == ExitCodeExact ? old.ExitCodeValue : old.ExitCodeType == ExitCodeWildcard ? 7 : 0;
        } else {
          // The factor 5 gives neighbouring commands different outputs in the same round. In round
          // 14 the second command gets output (14 + 5) % 13 = 6, the lines "[0]" and "[1]", and
          // exit code index (1 + 1) % 4 = 2, which is 3.
          const Lines& printed = outputs[(round + i * 5) % outputs.size()];
          r.Actual = testing_support::linesOf(printed);
          r.ExitCode = exitCodes[(round / outputs.size() + i) % 4];
        }
        results.push_back(r);
      }

      // A copy is judged here, because the results are compared with the reparsed expectations
      // below.
      const std::string rewritten = rewriteFile(text, rejected(results), false);
      const std::string context = "fixture:\n" + text + "\nround " + std::to_string(round) +
                                  "\nrewritten:\n" + rewritten;
      ParseResult again = parse("t.cresk", rewritten);
      ASSERT_EQ(again.Error, "") << context;
      // Has to be fatal: the loops below index the reparsed commands up to n.
      ASSERT_EQ(again.File.Commands.size(), n) << context;
      for (size_t i = 0; i < n; ++i) {
        const Command& cmd = again.File.Commands[i];
        // An update may change expectations, but the command line itself must come through as it
        // was.
        EXPECT_EQ(cmd.Raw, file.Commands[i].Raw) << context;
        EXPECT_TRUE(matchOutput(cmd.Expected, results[i].Actual)) << "command " << i << "\n" << context;
        EXPECT_TRUE(exitCodeOK(cmd.ExitCodeType, cmd.ExitCodeValue, results[i].ExitCode))
            << "command " << i << "\n" << context;
      }
      // A second update finds nothing to change.
      for (size_t i = 0; i < n; ++i) results[i].Command = again.File.Commands[i];
      EXPECT_EQ(rewriteFile(rewritten, rejected(results), false), rewritten) << context;
    }
  }
}

// A scratch directory for one test, removed afterwards.
class UpdateTestFile : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running without its directory.
  void SetUp() override { ASSERT_TRUE(dir_.made()); }

  std::string path(std::string_view name) const { return dir_.at(name); }

  // Passing a stamp pointer also yields the identity of the version read, which the update step
  // later compares with the file on disk.
  std::string read(const std::string& file, FileStamp* stamp = nullptr) const {
    Result<FileText> text = readFile(file);
    EXPECT_TRUE(text.ok()) << text.status().text();
    if (stamp != nullptr) *stamp = text->Stamp;
    return std::move(text->Content);
  }

  // Names in the directory, to see that no temporary file stays behind.
  Lines entries() const { return sortedEntries(dir_.path()); }

  // Runs the update step on the file as it is now; returns its warnings.
  std::string update(const std::string& rel, const std::string& file, const std::vector<Outcome>& outcomes) const {
    FileStamp stamp;
    const std::string content = read(file, &stamp);
    const CreskFile parsedFile = parsed(content);
    // Capturing starts after reading and parsing, so that the returned text holds only what the
    // update step wrote to standard error.
    Capture err(STDERR_FILENO);
    updateFrom(rel, file, resultsFor(parsedFile, outcomes), content, stamp);
    return err.text();
  }

  // The update step as the pipeline runs it: the facts of every result,
  // then what the judging rejected.
  static void updateFrom(const std::string& rel, const std::string& file,
                         std::vector<CommandResult> results, std::string_view content,
                         const FileStamp& stamp) {
    // Must come before the next statement, which moves the results away. The facts need the full
    // list, including accepted commands that the judging drops.
    const UpdateFacts facts = updateFacts(results);
    updateTestFile(rel, file, facts, rejected(std::move(results)), content, stamp);
  }

  ScratchDir dir_{"update-test"};
};

TEST_F(UpdateTestFile, RewritesAChangedFileKeepingItsMode) {
  const std::string file = path("t.cresk");
  writeFile(file, "$ echo hi\nhello\n");
  // An uncommon mode, so that a replacement file created with default permissions would be
  // noticed.
  ASSERT_EQ(chmod(file.c_str(), 0751), 0);
  EXPECT_EQ(update("t/t.cresk", file, {{{"hi"}, 0}}), "");
  EXPECT_EQ(read(file), "$ echo hi\nhi\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits together with set-user-ID,
  // set-group-ID and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(entries(), Lines{"t.cresk"});
}

TEST_F(UpdateTestFile, LeavesAnUnchangedFileUntouched) {
  const std::string file = path("t.cresk");
  writeFile(file, "$ echo hi\nhi\n");
  // Access and modification time are both set far back, so any write would show as a newer time.
  // Comparing the inode as well catches a replacement that restores the times.
  const timespec old[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  EXPECT_EQ(update("t.cresk", file, {{{"hi"}, 0}}), "");
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(UpdateTestFile, RefusesOutputThatReadsAsACommand) {
  const std::string file = path("t.cresk");
  const std::string text = "$ a\nA\n$ b\nB\n";
  writeFile(file, text);
  // One offending line in the second command is enough to leave the whole file alone. Written
  // down, it would turn into a command of its own on the next run. The warning shows the relative
  // name, not the path that was opened.
  EXPECT_EQ(update("sub/t.cresk", file, {{{"A"}, 0}, {{"ok", "$ rm -rf /"}, 0}}),
            "warning: sub/t.cresk: skipping --update because output contains lines starting with '$ '\n");
  EXPECT_EQ(read(file), text);

  // A dollar sign alone, or one after a blank, is harmless output.
  EXPECT_EQ(update("t.cresk", file, {{{"$"}, 0}, {{" $ x", "$x"}, 0}}), "");
  EXPECT_EQ(read(file), "$ a\n$\n$ b\n $ x\n$x\n");
}

TEST_F(UpdateTestFile, WarnsOnceOfTheCommandsTheShellDidNotFinish) {
  const std::string file = path("t.cresk");
  writeFile(file, "$ echo new\nold\n$ exit 3\n[3]\n$ echo a\na\n$ echo b\nb\n");
  FileStamp stamp;
  const std::string content = read(file, &stamp);
  std::vector<CommandResult> results =
      resultsFor(parsed(content), {{{"new"}, 0}, {{}, 1}, {{}, 1}, {{}, 1}});
  // Three commands are unfinished, yet a single warning is expected, naming the line of the first.
  // The finished command before them is still updated.
  for (size_t i = 1; i < results.size(); ++i) results[i].Ended = false;
  Capture err(STDERR_FILENO);
  updateFrom("sub/t.cresk", file, results, content, stamp);
  EXPECT_EQ(err.text(), "warning: sub/t.cresk: the shell ended at line 3; --update left the "
                        "commands it did not finish as they were\n");
  EXPECT_EQ(read(file), "$ echo new\nnew\n$ exit 3\n[3]\n$ echo a\na\n$ echo b\nb\n");
}

TEST_F(UpdateTestFile, UpdatesThroughASymbolicLink) {
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  const std::string target = path("real/t.cresk");
  writeFile(target, "$ false\n");
  // The link's target is relative to the directory holding the link, not to the working directory.
  ASSERT_EQ(symlink("real/t.cresk", path("link.cresk").c_str()), 0);
  EXPECT_EQ(update("link.cresk", path("link.cresk"), {{{}, 1}}), "");
  EXPECT_EQ(read(target), "$ false\n[1]\n");
  struct stat st;
  // lstat looks at the link itself. Had the update put a new file in the link's place, the target
  // would be stale and this would no longer be a link.
  ASSERT_EQ(lstat(path("link.cresk").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(UpdateTestFile, WarnsWhenTheFileIsNoLongerTheOneRead) {
  // Saved anew while the commands ran, as an editor saves: the new text stays.
  const std::string file = path("t.cresk");
  writeFile(file, "$ false\n");
  FileStamp stamp;
  const std::string content = read(file, &stamp);
  const CreskFile parsedFile = parsed(content);
  const std::vector<CommandResult> results = resultsFor(parsedFile, {{{}, 1}});
  writeFile(path("saved"), "$ false\n[*]\n");
  // The rename puts a different file under the same name, so the stamp taken above no longer fits
  // what is there.
  ASSERT_EQ(rename(path("saved").c_str(), file.c_str()), 0);
  Capture err(STDERR_FILENO);
  updateFrom("t.cresk", file, results, content, stamp);
  EXPECT_EQ(err.text(), "warning: t.cresk: cannot update: " + file + ": changed since it was read\n");
  EXPECT_EQ(read(file), "$ false\n[*]\n");
  // The refused update must not leave a temporary file, and "saved" is gone through the rename.
  EXPECT_EQ(entries(), Lines{"t.cresk"});
}

// A file listed twice in a parallel run is updated by two tasks at once.
TEST_F(UpdateTestFile, ConcurrentUpdatesOfOneFile) {
  const std::string file = path("t.cresk");
  const std::string text = "$ a\nold\n$ b\n";
  writeFile(file, text);
  ASSERT_EQ(symlink("t.cresk", path("alias.cresk").c_str()), 0);
  FileStamp stamp;
  ASSERT_EQ(read(file, &stamp), text);
  CreskFile parsedFile = parsed(text);
  // The threads share these results and only read them: updateFrom takes its list by value, so
  // each call moves from its own copy.
  std::vector<CommandResult> results = resultsFor(parsedFile, {{{"new"}, 0}, {{}, 4}});
  std::vector<std::thread> tasks;
  // Standard error belongs to the whole process, so it is captured once, before the first thread
  // starts, and read after the last has been joined.
  Capture err(STDERR_FILENO);
  for (int t = 0; t < 16; ++t) {
    // The thread number is captured by value, because the loop changes it while the threads run.
    // The rest outlives them thanks to the joins below.
    tasks.emplace_back([&, t] {
      // Odd threads go through the link, so the updates have to exclude each other for the same
      // file under two names.
      const std::string target = t % 2 ? path("alias.cresk") : file;
      for (int i = 0; i < 20; ++i) updateFrom("t.cresk", target, results, text, stamp);
    });
  }
  for (std::thread& task : tasks) task.join();
  // One of them replaces the text it read; to every other one the file has
  // changed since.
  const std::string warnings = err.text();
  int changed = 0;
  // The warning contains the path used, so both spellings are counted and added up.
  for (const std::string& via : {file, path("alias.cresk")}) {
    const std::string warning = "warning: t.cresk: cannot update: " + via + ": changed since it was read\n";
    for (size_t at = 0; (at = warnings.find(warning, at)) != std::string::npos; at += warning.size()) {
      ++changed;
    }
  }
  // Of 16 * 20 = 320 updates one succeeds, which leaves 319 warnings.
  EXPECT_EQ(changed, 16 * 20 - 1);
  // The same number of line ends shows that nothing else was printed, such as a different error or
  // a torn message.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 16 * 20 - 1);
  EXPECT_EQ(read(file), "$ a\nnew\n$ b\n[4]\n");
  EXPECT_EQ(entries(), (Lines{"alias.cresk", "t.cresk"}));
}

}  // namespace
}  // namespace cresk
