/*
 * Keeps an INI text as a list of lines, each with its text and what it was recognised as, so that
 * an edit leaves the other lines' text as it was read. Parse fills the list and Text joins it
 * again; GetString and Edit narrow their search to one section with FindSection, and GetInt reads
 * its number through GetString. A lookup by name ignores ASCII case and takes the first match, so
 * a repeated section or key further down is not reached. Results go into the caller's buffer, cut
 * to its size.
 */
#include "platform/IniText.h"

#include <cstring>

namespace plat {

namespace {

std::string Trim(const std::string& strText)
{
    const size_t nStart = strText.find_first_not_of(" \t");
    if (nStart == std::string::npos) {
        return std::string();
    }
    const size_t nEnd = strText.find_last_not_of(" \t");
    return strText.substr(nStart, nEnd - nStart + 1);
}

// The value of a key line: trimmed, and without matching quotes.
std::string ValueOf(const std::string& strLine)
{
    // Splits at the first '=', so later ones belong to the value: "a=b=c" gives "b=c". Callers
    // pass key lines, which hold one.
    std::string strValue = Trim(strLine.substr(strLine.find('=') + 1));
    // The size test keeps a lone quote from counting as both ends. One pair is removed after
    // trimming, so blanks inside the quotes survive.
    if (strValue.size() >= 2 && (strValue.front() == '"' || strValue.front() == '\'') &&
        strValue.back() == strValue.front()) {
        strValue = strValue.substr(1, strValue.size() - 2);
    }
    return strValue;
}

// A text as the caller sees it: up to its first NUL, if it holds one.
size_t CallerLength(const std::string& strText)
{
    const size_t nNul = strText.find('\0');
    return nNul == std::string::npos ? strText.size() : nNul;
}

// Copies a single text, cut to the buffer.
uint32_t CopyText(const std::string& strText, char* pszBuffer, uint32_t ulSize)
{
    if (pszBuffer == nullptr || ulSize == 0) {
        return 0;
    }
    const size_t nText = CallerLength(strText);
    // One byte is kept for the terminator: ten characters into a buffer of 4 copy 3 and answer 3.
    // ulSize is not 0 here, so the subtraction cannot wrap.
    const size_t nCopy = nText < ulSize - 1 ? nText : ulSize - 1;
    std::memcpy(pszBuffer, strText.data(), nCopy);
    pszBuffer[nCopy] = '\0';
    return static_cast<uint32_t>(nCopy);
}

// Copies a list of names, each ended by a NUL, the list by one more; a list
// that does not fit is cut and ended by two NULs, answering ulSize - 2. A
// name with a NUL in it ends there, so that it does not read as two names.
uint32_t CopyList(const std::vector<std::string>& vNames, char* pszBuffer, uint32_t ulSize)
{
    if (pszBuffer == nullptr || ulSize == 0) {
        return 0;
    }
    std::string strList;
    for (const std::string& strName : vNames) {
        strList.append(strName, 0, CallerLength(strName));
        strList += '\0';
    }
    // The extra byte is the list's closing NUL: "A" and "BC" make 5 bytes with their own NULs, so
    // they need a buffer of 6 and answer 5.
    if (strList.size() + 1 <= ulSize) {
        std::memcpy(pszBuffer, strList.data(), strList.size());
        pszBuffer[strList.size()] = '\0';
        // An empty list has no name's NUL before the closing one, so the second is written here
        // for readers that look for two.
        if (strList.empty() && ulSize > 1) {
            pszBuffer[1] = '\0';
        }
        return static_cast<uint32_t>(strList.size());
    }
    // Below 2 there is no room for two NULs, and ulSize - 2 would wrap to a huge count.
    if (ulSize < 2) {
        pszBuffer[0] = '\0';
        return 0;
    }
    // The same 5 bytes with ulSize 5 copy 3, "A", NUL and "B", then get two NULs and answer 3.
    std::memcpy(pszBuffer, strList.data(), ulSize - 2);
    pszBuffer[ulSize - 2] = '\0';
    pszBuffer[ulSize - 1] = '\0';
    return ulSize - 2;
}

}  // namespace

bool CIniText::SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char ca = a[i];
        char cb = b[i];
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) {
            return false;
        }
    }
    return true;
}

