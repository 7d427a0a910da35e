/*
 * Turns the raw device list into port records in two passes. ListPortDevices keeps the Ports-class
 * devices, bounds their texts and reads the paired name of Bluetooth devices from the registry.
 * SelectPorts then works on those copies, drops other buses and cuts vendor and product out of the
 * hardware id. IsAdapterPort judges a finished record, so it depends on the name found in the
 * first pass. The finder keeps only a reference to the device list, which must outlive it.
 */
#include "config/core/ComPortFinder.h"

#include <cctype>
#include <cstring>

#include "platform/Registry.h"

namespace {

// Cuts at 259 characters, which leaves room for a terminating zero in 260; substr passes a shorter
// text unchanged.
std::string Bounded(const std::string& strText)
{
    return strText.substr(0, CComPortFinder::kTextSize - 1);
}

bool Contains(const std::string& strText, const char* pszPart)
{
    return strText.find(pszPart) != std::string::npos;
}

// Class GUID texts compare as GUIDs: braces kept, hexadecimal digits without case.
bool SameGuid(const std::string& a, const std::string& b)
{
    // Two empty texts count as different, so a device without a class GUID is never taken for a
    // port.
    if (a.size() != b.size() || a.empty()) {
        return false;
    }
    for (size_t n = 0; n < a.size(); ++n) {
        // The casts matter because tolower is undefined for negative char values.
        if (std::tolower(static_cast<unsigned char>(a[n])) != std::tolower(static_cast<unsigned char>(b[n]))) {
            return false;
        }
    }
    return true;
}

// The pieces of a text split at every '#' and '_' (empty pieces dropped).
std::vector<std::string> SplitUniqueId(const std::string& strId)
{
    std::vector<std::string> vPieces;
    std::string strPiece;
    for (const char c : strId) {
        if (c == '#' || c == '_') {
            if (!strPiece.empty()) {
                vPieces.push_back(strPiece);
            }
            strPiece.clear();
        } else {
            strPiece += c;
        }
    }
    // The last piece has no separator after it, so it is added here: "a#b_c" gives a, b and c.
    if (!strPiece.empty()) {
        vPieces.push_back(strPiece);
    }
    return vPieces;
}

}  // namespace

// USB is tested first, so a name holding both texts counts as USB. The search is case-sensitive.
uint32_t CComPortFinder::GetPortBusType(const std::string& strEnumerator)
{
    if (Contains(strEnumerator, "USB")) {
        return PORT_BUS_USB;
    }
    if (Contains(strEnumerator, "BTHENUM")) {
        return PORT_BUS_BLUETOOTH;
    }
    return PORT_BUS_NONE;
}

std::string CComPortFinder::ExtractText(const std::string& strSource, const char* pszStart, const char* pszEnd)
{
    size_t nFrom = 0;
    if (pszStart != nullptr) {
        const size_t nStart = strSource.find(pszStart);
        if (nStart == std::string::npos) {
            return std::string();
        }
        // Only the marker's first character is skipped, so "_V" acts as separator plus first
        // letter: "_VID&00010047_PID&f000" cut from "_V" to "_P" gives "VID&00010047".
        nFrom = nStart + 1;
    }
    size_t nTo = strSource.size();
    if (pszEnd != nullptr) {
        nTo = strSource.find(pszEnd);
        if (nTo == std::string::npos) {
            return std::string();
        }
    }
    // Both markers are searched from the beginning of the text, so the end can lie before the
    // start. The check answers empty then and keeps the unsigned difference from wrapping.
    if (nFrom >= nTo) {
        return std::string();
    }
    return Bounded(strSource.substr(nFrom, nTo - nFrom));
}

