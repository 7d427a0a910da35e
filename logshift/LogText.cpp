/*
 * Turns raw log input into lines, tokens and typed values for the readers. ReadLine and NextLine
 * both feed TakeLine one byte at a time, so files and buffers split alike, and ReadLines repeats
 * ReadLine for headers. Lines keep their line end until DropLineEnd, HeaderText or Trim removes
 * it. The number parsers write their output only on success, so a failed call leaves the caller's
 * value untouched.
 */
#include "logshift/LogText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The one line rule of the readers, for files and buffers alike: a line runs
// to and includes its line feed, or to the end of the input. fnNext answers
// the next byte, or EOF at the end (bError set on a read error).
template <typename FNext>
int TakeLine(FNext fnNext, std::string& strLine)
{
    strLine.clear();
    for (;;) {
        bool bError = false;
        const int iChar = fnNext(bError);
        if (iChar == EOF) {
            if (bError) {
                return -1;
            }
            // A last line without a line feed still counts as a line; 0 is answered only when no
            // byte was left.
            return strLine.empty() ? 0 : 1;
        }
        strLine += static_cast<char>(iChar);
        if (iChar == '\n') {
            return 1;
        }
        // Tested after the line feed check, so 8191 characters plus a line feed pass, while an
        // 8192nd character other than a line feed fails. The rest of an overlong line stays
        // unread.
        if (strLine.size() > CLogText::kMaxLineLength) {
            return -1;
        }
    }
}

}  // namespace

int CLogText::ReadLine(std::FILE* pFile, std::string& strLine)
{
    if (pFile == nullptr) {
        strLine.clear();
        return -1;
    }
    return TakeLine(
        [pFile](bool& bError) {
            const int iChar = std::fgetc(pFile);
            // fgetc answers EOF for both the end of the file and a failure; ferror tells them
            // apart.
            bError = iChar == EOF && std::ferror(pFile) != 0;
            return iChar;
        },
        strLine);
}

int CLogText::NextLine(const char* pcBuffer, size_t uiSize, size_t& uiPos, std::string& strLine)
{
    // The cast through unsigned char keeps a 0xFF byte at 255; as a negative char it could equal
    // EOF and end the input early.
    return TakeLine(
        [&](bool&) { return uiPos < uiSize ? static_cast<int>(static_cast<unsigned char>(pcBuffer[uiPos++])) : EOF; },
        strLine);
}

void CLogText::ReadLines(std::FILE* pFile, size_t uiCount, std::vector<std::string>& vLines)
{
    vLines.clear();
    std::string strLine;
    while (vLines.size() < uiCount && ReadLine(pFile, strLine) == 1) {
        vLines.push_back(strLine);
    }
}

bool CLogText::HeaderText(const std::string& strLine, std::string& strText)
{
    strText = DropLineEnd(strLine);
    // strText is filled even when the answer is false.
    return strText.size() <= kMaxHeaderLength;
}

bool CLogText::Tokenize(const std::string& strLine, const char* pszDelims, size_t ulExpected,
                        std::vector<std::string>& vTokens)
{
    vTokens.clear();
    size_t ulPos = 0;
    const size_t ulLen = strLine.size();
    while (ulPos < ulLen) {
        // strchr also finds the terminator of pszDelims, so without the extra test a zero byte in
        // the line would count as a delimiter. The token loop below makes the same exception.
        while (ulPos < ulLen && std::strchr(pszDelims, strLine[ulPos]) != nullptr && strLine[ulPos] != '\0') {
            ++ulPos;
        }
        if (ulPos >= ulLen) {
            break;
        }
        size_t ulEnd = ulPos;
        while (ulEnd < ulLen && (strLine[ulEnd] == '\0' || std::strchr(pszDelims, strLine[ulEnd]) == nullptr)) {
            ++ulEnd;
        }
        if (ulEnd - ulPos > kMaxTokenLength) {
            return false;
        }
        // Checked before the token is added, so on failure vTokens still holds the tokens accepted
        // so far.
        if (vTokens.size() >= ulExpected || vTokens.size() >= kMaxTokens) {
            return false;
        }
        vTokens.emplace_back(strLine, ulPos, ulEnd - ulPos);
        ulPos = ulEnd;
    }
    // kMaxTokens as the expected count means "any number", including none for an empty line. Any
    // other value must match exactly, which lets callers index the tokens without a further size
    // check.
    return ulExpected == kMaxTokens ? vTokens.size() <= kMaxTokens : vTokens.size() == ulExpected;
}

