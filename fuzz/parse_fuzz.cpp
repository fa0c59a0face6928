// The parser on arbitrary bytes: it never crashes, and what it returns keeps
// the records' promises.
#include <cstdlib>

#include "fuzz_input.h"
#include "parse.h"

using namespace cresk;

static void check(bool ok) {
  if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  ParseResult r = parse("f.cresk", content);
  if (!r.Error.empty()) {
    check(r.Error.rfind("f.cresk:", 0) == 0);
    check(r.File.Commands.empty() && r.File.Directives.empty() && r.File.Path.empty());
    return 0;
  }
  check(r.File.Path == "f.cresk");
  int64_t lastLine = 0;
  for (const Command& c : r.File.Commands) {
    check(c.Line > lastLine);
    lastLine = c.Line;
    check(c.Raw.size() >= 2 && c.Raw.compare(0, 2, "$ ") == 0);
    check(c.Raw.find('\n') == std::string::npos);
    check(c.Expected.empty() || !c.Expected.back().empty());
    check(c.ExitCodeType == ExitCodeExact || c.ExitCodeValue == 0);
    // Cmd is the command text or a prefix of it (a comment was cut off).
    check(std::string_view(c.Raw).substr(2).substr(0, c.Cmd.size()) == c.Cmd);
  }
  for (const Directive& d : r.File.Directives) {
    if (d.Type == "setup") {
      check(!d.Path.empty());
    } else {
      check(d.Type == "env" && !d.Key.empty() && d.Key.find('=') == std::string::npos);
    }
    check(r.File.Commands.empty() || d.Line < r.File.Commands.front().Line);
  }
  return 0;
}
