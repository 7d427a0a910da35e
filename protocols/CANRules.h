// The rules of a classic CAN channel that do not depend on the build: which
// connector pins select which CAN channel of the adapter, the bit rates, the
// values of the configuration parameters, the pin-pair checks and the message
// checks. The J2534 class CCAN and its RP1210 form both call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/J2534Defs.h"

// Receive status bit: another client's transmission.
constexpr uint32_t CANRULES_OTHER_CLIENT_ECHO = 0x40000000;

enum : uint32_t {
    CANRULES_ID_BOTH = 0x800,                // connect flag: 11- and 29-bit identifiers both
    CANRULES_MIN_MSG_SIZE = 4,               // the identifier
    CANRULES_MAX_MSG_SIZE = 12,              // identifier and 8 data bytes
    CANRULES_DEFAULT_BAUD_RATE = 500000,     // CANDefaultBaudRate when the configuration gives 0
    CANRULES_DETECT_BAUD_RATE = 0xFFFFFFFF,  // the adapter detects the rate
    CANRULES_J1939_CONNECTOR = 0x10003,      // the vendor connector of the J1939 cable
    CANRULES_PS = 0x8004,                    // CAN_PS: pins chosen by J1962_PINS or J1939_PINS
    CANRULES_CH1 = 0x9000,                   // CAN_CH1; CAN_CH2 .. CAN_CH12 follow
    CANRULES_CH12 = 0x900B,
    // Configuration parameters of the channel.
    CANRULES_PARAM_DATA_RATE = 0x01,
    CANRULES_PARAM_LOOPBACK = 0x31,
    CANRULES_PARAM_805E = 0x805E,
    CANRULES_PARAM_10003 = 0x10003,
    // Vendor ioctls that the channel hands to the device.
    CANRULES_IOCTL_VENDOR_10000 = 0x10000,
    CANRULES_IOCTL_VENDOR_10001 = 0x10001,
    // Text buffers of the data-log line.
    CANRULES_TEXT_SIZE = 260,
};

// Results of the message checks: the numbers that the trace lines carry.
enum ECANMsgCheck : uint32_t {
    CANMSG_OK = 0,
    CANMSG_BAD_SIZE = 715,
    CANMSG_BAD_TX_FLAGS = 717,
    CANMSG_BAD_11BIT_ID = 718,
    CANMSG_BAD_29BIT_ID = 719,
    CANMSG_NOT_29BIT = 725,  // a 29-bit channel, an 11-bit message
    CANMSG_NOT_11BIT = 733,  // an 11-bit channel, a 29-bit message
    CANMSG_NO_DATA = 1,      // the data bytes to check are missing (null buffer)
};

// One row of the connect pin table.
struct SCANPinRow {
    uint32_t ulConnector;
    uint32_t ulFirstPin;
    uint32_t ulSecondPin;
    uint32_t ulProtocolID;  // the internal code of the adapter's CAN channel
};

// The row of the connector and the two pins in that order; null for any other
// connector, number of pins or pin pair.
const SCANPinRow* FindCANPinRow(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulPins);
// The rates a channel connects with (the detect value included).
bool IsCANConnectRate(uint32_t ulBaudRate);

// Parameter checks: STATUS_NOERROR when the value may be stored,
// ERR_INVALID_IOCTL_VALUE out of range, ERR_NOT_SUPPORTED in range but not
// supported.
uint32_t CheckCANDataRate(uint32_t ulValue);
uint32_t CheckCANLoopback(uint32_t ulValue);
uint32_t CheckCANParam805E(uint32_t ulValue);
// Only inside the recorder program's process is the parameter known.
uint32_t CheckCANParam10003(uint32_t ulValue, bool bRecorderProcess);
// Bit sample point and synchronisation jump width: 0 to 100.
uint32_t CheckCANPercent(uint32_t ulValue);
// The same, and a value taken is stored in *pfMember.
uint32_t StoreCANPercent(float* pfMember, uint32_t ulValue);
// A pin-pair rule: bytes above ulMaxPin and the listed pins (as high byte or
// as whole value) are out of range; the listed pairs are supported.
struct SPinPairRule {
    uint32_t ulMaxPin;
    const uint32_t* pulForbidden;
    size_t nForbidden;
    const uint32_t* pulPairs;
    size_t nPairs;
};
// A pin word (high byte one pin, low byte the other) against a rule:
// ERR_INVALID_IOCTL_VALUE out of range or for equal pins, ERR_NOT_SUPPORTED
// for 0 and the pairs the rule does not list, else STATUS_NOERROR.
uint32_t CheckPinPairRule(uint32_t ulPins, const SPinPairRule& rule);
// Pin pairs (high byte one pin, low byte the other).
uint32_t CheckCANJ1962Pins(uint32_t ulPins);
uint32_t CheckCANJ1939Pins(uint32_t ulPins);
// The J1962 pins of a single-wire CAN channel: pin 1 alone (0x0100).
uint32_t CheckSWCANJ1962Pins(uint32_t ulPins);

// A message to send, or with bFilterMessage a filter mask or pattern, on a
// channel connected with ulConnectFlags.
ECANMsgCheck CheckCANMsg(const PASSTHRU_MSG& stMsg, bool bFilterMessage, uint32_t ulConnectFlags);
// A received frame that may be queued.
ECANMsgCheck CheckCANMsgRx(const PASSTHRU_MSG& stMsg, uint32_t ulConnectFlags);
// True when the frame's identifier width is one the channel takes.
bool IsCANWidthAccepted(uint32_t ulRxStatus, uint32_t ulConnectFlags);

// The data-log texts of a frame. pszChannel and pszProtocol stay empty for a
// code that is no CAN channel; pulPins names the pin pair of CAN_PS (the
// J1939 pair wins over the J1962 pair) and may be null.
struct SCANLogPins {
    bool bJ1962PinsSet;
    uint32_t ulJ1962Pins;
    bool bJ1939PinsSet;
    uint32_t ulJ1939Pins;
};
void FormatCANChannelText(uint32_t ulProtocolID, const SCANLogPins& stPins, char* pszChannel, char* pszProtocol,
                          size_t nSize);
// "%02X " of the identifier bytes (all four of a 29-bit frame, else bytes 2
// and 3) and of the data bytes after the identifier; bounded by the frame's
// size and the buffers.
void FormatCANFrameText(const PASSTHRU_MSG& stMsg, char* pszId, char* pszData, size_t nSize);
