#include "protocols/ISO15765Rules.h"

#include "common/J2534Defs.h"
#include "protocols/CANRules.h"

uint32_t ISO15765HeaderSize(uint32_t ulFlags)
{
    return (ulFlags & ISO15765_ADDR_TYPE) != 0 ? ISO15765RULES_ID_SIZE + 1 : ISO15765RULES_ID_SIZE;
}

bool IsISO15765SizeValid(uint32_t ulDataSize, uint32_t ulFlags, uint32_t ulMinPayload)
{
    const uint32_t ulHeader = ISO15765HeaderSize(ulFlags);
    return ulDataSize >= ulHeader + ulMinPayload && ulDataSize <= ulHeader + ISO15765RULES_MAX_PAYLOAD;
}

uint32_t ISO15765CANCounterpart(uint32_t ulProtocolID)
{
    if (ulProtocolID == ISO15765) {
        return CAN;
    }
    if (ulProtocolID == ISO15765RULES_PS) {
        return CANRULES_PS;
    }
    if (ulProtocolID >= ISO15765RULES_CH1 && ulProtocolID <= ISO15765RULES_CH12) {
        return ulProtocolID - ISO15765RULES_CH1 + CANRULES_CH1;
    }
    return 0;
}
