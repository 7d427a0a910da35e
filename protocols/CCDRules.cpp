/*
 * Decides which bit rates and message sizes the CCD channel accepts.
 */
#include "protocols/CCDRules.h"

#include "common/J2534Defs.h"

namespace {

const uint32_t kRates[] = {7812, 7813};
const uint32_t kDataRateLow = 5;
const uint32_t kDataRateHigh = 500000;

}  // namespace

bool IsCCDRate(uint32_t ulValue)
{
    return ulValue == kRates[0] || ulValue == kRates[1];
}

uint32_t CheckCCDDataRate(uint32_t ulValue)
{
    // Supported rates come first; of the rest, 4 is out of range, while 9600 lies within 5 to
    // 500000 and is merely unsupported.
    if (IsCCDRate(ulValue)) {
        return STATUS_NOERROR;
    }
    return ulValue < kDataRateLow || ulValue > kDataRateHigh ? ERR_INVALID_IOCTL_VALUE : ERR_NOT_SUPPORTED;
}

bool IsCCDMsgSizeValid(uint32_t ulDataSize)
{
    return ulDataSize >= CCDRULES_MIN_MSG_SIZE && ulDataSize <= CCDRULES_MAX_MSG_SIZE;
}
