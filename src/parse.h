// The test file format: turning the text of a test or setup file into a
// CreskFile, or into one error message that names the file and the line.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace cresk {

/// The outcome of parse: the file, or an error text (empty on success).
struct ParseResult {
  CreskFile File;
  std::string Error;
};

/// Parses `content`; `path` names the file in the result and in messages.
/// The commands' expected lines are views into `content`, which each
/// command keeps alive.
ParseResult parse(std::string_view path, std::shared_ptr<const std::string> content);

/// Parses a copy of `content`, as above.
ParseResult parse(std::string_view path, std::string_view content);

/// What begins a command line.
inline constexpr std::string_view kCommandPrompt = "$ ";

/// True when the line is a command: it begins with the prompt "$ ", and
/// whatever follows is the command.
bool isCommandLine(std::string_view line);

/// What follows the prompt of a command line, as written.
std::string_view commandText(std::string_view commandLine);

/// The line an error of the file at `path` names, as the parser writes it
/// ("PATH:LINE: message"); 0 when it names none of that file.
int64_t errorLine(std::string_view path, std::string_view error);

/// The text after "$ " without its trailing comment (and the blanks before it).
std::string stripComment(std::string_view line);

/// The expectation that parseExitCode found.
struct ExitCodeParse {
  ::cresk::ExitCodeType Type = ExitCodeNone;
  int64_t Value = 0;
};

/// Takes the exit-code marker off the end of `*lines`, when the last line is
/// one, and says what it expects.
ExitCodeParse parseExitCode(LineList* lines);

/// True when `line` is an exit-code marker ("[*]" or a bracketed int64);
/// fills type and value when it is.
bool isExitCodeMarker(std::string_view line, ::cresk::ExitCodeType* type = nullptr,
                      int64_t* value = nullptr);

/// Drops the run of empty strings at the end of `*lines`.
void trimTrailingEmpty(LineList* lines);

}  // namespace cresk
