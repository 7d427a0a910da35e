// The ISO 15765 message rules that the physical and the logical ISO 15765
// channel classes share: a message is the 4-byte CAN identifier, the extended
// address byte when ISO15765_ADDR_TYPE is set, and up to 4095 payload bytes
// that the adapter segments.
#pragma once

#include <cstdint>

enum : uint32_t {
    ISO15765RULES_ID_SIZE = 4,
    ISO15765RULES_MAX_PAYLOAD = 4095,
    // The longest message that goes in one single frame (identifier included).
    ISO15765RULES_SINGLE_FRAME_SIZE = 11,
    // The pin-switched id and the channel-numbered ids (channel 1 to 12).
    ISO15765RULES_PS = 0x8005,
    ISO15765RULES_CH1 = 0x9280,
    ISO15765RULES_CH12 = 0x928B,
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
