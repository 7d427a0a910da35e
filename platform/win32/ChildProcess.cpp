// Child programs started with an argument list, never through a shell
// (Win32 CreateProcess).
#include <chrono>

#include "platform/CommandLine.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/win32/ObjectName.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// Starts the program in a process group of its own (so that a break can be
// sent to it alone); hOutput, when given, becomes its standard output and
// error, and it reads nothing. The process handle, or null.
HANDLE Spawn(const std::vector<std::string>& vArgs, HANDLE hOutput)
{
    if (vArgs.empty() || vArgs[0].empty()) {
        return nullptr;
    }
    std::vector<std::string> vLine = vArgs;
    vLine[0] = NativePath(vArgs[0]);
    std::string strCommandLine = WindowsCommandLine(vLine);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    HANDLE hInput = INVALID_HANDLE_VALUE;
    if (hOutput != nullptr) {
        SECURITY_ATTRIBUTES inherit{};
        inherit.nLength = sizeof(inherit);
        inherit.bInheritHandle = TRUE;
        hInput =
            CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = hInput;
        startup.hStdOutput = hOutput;
        startup.hStdError = hOutput;
    }
    // A program without a folder is looked for on the search path.
    const bool bHasFolder = vLine[0].find_first_of("\\/:") != std::string::npos;
    PROCESS_INFORMATION info{};
    const BOOL bStarted =
        CreateProcessA(bHasFolder ? vLine[0].c_str() : nullptr, &strCommandLine[0], nullptr, nullptr,
                       hOutput != nullptr ? TRUE : FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
    if (hInput != INVALID_HANDLE_VALUE) {
        CloseHandle(hInput);
    }
    if (!bStarted) {
        return nullptr;
    }
    CloseHandle(info.hThread);
    return info.hProcess;
}

int ExitCodeOf(HANDLE hProcess)
{
    DWORD dwCode = 0;
    if (!GetExitCodeProcess(hProcess, &dwCode)) {
        return -1;
    }
    return static_cast<int>(dwCode);
}

// True when it ended within the time (kInfinite: no limit).
bool WaitFor(HANDLE hProcess, uint32_t ulTimeoutMs)
{
    return WaitForSingleObject(hProcess, ulTimeoutMs) == WAIT_OBJECT_0;
}

// The exit code of a program ended from here: the one that the console
// break gives a program by default, so that a stopped program ends with the
// same code whether it was asked or killed.
const UINT kStoppedExitCode = 0xC000013Au;  // STATUS_CONTROL_C_EXIT

// Sets the stop request of the program with that process id; false when it
// watches none. Its event lives while the program holds it, and the id stays
// that program's while we hold its process handle.
bool AskToStop(DWORD dwProcessId)
{
    HANDLE hEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, win32::StopEventName(dwProcessId).c_str());
    if (hEvent == nullptr) {
        return false;
    }
    const bool bSet = SetEvent(hEvent) != 0;
    CloseHandle(hEvent);
    return bSet;
}

void Kill(HANDLE hProcess)
{
    TerminateProcess(hProcess, kStoppedExitCode);
    WaitForSingleObject(hProcess, 5000);
}

}  // namespace

