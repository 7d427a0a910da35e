// The rules of the device ioctls that answer without a protocol server and
// that are the same in both builds: the SET_CONFIG pin parameters and the
// protocols each serves, the analog pins of the voltage readings, the serial
// number as GET_DEVICE_INFO reports it, and the rate lists that
// GET_PROTOCOL_INFO confirms.
#pragma once

#include <cstdint>

class CAdapterLink;
class XRB_Driver;
enum class XRB_RESULT : uint32_t;

// The pin parameters of SET_CONFIG, each answered by a physical connection.
enum class EPinParameter { J1962, J1939, J1708, MultiPurpose };

struct SPIN_PARAMETER_ROW {
    uint32_t ulParameter;
    EPinParameter eKind;
    const char* pszRefusal;  // last-error text on a protocol that the parameter does not serve
};

// The row of a SET_CONFIG parameter; null for one that sets no pins.
const SPIN_PARAMETER_ROW* FindPinParameterRow(uint32_t ulParameter);
// Whether a channel of this protocol takes the pin parameter.
bool TakesPinParameter(EPinParameter eKind, uint32_t ulProtocolID);

// The analog server's IO_Control sub-command that reads a pin's voltage.
constexpr uint8_t kAnalogReadPin = 2;
constexpr uint8_t kBatteryPin = 16;
// The ioctl that reads the voltage of the J1962 pin that its input names.
constexpr uint32_t kReadJ1962PinVoltage = 0x800E;

// A voltage reading without input: the analog pin it reads and the name of
// the value in its log line.
struct SVOLTAGE_ROW {
    uint32_t ulIoctlID;
    uint8_t ucPin;
    const char* pszName;
};
// Null for an ioctl that is no such reading.
const SVOLTAGE_ROW* FindVoltageRow(uint32_t ulIoctlID);
// A pin's voltage in mV: the analog server's IO_Control 02, pin, answered
// with the value in its first four bytes (most significant first); a
// shorter reply is XRB_RESULT::ERR_NO_FRAME.
XRB_RESULT ReadAnalogPin(XRB_Driver* pDriver, uint8_t ucAnalogServerId, uint8_t ucPin, uint32_t* pulMillivolts);
// The adapter's time stamp in microseconds: the system manager's answer to
// its time-stamp sub-command, bytes 1 to 4 (most significant first).
XRB_RESULT ReadAdapterTimestamp(CAdapterLink& link, uint32_t* pulMicroseconds);

// GET_DEVICE_INFO's serial number: the text from its ninth character on,
// read as a hexadecimal number up to the first other character; 0 for a
// text of eight characters or fewer.
uint32_t SerialNumberValue(const char* pszSerial);

// The bus-rate lists of GET_PROTOCOL_INFO's rate query.
enum class EInfoRates { Can, J1850Vpw, SwCan, FtCan, CanFd, J1708 };
bool IsInfoRate(EInfoRates eList, uint32_t ulRate);
