#include "parse.h"

#include <array>
#include <limits>
#include <utility>

#include "decimal.h"

namespace cresk {
namespace {

// The Unicode White_Space characters beyond ASCII, in UTF-8: U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Byte length of the white space character that `s` begins with (or ends
// with, when `atEnd`), 0 when there is none. The multi-byte forms all start
// with a lead byte, so matching them as byte strings cannot mistake the tail
// of another character for one.
size_t spaceLength(std::string_view s, bool atEnd) {
  if (s.empty()) return 0;
  if (isAsciiSpace(atEnd ? s.back() : s.front())) return 1;
  auto fits = [&](std::string_view form) { return atEnd ? s.ends_with(form) : s.starts_with(form); };
  for (std::string_view form : kWideSpaces) {
    if (fits(form)) return form.size();
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceLength(s, false)) s.remove_prefix(n);
  while (size_t n = spaceLength(s, true)) s.remove_suffix(n);
  return s;
}

// A decimal int64 with an optional sign; false on anything else or overflow.
bool parseInt64(std::string_view s, int64_t* out) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
  uint64_t magnitude = 0;
  if (!parseDigits(s, limit, &magnitude)) return false;
  // Negating in unsigned arithmetic reaches INT64_MIN without overflow.
  *out = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
  return true;
}

std::string lineError(std::string_view path, size_t lineNo, std::string_view message) {
  std::string text(path);
  text += ':';
  text += std::to_string(lineNo);
  text += ": ";
  text += message;
  return text;
}

// A header line that begins with "@": a directive, or the error it causes.
bool parseDirective(std::string_view path, std::string_view line, size_t lineNo,
                    std::vector<Directive>* directives, std::string* err) {
  constexpr std::string_view kSetup = "@setup ";
  constexpr std::string_view kEnv = "@env ";
  Directive d;
  d.Line = static_cast<int64_t>(lineNo);
  if (line.starts_with(kSetup)) {
    std::string_view setupPath = trimSpace(line.substr(kSetup.size()));
    if (setupPath.empty()) {
      *err = lineError(path, lineNo, "@setup requires a file path");
      return false;
    }
    d.Type = "setup";
    d.Path = std::string(setupPath);
  } else if (line.starts_with(kEnv)) {
    std::string_view rest = trimSpace(line.substr(kEnv.size()));
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      *err = lineError(path, lineNo, "malformed @env directive (expected KEY=VALUE): ");
      *err += line;
      return false;
    }
    d.Type = "env";
    d.Key = std::string(rest.substr(0, eq));
    d.Value = std::string(rest.substr(eq + 1));
  } else {
    *err = lineError(path, lineNo, "unknown directive: ");
    *err += line;
    return false;
  }
  directives->push_back(std::move(d));
  return true;
}

// Where `line`, a view into `whole`, ends.
size_t endOf(std::string_view whole, std::string_view line) {
  return static_cast<size_t>(line.data() - whole.data()) + line.size();
}

// Settles a command's expectation once its block of lines, which lie in
// `whole` between `begin` and `end`, is complete.
void finishCommand(Command* cmd, LineList lines, std::string_view whole, size_t begin,
                   size_t end) {
  BlockRange& block = cmd->Block;
  block.Begin = begin;
  block.End = end;
  trimTrailingEmpty(&lines);
  block.Content = lines.empty() ? begin : endOf(whole, lines.back());
  const ExitCodeParse ec = parseExitCode(&lines);
  block.Kept = ec.Type == ExitCodeNone ? block.Content
               : lines.empty()         ? begin
                                       : endOf(whole, lines.back());
  trimTrailingEmpty(&lines);
  cmd->Expected = std::move(lines);
  cmd->ExitCodeType = ec.Type;
  cmd->ExitCodeValue = ec.Value;
}

}  // namespace

ParseResult parse(std::string_view path, std::string_view content) {
  return parse(path, std::make_shared<const std::string>(content));
}

