/*
 * Checks parameter values and connect rates for the single-wire channels and builds their data-log
 * texts. The functions keep no state, and the data-rate checks all end in CheckSWCANRate, which
 * separates an impossible rate from an unsupported one.
 */
#include "protocols/SWCANRules.h"

#include <cstdio>

#include "common/J2534Defs.h"

uint32_t CheckSWCANRate(uint32_t ulValue, bool bTaken)
{
    // The range is tested first: 4 gives ERR_INVALID_IOCTL_VALUE, whereas 50000 is in range and
    // gives ERR_NOT_SUPPORTED unless the caller takes it.
    if (ulValue < 5 || ulValue > 500000) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return bTaken ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t CheckSWCANFlag(uint32_t ulValue)
{
    return ulValue <= 1 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckSWCANResSwitch(uint32_t ulValue)
{
    return ulValue <= 2 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

bool IsSWCANRate(uint32_t ulBaudRate)
{
    return ulBaudRate == SWCAN_NS_RATE || ulBaudRate == SWCAN_HS_RATE;
}

bool IsSWISO15765Rate(uint32_t ulBaudRate)
{
    return ulBaudRate == SWISO15765_RATE_33330 || IsSWCANRate(ulBaudRate);
}

uint32_t CheckSWCANDataRate(uint32_t ulValue)
{
    return CheckSWCANRate(ulValue, IsSWCANRate(ulValue));
}

uint32_t CheckSWISO15765DataRate(uint32_t ulValue)
{
    return CheckSWCANRate(ulValue, IsSWISO15765Rate(ulValue));
}

uint32_t CheckSWCANHSDataRate(uint32_t ulValue)
{
    return CheckSWCANRate(ulValue, IsSWCANRate(ulValue));
}

void FormatSWCANChannelText(uint32_t ulCode, const SCANLogPins& stPins, char* pszChannel, char* pszProtocol,
                            size_t nSize)
{
    // Both texts are ended first, so the early return leaves them empty. The buffers need room for
    // at least one character.
    pszChannel[0] = '\0';
    pszProtocol[0] = '\0';
    if (ulCode >= SWCAN_CH1 && ulCode <= SWCAN_CH12) {
        // The ids run on from SWCAN_CH1, so 0x9302 gives "Channel 3".
        std::snprintf(pszChannel, nSize, "Channel %u", ulCode - SWCAN_CH1 + 1);
    } else if (ulCode == SWCAN_PS) {
        if (stPins.bJ1962PinsSet) {
            std::snprintf(pszChannel, nSize, "J1962 Pins 0x%04X", stPins.ulJ1962Pins);
        }
    } else {
        return;
    }
    std::snprintf(pszProtocol, nSize, "%s", "SWCAN");
}
