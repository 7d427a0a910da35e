// The machine's own serial-port devices.
#pragma once

#include "config/core/PortDeviceList.h"

// Forwards both calls to the platform layer and stores nothing, so each ListDevices call asks it
// again.
class CSystemPortDeviceList : public IPortDeviceList {
public:
    std::vector<plat::SSerialPortDevice> ListDevices() const override { return plat::ListSerialPorts(); }
    const char* PortNameMarker() const override { return plat::SerialPortNameMarker(); }
};
