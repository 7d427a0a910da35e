// CPatternMatch: the masked compare of a received message with a mask and a
// pattern, shared by the filter table and the repeat-message table.
#pragma once

#include "common/J2534Defs.h"

class CPatternMatch {
public:
    // True when the pattern has data, the message has at least as many bytes,
    // every byte j below the pattern's length agrees under the mask
    // (message & mask == pattern & mask; mask bytes beyond its length count
    // as 0), and, with bCompare29Bit, the CAN_29BIT_ID bit of the message's
    // ulRxStatus equals that of the pattern's ulTxFlags.
    static bool Matches(const PASSTHRU_MSG& stMsg, const PASSTHRU_MSG& stMask, const PASSTHRU_MSG& stPattern,
                        bool bCompare29Bit);
};