// Walks the instances below the hardware id for the one whose PortName is this port, then follows
// its unique id to the paired device's key. The walk goes on after a match, so the last name read
// wins.
std::string CComPortFinder::GetBluetoothDeviceName(const std::string& strPortName, const std::string& strHardwareId)
{
    plat::CRegKey device;
    if (!device.Open(plat::RegRoot::LocalMachine, kEnumKey + strHardwareId)) {
        return std::string();
    }
    std::string strName;
    std::string strInstance;
    for (uint32_t ulIndex = 0; device.EnumSubKey(ulIndex, strInstance); ++ulIndex) {
        plat::CRegKey instance;
        if (!device.OpenSubKey(strInstance, instance)) {
            break;
        }
        plat::CRegKey parameters;
        std::string strPort;
        if (!instance.OpenSubKey("Device Parameters", parameters) || !parameters.QueryString("PortName", strPort) ||
            strPort != strPortName) {
            continue;
        }
        std::string strUniqueId;
        parameters.QueryString("Bluetooth_UniqueID", strUniqueId);
        const std::vector<std::string> vPieces = SplitUniqueId(strUniqueId);
        // The second piece names the device key: "x#0011_C0" leads to the subkey "0011". With
        // fewer pieces there is no key to open.
        if (vPieces.size() < 2) {
            continue;
        }
        plat::CRegKey paired;
        std::string strPaired;
        if (paired.Open(plat::RegRoot::LocalMachine, kBthDevicesKey + vPieces[1]) &&
            paired.QueryString("Name", strPaired)) {
            // Going through c_str() ends the name at its first zero byte.
            strName = Bounded(std::string(strPaired.c_str()));
        }
    }
    return strName;
}

std::vector<SPORT_DEVICE> CComPortFinder::ListPortDevices() const
{
    std::vector<SPORT_DEVICE> vDevices;
    for (const plat::SSerialPortDevice& raw : m_deviceList.ListDevices()) {
        if (!SameGuid(raw.strClassGuid, plat::kPortsClassGuid)) {
            continue;
        }
        SPORT_DEVICE device;
        device.strHardwareId = Bounded(raw.strHardwareId);
        device.strFriendlyName = Bounded(raw.strFriendlyName);
        device.strEnumerator = Bounded(raw.strEnumerator);
        // Only these devices get a port name and a Bluetooth name here; for the others both fields
        // stay empty.
        if (GetPortBusType(device.strEnumerator) == PORT_BUS_BLUETOOTH && Contains(device.strHardwareId, "VID")) {
            device.strPortName = ExtractText(device.strFriendlyName, m_deviceList.PortNameMarker(), ")");
            if (!device.strPortName.empty()) {
                device.strBluetoothName = GetBluetoothDeviceName(device.strPortName, device.strHardwareId);
            }
        }
        vDevices.push_back(device);
    }
    return vDevices;
}

std::vector<SCOM_PORT> CComPortFinder::SelectPorts(const std::vector<SPORT_DEVICE>& vDevices) const
{
    std::vector<SCOM_PORT> vPorts;
    for (const SPORT_DEVICE& device : vDevices) {
        const uint32_t ulBus = GetPortBusType(device.strEnumerator);
        if (ulBus == PORT_BUS_NONE) {
            continue;
        }
        SCOM_PORT port;
        // A friendly name without the marker leaves the port name empty, but the port is still
        // listed.
        port.strPortName = ExtractText(device.strFriendlyName, m_deviceList.PortNameMarker(), ")");
        port.ulBus = ulBus;
        if (ulBus == PORT_BUS_BLUETOOTH) {
            if (Contains(device.strHardwareId, "VID")) {
                port.ulIdentity = PORT_ID_BT_VID;
                port.strVendor = ExtractText(device.strHardwareId, "_V", "_P");
                port.strProduct = ExtractText(device.strHardwareId, "_P", nullptr);
                port.strBluetoothName = device.strBluetoothName;
            } else {
                port.ulIdentity = PORT_ID_BT_OTHER;
            }
        } else {
            port.ulIdentity = PORT_ID_USB;
            // "USB\VID_0403&PID_6001&REV_0600" gives the vendor "VID_0403" and the product
            // "PID_6001".
            port.strVendor = ExtractText(device.strHardwareId, "\\", "&");
            port.strProduct = ExtractText(device.strHardwareId, "&", "&R");
        }
        vPorts.push_back(port);
    }
    return vPorts;
}

bool CComPortFinder::IsAdapterPort(const SCOM_PORT& port)
{
    // compare clamps the length, so a name shorter than the prefix is simply unequal.
    return port.ulBus == PORT_BUS_BLUETOOTH && port.ulIdentity == PORT_ID_BT_VID &&
           Contains(port.strVendor, kAdapterVendor) && Contains(port.strProduct, kAdapterProduct) &&
           port.strBluetoothName.compare(0, std::strlen(kAdapterNamePrefix), kAdapterNamePrefix) == 0;
}
