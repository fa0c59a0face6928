#include "junit.h"

#include <cstdint>
#include <cstdio>

#include "format.h"
#include "posix/file.h"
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

void appendHexEscape(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

// Seconds with three decimals, as JUnit's time attributes read.
std::string seconds(Duration d) {
  if (d < 0) d = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(d / 1000000000),
                static_cast<long long>(d % 1000000000 / 1000000));
  return buf;
}

std::string attr(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + xmlEscape(value, true) + "\"";
}

std::string attr(std::string_view name, int64_t value) {
  return " " + std::string(name) + "=\"" + std::to_string(value) + "\"";
}

// What the verdict rejected: the output, the exit status, or both.
std::string rejection(const FailedCommand& f) {
  if (!f.OutputMismatch) return "exit status did not match";
  if (!f.ExitCodeMismatch) return "output did not match";
  return "output and exit status did not match";
}

// The command as written, without its prompt.
std::string_view commandName(const CommandEntry& c) {
  std::string_view raw = c.Raw;
  if (raw.starts_with("$ ")) raw.remove_prefix(2);
  return raw;
}

void appendSuite(std::string& out, const TestResult& r) {
  const bool errored = !r.Error.empty();
  const int64_t tests = errored ? 1 : static_cast<int64_t>(r.Commands.size());
  const int64_t failures = errored ? 0 : static_cast<int64_t>(r.Failures.size());
  out += "  <testsuite" + attr("name", r.Path) + attr("tests", tests) + attr("failures", failures) +
         attr("errors", errored ? 1 : 0) + attr("time", seconds(r.Time)) + ">\n";
  if (errored) {
    out += "    <testcase" + attr("name", r.Path) + attr("classname", r.Path) + attr("file", r.Path) +
           ">\n";
    out += "      <error" + attr("message", r.Error) + ">" + xmlEscape(r.Error, false) + "</error>\n";
    out += "    </testcase>\n";
    out += "  </testsuite>\n";
    return;
  }
  // Failures are in command order, so one walk pairs them with their commands.
  size_t nextFailure = 0;
  const std::string where = attr("classname", r.Path) + attr("file", r.Path);
  for (const CommandEntry& c : r.Commands) {
    out += "    <testcase" + attr("name", commandName(c)) + where + attr("line", c.Line);
    const FailedCommand* failed = nullptr;
    if (nextFailure < r.Failures.size() && r.Failures[nextFailure].Result.Command.Line == c.Line) {
      failed = &r.Failures[nextFailure++];
    }
    if (failed == nullptr) {
      out += "/>\n";
      continue;
    }
    out += ">\n      <failure" + attr("message", rejection(*failed)) + ">" +
           xmlEscape(formatCommandFailure(*failed), false) + "</failure>\n    </testcase>\n";
  }
  out += "  </testsuite>\n";
}

}  // namespace

std::string junitReportPath(const char* creskJunit, const char* xmlOutputFile) {
  if (creskJunit != nullptr) return creskJunit;
  if (xmlOutputFile != nullptr) return xmlOutputFile;
  return "";
}

std::string visibleText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = xmlCharLength(bytes.substr(i));
    if (length == 0) {
      appendHexEscape(out, static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    if (bytes[i] == '\\') {
      // Doubled exactly where the reader could take it for an escape's start.
      const bool ambiguous = i + 1 < bytes.size() &&
                             (bytes[i + 1] == 'x' || bytes[i + 1] == '\\' ||
                              xmlCharLength(bytes.substr(i + 1)) == 0);
      out += ambiguous ? "\\\\" : "\\";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

std::string xmlEscape(std::string_view bytes, bool attribute) {
  const std::string text = visibleText(bytes);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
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
  return out;
}

std::string formatJUnit(const std::vector<TestResult>& results, Duration elapsed) {
  int64_t tests = 0;
  int64_t failures = 0;
  int64_t errors = 0;
  for (const TestResult& r : results) {
    if (!r.Error.empty()) {
      ++tests;
      ++errors;
    } else {
      tests += static_cast<int64_t>(r.Commands.size());
      failures += static_cast<int64_t>(r.Failures.size());
    }
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites" + attr("name", "cresk") + attr("tests", tests) + attr("failures", failures) +
         attr("errors", errors) + attr("time", seconds(elapsed)) + ">\n";
  for (const TestResult& r : results) appendSuite(out, r);
  out += "</testsuites>\n";
  return out;
}

bool writeJUnitReport(const std::string& path, const std::vector<TestResult>& results,
                      Duration elapsed) {
  std::string err;
  if (replaceFile(path, formatJUnit(results, elapsed), &err)) return true;
  writeErr("warning: cannot write JUnit report " + path + ": " + err + "\n");
  return false;
}

}  // namespace cresk
