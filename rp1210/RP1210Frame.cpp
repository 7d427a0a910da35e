// The export frame of the RP1210 library.
#include "rp1210/RP1210Frame.h"

#include <atomic>
#include <cstdarg>

#include "common/TraceLogFile.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Build.h"
#include "rp1210/RP1210Codes.h"

namespace {

// A wait that no test has set.
constexpr uint32_t kNoTestWait = 0xFFFFFFFEu;
// While this holds kNoTestWait the build's wait applies, so a test that sets that very value only
// resets the override.
std::atomic<uint32_t> g_ulTestWaitMs{kNoTestWait};

}  // namespace

uint32_t CRP1210Frame::ApiMutexWaitMs()
{
    // Loaded once, so the value compared is the value returned even if a test changes it in
    // between.
    const uint32_t ulTestWait = g_ulTestWaitMs.load();
    return ulTestWait != kNoTestWait ? ulTestWait : RP1210Build().ulApiMutexWaitMs;
}

void CRP1210Frame::SetApiMutexWaitForTest(uint32_t ulWaitMs)
{
    g_ulTestWaitMs.store(ulWaitMs);
}

void CRP1210Frame::ResetApiMutexWaitForTest()
{
    g_ulTestWaitMs.store(kNoTestWait);
}

bool CRP1210Frame::LockApiMutex()
{
    plat::CApiMutex* pMutex = theApp.m_hAPIMutex.get();
    if (pMutex == nullptr) {
        return false;
    }
    const uint32_t ulWaitMs = ApiMutexWaitMs();
    // A mutex left by a thread that ended inside a call is taken over.
    if (ulWaitMs == kRP1210WaitForever) {
        pMutex->Lock();
        return true;
    }
    // Only Busy means the wait ran out; after any other result the caller holds the mutex and owes
    // one Unlock.
    return pMutex->LockFor(ulWaitMs) != plat::CApiMutex::TryResult::Busy;
}

CRP1210Frame::CRP1210Frame(const char* pszFunction) : m_pszFunction(pszFunction) {}

CRP1210Frame::~CRP1210Frame()
{
    Release();
}

bool CRP1210Frame::Enter()
{
    // A second Enter on the same frame takes no second lock, so the single Unlock in Release still
    // balances.
    if (m_bHeld) {
        return true;
    }
    if (!LockApiMutex()) {
        Log(TRACE_ERROR, "returned 0x%02X", ERR_DLL_NOT_INITIALIZED);
        return false;
    }
    m_bHeld = true;
    return true;
}

void CRP1210Frame::Log(uint32_t ulLevel, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    LogThroughV(&g_TraceLog, kSourceFile, m_pszFunction, ulLevel, pszFormat, args);
    va_end(args);
}

int16_t CRP1210Frame::Finish(int16_t nResult)
{
    // Logged before Leave, so a frame that holds the mutex writes its result line still under it.
    Log(nResult == RP1210_NO_ERRORS ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(nResult));
    return Leave(nResult);
}

int16_t CRP1210Frame::FinishClient(int16_t nClientID, int16_t nResult)
{
    // Going through uint16_t stops sign extension: client -1 is logged as 65535.
    Log(nResult == RP1210_NO_ERRORS ? TRACE_COMMENT : TRACE_ERROR, "ClientID %lu returned 0x%02X",
        static_cast<unsigned long>(static_cast<uint16_t>(nClientID)), static_cast<unsigned>(nResult));
    return Leave(nResult);
}

int16_t CRP1210Frame::Leave(int16_t nResult)
{
    Release();
    return nResult;
}

void CRP1210Frame::Release()
{
    // m_bHeld is set only after LockApiMutex found a mutex, so the pointer needs no check here,
    // and a frame that never entered unlocks nothing.
    if (m_bHeld) {
        m_bHeld = false;
        theApp.m_hAPIMutex->Unlock();
    }
}
