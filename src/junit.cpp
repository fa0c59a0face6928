#include "junit.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <unordered_set>

#include "format.h"
#include "parse.h"
#include "posix/clock.h"
#include "posix/file.h"
#include "posix/interrupt_note.h"
#include "posix/output.h"

namespace cresk {
namespace {

// Length of the character XML 1.0 can carry that `s` begins with: an ASCII
// character but the forbidden controls, or a well-formed UTF-8 sequence of
// an allowed code point. 0 when the first byte starts no such character.
size_t xmlCharLength(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1 : 0;
  size_t length = 0;
  uint32_t cp = 0;
  uint32_t least = 0;  // below this the sequence is overlong
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;  // surrogates
  if (cp == 0xFFFE || cp == 0xFFFF) return 0;
  return length;
}

// How a text is written: as element content, or as an attribute value.
enum class Escape { Content, Attribute };

// Appends `bytes` to `out` in the form `how` asks for, calling `spill`
// after each character so that the caller can hand `out` on as it grows.
template <typename Spill>
void escapeInto(std::string& out, std::string_view bytes, Escape how, Spill spill) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = xmlCharLength(bytes.substr(i));
    const char c = bytes[i];
    if (length == 0) {
      const unsigned char b = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else if (c == '\\') {
      // Doubled exactly where the reader could take it for an escape's start.
      const bool ambiguous = i + 1 < bytes.size() &&
                             (bytes[i + 1] == 'x' || bytes[i + 1] == '\\' ||
                              xmlCharLength(bytes.substr(i + 1)) == 0);
      out += ambiguous ? "\\\\" : "\\";
    } else if (length > 1) {
      out.append(bytes.substr(i, length));
    } else {
      const bool attribute = how == Escape::Attribute;
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // A parser turns a carriage return into a newline, and blanks of an
        // attribute into spaces, unless they come as references.
        case '\r': out += "&#13;"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        default: out += c;
      }
    }
    i += length == 0 ? 1 : length;
    spill();
  }
}

// The report as it is made, handed to the sink in pieces of about kChunk
// bytes, so that neither the report nor any escaped text in it is held
// whole. After the sink has refused a piece, the rest is dropped.
class XmlOut {
 public:
  static constexpr size_t kChunk = 64 * 1024;

  explicit XmlOut(const ContentSink& sink) : sink_(sink) { buf_.reserve(kChunk + 64); }

  void markup(std::string_view s) {
    buf_ += s;
    spill();
  }
  void text(std::string_view bytes) { escaped(bytes, Escape::Content); }
  void attr(std::string_view name, std::string_view value) {
    buf_ += ' ';
    buf_ += name;
    buf_ += "=\"";
    escaped(value, Escape::Attribute);
    buf_ += '"';
  }
  void attr(std::string_view name, int64_t value) { attr(name, std::to_string(value)); }
  /// True while every piece has been taken.
  bool ok() const { return ok_; }
  /// Hands on what is left; true when the sink took everything.
  bool finish() {
    flush();
    return ok_;
  }

 private:
  void escaped(std::string_view bytes, Escape how) {
    escapeInto(buf_, bytes, how, [this] { spill(); });
  }
  void spill() {
    if (buf_.size() >= kChunk) flush();
  }
  void flush() {
    if (ok_ && !buf_.empty()) ok_ = sink_(buf_);
    buf_.clear();
  }

  const ContentSink& sink_;
  std::string buf_;
  bool ok_ = true;
};

// Seconds with three decimals, as JUnit's time attributes read.
std::string seconds(Duration d) {
  if (d < 0) d = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(d / 1000000000),
                static_cast<long long>(d % 1000000000 / 1000000));
  return buf;
}

// What the verdict rejected: the output, the exit status, or both.
std::string_view rejection(const FailedCommand& f) {
  if (!f.OutputMismatch) return "exit status did not match";
  if (!f.ExitCodeMismatch) return "output did not match";
  return "output and exit status did not match";
}

// The totals as the root and each suite carry them: every test case, the
// failed ones, the errored ones.
void writeCounts(XmlOut& out, const RunTotals& t) {
  const int64_t failed = saturatingAdd(t.Failed, t.FailedBeforeTimeOut);
  const int64_t passed = saturatingAdd(t.Passed, t.PassedBeforeTimeOut);
  out.attr("tests", saturatingAdd(saturatingAdd(saturatingAdd(passed, failed), t.Errored), t.Skipped));
  out.attr("failures", failed);
  out.attr("errors", t.Errored);
  if (t.Skipped > 0) out.attr("skipped", t.Skipped);
}

// Names for one file's test cases, unique within the file and the same
// from run to run: the command as written, with its line added when an
// earlier command of the file took that name.
class CaseNames {
 public:
  std::string take(std::string_view text, int64_t line) {
    std::string name(text);
    while (!used_.insert(name).second) name += " (line " + std::to_string(line) + ")";
    return name;
  }

 private:
  std::unordered_set<std::string> used_;
};

