/*
 * Holds the pin and rate tables of the two J1850 links and the stateless checks that compare
 * connect values, parameters and message sizes with them. The channel classes reach the tables
 * through the two link functions and pass the link back into the shared checks. The rest turns
 * message data into bounded hex text for trace lines.
 */
#include "protocols/J1850Rules.h"

#include <algorithm>
#include <cstdio>

#include "common/LogCall.h"

namespace {

const uint32_t kVpwPins[] = {2};
const uint32_t kVpwRates[] = {10400, 10416, 41600, 41666};
// The order counts, because IsJ1850ConnectPins compares position by position.
const uint32_t kPwmPins[] = {2, 10};
const uint32_t kPwmRates[] = {41600, 41666, 83300, 83333};

bool Contains(const uint32_t* pulList, size_t n, uint32_t ulValue)
{
    return std::find(pulList, pulList + n, ulValue) != pulList + n;
}

}  // namespace

const SJ1850Link& J1850VpwLink()
{
    // The link only points at the constant arrays, so the counts given here must match their
    // lengths. Being static, it can be held by reference for the life of a channel.
    static const SJ1850Link kLink = {kVpwPins, 1, kVpwRates, 4};
    return kLink;
}

const SJ1850Link& J1850PwmLink()
{
    static const SJ1850Link kLink = {kPwmPins, 2, kPwmRates, 4};
    return kLink;
}

bool IsJ1850ConnectPins(const SJ1850Link& stLink, uint32_t ulConnector, uint32_t ulNumOfResources,
                        const uint32_t* pulPins)
{
    // The count is compared before any pin is read, so no more than nPins entries of the caller's
    // array are touched. For PWM, {2, 10} passes and {10, 2} does not.
    if (ulConnector != J1850RULES_CONNECTOR || ulNumOfResources != stLink.nPins || pulPins == nullptr) {
        return false;
    }
    return std::equal(stLink.pulPins, stLink.pulPins + stLink.nPins, pulPins);
}

bool IsJ1850Rate(const SJ1850Link& stLink, uint32_t ulRate)
{
    // Only exact values match: 41600 and 41666 fit both links, 10400 fits VPW only, and 41650 fits
    // neither.
    return Contains(stLink.pulRates, stLink.nRates, ulRate);
}

uint32_t CheckJ1850DataRate(const SJ1850Link& stLink, uint32_t ulValue)
{
    // The range is tested first to tell two errors apart: outside the limits the value is invalid,
    // inside them but not in the link's list it is unsupported.
    if (ulValue < J1850RULES_DATA_RATE_LOW || ulValue > J1850RULES_DATA_RATE_HIGH) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return IsJ1850Rate(stLink, ulValue) ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t CheckJ1850Loopback(uint32_t ulValue)
{
    return ulValue <= 1 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckJ1850NodeAddress(uint32_t ulValue)
{
    // The value is unsigned, so the upper limit is the whole check and 0 is accepted.
    return ulValue <= J1850RULES_PWM_MAX_NODE_ADDRESS ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckJ1850NetworkLine(uint32_t ulValue)
{
    return ulValue <= J1850RULES_PWM_MAX_NETWORK_LINE ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

bool IsJ1850VpwMsgSize(uint32_t ulDataSize)
{
    return ulDataSize >= J1850RULES_VPW_MIN_MSG_SIZE && ulDataSize <= J1850RULES_VPW_MAX_MSG_SIZE;
}

bool IsJ1850PwmMsg(const PASSTHRU_MSG& stMsg, uint8_t ucNodeAddress)
{
    // The size comes first, then the pointer, so the source byte is read only from a buffer that
    // exists and a message of at least the minimum size.
    return IsJ1850PwmMsgRxSize(stMsg.ulDataSize) && stMsg.pucDataBuffer != nullptr &&
           stMsg.pucDataBuffer[J1850RULES_PWM_SOURCE_BYTE] == ucNodeAddress;
}

bool IsJ1850PwmMsgRxSize(uint32_t ulDataSize)
{
    return ulDataSize >= J1850RULES_PWM_MIN_MSG_SIZE && ulDataSize <= J1850RULES_PWM_MAX_MSG_SIZE;
}

bool IsJ1850PwmFilterSize(uint32_t ulDataSize)
{
    return ulDataSize >= J1850RULES_PWM_MIN_FILTER_SIZE && ulDataSize <= J1850RULES_PWM_MAX_MSG_SIZE;
}

void FormatJ1850DataDump(const PASSTHRU_MSG& stMsg, char* pszText, size_t nSize)
{
    if (pszText == nullptr || nSize == 0) {
        return;
    }
    // The text is ended before the data pointer is tested, so a message without data yields an
    // empty string rather than an unset buffer.
    pszText[0] = '\0';
    if (stMsg.pucDataBuffer == nullptr) {
        return;
    }
    const uint32_t ulShown = std::min<uint32_t>(stMsg.ulDataSize, J1850RULES_DUMP_BYTES);
    size_t nLength = 0;
    // Each byte takes three characters and the terminator one more. With nSize 10 the loop writes
    // at lengths 0, 3 and 6, then stops at 9, as 9 + 3 is not below 10.
    for (uint32_t i = 0; i < ulShown && nLength + 3 < nSize; ++i) {
        nLength +=
            static_cast<size_t>(std::snprintf(pszText + nLength, nSize - nLength, "%02X ", stMsg.pucDataBuffer[i]));
    }
    // The dots mark data beyond the dump limit and are left out when they would not fit whole.
    if (stMsg.ulDataSize > J1850RULES_DUMP_BYTES && nLength + 3 < nSize) {
        std::snprintf(pszText + nLength, nSize - nLength, "...");
    }
}

void TraceJ1850VpwRx(const char* pszSource, const char* pszFunction, const PASSTHRU_MSG& stMsg)
{
    LogTrace(pszSource, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    LogTrace(pszSource, pszFunction, TRACE_COMMENT, "Rx Status 0x%X", stMsg.ulRxStatus);
    LogTrace(pszSource, pszFunction, TRACE_COMMENT, "Data Size 0x%X", stMsg.ulDataSize);
    char szDump[J1850RULES_DUMP_TEXT_SIZE];
    FormatJ1850DataDump(stMsg, szDump, sizeof(szDump));
    // The dump is passed as an argument to %s, not as the format itself.
    LogTrace(pszSource, pszFunction, TRACE_COMMENT, "%s", szDump);
}
