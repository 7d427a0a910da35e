/*
 * Holds the J1708 checks and log texts as plain functions without state, so the channel class can
 * ask before it changes anything. The checks return a status: pins are matched against a table,
 * pin words against a pair rule, and rates and loopback against fixed values. The log functions
 * turn a record into one data-log line, with the channel text chosen by the record's protocol id.
 */
#include "protocols/J1708Rules.h"

#include <cstdio>
#include <vector>

#include "common/DataLogFile.h"

#include "protocols/CANRules.h"

namespace {

struct SJ1708PinRow {
    uint32_t ulConnector;
    uint32_t ulFirstPin;
    uint32_t ulSecondPin;
};
// The order of the pins counts: 1, 2 is accepted on the J1708 connector, while 2, 1 is refused.
const SJ1708PinRow kPinRows[] = {
    {J1708RULES_CONNECTOR_J1708, 1, 2},
    {J1708RULES_CONNECTOR_J1939, 6, 7},
};

const char kProtocolText[] = "J1708";
const size_t kChannelTextSize = 32;

const uint32_t kDataRateLow = 5;
const uint32_t kDataRateHigh = 500000;
const uint32_t kMaxPinWord = 0xFFFF;

// Each cable's pins are the other word's forbidden ones.
const uint32_t kJ1708Forbidden[] = {3, 5};
// A pin word carries one pin in each byte, so 0x0102 stands for pins 1 and 2, the same pair as in
// kPinRows.
const uint32_t kJ1708Pairs[] = {0x0102};
// The 2 and the 1 are the lengths of the arrays named before them and must follow any change to
// those.
const SPinPairRule kJ1708Rule = {9, kJ1708Forbidden, 2, kJ1708Pairs, 1};

const uint32_t kJ1939Forbidden[] = {1, 2};
const uint32_t kJ1939Pairs[] = {0x0607};
const SPinPairRule kJ1939Rule = {9, kJ1939Forbidden, 2, kJ1939Pairs, 1};

uint32_t CheckPinWord(uint32_t ulPins, const SPinPairRule& rule)
{
    return ulPins > kMaxPinWord ? ERR_INVALID_IOCTL_VALUE : CheckPinPairRule(ulPins, rule);
}

}  // namespace

uint32_t CheckJ1708ConnectPins(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulPins)
{
    if (ulNumOfResources != 2 || pulPins == nullptr) {
        return ERR_PIN_INVALID;
    }
    for (const SJ1708PinRow& row : kPinRows) {
        if (row.ulConnector == ulConnector && row.ulFirstPin == pulPins[0] && row.ulSecondPin == pulPins[1]) {
            return STATUS_NOERROR;
        }
    }
    return ERR_PIN_INVALID;
}

uint32_t CheckJ1708ConnectRate(uint32_t ulBaudRate)
{
    return ulBaudRate == J1708RULES_BAUD_RATE ? STATUS_NOERROR : ERR_INVALID_BAUDRATE;
}

uint32_t CheckJ1708DataRate(uint32_t ulValue)
{
    // Two different refusals: 4 lies outside the range and gives ERR_INVALID_IOCTL_VALUE, while
    // 19200 lies inside it but is not the bus rate and gives ERR_NOT_SUPPORTED.
    if (ulValue < kDataRateLow || ulValue > kDataRateHigh) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return ulValue == J1708RULES_BAUD_RATE ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t CheckJ1708Loopback(uint32_t ulValue)
{
    return ulValue <= 1 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckJ1708PinWord(uint32_t ulPins)
{
    return CheckPinWord(ulPins, kJ1708Rule);
}

uint32_t CheckJ1708J1939PinWord(uint32_t ulPins)
{
    return CheckPinWord(ulPins, kJ1939Rule);
}

bool IsJ1708MsgSizeValid(uint32_t ulDataSize)
{
    return ulDataSize >= J1708RULES_MIN_MSG_SIZE && ulDataSize <= J1708RULES_MAX_MSG_SIZE;
}

void FormatJ1708DataText(const PASSTHRU_MSG& stMsg, char* pszText, size_t nSize)
{
    if (nSize == 0) {
        return;
    }
    pszText[0] = '\0';
    size_t nLength = 0;
    // Each byte needs three characters, and one more must stay free for the terminator. With nSize
    // 7, two bytes fit (6 characters and the terminator) and the rest is cut off without notice. A
    // null buffer leaves the text empty.
    for (uint32_t i = 0; stMsg.pucDataBuffer != nullptr && i < stMsg.ulDataSize && nLength + 3 < nSize; ++i) {
        nLength +=
            static_cast<size_t>(std::snprintf(pszText + nLength, nSize - nLength, "%02X ", stMsg.pucDataBuffer[i]));
    }
}

void WriteJ1708DataLogLine(const PASSTHRU_MSG& stMsg, const SJ1708LogPins& stPins)
{
    char szChannel[kChannelTextSize] = "";
    const char* pszProtocol = "";
    if (stMsg.ulProtocolID == J1708RULES_PROTOCOL_ID) {
        pszProtocol = kProtocolText;
        // The J1939 pins win when both flags are set; with neither set the channel text stays
        // empty.
        if (stPins.bJ1939PinsSet) {
            std::snprintf(szChannel, sizeof(szChannel), "J1939 Pins 0x%04X", stPins.ulJ1939Pins);
        } else if (stPins.bJ1708PinsSet) {
            std::snprintf(szChannel, sizeof(szChannel), "J1708 Pins 0x%04X", stPins.ulJ1708Pins);
        }
    } else if (stMsg.ulProtocolID == J1708RULES_CODE) {
        pszProtocol = kProtocolText;
        std::snprintf(szChannel, sizeof(szChannel), "Channel 1");
    }
    // One more than the text size, for the terminator. A record with an unknown protocol id still
    // gets its line, with empty channel and protocol texts.
    std::vector<char> vecData(J1708RULES_DATA_TEXT_SIZE + 1, '\0');
    FormatJ1708DataText(stMsg, vecData.data(), vecData.size());
    const bool bTransmitted = (stMsg.ulRxStatus & TX_MSG_TYPE) != 0;
    WriteDataLog(szChannel, pszProtocol, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx,
                 stMsg.ulTimeStamp, "", vecData.data());
}
