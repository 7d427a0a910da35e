// The frame that every RP1210 export but RP1210_ReadVersion runs in: module
// state, the trace lines under "RP1210Main", ERR_DLL_NOT_INITIALIZED without
// an API mutex, the wait for the mutex without a time limit, and its release
// on every path (at the latest when the frame goes out of scope).
#pragma once

#include <cstdint>

#include "common/LogCall.h"
#include "j2534/ModuleStateGuard.h"

class CRP1210Frame {
public:
    static constexpr const char* kSourceFile = "RP1210Main";

    // pszFunction names the export in the trace, e.g. "RP1210_ClientDisconnect()".
    explicit CRP1210Frame(const char* pszFunction);
    // Releases a hold that a path did not release (never more than one).
    ~CRP1210Frame();
    CRP1210Frame(const CRP1210Frame&) = delete;
    CRP1210Frame& operator=(const CRP1210Frame&) = delete;

    // Waits for the API mutex without a time limit. Without a mutex (it
    // could not be made at load) logs "returned 0x80" and answers false: the
    // export then answers ERR_DLL_NOT_INITIALIZED.
    bool Enter();
    void Log(uint32_t ulLevel, const char* pszFormat, ...) KVX_PRINTF(3, 4);
    void Start() { Log(TRACE_COMMENT, "Start"); }
    // Logs "returned 0x%02X" (COMMENT for RP1210_NO_ERRORS, else ERROR),
    // releases and answers the code.
    int16_t Finish(int16_t nResult);
    // The same with "ClientID %lu returned 0x%02X".
    int16_t FinishClient(int16_t nClientID, int16_t nResult);
    // Releases without a "returned" line (the refusals that the exports
    // answer without one).
    int16_t Leave(int16_t nResult);
    // Releases the hold of this frame, once.
    void Release();
    bool IsHeld() const { return m_bHeld; }
    const char* Function() const { return m_pszFunction; }

private:
    CModuleStateGuard m_moduleState;
    const char* m_pszFunction;
    bool m_bHeld = false;
};
