// The device configuration from the registry and the recorder INI.
#include "j2534/DeviceConfig.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/RecorderIni.h"
#include "platform/Registry.h"

namespace {

constexpr size_t kCompareLength = 254;   // names are compared on this many characters
constexpr size_t kMaxWrittenText = 255;  // texts written to the device key
constexpr size_t kMaxKeyName = 255;

// A string value into a text field; false when it is missing, not a string,
// or longer than the field.
bool ReadText(const plat::CRegKey& key, const char* pszName, char* pszField, size_t nFieldSize)
{
    // The field is written only after the type and length checks pass, so a refused value leaves
    // it as it was.
    plat::RegType eType = plat::RegType::None;
    std::vector<uint8_t> data;
    if (!key.QueryValue(pszName, eType, data) || eType != plat::RegType::String) {
        return false;
    }
    // The text ends at the first zero byte or at the end of the data, since registry strings may
    // be stored without a terminator.
    size_t nLength = 0;
    while (nLength < data.size() && data[nLength] != 0) {
        ++nLength;
    }
    // One byte is kept for the terminator: a field of 1024 takes at most 1023 characters, and a
    // longer text is refused rather than cut.
    if (nLength + 1 > nFieldSize) {
        return false;
    }
    std::memcpy(pszField, data.data(), nLength);
    pszField[nLength] = '\0';
    return true;
}

// A 32-bit number; only a value of that type counts.
bool ReadNumber(const plat::CRegKey& key, const char* pszName, uint32_t& ulField)
{
    // Read through a local, so the field keeps its earlier value when the read fails;
    // ReadDeviceConfig relies on this for its optional numbers.
    uint32_t ulValue = 0;
    if (!key.QueryDword(pszName, ulValue)) {
        return false;
    }
    ulField = ulValue;
    return true;
}

// The value cut to the characters that take part in name comparisons; empty
// when it cannot be read.
std::string ComparableName(const plat::CRegKey& key, const char* pszName)
{
    // The full field size is read first and cut afterwards, so a name of 300 characters still
    // compares on its first 254, while one above 1023 counts as unreadable.
    char szValue[kConfigTextSize] = {0};
    if (!ReadText(key, pszName, szValue, sizeof(szValue))) {
        return std::string();
    }
    std::string strValue(szValue);
    if (strValue.size() > kCompareLength) {
        strValue.resize(kCompareLength);
    }
    return strValue;
}

std::string Cut(const char* pszText, size_t nMax)
{
    std::string strText(pszText);
    if (strText.size() > nMax) {
        strText.resize(nMax);
    }
    return strText;
}

// The field must be kConfigTextSize bytes long. Unlike ReadText, this cuts a text that is too long
// instead of refusing it.
void CopyText(char* pszField, const std::string& strValue)
{
    const size_t nLength = strValue.size() < kConfigTextSize - 1 ? strValue.size() : kConfigTextSize - 1;
    std::memcpy(pszField, strValue.data(), nLength);
    pszField[nLength] = '\0';
}

}  // namespace

uint32_t CDeviceConfig::ReadDeviceConfig(SDEVICE_CONFIG* pConfig)
{
    if (pConfig == nullptr) {
        return 2;
    }
    // The caller must set lConfigKind before the call; a record that was only zeroed gets 1 here.
    if (pConfig->lConfigKind != kConfigKindJ2534v0500) {
        return 1;
    }
    plat::CRegKey key;
    if (!FindDeviceKey(kDeviceName, key)) {
        return 1;
    }
    // The result stays 4 until the last required value has been read. A break leaves the loop for
    // the shared Close, and the fields read up to then stay filled.
    uint32_t ulResult = 4;
    do {
        if (!ReadText(key, "Vendor", pConfig->Vendor, sizeof(pConfig->Vendor)) ||
            !ReadText(key, "Name", pConfig->Name, sizeof(pConfig->Name)) ||
            !ReadText(key, "ConfigApplication", pConfig->ConfigApplication, sizeof(pConfig->ConfigApplication)) ||
            !ReadText(key, "LoggingDirectory", pConfig->LoggingDirectory, sizeof(pConfig->LoggingDirectory))) {
            break;
        }
        // Optional: a missing value leaves 0, not what the caller had in the record.
        pConfig->LoggingSizeMaxKB = 0;
        ReadNumber(key, "LoggingSizeMaxKB", pConfig->LoggingSizeMaxKB);
        if (!ReadText(key, "FunctionLibrary", pConfig->FunctionLibrary, sizeof(pConfig->FunctionLibrary)) ||
            !ReadText(key, "APIVersion", pConfig->APIVersion, sizeof(pConfig->APIVersion)) ||
            !ReadText(key, "ProductVersion", pConfig->ProductVersion, sizeof(pConfig->ProductVersion)) ||
            !ReadNumber(key, "Logging", pConfig->Logging)) {
            break;
        }
        // Optional as well, but not reset first: a missing value leaves the caller's number in
        // place.
        ReadNumber(key, "CANDefaultBaudRate", pConfig->CANDefaultBaudRate);
        ulResult = 0;
    } while (false);
    key.Close();
    return ulResult;
}

