// The frame every mailbox export but SetINIFile runs in: the export lock for
// the whole export, the export's name for the wrapper's log lines of this
// thread, the "Start" line and the handle check.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/LogCall.h"

class CMbxExportFrame {
public:
    // pszFunction names the export in the log, e.g. "InitDataLink()".
    // bLogStart false: no "Start" line (SetINIFile).
    explicit CMbxExportFrame(const char* pszFunction, bool bLogStart = true);
    ~CMbxExportFrame();
    CMbxExportFrame(const CMbxExportFrame&) = delete;
    CMbxExportFrame& operator=(const CMbxExportFrame&) = delete;

    // True when the low 16 bits of the argument are the open handle.
    static bool IsHandleOpen(uint16_t wHandle);
    // The handle as the closing lines show it (0 closed, 1 open).
    static uint16_t Handle();
    // Logs the closing line at the level of the status (MbxStatusLevel) and
    // answers the status.
    static int32_t Finish(int32_t lStatus, const char* pszFormat, ...) KVX_PRINTF(2, 3);

private:
    std::lock_guard<std::recursive_mutex> m_exportLock;
    const char* m_pszOuterFunction;
};
