// The adapter's three device keys as the main dialog holds them while it
// lives: the 04.04 entry, the legacy entry and the 05.00 entry, each open or
// absent. What the dialogs read and write of the entries goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Registry.h"

// The facts of the 04.04 entry that the main dialog shows.
struct SDEVICE_INFO {
    uint32_t ulDeviceId = 0;  // DeviceId, 0 when absent
    std::string strVendor;
    std::string strName;
    std::string strConfigApplication;
    std::string strFunctionLibrary;
    std::string strProductVersion;
    uint32_t ulLogging = 0;   // Logging, 0 when absent
    uint32_t ulLanguage = 1;  // Language, 1 when absent
};

class CDeviceKeys {
public:
    static constexpr size_t kTextLimit = 1024;  // texts are read with at most this many bytes

    // Finds the three entries (each may be missing).
    void Open();
    void Close();

    bool Has0404() const { return m_key0404.IsOpen(); }
    bool HasLegacy() const { return m_keyLegacy.IsOpen(); }
    bool Has0500() const { return m_key0500.IsOpen(); }
    // A complete installation has all three.
    bool IsComplete() const { return Has0404() && HasLegacy() && Has0500(); }

    plat::CRegKey& Key0404() { return m_key0404; }
    plat::CRegKey& KeyLegacy() { return m_keyLegacy; }
    plat::CRegKey& Key0500() { return m_key0500; }

    // The 04.04 entry's facts (defaults when it is absent).
    SDEVICE_INFO ReadDeviceInfo() const;
    // The logging update over the open keys and the vendor INI.
    void UpdateLogging(uint32_t ulMask);
    // BTCommPort of the 04.04 key as read into a buffer of ulMaxBytes
    // (terminating zero included); false when absent or too long for it.
    bool ReadBTCommPort(std::string& strValue, size_t nMaxBytes) const;
    // Writes BTCommPort into the 04.04 key when it is open.
    void WriteBTCommPort(const std::string& strValue);

private:
    plat::CRegKey m_key0404;
    plat::CRegKey m_keyLegacy;
    plat::CRegKey m_key0500;
};
