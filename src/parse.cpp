#include "parse.h"

namespace cresk {
// Placeholder until the parser lands.
ParseResult parse(std::string_view path, std::string_view) { ParseResult r; r.File.Path = std::string(path); return r; }
std::string stripComment(std::string_view line) { return std::string(line); }
ExitCodeParse parseExitCode(std::vector<std::string> lines) { ExitCodeParse r; r.Lines = std::move(lines); return r; }
bool isExitCodeMarker(std::string_view, ::cresk::ExitCodeType*, int64_t*) { return false; }
std::vector<std::string> trimTrailingEmpty(std::vector<std::string> lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}
}  // namespace cresk
