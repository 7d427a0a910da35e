// The registry stand-in. Every key is a folder below the root folder; its
// name is the lower-case key name with every unusual character written as
// %XX, so that names match without regard to case and any character is safe.
// A key folder holds "@name" (the key name as first created) and "@values"
// (its values), names that no key folder can take because '@' is always
// written as %40.
//
// "@values" is a text file (SRegValueList gives its layout). The file is
// replaced as a whole (written aside, then renamed), so a reader never sees
// half of it.
#include "platform/Registry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <type_traits>

#include "platform/FileLock.h"
#include "platform/Process.h"
#include "platform/RegValueList.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

// Maps registry keys to folders and their values to one file per key. CRegKey::OpenFolder turns a
// root and key path into a folder and remembers it; until that succeeds, the enumerating, reading
// and changing calls return false. Values are not cached: each call reads the file again. Writers
// take the process mutex, then the lock file, and do their whole read-change-replace under both,
// so no update is lost; readers take neither. Two machine keys can be open without a folder, since
// QueryValue computes a value for each.
const char* const kNameFile = "@name";
const char* const kValuesFile = "@values";
// Limits the escaped name, not the typed one: 80 characters that each need %XX make 240 and pass,
// 81 make 243 and are refused.
const size_t kMaxComponent = 240;

// The keys for which QueryValue has a computed answer.
enum ESystemKey { kNotSystem = 0, kCentralProcessor = 1, kCurrentVersion = 2 };

// Writers of this process take turns; the rename keeps readers safe.
// Constant-initialised and trivially destructible: usable from other
// libraries' static initialisation and by threads still running at exit, and
// it holds no memory that unloading the library would strand.
std::mutex g_writeMutex;
static_assert(std::is_trivially_destructible<std::mutex>::value, "the mutex must need no destruction");

// Not recursive: ReadValues, WriteValues and ReplaceFile take no lock themselves because their
// callers may already hold it.
std::mutex& WriteMutex()
{
    return g_writeMutex;
}

// Writers of every process take turns on a lock file in the root folder.
std::string LockFilePath()
{
    // The lock file needs its folder, which may not exist before the first write.
    std::error_code ec;
    const fs::path root(RegistryRootFolder());
    fs::create_directories(root, ec);
    return (root / "@lock").string();
}

// Changes ASCII letters only, whatever the locale. Bytes of other characters stay as they are, so
// accented letters are still told apart by case.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(const std::string& strText)
{
    std::string strLower = strText;
    std::transform(strLower.begin(), strLower.end(), strLower.begin(), Lower);
    return strLower;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && LowerText(a) == LowerText(b);
}

// The folder name of one key name.
std::string FolderName(const std::string& strName)
{
    std::string strOut;
    for (char cRaw : LowerText(strName)) {
        // Must be unsigned: a negative char would be widened and print as FFFFFFE4 instead of E4.
        const unsigned char c = static_cast<unsigned char>(cRaw);
        const bool bPlain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '-' ||
                            c == '_' || c == '(' || c == ')' || c == '{' || c == '}' || c == '~';
        if (bPlain) {
            strOut += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminator. A slash becomes %2F and so
            // cannot split the name into two folders.
            char szHex[4];
            std::snprintf(szHex, sizeof(szHex), "%%%02X", c);
            strOut += szHex;
        }
    }
    // These two names would mean the folder itself or its parent, and so lead out of the key's
    // place in the tree; ".." becomes "%2E.".
    if (strOut == "." || strOut == "..") {
        strOut = "%2E" + strOut.substr(1);
    }
    return strOut;
}

// The names of a key path; false for a path with an unusable name.
bool SplitPath(const std::string& strPath, std::vector<std::string>& vNames)
{
    vNames.clear();
    std::string strName;
    // The added backslash ends the last name too. Empty names are dropped, so "\Foo\\Bar\" gives
    // Foo and Bar, and an empty path gives no names, which means the root itself.
    for (char c : strPath + "\\") {
        if (c == '\\') {
            if (!strName.empty()) {
                if (FolderName(strName).size() > kMaxComponent) {
                    return false;
                }
                vNames.push_back(strName);
                strName.clear();
            }
        } else {
            strName += c;
        }
    }
    return true;
}

