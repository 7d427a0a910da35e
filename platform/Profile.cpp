// Profile (INI) files with the semantics of the Windows profile calls.
#include "platform/Profile.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/FileLock.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

// Reads and edits INI files as a list of lines that keep their original text, so comments, blank
// lines and order survive a rewrite. Each public read or write loads the file anew; nothing is
// cached between calls. Reads and writes in this process share one mutex, and a writer also holds
// a lock file from its read to its rename, so that no other writer's change is lost in between.
// Section and key names match without regard to case, and the first match wins.
struct SIniLine {
    std::string strText;     // the line as read, without its end
    std::string strSection;  // for a section header: the trimmed name
    std::string strKey;      // for a key line: the trimmed key
    bool bSection = false;
    bool bKey = false;
};

struct SIniFile {
    std::vector<SIniLine> lines;
    bool bCrLf = false;
};

// The mutex is deliberately not deleted, so a call made while static objects are being destroyed
// still finds it alive.
std::mutex& FileMutex()
{
    static std::mutex* pMutex = new std::mutex;
    return *pMutex;
}

std::string Trim(const std::string& strText)
{
    const size_t nStart = strText.find_first_not_of(" \t");
    if (nStart == std::string::npos) {
        return std::string();
    }
    const size_t nEnd = strText.find_last_not_of(" \t");
    return strText.substr(nStart, nEnd - nStart + 1);
}

// Folds only the letters A to Z, whatever the locale; other bytes, such as those of accented
// letters, must be identical.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char ca = a[i];
        char cb = b[i];
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) {
            return false;
        }
    }
    return true;
}

// The file a profile name means: a bare name lives in the Windows folder and
// matches a file there without regard to case, as on Windows.
fs::path ProfilePath(const char* pszFileName)
{
    const std::string strName = pszFileName ? pszFileName : "win.ini";
    if (strName.find('/') != std::string::npos || strName.find('\\') != std::string::npos) {
        return fs::path(NativePath(strName));
    }
    const fs::path folder(GetWindowsDirectory());
    fs::path exact = folder / strName;
    std::error_code ec;
    if (fs::exists(exact, ec)) {
        return exact;
    }
    // When the folder cannot be opened, ec takes the error and the loop has no entries. The exact
    // path is then the answer, which a writer can use to create the file.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (EqualNoCase(entry.path().filename().string(), strName)) {
            return entry.path();
        }
    }
    return exact;
}

// Classifies the line from strText. It sets flags but does not clear them, so it needs a fresh
// SIniLine. A line that is neither header nor key stays unflagged and is kept only for rewriting.
void ParseLine(SIniLine& line)
{
    const std::string strTrimmed = Trim(line.strText);
    if (strTrimmed.empty() || strTrimmed[0] == ';') {
        return;
    }
    if (strTrimmed[0] == '[') {
        const size_t nClose = strTrimmed.find(']');
        line.bSection = true;
        // For "[Abc]" the bracket is at 4, so 3 characters are taken. Text after the bracket is
        // ignored, and without a bracket the rest of the line is the name.
        line.strSection = Trim(strTrimmed.substr(1, nClose == std::string::npos ? std::string::npos : nClose - 1));
        return;
    }
    const size_t nEq = strTrimmed.find('=');
    if (nEq != std::string::npos) {
        // The first '=' divides the line: "a = b=c" has the key "a", and the rest belongs to the
        // value.
        line.bKey = true;
        line.strKey = Trim(strTrimmed.substr(0, nEq));
    }
}

// Answers false with no lines when the file cannot be opened. The callers here ignore that and go
// on as with an empty file.
bool ReadIni(const fs::path& path, SIniFile& ini)
{
    ini.lines.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::string strText;
    while (std::getline(file, strText)) {
        if (!strText.empty() && strText.back() == '\r') {
            strText.pop_back();
            // A single CR LF line is enough to make WriteIni end every line of the file that way.
            ini.bCrLf = true;
        }
        SIniLine line;
        line.strText = strText;
        ParseLine(line);
        ini.lines.push_back(std::move(line));
    }
    return true;
}

