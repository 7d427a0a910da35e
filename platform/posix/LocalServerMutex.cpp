// Named machine-wide mutexes (POSIX): an flock on a file in the shared
// folder, which the system releases when the holder dies. The holder writes
// its process id into the file and clears it on release, so that the next
// holder can tell an abandoned mutex.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/IpcName.h"
#include "platform/LocalServerMutex.h"
#include "platform/Process.h"
#include "platform/posix/Descriptor.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long long kPollMs = 10;

int LockOnce(int iFd, bool bBlock)
{
    int iRc;
    do {
        iRc = flock(iFd, LOCK_EX | (bBlock ? 0 : LOCK_NB));
    } while (iRc != 0 && errno == EINTR);
    return iRc == 0 ? 0 : errno;
}

}  // namespace

CLocalServerMutex::CLocalServerMutex(const std::string& strName) : m_strName(strName)
{
    const std::string strPath =
        ipc::SharedFolder() + "/" + ipc::Namespace() + ".LocalServerMutex." + ipc::SafeComponent(strName);
    int iFd;
    do {
        iFd = ::open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (iFd < 0 && errno == EINTR);
    m_hFd = iFd;
}

CLocalServerMutex::~CLocalServerMutex()
{
    Release();
    if (DescriptorOf(m_hFd) >= 0) {
        ::close(DescriptorOf(m_hFd));
    }
}

WaitResult CLocalServerMutex::Wait(uint32_t ulTimeoutMs)
{
    if (DescriptorOf(m_hFd) < 0) {
        return WaitResult::Failed;
    }
    if (m_bHeld) {
        return WaitResult::Signaled;
    }
    if (ulTimeoutMs == kInfinite) {
        if (LockOnce(DescriptorOf(m_hFd), true) != 0) {
            return WaitResult::Failed;
        }
    } else {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ulTimeoutMs);
        for (;;) {
            const int iError = LockOnce(DescriptorOf(m_hFd), false);
            if (iError == 0) {
                break;
            }
            if (iError != EWOULDBLOCK) {
                return WaitResult::Failed;
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                return WaitResult::Timeout;
            }
            const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(left < kPollMs ? left : kPollMs));
        }
    }
    m_bHeld = true;
    // The previous holder left its process id when it died holding the mutex.
    char acOld[1];
    ssize_t nOld;
    do {
        nOld = ::pread(DescriptorOf(m_hFd), acOld, sizeof(acOld), 0);
    } while (nOld < 0 && errno == EINTR);
    const std::string strPid = std::to_string(GetProcessId()) + "\n";
    if (::ftruncate(DescriptorOf(m_hFd), 0) != 0 ||
        ::pwrite(DescriptorOf(m_hFd), strPid.data(), strPid.size(), 0) != static_cast<ssize_t>(strPid.size())) {
        // Only the abandoned-mutex report of a later holder suffers.
    }
    return nOld > 0 ? WaitResult::Abandoned : WaitResult::Signaled;
}

bool CLocalServerMutex::Release()
{
    if (!m_bHeld || DescriptorOf(m_hFd) < 0) {
        return false;
    }
    if (::ftruncate(DescriptorOf(m_hFd), 0) != 0) {
        // The next holder then takes the mutex for abandoned; it holds it all the same.
    }
    flock(DescriptorOf(m_hFd), LOCK_UN);
    m_bHeld = false;
    return true;
}

}  // namespace plat
