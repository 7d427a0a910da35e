// The rules of a TP 2.0 channel that do not depend on the build: the
// parameter values, the message checks, the connection request's input, the
// connection table's entries and the data-log texts. The J2534 class CTP2_0
// and its RP1210 form both call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/J2534Defs.h"
#include "protocols/CANRules.h"

enum : uint32_t {
    TP2_0_CHANNEL_1 = 0x9800,  // TP 2.0 on the adapter's CAN channels 1 to 4
    TP2_0_CHANNEL_4 = 0x9803,
    TP2_0_PS = 0x800E,  // the pin-switched code, to which the pin test applies
    TP2_0_CONNECTIONS = 4,
    TP2_0_MIN_MSG_SIZE = 4,
    TP2_0_MAX_MSG_SIZE = 4096,
    TP2_0_MAX_SHORT_MSG_SIZE = 12,  // identifier and one frame's 8 data bytes
    // Transmit flag of a message the adapter sends as a TP 2.0 frame of its
    // own (fifth byte at least 0xF0); received: connection established.
    TP2_0_TX_FRAME = 0x10000,
    TP2_0_RX_ESTABLISHED = 0x10000,
    TP2_0_RX_LOST = 0x20000,
    TP2_0_IOCTL_REQUEST_CONNECTION = 0x800A,
    TP2_0_IOCTL_CLOSE_CONNECTION = 0x800B,
    TP2_0_IOCTL_VENDOR_10100 = 0x10100,
    TP2_0_IOCTL_TIMESTAMP_MS = 0x10101,  // the device's time in milliseconds
    TP2_0_REQUEST_SIZE = 11,
    TP2_0_REQUEST_MARK_INDEX = 5,
    TP2_0_REQUEST_MARK = 0xC0,
    TP2_0_LOST_INDICATION_SIZE = 5,
    // Configuration parameters.
    TP2_0_PARAM_SAMPLE_POINT = 0x17,
    TP2_0_PARAM_SJW = 0x18,
    TP2_0_PARAM_T_BR_INT = 0x8044,
    TP2_0_PARAM_T_E = 0x8045,
    TP2_0_PARAM_MNTC = 0x8046,
    TP2_0_PARAM_T_CTA = 0x8047,
    TP2_0_PARAM_MNCT = 0x8048,
    TP2_0_PARAM_MNTB = 0x8049,
    TP2_0_PARAM_MNT = 0x804A,
    TP2_0_PARAM_T_WAIT = 0x804B,
    TP2_0_PARAM_T1 = 0x804C,
    TP2_0_PARAM_T3 = 0x804D,
    TP2_0_PARAM_IDENTIFIER = 0x804E,
    TP2_0_PARAM_RXID_PASSIVE = 0x804F,
    TP2_0_PARAM_COUNT = 12,
    TP2_0_MSG_CHECK_TX_FRAME = 719,  // the trace number of a TP 2.0 frame below 0xF0
};

// The TP 2.0 parameters after connect, in the order of their ids.
extern const uint32_t kTP2_0ParamDefaults[TP2_0_PARAM_COUNT];

// The index of a TP 2.0 parameter (0x8044 to 0x804F) in that order;
// TP2_0_PARAM_COUNT for another id.
uint32_t TP2_0ParamIndex(uint32_t ulParameter);
// A TP 2.0 parameter's value: 0 to 0xFFFF, without the identifier ranges
// that TP2_0_IDENTIFIER and TP2_0_RXID_PASSIVE refuse:
// STATUS_NOERROR or ERR_INVALID_IOCTL_VALUE.
uint32_t CheckTP2_0Param(uint32_t ulParameter, uint32_t ulValue);
// DATA_RATE: ERR_INVALID_IOCTL_VALUE outside 5 to 1000000, ERR_NOT_SUPPORTED
// for any rate but 500000.
uint32_t CheckTP2_0DataRate(uint32_t ulValue);
// The rates a channel connects with.
bool IsTP2_0ConnectRate(uint32_t ulBaudRate);
// The pin pairs of the pin-switched code: J1962 6 and 14, J1939 3 and 4 only.
uint32_t CheckTP2_0J1962Pins(uint32_t ulPins);
uint32_t CheckTP2_0J1939Pins(uint32_t ulPins);

// A message to send or, with bFlagsOnly, a filter mask or pattern, on a
// channel connected with ulConnectFlags: CANMSG_OK, CANMSG_BAD_SIZE,
// TP2_0_MSG_CHECK_TX_FRAME or a width refusal.
uint32_t CheckTP2_0Msg(const PASSTHRU_MSG& stMsg, bool bFlagsOnly, uint32_t ulConnectFlags);
// A received message that may be queued.
uint32_t CheckTP2_0MsgRx(const PASSTHRU_MSG& stMsg, uint32_t ulConnectFlags);
// The identifier-width rule of both: CANMSG_OK, CANMSG_NOT_29BIT or
// CANMSG_NOT_11BIT.
uint32_t CheckTP2_0Width(uint32_t ulMsgFlags, uint32_t ulConnectFlags);
// The input of the connection request (an SBYTE_ARRAY): ERR_NULL_PARAMETER,
// or ERR_INVALID_IOCTL_VALUE unless it holds 11 bytes with 0xC0 at byte 5.
uint32_t CheckRequestConnectionInput(const void* pInput);
// The connection address of a message: its first four bytes, most
// significant first; 0 for a shorter message.
uint32_t TP2_0AddressOf(const PASSTHRU_MSG& stMsg);

// The data-log texts: the channel of a code (pins of the pin-switched code),
// and data bytes 4 to 14 followed by "..." when the message goes on.
void FormatTP2_0ChannelText(uint32_t ulProtocolID, const SCANLogPins& stPins, char* pszChannel, size_t nSize);
void FormatTP2_0DataText(const PASSTHRU_MSG& stMsg, char* pszData, size_t nSize);
// The three texts of a message's data-log line (identifier as a CAN frame's),
// each of CANRULES_TEXT_SIZE bytes.
struct STP2_0LogTexts {
    char szChannel[CANRULES_TEXT_SIZE];
    char szId[CANRULES_TEXT_SIZE];
    char szData[CANRULES_TEXT_SIZE];
};
void FormatTP2_0LogTexts(const PASSTHRU_MSG& stMsg, const SCANLogPins& stPins, STP2_0LogTexts* pTexts);
