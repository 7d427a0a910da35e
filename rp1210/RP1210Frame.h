// The frame that every RP1210 export runs in (RP1210_ReadVersion only where
// the build has it wait for the mutex): module state, the trace lines under
// "RP1210Main", ERR_DLL_NOT_INITIALIZED without an API mutex or when the wait
// for it runs out (the build's ulApiMutexWaitMs; no limit in the RP1210
// library), and its release on every path (at the latest when the frame goes
// out of scope).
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

    // Waits for the API mutex as long as the build says. Without a mutex (it
    // could not be made at load), or when the wait runs out, logs "returned
    // 0x80" and answers false: the export then answers ERR_DLL_NOT_INITIALIZED.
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

    // Takes the API mutex for the caller, waiting as long as the build says;
    // false without a mutex or when the wait ran out. The caller releases it.
    static bool LockApiMutex();
    // How long the exports wait for the API mutex: the build's
    // ulApiMutexWaitMs, unless a test has set its own wait.
    static uint32_t ApiMutexWaitMs();
    // A test's own wait in place of the build's (kRP1210WaitForever waits
    // without a limit); ResetApiMutexWaitForTest goes back to the build's.
    static void SetApiMutexWaitForTest(uint32_t ulWaitMs);
    static void ResetApiMutexWaitForTest();

private:
    CModuleStateGuard m_moduleState;
    const char* m_pszFunction;
    bool m_bHeld = false;
};
