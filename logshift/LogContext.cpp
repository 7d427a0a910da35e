/*
 * Carries the files and running state of one log job from opening to commit or removal. OpenInput
 * checks and opens the source; the output is either created in place by CreateOutput or written to
 * a side file by StageOutput, which CommitOutput renames over the target. ReadHeaderLines and
 * ReadRecordLine need an opened input and pass its text, together with the context, to a parser
 * callback. A non-empty m_strStagedPath marks the output as staged, and the cleanup methods branch
 * on it.
 */
#include "logshift/LogContext.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "logshift/LogText.h"
#include "platform/FileOffset.h"
#include "platform/FileOpen.h"

CLogContext::~CLogContext()
{
    CloseInput();
    DiscardStaged();
    CloseOutput();
}

CLogContext& CLogContext::Conversion()
{
    // Built on the first call and destroyed at normal process exit, when the destructor also
    // removes a staged file left uncommitted.
    static CLogContext s_context;
    return s_context;
}

void CLogContext::Reset()
{
    CloseInput();
    DiscardStaged();
    CloseOutput();
    m_strOutputPath.clear();
    m_llProgressStep = 0;
    m_llLastReportPos = 0;
    m_lReports = 0;
    m_start = SLogStart();
    m_frame.Clear();
    m_dFirstTime = 0.0;
    m_dLastTime = 0.0;
    m_dLastWritten = 0.0;
    m_bFirstRecord = true;
    m_ulRecordCount = 0;
    m_bEnd = false;
    m_vTokens.clear();
}

int32_t CLogContext::CheckExtension(const char* pszPath, const char* pszExt)
{
    size_t ulLen = std::strlen(pszPath);
    size_t ulExtLen = std::strlen(pszExt);
    // The second test keeps the unsigned subtraction below from wrapping. For "a.asc" with "asc"
    // the comparison starts at 5 - 3 = 2.
    if (ulLen < 5 || ulLen < ulExtLen) {
        return LOGSHIFT_ERR_PATH;
    }
    if (std::strcmp(pszPath + ulLen - ulExtLen, pszExt) != 0) {
        return LOGSHIFT_ERR_PATH;
    }
    return LOGSHIFT_OK;
}

int32_t CLogContext::OpenInput(const char* pszPath, const char* pszExt)
{
    if (pszPath == nullptr) {
        return LOGSHIFT_ERR_INPUT;
    }
    int32_t lResult = CheckExtension(pszPath, pszExt);
    if (lResult != LOGSHIFT_OK) {
        return lResult;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(pszPath), ec)) {
        return LOGSHIFT_ERR_INPUT;
    }
    // The earlier input is closed only after the new path has passed the checks above, so a path
    // refused there leaves it open.
    CloseInput();
    m_pInput = std::fopen(pszPath, "rb");
    if (m_pInput == nullptr) {
        return LOGSHIFT_ERR_INPUT;
    }
    // Stays -1 when the seek fails, so a failed seek and an empty file end in the same error
    // branch.
    int64_t llSize = -1;
    if (plat::SeekFile(m_pInput, 0, SEEK_END)) {
        llSize = plat::TellFile(m_pInput);
    }
    if (llSize <= 0 || !plat::SeekFile(m_pInput, 0, SEEK_SET)) {
        CloseInput();
        return LOGSHIFT_ERR_INPUT;
    }
    m_strInputPath = pszPath;
    // Integer division: 1003 bytes give a step of 200, and a file under 5 bytes gives 0.
    m_llProgressStep = llSize / 5;
    m_llLastReportPos = 0;
    m_lReports = 0;
    return LOGSHIFT_OK;
}

int32_t CLogContext::CheckOutputPath(const char* pszPath, const char* pszExt) const
{
    if (pszPath == nullptr) {
        return LOGSHIFT_ERR_OUTPUT;
    }
    int32_t lResult = CheckExtension(pszPath, pszExt);
    if (lResult != LOGSHIFT_OK) {
        return lResult;
    }
    std::error_code ec;
    // An output that does not exist yet compares as false and passes; the error code overload
    // keeps that case from throwing.
    if (!m_strInputPath.empty() &&
        std::filesystem::equivalent(std::filesystem::path(m_strInputPath), std::filesystem::path(pszPath), ec)) {
        return LOGSHIFT_ERR_OUTPUT;  // would replace the input being read
    }
    return LOGSHIFT_OK;
}

int32_t CLogContext::PrepareOutput(const char* pszPath, const char* pszExt)
{
    int32_t lResult = CheckOutputPath(pszPath, pszExt);
    if (lResult == LOGSHIFT_OK) {
        // Runs only after the checks succeeded, so a refused path leaves the earlier output open
        // and its staged file on disk.
        DiscardStaged();
        CloseOutput();
        m_strOutputPath.clear();
    }
    return lResult;
}

int32_t CLogContext::CreateOutput(const char* pszPath, const char* pszExt)
{
    int32_t lResult = PrepareOutput(pszPath, pszExt);
    if (lResult != LOGSHIFT_OK) {
        return lResult;
    }
    // Binary: the lines end in the line feeds that the writers print, on
    // every system.
    m_pOutput = std::fopen(pszPath, "wb");
    if (m_pOutput == nullptr) {
        return LOGSHIFT_ERR_OUTPUT;
    }
    // Set only once the file is open, so DeleteOutput cannot remove a file that this call failed
    // to create.
    m_strOutputPath = pszPath;
    return LOGSHIFT_OK;
}

