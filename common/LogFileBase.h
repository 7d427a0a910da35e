// What the trace log and the data log have in common: a text file opened
// with a header block (opening time, version, size and time of a version
// file, the log's own header lines, a rule of "="), a lock that serialises
// the writers with the closer, closing lines at close, and trimming to a
// size limit after close that keeps the header block and the newest whole
// lines.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Event.h"

class CLogFileBase {
public:
    // Waits of writers and of the closer for the lock.
    static constexpr uint32_t kLockWaitMs = 1000;
    // Bytes that a trimmed log keeps beyond its size limit.
    static constexpr uint32_t kTrimSlackBytes = 144;

    CLogFileBase(const CLogFileBase&) = delete;
    CLogFileBase& operator=(const CLogFileBase&) = delete;

    // Opens (mode < 0: appends, else starts a new file) and writes the header
    // block with version, size and time of strVersionFile. An open log stays
    // open unchanged (true). Paths may be written the Windows way.
    bool Open(const std::string& strPath, int32_t lMode, const std::string& strVersionFile, uint32_t ulSizeLimitKB);
    // Writes the closing lines, closes and, with a size limit, trims. True
    // also when the log was not open. A close that does not get the lock
    // within kLockWaitMs leaves the log open and answers false, so that no
    // writer loses its file while it writes.
    bool Close();

    bool IsOpen() const { return m_pFile.load() != nullptr; }
    int32_t Mode() const { return m_lMode.load(); }
    std::string Path() const { return m_strPath; }

    // "%2d:%02d:%02d %s - %02d/%02d/%d" of the local time, hours on a
    // 12-hour dial (0 stays 0).
    static std::string TimeText();

protected:
    // nRuleLength: the "=" rule that ends the header and frames the closing
    // lines. strHeaderTail: the log's own text between header line 4 and
    // the rule. ulHeaderLines: the lines of the header block that a trim keeps.
    CLogFileBase(size_t nRuleLength, std::string strHeaderTail, uint32_t ulHeaderLines);
    // Closes an open log and clears the mode.
    ~CLogFileBase();

    // Takes the lock (at most kLockWaitMs) and answers the open file, which
    // the caller uses and then hands back with UnlockFile. Null when the log
    // is closed or the lock was not had; nothing is held then.
    std::FILE* LockFile();
    void UnlockFile() { m_lock.Unlock(); }

private:
    void WriteHeader(std::FILE* pFile, const std::string& strVersionFile) const;
    void WriteRule(std::FILE* pFile) const;
    void Trim() const;

    const size_t m_nRuleLength;
    const std::string m_strHeaderTail;
    const uint32_t m_ulHeaderLines;

    std::atomic<std::FILE*> m_pFile;
    plat::CEventLock m_lock;  // writers and the closer; lives as long as the logger
    std::atomic<int32_t> m_lMode;
    std::string m_strPath;  // native form; kept after close for the trim
    uint32_t m_ulSizeLimitKB;
};
