// Finds the serial ports of the machine and the Bluetooth names of the
// paired adapters behind them. Bluetooth names come from the Bluetooth
// stack's registry trees (HKEY_LOCAL_MACHINE):
//   SYSTEM\CurrentControlSet\Enum\<hardware id>\<instance>\Device Parameters
//     PortName, Bluetooth_UniqueID
//   SYSTEM\CurrentControlSet\services\BTHPORT\Parameters\Devices\<device>
//     Name
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/core/PortDeviceList.h"

enum EPortBus : uint32_t { PORT_BUS_NONE = 0, PORT_BUS_USB = 1, PORT_BUS_BLUETOOTH = 2 };
enum EPortIdentity : uint32_t { PORT_ID_USB = 0, PORT_ID_BT_VID = 1, PORT_ID_BT_OTHER = 2 };

// One present device of the Ports class.
struct SPORT_DEVICE {
    std::string strHardwareId;
    std::string strFriendlyName;
    std::string strEnumerator;
    std::string strBluetoothName;  // Bluetooth ports whose hardware id holds "VID"
    std::string strPortName;       // the same ports only
};

// One USB or Bluetooth port as the device selector sees it.
struct SCOM_PORT {
    std::string strPortName;
    std::string strVendor;   // "VID&00010047" (Bluetooth), "VID_0403" (USB)
    std::string strProduct;  // "PID&f000..." (Bluetooth), "PID_6001" (USB)
    uint32_t ulBus = PORT_BUS_NONE;
    uint32_t ulIdentity = PORT_ID_USB;
    std::string strBluetoothName;
};

class CComPortFinder {
public:
    static constexpr size_t kTextSize = 260;  // every text field holds at most 259 characters
    static constexpr const char* kAdapterVendor = "VID&00010047";
    static constexpr const char* kAdapterProduct = "PID&f000";
    static constexpr const char* kAdapterNamePrefix = "KVX ZV";
    static constexpr const char* kEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\";
    static constexpr const char* kBthDevicesKey = "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Devices\\";

    explicit CComPortFinder(const IPortDeviceList& deviceList) : m_deviceList(deviceList) {}

    // Every present Ports-class device, of any bus.
    std::vector<SPORT_DEVICE> ListPortDevices() const;
    // The USB and Bluetooth ports among the devices, in their order.
    std::vector<SCOM_PORT> SelectPorts(const std::vector<SPORT_DEVICE>& vDevices) const;
    // The paired device's name for one port; empty when it cannot be found.
    static std::string GetBluetoothDeviceName(const std::string& strPortName, const std::string& strHardwareId);

    // PORT_BUS_USB when the enumerator name holds "USB", else
    // PORT_BUS_BLUETOOTH when it holds "BTHENUM", else PORT_BUS_NONE.
    static uint32_t GetPortBusType(const std::string& strEnumerator);
    // The part of strSource between the markers (either may be null): the
    // copy starts one character after the start marker's beginning and ends
    // before the end marker; a marker that does not occur copies nothing.
    static std::string ExtractText(const std::string& strSource, const char* pszStart, const char* pszEnd);
    // True for a port of the paired adapter: Bluetooth with identity, the
    // adapter's vendor and product texts and a name beginning "KVX ZV".
    static bool IsAdapterPort(const SCOM_PORT& port);

private:
    const IPortDeviceList& m_deviceList;
};
