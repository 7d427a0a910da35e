// CCANProtocolSet: the CAN-family protocol ids whose filter and repeat-message
// comparisons also test the 29-bit identifier flag (CAN_29BIT_ID).
#pragma once

#include <cstdint>

#include "common/BuildRecords.h"

class CCANProtocolSet {
public:
    // The CAN-family ids and their channel-numbered ranges; bWithRange10001
    // adds 0x10001..0x1000C, which the filter table counts and the repeat
    // table does not.
    static bool Contains(uint32_t ulProtocolID, bool bWithRange10001);
    // The RP1210 build's lists: no CAN FD ids and no channels above 4. The
    // filter list holds ISO 15765 FD (0x8012, 0x9900..0x9903), the repeat
    // list does not.
    static bool ContainsRp1210(uint32_t ulProtocolID, bool bWithIso15765FD);
    // The list of the build that compiles the caller, for the repeat table.
    static bool ContainsForRepeat(uint32_t ulProtocolID)
    {
        return BUILD_IS_RP1210 ? ContainsRp1210(ulProtocolID, false) : Contains(ulProtocolID, false);
    }
};
