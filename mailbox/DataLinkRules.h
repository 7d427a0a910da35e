// The fixed rules of the data links: which call serves a protocol number,
// the CAN bit-timing pairs, the RP1210 protocol strings and families, and
// the K-line baud-rate codes. Pure functions, no state.
#pragma once

#include <cstdint>
#include <string>

enum class MBX_LINK_KIND : uint8_t {
    None,      // not a data link of the interface
    J1708,     // 1
    Can,       // 3, 7, 14, 15 (J1939 when Param2 bit 1)
    Iso15765,  // 8, 9, 16, 17
    Iso14230,  // 12
    Iso9141,   // 13
};

enum class MBX_CAN_RATE : uint8_t {
    Invalid,  // a pair not in the table
    Rate500k,
    Rate250k,
    Automatic,
};

MBX_LINK_KIND LinkKind(uint8_t ucProtocol);
// The kinds InitDataLink serves (J1708, CAN) and those InitDataLinkExt
// serves (ISO 15765, K-line).
bool IsServedByInitDataLink(MBX_LINK_KIND eKind);
bool IsServedByInitDataLinkExt(MBX_LINK_KIND eKind);
bool IsKLine(MBX_LINK_KIND eKind);
// The CAN channel of a CAN or ISO 15765 protocol number (1 to 4); 0 for others.
uint32_t CanChannel(uint8_t ucProtocol);
// The rate of two bit-timing register bytes of an SJA1000-type controller
// at 16 MHz: prescaler 1 or 2 with 16 or 8 quanta for 500 kbit/s, prescaler
// 2 or 4 for 250 kbit/s, 0x3F/0x7F for automatic.
MBX_CAN_RATE ClassifyBitTiming(uint8_t ucParam0, uint8_t ucParam1);
// The RP1210 family of a data link ("J1708", "CAN", "J1939", "ISO15765",
// "ISO14230", "ISO9141").
const char* LinkFamily(MBX_LINK_KIND eKind, bool bJ1939);
// The protocol string the data link connects with (rate ignored for J1708
// and the K-line).
std::string LinkProtocolString(uint8_t ucProtocol, bool bJ1939, MBX_CAN_RATE eRate);
// The K-line data rate of a baud-rate code (0 to 20); false for another code.
bool KLineBaudRate(uint8_t ucCode, uint32_t* pulRate);
// The RP1210 command that changes the rate of a CAN-family data link: 37
// (J1939), 47 (CAN), 38 (ISO 15765); 0 for other kinds.
int16_t RateCommand(MBX_LINK_KIND eKind, bool bJ1939);
// The rate-code byte of that command: 6 for 500, 5 for 250 kbit/s.
uint8_t RateCode(MBX_CAN_RATE eRate);
