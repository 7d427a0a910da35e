// The serial ports of the machine from the setup service's Ports class
// (Win32).
#include "platform/win32/Win32Handle.h"

#include <setupapi.h>

#include <cstdio>

#include "platform/SerialPorts.h"

namespace plat {

namespace {

// The Ports setup class: {4d36e978-e325-11ce-bfc1-08002be10318}.
const GUID kPortsClass = {0x4d36e978u, 0xe325u, 0x11ceu, {0xbfu, 0xc1u, 0x08u, 0x00u, 0x2bu, 0xe1u, 0x03u, 0x18u}};

// A text property of the device; for a list of texts, the first one.
std::string DeviceText(HDEVINFO hDevices, SP_DEVINFO_DATA& device, DWORD dwProperty)
{
    // The call is told of 1022 of the 1024 bytes, so the last two stay zero and the text ends even
    // if the registry stored it without a terminator.
    char acBuffer[1024] = {};
    DWORD dwType = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(hDevices, &device, dwProperty, &dwType, reinterpret_cast<BYTE*>(acBuffer),
                                           static_cast<DWORD>(sizeof(acBuffer) - 2), nullptr)) {
        return std::string();
    }
    // The copy stops at the first zero byte, which in a list of texts is the end of its first
    // entry.
    return std::string(acBuffer);
}

std::string GuidText(const GUID& guid)
{
    // The text takes 38 characters (32 digits, four dashes, two braces) and a terminator, 39 bytes
    // in all.
    char szText[40];
    std::snprintf(szText, sizeof(szText), "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return szText;
}

}  // namespace

const char* SerialPortNameMarker()
{
    return "(COM";
}

std::vector<SSerialPortDevice> ListSerialPorts()
{
    std::vector<SSerialPortDevice> vPorts;
    // DIGCF_PRESENT leaves out ports that were installed once but are not attached now.
    HDEVINFO hDevices = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (hDevices == INVALID_HANDLE_VALUE) {
        return vPorts;
    }
    // No count is asked for: the index rises until the enumeration call fails, normally just past
    // the last device, and the ports gathered so far are returned.
    for (DWORD dwIndex = 0;; ++dwIndex) {
        SP_DEVINFO_DATA device{};
        // The setup service checks this size and refuses the structure without it.
        device.cbSize = sizeof(device);
        if (!SetupDiEnumDeviceInfo(hDevices, dwIndex, &device)) {
            break;
        }
        SSerialPortDevice port;
        port.strClassGuid = GuidText(device.ClassGuid);
        // A property that cannot be read becomes an empty text; the port is listed all the same.
        port.strHardwareId = DeviceText(hDevices, device, SPDRP_HARDWAREID);
        port.strFriendlyName = DeviceText(hDevices, device, SPDRP_FRIENDLYNAME);
        port.strEnumerator = DeviceText(hDevices, device, SPDRP_ENUMERATOR_NAME);
        vPorts.push_back(port);
    }
    SetupDiDestroyDeviceInfoList(hDevices);
    return vPorts;
}

}  // namespace plat
