/*
 * Checks a received message against a masked pattern, stopping at the first byte that differs.
 */
#include "common/PatternMatch.h"

bool CPatternMatch::Matches(const PASSTHRU_MSG& stMsg, const PASSTHRU_MSG& stMask, const PASSTHRU_MSG& stPattern,
                            bool bCompare29Bit)
{
    if (stPattern.ulDataSize == 0 || stPattern.ulDataSize > stMsg.ulDataSize || stMsg.pucDataBuffer == nullptr) {
        return false;
    }
    // The XOR leaves the CAN_29BIT_ID bit set when exactly one side has it.
    if (bCompare29Bit && ((stPattern.ulTxFlags ^ stMsg.ulRxStatus) & CAN_29BIT_ID) != 0) {
        return false;
    }
    for (uint32_t j = 0; j < stPattern.ulDataSize; ++j) {
        const uint8_t ucMask = j < stMask.ulDataSize ? stMask.pucDataBuffer[j] : 0;
        // With mask 0xF0, bytes 0x3A and 0x35 agree.
        if ((stMsg.pucDataBuffer[j] & ucMask) != (stPattern.pucDataBuffer[j] & ucMask)) {
            return false;
        }
    }
    return true;
}
