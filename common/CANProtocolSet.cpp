/*
 * Tests protocol ids against fixed constant lists: single ids are compared one by one, and
 * inclusive ranges go through InRanges. Contains and ContainsRp1210 keep separate lists and share
 * only that helper and the range type, so an id added to one does not reach the other.
 */
#include "common/CANProtocolSet.h"

#include <cstddef>

namespace {

struct SRange {
    uint32_t ulFirst;
    uint32_t ulLast;
};

// Not every range spans twelve ids: 0x9803 is found, 0x9804 is not.
const SRange kNumberedRanges[] = {
    {0x9000, 0x900B}, {0x9280, 0x928B}, {0x9300, 0x930B}, {0x9380, 0x938B}, {0x9480, 0x948B},
    {0x9500, 0x950B}, {0x9700, 0x970B}, {0x9800, 0x9803}, {0x9880, 0x988B}, {0x9900, 0x990B},
};

// The RP1210 lists: four channels at most, no CAN FD.
const uint32_t kRp1210Ids[] = {0x05,   0x06,   0x8004, 0x8005, 0x8007, 0x8008, 0x800C, 0x800E,
                               0x800F, 0x8010, 0x9300, 0x9380, 0x9480, 0x9481, 0x9500, 0x9501};
const SRange kRp1210Ranges[] = {{0x9000, 0x9003}, {0x9280, 0x9283}, {0x9700, 0x9703}, {0x9800, 0x9803}};
const SRange kRp1210Iso15765FDRanges[] = {{0x8012, 0x8012}, {0x9900, 0x9903}};

bool InRanges(uint32_t ulProtocolID, const SRange* pRanges, size_t nRanges)
{
    for (size_t i = 0; i < nRanges; ++i) {
        if (ulProtocolID >= pRanges[i].ulFirst && ulProtocolID <= pRanges[i].ulLast) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool CCANProtocolSet::ContainsRp1210(uint32_t ulProtocolID, bool bWithIso15765FD)
{
    for (uint32_t ulId : kRp1210Ids) {
        if (ulId == ulProtocolID) {
            return true;
        }
    }
    // The flag alone decides 0x8012 and 0x9900 to 0x9903: 0x9902 gives true with it and false
    // without, as the other RP1210 tables lack it.
    return InRanges(ulProtocolID, kRp1210Ranges, sizeof(kRp1210Ranges) / sizeof(kRp1210Ranges[0])) ||
           (bWithIso15765FD && InRanges(ulProtocolID, kRp1210Iso15765FDRanges,
                                        sizeof(kRp1210Iso15765FDRanges) / sizeof(kRp1210Iso15765FDRanges[0])));
}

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
    if (InRanges(ulProtocolID, kNumberedRanges, sizeof(kNumberedRanges) / sizeof(kNumberedRanges[0]))) {
        return true;
    }
    // 0x1000C passes only with the flag, 0x1000D in neither case.
    return bWithRange10001 && ulProtocolID >= 0x10001 && ulProtocolID <= 0x1000C;
}
