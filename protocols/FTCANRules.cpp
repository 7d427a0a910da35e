/*
 * Answers which rates, pin words and protocol ids belong to the fault-tolerant bus, mostly by
 * running the CAN rule first and then narrowing or replacing its answer. Numbered ids are
 * translated between families by their offset from the first channel.
 */
#include "protocols/FTCANRules.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

const uint32_t kRates[] = {50000, 100000, 125000};

bool Contains(const uint32_t* pulList, size_t nCount, uint32_t ulValue)
{
    return std::find(pulList, pulList + nCount, ulValue) != pulList + nCount;
}

}  // namespace

bool IsFTCANRate(uint32_t ulBaudRate)
{
    return Contains(kRates, std::size(kRates), ulBaudRate);
}

uint32_t CheckFTCANDataRate(uint32_t ulValue)
{
    // The CAN range first, then the fault-tolerant list.
    const uint32_t ulResult = CheckCANDataRate(ulValue);
    // Only the out-of-range answer is final. Any other CAN result gives way to the fault-tolerant
    // list, so 100000 passes whatever the CAN rule says of it.
    if (ulResult == ERR_INVALID_IOCTL_VALUE) {
        return ulResult;
    }
    return IsFTCANRate(ulValue) ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t CheckFTCANPins(uint32_t ulPins, uint32_t (*pfnCANRule)(uint32_t), const uint32_t* pulPairs, size_t nPairs)
{
    const uint32_t ulResult = pfnCANRule(ulPins);
    if (ulResult == STATUS_NOERROR && !Contains(pulPairs, nPairs, ulPins)) {
        return ERR_NOT_SUPPORTED;
    }
    return ulResult;
}

void FormatFTCANChannelText(uint32_t ulProtocolID, const SCANLogPins& stPins, char* pszChannel, char* pszProtocol,
                            size_t nSize)
{
    // The numbered codes and the pin texts are those of dual-wire CAN; only
    // the protocol text differs.
    uint32_t ulCANCode = 0;
    if (ulProtocolID >= FTCAN_CH1 && ulProtocolID <= FTCAN_CH12) {
        // Keeps the channel offset: FTCAN_CH2 is 0x9481 - 0x9480 = 1, giving CANRULES_CH1 + 1.
        ulCANCode = CANRULES_CH1 + (ulProtocolID - FTCAN_CH1);
    } else if (ulProtocolID == FTCAN_PS) {
        ulCANCode = CANRULES_PS;
    }
    FormatCANChannelText(ulCANCode, stPins, pszChannel, pszProtocol, nSize);
    // Must follow the CAN formatter, which fills the same buffer.
    if (ulCANCode != 0) {
        std::snprintf(pszProtocol, nSize, "%s", "FTCAN");
    }
}

bool IsFTISO15765Id(uint32_t ulProtocolID)
{
    return ulProtocolID == FTISO15765_PS || (ulProtocolID >= FTISO15765_CH1 && ulProtocolID <= FTISO15765_CH12);
}

uint32_t FTCANCounterpart(uint32_t ulProtocolID)
{
    if (ulProtocolID == FTISO15765_PS) {
        return FTCAN_PS;
    }
    // For example 0x9501 has offset 1 and becomes 0x9481, FTCAN_CH2.
    if (ulProtocolID >= FTISO15765_CH1 && ulProtocolID <= FTISO15765_CH12) {
        return FTCAN_CH1 + (ulProtocolID - FTISO15765_CH1);
    }
    return 0;
}