std::string CLogText::DropLineEnd(const std::string& strText)
{
    std::string strOut = strText;
    if (!strOut.empty() && strOut.back() == '\n') {
        strOut.pop_back();
    }
    // Runs after the line feed is gone, since in "\r\n" the carriage return is last only then.
    if (!strOut.empty() && strOut.back() == '\r') {
        strOut.pop_back();
    }
    return strOut;
}

std::string CLogText::Trim(const std::string& strText)
{
    std::string strOut = DropLineEnd(strText);
    size_t ulStart = strOut.find_first_not_of(' ');
    if (ulStart == std::string::npos) {
        return std::string();
    }
    size_t ulEnd = strOut.find_last_not_of(' ');
    return strOut.substr(ulStart, ulEnd - ulStart + 1);
}

bool CLogText::ParseInt(const std::string& strText, int32_t& lValue)
{
    if (strText.empty()) {
        return false;
    }
    errno = 0;
    char* pEnd = nullptr;
    long lParsed = std::strtol(strText.c_str(), &pEnd, 10);
    // The range test matters where long has 64 bits, as strtol then takes values beyond int32_t
    // without setting errno. The test on *pEnd refuses trailing text such as "12a".
    if (errno != 0 || pEnd == strText.c_str() || *pEnd != '\0' || lParsed < INT32_MIN || lParsed > INT32_MAX) {
        return false;
    }
    lValue = static_cast<int32_t>(lParsed);
    return true;
}

bool CLogText::ParseUnsigned(const std::string& strText, uint64_t& ullValue)
{
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // first character must be a digit.
    if (strText.empty() || strText[0] < '0' || strText[0] > '9') {
        return false;
    }
    errno = 0;
    char* pEnd = nullptr;
    unsigned long long ullParsed = std::strtoull(strText.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != '\0') {
        return false;
    }
    ullValue = ullParsed;
    return true;
}

bool CLogText::ParseHex(const std::string& strText, uint32_t& ulValue)
{
    // Keeps out blanks and signs as in ParseUnsigned. A "0x" prefix still passes, because strtoull
    // accepts it in base 16.
    if (strText.empty() || std::strchr("0123456789abcdefABCDEF", strText[0]) == nullptr) {
        return false;
    }
    errno = 0;
    char* pEnd = nullptr;
    unsigned long long ullParsed = std::strtoull(strText.c_str(), &pEnd, 16);
    if (errno != 0 || *pEnd != '\0' || ullParsed > UINT32_MAX) {
        return false;
    }
    ulValue = static_cast<uint32_t>(ullParsed);
    return true;
}

bool CLogText::ParseDouble(const std::string& strText, double& dValue)
{
    if (strText.empty()) {
        return false;
    }
    errno = 0;
    char* pEnd = nullptr;
    double dParsed = std::strtod(strText.c_str(), &pEnd);
    // An out-of-range value such as "1e999" sets errno and is refused.
    if (errno != 0 || pEnd == strText.c_str() || *pEnd != '\0') {
        return false;
    }
    dValue = dParsed;
    return true;
}

bool CLogText::ParseDirection(const std::string& strText, bool& bRx)
{
    if (strText == "Rx") {
        bRx = true;
    } else if (strText == "Tx") {
        bRx = false;
    } else {
        return false;
    }
    return true;
}
