// Named auto-reset events shared by processes (POSIX shared memory and a
// futex).
//
// Every event is a small shared-memory object holding its signal word; every
// namespace has one more object holding a generation counter that each Set
// raises. A waiter scans its events in index order and takes the first signal
// with a compare-and-swap, so exactly one waiter of all processes consumes a
// signal and the lowest index wins; when none is signalled it sleeps on the
// generation counter (a futex), at most 5 ms at a time so that the stop flag
// is seen in time and events of another namespace are still polled.
//
// Lifetime, as Windows keeps an event while any handle of any process is open:
// every handle holds a read lock (an open-file-description lock on byte 0)
// on both objects it uses, and the system drops those locks when a process
// ends, however it ends. Closing a handle removes every object of its
// namespace that nobody holds any more, so an event goes with its last
// handle, and objects left behind by a killed process go with the next
// handle closed in that namespace. An event that nobody holds when it is
// opened starts unsignalled, as a new Windows event does. Openers and closers
// of one namespace take turns on a lock (flock) of the generation object; an
// opener checks after taking its read locks that the objects are still
// linked, and starts again when a closer removed them meanwhile.
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>

#include "platform/IpcName.h"
#include "platform/NamedEvent.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

struct SEventBlock {
    std::atomic<uint32_t> ulSignaled;
};

struct SGenerationBlock {
    std::atomic<uint32_t> ulGeneration;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "futex words must be plain 32-bit words");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex words must be plain 32-bit words");

const char* const kPrefix = "kvx.";
const char* const kGenSuffix = "~gen";
const char* const kEventInfix = "e.";

// Opens (creating) a shared-memory object of at least nSize bytes and maps
// it; the descriptor stays open in *piFd.
void* MapObject(const std::string& strName, size_t nSize, int* piFd)
{
    const int iFd = shm_open(strName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (iFd < 0) {
        return nullptr;
    }
    (void)fchmod(iFd, 0666);  // shared with every user, as the system's events are
    struct stat st {};
    if (fstat(iFd, &st) != 0 ||
        (static_cast<size_t>(st.st_size) < nSize && ftruncate(iFd, static_cast<off_t>(nSize)) != 0)) {
        ::close(iFd);
        return nullptr;
    }
    void* pMap = mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, iFd, 0);
    if (pMap == MAP_FAILED) {
        ::close(iFd);
        return nullptr;
    }
    *piFd = iFd;
    return pMap;
}

