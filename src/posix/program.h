// Finding the file that running a program by name would execute.
#pragma once

#include <string>
#include <string_view>

namespace cresk {

/// The file that running `name` executes, made absolute: `name` itself when
/// it holds a "/", else the first "dir/name" over the ":"-separated entries
/// of `searchPath` (an empty entry is the working directory) that is an
/// executable regular file. On failure returns false and sets `err`: "not
/// found in PATH" for a name, "not an executable file" or the reason of a
/// failed stat ("No such file or directory") for a path.
bool findProgram(std::string_view name, std::string_view searchPath, std::string* path,
                 std::string* err);

}  // namespace cresk
