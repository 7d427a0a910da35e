#include "common/CANProtocolSet.h"

namespace {

struct SRange {
    uint32_t ulFirst;
    uint32_t ulLast;
};

const SRange kNumberedRanges[] = {
    {0x9000, 0x900B}, {0x9280, 0x928B}, {0x9300, 0x930B}, {0x9380, 0x938B}, {0x9480, 0x948B},
    {0x9500, 0x950B}, {0x9700, 0x970B}, {0x9800, 0x9803}, {0x9880, 0x988B}, {0x9900, 0x990B},
};

}  // namespace

bool CCANProtocolSet::Contains(uint32_t ulProtocolID, bool bWithRange10001)
{
    switch (ulProtocolID) {
    case 0x05:
    case 0x06:
    case 0x8004:
    case 0x8005:
    case 0x8007:
    case 0x8008:
    case 0x800C:
    case 0x800E:
    case 0x800F:
    case 0x8010:
    case 0x8011:
    case 0x8012:
        return true;
    default:
        break;
    }
    for (const SRange& range : kNumberedRanges) {
        if (ulProtocolID >= range.ulFirst && ulProtocolID <= range.ulLast)
            return true;
    }
    return bWithRange10001 && ulProtocolID >= 0x10001 && ulProtocolID <= 0x1000C;
}
