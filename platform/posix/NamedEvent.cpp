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
// The objects count their users and are removed when the last handle
// closes, as Windows removes an event with its last handle. A process that
// dies keeps its count, so its objects stay until RemoveNamespace.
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

#include "platform/NamedEvent.h"
#include "platform/posix/IpcName.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

struct SEventBlock {
    std::atomic<uint32_t> ulSignaled;
    std::atomic<uint32_t> ulUsers;
};

struct SGenerationBlock {
    std::atomic<uint32_t> ulGeneration;
    std::atomic<uint32_t> ulUsers;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "futex words must be plain 32-bit words");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex words must be plain 32-bit words");

const char* const kPrefix = "kvx.";

// Opens (creating) a shared-memory object of at least nSize bytes and maps
// it; the descriptor stays open in *piFd when piFd is given.
void* MapObject(const std::string& strName, size_t nSize, int* piFd)
{
    const int iFd = shm_open(strName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (iFd < 0) {
        return nullptr;
    }
    (void)fchmod(iFd, 0666);  // shared with every user, as the system's events are
    struct stat st {};
    if (fstat(iFd, &st) != 0 || (static_cast<size_t>(st.st_size) < nSize && ftruncate(iFd, static_cast<off_t>(nSize)) != 0)) {
        ::close(iFd);
        return nullptr;
    }
    void* pMap = mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, iFd, 0);
    if (pMap == MAP_FAILED) {
        ::close(iFd);
        return nullptr;
    }
    if (piFd) {
        *piFd = iFd;
    } else {
        ::close(iFd);
    }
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

}  // namespace

struct CNamedEvent::Impl {
    std::string strEventObject;
    std::string strGenObject;
    int iGenFd = -1;  // also the namespace's lock (flock)
    SEventBlock* pEvent = nullptr;
    SGenerationBlock* pGen = nullptr;

    bool Open(const std::string& strName)
    {
        const std::string strNs = ipc::Namespace();
        strGenObject = std::string("/") + kPrefix + strNs + ".~gen";
        strEventObject = std::string("/") + kPrefix + strNs + ".e." + ipc::SafeComponent(strName);
        for (int iTry = 0; iTry < 100; ++iTry) {
            int iFd = -1;
            void* pGenMap = MapObject(strGenObject, sizeof(SGenerationBlock), &iFd);
            if (pGenMap == nullptr) {
                return false;
            }
            LockFd(iFd);
            struct stat st {};
            if (fstat(iFd, &st) != 0 || st.st_nlink == 0) {
                // The last user removed it while we opened it: start again.
                munmap(pGenMap, sizeof(SGenerationBlock));
                ::close(iFd);
                continue;
            }
            void* pEventMap = MapObject(strEventObject, sizeof(SEventBlock), nullptr);
            if (pEventMap == nullptr) {
                flock(iFd, LOCK_UN);
                munmap(pGenMap, sizeof(SGenerationBlock));
                ::close(iFd);
                return false;
            }
            iGenFd = iFd;
            pGen = static_cast<SGenerationBlock*>(pGenMap);
            pEvent = static_cast<SEventBlock*>(pEventMap);
            pGen->ulUsers.fetch_add(1);
            pEvent->ulUsers.fetch_add(1);
            flock(iFd, LOCK_UN);
            return true;
        }
        return false;
    }

    void Close()
    {
        if (pEvent == nullptr) {
            return;
        }
        LockFd(iGenFd);
        if (pEvent->ulUsers.fetch_sub(1) == 1) {
            shm_unlink(strEventObject.c_str());
        }
        if (pGen->ulUsers.fetch_sub(1) == 1) {
            shm_unlink(strGenObject.c_str());
        }
        flock(iGenFd, LOCK_UN);
        munmap(pEvent, sizeof(SEventBlock));
        munmap(pGen, sizeof(SGenerationBlock));
        ::close(iGenFd);
        pEvent = nullptr;
        pGen = nullptr;
        iGenFd = -1;
    }
};

CNamedEvent::CNamedEvent(const std::string& strName) : m_pImpl(new Impl), m_strName(strName)
{
    if (!m_pImpl->Open(strName)) {
        m_pImpl->Close();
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
            struct timespec ts {0, static_cast<long>(ulSlice) * 1000000L};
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
