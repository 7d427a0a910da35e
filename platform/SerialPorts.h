// The serial ports of the machine, as the system lists them: one record per
// present port device, in the form the setup service of the Ports class gives.
#pragma once

#include <string>
#include <vector>

namespace plat {

// The class GUID of the Ports setup class.
inline const char* const kPortsClassGuid = "{4d36e978-e325-11ce-bfc1-08002be10318}";

struct SSerialPortDevice {
    std::string strClassGuid;     // "{...}"; empty when the device has none
    std::string strHardwareId;    // first hardware id ("USB\VID_0403&PID_6001&REV_0600")
    std::string strFriendlyName;  // ends in the port name in parentheses
    std::string strEnumerator;    // "USB", "BTHENUM", "ACPI" ...
};

// The present serial-port devices. Friendly names end in "(<port>)", where
// the port is the name under which the port is opened (SerialPortNameMarker
// finds it).
std::vector<SSerialPortDevice> ListSerialPorts();

// The text that opens the port name inside a friendly name: its first
// character is the parenthesis, the rest begins the port name.
const char* SerialPortNameMarker();

}  // namespace plat
