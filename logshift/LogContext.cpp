#include "logshift/LogContext.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "logshift/LogText.h"

CLogContext::~CLogContext()
{
    CloseInput();
    CloseOutput();
}

CLogContext& CLogContext::Conversion()
{
    static CLogContext s_context;
    return s_context;
}

void CLogContext::Reset()
{
    CloseInput();
    CloseOutput();
    m_strOutputPath.clear();
    m_lProgressStep = 0;
    m_lLastReportPos = 0;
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
    CloseInput();
    m_pInput = std::fopen(pszPath, "rb");
    if (m_pInput == nullptr) {
        return LOGSHIFT_ERR_INPUT;
    }
    long lSize = -1;
    if (std::fseek(m_pInput, 0, SEEK_END) == 0) {
        lSize = std::ftell(m_pInput);
    }
    if (lSize <= 0 || std::fseek(m_pInput, 0, SEEK_SET) != 0) {
        CloseInput();
        return LOGSHIFT_ERR_INPUT;
    }
    m_strInputPath = pszPath;
    m_lProgressStep = lSize / 5;
    m_lLastReportPos = 0;
    m_lReports = 0;
    return LOGSHIFT_OK;
}

int32_t CLogContext::CreateOutput(const char* pszPath, const char* pszExt)
{
    if (pszPath == nullptr) {
        return LOGSHIFT_ERR_OUTPUT;
    }
    int32_t lResult = CheckExtension(pszPath, pszExt);
    if (lResult != LOGSHIFT_OK) {
        return lResult;
    }
    CloseOutput();
    m_strOutputPath.clear();
    std::error_code ec;
    if (!m_strInputPath.empty() &&
        std::filesystem::equivalent(std::filesystem::path(m_strInputPath), std::filesystem::path(pszPath), ec)) {
        return LOGSHIFT_ERR_OUTPUT;  // would truncate the input being read
    }
    m_pOutput = std::fopen(pszPath, "w");
    if (m_pOutput == nullptr) {
        return LOGSHIFT_ERR_OUTPUT;
    }
    m_strOutputPath = pszPath;
    return LOGSHIFT_OK;
}

void CLogContext::DeleteOutput()
{
    CloseOutput();
    if (!m_strOutputPath.empty()) {
        std::remove(m_strOutputPath.c_str());
        m_strOutputPath.clear();
    }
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

bool CLogContext::NextRecordLine(std::string& strLine, int32_t& lResult)
{
    const int iRead = CLogText::ReadLine(m_pInput, strLine);
    if (iRead == 0) {
        m_bEnd = true;
        lResult = LOGSHIFT_OK;
    } else if (iRead < 0) {
        lResult = LOGSHIFT_ERR_LINE;
    }
    return iRead > 0;
}

void CLogContext::NoteRecord(double dTime)
{
    ++m_ulRecordCount;
    if (m_bFirstRecord) {
        m_dFirstTime = dTime;
        m_bFirstRecord = false;
    }
    m_dLastTime = dTime;
}
