/*
 * Keeps up to three device keys open between Open and Close and carries the dialogs' reads and
 * writes to them. The finders of CDeviceEntries and CLegacyEntries fill the keys; one that is not
 * found stays closed, which the other methods test or pass on. Logging goes to the open keys and
 * the vendor INI, while BTCommPort is written to the 04.04 key alone.
 */
#include "config/core/DeviceKeys.h"

#include "config/core/DeviceEntries.h"
#include "config/core/LegacyEntries.h"

namespace {

void ReadDword(const plat::CRegKey& key, const char* pszName, uint32_t& ulValue)
{
    uint32_t ulRead = 0;
    // The target changes only after a successful read, so a preset default such as Language 1
    // survives a missing value.
    if (key.QueryDword(pszName, ulRead)) {
        ulValue = ulRead;
    }
}

// A text value as a buffer of nMaxBytes takes it: empty when absent, cut
// when longer.
std::string ReadText(const plat::CRegKey& key, const char* pszName, size_t nMaxBytes)
{
    std::string strValue;
    if (!key.QueryString(pszName, strValue)) {
        return std::string();
    }
    // One byte is kept for the terminating zero: a limit of 1024 gives at most 1023 bytes.
    return strValue.size() < nMaxBytes ? strValue : strValue.substr(0, nMaxBytes - 1);
}

}  // namespace

void CDeviceKeys::Open()
{
    // Closing first keeps a key of an earlier Open from lingering when its entry is gone.
    Close();
    CDeviceEntries::FindDeviceKey(EApiVersion::V0404, m_key0404);
    CLegacyEntries::FindLegacyDeviceKey(m_keyLegacy);
    CDeviceEntries::FindDeviceKey(EApiVersion::V0500, m_key0500);
}

void CDeviceKeys::Close()
{
    m_key0404.Close();
    m_keyLegacy.Close();
    m_key0500.Close();
}

SDEVICE_INFO CDeviceKeys::ReadDeviceInfo() const
{
    SDEVICE_INFO info;
    if (!Has0404()) {
        return info;
    }
    ReadDword(m_key0404, "DeviceId", info.ulDeviceId);
    info.strVendor = ReadText(m_key0404, "Vendor", kTextLimit);
    info.strName = ReadText(m_key0404, "Name", kTextLimit);
    info.strConfigApplication = ReadText(m_key0404, "ConfigApplication", kTextLimit);
    info.strFunctionLibrary = ReadText(m_key0404, "FunctionLibrary", kTextLimit);
    info.strProductVersion = ReadText(m_key0404, "ProductVersion", kTextLimit);
    ReadDword(m_key0404, "Logging", info.ulLogging);
    ReadDword(m_key0404, "Language", info.ulLanguage);
    return info;
}

void CDeviceKeys::UpdateLogging(uint32_t ulMask)
{
    CDeviceEntries::UpdateLogging(ulMask, &m_key0404, &m_keyLegacy, &m_key0500);
}

bool CDeviceKeys::ReadBTCommPort(std::string& strValue, size_t nMaxBytes) const
{
    std::string strRead;
    // A text that is too long is refused, not cut: 10 bytes hold 9 characters. strValue is left
    // alone on failure.
    if (!Has0404() || !m_key0404.QueryString("BTCommPort", strRead) || strRead.size() + 1 > nMaxBytes) {
        return false;
    }
    strValue = strRead;
    return true;
}

void CDeviceKeys::WriteBTCommPort(const std::string& strValue)
{
    if (Has0404()) {
        m_key0404.SetString("BTCommPort", strValue);
    }
}
