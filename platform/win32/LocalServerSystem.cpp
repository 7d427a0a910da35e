// The detached start of server programs (Win32): a process without a
// console, in a process group of its own, whose standard handles are the
// null device, and which inherits no other handle of ours. (Without its own
// standard handles a server would keep its starter's output open, and whoever
// reads that output to its end would wait for the server's end.)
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

    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;
    HANDLE hNull = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    if (hNull == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The null device is the only handle the server inherits.
    SIZE_T nListSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &nListSize);
    std::vector<unsigned char> vList(nListSize);
    auto pList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(vList.data());
    bool bStarted = false;
    if (nListSize != 0 && InitializeProcThreadAttributeList(pList, 1, 0, &nListSize)) {
        if (UpdateProcThreadAttribute(pList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &hNull, sizeof(hNull), nullptr,
                                      nullptr)) {
            STARTUPINFOEXA startup{};
            startup.StartupInfo.cb = sizeof(startup);
            startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            startup.StartupInfo.hStdInput = hNull;
            startup.StartupInfo.hStdOutput = hNull;
            startup.StartupInfo.hStdError = hNull;
            startup.lpAttributeList = pList;
            PROCESS_INFORMATION info{};
            if (CreateProcessA(vLine[0].c_str(), &strCommandLine[0], nullptr, nullptr, TRUE,
                               DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                               nullptr, &startup.StartupInfo, &info)) {
                CloseHandle(info.hThread);
                CloseHandle(info.hProcess);
                bStarted = true;
            }
        }
        DeleteProcThreadAttributeList(pList);
    }
    CloseHandle(hNull);
    return bStarted;
}

}  // namespace localserver
}  // namespace plat
