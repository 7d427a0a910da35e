// The registry: keys and typed values below roots such as
// HKEY_LOCAL_MACHINE. On Windows it is the system registry (a 32-bit process
// on a 64-bit system sees the 32-bit view, as every such process does), and
// a private part of it when the setting KVX_REGISTRY_ROOT names a folder;
// elsewhere a stand-in kept as files below the folder that the setting
// KVX_REGISTRY_ROOT names (default: ~/.kvx/registry). Key paths use
// backslashes and are matched without regard to case, as Windows does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum class RegRoot { LocalMachine, CurrentUser };

enum class RegType : uint32_t { None = 0, String = 1, Binary = 3, Dword = 4 };

struct SRegValueList;  // the values of one key, as stored

class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey() = default;

    // Opens an existing key; false when it does not exist.
    bool Open(RegRoot eRoot, const std::string& strPath);
    // Opens the key, creating it and its parents when missing.
    bool Create(RegRoot eRoot, const std::string& strPath);
    void Close();
    bool IsOpen() const;
    const std::string& Path() const;

    // The name of the subkey at a 0-based index, in a stable order (sorted);
    // false past the end.
    bool EnumSubKey(uint32_t ulIndex, std::string& strName) const;
    bool OpenSubKey(const std::string& strName, CRegKey& subKey) const;

    // Raw query: type and bytes, as RegQueryValueEx hands them out (a string
    // ends with its terminating zero).
    bool QueryValue(const std::string& strName, RegType& eType, std::vector<uint8_t>& data) const;
    // Typed queries: false when the value is missing or of another type.
    bool QueryString(const std::string& strName, std::string& strValue) const;
    bool QueryDword(const std::string& strName, uint32_t& ulValue) const;
    // The name of the value at a 0-based index, in the order the values were
    // first written (on Windows: in the system's order); false past the end.
    bool EnumValue(uint32_t ulIndex, std::string& strName) const;

    bool SetString(const std::string& strName, const std::string& strValue);
    bool SetDword(const std::string& strName, uint32_t ulValue);
    bool DeleteValue(const std::string& strName);
    // Deletes a subkey with everything below it.
    bool DeleteSubKeyTree(const std::string& strName);

private:
    bool OpenFolder(RegRoot eRoot, const std::string& strPath, bool bCreate);
    bool ReadValues(SRegValueList& list) const;
    bool WriteValues(const SRegValueList& list) const;
    bool SetValue(const std::string& strName, RegType eType, const std::vector<uint8_t>& data);

    std::string m_strDir;   // where the key is: its folder in the file store, its full name in the system registry
    std::string m_strPath;  // as opened
    RegRoot m_eRoot = RegRoot::LocalMachine;
    int m_iSystemKey = 0;  // one of the keys whose values the system supplies
};

// Deletes a key, given by its full path, with everything below it.
bool DeleteKeyTree(RegRoot eRoot, const std::string& strPath);

// The folder that holds the registry files (for tests; empty where the
// system registry is used).
std::string RegistryRootFolder();

// In the file store, two keys answer values from the system when the files
// hold none:
// HKLM "HARDWARE\DESCRIPTION\System\CentralProcessor\0" value "~MHz" (dword) and
// HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion" value "ProductName".

}  // namespace plat
