// The data log: a CSV text file of the vehicle traffic, one line per message
// sent or received, opened and closed at the recorder program's request.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Event.h"

class CDataLogFile {
public:
    static constexpr uint32_t kLockWaitMs = 1000;
    static constexpr uint32_t kTypeRx = 1;
    static constexpr uint32_t kTypeTx = 2;

    CDataLogFile();
    ~CDataLogFile();
    CDataLogFile(const CDataLogFile&) = delete;
    CDataLogFile& operator=(const CDataLogFile&) = delete;

    // Mode < 0 appends, else starts a new file; the low byte has no meaning.
    // An open log stays open unchanged. Paths may be written the Windows way.
    bool Open(const std::string& strPath, int32_t lMode, const std::string& strVersionFile,
              uint32_t ulSizeLimitKB);
    // Writes the closing lines, closes and trims. A close that does not get
    // the lock within kLockWaitMs leaves the log open and answers false.
    bool Close();
    // Writes one data line; types other than Rx (1) and Tx (2) write nothing.
    bool WriteLine(const char* pszChannel, const char* pszProtocol, uint32_t ulType, uint32_t ulTimeStamp,
                   const char* pszId, const char* pszData);

    bool IsOpen() const { return m_pFile.load() != nullptr; }
    int32_t Mode() const { return m_lMode.load(); }
    std::string Path() const { return m_strPath; }

private:
    void Trim();

    std::atomic<std::FILE*> m_pFile;
    plat::CEventLock m_lock;  // writers and the closer; lives as long as the logger
    std::atomic<int32_t> m_lMode;
    std::string m_strPath;    // native form; kept after close for the trim
    uint32_t m_ulSizeLimitKB;
};
