// The families of the firmware's protocol servers, by server type: the
// serial-line families and the CAN-family servers as bits, so that a table
// row of either device names the servers that take it.
#pragma once

#include <cstdint>

enum class ESerialFamily : uint8_t { None, Vpw, Pwm, KLine, J2818, Sci, DiagH, J1708, GmUart, MultiPurpose };

// The serial-line family of a server type; None for any other server.
ESerialFamily SerialFamilyOf(uint8_t ucServerType);

enum : uint32_t {
    F_CAN = 1u << 0,
    F_CAN_FT = 1u << 1,
    F_CAN_SW = 1u << 2,
    F_CAN_FD = 1u << 3,
    F_ISO = 1u << 4,
    F_ISO_FT = 1u << 5,
    F_ISO_SW = 1u << 6,
    F_ISO_FD = 1u << 7,
    F_CAN_ALL = F_CAN | F_CAN_FT | F_CAN_SW | F_CAN_FD,
    F_ISO_ALL = F_ISO | F_ISO_FT | F_ISO_SW | F_ISO_FD,
};

// The bit of a CAN-type or ISO 15765-type server; 0 for any other server.
uint32_t CanServerBit(uint8_t ucServerType);
