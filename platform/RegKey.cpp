// The parts of the registry key that rest on its raw calls alone, the same
// for the file store and the system registry.
#include <algorithm>

#include "platform/RegValueList.h"
#include "platform/Registry.h"

namespace plat {

const std::string& CRegKey::Path() const
{
    return m_strPath;
}

bool CRegKey::OpenSubKey(const std::string& strName, CRegKey& subKey) const
{
    if (!IsOpen() || strName.empty()) {
        return false;
    }
    // The subkey is opened from the root by its full path, so an empty path here would start the
    // name with a backslash.
    return subKey.Open(m_eRoot, m_strPath + "\\" + strName);
}

bool DeleteKeyTree(RegRoot eRoot, const std::string& strPath)
{
    // The last backslash splits parent from key: for "SOFTWARE\A\B" the parent "SOFTWARE\A" is
    // opened and "B" deleted below it. A path without a backslash is refused, so a key directly
    // below the root can't be deleted this way.
    const size_t nLast = strPath.rfind('\\');
    if (nLast == std::string::npos) {
        return false;
    }
    CRegKey parent;
    return parent.Open(eRoot, strPath.substr(0, nLast)) && parent.DeleteSubKeyTree(strPath.substr(nLast + 1));
}

bool CRegKey::QueryString(const std::string& strName, std::string& strValue) const
{
    RegType eType = RegType::None;
    std::vector<uint8_t> data;
    if (!QueryValue(strName, eType, data) || eType != RegType::String) {
        return false;
    }
    // The text ends at the first zero byte, or at the end of the data when there is none. On
    // failure strValue keeps its old content.
    const auto itEnd = std::find(data.begin(), data.end(), uint8_t{0});
    strValue.assign(data.begin(), itEnd);
    return true;
}

bool CRegKey::QueryDword(const std::string& strName, uint32_t& ulValue) const
{
    RegType eType = RegType::None;
    std::vector<uint8_t> data;
    // The size test must come before the indexing below, since a stored dword need not have four
    // bytes.
    if (!QueryValue(strName, eType, data) || eType != RegType::Dword || data.size() != 4) {
        return false;
    }
    ulValue = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
              (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    return true;
}

bool CRegKey::SetString(const std::string& strName, const std::string& strValue)
{
    return SetValue(strName, RegType::String, RegStringData(strValue));
}

bool CRegKey::SetDword(const std::string& strName, uint32_t ulValue)
{
    return SetValue(strName, RegType::Dword, RegDwordData(ulValue));
}

}  // namespace plat