SProcessResult RunProcess(const std::vector<std::string>& vArgs, uint32_t ulTimeoutMs)
{
    SProcessResult result;
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &inherit, 0)) {
        return result;
    }
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE hProcess = Spawn(vArgs, hWrite);
    CloseHandle(hWrite);
    if (hProcess == nullptr) {
        CloseHandle(hRead);
        return result;
    }
    result.bStarted = true;
    // The output is read until every writer closes it; the child is also
    // looked at in 50 ms steps, because a program it started in turn may
    // keep the output open long after the child itself ended.
    const DWORD kStepMs = 50;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    char acBuffer[4096];
    bool bEnded = false;
    for (;;) {
        DWORD dwAvailable = 0;
        if (!PeekNamedPipe(hRead, nullptr, 0, nullptr, &dwAvailable, nullptr)) {
            break;  // every writer closed: it ended (or closed its output)
        }
        if (dwAvailable > 0) {
            DWORD dwRead = 0;
            if (!ReadFile(hRead, acBuffer, sizeof(acBuffer), &dwRead, nullptr)) {
                break;
            }
            result.strOutput.append(acBuffer, dwRead);
            continue;
        }
        if (bEnded) {
            break;  // ended, and what it wrote is read
        }
        DWORD dwWait = kStepMs;
        if (ulTimeoutMs != kInfinite) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                result.bTimedOut = true;
                break;
            }
            if (left < dwWait) {
                dwWait = static_cast<DWORD>(left);
            }
        }
        bEnded = WaitFor(hProcess, dwWait);
    }
    CloseHandle(hRead);
    if (!bEnded && !result.bTimedOut) {
        // Its output closed; it may still run for a moment, within the limit.
        uint32_t ulLeft = kInfinite;
        if (ulTimeoutMs != kInfinite) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            ulLeft = left > 0 ? static_cast<uint32_t>(left) : 0;
        }
        bEnded = WaitFor(hProcess, ulLeft);
        result.bTimedOut = !bEnded;
    }
    if (result.bTimedOut) {
        Kill(hProcess);
    }
    result.iExitCode = ExitCodeOf(hProcess);
    CloseHandle(hProcess);
    return result;
}

int CChildProcess::Pid() const
{
    if (m_hProcess == kNoSysHandle) {
        return -1;
    }
    return static_cast<int>(::GetProcessId(win32::HandleOf(m_hProcess)));
}

CChildProcess::~CChildProcess()
{
    if (m_hProcess != kNoSysHandle) {
        Stop(2000);
    }
}

bool CChildProcess::Start(const std::vector<std::string>& vArgs)
{
    if (m_hProcess != kNoSysHandle && IsRunning()) {
        return false;
    }
    HANDLE hProcess = Spawn(vArgs, nullptr);
    if (hProcess == nullptr) {
        return false;
    }
    m_hProcess = win32::SysHandleOf(hProcess);
    return true;
}

bool CChildProcess::IsRunning()
{
    if (m_hProcess == kNoSysHandle) {
        return false;
    }
    if (WaitFor(win32::HandleOf(m_hProcess), 0)) {
        m_iExitCode = ExitCodeOf(win32::HandleOf(m_hProcess));
        CloseHandle(win32::HandleOf(m_hProcess));
        m_hProcess = kNoSysHandle;
        return false;
    }
    return true;
}

int CChildProcess::Stop(uint32_t ulTimeoutMs)
{
    if (m_hProcess == kNoSysHandle) {
        return m_iExitCode;
    }
    HANDLE hProcess = win32::HandleOf(m_hProcess);
    // A program that watches its stop request is asked through that; another
    // console program of its own group with a break; one that shares no
    // console with us cannot be asked and is ended at once.
    const DWORD dwProcessId = ::GetProcessId(hProcess);
    bool bAsked = AskToStop(dwProcessId);
    if (!bAsked) {
        bAsked = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, dwProcessId) != 0;
    }
    if (!WaitFor(hProcess, bAsked ? ulTimeoutMs : 0)) {
        Kill(hProcess);
    }
    m_iExitCode = ExitCodeOf(hProcess);
    CloseHandle(hProcess);
    m_hProcess = kNoSysHandle;
    return m_iExitCode;
}

bool CChildProcess::Wait(uint32_t ulTimeoutMs, int* piExitCode)
{
    if (m_hProcess == kNoSysHandle) {
        if (piExitCode) {
            *piExitCode = m_iExitCode;
        }
        return true;
    }
    HANDLE hProcess = win32::HandleOf(m_hProcess);
    if (!WaitFor(hProcess, ulTimeoutMs)) {
        return false;
    }
    m_iExitCode = ExitCodeOf(hProcess);
    CloseHandle(hProcess);
    m_hProcess = kNoSysHandle;
    if (piExitCode) {
        *piExitCode = m_iExitCode;
    }
    return true;
}

}  // namespace plat
