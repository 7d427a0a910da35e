// The stop request of a serving program (Win32): a manual-reset event named
// after the process id, which CChildProcess::Stop sets, and the console's
// break and Ctrl+C, which set it too.
#include <atomic>

#include "platform/Process.h"
#include "platform/win32/ObjectName.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

namespace {

// What the console asked, when it asked first.
const int kCauseNone = 0;
const int kCauseCtrlC = 1;
const int kCauseBreak = 2;

std::atomic<HANDLE> g_hStopEvent{nullptr};  // created once, held until the end
std::atomic<int> g_iConsoleCause{kCauseNone};

bool IsSet(HANDLE hEvent)
{
    return hEvent != nullptr && WaitForSingleObject(hEvent, 0) == WAIT_OBJECT_0;
}

// Runs on a thread that the system starts for the console's signal.
BOOL WINAPI OnConsoleControl(DWORD dwType)
{
    int iCause = kCauseNone;
    if (dwType == CTRL_C_EVENT) {
        iCause = kCauseCtrlC;
    } else if (dwType == CTRL_BREAK_EVENT) {
        iCause = kCauseBreak;
    } else {
        return FALSE;  // closing the console or ending the session: the default
    }
    HANDLE hEvent = g_hStopEvent.load();
    if (!IsSet(hEvent)) {
        int iNone = kCauseNone;
        g_iConsoleCause.compare_exchange_strong(iNone, iCause);
    }
    if (hEvent != nullptr) {
        SetEvent(hEvent);
    }
    return TRUE;
}

}  // namespace

bool WatchStopRequest()
{
    if (g_hStopEvent.load() != nullptr) {
        return true;
    }
    HANDLE hEvent = CreateEventA(nullptr, TRUE, FALSE, win32::StopEventName(::GetCurrentProcessId()).c_str());
    if (hEvent == nullptr) {
        return false;
    }
    g_hStopEvent.store(hEvent);
    // Without the handler a break or Ctrl+C ends the program the default way
    // (at once, with STATUS_CONTROL_C_EXIT); the request still works.
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    return true;
}

bool WaitForStopRequest(uint32_t ulTimeoutMs)
{
    HANDLE hEvent = g_hStopEvent.load();
    if (hEvent == nullptr) {
        Sleep(ulTimeoutMs);  // nothing can ask
        return false;
    }
    return WaitForSingleObject(hEvent, ulTimeoutMs) == WAIT_OBJECT_0;
}

std::string StopRequestCause()
{
    switch (g_iConsoleCause.load()) {
    case kCauseCtrlC:
        return "Ctrl+C";
    case kCauseBreak:
        return "console break";
    default:
        return IsSet(g_hStopEvent.load()) ? "stop request" : std::string();
    }
}

}  // namespace plat
