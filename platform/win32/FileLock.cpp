// A lock on a file shared by processes (Win32 LockFileEx). The system
// releases it when the holder's handle closes, also when the holder dies.
#include "platform/FileLock.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

CFileLock::CFileLock(const std::string& strPath)
{
    HANDLE hFile = CreateFileA(strPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return;
    }
    // As on every system: a holder that does not let go within 10 s is not
    // waited for any longer, and the caller goes on unlocked.
    const int kMaxWaitMs = 10000;
    for (int iWaitedMs = 0;; ++iWaitedMs) {
        OVERLAPPED overlapped{};
        if (LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
            m_hFd = win32::SysHandleOf(hFile);
            return;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION || iWaitedMs >= kMaxWaitMs) {
            CloseHandle(hFile);
            return;
        }
        Sleep(1);
    }
}

CFileLock::~CFileLock()
{
    if (m_hFd != kNoSysHandle) {
        OVERLAPPED overlapped{};
        UnlockFileEx(win32::HandleOf(m_hFd), 0, 1, 0, &overlapped);
        CloseHandle(win32::HandleOf(m_hFd));
    }
}

}  // namespace plat
