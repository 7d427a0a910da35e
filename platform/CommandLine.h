// The command line that starts a Windows program with an argument list
// (internal to the platform layer; the Win32 backend's process starts use it,
// and it is plain text work, so it is tested everywhere).
#pragma once

#include <string>
#include <vector>

namespace plat {

// Each argument reaches the program unchanged through the C runtime's
// argument parser: arguments are joined by blanks, and one that is empty or
// holds blanks or quotes is quoted, with its quotes and the backslashes
// before them escaped.
std::string WindowsCommandLine(const std::vector<std::string>& vArgs);

}  // namespace plat
