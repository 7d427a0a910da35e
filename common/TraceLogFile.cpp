// The trace log.
#include "common/TraceLogFile.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/LogCall.h"
#include "platform/Process.h"
#include "platform/Time.h"

namespace {

constexpr size_t kRuleLength = 98;
constexpr size_t kMaxVersionLength = 98;
constexpr size_t kTrimPieceSize = 255;  // pieces of at most 254 characters

// Size and modification time (seconds since 1970) of a file; 0 and 0 when
// its status cannot be read.
void FileStatus(const std::string& strNativePath, long& lSize, int64_t& llModified)
{
    lSize = 0;
    llModified = 0;
    std::error_code ec;
    const std::filesystem::path path(strNativePath);
    const uintmax_t ullSize = std::filesystem::file_size(path, ec);
    if (ec) {
        return;
    }
    const std::filesystem::file_time_type fileTime = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return;
    }
    lSize = static_cast<long>(ullSize);
    const auto systemTime = std::chrono::system_clock::now() +
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                fileTime - std::filesystem::file_time_type::clock::now());
    llModified = std::chrono::duration_cast<std::chrono::seconds>(systemTime.time_since_epoch()).count();
}

// Copies one whole line (read in pieces) from pIn to pOut; false at the end.
bool CopyLine(std::FILE* pIn, std::FILE* pOut)
{
    char szPiece[kTrimPieceSize];
    bool bAny = false;
    while (std::fgets(szPiece, sizeof(szPiece), pIn) != nullptr) {
        bAny = true;
        const size_t nLength = std::strlen(szPiece);
        if (pOut != nullptr) {
            std::fputs(szPiece, pOut);
        }
        if (nLength > 0 && szPiece[nLength - 1] == '\n') {
            return true;
        }
    }
    return bAny;
}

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

void WriteRule(std::FILE* pFile, size_t nLength)
{
    for (size_t i = 0; i < nLength; ++i) {
        std::fputc('=', pFile);
    }
    std::fputc('\n', pFile);
}

}  // namespace

CTraceLogFile::CTraceLogFile() : m_pFile(nullptr), m_lMode(0), m_ulSizeLimitKB(0) {}

CTraceLogFile::~CTraceLogFile()
{
    Close();
    m_lMode = 0;
}

std::string CTraceLogFile::Path() const
{
    return m_strPath;
}

std::string CTraceLogFile::TimeText()
{
    const plat::SLocalTime now = plat::GetLocalTime();
    const int iHour = now.iHour > 12 ? now.iHour - 12 : now.iHour;
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%2d:%02d:%02d %s - %02d/%02d/%d", iHour, now.iMinute, now.iSecond,
                  now.iHour < 12 ? "AM" : "PM", now.iMonth, now.iDay, now.iYear);
    return szText;
}

void CTraceLogFile::WriteOpeningLines(std::FILE* pFile, const std::string& strVersionFile)
{
    const std::string strNative = plat::NativePath(strVersionFile);
    std::string strVersion = strVersionFile.empty() ? std::string() : plat::GetFileProductVersion(strNative);
    if (strVersion.size() > kMaxVersionLength) {
        strVersion.resize(kMaxVersionLength);
    }
    long lSize = 0;
    int64_t llModified = 0;
    if (!strVersionFile.empty()) {
        FileStatus(strNative, lSize, llModified);
    }
    std::fprintf(pFile, "Opening Log File. Current time is %s", TimeText().c_str());
    std::fprintf(pFile, "\n%s Version %s", strVersionFile.c_str(), strVersion.c_str());
    std::fprintf(pFile, "\n%s File Size %ld bytes", strVersionFile.c_str(), lSize);
    std::fprintf(pFile, "\n%s Time modified : %s", strVersionFile.c_str(), plat::CalendarText(llModified).c_str());
}

bool CTraceLogFile::Open(const std::string& strPath, int32_t lMode, const std::string& strVersionFile,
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
    WriteOpeningLines(pFile, strVersionFile);
    WriteRule(pFile, kRuleLength);
    m_lMode = lMode;
    m_pFile = pFile;
    m_lock.Unlock();
    return true;
}