// Classifies the trimmed text but stores the line untrimmed, so Text gives its indentation back.
// Blank lines, comments and lines without '=' get neither flag: they are kept, but lookups pass
// over them.
CIniText::SLine CIniText::MakeLine(const std::string& strText)
{
    SLine line;
    line.strText = strText;
    const std::string strTrimmed = Trim(strText);
    if (strTrimmed.empty() || strTrimmed[0] == ';') {
        return line;
    }
    if (strTrimmed[0] == '[') {
        const size_t nClose = strTrimmed.find(']');
        line.bSection = true;
        // Without a ']' the rest of the line is the name, so "[abc" opens section "abc"; anything
        // after a ']' is ignored.
        line.strSection = Trim(strTrimmed.substr(1, nClose == std::string::npos ? std::string::npos : nClose - 1));
        return line;
    }
    const size_t nEq = strTrimmed.find('=');
    if (nEq != std::string::npos) {
        line.bKey = true;
        line.strKey = Trim(strTrimmed.substr(0, nEq));
    }
    return line;
}

void CIniText::Parse(const char* pText, size_t nSize)
{
    m_lines.clear();
    m_bCrLf = false;
    size_t nPos = 0;
    while (nPos < nSize) {
        const void* pEnd = std::memchr(pText + nPos, '\n', nSize - nPos);
        const size_t nEnd = pEnd != nullptr ? static_cast<size_t>(static_cast<const char*>(pEnd) - pText) : nSize;
        std::string strText(pText + nPos, nEnd - nPos);
        // Steps over the '\n'. A text ending in one adds no empty line, so "a" and "a" with a line
        // feed both give one line.
        nPos = nEnd < nSize ? nEnd + 1 : nSize;
        if (!strText.empty() && strText.back() == '\r') {
            strText.pop_back();
            // A single CR LF ending is enough for Text to write CR LF after every line.
            m_bCrLf = true;
        }
        m_lines.push_back(MakeLine(strText));
    }
}

std::string CIniText::Text() const
{
    std::string strText;
    for (const SLine& line : m_lines) {
        strText += line.strText;
        strText += m_bCrLf ? "\r\n" : "\n";
    }
    return strText;
}

// [first, last) lines of the first section of that name; false when absent.
bool CIniText::FindSection(const std::string& strSectionArg, size_t& nFirst, size_t& nLast) const
{
    const std::string strSection = Trim(strSectionArg);
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].bSection && SameName(m_lines[i].strSection, strSection)) {
            nFirst = i;
            nLast = i + 1;
            // nFirst is the header itself, so callers search from nFirst + 1. Lines above the
            // first header belong to no section and are not found by key.
            while (nLast < m_lines.size() && !m_lines[nLast].bSection) {
                ++nLast;
            }
            return true;
        }
    }
    return false;
}

uint32_t CIniText::GetString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                             uint32_t ulSize) const
{
    if (pszSection == nullptr) {
        std::vector<std::string> vSections;
        for (const SLine& line : m_lines) {
            if (line.bSection) {
                vSections.push_back(line.strSection);
            }
        }
        return CopyList(vSections, pszBuffer, ulSize);
    }
    size_t nFirst = 0;
    size_t nLast = 0;
    const bool bSection = FindSection(pszSection, nFirst, nLast);
    if (pszKey == nullptr) {
        std::vector<std::string> vKeys;
        for (size_t i = nFirst + 1; bSection && i < nLast; ++i) {
            if (m_lines[i].bKey) {
                vKeys.push_back(m_lines[i].strKey);
            }
        }
        return CopyList(vKeys, pszBuffer, ulSize);
    }
    for (size_t i = nFirst + 1; bSection && i < nLast; ++i) {
        // A key that is present with an empty value ends the search here and answers 0; the
        // default is used just for an absent key or section.
        if (m_lines[i].bKey && SameName(m_lines[i].strKey, Trim(pszKey))) {
            return CopyText(ValueOf(m_lines[i].strText), pszBuffer, ulSize);
        }
    }
    // The default loses its trailing blanks, as on Windows.
    std::string strDefault = pszDefault ? pszDefault : "";
    const size_t nEnd = strDefault.find_last_not_of(' ');
    strDefault.erase(nEnd == std::string::npos ? 0 : nEnd + 1);
    return CopyText(strDefault, pszBuffer, ulSize);
}