bool CDeviceConfig::FindDeviceKey(const std::string& strName, plat::CRegKey& key)
{
    plat::CRegKey parent;
    // The WOW6432Node path, where 64-bit Windows keeps the keys of 32-bit programs, is tried only
    // when the first path cannot be opened, not when the first holds no matching device.
    if (!parent.Open(plat::RegRoot::LocalMachine, kDeviceKey) &&
        !parent.Open(plat::RegRoot::LocalMachine, kDeviceKeyWow)) {
        return false;
    }
    std::string strSubKey;
    for (uint32_t ulIndex = 0; parent.EnumSubKey(ulIndex, strSubKey); ++ulIndex) {
        plat::CRegKey subKey;
        if (!parent.OpenSubKey(strSubKey, subKey)) {
            return false;
        }
        // Both the name asked for and the stored one are cut to 254 characters, so longer names
        // that differ only after that count as equal. The subkey's own name plays no part in the
        // match.
        if (ComparableName(subKey, "Name") == Cut(strName.c_str(), kCompareLength) &&
            ComparableName(subKey, "Vendor") == kVendorName) {
            key = subKey;
            return true;
        }
    }
    return false;
}

void CDeviceConfig::ReadRecorderIni(SDEVICE_CONFIG* pConfig)
{
    if (pConfig == nullptr) {
        return;
    }
    const SRECORDER_INI ini = ReadRecorderIniFile(kDeviceName, "Orvane-KVX ZV.csv");
    // Directory and file name are cut to 1023 characters if longer, so both fields end with a
    // zero.
    CopyText(pConfig->Directory, ini.strDirectory);
    CopyText(pConfig->FileName, ini.stDataLog.strFileName);
    pConfig->MaxKB = ini.stDataLog.ulMaxKB;
    pConfig->Append = ini.stDataLog.bAppend ? 1u : 0u;
}

// Updates the subkey whose Name and Vendor match the record, and creates a new one only when the
// walk finds none.
uint32_t CDeviceConfig::WriteDeviceConfig(const SDEVICE_CONFIG* pConfig)
{
    if (pConfig == nullptr) {
        return 2;
    }
    // For example, the vendor "Zel Technologies" and the name "KVX ZV" give the subkey "Zel
    // Technologies - KVX ZV". The joined text is cut once more, because two parts of 255 would
    // exceed the 255 characters that Windows allows in a key name.
    const std::string strNewKey =
        Cut((Cut(pConfig->Vendor, kMaxKeyName) + " - " + Cut(pConfig->Name, kMaxKeyName)).c_str(), kMaxKeyName);
    plat::CRegKey parent;
    // When the parent cannot be opened there are no subkeys to compare, so the device key is
    // created by its full path straight away.
    if (!parent.Open(plat::RegRoot::LocalMachine, kDeviceKey)) {
        plat::CRegKey key;
        const std::string strPath = Cut((std::string(kDeviceKey) + "\\" + strNewKey).c_str(), kMaxKeyName);
        if (!key.Create(plat::RegRoot::LocalMachine, strPath)) {
            return 3;
        }
        return WriteDeviceValues(key, pConfig) ? 0 : 3;
    }
    // Cut to the same length as ComparableName cuts the stored values; otherwise a name above 254
    // characters would never match its own entry and each write would look for a new key.
    const std::string strName = Cut(pConfig->Name, kCompareLength);
    const std::string strVendor = Cut(pConfig->Vendor, kCompareLength);
    std::string strSubKey;
    for (uint32_t ulIndex = 0; parent.EnumSubKey(ulIndex, strSubKey); ++ulIndex) {
        plat::CRegKey subKey;
        if (!parent.OpenSubKey(strSubKey, subKey)) {
            // Nothing was written: say so rather than answer success.
            return 3;
        }
        // Writing into the match, whatever the subkey is called, avoids a second entry for the
        // same device.
        if (ComparableName(subKey, "Name") == strName && ComparableName(subKey, "Vendor") == strVendor) {
            return WriteDeviceValues(subKey, pConfig) ? 0 : 3;
        }
    }
    plat::CRegKey key;
    if (!key.Create(plat::RegRoot::LocalMachine, std::string(kDeviceKey) + "\\" + strNewKey)) {
        return 3;
    }
    return WriteDeviceValues(key, pConfig) ? 0 : 3;
}