const char* RootFolderName(RegRoot eRoot)
{
    return eRoot == RegRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Compares the split names, so neither case nor extra backslashes in the caller's path matter.
int SystemKeyOf(RegRoot eRoot, const std::vector<std::string>& vNames)
{
    if (eRoot != RegRoot::LocalMachine) {
        return kNotSystem;
    }
    std::string strJoined;
    for (const std::string& strName : vNames) {
        strJoined += (strJoined.empty() ? "" : "\\") + LowerText(strName);
    }
    if (strJoined == "hardware\\description\\system\\centralprocessor\\0") {
        return kCentralProcessor;
    }
    if (strJoined == "software\\microsoft\\windows nt\\currentversion") {
        return kCurrentVersion;
    }
    return kNotSystem;
}

// A missing or unreadable file gives empty text, not an error.
std::string ReadWholeFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Writes a file aside and renames it over the old one.
bool ReplaceFile(const fs::path& path, const std::string& strContent)
{
    static std::atomic<uint32_t> s_ulNext{0};
    // The temporary file lies in the same folder because a rename cannot cross file systems.
    // Process id and counter keep writers apart, as in "@values.tmp.812.0"; the leading '@' also
    // keeps it out of EnumSubKey.
    const fs::path tmp = path.parent_path() / (path.filename().string() + ".tmp." + std::to_string(GetProcessId()) +
                                               "." + std::to_string(s_ulNext++));
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        if (!file) {
            return false;
        }
        file << strContent;
        file.flush();
        // Checked after the flush, so that a full disk is noticed before the old file is replaced.
        if (!file) {
            file.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace

std::string RegistryRootFolder()
{
    return GetSetting("KVX_REGISTRY_ROOT", GetSetting("HOME", "/tmp") + "/.kvx/registry");
}

// Closes first, so a failed open leaves the object closed rather than on its former key. With
// bCreate, missing parents are created as well, and those made before a failure stay.
bool CRegKey::OpenFolder(RegRoot eRoot, const std::string& strPath, bool bCreate)
{
    Close();
    std::vector<std::string> vNames;
    if (!SplitPath(strPath, vNames)) {
        return false;
    }
    fs::path dir = fs::path(RegistryRootFolder()) / RootFolderName(eRoot);
    std::error_code ec;
    if (bCreate) {
        std::lock_guard<std::mutex> lock(WriteMutex());
        CFileLock fileLock(LockFilePath());
        fs::create_directories(dir, ec);
        for (const std::string& strName : vNames) {
            dir /= FolderName(strName);
            if (!fs::is_directory(dir, ec)) {
                // create_directory also returns false for a folder that already exists, hence the
                // second look before giving up.
                if (!fs::create_directory(dir, ec) && !fs::is_directory(dir, ec)) {
                    return false;
                }
                // Written only for a new folder, so the first spelling stays: creating "FOO" after
                // "Foo" still lists "Foo".
                ReplaceFile(dir / kNameFile, strName);
            }
        }
    } else {
        for (const std::string& strName : vNames) {
            dir /= FolderName(strName);
        }
    }
    const int iSystem = SystemKeyOf(eRoot, vNames);
    // A system key opens even without a folder; any other key must exist.
    if (!fs::is_directory(dir, ec) && iSystem == kNotSystem) {
        return false;
    }
    m_strDir = dir.string();
    m_strPath = strPath;
    m_eRoot = eRoot;
    m_iSystemKey = iSystem;
    return true;
}

bool CRegKey::Open(RegRoot eRoot, const std::string& strPath)
{
    return OpenFolder(eRoot, strPath, false);
}

bool CRegKey::Create(RegRoot eRoot, const std::string& strPath)
{
    return OpenFolder(eRoot, strPath, true);
}

void CRegKey::Close()
{
    m_strDir.clear();
    m_strPath.clear();
    m_iSystemKey = kNotSystem;
}

bool CRegKey::IsOpen() const
{
    return !m_strDir.empty();
}

// Reads the folder anew on each call, so a key added or deleted during a loop over the indexes can
// shift the rest.
bool CRegKey::EnumSubKey(uint32_t ulIndex, std::string& strName) const
{
    if (!IsOpen()) {
        return false;
    }
    std::vector<std::pair<std::string, std::string>> vKeys;  // folder, display name
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_strDir, ec)) {
        const std::string strFolder = entry.path().filename().string();
        if (strFolder.empty() || strFolder[0] == '@' || !entry.is_directory(ec)) {
            continue;
        }
        std::string strDisplay = ReadWholeFile(entry.path() / kNameFile);
        // The stored name counts only if it leads back to this folder. Otherwise the name is
        // rebuilt from the folder name, which has lost its capitals.
        if (strDisplay.empty() || FolderName(strDisplay) != strFolder) {
            std::vector<uint8_t> raw;
            strDisplay = RegUnescape(strFolder, raw) ? std::string(raw.begin(), raw.end()) : strFolder;
        }
        vKeys.emplace_back(strFolder, strDisplay);
    }
    // Directory order is unspecified; sorting gives an index the same meaning from call to call.
    std::sort(vKeys.begin(), vKeys.end());
    if (ulIndex >= vKeys.size()) {
        return false;
    }
    strName = vKeys[ulIndex].second;
    return true;
}

// A key without a values file has an empty list, which is success; false comes only from text that
// Parse rejects.
bool CRegKey::ReadValues(SRegValueList& list) const
{
    list.values.clear();
    std::error_code ec;
    const fs::path path = fs::path(m_strDir) / kValuesFile;
    if (!fs::exists(path, ec)) {
        return true;
    }
    const std::string strText = ReadWholeFile(path);
    return list.Parse(strText.data(), strText.size());
}

bool CRegKey::WriteValues(const SRegValueList& list) const
{
    return ReplaceFile(fs::path(m_strDir) / kValuesFile, list.Text());
}

// Stored values come first, so one set under the same name hides the computed one. When nothing
// matches, eType and data keep their old contents.
bool CRegKey::QueryValue(const std::string& strName, RegType& eType, std::vector<uint8_t>& data) const
{
    if (!IsOpen()) {
        return false;
    }
    SRegValueList list;
    if (ReadValues(list)) {
        for (const SRegValue& value : list.values) {
            if (EqualNoCase(value.strName, strName)) {
                eType = value.eType;
                data = value.data;
                return true;
            }
        }
    }
    if (m_iSystemKey == kCentralProcessor && EqualNoCase(strName, "~MHz")) {
        eType = RegType::Dword;
        data = RegDwordData(GetCpuMhz());
        return true;
    }
    if (m_iSystemKey == kCurrentVersion && EqualNoCase(strName, "ProductName")) {
        eType = RegType::String;
        data = RegStringData(GetOsName());
        return true;
    }
    return false;
}

// The index is the position in the stored list. Computed system values are not listed.
bool CRegKey::EnumValue(uint32_t ulIndex, std::string& strName) const
{
    SRegValueList list;
    if (!IsOpen() || !ReadValues(list) || ulIndex >= list.values.size()) {
        return false;
    }
    strName = list.values[ulIndex].strName;
    return true;
}

bool CRegKey::SetValue(const std::string& strName, RegType eType, const std::vector<uint8_t>& data)
{
    if (!IsOpen()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(WriteMutex());
    CFileLock fileLock(LockFilePath());
    std::error_code ec;
    if (!fs::is_directory(m_strDir, ec)) {
        return false;  // a system key without files, or deleted meanwhile
    }
    // Read under the locks, so that values just written by another process are kept.
    SRegValueList list;
    if (!ReadValues(list)) {
        list.values.clear();  // unreadable: start afresh rather than fail forever
    }
    auto it = std::find_if(list.values.begin(), list.values.end(),
                           [&strName](const SRegValue& value) { return EqualNoCase(value.strName, strName); });
    if (it == list.values.end()) {
        list.values.push_back(SRegValue{strName, eType, data});
    } else {
        // Replaced in place: the value keeps its index and the spelling of its name.
        it->eType = eType;
        it->data = data;
    }
    return WriteValues(list);
}

// Unlike SetValue, this gives up on an unreadable list and leaves the file alone. A computed
// system value is not in the list, so deleting it returns false.
bool CRegKey::DeleteValue(const std::string& strName)
{
    if (!IsOpen()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(WriteMutex());
    CFileLock fileLock(LockFilePath());
    SRegValueList list;
    if (!ReadValues(list)) {
        return false;
    }
    auto it = std::find_if(list.values.begin(), list.values.end(),
                           [&strName](const SRegValue& value) { return EqualNoCase(value.strName, strName); });
    if (it == list.values.end()) {
        return false;
    }
    list.values.erase(it);
    return WriteValues(list);
}

// Takes a path relative to this key, so "A\B" deletes B with all below it and keeps A.
bool CRegKey::DeleteSubKeyTree(const std::string& strName)
{
    if (!IsOpen()) {
        return false;
    }
    std::vector<std::string> vNames;
    // Without the check for no names, an empty path would delete this key itself.
    if (!SplitPath(strName, vNames) || vNames.empty()) {
        return false;
    }
    fs::path dir(m_strDir);
    for (const std::string& strPart : vNames) {
        dir /= FolderName(strPart);
    }
    std::lock_guard<std::mutex> lock(WriteMutex());
    CFileLock fileLock(LockFilePath());
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return false;
    }
    // remove_all reports an error as the largest count. Some of the tree may be gone by then.
    return fs::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1) && !ec;
}

}  // namespace plat