int32_t CIniText::GetInt(const char* pszSection, const char* pszKey, int32_t lDefault) const
{
    char szValue[64];
    // A length of 0 covers an absent key and an empty value alike, and both give lDefault. A value
    // without leading digits, such as "abc", passes this test and gives 0.
    if (pszSection == nullptr || pszKey == nullptr ||
        GetString(pszSection, pszKey, "", szValue, sizeof(szValue)) == 0) {
        return lDefault;
    }
    // Leading blanks, a sign, then decimal digits ("0x" for hexadecimal).
    const char* p = szValue;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    bool bNegative = false;
    if (*p == '-' || *p == '+') {
        bNegative = *p == '-';
        ++p;
    }
    // A leading 0 alone does not mean octal: "010" is 10, while "0x10" is 16.
    uint32_t ulBase = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        ulBase = 16;
        p += 2;
    }
    uint32_t ulValue = 0;
    for (;; ++p) {
        uint32_t ulDigit;
        if (*p >= '0' && *p <= '9') {
            ulDigit = static_cast<uint32_t>(*p - '0');
        } else if (ulBase == 16 && *p >= 'a' && *p <= 'f') {
            ulDigit = static_cast<uint32_t>(*p - 'a' + 10);
        } else if (ulBase == 16 && *p >= 'A' && *p <= 'F') {
            ulDigit = static_cast<uint32_t>(*p - 'A' + 10);
        } else {
            // The first other character ends the number without an error, so "12ab" is 12.
            break;
        }
        ulValue = ulValue * ulBase + ulDigit;  // wraps as the 32-bit original does
    }
    // Negating in unsigned arithmetic avoids signed overflow: "-5" becomes 4294967291, which
    // converts to -5.
    return static_cast<int32_t>(bNegative ? 0u - ulValue : ulValue);
}

// A null key deletes the whole section and a null value deletes the key; otherwise the key is set.
// False means that there was nothing to delete and the lines are unchanged. pszSection must not be
// null, as a std::string is made from it.
bool CIniText::Edit(const char* pszSection, const char* pszKey, const char* pszValue)
{
    size_t nFirst = 0;
    size_t nLast = 0;
    const bool bSection = FindSection(pszSection, nFirst, nLast);

    if (pszKey == nullptr) {
        if (!bSection) {
            return false;  // nothing to delete
        }
        // Takes the header and everything up to the next header, comments and blank lines
        // included.
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(nFirst),
                      m_lines.begin() + static_cast<std::ptrdiff_t>(nLast));
        return true;
    }
    const std::string strKey = Trim(pszKey);
    // The line count serves as "not found", since no valid index reaches it.
    size_t nKeyLine = m_lines.size();
    for (size_t i = nFirst + 1; bSection && i < nLast; ++i) {
        if (m_lines[i].bKey && SameName(m_lines[i].strKey, strKey)) {
            nKeyLine = i;
            break;
        }
    }
    const bool bKey = nKeyLine < m_lines.size();
    if (pszValue == nullptr) {
        if (!bKey) {
            return false;
        }
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(nKeyLine));
        return true;
    }
    const SLine keyLine = MakeLine(strKey + "=" + pszValue);
    if (bKey) {
        // Replaces the whole line, so its old spacing, quotes and spelling of the key give way to
        // the caller's.
        m_lines[nKeyLine] = keyLine;
    } else if (bSection) {
        // After the section's last non-blank line.
        size_t nInsert = nLast;
        // Keeps the blank lines before the next header below the new key: header 0, key 1, blank 2
        // and next header 3 insert at 2. The bound stops the walk just after the section's own
        // header.
        while (nInsert > nFirst + 1 && Trim(m_lines[nInsert - 1].strText).empty()) {
            --nInsert;
        }
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(nInsert), keyLine);
    } else {
        // Building the header through MakeLine sets its section flag, so that later lookups find
        // it without another Parse.
        m_lines.push_back(MakeLine(std::string("[") + pszSection + "]"));
        m_lines.push_back(keyLine);
    }
    return true;
}

}  // namespace plat
