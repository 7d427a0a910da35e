// Profile (INI) files with the semantics of the Windows profile calls.
// A file name without a folder is taken from the "Windows folder", which the
// setting KVX_WINDOWS_DIR names (default: the system's Windows folder on
// Windows, ~/.kvx/windows elsewhere). On Windows the system's profile calls
// do the work.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Named apart from the Windows calls they copy: windows.h turns those names
// into macros, and the Win32 backend includes it.

// Sections and keys match without regard to case. Copies the value (or the
// default when the file, section or key is missing) into the buffer, cut to
// ulSize - 1 characters and terminated; answers the number of characters
// copied. Surrounding blanks of the value are removed, and a value in
// matching quotes loses them.
uint32_t ReadProfileText(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                         uint32_t ulSize, const char* pszFileName);
// The value as a number (leading digits, optional sign), or the default.
int32_t ReadProfileInt(const char* pszSection, const char* pszKey, int32_t lDefault, const char* pszFileName);
// Writes or replaces the key, creating the file and section when missing;
// a null value deletes the key, a null key deletes the section.
bool WriteProfileText(const char* pszSection, const char* pszKey, const char* pszValue, const char* pszFileName);

std::string GetWindowsFolder();

}  // namespace plat
