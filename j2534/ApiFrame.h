// The frame that every export runs in: module state, the "Start" and
// "returned" trace lines, the API mutex tried without waiting, and the
// last-error text set from the result.
#pragma once

#include <cstdint>

#include "common/LogCall.h"
#include "j2534/ModuleStateGuard.h"

class CApiFrame {
public:
    static constexpr const char* kSourceFile = "J2534Main.cpp";

    // pszFunction names the export in the trace, e.g. "PassThruConnect()".
    explicit CApiFrame(const char* pszFunction);
    // Releases a hold that a path did not release (never more than one).
    ~CApiFrame();
    CApiFrame(const CApiFrame&) = delete;
    CApiFrame& operator=(const CApiFrame&) = delete;

    // Tries the API mutex without waiting. A mutex left by a thread that
    // ended inside a call counts as acquired. When another thread holds it,
    // logs "returned 0x26", sets the text of ERR_CONCURRENT_API_CALL and
    // answers false.
    bool Enter();
    void Log(uint32_t ulLevel, const char* pszFormat, ...) KVX_PRINTF(3, 4);
    void Start() { Log(TRACE_COMMENT, "Start"); }
    // Sets the text of the result (STATUS_NOERROR included; ERR_FAILED keeps
    // the text that the failing layer wrote), logs "returned 0x%02X" (ERROR
    // unless STATUS_NOERROR) and releases. Answers the result.
    uint32_t Finish(uint32_t ulResult);
    // Logs "returned 0x%02X" and releases without touching the text.
    uint32_t FinishKeepText(uint32_t ulResult);
    // As Finish, with the "End" line after "returned", written before the
    // release like every line of the call.
    uint32_t FinishWithEnd(uint32_t ulResult);
    // Releases the hold of this frame, once.
    void Release();
    bool IsHeld() const { return m_bHeld; }
    const char* Function() const { return m_pszFunction; }

private:
    uint32_t Complete(uint32_t ulResult, bool bSetText, bool bEnd);

    CModuleStateGuard m_moduleState;
    const char* m_pszFunction;
    bool m_bHeld = false;
};
