// The system registry (Win32). A key object keeps the key's root and path
// and opens the key for each call, so that it may be copied freely and holds
// no system handle between calls.
//
// When the setting KVX_REGISTRY_ROOT names a folder for a private store (as
// every test does, so that programs running side by side never meet in one
// registry), both roots live below the volatile key
// HKEY_CURRENT_USER\Software\KVX Registry\<store id>, which the system forgets
// when its session ends. The store id is kept in the folder's file "store.id",
// made by the first program that uses the folder: the programs that share the
// folder share the store, and a folder made again under an old name starts
// empty. The keys that the system reads or fills stay the system's (see
// IsSystemKey).
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/Process.h"
#include "platform/RegValueList.h"
#include "platform/Registry.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

namespace {

const char* RootName(RegRoot eRoot)
{
    return eRoot == RegRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Where a key of ours lies in the system registry.
struct SKeyPlace {
    HKEY hRoot = HKEY_LOCAL_MACHINE;
    std::string strPath;
    DWORD dwOptions = REG_OPTION_NON_VOLATILE;
};

// Keys that the system itself reads or fills stay in the system registry
// for a private store too: the two that describe the machine, and the class
// registrations (the system's activation finds a server only there).
bool IsSystemKey(RegRoot eRoot, const std::string& strPath)
{
    static const char* const kMachineKeys[] = {"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                               "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"};
    static const char kClasses[] = "Software\\Classes";
    const size_t nClasses = sizeof(kClasses) - 1;
    if (_strnicmp(strPath.c_str(), kClasses, nClasses) == 0 &&
        (strPath.size() == nClasses || strPath[nClasses] == '\\')) {
        return true;
    }
    return eRoot == RegRoot::LocalMachine &&
           std::any_of(std::begin(kMachineKeys), std::end(kMachineKeys),
                       [&strPath](const char* pszKey) { return _stricmp(strPath.c_str(), pszKey) == 0; });
}

// The text of a small file; empty when it is missing.
std::string ReadSmallFile(const std::string& strFile)
{
    const HANDLE hFile =
        CreateFileA(strFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    char szText[128];
    DWORD dwRead = 0;
    const BOOL bRead = ReadFile(hFile, szText, static_cast<DWORD>(sizeof(szText)), &dwRead, nullptr);
    CloseHandle(hFile);
    return bRead ? std::string(szText, dwRead) : std::string();
}

// The id of the private store kept in a folder, made when the folder has none.
std::string StoreId(const std::string& strFolder)
{
    const std::string strFile = strFolder + "\\store.id";
    std::string strId = ReadSmallFile(strFile);
    if (!strId.empty()) {
        return strId;
    }
    // Written whole under another name, then moved into place unless another
    // program was first: readers never see half an id.
    LARGE_INTEGER liCounter{};
    QueryPerformanceCounter(&liCounter);
    const std::string strMine = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(liCounter.QuadPart);
    const std::string strTemp = strFile + "." + std::to_string(GetCurrentProcessId());
    std::error_code ec;
    std::filesystem::create_directories(strFolder, ec);
    const HANDLE hFile =
        CreateFileA(strTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile != INVALID_HANDLE_VALUE) {
        DWORD dwWritten = 0;
        const BOOL bWritten = WriteFile(hFile, strMine.data(), static_cast<DWORD>(strMine.size()), &dwWritten, nullptr);
        CloseHandle(hFile);
        if (!bWritten || MoveFileExA(strTemp.c_str(), strFile.c_str(), 0) == 0) {
            DeleteFileA(strTemp.c_str());
        }
    }
    strId = ReadSmallFile(strFile);
    if (strId.empty()) {
        // A folder that cannot hold the file: its name is the store's.
        strId = strFolder;
        std::replace(strId.begin(), strId.end(), '\\', '/');
    }
    return strId;
}

SKeyPlace PlaceOf(RegRoot eRoot, const std::string& strPath)
{
    SKeyPlace place;
    const std::string strFolder = GetSetting("KVX_REGISTRY_ROOT", "");
    if (strFolder.empty() || IsSystemKey(eRoot, strPath)) {
        place.hRoot = eRoot == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        place.strPath = strPath;
        return place;
    }
    const std::string strStore = StoreId(NativePath(strFolder));
    place.hRoot = HKEY_CURRENT_USER;
    place.strPath = "Software\\KVX Registry\\" + strStore + "\\" + RootName(eRoot);
    if (!strPath.empty()) {
        place.strPath += "\\" + strPath;
    }
    place.dwOptions = REG_OPTION_VOLATILE;
    return place;
}

// An open system key, closed with the object.
class CKeyHandle {
public:
    CKeyHandle() = default;
    ~CKeyHandle()
    {
        if (m_hKey != nullptr) {
            RegCloseKey(m_hKey);
        }
    }
    CKeyHandle(const CKeyHandle&) = delete;
    CKeyHandle& operator=(const CKeyHandle&) = delete;

    bool Open(RegRoot eRoot, const std::string& strPath, REGSAM samAccess)
    {
        const SKeyPlace place = PlaceOf(eRoot, strPath);
        return RegOpenKeyExA(place.hRoot, place.strPath.c_str(), 0, samAccess, &m_hKey) == ERROR_SUCCESS;
    }
    bool Create(RegRoot eRoot, const std::string& strPath)
    {
        const SKeyPlace place = PlaceOf(eRoot, strPath);
        return RegCreateKeyExA(place.hRoot, place.strPath.c_str(), 0, nullptr, place.dwOptions, KEY_READ | KEY_WRITE,
                               nullptr, &m_hKey, nullptr) == ERROR_SUCCESS;
    }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// Our types are the system's type numbers; others are passed through as
// they are.
RegType TypeOf(DWORD dwType)
{
    return static_cast<RegType>(dwType);
}

}  // namespace

std::string RegistryRootFolder()
{
    return std::string();
}

bool CRegKey::Open(RegRoot eRoot, const std::string& strPath)
{
    Close();
    CKeyHandle key;
    if (!key.Open(eRoot, strPath, KEY_READ)) {
        return false;
    }
    m_eRoot = eRoot;
    m_strPath = strPath;
    m_strDir = std::string(RootName(eRoot)) + "\\" + strPath;
    return true;
}

bool CRegKey::Create(RegRoot eRoot, const std::string& strPath)
{
    Close();
    CKeyHandle key;
    if (!key.Create(eRoot, strPath)) {
        return false;
    }
    m_eRoot = eRoot;
    m_strPath = strPath;
    m_strDir = std::string(RootName(eRoot)) + "\\" + strPath;
    return true;
}

void CRegKey::Close()
{
    m_strDir.clear();
    m_strPath.clear();
    m_iSystemKey = 0;
}

bool CRegKey::IsOpen() const
{
    return !m_strDir.empty();
}

bool CRegKey::EnumSubKey(uint32_t ulIndex, std::string& strName) const
{
    CKeyHandle key;
    if (!IsOpen() || !key.Open(m_eRoot, m_strPath, KEY_READ)) {
        return false;
    }
    // Sorted without regard to case, so that the order is the same on
    // every call whatever the system's order.
    std::vector<std::string> vNames;
    char szName[256];
    for (DWORD dwIndex = 0;; ++dwIndex) {
        DWORD dwLen = static_cast<DWORD>(sizeof(szName));
        const LONG lResult = RegEnumKeyExA(key.Get(), dwIndex, szName, &dwLen, nullptr, nullptr, nullptr, nullptr);
        if (lResult != ERROR_SUCCESS) {
            break;
        }
        vNames.emplace_back(szName, dwLen);
    }
    std::sort(vNames.begin(), vNames.end(),
              [](const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) < 0; });
    if (ulIndex >= vNames.size()) {
        return false;
    }
    strName = vNames[ulIndex];
    return true;
}

bool CRegKey::QueryValue(const std::string& strName, RegType& eType, std::vector<uint8_t>& data) const
{
    CKeyHandle key;
    if (!IsOpen() || !key.Open(m_eRoot, m_strPath, KEY_READ)) {
        return false;
    }
    // The value may grow between the size query and the read: try again.
    for (int iTry = 0; iTry < 4; ++iTry) {
        DWORD dwType = 0;
        DWORD dwSize = 0;
        if (RegQueryValueExA(key.Get(), strName.c_str(), nullptr, &dwType, nullptr, &dwSize) != ERROR_SUCCESS) {
            return false;
        }
        std::vector<uint8_t> buffer(dwSize);
        const LONG lResult = RegQueryValueExA(key.Get(), strName.c_str(), nullptr, &dwType, buffer.data(), &dwSize);
        if (lResult == ERROR_MORE_DATA) {
            continue;
        }
        if (lResult != ERROR_SUCCESS) {
            return false;
        }
        buffer.resize(dwSize);
        // A string stored without its terminating zero is handed out with one.
        if ((dwType == REG_SZ || dwType == REG_EXPAND_SZ) && (buffer.empty() || buffer.back() != 0)) {
            buffer.push_back(0);
        }
        eType = TypeOf(dwType == REG_EXPAND_SZ ? REG_SZ : dwType);
        data = std::move(buffer);
        return true;
    }
    return false;
}

bool CRegKey::EnumValue(uint32_t ulIndex, std::string& strName) const
{
    CKeyHandle key;
    if (!IsOpen() || !key.Open(m_eRoot, m_strPath, KEY_READ)) {
        return false;
    }
    char szName[16384];
    DWORD dwLen = static_cast<DWORD>(sizeof(szName));
    if (RegEnumValueA(key.Get(), ulIndex, szName, &dwLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    strName.assign(szName, dwLen);
    return true;
}

bool CRegKey::SetValue(const std::string& strName, RegType eType, const std::vector<uint8_t>& data)
{
    CKeyHandle key;
    if (!IsOpen() || !key.Open(m_eRoot, m_strPath, KEY_SET_VALUE)) {
        return false;
    }
    return RegSetValueExA(key.Get(), strName.c_str(), 0, static_cast<DWORD>(eType), data.data(),
                          static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

bool CRegKey::DeleteValue(const std::string& strName)
{
    CKeyHandle key;
    if (!IsOpen() || !key.Open(m_eRoot, m_strPath, KEY_SET_VALUE)) {
        return false;
    }
    return RegDeleteValueA(key.Get(), strName.c_str()) == ERROR_SUCCESS;
}

bool CRegKey::DeleteSubKeyTree(const std::string& strName)
{
    if (!IsOpen() || strName.empty()) {
        return false;
    }
    CKeyHandle key;
    if (!key.Open(m_eRoot, m_strPath + "\\" + strName, KEY_READ | KEY_WRITE | DELETE)) {
        return false;
    }
    // Everything below it, then the key itself.
    if (RegDeleteTreeA(key.Get(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    CKeyHandle parent;
    return parent.Open(m_eRoot, m_strPath, KEY_WRITE) && RegDeleteKeyA(parent.Get(), strName.c_str()) == ERROR_SUCCESS;
}

}  // namespace plat
