// The shared one-byte flag as a lock on a file that every process opens by
// the same name (POSIX open-file-description locks). The flag reads 1 while
// some process holds the lock; the system drops the lock when the holder
// ends, however it ends, so a crash cannot leave the flag set.
//
// The file exists only while the flag is held: the holder removes it while it
// still holds the lock, before releasing. A taker therefore checks, once it
// has the lock, that the name still leads to the file it locked, and starts
// again when it does not (it locked a file that its holder had just removed).
// A holder that is killed leaves its file behind; the file then reads 0 and
// the next holder takes it over and removes it in turn.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/IpcName.h"
#include "platform/Process.h"
#include "platform/SharedFlag.h"

namespace plat {

namespace {

// The flags this process holds, by file, with the descriptor that holds the
// lock. Process-wide, because the flag belongs to the process.
struct SHeldFlags {
    std::mutex mutex;
    std::map<std::string, int> fds;
};

SHeldFlags& HeldFlags()
{
    static SHeldFlags* pHeld = new SHeldFlags;
    return *pHeld;
}

struct flock ByteZero(short sType)
{
    struct flock fl {};
    fl.l_type = sType;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    fl.l_pid = 0;
    return fl;
}

int Fcntl(int iFd, int iCmd, struct flock* pFl)
{
    int iRc;
    do {
        iRc = fcntl(iFd, iCmd, pFl);
    } while (iRc != 0 && errno == EINTR);
    return iRc;
}

}  // namespace

struct CSharedFlag::Impl {
    std::string strFile;
    bool bTaker = false;  // this object took the flag for the process
};

CSharedFlag::CSharedFlag(const std::string& strName) : m_pImpl(new Impl)
{
    m_pImpl->strFile = ipc::SharedFolder() + "/kvx-flag." + ipc::SafeComponent(strName);
}

CSharedFlag::~CSharedFlag()
{
    if (m_pImpl->bTaker) {
        Set(0);
    }
}

std::string CSharedFlag::DefaultName()
{
    return GetSetting("KVX_SHARED_FLAG_NAME", "PassbridgeDeviceOpen");
}

void CSharedFlag::Remove(const std::string& strName)
{
    CSharedFlag flag(strName);
    ::unlink(flag.m_pImpl->strFile.c_str());
}

uint8_t CSharedFlag::Get() const
{
    {
        SHeldFlags& held = HeldFlags();
        std::lock_guard<std::mutex> lock(held.mutex);
        if (held.fds.count(m_pImpl->strFile) != 0) {
            return 1;
        }
    }
    int iFd = ::open(m_pImpl->strFile.c_str(), O_RDWR | O_CLOEXEC);
    if (iFd < 0) {
        iFd = ::open(m_pImpl->strFile.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (iFd < 0) {
        return 0;  // nobody ever set it
    }
    struct flock fl = ByteZero(F_WRLCK);
    const int iRc = Fcntl(iFd, F_OFD_GETLK, &fl);
    ::close(iFd);
    return iRc == 0 && fl.l_type != F_UNLCK ? 1 : 0;
}

bool CSharedFlag::Set(uint8_t ucValue)
{
    SHeldFlags& held = HeldFlags();
    std::lock_guard<std::mutex> lock(held.mutex);
    auto it = held.fds.find(m_pImpl->strFile);
    if (ucValue == 0) {
        if (it != held.fds.end()) {
            ::unlink(m_pImpl->strFile.c_str());  // still ours: no other process has it
            ::close(it->second);                 // drops the lock
            held.fds.erase(it);
            m_pImpl->bTaker = false;
            return true;
        }
        m_pImpl->bTaker = false;
        // Another process's flag cannot be cleared from here.
        int iFd = ::open(m_pImpl->strFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (iFd < 0) {
            return true;
        }
        struct flock fl = ByteZero(F_WRLCK);
        const int iRc = Fcntl(iFd, F_OFD_GETLK, &fl);
        ::close(iFd);
        return iRc == 0 && fl.l_type == F_UNLCK;
    }
    if (it != held.fds.end()) {
        return true;  // this process holds it already
    }
    for (int iTry = 0; iTry < 100; ++iTry) {
        const int iFd = ::open(m_pImpl->strFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (iFd < 0) {
            return false;
        }
        (void)fchmod(iFd, 0666);  // every user's processes share the flag
        struct flock fl = ByteZero(F_WRLCK);
        if (Fcntl(iFd, F_OFD_SETLK, &fl) != 0) {
            ::close(iFd);
            return false;  // a live process holds it
        }
        struct stat stLocked {};
        struct stat stNamed {};
        if (fstat(iFd, &stLocked) != 0 || ::stat(m_pImpl->strFile.c_str(), &stNamed) != 0 ||
            stLocked.st_dev != stNamed.st_dev || stLocked.st_ino != stNamed.st_ino) {
            ::close(iFd);  // its holder removed it meanwhile: try the name again
            continue;
        }
        held.fds[m_pImpl->strFile] = iFd;
        m_pImpl->bTaker = true;
        return true;
    }
    return false;
}

}  // namespace plat
