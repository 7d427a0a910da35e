/*
 * Holds the TP 2.0 checks and text formatting as functions without state of their own, so the
 * channel can call them with or without its lock. The checks return a J2534 result or a message
 * check code and change nothing; sending and storing are left to the caller. The same width rule
 * serves sent and received messages, and the address is built in one way for the table lookups.
 */
#include "protocols/TP2_0Rules.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

const uint32_t kConnectRates[] = {250000, 500000};
const uint32_t kDataRateLow = 5;
const uint32_t kDataRateHigh = 1000000;
const uint32_t kDataRate = 500000;
const uint32_t kMaxTpValue = 0xFFFF;
const uint8_t kMinTxFrameByte = 0xF0;
// The data text leaves out the four address bytes at the front.
const uint32_t kFirstLoggedByte = 4;
const uint32_t kLastLoggedByte = 15;  // "..." from this size on

// Ranges that TP2_0_IDENTIFIER and TP2_0_RXID_PASSIVE refuse.
struct SRefusedRange {
    uint32_t ulParameter;
    uint32_t ulLow;
    uint32_t ulHigh;
};
// Both ends belong to the refused range: for TP2_0_PARAM_IDENTIFIER 0x200 and 0x2EF are refused,
// 0x1FF and 0x2F0 accepted.
const SRefusedRange kRefusedRanges[] = {
    {TP2_0_PARAM_IDENTIFIER, 0x200, 0x2EF},
    {TP2_0_PARAM_RXID_PASSIVE, 0x300, 0x7FF},
};

// The pin rule of the pin-switched code: the range rules of the J1708 pins,
// with the one pair of each kind accepted before them.
const uint32_t kForbiddenPins[] = {3, 5};
const SPinPairRule kPinRangeRule = {9, kForbiddenPins, std::size(kForbiddenPins), nullptr, 0};
// One pin per byte: 0x060E holds pins 6 and 14.
const uint32_t kJ1962Pair = 0x060E;
const uint32_t kJ1939Pair = 0x0304;

uint32_t CheckPair(uint32_t ulPins, uint32_t ulPair)
{
    // This comparison must come first: 0x0304 contains pin 3, which is listed in kForbiddenPins of
    // the range rule. Values that do not fit in two bytes never reach that rule.
    if (ulPins == ulPair) {
        return STATUS_NOERROR;
    }
    return ulPins > 0xFFFF ? static_cast<uint32_t>(ERR_INVALID_IOCTL_VALUE) : CheckPinPairRule(ulPins, kPinRangeRule);
}

bool Is29Bit(uint32_t ulFlags)
{
    return (ulFlags & CAN_29BIT_ID) != 0;
}

}  // namespace

// The order is that of the parameter ids from TP2_0_PARAM_T_BR_INT on, because TP2_0ParamIndex
// uses the distance from that id as the index. The third id, at distance 2, starts at 10.
const uint32_t kTP2_0ParamDefaults[TP2_0_PARAM_COUNT] = {20, 100, 10, 1000, 5, 5, 2, 100, 100, 0, 0, 0};

uint32_t TP2_0ParamIndex(uint32_t ulParameter)
{
    // The count serves as the answer for a foreign id, so callers must compare the result with it
    // before indexing.
    if (ulParameter < TP2_0_PARAM_T_BR_INT || ulParameter >= TP2_0_PARAM_T_BR_INT + TP2_0_PARAM_COUNT) {
        return TP2_0_PARAM_COUNT;
    }
    return ulParameter - TP2_0_PARAM_T_BR_INT;
}

