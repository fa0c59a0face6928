// Finding the file that running a program by name would execute.
#pragma once

#include <string>
#include <string_view>

#include "posix/error.h"

namespace cresk {

/// The file that running `name` executes, made absolute: `name` itself when
/// it holds a "/", else the first "dir/name" over the ":"-separated entries
/// of `searchPath` (an empty entry is the working directory) that is an
/// executable regular file. A failure's text is "not found in PATH" for a
/// name, "not an executable file" or the reason of a failed stat ("No such
/// file or directory") for a path.
Result<std::string> findProgram(std::string_view name, std::string_view searchPath);

}  // namespace cresk
