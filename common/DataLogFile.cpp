// The data log.
#include "common/DataLogFile.h"

#include <string>

#include "common/ChannelTraceLog.h"

namespace {

constexpr size_t kRuleLength = 146;
constexpr uint32_t kHeaderLines = 7;  // 4 opening lines, an empty line, the column titles, the rule

// The empty line and the column titles that follow header line 4.
std::string HeaderTail()
{
    // The padded titles take 157 characters with both newlines, so 160 leaves room for the
    // terminator; widening a column means enlarging this buffer.
    char szTitles[160];
    std::snprintf(szTitles, sizeof(szTitles), "\n%-20s, %-10s, %-5s, %-15s, %-15s, %-80s\n", "Channel/Pins", "Protocol",
                  "Rx/Tx", "Timestamp (us)", "ID", "Data");
    return szTitles;
}

// Passing a null pointer to %s is undefined, so missing text is printed as an empty column.
const char* Text(const char* psz)
{
    return psz != nullptr ? psz : "";
}

}  // namespace

CDataLogFile::CDataLogFile() : CLogFileBase(kRuleLength, HeaderTail(), kHeaderLines) {}

bool CDataLogFile::WriteLine(const char* pszChannel, const char* pszProtocol, uint32_t ulType, uint32_t ulTimeStamp,
                             const char* pszId, const char* pszData)
{
    const char* pszDirection = ulType == kTypeRx ? "Rx" : (ulType == kTypeTx ? "Tx" : nullptr);
    if (pszDirection == nullptr) {
        return false;
    }
    // A null result returns without UnlockFile; once a file is handed out, the path below has to
    // reach UnlockFile.
    std::FILE* pFile = LockFile();
    if (pFile == nullptr) {
        return false;
    }
    // The largest 32-bit value, 4294967295, needs ten digits and the terminator.
    char szTimeStamp[16];
    std::snprintf(szTimeStamp, sizeof(szTimeStamp), "%u", ulTimeStamp);
    std::fprintf(pFile, "%-20s, %-10s, %-5s, %-15s, %-15s, %s\n", Text(pszChannel), Text(pszProtocol), pszDirection,
                 szTimeStamp, Text(pszId), Text(pszData));
    UnlockFile();
    return true;
}

bool WriteDataLog(const char* pszChannel, const char* pszProtocol, uint32_t ulType, uint32_t ulTimeStamp,
                  const char* pszId, const char* pszData)
{
    // The global pointer is read once, so the null test and the call below use the same object.
    CDataLogFile* pLog = g_pChannelDataLog;
    if (pLog == nullptr || !pLog->IsOpen()) {
        return false;
    }
    return pLog->WriteLine(pszChannel, pszProtocol, ulType, ulTimeStamp, pszId, pszData);
}