// Writes a temporary file beside the target and renames it over it, so a reader opens either the
// old or the new content, not half of one. On failure the old file stays in place.
bool WriteIni(const fs::path& path, const SIniFile& ini)
{
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
    }
    static std::atomic<uint32_t> s_ulNext{0};
    // The process id separates processes and the counter separates calls. Being in the target's
    // folder keeps the rename within one file system.
    const fs::path tmp = path.string() + ".tmp." + std::to_string(GetProcessId()) + "." + std::to_string(s_ulNext++);
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        if (!file) {
            return false;
        }
        for (const SIniLine& line : ini.lines) {
            file << line.strText << (ini.bCrLf ? "\r\n" : "\n");
        }
        // Flushing brings a late write error, such as a full disk, into the stream state before
        // the rename can replace the good file.
        file.flush();
        if (!file) {
            file.close();
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// The value of a key line: trimmed, and without matching quotes.
std::string ValueOf(const SIniLine& line)
{
    // Requires a key line, which surely has an '='. One matching pair of quotes goes, so "k = 'a
    // b' " gives a b; the size test keeps a lone quote as it is.
    std::string strValue = Trim(line.strText.substr(line.strText.find('=') + 1));
    if (strValue.size() >= 2 && (strValue.front() == '"' || strValue.front() == '\'') &&
        strValue.back() == strValue.front()) {
        strValue = strValue.substr(1, strValue.size() - 2);
    }
    return strValue;
}

// [first, last) lines of the first section of that name; false when absent.
bool FindSection(const SIniFile& ini, const std::string& strSectionArg, size_t& nFirst, size_t& nLast)
{
    const std::string strSection = Trim(strSectionArg);
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        if (ini.lines[i].bSection && EqualNoCase(ini.lines[i].strSection, strSection)) {
            nFirst = i;
            nLast = i + 1;
            while (nLast < ini.lines.size() && !ini.lines[nLast].bSection) {
                ++nLast;
            }
            return true;
        }
    }
    return false;
}

// Copies a single text, cut to the buffer.
uint32_t CopyText(const std::string& strText, char* pszBuffer, uint32_t ulSize)
{
    if (pszBuffer == nullptr || ulSize == 0) {
        return 0;
    }
    // One byte is kept for the NUL: "hello" with ulSize 4 stores "hel" and answers 3. The check
    // above keeps ulSize - 1 from wrapping.
    const size_t nCopy = strText.size() < ulSize - 1 ? strText.size() : ulSize - 1;
    std::memcpy(pszBuffer, strText.data(), nCopy);
    pszBuffer[nCopy] = '\0';
    return static_cast<uint32_t>(nCopy);
}

// Copies a list of names, each ended by a NUL, the list by one more; a list
// that does not fit is cut and ended by two NULs, answering ulSize - 2.
uint32_t CopyList(const std::vector<std::string>& vNames, char* pszBuffer, uint32_t ulSize)
{
    if (pszBuffer == nullptr || ulSize == 0) {
        return 0;
    }
    std::string strList;
    for (const std::string& strName : vNames) {
        strList += strName;
        strList += '\0';
    }
    // The names A and BC take 5 bytes with their NULs and need a buffer of 6, answering 5. With 5
    // bytes, the first 3 are copied, two NULs follow and the answer is 3.
    if (strList.size() + 1 <= ulSize) {
        std::memcpy(pszBuffer, strList.data(), strList.size());
        pszBuffer[strList.size()] = '\0';
        // An empty list has no name's NUL to pair with the closing one, so a second is added where
        // there is room.
        if (strList.empty() && ulSize > 1) {
            pszBuffer[1] = '\0';
        }
        return static_cast<uint32_t>(strList.size());
    }
    if (ulSize < 2) {
        pszBuffer[0] = '\0';
        return 0;
    }
    std::memcpy(pszBuffer, strList.data(), ulSize - 2);
    pszBuffer[ulSize - 2] = '\0';
    pszBuffer[ulSize - 1] = '\0';
    return ulSize - 2;
}

}  // namespace

std::string GetWindowsDirectory()
{
    return GetSetting("KVX_WINDOWS_DIR", GetSetting("HOME", "/tmp") + "/.kvx/windows");
}