int32_t CLogContext::StageOutput(const char* pszPath, const char* pszExt)
{
    int32_t lResult = PrepareOutput(pszPath, pszExt);
    if (lResult != LOGSHIFT_OK) {
        return lResult;
    }
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(std::filesystem::path(pszPath), ec);
    // The probe opens an existing file with "r+b", which demands write access but does not
    // truncate, so its content survives.
    if (std::filesystem::exists(status)) {
        // Only a file that could be written in place may be replaced.
        std::FILE* pEarlier = std::filesystem::is_regular_file(status) ? std::fopen(pszPath, "r+b") : nullptr;
        if (pEarlier == nullptr) {
            return LOGSHIFT_ERR_OUTPUT;
        }
        std::fclose(pEarlier);
    }
    // A new file beside the output, under a name that no other file has.
    const std::string strBase = std::string(pszPath) + ".part";
    // For "out.asc" the names tried are "out.asc.part", "out.asc.part1" and so on up to
    // "out.asc.part999". PrepareOutput has left m_pOutput null, so the loop ends at the first file
    // created.
    for (int i = 0; i < 1000 && m_pOutput == nullptr; ++i) {
        const std::string strStaged = i == 0 ? strBase : strBase + std::to_string(i);
        m_pOutput = plat::CreateNewFile(strStaged);
        if (m_pOutput != nullptr) {
            m_strStagedPath = strStaged;
        } else if (!std::filesystem::exists(std::filesystem::path(strStaged), ec)) {
            break;  // not a name taken: the folder does not take new files
        }
    }
    if (m_pOutput == nullptr) {
        return LOGSHIFT_ERR_OUTPUT;
    }
    m_strOutputPath = pszPath;
    return LOGSHIFT_OK;
}

// An in-place output has no staged path, so for it this only closes the file and reports whether
// that worked.
int32_t CLogContext::CommitOutput(int32_t lWriteFailure)
{
    int32_t lResult = LOGSHIFT_OK;
    if (m_pOutput != nullptr) {
        // Closing flushes the last buffered lines, so a full disk may show up only here. It has to
        // come before the rename, or an incomplete file could replace the target.
        if (std::fclose(m_pOutput) != 0) {
            lResult = lWriteFailure;
        }
        m_pOutput = nullptr;
    }
    if (!m_strStagedPath.empty()) {
        if (lResult == LOGSHIFT_OK) {
            std::error_code ec;
            std::filesystem::rename(std::filesystem::path(m_strStagedPath), std::filesystem::path(m_strOutputPath), ec);
            if (ec) {
                lResult = LOGSHIFT_ERR_OUTPUT;
            }
        }
        if (lResult != LOGSHIFT_OK) {
            std::remove(m_strStagedPath.c_str());
        }
        m_strStagedPath.clear();
    }
    // Committed or given up: the file at the path is no longer ours to delete.
    m_strOutputPath.clear();
    return lResult;
}

void CLogContext::DeleteOutput()
{
    CloseOutput();
    // While an output is staged, m_strOutputPath names the earlier file that must survive, so only
    // the side file is deleted.
    if (!m_strStagedPath.empty()) {
        DiscardStaged();
    } else if (!m_strOutputPath.empty()) {
        std::remove(m_strOutputPath.c_str());
    }
    m_strOutputPath.clear();
}

void CLogContext::DiscardStaged()
{
    // An in-place output is left open here, which is why Reset and PrepareOutput call CloseOutput
    // afterwards.
    if (m_strStagedPath.empty()) {
        return;
    }
    CloseOutput();
    std::remove(m_strStagedPath.c_str());
    m_strStagedPath.clear();
}

void CLogContext::CloseInput()
{
    if (m_pInput != nullptr) {
        std::fclose(m_pInput);
        m_pInput = nullptr;
    }
    m_strInputPath.clear();
}

void CLogContext::CloseOutput()
{
    if (m_pOutput != nullptr) {
        std::fclose(m_pOutput);
        m_pOutput = nullptr;
    }
}

int32_t CLogContext::ReadHeaderLines(size_t uiLines, int32_t (*pfnParse)(CLogContext&, const std::vector<std::string>&))
{
    std::vector<std::string> vLines;
    CLogText::ReadLines(m_pInput, uiLines, vLines);
    return pfnParse(*this, vLines);
}

int32_t CLogContext::ReadRecordLine(int32_t (*pfnParse)(CLogContext&, const std::string&))
{
    // Cleared before reading, so neither the end of the input nor an unreadable line leaves the
    // previous record's data behind.
    m_frame.Clear();
    std::string strLine;
    const int iRead = CLogText::ReadLine(m_pInput, strLine);
    // The end of the input also answers LOGSHIFT_OK, without calling the parser, so a caller must
    // test m_bEnd before using the frame.
    if (iRead == 0) {
        m_bEnd = true;
        return LOGSHIFT_OK;
    }
    if (iRead < 0) {
        return LOGSHIFT_ERR_LINE;
    }
    return pfnParse(*this, strLine);
}

void CLogContext::NoteRecord(double dTime)
{
    ++m_ulRecordCount;
    // A flag marks the first record because 0.0 is itself a possible time. Times 0.5, 1.0 and 2.5
    // leave first 0.5, last 2.5 and a count of 3.
    if (m_bFirstRecord) {
        m_dFirstTime = dTime;
        m_bFirstRecord = false;
    }
    m_dLastTime = dTime;
}
