// The shell's services of the configuration utility: the system and Windows
// folders, the OS version, file existence and copy, and starting a program.
// Folders are the settings KVX_SYSTEM_DIR and KVX_SYSWOW64_DIR (defaults: the
// system's folders on Windows, elsewhere the Windows folder + "/System32" and
// + "/SysWOW64"); KVX_WOW64 set to "1" makes this process count as a 32-bit
// process on a 64-bit system (on Windows the system tells when it is unset).
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// True when this process runs as a 32-bit process on a 64-bit system.
bool IsWow64Process();
std::string GetSystemFolder();
std::string GetSystemWow64Folder();

// The major version of the operating system (KVX_OS_MAJOR_VERSION overrides).
uint32_t GetOsMajorVersion();

// True when the file or folder exists (a Windows-form path is accepted).
bool FileExists(const std::string& strPath);
// Copies a file, replacing the target unless bFailIfExists; false on failure.
bool CopyFileTo(const std::string& strSource, const std::string& strTarget, bool bFailIfExists);

// The folder of the running program.
std::string GetProgramFolder();

// Starts a program by its path, with no arguments and without a shell, and
// does not wait for it. The verb "runas" asks for administrator rights where
// the system has them; here it starts the program like "open". False when
// the program could not be started.
bool ShellStart(const std::string& strVerb, const std::string& strPath);

}  // namespace plat
