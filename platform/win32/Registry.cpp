// The system registry (Win32). A key object keeps the key's root and path
// and opens the key for each call, so that it may be copied freely and holds
// no system handle between calls.
#include <algorithm>

#include "platform/RegValueList.h"
#include "platform/Registry.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

namespace {

HKEY RootKey(RegRoot eRoot)
{
    return eRoot == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

const char* RootName(RegRoot eRoot)
{
    return eRoot == RegRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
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
        return RegOpenKeyExA(RootKey(eRoot), strPath.c_str(), 0, samAccess, &m_hKey) == ERROR_SUCCESS;
    }
    bool Create(RegRoot eRoot, const std::string& strPath)
    {
        return RegCreateKeyExA(RootKey(eRoot), strPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_READ | KEY_WRITE, nullptr, &m_hKey, nullptr) == ERROR_SUCCESS;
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
