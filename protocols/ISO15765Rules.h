// The ISO 15765 message rules that the physical and the logical ISO 15765
// channel classes share: a message is the 4-byte CAN identifier, the extended
// address byte when ISO15765_ADDR_TYPE is set, and up to 4095 payload bytes
// that the adapter segments.
#pragma once

#include <cstdint>

#include "common/J2534Defs.h"

enum : uint32_t {
    ISO15765RULES_ID_SIZE = 4,
    ISO15765RULES_MAX_PAYLOAD = 4095,
    // The longest message that goes in one single frame (identifier included).
    ISO15765RULES_SINGLE_FRAME_SIZE = 11,
};

enum : uint32_t {
    ISO15765_PS = 0x8005,   // pins chosen by J1962_PINS or J1939_PINS
    ISO15765_CH1 = 0x9280,  // ISO15765_CH1; ISO15765_CH2 .. ISO15765_CH12 follow
    ISO15765_CH12 = 0x928B,
    ISO15765_CONNECT_CH5 = 0x9284,  // the last channel-numbered id that the adapter connects
    // Configuration parameters of the ISO 15765 channels' SET_CONFIG and
    // GET_CONFIG (the J2534 form's loopback; the RP1210 form takes 3).
    ISO15765_PARAM_DATA_RATE = 0x01,
    ISO15765_PARAM_BIT_SAMPLE_POINT = 0x17,
    ISO15765_PARAM_SYNC_JUMP_WIDTH = 0x18,
    ISO15765_PARAM_BS = 0x1E,
    ISO15765_PARAM_STMIN = 0x1F,
    ISO15765_PARAM_BS_TX = 0x22,
    ISO15765_PARAM_STMIN_TX = 0x23,
    ISO15765_PARAM_WFT_MAX = 0x25,
    ISO15765_PARAM_LOOPBACK = 0x31,
    ISO15765_PARAM_CAN_MIXED_FORMAT = 0x8000,
    ISO15765_PARAM_805E = 0x805E,
    // BS_TX and STMIN_TX: take the value of the received flow control.
    ISO15765_FROM_FLOW_CONTROL = 0xFFFF,
    // Values of the CAN mixed-format setting.
    ISO15765_MIXED_OFF = 0,
    ISO15765_MIXED_ON = 1,
    ISO15765_MIXED_ALL = 2,
};

// The bytes in front of the payload for a message with these flags (TxFlags
// or RxStatus): the identifier, and the extended address when bit 7 is set.
uint32_t ISO15765HeaderSize(uint32_t ulFlags);
// True when the message size lies between the header plus ulMinPayload bytes
// and the header plus the longest payload.
bool IsISO15765SizeValid(uint32_t ulDataSize, uint32_t ulFlags, uint32_t ulMinPayload);
// The CAN id beside an ISO 15765 id, whose raw frames the channel carries
// in mixed format: 5 for ISO15765, CAN_PS for ISO15765_PS, CAN_CH1 + n for
// ISO15765_CH1 + n; 0 for any other id.
uint32_t ISO15765CANCounterpart(uint32_t ulProtocolID);
// The transport values (BS, STmin, WFT_MAX): 0 to 255, else
// ERR_INVALID_IOCTL_VALUE; with bFromFlowControl (BS_TX, STMIN_TX) also
// ISO15765_FROM_FLOW_CONTROL.
uint32_t CheckISO15765ByteParam(uint32_t ulValue, bool bFromFlowControl);
// An ISO 15765 message on a channel connected with ulConnectFlags: unless
// bFlagsOnly, its size for the flags word ulFlags (TxFlags of a message to
// send, RxStatus of a received one); then the identifier-width rule on ulFlags.
bool IsISO15765MsgAccepted(const PASSTHRU_MSG& stMsg, uint32_t ulFlags, uint32_t ulConnectFlags, bool bFlagsOnly);
// The raw CAN frames of mixed format, checked and logged as the CAN channel
// does ("IsMsgValid()" and "IsCANMsgValidRx()" under "CAN.cpp"): a frame to
// send or, with bFlagsOnly, a filter mask or pattern; and a received frame.
bool IsMixedFormatFrameValid(const PASSTHRU_MSG& stMsg, bool bFlagsOnly, uint32_t ulConnectFlags);
bool IsMixedFormatFrameValidRx(const PASSTHRU_MSG& stMsg, uint32_t ulConnectFlags);
