// Named machine-wide mutexes (Win32): a lock on a file in the shared folder,
// which the system releases when the holder dies. A kernel mutex would belong
// to the thread that took it; this one belongs to the object. The holder
// writes its process id into the file and clears it on release, so that the
// next holder can tell an abandoned mutex.
#include <chrono>
#include <string>

#include "platform/IpcName.h"
#include "platform/LocalServerMutex.h"
#include "platform/Process.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kPollMs = 10;

// The lock covers one byte far past the contents, so that reading and
// writing the contents never meets it.
constexpr DWORD kLockOffsetHigh = 1;

bool LockOnce(HANDLE hFile, bool bBlock)
{
    OVERLAPPED overlapped{};
    overlapped.OffsetHigh = kLockOffsetHigh;
    const DWORD dwFlags = LOCKFILE_EXCLUSIVE_LOCK | (bBlock ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return LockFileEx(hFile, dwFlags, 0, 1, 0, &overlapped) != 0;
}

void UnlockOnce(HANDLE hFile)
{
    OVERLAPPED overlapped{};
    overlapped.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(hFile, 0, 1, 0, &overlapped);
}

// Makes the file hold exactly strText.
void ReplaceContents(HANDLE hFile, const std::string& strText)
{
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(hFile, start, nullptr, FILE_BEGIN) || !SetEndOfFile(hFile)) {
        return;  // only the abandoned-mutex report of a later holder suffers
    }
    DWORD dwWritten = 0;
    if (!strText.empty()) {
        WriteFile(hFile, strText.data(), static_cast<DWORD>(strText.size()), &dwWritten, nullptr);
    }
}

}  // namespace

CLocalServerMutex::CLocalServerMutex(const std::string& strName) : m_strName(strName)
{
    const std::string strPath =
        ipc::SharedFolder() + "\\" + ipc::Namespace() + ".LocalServerMutex." + ipc::SafeComponent(strName);
    HANDLE hFile = CreateFileA(strPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    m_hFd = hFile == INVALID_HANDLE_VALUE ? kNoSysHandle : win32::SysHandleOf(hFile);
}

CLocalServerMutex::~CLocalServerMutex()
{
    Release();
    if (m_hFd != kNoSysHandle) {
        CloseHandle(win32::HandleOf(m_hFd));
    }
}

WaitResult CLocalServerMutex::Wait(uint32_t ulTimeoutMs)
{
    if (m_hFd == kNoSysHandle) {
        return WaitResult::Failed;
    }
    if (m_bHeld) {
        return WaitResult::Signaled;
    }
    HANDLE hFile = win32::HandleOf(m_hFd);
    if (ulTimeoutMs == kInfinite) {
        if (!LockOnce(hFile, true)) {
            return WaitResult::Failed;
        }
    } else {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ulTimeoutMs);
        while (!LockOnce(hFile, false)) {
            if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) {
                return WaitResult::Failed;
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                return WaitResult::Timeout;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            Sleep(left < kPollMs ? static_cast<DWORD>(left) : kPollMs);
        }
    }
    m_bHeld = true;
    // The previous holder left its process id when it died holding the mutex.
    LARGE_INTEGER size{};
    const bool bAbandoned = GetFileSizeEx(hFile, &size) && size.QuadPart > 0;
    ReplaceContents(hFile, std::to_string(GetProcessId()) + "\r\n");
    return bAbandoned ? WaitResult::Abandoned : WaitResult::Signaled;
}

bool CLocalServerMutex::Release()
{
    if (!m_bHeld || m_hFd == kNoSysHandle) {
        return false;
    }
    HANDLE hFile = win32::HandleOf(m_hFd);
    ReplaceContents(hFile, std::string());
    UnlockOnce(hFile);
    m_bHeld = false;
    return true;
}

}  // namespace plat