// A null section lists the section names and a null key lists the section's keys; otherwise the
// value is copied, or the default when section or key is absent.
uint32_t GetPrivateProfileString(const char* pszSection, const char* pszKey, const char* pszDefault,
                                 char* pszBuffer, uint32_t ulSize, const char* pszFileName)
{
    SIniFile ini;
    {
        // The lock covers only the file access; everything after works on the local copy.
        std::lock_guard<std::mutex> lock(FileMutex());
        ReadIni(ProfilePath(pszFileName), ini);
    }
    if (pszSection == nullptr) {
        std::vector<std::string> vSections;
        for (const SIniLine& line : ini.lines) {
            if (line.bSection) {
                vSections.push_back(line.strSection);
            }
        }
        return CopyList(vSections, pszBuffer, ulSize);
    }
    size_t nFirst = 0;
    size_t nLast = 0;
    const bool bSection = FindSection(ini, pszSection, nFirst, nLast);
    if (pszKey == nullptr) {
        std::vector<std::string> vKeys;
        for (size_t i = nFirst + 1; bSection && i < nLast; ++i) {
            if (ini.lines[i].bKey) {
                vKeys.push_back(ini.lines[i].strKey);
            }
        }
        return CopyList(vKeys, pszBuffer, ulSize);
    }
    for (size_t i = nFirst + 1; bSection && i < nLast; ++i) {
        if (ini.lines[i].bKey && EqualNoCase(ini.lines[i].strKey, Trim(pszKey))) {
            // A key that is present but empty answers 0 with an empty text, not the default.
            return CopyText(ValueOf(ini.lines[i]), pszBuffer, ulSize);
        }
    }
    // The default loses its trailing blanks, as on Windows.
    std::string strDefault = pszDefault ? pszDefault : "";
    const size_t nEnd = strDefault.find_last_not_of(' ');
    strDefault.erase(nEnd == std::string::npos ? 0 : nEnd + 1);
    return CopyText(strDefault, pszBuffer, ulSize);
}

int32_t GetPrivateProfileInt(const char* pszSection, const char* pszKey, int32_t lDefault,
                             const char* pszFileName)
{
    char szValue[64];
    if (pszSection == nullptr || pszKey == nullptr ||
        GetPrivateProfileString(pszSection, pszKey, "", szValue, sizeof(szValue), pszFileName) == 0) {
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
            // The first character that is no digit of the base ends the number without an error:
            // "12ab" gives 12.
            break;
        }
        ulValue = ulValue * ulBase + ulDigit;  // wraps as the 32-bit original does
    }
    // Negating in unsigned arithmetic avoids signed overflow, so "-2147483648" comes out right;
    // "4294967295" gives -1.
    return static_cast<int32_t>(bNegative ? 0u - ulValue : ulValue);
}

// A null key deletes the whole section and a null value deletes the key; otherwise the key is
// replaced or added. Deleting something absent succeeds without rewriting the file.
bool WritePrivateProfileString(const char* pszSection, const char* pszKey, const char* pszValue,
                               const char* pszFileName)
{
    if (pszSection == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(FileMutex());
    const fs::path path = ProfilePath(pszFileName);
    std::error_code ec;
    if (path.has_parent_path()) {
        // The folder must exist before the lock file can be created in it.
        fs::create_directories(path.parent_path(), ec);
    }
    // Writers of every process take turns on a lock file of the folder.
    CFileLock fileLock((path.parent_path() / ".kvx-profile.lock").string());
    SIniFile ini;
    // Must come after both locks, since the edit is based on this content. A file that does not
    // exist yet leaves ini empty and is created by the final write.
    ReadIni(path, ini);
    size_t nFirst = 0;
    size_t nLast = 0;
    const bool bSection = FindSection(ini, pszSection, nFirst, nLast);

    if (pszKey == nullptr) {
        if (!bSection) {
            return true;  // nothing to delete
        }
        // Removes the header and everything up to the next header, comments included. A later
        // section of the same name stays.
        ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(nFirst),
                        ini.lines.begin() + static_cast<std::ptrdiff_t>(nLast));
        return WriteIni(path, ini);
    }
    const std::string strKey = Trim(pszKey);
    // The line count stands for "not found", as it is no valid index.
    size_t nKeyLine = ini.lines.size();
    for (size_t i = nFirst + 1; bSection && i < nLast; ++i) {
        if (ini.lines[i].bKey && EqualNoCase(ini.lines[i].strKey, strKey)) {
            nKeyLine = i;
            break;
        }
    }
    const bool bKey = nKeyLine < ini.lines.size();
    if (pszValue == nullptr) {
        if (!bKey) {
            return true;
        }
        ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(nKeyLine));
        return WriteIni(path, ini);
    }
    SIniLine keyLine;
    keyLine.strText = strKey + "=" + pszValue;
    ParseLine(keyLine);
    if (bKey) {
        ini.lines[nKeyLine] = keyLine;
    } else if (bSection) {
        // After the section's last non-blank line.
        size_t nInsert = nLast;
        // With [A], x=1, a blank line and [B], the index moves from 3 to 2, so the blank line
        // still separates the sections. The bound keeps it behind the header.
        while (nInsert > nFirst + 1 && Trim(ini.lines[nInsert - 1].strText).empty()) {
            --nInsert;
        }
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(nInsert), keyLine);
    } else {
        SIniLine header;
        header.strText = std::string("[") + pszSection + "]";
        ParseLine(header);
        ini.lines.push_back(header);
        ini.lines.push_back(keyLine);
    }
    return WriteIni(path, ini);
}

}  // namespace plat
