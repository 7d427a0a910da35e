// The detached start of server programs (Win32): a process without a
// console, in a process group of its own, inheriting no handle of ours.
#include "platform/LocalServerSystem.h"
#include "platform/CommandLine.h"
#include "platform/Process.h"
#include "platform/win32/Win32Handle.h"

namespace plat {
namespace localserver {

bool StartDetachedProgram(const std::vector<std::string>& vArgs)
{
    if (vArgs.empty() || vArgs[0].empty()) {
        return false;
    }
    std::vector<std::string> vLine = vArgs;
    vLine[0] = NativePath(vArgs[0]);
    std::string strCommandLine = WindowsCommandLine(vLine);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(vLine[0].c_str(), &strCommandLine[0], nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace localserver
}  // namespace plat