bool CTraceLogFile::Close()
{
    if (!m_lock.Lock(kLockWaitMs)) {
        // A writer still holds the lock and uses the file: leave both alone.
        return false;
    }
    std::FILE* pFile = m_pFile.load();
    bool bResult = true;
    if (pFile != nullptr) {
        std::fputc('\n', pFile);
        WriteRule(pFile, kRuleLength);
        std::fprintf(pFile, "Closing Log File. Current time is %s\n\n", TimeText().c_str());
        if (std::fclose(pFile) == 0) {
            m_pFile = nullptr;
            m_lMode = 0;
            if (m_ulSizeLimitKB != 0) {
                Trim();
            }
        } else {
            // The stream is gone either way; never use it again.
            m_pFile = nullptr;
            m_lMode = 0;
            bResult = false;
        }
    }
    m_lock.Unlock();
    return bResult;
}

bool CTraceLogFile::Write(const char* pszFile, const char* pszFunction, uint32_t ulLevel, const char* pszText)
{
    if (!IsOpen()) {
        return false;
    }
    if (!m_lock.Lock(kLockWaitMs)) {
        return false;
    }
    std::FILE* pFile = m_pFile.load();
    if (pFile == nullptr) {
        m_lock.Unlock();
        return false;
    }
    const char* pszWord = LevelWord(ulLevel);
    if (pszWord == nullptr) {
        m_lock.Unlock();
        return false;
    }
    if ((static_cast<uint32_t>(m_lMode.load()) & 0xFFu & ulLevel) != 0) {
        std::fprintf(pFile, "%-20s, %-30s, %s, %-80s, %u\n", pszFile != nullptr ? pszFile : "",
                     pszFunction != nullptr ? pszFunction : "", pszWord, pszText != nullptr ? pszText : "",
                     plat::GetTickCount());
    }
    m_lock.Unlock();
    return true;
}

void CTraceLogFile::Trim()
{
    TrimFile(m_strPath, m_ulSizeLimitKB, 5);
}

void CTraceLogFile::TrimFile(const std::string& strNativePath, uint32_t ulLimitKB, uint32_t ulHeaderLines)
{
    std::error_code ec;
    const uintmax_t ullSize = std::filesystem::file_size(strNativePath, ec);
    if (ec) {
        return;
    }
    const uintmax_t ullLimit = static_cast<uintmax_t>(ulLimitKB) * 1024u + kTrimSlackBytes;
    if (ullSize <= ullLimit) {
        return;
    }
    const std::string strTemp = strNativePath + ".tmp";
    std::FILE* pIn = std::fopen(strNativePath.c_str(), "rb");
    if (pIn == nullptr) {
        return;
    }
    std::FILE* pOut = std::fopen(strTemp.c_str(), "wb");
    if (pOut == nullptr) {
        std::fclose(pIn);
        return;
    }
    for (uint32_t i = 0; i < ulHeaderLines; ++i) {
        if (!CopyLine(pIn, pOut)) {
            break;
        }
    }
    // The cut: never inside the header block; a cut in the middle of a line
    // drops the rest of that line, so only whole lines follow.
    const long lHeaderEnd = std::ftell(pIn);
    long lCut = static_cast<long>(ullSize - ullLimit);
    bool bSeekOk = lHeaderEnd >= 0;
    if (bSeekOk && lCut <= lHeaderEnd) {
        lCut = lHeaderEnd;
    } else if (bSeekOk) {
        bSeekOk = std::fseek(pIn, lCut - 1, SEEK_SET) == 0;
        if (bSeekOk && std::fgetc(pIn) != '\n') {
            CopyLine(pIn, nullptr);
        }
    }
    if (!bSeekOk) {
        std::fclose(pIn);
        std::fclose(pOut);
        std::remove(strTemp.c_str());
        return;
    }
    while (CopyLine(pIn, pOut)) {
    }
    std::fclose(pIn);
    const bool bWritten = std::fclose(pOut) == 0;
    if (!bWritten) {
        std::remove(strTemp.c_str());
        return;
    }
    if (std::remove(strNativePath.c_str()) == 0) {
        std::rename(strTemp.c_str(), strNativePath.c_str());
    }
}
