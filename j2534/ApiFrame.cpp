// The export frame.
#include "j2534/ApiFrame.h"

#include <cstdarg>

#include "common/J2534Defs.h"
#include "common/TraceLogFile.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"

CApiFrame::CApiFrame(const char* pszFunction) : m_pszFunction(pszFunction) {}

// The body runs before the members are destroyed, so the mutex is given up while m_moduleState
// still exists.
CApiFrame::~CApiFrame()
{
    Release();
}

bool CApiFrame::Enter()
{
    // A repeated Enter takes no second lock, so the single Unlock in Release stays enough.
    if (m_bHeld) {
        return true;
    }
    switch (theApp.m_hApiMutex.TryLock()) {
    case plat::CApiMutex::TryResult::Acquired:
    case plat::CApiMutex::TryResult::AcquiredAbandoned:
        m_bHeld = true;
        return true;
    case plat::CApiMutex::TryResult::Busy:
        break;
    }
    // m_bHeld stays false on this path, so the destructor does not unlock a mutex that another
    // thread holds.
    Log(TRACE_ERROR, "returned 0x%02X", ERR_CONCURRENT_API_CALL);
    SetLastErrorFromCode(ERR_CONCURRENT_API_CALL);
    return false;
}

void CApiFrame::Log(uint32_t ulLevel, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    LogThroughV(&g_TraceLog, kSourceFile, m_pszFunction, ulLevel, pszFormat, args);
    va_end(args);
}

uint32_t CApiFrame::Finish(uint32_t ulResult)
{
    return Complete(ulResult, true, false);
}

uint32_t CApiFrame::FinishKeepText(uint32_t ulResult)
{
    return Complete(ulResult, false, false);
}

uint32_t CApiFrame::FinishWithEnd(uint32_t ulResult)
{
    return Complete(ulResult, true, true);
}

// The text and the trace lines come before Release, while a frame that entered still holds the
// mutex, so another call cannot mix its own in between.
uint32_t CApiFrame::Complete(uint32_t ulResult, bool bSetText, bool bEnd)
{
    if (bSetText && ulResult != ERR_FAILED) {
        SetLastErrorFromCode(ulResult);
    }
    Log(ulResult == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X", ulResult);
    if (bEnd) {
        Log(TRACE_COMMENT, "End");
    }
    Release();
    return ulResult;
}

void CApiFrame::Release()
{
    if (m_bHeld) {
        // The flag makes a later Release, such as the destructor's after Finish, do nothing.
        m_bHeld = false;
        theApp.m_hApiMutex.Unlock();
    }
}
