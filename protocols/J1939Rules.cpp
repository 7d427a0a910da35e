/*
 * Judges and formats J1939 messages without keeping state, so the results depend on the arguments
 * alone. Sent and received messages share the size and width rules, but the width comes from the
 * transmit flags for one and the receive status for the other. The log formatter picks byte ranges
 * by identifier width and message size, and AppendHexBytes writes them within the buffer.
 */
#include "protocols/J1939Rules.h"

#include <cstdio>

namespace {

enum : uint32_t {
    ID_SIZE = 4,
    DESTINATION_BYTE = 4,
    TIME_MAX = 0xFFFF,
};

// "%02X " of the bytes from ulFirst up to the message's end, never past the
// text buffer.
void AppendHexBytes(const PASSTHRU_MSG& stMsg, uint32_t ulFirst, uint32_t ulEnd, char* pszText, size_t nSize)
{
    if (nSize == 0) {
        return;
    }
    pszText[0] = '\0';
    if (stMsg.pucDataBuffer == nullptr) {
        return;
    }
    size_t nAt = 0;
    // Each byte takes three characters and the terminator one more, so four must be left. With
    // nSize 10, bytes go in at 0, 3 and 6, and the loop stops at 9.
    for (uint32_t i = ulFirst; i < ulEnd && i < stMsg.ulDataSize && nAt + 4 <= nSize; ++i) {
        nAt += static_cast<size_t>(
            std::snprintf(pszText + nAt, nSize - nAt, "%02X ", static_cast<unsigned>(stMsg.pucDataBuffer[i])));
    }
}

}  // namespace

uint32_t CheckJ1939Time(uint32_t ulValue)
{
    return ulValue <= TIME_MAX ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

bool IsJ1939SizeAllowed(uint32_t ulDataSize)
{
    return ulDataSize >= J1939RULES_MIN_MSG_SIZE && ulDataSize <= J1939RULES_MAX_MSG_SIZE;
}

bool IsJ1939MsgValid(const PASSTHRU_MSG& stMsg, bool bSkipLengthTest, uint32_t ulConnectFlags)
{
    // A mask or pattern skips the data pointer test as well as the size test.
    if (!bSkipLengthTest && (!IsJ1939SizeAllowed(stMsg.ulDataSize) || stMsg.pucDataBuffer == nullptr)) {
        return false;
    }
    return IsCANWidthAccepted(stMsg.ulTxFlags, ulConnectFlags);
}

bool IsJ1939MsgValidRx(const PASSTHRU_MSG& stMsg, uint32_t ulConnectFlags)
{
    return IsJ1939SizeAllowed(stMsg.ulDataSize) && IsCANWidthAccepted(stMsg.ulRxStatus, ulConnectFlags);
}

void FormatJ1939LogTexts(const PASSTHRU_MSG& stMsg, const SCANLogPins& stPins, char* pszChannel, char* pszProtocol,
                         char* pszId, size_t nSize, char* pszData, size_t nDataSize)
{
    if (nSize == 0) {
        return;
    }
    pszChannel[0] = '\0';
    pszProtocol[0] = '\0';
    const uint32_t ulID = stMsg.ulProtocolID;
    if (ulID == J1939RULES_PS) {
        if (stPins.bJ1962PinsSet) {
            std::snprintf(pszChannel, nSize, "J1962 Pins 0x%04X", stPins.ulJ1962Pins);
        }
        // Runs after the J1962 text so that it overwrites it when both pin pairs are set.
        if (stPins.bJ1939PinsSet) {
            std::snprintf(pszChannel, nSize, "J1939 Pins 0x%04X", stPins.ulJ1939Pins);
        }
        std::snprintf(pszProtocol, nSize, "%s", "DWCAN");
    } else if (ulID >= J1939RULES_CH1 && ulID <= J1939RULES_CH12) {
        // Channels count from 1: 0x9702 gives "Channel 3".
        std::snprintf(pszChannel, nSize, "Channel %u", ulID - J1939RULES_CH1 + 1);
        std::snprintf(pszProtocol, nSize, "%s", "DWCAN");
    }
    AppendHexBytes(stMsg, (stMsg.ulRxStatus & CAN_29BIT_ID) != 0 ? 0 : 2, ID_SIZE, pszId, nSize);
    // A 14-byte message logs bytes 4 to 13, destination included; a 13-byte one logs bytes 5 to
    // 12.
    if (stMsg.ulDataSize > J1939RULES_SINGLE_FRAME_MAX) {
        AppendHexBytes(stMsg, DESTINATION_BYTE, stMsg.ulDataSize, pszData, nDataSize);
        std::snprintf(pszProtocol, nSize, "%s", "J1939");
    } else if (stMsg.ulDataSize > J1939RULES_MIN_MSG_SIZE) {
        // The protocol text set from the protocol id stays for these short messages.
        AppendHexBytes(stMsg, J1939RULES_MIN_MSG_SIZE, stMsg.ulDataSize, pszData, nDataSize);
    } else if (nDataSize != 0) {
        pszData[0] = '\0';
    }
}
