// The physical connection of a channel that waits for its pins, as both
// devices make it: the checks of the pins value, the position that the pins
// give the channel's protocol, and the open of a server instance that no
// other channel opened yet.
#pragma once

#include <cstdint>

#include "device/ConnectionRecords.h"
#include "device/DeviceInfoRows.h"

class IDeviceLog;
class XRB_Driver;
struct SPROTOCOL_ROW;
enum class XRB_RESULT : uint32_t;

// Where pins put a channel and what it holds with them.
struct SPIN_CHOICE {
    uint32_t ulPinChannel = 0;    // stored as the connection's pin channel
    uint8_t ucServerChannel = 0;  // the instance the server is opened on
    uint32_t ulJ1962Pins = 0;
    uint32_t ulJ1939Pins = 0;
    uint32_t ulJ1708Pins = 0;
    uint8_t ucController = CONTROLLER_NONE;
};

// A pins request: the SET_CONFIG parameter and value that carried the pins,
// the channel's entry and the build's row of its protocol.
struct SPIN_REQUEST {
    EPinParameter eKind;  // J1962, J1939 or J1708
    uint32_t ulParameter;
    uint32_t ulPins;
    SPROTOCOL_CONNECTION entry;
    const SPROTOCOL_ROW* pRow;  // null: the protocol has none
};

// What the device holds at the moment, and the device build's rules.
struct SPINS_HELD {
    uint32_t ulJ1962Pins;
    uint32_t ulJ1939Pins;
    uint32_t ulJ1708Pins;
    const bool* pbControllersInUse;  // CONTROLLER_COUNT flags
    bool bControllerLines;           // log "Ext 0 in use" and its siblings
    bool bJ1708OnJ1939Pins;          // the J1708 channel may take J1939 pins 6 and 7
};

// "vMakePhysicalConnection()" and its siblings: the log name of a kind.
const char* PinConnectionFunction(EPinParameter eKind);

// The position of pins (mask, bit n-1 for pin n) for a protocol: the CAN-bus
// channel whose pins they are, the J1962 pin channel of a serial line, the
// Ethernet channel, the J1708 pins; false when the protocol cannot use them.
bool ResolvePins(EPinParameter eKind, const SPROTOCOL_ROW& row, uint32_t ulProtocolID, uint32_t ulMask,
                 bool bJ1708OnJ1939Pins, SPIN_CHOICE& choice);

// Checks a pins request and chooses the channel's position: STATUS_NOERROR
// with the choice; ERR_FAILED for a channel that holds its server already or
// a parameter of another kind; ERR_INVALID_IOCTL_VALUE for a malformed value,
// pins in use or pins that the protocol cannot use, with the last-error text
// set and the refusal logged under the kind's name.
uint32_t ChoosePinPosition(IDeviceLog& log, const SPIN_REQUEST& request, const SPINS_HELD& held, SPIN_CHOICE& choice);

// The rate a pin-switched connection's server is initialised with: the
// single-wire ISO 15765 rate 33330 goes out as 33333, kept so in the state.
void KeepSentPinRate(uint32_t ulProtocolID, SCONNECTION_STATE& state);

// Opens server instance (type, channel) with XRB_Server_Open and stores its
// id in the instance's server-id table cell; a reply without an id is
// ERR_NO_FRAME. Logs the open's result under pszFunction.
XRB_RESULT OpenServerInstance(IDeviceLog& log, XRB_Driver* pDriver, const char* pszFunction, uint8_t ucType,
                              uint8_t ucChannel, uint8_t& ucTableCell, uint8_t* pucServerId);
// The same, unless the cell already holds an id, which another channel
// opened: that instance is shared as it stands. *pbOpened tells which.
XRB_RESULT OpenOrShareServer(IDeviceLog& log, XRB_Driver* pDriver, const char* pszFunction, uint8_t ucType,
                             uint8_t ucChannel, uint8_t& ucTableCell, uint8_t* pucServerId, bool* pbOpened);
