/*
 * Brackets an export with the recursive export lock and its log name. The constructor keeps the
 * outer name and the destructor puts it back, so one export can call another on the same thread.
 */
#include "mailbox/ExportFrame.h"

#include <cstdarg>
#include <cstdio>

#include "mailbox/WrapperLog.h"
#include "mailbox/WrapperState.h"

CMbxExportFrame::CMbxExportFrame(const char* pszFunction, bool bLogStart)
    : m_exportLock(CWrapperState::Instance().ExportLock()), m_pszOuterFunction(SetMbxLogFunction(pszFunction))
{
    if (bLogStart) {
        MbxLog(TRACE_COMMENT, "Start");
    }
}

CMbxExportFrame::~CMbxExportFrame()
{
    // The body runs before m_exportLock is released, so the name changes back under the lock.
    SetMbxLogFunction(m_pszOuterFunction);
}

bool CMbxExportFrame::IsHandleOpen(uint16_t wHandle)
{
    CWrapperState& state = CWrapperState::Instance();
    std::lock_guard<std::mutex> lock(state.TableLock());
    return state.IsHandleOpen(wHandle);
}

uint16_t CMbxExportFrame::Handle()
{
    CWrapperState& state = CWrapperState::Instance();
    std::lock_guard<std::mutex> lock(state.TableLock());
    return state.m_wHandle;
}

int32_t CMbxExportFrame::Finish(int32_t lStatus, const char* pszFormat, ...)
{
    char szText[4128];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    // Passed through %s, so a percent sign in the finished text is not read as a format.
    MbxLog(MbxStatusLevel(lStatus), "%s", szText);
    return lStatus;
}