uint32_t CheckTP2_0Param(uint32_t ulParameter, uint32_t ulValue)
{
    // The 16-bit limit holds for each parameter; the refused ranges apply on top, and only to
    // their own id.
    if (ulValue > kMaxTpValue) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    for (const SRefusedRange& range : kRefusedRanges) {
        if (range.ulParameter == ulParameter && ulValue >= range.ulLow && ulValue <= range.ulHigh) {
            return ERR_INVALID_IOCTL_VALUE;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CheckTP2_0DataRate(uint32_t ulValue)
{
    // Two different refusals: 4 or 1000001 is an invalid value, while 125000 lies in the range but
    // is not supported. Only 500000 passes.
    if (ulValue < kDataRateLow || ulValue > kDataRateHigh) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return ulValue == kDataRate ? static_cast<uint32_t>(STATUS_NOERROR) : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
}

bool IsTP2_0ConnectRate(uint32_t ulBaudRate)
{
    return std::find(std::begin(kConnectRates), std::end(kConnectRates), ulBaudRate) != std::end(kConnectRates);
}

uint32_t CheckTP2_0J1962Pins(uint32_t ulPins)
{
    return CheckPair(ulPins, kJ1962Pair);
}

uint32_t CheckTP2_0J1939Pins(uint32_t ulPins)
{
    return CheckPair(ulPins, kJ1939Pair);
}

uint32_t CheckTP2_0Width(uint32_t ulMsgFlags, uint32_t ulConnectFlags)
{
    // With CANRULES_ID_BOTH each width passes; otherwise the 29-bit flag must agree on both sides.
    // The code names the width that was expected: an 11-bit message on a 29-bit channel gives
    // CANMSG_NOT_29BIT.
    if ((ulConnectFlags & CANRULES_ID_BOTH) != 0 || Is29Bit(ulMsgFlags) == Is29Bit(ulConnectFlags)) {
        return CANMSG_OK;
    }
    return Is29Bit(ulConnectFlags) ? CANMSG_NOT_29BIT : CANMSG_NOT_11BIT;
}

uint32_t CheckTP2_0Msg(const PASSTHRU_MSG& stMsg, bool bFlagsOnly, uint32_t ulConnectFlags)
{
    if (!bFlagsOnly) {
        if (stMsg.ulDataSize < TP2_0_MIN_MSG_SIZE || stMsg.ulDataSize > TP2_0_MAX_MSG_SIZE ||
            stMsg.pucDataBuffer == nullptr) {
            return CANMSG_BAD_SIZE;
        }
        // The first byte after the address is read only if the size shows that it exists; a
        // message of just the address skips this test.
        if (stMsg.ulDataSize > TP2_0_MIN_MSG_SIZE && (stMsg.ulTxFlags & TP2_0_TX_FRAME) != 0 &&
            stMsg.pucDataBuffer[TP2_0_MIN_MSG_SIZE] < kMinTxFrameByte) {
            return TP2_0_MSG_CHECK_TX_FRAME;
        }
    }
    return CheckTP2_0Width(stMsg.ulTxFlags, ulConnectFlags);
}

uint32_t CheckTP2_0MsgRx(const PASSTHRU_MSG& stMsg, uint32_t ulConnectFlags)
{
    if (stMsg.ulDataSize < TP2_0_MIN_MSG_SIZE || stMsg.ulDataSize > TP2_0_MAX_MSG_SIZE) {
        return CANMSG_BAD_SIZE;
    }
    // Received messages carry the width flag in ulRxStatus, sent ones in ulTxFlags.
    return CheckTP2_0Width(stMsg.ulRxStatus, ulConnectFlags);
}

uint32_t CheckRequestConnectionInput(const void* pInput)
{
    if (pInput == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const SBYTE_ARRAY* pRequest = static_cast<const SBYTE_ARRAY*>(pInput);
    // The exact size and the pointer are tested before the mark byte is read; the order keeps that
    // read inside the array.
    if (pRequest->ulNumOfBytes != TP2_0_REQUEST_SIZE || pRequest->pucBytePtr == nullptr ||
        pRequest->pucBytePtr[TP2_0_REQUEST_MARK_INDEX] != TP2_0_REQUEST_MARK) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return STATUS_NOERROR;
}

uint32_t TP2_0AddressOf(const PASSTHRU_MSG& stMsg)
{
    // Returns 0 when there is no full address, which looks the same as an address of four zero
    // bytes, so callers that need the difference must check the size themselves.
    if (stMsg.pucDataBuffer == nullptr || stMsg.ulDataSize < TP2_0_MIN_MSG_SIZE) {
        return 0;
    }
    const uint8_t* pucBytes = stMsg.pucDataBuffer;
    // High byte first: 00 00 07 40 becomes 0x740.
    return (static_cast<uint32_t>(pucBytes[0]) << 24) | (static_cast<uint32_t>(pucBytes[1]) << 16) |
           (static_cast<uint32_t>(pucBytes[2]) << 8) | pucBytes[3];
}

void FormatTP2_0ChannelText(uint32_t ulProtocolID, const SCANLogPins& stPins, char* pszChannel, size_t nSize)
{
    // An id that matches no branch leaves the text empty.
    pszChannel[0] = '\0';
    if (ulProtocolID >= TP2_0_CHANNEL_1 && ulProtocolID <= TP2_0_CHANNEL_4) {
        std::snprintf(pszChannel, nSize, "Channel %u", ulProtocolID - TP2_0_CHANNEL_1 + 1);
    } else if (ulProtocolID == TP2_0_PS && stPins.bJ1939PinsSet) {
        std::snprintf(pszChannel, nSize, "J1939 Pins 0x%04X", stPins.ulJ1939Pins);
    } else if (ulProtocolID == TP2_0_PS && stPins.bJ1962PinsSet) {
        std::snprintf(pszChannel, nSize, "J1962 Pins 0x%04X", stPins.ulJ1962Pins);
    }
}

void FormatTP2_0DataText(const PASSTHRU_MSG& stMsg, char* pszData, size_t nSize)
{
    pszData[0] = '\0';
    if (stMsg.pucDataBuffer == nullptr) {
        return;
    }
    size_t nUsed = 0;
    // Each byte adds three characters, and the bound on nUsed keeps room for them and the
    // terminating zero. A 20-byte message shows bytes 4 to 14, followed by the dots.
    for (uint32_t i = kFirstLoggedByte; i < stMsg.ulDataSize && i < kLastLoggedByte && nUsed + 4 < nSize; ++i) {
        nUsed += static_cast<size_t>(std::snprintf(pszData + nUsed, nSize - nUsed, "%02X ", stMsg.pucDataBuffer[i]));
    }
    if (stMsg.ulDataSize >= kLastLoggedByte && nUsed + 4 < nSize) {
        std::snprintf(pszData + nUsed, nSize - nUsed, "...");
    }
}

void FormatTP2_0LogTexts(const PASSTHRU_MSG& stMsg, const SCANLogPins& stPins, STP2_0LogTexts* pTexts)
{
    // FormatCANFrameText also produces a data text, which is dropped here in favour of the TP 2.0
    // form below.
    char szUnused[CANRULES_TEXT_SIZE];
    FormatTP2_0ChannelText(stMsg.ulProtocolID, stPins, pTexts->szChannel, CANRULES_TEXT_SIZE);
    FormatCANFrameText(stMsg, pTexts->szId, szUnused, CANRULES_TEXT_SIZE);
    FormatTP2_0DataText(stMsg, pTexts->szData, CANRULES_TEXT_SIZE);
}
