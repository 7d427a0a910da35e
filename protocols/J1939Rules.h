// The rules of a J1939 channel that do not depend on the build: the sizes of
// a message in the adapter's J1939 form, the message checks with the
// identifier-width rule, the range of the J1939 timing parameters, and the
// texts of the data-log line. The J2534 J1939 classes and the RP1210 form of
// CJ1939 both call them.
//
// A J1939 message in the adapter's form: data bytes 0 to 3 the 29-bit
// identifier (priority and data pages, PDU format, PDU specific, source
// address), byte 4 the destination address, then up to 1785 data bytes. A
// message of more than 13 bytes goes out through the transport protocol and
// needs a claimed source address. Received indications carry
// J1939RULES_ADDRESS_CLAIMED or J1939RULES_ADDRESS_LOST in ulRxStatus and the
// address in data byte 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/J2534Defs.h"
#include "protocols/CANRules.h"

enum : uint32_t {
    J1939RULES_MIN_MSG_SIZE = 5,       // identifier and destination
    J1939RULES_MAX_MSG_SIZE = 1790,    // and 1785 data bytes
    J1939RULES_SINGLE_FRAME_MAX = 13,  // identifier, destination and 8 data bytes
    J1939RULES_ADDRESS_CLAIMED = 0x10000,
    J1939RULES_ADDRESS_LOST = 0x20000,
    J1939RULES_PROTECT_ADDR = 0x8009,  // PROTECT_J1939_ADDR
    J1939RULES_PROTECT_SIZE = 9,       // the address and the 8-byte NAME
    J1939RULES_NULL_ADDRESS = 0xFE,
    J1939RULES_GLOBAL_ADDRESS = 0xFF,
    J1939RULES_PS = 0x800C,   // J1939_PS: pins chosen by J1962_PINS or J1939_PINS
    J1939RULES_CH1 = 0x9700,  // J1939_CH1; the adapter reports up to J1939_CH12
    J1939RULES_CH12 = 0x970B,
    J1939RULES_CAN_ID_BOTH = 0x800,  // connect flag: both identifier widths
    // Configuration parameters.
    J1939RULES_PARAM_DATA_RATE = 0x01,
    J1939RULES_PARAM_BIT_SAMPLE_POINT = 0x17,
    J1939RULES_PARAM_SYNC_JUMP_WIDTH = 0x18,
    J1939RULES_PARAM_LOOPBACK = 0x31,
    J1939RULES_PARAM_T1 = 0x803F,
    J1939RULES_PARAM_T2 = 0x8040,
    J1939RULES_PARAM_T3 = 0x8041,
    J1939RULES_PARAM_T4 = 0x8042,
    J1939RULES_PARAM_BRDCST_MIN_DELAY = 0x8043,
    J1939RULES_PARAM_8050 = 0x8050,
    J1939RULES_PARAM_805E = 0x805E,
    J1939RULES_DATA_TEXT_SIZE = 12500,  // data-log text of the longest message
    // The values of a new connection.
    J1939RULES_DEFAULT_T1 = 750,
    J1939RULES_DEFAULT_T2 = 1250,
    J1939RULES_DEFAULT_T3 = 1250,
    J1939RULES_DEFAULT_T4 = 1050,
    J1939RULES_DEFAULT_BRDCST_MIN_DELAY = 50,
};

// J1939_T1 to J1939_T4 and J1939_BRDCST_MIN_DELAY: STATUS_NOERROR up to
// 0xFFFF, else ERR_INVALID_IOCTL_VALUE.
uint32_t CheckJ1939Time(uint32_t ulValue);
// The size of a message in the adapter's form: 5 to 1790 bytes.
bool IsJ1939SizeAllowed(uint32_t ulDataSize);
// A message to send or, with bSkipLengthTest, a filter mask or pattern, on a
// channel connected with ulConnectFlags: its size (with its data) and the
// identifier width of its transmit flags.
bool IsJ1939MsgValid(const PASSTHRU_MSG& stMsg, bool bSkipLengthTest, uint32_t ulConnectFlags);
// A received message that the filters may judge: its size and the width of
// its receive status.
bool IsJ1939MsgValidRx(const PASSTHRU_MSG& stMsg, uint32_t ulConnectFlags);

// The data-log texts of a message in the adapter's form. The channel text
// names the pin pair of J1939_PS (the J1939 pair wins over the J1962 pair)
// or the adapter channel of J1939_CH1 and up; the protocol text is "DWCAN",
// or "J1939" for a message of more than 8 data bytes; both stay empty for
// another code. The identifier text holds the four identifier bytes of a
// 29-bit message, else bytes 2 and 3; the data text the bytes from the
// destination on for a message of more than 8 data bytes, else the data
// bytes. Each text is bounded by the message's size and by nSize.
void FormatJ1939LogTexts(const PASSTHRU_MSG& stMsg, const SCANLogPins& stPins, char* pszChannel, char* pszProtocol,
                         char* pszId, size_t nSize, char* pszData, size_t nDataSize);
