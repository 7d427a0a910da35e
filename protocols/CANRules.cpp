/*
 * Holds the tables and checks that decide which pins, rates, parameter values and messages a
 * classic CAN channel takes, and builds the channel and frame texts for its data log. Nothing here
 * keeps state; answers are status codes, ECANMsgCheck values or rows of constant tables. The
 * J1962, single-wire and J1939 pin checks run one routine with different rule tables. Message
 * checks go from size to flags to identifier, then compare the width with the connect flags.
 */
#include "protocols/CANRules.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// J1962 connector (1): 6/14, 3/11, 12/13, 2/10, 1/9; the J1939 cable: 3/4,
// 8/9, 6/7, 3/11.
const SCANPinRow kPinRows[] = {
    {1, 6, 14, CAN},
    {1, 3, 11, CANRULES_CH1 + 1},
    {1, 12, 13, CANRULES_CH1 + 2},
    {1, 2, 10, CANRULES_CH1 + 3},
    {1, 1, 9, CANRULES_CH1 + 4},
    {CANRULES_J1939_CONNECTOR, 3, 4, CAN},
    {CANRULES_J1939_CONNECTOR, 8, 9, CANRULES_CH1 + 1},
    {CANRULES_J1939_CONNECTOR, 6, 7, CANRULES_CH1 + 2},
    {CANRULES_J1939_CONNECTOR, 3, 11, CANRULES_CH1 + 3},
};

// The last entry is legal at connect only; kDataRates leaves it out.
const uint32_t kConnectRates[] = {95200, 95238, 125000, 250000, 500000, CANRULES_DETECT_BAUD_RATE};
// The rates that DATA_RATE takes; its range test admits 5 to 1000000.
const uint32_t kDataRates[] = {95200, 95238, 125000, 250000, 500000};
const uint32_t kDataRateLow = 5;
const uint32_t kDataRateHigh = 1000000;

const uint32_t kJ1962Forbidden[] = {4, 5, 16};
const uint32_t kJ1962Pairs[] = {0x0109, 0x020A, 0x030B, 0x030D, 0x060E, 0x0C0D};
// The literal counts 3 and 6 must follow the arrays: a pair added to kJ1962Pairs is not seen until
// its count is raised.
const SPinPairRule kJ1962Rule = {16, kJ1962Forbidden, 3, kJ1962Pairs, 6};

// Single-wire CAN: pin 1 alone.
const uint32_t kSWCANPins[] = {0x0100};
const SPinPairRule kSWCANRule = {16, kJ1962Forbidden, 3, kSWCANPins, 1};

const uint32_t kJ1939Forbidden[] = {1, 2};
const uint32_t kJ1939Pairs[] = {0x0304, 0x0607, 0x0809};
// With 9 as the highest pin, 0x060E answers ERR_INVALID_IOCTL_VALUE because pin 14 is out of
// range.
const SPinPairRule kJ1939Rule = {9, kJ1939Forbidden, 2, kJ1939Pairs, 3};

template <size_t N>
bool Contains(const uint32_t (&aulList)[N], uint32_t ulValue)
{
    return std::find(std::begin(aulList), std::end(aulList), ulValue) != std::end(aulList);
}

bool Contains(const uint32_t* pulList, size_t n, uint32_t ulValue)
{
    return std::find(pulList, pulList + n, ulValue) != pulList + n;
}

bool Is29Bit(uint32_t ulBits)
{
    return (ulBits & CAN_29BIT_ID) != 0;
}

// Appends "%02X " of bytes [ulFirst, ulEnd) while the buffer has room.
void AppendBytes(const uint8_t* pucData, uint32_t ulFirst, uint32_t ulEnd, char* pszText, size_t nSize)
{
    size_t nLength = 0;
    // Each byte needs three characters plus the closing null. With nSize 10, three bytes fill 9
    // characters and the fourth is dropped. An empty range writes nothing, so the caller must
    // clear the text first.
    for (uint32_t i = ulFirst; i < ulEnd && nLength + 3 < nSize; ++i) {
        nLength += static_cast<size_t>(std::snprintf(pszText + nLength, nSize - nLength, "%02X ", pucData[i]));
    }
}

}  // namespace