// The error of a file: on the test case of its command that was running
// when the time ran out (its line and text named, its output so far shown),
// else on one test case named by the file, with the line the error names
// and the file's time.
void writeError(XmlOut& out, const TestResult& r, CaseNames& names) {
  const CommandResult& running = r.Running;
  const bool onCommand = running.Command.Line > 0;
  const std::string_view text = commandText(running.Command.Raw);
  out.markup("    <testcase");
  out.attr("name", onCommand ? names.take(text, running.Command.Line) : r.Path);
  out.attr("classname", r.Path);
  out.attr("file", onCommand && !r.RunningFile.empty() ? r.RunningFile : r.Path);
  const int64_t line = onCommand ? running.Command.Line : errorLine(r.Path, r.Error);
  if (line > 0) out.attr("line", line);
  out.attr("time", seconds(onCommand ? running.Time : r.Time));
  out.markup(">\n      <error");
  if (!onCommand) {
    out.attr("message", r.Error);
    out.markup(">");
    out.text(r.Error);
    out.markup("</error>\n    </testcase>\n");
    return;
  }
  out.attr("message", r.Error + " at line " + std::to_string(line) + ": " + std::string(text));
  out.markup(">");
  out.text("  $ ");
  out.text(running.Command.Cmd);
  out.text("\n  output so far:");
  for (std::string_view l : running.Actual) {
    if (!out.ok()) break;
    out.text("\n  > ");
    out.text(l);
  }
  out.markup("</error>\n    </testcase>\n");
}

void writeSuite(XmlOut& out, const TestResult& r, const std::string& host) {
  out.markup("  <testsuite");
  out.attr("name", r.Path);
  writeCounts(out, countFile(r));
  out.attr("time", seconds(r.Time));
  out.attr("timestamp", isoUtc(r.StartedAt));
  out.attr("hostname", host);
  out.markup(">\n");
  CaseNames names;
  // Failures are in command order, so one walk pairs them with their commands.
  size_t nextFailure = 0;
  for (const CommandEntry& c : r.Commands) {
    if (!out.ok()) return;
    out.markup("    <testcase");
    out.attr("name", names.take(commandText(c.Raw), c.Line));
    out.attr("classname", r.Path);
    out.attr("file", r.Path);
    out.attr("line", c.Line);
    out.attr("time", seconds(c.Time));
    const FailedCommand* failed = nullptr;
    if (nextFailure < r.Failures.size() && r.Failures[nextFailure].Result.Command.Line == c.Line) {
      failed = &r.Failures[nextFailure++];
    }
    if (failed == nullptr) {
      out.markup("/>\n");
      continue;
    }
    out.markup(">\n      <failure");
    out.attr("message", rejection(*failed));
    out.markup(">");
    writeCommandFailure(*failed, [&out](std::string_view piece) { out.text(piece); });
    out.markup("</failure>\n    </testcase>\n");
  }
  if (!r.Error.empty()) writeError(out, r, names);
  if (r.Skipped) {
    // A file not run has no commands to list: one case stands for it.
    out.markup("    <testcase");
    out.attr("name", r.Path);
    out.attr("classname", r.Path);
    out.attr("file", r.Path);
    out.attr("time", seconds(0));
    out.markup(">\n      <skipped");
    out.attr("message", r.SkipMessage);
    out.markup("/>\n    </testcase>\n");
  }
  out.markup("  </testsuite>\n");
}

}  // namespace

std::string junitReportPath(const char* creskJunit, const char* xmlOutputFile) {
  if (creskJunit != nullptr) return creskJunit;
  if (xmlOutputFile != nullptr) return xmlOutputFile;
  return "";
}

bool writeJUnit(const std::vector<TestResult>& results, Duration elapsed, const ContentSink& sink) {
  XmlOut out(sink);
  out.markup("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites");
  out.attr("name", "cresk");
  writeCounts(out, countTotals(results));
  out.attr("time", seconds(elapsed));
  out.markup(">\n");
  const std::string host = hostName();
  for (const TestResult& r : results) {
    if (!out.ok()) break;
    writeSuite(out, r, host);
  }
  out.markup("</testsuites>\n");
  return out.finish();
}

bool writeJUnitReport(const std::string& path, const std::vector<TestResult>& results,
                      Duration elapsed) {
  std::string err;
  bool outOfMemory = false;
  try {
    // An allocation that fails while the report is made ends this source
    // only, never the run; the temporary file goes with it.
    auto source = [&](const ContentSink& sink) {
      try {
        return writeJUnit(results, elapsed, sink);
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
        return false;
      }
    };
    const Status written = replaceFileFrom(path, source);
    if (written.ok()) return true;
    err = written.text();
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  // An interrupt that stopped the report of a run that was over says so
  // itself.
  if (!outOfMemory && err.empty() && interruptPending()) return false;
  if (outOfMemory || err.empty()) err = "out of memory";
  writeErr("warning: cannot write JUnit report " + path + ": " + err + "\n");
  return false;
}

}  // namespace cresk
