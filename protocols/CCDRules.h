// The rules of a CCD channel that do not depend on the build: the bus's two
// rate forms, the SET_CONFIG check of a rate and the message size. The J2534
// class CCCD and its RP1210 form both call them.
#pragma once

#include <cstdint>

enum : uint32_t {
    CCDRULES_MIN_MSG_SIZE = 1,
    CCDRULES_MAX_MSG_SIZE = 4128,
    CCDRULES_PARAM_DATA_RATE = 0x01,
};

// 7812 or 7813: the bus's 7812.5 bit/s in its integer forms.
bool IsCCDRate(uint32_t ulValue);
// A SET_CONFIG rate: STATUS_NOERROR for the bus's rates; else
// ERR_INVALID_IOCTL_VALUE outside 5 to 500000, ERR_NOT_SUPPORTED inside.
uint32_t CheckCCDDataRate(uint32_t ulValue);
// Every message in or out: 1 to 4128 data bytes.
bool IsCCDMsgSizeValid(uint32_t ulDataSize);
