// The data log.
#include "common/DataLogFile.h"

#include "common/TraceLogFile.h"
#include "platform/Process.h"

namespace {

constexpr size_t kRuleLength = 146;
constexpr uint32_t kHeaderLines = 7;
const char* const kLineFormat = "%-20s, %-10s, %-5s, %-15s, %-15s, %s\n";

void WriteRule(std::FILE* pFile)
{
    for (size_t i = 0; i < kRuleLength; ++i) {
        std::fputc('=', pFile);
    }
    std::fputc('\n', pFile);
}

const char* Text(const char* psz)
{
    return psz != nullptr ? psz : "";
}

}  // namespace

CDataLogFile::CDataLogFile() : m_pFile(nullptr), m_lMode(0), m_ulSizeLimitKB(0) {}

CDataLogFile::~CDataLogFile()
{
    Close();
    m_lMode = 0;
}

bool CDataLogFile::Open(const std::string& strPath, int32_t lMode, const std::string& strVersionFile,
                        uint32_t ulSizeLimitKB)
{
    if (IsOpen()) {
        return true;
    }
    if (!m_lock.Lock(kLockWaitMs)) {
        return false;
    }
    if (IsOpen()) {
        m_lock.Unlock();
        return true;
    }
    m_strPath = plat::NativePath(strPath);
    m_ulSizeLimitKB = ulSizeLimitKB;
    std::FILE* pFile = std::fopen(m_strPath.c_str(), lMode < 0 ? "a" : "w");
    if (pFile == nullptr) {
        m_lock.Unlock();
        return false;
    }
    CTraceLogFile::WriteOpeningLines(pFile, strVersionFile);
    std::fputc('\n', pFile);
    std::fprintf(pFile, "%-20s, %-10s, %-5s, %-15s, %-15s, %-80s\n", "Channel/Pins", "Protocol", "Rx/Tx",
                 "Timestamp (us)", "ID", "Data");
    WriteRule(pFile);
    m_lMode = lMode;
    m_pFile = pFile;
    m_lock.Unlock();
    return true;
}

bool CDataLogFile::Close()
{
    if (!m_lock.Lock(kLockWaitMs)) {
        // A writer still holds the lock and uses the file: leave both alone.
        return false;
    }
    std::FILE* pFile = m_pFile.load();
    bool bResult = true;
    if (pFile != nullptr) {
        std::fputc('\n', pFile);
        WriteRule(pFile);
        std::fprintf(pFile, "Closing Log File. Current time is %s\n\n", CTraceLogFile::TimeText().c_str());
        bResult = std::fclose(pFile) == 0;
        m_pFile = nullptr;
        m_lMode = 0;
        if (bResult && m_ulSizeLimitKB != 0) {
            Trim();
        }
    }
    m_lock.Unlock();
    return bResult;
}

bool CDataLogFile::WriteLine(const char* pszChannel, const char* pszProtocol, uint32_t ulType,
                             uint32_t ulTimeStamp, const char* pszId, const char* pszData)
{
    if (!IsOpen()) {
        return false;
    }
    if (!m_lock.Lock(kLockWaitMs)) {
        return false;
    }
    std::FILE* pFile = m_pFile.load();
    const char* pszDirection = ulType == kTypeRx ? "Rx" : (ulType == kTypeTx ? "Tx" : nullptr);
    if (pFile == nullptr || pszDirection == nullptr) {
        m_lock.Unlock();
        return false;
    }
    char szTimeStamp[260];
    std::snprintf(szTimeStamp, sizeof(szTimeStamp), "%u", ulTimeStamp);
    std::fprintf(pFile, kLineFormat, Text(pszChannel), Text(pszProtocol), pszDirection, szTimeStamp, Text(pszId),
                 Text(pszData));
    m_lock.Unlock();
    return true;
}

void CDataLogFile::Trim()
{
    CTraceLogFile::TrimFile(m_strPath, m_ulSizeLimitKB, kHeaderLines);
}
