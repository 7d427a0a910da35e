// Where the port finder gets the present devices from: the system's list, or
// a fixture in tests.
#pragma once

#include <vector>

#include "platform/SerialPorts.h"

class IPortDeviceList {
public:
    virtual ~IPortDeviceList() = default;
    // The present devices, in the order the system enumerates them.
    virtual std::vector<plat::SSerialPortDevice> ListDevices() const = 0;
    // The text that opens the port name inside a friendly name ("(C" for COM ports).
    virtual const char* PortNameMarker() const = 0;
};
