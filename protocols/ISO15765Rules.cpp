#include "protocols/ISO15765Rules.h"

#include "common/J2534Defs.h"

uint32_t ISO15765HeaderSize(uint32_t ulFlags)
{
    return (ulFlags & ISO15765_ADDR_TYPE) != 0 ? ISO15765RULES_ID_SIZE + 1 : ISO15765RULES_ID_SIZE;
}

bool IsISO15765SizeValid(uint32_t ulDataSize, uint32_t ulFlags, uint32_t ulMinPayload)
{
    const uint32_t ulHeader = ISO15765HeaderSize(ulFlags);
    return ulDataSize >= ulHeader + ulMinPayload && ulDataSize <= ulHeader + ISO15765RULES_MAX_PAYLOAD;
}