// LoggingSizeMaxKB, CANDefaultBaudRate and the recorder fields are not written, so values of the
// first two already in the key stay as they are.
bool CDeviceConfig::WriteDeviceValues(plat::CRegKey& key, const SDEVICE_CONFIG* pConfig)
{
    bool bOk = true;
    auto text = [&](const char* pszName, const char* pszValue) {
        // The write stands before bOk in the expression, so one failure does not stop the writes
        // after it, yet the answer stays false. A failed call can therefore leave the key partly
        // updated.
        bOk = key.SetString(pszName, Cut(pszValue, kMaxWrittenText)) && bOk;
    };
    auto number = [&](const char* pszName, uint32_t ulValue) { bOk = key.SetDword(pszName, ulValue) && bOk; };
    text("ConfigApplication", pConfig->ConfigApplication);
    text("FunctionLibrary", pConfig->FunctionLibrary);
    text("Vendor", pConfig->Vendor);
    text("Name", pConfig->Name);
    text("LoggingDirectory", pConfig->LoggingDirectory);
    number("CAN", pConfig->CAN);
    number("ISO15765", pConfig->ISO15765);
    number("J1850PWM", pConfig->J1850PWM);
    number("J1850VPW", pConfig->J1850VPW);
    number("ISO9141", pConfig->ISO9141);
    number("ISO14230", pConfig->ISO14230);
    number("SCI_A_ENGINE", pConfig->SCI_A_ENGINE);
    number("SCI_A_TRANS", pConfig->SCI_A_TRANS);
    number("SCI_B_ENGINE", pConfig->SCI_B_ENGINE);
    number("SCI_B_TRANS", pConfig->SCI_B_TRANS);
    number("SW_ISO15765_PS", pConfig->SW_ISO15765_PS);
    number("SW_CAN_PS", pConfig->SW_CAN_PS);
    number("GM_UART_PS", pConfig->GM_UART_PS);
    text("APIVersion", pConfig->APIVersion);
    text("ProductVersion", pConfig->ProductVersion);
    number("Logging", pConfig->Logging);
    return bOk;
}

uint32_t CDeviceConfig::ReadDeviceListFromRegistry(SDEVICE* pDevices, uint32_t ulCapacity, uint32_t* pulCount)
{
    plat::CRegKey parent;
    // These early answers are 0 too and leave the count untouched, so the caller should set it to
    // 0 beforehand.
    if (pDevices == nullptr || pulCount == nullptr || !parent.Open(plat::RegRoot::LocalMachine, kDeviceKey)) {
        return 0;
    }
    uint32_t ulCount = 0;
    std::string strSubKey;
    // ulCount is both the registry index and the array index, so the entries have no gaps. The
    // capacity is tested first, which keeps the write inside the array.
    while (ulCount < ulCapacity && parent.EnumSubKey(ulCount, strSubKey)) {
        SDEVICE& device = pDevices[ulCount];
        std::memset(&device, 0, sizeof(device));
        // Cut to one less than the field, so that the last byte zeroed by memset ends the name.
        const std::string strName = Cut(strSubKey.c_str(), sizeof(device.szDeviceName) - 1);
        std::memcpy(device.szDeviceName, strName.data(), strName.size());
        // The same constants go into each entry: the list comes from the registry alone, and no
        // device is asked for its state.
        device.ulDeviceAvailable = 1;
        device.ulDeviceDLLFWStatus = 1;
        device.ulDeviceConnectMedia = 2;
        device.ulDeviceConnectSpeed = 100000;
        device.ulDeviceSignalQuality = 100;
        device.ulDeviceSignalStrength = 100;
        ++ulCount;
    }
    *pulCount = ulCount;
    return 0;
}
