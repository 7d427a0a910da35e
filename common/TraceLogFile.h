// The trace log: one text file per process with a line for every traced step
// of the library, filtered by level, trimmed to a size limit when it closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Event.h"

class CTraceLogFile {
public:
    // Waits of writers and of the closer for the lock.
    static constexpr uint32_t kLockWaitMs = 1000;
    // Bytes that a trimmed log keeps beyond its size limit.
    static constexpr uint32_t kTrimSlackBytes = 144;

    CTraceLogFile();
    ~CTraceLogFile();
    CTraceLogFile(const CTraceLogFile&) = delete;
    CTraceLogFile& operator=(const CTraceLogFile&) = delete;

    // Opens (mode < 0: appends, else starts a new file) and writes the header
    // block with version, size and time of strVersionFile. An open log stays
    // open unchanged. Paths may be written the Windows way.
    bool Open(const std::string& strPath, int32_t lMode, const std::string& strVersionFile,
              uint32_t ulSizeLimitKB);
    // Writes the closing lines, closes and trims. A close that does not get
    // the lock within kLockWaitMs leaves the log open and answers false, so
    // that no writer loses its file.
    bool Close();
    // True when the level is one of the four (written only when its bit is
    // set in the mode); false when closed, the lock was not had, or the level
    // is unknown.
    bool Write(const char* pszFile, const char* pszFunction, uint32_t ulLevel, const char* pszText);

    bool IsOpen() const { return m_pFile.load() != nullptr; }
    int32_t Mode() const { return m_lMode.load(); }
    std::string Path() const;

    // ---- Shared with the data log -------------------------------------
    // "%2d:%02d:%02d %s - %02d/%02d/%d" of the local time, hours on a
    // 12-hour dial (0 stays 0).
    static std::string TimeText();
    // Header lines 1 to 4: opening time, version, size and time of the
    // version file. The last line ends with the calendar text's line feed.
    static void WriteOpeningLines(std::FILE* pFile, const std::string& strVersionFile);
    // Keeps the first ulHeaderLines lines and the newest whole lines of at
    // most ulLimitKB * 1024 + kTrimSlackBytes bytes after them.
    static void TrimFile(const std::string& strNativePath, uint32_t ulLimitKB, uint32_t ulHeaderLines);

private:
    void Trim();

    std::atomic<std::FILE*> m_pFile;
    plat::CEventLock m_lock;  // writers and the closer; lives as long as the logger
    std::atomic<int32_t> m_lMode;
    std::string m_strPath;    // native form; kept after close for the trim
    uint32_t m_ulSizeLimitKB;
};