uint32_t CheckPinPairRule(uint32_t ulPins, const SPinPairRule& rule)
{
    // All four bytes are range-checked, not just the two that hold pins. 0x01060E gets through
    // here and fails at the pair list with ERR_NOT_SUPPORTED.
    for (uint32_t ulShift = 0; ulShift < 32; ulShift += 8) {
        if (((ulPins >> ulShift) & 0xFF) > rule.ulMaxPin) {
            return ERR_INVALID_IOCTL_VALUE;
        }
    }
    // Must precede the equal-pins test, which zero would also meet, giving ERR_INVALID_IOCTL_VALUE
    // instead.
    if (ulPins == 0) {
        return ERR_NOT_SUPPORTED;
    }
    const uint32_t ulHigh = (ulPins >> 8) & 0xFF;
    if (ulHigh == (ulPins & 0xFF)) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    if (Contains(rule.pulForbidden, rule.nForbidden, ulHigh) || Contains(rule.pulForbidden, rule.nForbidden, ulPins)) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return Contains(rule.pulPairs, rule.nPairs, ulPins) ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

const SCANPinRow* FindCANPinRow(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulPins)
{
    if (ulNumOfResources != 2 || pulPins == nullptr) {
        return nullptr;
    }
    for (const SCANPinRow& row : kPinRows) {
        // The connector is part of the key because a pair can occur on both: 3/11 is CANRULES_CH1
        // + 1 on connector 1 and CANRULES_CH1 + 3 on the J1939 cable.
        if (row.ulConnector == ulConnector && row.ulFirstPin == pulPins[0] && row.ulSecondPin == pulPins[1]) {
            // Points into the constant table, so the row stays valid and the caller must not free
            // it.
            return &row;
        }
    }
    return nullptr;
}

bool IsCANConnectRate(uint32_t ulBaudRate)
{
    return Contains(kConnectRates, ulBaudRate);
}

uint32_t CheckCANDataRate(uint32_t ulValue)
{
    if (ulValue < kDataRateLow || ulValue > kDataRateHigh) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    // A rate inside the range but off the list, such as 300000, answers ERR_NOT_SUPPORTED; 4 has
    // already failed as an invalid value.
    return Contains(kDataRates, ulValue) ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t CheckCANLoopback(uint32_t ulValue)
{
    return ulValue <= 1 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckCANParam805E(uint32_t ulValue)
{
    return ulValue == 0 || ulValue == 3 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckCANParam10003(uint32_t ulValue, bool bRecorderProcess)
{
    // Outside a recorder process the value does not matter: even 0 or 1 is refused.
    if (!bRecorderProcess) {
        return ERR_NOT_SUPPORTED;
    }
    return ulValue <= 1 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckCANPercent(uint32_t ulValue)
{
    return ulValue <= 100 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t StoreCANPercent(float* pfMember, uint32_t ulValue)
{
    const uint32_t ulResult = CheckCANPercent(ulValue);
    // The percentage is stored as it is, 80 as 80.0 and not 0.8; a value above 100 leaves the
    // member unchanged.
    if (ulResult == STATUS_NOERROR) {
        *pfMember = static_cast<float>(ulValue);
    }
    return ulResult;
}

uint32_t CheckCANJ1962Pins(uint32_t ulPins)
{
    return CheckPinPairRule(ulPins, kJ1962Rule);
}

uint32_t CheckSWCANJ1962Pins(uint32_t ulPins)
{
    // Anything in the upper two bytes is an invalid value here; the shared rule alone would answer
    // 0x010100 with ERR_NOT_SUPPORTED.
    return ulPins > 0xFFFF ? ERR_INVALID_IOCTL_VALUE : CheckPinPairRule(ulPins, kSWCANRule);
}

uint32_t CheckCANJ1939Pins(uint32_t ulPins)
{
    return CheckPinPairRule(ulPins, kJ1939Rule);
}

ECANMsgCheck CheckCANMsg(const PASSTHRU_MSG& stMsg, bool bFilterMessage, uint32_t ulConnectFlags)
{
    // A filter mask or pattern skips the size and identifier tests; only its flags and width are
    // checked. For a message, this test also ensures that the identifier bytes read below lie
    // within its stated size.
    if (!bFilterMessage && (stMsg.ulDataSize < CANRULES_MIN_MSG_SIZE || stMsg.ulDataSize > CANRULES_MAX_MSG_SIZE)) {
        return CANMSG_BAD_SIZE;
    }
    if (stMsg.ulTxFlags != 0 && stMsg.ulTxFlags != CAN_29BIT_ID) {
        return CANMSG_BAD_TX_FLAGS;
    }
    if (!bFilterMessage) {
        const uint8_t* pucId = stMsg.pucDataBuffer;
        if (pucId == nullptr) {
            return CANMSG_NO_DATA;
        }
        if (Is29Bit(stMsg.ulTxFlags)) {
            // The identifier is stored high byte first, so a 29-bit one has 5 bits in its first
            // byte, at most 0x1F. The largest 11-bit one, 0x7FF, is 00 00 07 FF.
            if (pucId[0] > 0x1F) {
                return CANMSG_BAD_29BIT_ID;
            }
        } else if (pucId[0] != 0 || pucId[1] != 0 || pucId[2] > 0x07) {
            return CANMSG_BAD_11BIT_ID;
        }
    }
    if ((ulConnectFlags & CANRULES_ID_BOTH) != 0) {
        return CANMSG_OK;
    }
    if (Is29Bit(ulConnectFlags) != Is29Bit(stMsg.ulTxFlags)) {
        // The answer names the width the connection wants: an 11-bit message on a 29-bit
        // connection gives CANMSG_NOT_29BIT.
        return Is29Bit(ulConnectFlags) ? CANMSG_NOT_29BIT : CANMSG_NOT_11BIT;
    }
    return CANMSG_OK;
}

ECANMsgCheck CheckCANMsgRx(const PASSTHRU_MSG& stMsg, uint32_t ulConnectFlags)
{
    if (stMsg.ulDataSize < CANRULES_MIN_MSG_SIZE || stMsg.ulDataSize > CANRULES_MAX_MSG_SIZE) {
        return CANMSG_BAD_SIZE;
    }
    // For a received frame the width comes from ulRxStatus, not from the transmit flags, and the
    // data bytes are not read.
    if (!IsCANWidthAccepted(stMsg.ulRxStatus, ulConnectFlags)) {
        return Is29Bit(ulConnectFlags) ? CANMSG_NOT_29BIT : CANMSG_NOT_11BIT;
    }
    return CANMSG_OK;
}

bool IsCANWidthAccepted(uint32_t ulRxStatus, uint32_t ulConnectFlags)
{
    return (ulConnectFlags & CANRULES_ID_BOTH) != 0 || Is29Bit(ulRxStatus) == Is29Bit(ulConnectFlags);
}

void FormatCANChannelText(uint32_t ulProtocolID, const SCANLogPins& stPins, char* pszChannel, char* pszProtocol,
                          size_t nSize)
{
    // Both texts are cleared first, so an unknown id returns them empty.
    pszChannel[0] = '\0';
    pszProtocol[0] = '\0';
    if (ulProtocolID == CAN || (ulProtocolID >= CANRULES_CH1 && ulProtocolID <= CANRULES_CH12)) {
        // CAN and CANRULES_CH1 both read "Channel 1".
        const uint32_t ulNumber = ulProtocolID == CAN ? 1 : ulProtocolID - CANRULES_CH1 + 1;
        std::snprintf(pszChannel, nSize, "Channel %u", ulNumber);
    } else if (ulProtocolID == CANRULES_PS) {
        // J1939 pins win when both pairs are set. With neither set the channel text stays empty,
        // yet the protocol text is still written.
        if (stPins.bJ1939PinsSet) {
            std::snprintf(pszChannel, nSize, "J1939 Pins 0x%04X", stPins.ulJ1939Pins);
        } else if (stPins.bJ1962PinsSet) {
            std::snprintf(pszChannel, nSize, "J1962 Pins 0x%04X", stPins.ulJ1962Pins);
        }
    } else {
        return;
    }
    std::snprintf(pszProtocol, nSize, "%s", "DWCAN");
}

void FormatCANFrameText(const PASSTHRU_MSG& stMsg, char* pszId, char* pszData, size_t nSize)
{
    pszId[0] = '\0';
    pszData[0] = '\0';
    if (stMsg.pucDataBuffer == nullptr) {
        return;
    }
    // A frame shorter than 4 bytes shows only the identifier bytes it has.
    const uint32_t ulIdEnd = std::min<uint32_t>(stMsg.ulDataSize, CANRULES_MIN_MSG_SIZE);
    if (Is29Bit(stMsg.ulRxStatus)) {
        AppendBytes(stMsg.pucDataBuffer, 0, ulIdEnd, pszId, nSize);
    } else if (stMsg.ulDataSize > 2) {
        // An 11-bit identifier leaves its first two bytes out: 00 00 07 E8 is shown as 07 E8.
        AppendBytes(stMsg.pucDataBuffer, 2, ulIdEnd, pszId, nSize);
    }
    // With 4 bytes or fewer the range is empty and the data text stays blank.
    AppendBytes(stMsg.pucDataBuffer, CANRULES_MIN_MSG_SIZE, stMsg.ulDataSize, pszData, nSize);
}
