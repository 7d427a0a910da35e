// Opening files whose bytes must be the same on every system: the streams are
// binary, so a '\n' written is one line feed everywhere.
#pragma once

#include <cstdio>
#include <string>

namespace plat {

// Creates strPath as a new, empty file and opens it for writing in binary
// mode; nullptr when a file of that name exists already or the file cannot be
// made. The name is taken atomically: of two callers, one gets it.
std::FILE* CreateNewFile(const std::string& strPath);

}  // namespace plat