void FutexWait(std::atomic<uint32_t>* pWord, uint32_t ulExpected, uint32_t ulMs)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ulMs / 1000);
    ts.tv_nsec = static_cast<long>(ulMs % 1000) * 1000000L;
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(pWord), FUTEX_WAIT, ulExpected, &ts, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* pWord)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(pWord), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void LockFd(int iFd)
{
    while (flock(iFd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Sets (F_RDLCK, F_WRLCK) or drops (F_UNLCK) this handle's lock on byte 0,
// without waiting; false when another handle's lock is in the way.
bool UseLock(int iFd, short sType)
{
    struct flock fl {};
    fl.l_type = sType;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    int iRc;
    do {
        iRc = fcntl(iFd, F_OFD_SETLK, &fl);
    } while (iRc != 0 && errno == EINTR);
    return iRc == 0;
}

bool IsLinked(int iFd)
{
    struct stat st {};
    return fstat(iFd, &st) == 0 && st.st_nlink > 0;
}

// Removes the objects of the namespace that no handle holds. The caller
// holds the namespace's lock and none of its own read locks.
void RemoveUnheld(const std::string& strNs)
{
    const std::string strStart = std::string(kPrefix) + strNs + ".";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string strFile = entry.path().filename().string();
        if (strFile.compare(0, strStart.size(), strStart) != 0) {
            continue;
        }
        const std::string strRest = strFile.substr(strStart.size());
        if (strRest != kGenSuffix && strRest.compare(0, 2, kEventInfix) != 0) {
            continue;
        }
        const std::string strObject = "/" + strFile;
        const int iFd = shm_open(strObject.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (iFd < 0) {
            continue;
        }
        if (UseLock(iFd, F_WRLCK)) {
            shm_unlink(strObject.c_str());
        }
        ::close(iFd);  // drops the lock
    }
}

}  // namespace

struct CNamedEvent::Impl {
    std::string strNs;
    int iGenFd = -1;  // also the namespace's lock (flock)
    int iEventFd = -1;
    SEventBlock* pEvent = nullptr;
    SGenerationBlock* pGen = nullptr;

    bool Open(const std::string& strName)
    {
        strNs = ipc::Namespace();
        const std::string strGenObject = std::string("/") + kPrefix + strNs + "." + kGenSuffix;
        const std::string strEventObject =
            std::string("/") + kPrefix + strNs + "." + kEventInfix + ipc::SafeComponent(strName);
        for (int iTry = 0; iTry < 1000; ++iTry) {
            if (iTry > 0) {
                struct timespec ts {
                    0, 1000000L
                };  // a closer is removing the objects
                nanosleep(&ts, nullptr);
            }
            void* pGenMap = MapObject(strGenObject, sizeof(SGenerationBlock), &iGenFd);
            if (pGenMap == nullptr) {
                return false;
            }
            pGen = static_cast<SGenerationBlock*>(pGenMap);
            LockFd(iGenFd);
            void* pEventMap = IsLinked(iGenFd) ? MapObject(strEventObject, sizeof(SEventBlock), &iEventFd) : nullptr;
            if (pEventMap == nullptr) {
                const bool bRetry = !IsLinked(iGenFd);  // the last user removed it meanwhile
                flock(iGenFd, LOCK_UN);
                Unmap();
                if (bRetry) {
                    continue;
                }
                return false;
            }
            pEvent = static_cast<SEventBlock*>(pEventMap);
            bool bHeld = UseLock(iGenFd, F_RDLCK);
            if (bHeld) {
                if (UseLock(iEventFd, F_WRLCK)) {
                    // Nobody else holds it: a new event, not signalled.
                    pEvent->ulSignaled.store(0);
                    bHeld = UseLock(iEventFd, F_RDLCK);
                } else {
                    bHeld = UseLock(iEventFd, F_RDLCK);
                }
            }
            // Held and still linked: no closer can remove them any more.
            const bool bOk = bHeld && IsLinked(iGenFd) && IsLinked(iEventFd);
            flock(iGenFd, LOCK_UN);
            if (bOk) {
                return true;
            }
            Unmap();
        }
        return false;
    }

    void Unmap()
    {
        if (pEvent != nullptr) {
            munmap(pEvent, sizeof(SEventBlock));
            pEvent = nullptr;
        }
        if (pGen != nullptr) {
            munmap(pGen, sizeof(SGenerationBlock));
            pGen = nullptr;
        }
        if (iEventFd >= 0) {
            ::close(iEventFd);
            iEventFd = -1;
        }
        if (iGenFd >= 0) {
            ::close(iGenFd);
            iGenFd = -1;
        }
    }

    void Close()
    {
        if (pEvent == nullptr) {
            Unmap();
            return;
        }
        LockFd(iGenFd);
        UseLock(iEventFd, F_UNLCK);
        UseLock(iGenFd, F_UNLCK);
        RemoveUnheld(strNs);
        flock(iGenFd, LOCK_UN);
        Unmap();
    }
};

CNamedEvent::CNamedEvent(const std::string& strName) : m_pImpl(new Impl), m_strName(strName)
{
    if (!m_pImpl->Open(strName)) {
        m_pImpl->Unmap();
    }
}

CNamedEvent::~CNamedEvent()
{
    m_pImpl->Close();
}

bool CNamedEvent::IsValid() const
{
    return m_pImpl->pEvent != nullptr;
}

const std::string& CNamedEvent::Name() const
{
    return m_strName;
}

void CNamedEvent::Set()
{
    if (!IsValid()) {
        return;
    }
    if (m_pImpl->pEvent->ulSignaled.exchange(1) == 0) {
        m_pImpl->pGen->ulGeneration.fetch_add(1);
        FutexWakeAll(&m_pImpl->pGen->ulGeneration);
    }
}

void CNamedEvent::Reset()
{
    if (IsValid()) {
        m_pImpl->pEvent->ulSignaled.store(0);
    }
}

int CNamedEvent::WaitAny(CNamedEvent* const* ppEvents, size_t nCount, uint32_t ulTimeoutMs,
                         const std::atomic<bool>* pbStop)
{
    const uint32_t kSliceMs = 5;
    std::atomic<uint32_t>* pGeneration = nullptr;
    for (size_t i = 0; i < nCount && pGeneration == nullptr; ++i) {
        if (ppEvents[i] && ppEvents[i]->IsValid()) {
            pGeneration = &ppEvents[i]->m_pImpl->pGen->ulGeneration;
        }
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    for (;;) {
        const uint32_t ulGeneration = pGeneration ? pGeneration->load() : 0;
        if (pbStop && pbStop->load()) {
            return kWaitStopped;
        }
        for (size_t i = 0; i < nCount; ++i) {
            if (ppEvents[i] == nullptr || !ppEvents[i]->IsValid()) {
                continue;
            }
            uint32_t ulExpected = 1;
            if (ppEvents[i]->m_pImpl->pEvent->ulSignaled.compare_exchange_strong(ulExpected, 0)) {
                return static_cast<int>(i);
            }
        }
        uint32_t ulSlice = kSliceMs;
        if (ulTimeoutMs != 0xFFFFFFFFu) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return kWaitTimeout;
            }
            if (static_cast<uint64_t>(left) < ulSlice) {
                ulSlice = static_cast<uint32_t>(left);
            }
        }
        if (pGeneration) {
            FutexWait(pGeneration, ulGeneration, ulSlice);
        } else {
            struct timespec ts {
                0, static_cast<long>(ulSlice) * 1000000L
            };
            nanosleep(&ts, nullptr);
        }
    }
}

void CNamedEvent::RemoveNamespace()
{
    const std::string strStart = std::string(kPrefix) + ipc::Namespace() + ".";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string strFile = entry.path().filename().string();
        if (strFile.compare(0, strStart.size(), strStart) == 0) {
            shm_unlink(("/" + strFile).c_str());
        }
    }
}

}  // namespace plat
