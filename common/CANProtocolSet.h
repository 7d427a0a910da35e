// CCANProtocolSet: the CAN-family protocol ids whose filter and repeat-message
// comparisons also test the 29-bit identifier flag (CAN_29BIT_ID).
#pragma once

#include <cstdint>

class CCANProtocolSet {
public:
    // The CAN-family ids and their channel-numbered ranges; bWithRange10001
    // adds 0x10001..0x1000C, which the filter table counts and the repeat
    // table does not.
    static bool Contains(uint32_t ulProtocolID, bool bWithRange10001);
};
