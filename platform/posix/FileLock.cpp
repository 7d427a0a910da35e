// A lock on a file shared by processes (POSIX flock).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/FileLock.h"

namespace plat {

CFileLock::CFileLock(const std::string& strPath)
{
    const int iFd = ::open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (iFd < 0) {
        return;
    }
    int iRc;
    do {
        iRc = flock(iFd, LOCK_EX);
    } while (iRc != 0 && errno == EINTR);
    if (iRc != 0) {
        ::close(iFd);
        return;
    }
    m_iFd = iFd;
}

CFileLock::~CFileLock()
{
    if (m_iFd >= 0) {
        flock(m_iFd, LOCK_UN);
        ::close(m_iFd);
    }
}

}  // namespace plat
