/*
 * Decides which bit rates, connector pins and bus statistic numbers the RP1210 CAN channels
 * accept. Rates are looked up in the build's list or, if that is empty, in the table here; pin
 * pairs are tested against a rule per connector. The functions keep no state and answer with a
 * code or a flag, leaving the caller to act on it.
 */
#include "protocols/rp1210/CanFamilyRules.h"

#include <algorithm>
#include <iterator>

#include "common/J2534Defs.h"
#include "protocols/CANRules.h"
#include "protocols/FTCANRules.h"
#include "rp1210/RP1210Build.h"

namespace {

const uint32_t kDataRates[] = {95200, 95238, 125000, 250000, 500000, 666000, 1000000};
const uint32_t kDataRateLow = 5;
const uint32_t kDataRateHigh = 1000000;

const uint32_t kJ1962Forbidden[] = {4, 5, 16};
// Each pair holds one pin per byte: 0x060E is pins 6 and 14, 0x030B is pins 3 and 11.
const uint32_t kJ1962Pairs[] = {0x020A, 0x030B, 0x030D, 0x060E, 0x0C0D};
const SPinPairRule kJ1962Rule = {16, kJ1962Forbidden, std::size(kJ1962Forbidden), kJ1962Pairs, std::size(kJ1962Pairs)};

const uint32_t kJ1939Forbidden[] = {1, 2};
const uint32_t kJ1939Pairs[] = {0x0304, 0x0809};
const SPinPairRule kJ1939Rule = {9, kJ1939Forbidden, std::size(kJ1939Forbidden), kJ1939Pairs, std::size(kJ1939Pairs)};

const uint32_t kFTJ1962Pairs[] = {0x030B};

// A pair is two bytes: a wider value is out of range before any pin test.
uint32_t CheckPair(uint32_t ulPins, const SPinPairRule& rule)
{
    return ulPins > 0xFFFF ? static_cast<uint32_t>(ERR_INVALID_IOCTL_VALUE) : CheckPinPairRule(ulPins, rule);
}

bool IsCanListedRate(uint32_t ulRate)
{
    return IsRp1210ListedRate(RP1210Build().stCanRates, kDataRates, std::size(kDataRates), ulRate);
}

}  // namespace

bool IsRp1210ListedRate(const SRP1210RateList& stBuildList, const uint32_t* pulOwnRates, size_t nOwnCount,
                        uint32_t ulRate)
{
    // A build list replaces the own rates completely; the two are never merged. A count of zero
    // selects the own list.
    const uint32_t* pulRates = stBuildList.nCount != 0 ? stBuildList.pulRates : pulOwnRates;
    const size_t nCount = stBuildList.nCount != 0 ? stBuildList.nCount : nOwnCount;
    return std::find(pulRates, pulRates + nCount, ulRate) != pulRates + nCount;
}

bool IsRp1210CanConnectRate(uint32_t ulBaudRate)
{
    // The detect rate is accepted for a connect in addition to the listed rates;
    // CheckRp1210CanDataRate makes no such exception.
    return ulBaudRate == CANRULES_DETECT_BAUD_RATE || IsCanListedRate(ulBaudRate);
}

uint32_t CheckRp1210CanDataRate(uint32_t ulValue)
{
    // Two different refusals: 4 is outside the range and gives ERR_INVALID_IOCTL_VALUE, while
    // 300000 is inside it but absent from the own table and gives ERR_NOT_SUPPORTED when that
    // table applies.
    if (ulValue < kDataRateLow || ulValue > kDataRateHigh) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return IsCanListedRate(ulValue) ? static_cast<uint32_t>(STATUS_NOERROR) : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
}

uint32_t CheckRp1210J1962Pins(uint32_t ulPins)
{
    return CheckPair(ulPins, kJ1962Rule);
}

uint32_t CheckRp1210J1939Pins(uint32_t ulPins)
{
    return CheckPair(ulPins, kJ1939Rule);
}

uint32_t CheckRp1210FTCANJ1962Pins(uint32_t ulPins)
{
    if (ulPins > 0xFFFF) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    // The ordinary J1962 check is passed along as a function, together with the extra FTCAN pair
    // list.
    return CheckFTCANPins(ulPins, &CheckRp1210J1962Pins, kFTJ1962Pairs, std::size(kFTJ1962Pairs));
}

uint32_t RefuseRp1210Pins(uint32_t ulPins)
{
    (void)ulPins;
    return ERR_NOT_SUPPORTED;
}

// The index is written for Adapter results alone, so callers must not read it after Skipped or
// Unknown. For example, 7 gives 5, 18 gives 16, 80 gives 17 and 83 gives 20, so no two statistics
// share an index.
EBusStatistic MapRp1210BusStatistic(uint32_t ulId, bool bRead, uint32_t* pulIndex)
{
    // 1..4 as they are, 5 and 6 not counted by the adapter, 7..18 shifted
    // onto its 5..16, and the four read-only counters 80..83 onto 17..20.
    if (ulId >= 1 && ulId <= 4) {
        *pulIndex = ulId;
        return EBusStatistic::Adapter;
    }
    if (ulId == 5 || ulId == 6) {
        return EBusStatistic::Skipped;
    }
    if (ulId >= 7 && ulId <= 18) {
        *pulIndex = ulId - 2;
        return EBusStatistic::Adapter;
    }
    if (ulId >= 80 && ulId <= 83) {
        // A clear request passes over these counters as Skipped, which keeps them distinct from an
        // unknown number.
        if (!bRead) {
            return EBusStatistic::Skipped;
        }
        *pulIndex = ulId - 63;
        return EBusStatistic::Adapter;
    }
    return EBusStatistic::Unknown;
}
