// The rules of the J1850 channels (VPW and PWM) that do not depend on the
// build: the connector pins and bit rates of each link, the values of the
// configuration parameters, the message checks and the receive data dump.
// The J2534 classes CJ1850VPW and CJ1850PWM and their RP1210 forms call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/J2534Defs.h"

enum : uint32_t {
    J1850RULES_CONNECTOR = 1,  // J1962
    // The header of a frame: priority and type, target, source.
    J1850RULES_HEADER_SIZE = 3,
    // Configuration parameters of the channels.
    J1850RULES_PARAM_DATA_RATE = 0x01,
    J1850RULES_PARAM_NODE_ADDRESS = 0x04,  // PWM only
    J1850RULES_PARAM_NETWORK_LINE = 0x05,  // PWM only
    J1850RULES_PARAM_LOOPBACK = 0x31,
    // The range that DATA_RATE takes before its rate list is asked.
    J1850RULES_DATA_RATE_LOW = 5,
    J1850RULES_DATA_RATE_HIGH = 500000,
    // A VPW message: header and data as on the bus, without the CRC.
    J1850RULES_VPW_MIN_MSG_SIZE = 1,
    J1850RULES_VPW_MAX_MSG_SIZE = 4128,
    // The rate that a VPW bus is back at after a break.
    J1850RULES_VPW_BREAK_RATE = 10416,
    // A PWM message: the three header bytes (priority and type, target,
    // source) and at most 7 data bytes, without the CRC.
    J1850RULES_PWM_MIN_MSG_SIZE = 3,
    J1850RULES_PWM_MAX_MSG_SIZE = 10,
    J1850RULES_PWM_MIN_FILTER_SIZE = 1,
    J1850RULES_PWM_SOURCE_BYTE = 2,
    J1850RULES_PWM_DEFAULT_NODE_ADDRESS = 0xF0,
    J1850RULES_PWM_MAX_NODE_ADDRESS = 0xFF,
    J1850RULES_PWM_MAX_NETWORK_LINE = 2,  // bus normal, plus, minus
    // Vendor ioctls of the VPW channel.
    J1850RULES_IOCTL_VENDOR_10000 = 0x10000,
    J1850RULES_IOCTL_VENDOR_10001 = 0x10001,
    // The receive trace shows at most this many data bytes.
    J1850RULES_DUMP_BYTES = 15,
    // Room for the dump: "%02X " per byte, "..." and the terminator.
    J1850RULES_DUMP_TEXT_SIZE = J1850RULES_DUMP_BYTES * 3 + 4,
};

// The connector pins of a link, in the order the connect must give them, and
// the bit rates it runs at.
struct SJ1850Link {
    const uint32_t* pulPins;
    size_t nPins;
    const uint32_t* pulRates;
    size_t nRates;
};

// VPW: pin 2; 10400 and 41600 (4x) with their nominal forms 10416 and 41666.
const SJ1850Link& J1850VpwLink();
// PWM: pins 2 and 10; 41600 and 83300 (2x) with 41666 and 83333.
const SJ1850Link& J1850PwmLink();

// True for the J1962 connector with exactly the link's pins in its order.
bool IsJ1850ConnectPins(const SJ1850Link& stLink, uint32_t ulConnector, uint32_t ulNumOfResources,
                        const uint32_t* pulPins);
bool IsJ1850Rate(const SJ1850Link& stLink, uint32_t ulRate);

// Parameter checks: STATUS_NOERROR when the value may be kept,
// ERR_INVALID_IOCTL_VALUE out of range, ERR_NOT_SUPPORTED in range but not
// one of the link's rates.
uint32_t CheckJ1850DataRate(const SJ1850Link& stLink, uint32_t ulValue);
uint32_t CheckJ1850Loopback(uint32_t ulValue);
// The node address is one byte; a wider value is refused, never cut.
uint32_t CheckJ1850NodeAddress(uint32_t ulValue);
uint32_t CheckJ1850NetworkLine(uint32_t ulValue);

// A VPW message on every way in and out: 1 to 4128 bytes.
bool IsJ1850VpwMsgSize(uint32_t ulDataSize);
// A PWM message to send (write, periodic): 3 to 10 bytes whose source byte
// is the channel's node address.
bool IsJ1850PwmMsg(const PASSTHRU_MSG& stMsg, uint8_t ucNodeAddress);
// A received PWM message: 3 to 10 bytes.
bool IsJ1850PwmMsgRxSize(uint32_t ulDataSize);
// A PWM filter pattern: 1 to 10 bytes.
bool IsJ1850PwmFilterSize(uint32_t ulDataSize);

// "%02X " of the first 15 data bytes, followed by "..." when the message
// holds more; bounded by the message's buffer and by nSize.
void FormatJ1850DataDump(const PASSTHRU_MSG& stMsg, char* pszText, size_t nSize);

// The functional-address table ioctls of a PWM channel (CLEAR, ADD_TO and
// DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE), handed to the channel's operations of
// the same names: true with *pulResult when the id is one of them.
template <class TChannel>
bool RunJ1850FunctTableIoctl(TChannel& channel, uint32_t ulIoctlID, void* pInput, uint32_t* pulResult)
{
    switch (ulIoctlID) {
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
        *pulResult = channel.ClearFunctMsgLookupTable();
        return true;
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
        *pulResult = channel.AddToFunctMsgLookupTable(static_cast<SBYTE_ARRAY*>(pInput));
        return true;
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
        *pulResult = channel.DeleteFromFunctMsgLookupTable(static_cast<SBYTE_ARRAY*>(pInput));
        return true;
    default:
        return false;
    }
}

// The VPW receive trace of a received message: its status, its size and
// the dump of its first bytes (the caller writes it only while a trace log
// is open).
void TraceJ1850VpwRx(const char* pszSource, const char* pszFunction, const PASSTHRU_MSG& stMsg);
