// The older registry layout (HKEY_LOCAL_MACHINE)
// Software\PassThruSupport\Vendor<n>\Devices\Device<n>: the "KVX ZV" entry that registration writes
// and the "CorvidQ" entry of the compatibility switches.
//
// Free vendor and device numbers are the smallest numbers that no existing
// key carries, whatever the order in which the keys enumerate, so an
// existing key is never taken for a new one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Registry.h"

class IMessageBox;

class CLegacyEntries {
public:
    static constexpr const char* kRoot = "Software\\PassThruSupport";
    static constexpr const char* kLegacyVendor = "Halden Group Technology, Inc.";
    static constexpr const char* kZelVendor = "Zel Technologies";
    static constexpr const char* kDeviceName = "KVX ZV";
    static constexpr const char* kCorvidName = "CorvidQ";
    static constexpr uint32_t kVendorId = 10;
    static constexpr uint32_t kDeviceId = 100;
    static constexpr uint32_t kRemovalLimit = 100;  // key numbers 1..100 are counted at removal

    explicit CLegacyEntries(IMessageBox& msgBox) : m_msgBox(msgBox) {}

    // Writes the "KVX ZV" entry, updating the device named strDeviceName
    // (empty: "KVX ZV") when there is one. 0 when the root cannot be made.
    int RegisterLegacyDevice(const std::string& strDeviceName);
    // Writes the "CorvidQ" entry, turning the "KVX ZV" device into it when
    // there is one.
    int RegisterLegacyCorvid(const std::string& strDeviceName);
    // Removes the devices named strDevice under the first vendor named
    // strVendor; the vendor key goes when it has no device left, and the
    // root only when no vendor key at all is left below it.
    void RemoveLegacyDevice(const std::string& strVendor, const std::string& strDevice);

    // Opens the adapter's legacy device key ("KVX ZV" or "CorvidQ" under the
    // vendor "Halden Group Technology, Inc."); false when there is none.
    static bool FindLegacyDeviceKey(plat::CRegKey& key);

    // The smallest number n >= 1 for which no key of the given prefix
    // ("Vendor", "Device") is named prefix + n among the subkeys of parent.
    static uint32_t FreeKeyNumber(const plat::CRegKey& parent, const std::string& strPrefix);

private:
    enum class EEntry { Device, Corvid };
    int Register(EEntry eEntry, const std::string& strDeviceName);
    void WriteValues(EEntry eEntry, plat::CRegKey& key);

    IMessageBox& m_msgBox;
};
