// The trace log.
#include "common/TraceLogFile.h"

#include "common/LogCall.h"
#include "platform/Time.h"

namespace {

constexpr size_t kRuleLength = 98;
constexpr uint32_t kHeaderLines = 5;  // 4 opening lines and the rule

// Matches a single level exactly, so a value that is none of the four gives null, and Write then
// refuses the call before it takes the lock.
const char* LevelWord(uint32_t ulLevel)
{
    switch (ulLevel) {
    case TRACE_ERROR:
        return "ERROR";
    case TRACE_COMMENT:
        return "COMMENT";
    case TRACE_DATA:
        return "DATA";
    case TRACE_FWERROR:
        return "FWERROR";
    default:
        return nullptr;
    }
}

// Passing null to %s is undefined, so a null argument becomes an empty, padded field and the line
// keeps its columns.
const char* Text(const char* psz)
{
    return psz != nullptr ? psz : "";
}

}  // namespace

CTraceLogFile::CTraceLogFile() : CLogFileBase(kRuleLength, std::string(), kHeaderLines) {}

bool CTraceLogFile::Write(const char* pszFile, const char* pszFunction, uint32_t ulLevel, const char* pszText)
{
    const char* pszWord = LevelWord(ulLevel);
    if (pszWord == nullptr) {
        return false;
    }
    std::FILE* pFile = LockFile();
    if (pFile == nullptr) {
        return false;
    }
    // The tick count is taken under the lock: the lines stand in its order.
    if ((static_cast<uint32_t>(Mode()) & 0xFFu & ulLevel) != 0) {
        // The widths are minimums: longer text is not cut but pushes the later columns right.
        std::fprintf(pFile, "%-20s, %-30s, %s, %-80s, %u\n", Text(pszFile), Text(pszFunction), pszWord, Text(pszText),
                     plat::GetTickCount());
    }
    // Lines dropped by the level filter come through here too, since the lock is taken before the
    // mode is read.
    UnlockFile();
    return true;
}
