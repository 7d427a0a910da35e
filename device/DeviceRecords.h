// Records of the device layer's discovery and open: the discovered-device
// record that the scan hands out and the open request of PassThruOpen.
#pragma once

#include <cstdint>

// Port types of the control channel.
enum : uint32_t {
    PORT_TYPE_ANY = 0,
    PORT_TYPE_USB = 1,
    PORT_TYPE_BLUETOOTH = 2,
};

// Size of the text buffers of the version and serial-number operations.
enum : uint32_t {
    DEVICE_TEXT_SIZE = 80,      // vGetRevision, vGetSerialNum, vGetBLVersion, vGetHWVersion
    DEVICE_BRAND_ID_SIZE = 32,  // vGetBrandID
};

constexpr uint32_t DISCOVERED_TEXT_SIZE = 1024;
constexpr uint32_t OPEN_REQUEST_TEXT_SIZE = 1024;

// One discovered adapter (3076 bytes).
struct SDISCOVERED_DEVICE {
    uint32_t ulPortType;                       // 1 USB, 2 Bluetooth
    char szDisplayName[DISCOVERED_TEXT_SIZE];  // "<model>-USB-<serial>" / "<model>-BT-<serial>"
    char szBrandId[DISCOVERED_TEXT_SIZE];
    char szDevicePath[DISCOVERED_TEXT_SIZE];  // "\\.\" + the router's port name
};
static_assert(sizeof(SDISCOVERED_DEVICE) == 3076, "SDISCOVERED_DEVICE keeps its 3076-byte layout");

// What PassThruOpen asks the device to open.
struct SOPEN_DEVICE_REQUEST {
    int32_t lModelSelector;  // 1: this adapter's model
    char szApiVersion[OPEN_REQUEST_TEXT_SIZE];
    char szLibraryVersion[OPEN_REQUEST_TEXT_SIZE];
    char szBluetoothPort[OPEN_REQUEST_TEXT_SIZE];
    char szDeviceName[OPEN_REQUEST_TEXT_SIZE];
};
