// The machinery that the trace log and the data log share.
#include "common/LogFileBase.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/FileOffset.h"
#include "platform/Process.h"
#include "platform/Time.h"

namespace {

constexpr size_t kMaxVersionLength = 98;
constexpr size_t kTrimPieceSize = 255;  // pieces of at most 254 characters

// Size and modification time (seconds since 1970) of a file; 0 and 0 when
// its status cannot be read.
void FileStatus(const std::string& strNativePath, uint64_t& ullSize, int64_t& llModified)
{
    ullSize = 0;
    llModified = 0;
    std::error_code ec;
    const std::filesystem::path path(strNativePath);
    const uintmax_t ullFileSize = std::filesystem::file_size(path, ec);
    if (ec) {
        return;
    }
    const std::filesystem::file_time_type fileTime = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return;
    }
    ullSize = static_cast<uint64_t>(ullFileSize);
    const auto systemTime =
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                               fileTime - std::filesystem::file_time_type::clock::now());
    llModified = std::chrono::duration_cast<std::chrono::seconds>(systemTime.time_since_epoch()).count();
}

// Copies one whole line (read in pieces) from pIn to pOut, or skips it when
// pOut is null; false at the end of the file.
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

}  // namespace

CLogFileBase::CLogFileBase(size_t nRuleLength, std::string strHeaderTail, uint32_t ulHeaderLines)
    : m_nRuleLength(nRuleLength),
      m_strHeaderTail(std::move(strHeaderTail)),
      m_ulHeaderLines(ulHeaderLines),
      m_pFile(nullptr),
      m_lMode(0),
      m_ulSizeLimitKB(0)
{
}

CLogFileBase::~CLogFileBase()
{
    Close();
    m_lMode = 0;
}

std::string CLogFileBase::TimeText()
{
    const plat::SLocalTime now = plat::GetLocalTime();
    const int iHour = now.iHour > 12 ? now.iHour - 12 : now.iHour;
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%2d:%02d:%02d %s - %02d/%02d/%d", iHour, now.iMinute, now.iSecond,
                  now.iHour < 12 ? "AM" : "PM", now.iMonth, now.iDay, now.iYear);
    return szText;
}

void CLogFileBase::WriteRule(std::FILE* pFile) const
{
    for (size_t i = 0; i < m_nRuleLength; ++i) {
        std::fputc('=', pFile);
    }
    std::fputc('\n', pFile);
}

// Lines 2 to 4 begin with their line feed; the calendar text ends line 4.
void CLogFileBase::WriteHeader(std::FILE* pFile, const std::string& strVersionFile) const
{
    const std::string strNative = plat::NativePath(strVersionFile);
    std::string strVersion = strVersionFile.empty() ? std::string() : plat::GetFileProductVersion(strNative);
    if (strVersion.size() > kMaxVersionLength) {
        strVersion.resize(kMaxVersionLength);
    }
    uint64_t ullSize = 0;
    int64_t llModified = 0;
    if (!strVersionFile.empty()) {
        FileStatus(strNative, ullSize, llModified);
    }
    std::fprintf(pFile, "Opening Log File. Current time is %s", TimeText().c_str());
    std::fprintf(pFile, "\n%s Version %s", strVersionFile.c_str(), strVersion.c_str());
    std::fprintf(pFile, "\n%s File Size %llu bytes", strVersionFile.c_str(), static_cast<unsigned long long>(ullSize));
    std::fprintf(pFile, "\n%s Time modified : %s", strVersionFile.c_str(), plat::CalendarText(llModified).c_str());
    std::fputs(m_strHeaderTail.c_str(), pFile);
    WriteRule(pFile);
}

bool CLogFileBase::Open(const std::string& strPath, int32_t lMode, const std::string& strVersionFile,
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
    // Binary, so that every line ends in a single line feed on every system.
    std::FILE* pFile = std::fopen(m_strPath.c_str(), lMode < 0 ? "ab" : "wb");
    if (pFile == nullptr) {
        m_lock.Unlock();
        return false;
    }
    WriteHeader(pFile, strVersionFile);
    m_lMode = lMode;
    m_pFile = pFile;
    m_lock.Unlock();
    return true;
}

bool CLogFileBase::Close()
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
        std::fprintf(pFile, "Closing Log File. Current time is %s\n\n", TimeText().c_str());
        bResult = std::fclose(pFile) == 0;
        // The stream is gone even when its close failed; never use it again.
        m_pFile = nullptr;
        m_lMode = 0;
        if (bResult && m_ulSizeLimitKB != 0) {
            Trim();
        }
    }
    m_lock.Unlock();
    return bResult;
}

std::FILE* CLogFileBase::LockFile()
{
    if (!IsOpen() || !m_lock.Lock(kLockWaitMs)) {
        return nullptr;
    }
    // Tested again: Close may have run while this writer waited.
    std::FILE* pFile = m_pFile.load();
    if (pFile == nullptr) {
        m_lock.Unlock();
    }
    return pFile;
}

// Keeps the header block and the newest whole lines of at most
// limit * 1024 + kTrimSlackBytes bytes after it. Runs after the close, under
// the lock.
void CLogFileBase::Trim() const
{
    std::error_code ec;
    const uintmax_t ullSize = std::filesystem::file_size(m_strPath, ec);
    if (ec) {
        return;
    }
    const uintmax_t ullLimit = static_cast<uintmax_t>(m_ulSizeLimitKB) * 1024u + kTrimSlackBytes;
    if (ullSize <= ullLimit) {
        return;
    }
    const std::string strTemp = m_strPath + ".tmp";
    std::FILE* pIn = std::fopen(m_strPath.c_str(), "rb");
    if (pIn == nullptr) {
        return;
    }
    std::FILE* pOut = std::fopen(strTemp.c_str(), "wb");
    if (pOut == nullptr) {
        std::fclose(pIn);
        return;
    }
    for (uint32_t i = 0; i < m_ulHeaderLines; ++i) {
        if (!CopyLine(pIn, pOut)) {
            break;
        }
    }
    // The cut: never inside the header block; a cut in the middle of a line
    // drops the rest of that line, so only whole lines follow.
    const int64_t llHeaderEnd = plat::TellFile(pIn);
    const int64_t llCut = static_cast<int64_t>(ullSize - ullLimit);
    bool bSeekOk = llHeaderEnd >= 0;
    // A cut that falls inside the header keeps everything after the header:
    // the read position already stands there.
    if (bSeekOk && llCut > llHeaderEnd) {
        bSeekOk = plat::SeekFile(pIn, llCut - 1, SEEK_SET);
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
    if (std::fclose(pOut) != 0) {
        std::remove(strTemp.c_str());
        return;
    }
    if (std::remove(m_strPath.c_str()) == 0) {
        std::rename(strTemp.c_str(), m_strPath.c_str());
    }
}
