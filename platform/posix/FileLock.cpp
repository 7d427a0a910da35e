// A lock on a file shared by processes (POSIX flock).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "platform/FileLock.h"
#include "platform/posix/Descriptor.h"

namespace plat {

CFileLock::CFileLock(const std::string& strPath)
{
    const int iFd = ::open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (iFd < 0) {
        return;
    }
    // Holders keep the lock for one read-modify-write. A holder that does
    // not let go within 10 s (stopped, say) is not waited for any longer:
    // the caller goes on unlocked, as when the file system has no locks.
    const int kMaxWaitMs = 10000;
    for (int iWaitedMs = 0;; ++iWaitedMs) {
        if (flock(iFd, LOCK_EX | LOCK_NB) == 0) {
            m_hFd = iFd;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || iWaitedMs >= kMaxWaitMs) {
            ::close(iFd);
            return;
        }
        struct timespec ts {
            0, 1000000L
        };
        nanosleep(&ts, nullptr);
    }
}

CFileLock::~CFileLock()
{
    if (DescriptorOf(m_hFd) >= 0) {
        flock(DescriptorOf(m_hFd), LOCK_UN);
        ::close(DescriptorOf(m_hFd));
    }
}

}  // namespace plat