ParseResult parse(std::string_view path, std::shared_ptr<const std::string> text) {
  const std::string_view whole = *text;
  std::string_view content = whole;
  ParseResult result;
  CreskFile& file = result.File;
  Command current;
  bool seenCommand = false;
  // Where the current command's block of lines starts; npos while it has none.
  size_t blockStart = std::string_view::npos;
  // The block ends at `blockEnd`; an empty line that the text's last "\n"
  // adds there is trimmed with the other empty lines at its end.
  auto finishCurrent = [&](size_t blockEnd) {
    LineList lines;
    // The block's range starts at the newline that ends the command line.
    size_t rangeBegin = blockEnd;
    if (blockStart != std::string_view::npos && blockStart <= blockEnd) {
      lines = LineList::split(text, whole.substr(blockStart, blockEnd - blockStart));
      rangeBegin = blockStart - 1;
    }
    finishCommand(&current, std::move(lines), whole, rangeBegin, blockEnd);
    file.Commands.push_back(std::move(current));
  };

  size_t lineNo = 0;
  while (!content.empty()) {
    // The piece after a final "\n" is not a line, and neither is an empty text.
    const size_t lineStart = whole.size() - content.size();
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
    ++lineNo;

    if (!seenCommand && !line.empty() && line.front() == '@') {
      if (!parseDirective(path, line, lineNo, &file.Directives, &result.Error)) {
        result.File = CreskFile{};
        return result;
      }
    } else if (isCommandLine(line)) {
      // The block before this line ends at the newline ahead of it.
      if (seenCommand) finishCurrent(lineStart - 1);
      current = Command{};
      current.Line = static_cast<int64_t>(lineNo);
      current.Raw = std::string(line);
      current.Cmd = stripComment(commandText(line));
      blockStart = nl == std::string_view::npos ? std::string_view::npos : lineStart + nl + 1;
      seenCommand = true;
    }
  }
  if (seenCommand) finishCurrent(whole.size());
  file.Path = std::string(path);
  return result;
}

bool isCommandLine(std::string_view line) { return line.starts_with(kCommandPrompt); }

std::string_view commandText(std::string_view commandLine) {
  if (isCommandLine(commandLine)) commandLine.remove_prefix(kCommandPrompt.size());
  return commandLine;
}

int64_t errorLine(std::string_view path, std::string_view error) {
  if (!error.starts_with(path) || error.substr(path.size(), 1) != ":") return 0;
  error.remove_prefix(path.size() + 1);
  const Digits d = readDigits(error, INT64_MAX);
  if (d.Length == 0 || error.substr(d.Length, 2) != ": ") return 0;
  return static_cast<int64_t>(d.Value);
}

std::string stripComment(std::string_view line) {
  bool inSingle = false;
  bool inDouble = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && !inSingle) {
      ++i;
    } else if (c == '\'' && !inDouble) {
      inSingle = !inSingle;
    } else if (c == '"' && !inSingle) {
      inDouble = !inDouble;
    } else if (c == '#' && !inSingle && !inDouble) {
      std::string_view before = line.substr(0, i);
      while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
      return std::string(before);
    }
  }
  return std::string(line);
}

bool isExitCodeMarker(std::string_view line, ::cresk::ExitCodeType* type, int64_t* value) {
  if (line.size() < 3 || line.front() != '[' || line.back() != ']') return false;
  ::cresk::ExitCodeType foundType = ExitCodeWildcard;
  int64_t foundValue = 0;
  if (line != "[*]") {
    if (!parseInt64(line.substr(1, line.size() - 2), &foundValue)) return false;
    foundType = ExitCodeExact;
  }
  if (type != nullptr) *type = foundType;
  if (value != nullptr) *value = foundValue;
  return true;
}

ExitCodeParse parseExitCode(LineList* lines) {
  ExitCodeParse result;
  if (!lines->empty() && isExitCodeMarker(lines->back(), &result.Type, &result.Value)) {
    lines->pop_back();
  }
  return result;
}

void trimTrailingEmpty(LineList* lines) {
  size_t kept = lines->size();
  while (kept > 0 && (*lines)[kept - 1].empty()) --kept;
  if (kept < lines->size()) lines->truncate(kept);
}

}  // namespace cresk
