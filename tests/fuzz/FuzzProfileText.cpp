// Feeds arbitrary bytes to the profile (INI) reader, as the profile calls
// read a file, and asks it what those calls ask: the sections, each
// section's keys and values and numbers, into buffers of every size. Checks
// the caller's rules beside memory safety: nothing is written past the
// buffer, a count matches the terminated text, a value is a piece of the
// file's text or the default, and a written key reads back while the other
// keys keep their values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/IniText.h"

using plat::CIniText;

namespace {

const uint32_t kBufferSize = 300;
const char kGuard = '#';

void Check(bool bHolds)
{
    if (!bHolds) {
        __builtin_trap();
    }
}

// The list of names that GetString answers for a null section or key.
std::vector<std::string> Names(const CIniText& ini, const char* pszSection)
{
    std::vector<char> buffer(kBufferSize + 1, kGuard);
    const uint32_t ulCount = ini.GetString(pszSection, nullptr, "", buffer.data(), kBufferSize);
    Check(buffer[kBufferSize] == kGuard);
    // Each name ends with a NUL, the list with one more; a list cut to the
    // buffer ends with two NULs behind the answered count.
    Check(ulCount < kBufferSize && buffer[ulCount] == '\0');
    const bool bCut = ulCount == kBufferSize - 2 && buffer[ulCount + 1] == '\0';
    Check(ulCount == 0 ? buffer[1] == '\0' : buffer[ulCount - 1] == '\0' || bCut);
    std::vector<std::string> vNames;
    for (size_t nPos = 0; nPos < ulCount;) {
        const std::string strName(buffer.data() + nPos);
        vNames.push_back(strName);
        nPos += strName.size() + 1;
    }
    return vNames;
}

// GetString for a key into a buffer of ulSize characters.
std::string Value(const CIniText& ini, const char* pszSection, const char* pszKey, const char* pszDefault,
                  uint32_t ulSize)
{
    std::vector<char> buffer(ulSize + 1, kGuard);
    const uint32_t ulCount = ini.GetString(pszSection, pszKey, pszDefault, buffer.data(), ulSize);
    Check(buffer[ulSize] == kGuard);
    if (ulSize == 0) {
        Check(ulCount == 0);
        return std::string();
    }
    Check(ulCount < ulSize && std::strlen(buffer.data()) == ulCount);
    return std::string(buffer.data(), ulCount);
}

bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

// A section and key of the text with their value, as the reader answers them.
struct SEntry {
    std::string strSection;
    std::string strKey;
    std::string strValue;
};

// A name that the writer puts on a line of its own and the reader finds
// again: no line end, no NUL, and nothing that the reader takes for
// something else.
std::string Printable(const std::string& strText, const char* pszAvoid)
{
    std::string strOut;
    for (char c : strText) {
        if (c != '\n' && c != '\r' && c != '\0' && std::strchr(pszAvoid, c) == nullptr) {
            strOut += c;
        }
    }
    const size_t nStart = strOut.find_first_not_of(" \t");
    strOut.erase(0, nStart == std::string::npos ? strOut.size() : nStart);
    strOut.erase(strOut.find_last_not_of(" \t") + 1);
    return strOut;
}

// A name as lookups compare it: without surrounding blanks, in lower case.
std::string LookupName(std::string strText)
{
    const size_t nStart = strText.find_first_not_of(" \t");
    strText.erase(0, nStart == std::string::npos ? strText.size() : nStart);
    strText.erase(strText.find_last_not_of(" \t") + 1);
    for (char& c : strText) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return strText;
}

// Expected value of a written text: trimmed, without matching quotes.
std::string Unquoted(const std::string& strTrimmed)
{
    if (strTrimmed.size() >= 2 && (strTrimmed.front() == '"' || strTrimmed.front() == '\'') &&
        strTrimmed.back() == strTrimmed.front()) {
        return strTrimmed.substr(1, strTrimmed.size() - 2);
    }
    return strTrimmed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const char* pText = reinterpret_cast<const char*>(pData);
    const std::string strInput(pText, nSize);
    CIniText ini;
    ini.Parse(pText, nSize);

    // The text writes back to a text that reads the same.
    const std::string strText = ini.Text();
    CIniText again;
    again.Parse(strText.data(), strText.size());
    Check(again.Text() == strText);

    std::vector<SEntry> vEntries;
    // A name is listed whole, not in pieces: at most one section per '[' and
    // one key per '='.
    const std::vector<std::string> vSections = Names(ini, nullptr);
    const size_t nBrackets = static_cast<size_t>(std::count(strInput.begin(), strInput.end(), '['));
    const size_t nEquals = static_cast<size_t>(std::count(strInput.begin(), strInput.end(), '='));
    Check(vSections.size() <= nBrackets);
    for (const std::string& strSection : vSections) {
        Check(Contains(strInput, strSection));
        const std::vector<std::string> vKeys = Names(ini, strSection.c_str());
        Check(vKeys.size() <= nEquals);
        for (const std::string& strKey : vKeys) {
            Check(Contains(strInput, strKey));
            // (A name with a NUL in it is listed in pieces: those may find no
            // value, and the empty default is part of any text.)
            const std::string strValue = Value(ini, strSection.c_str(), strKey.c_str(), "", kBufferSize);
            Check(Contains(strInput, strValue));
            // Smaller buffers answer the value's beginning.
            for (uint32_t ulSize : {0u, 1u, 2u, static_cast<uint32_t>(strValue.size())}) {
                const std::string strCut = Value(ini, strSection.c_str(), strKey.c_str(), "", ulSize);
                Check(strValue.compare(0, strCut.size(), strCut) == 0);
            }
            (void)ini.GetInt(strSection.c_str(), strKey.c_str(), -1);
            if (vEntries.size() < 16) {
                vEntries.push_back(SEntry{strSection, strKey, strValue});
            }
        }
    }
    // A missing key answers the default less its trailing blanks.
    Check(Value(ini, "\x01missing", "key", "dflt  ", 16) == "dflt" || !vSections.empty());

    // Write a key made of the input's end, then read everything again.
    const size_t nTail = nSize < 24 ? nSize : 24;
    const std::string strSection = Printable(strInput.substr(nSize - nTail, nTail / 3), "[]");
    const std::string strKey = Printable(strInput.substr(nSize - nTail + nTail / 3, nTail / 3), "=[;");
    const std::string strValue = Printable(strInput.substr(nSize - nTail + 2 * (nTail / 3)), "");
    if (!strSection.empty() && !strKey.empty()) {
        Check(ini.Edit(strSection.c_str(), strKey.c_str(), strValue.c_str()));
        const std::string strWritten = ini.Text();
        CIniText written;
        written.Parse(strWritten.data(), strWritten.size());
        Check(Value(written, strSection.c_str(), strKey.c_str(), "<none>", kBufferSize) == Unquoted(strValue));
        for (const SEntry& entry : vEntries) {
            if (LookupName(entry.strSection) == LookupName(strSection) &&
                LookupName(entry.strKey) == LookupName(strKey)) {
                continue;  // the key just written
            }
            Check(Value(written, entry.strSection.c_str(), entry.strKey.c_str(), "", kBufferSize) == entry.strValue);
        }
    }
    return 0;
}
