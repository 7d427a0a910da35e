/*
 * Decides which pins, rates, message sizes and transmit flags a CAN FD channel takes, and
 * translates ids between the CAN, CAN FD and ISO 15765 FD ranges. The checks look values up in
 * constant tables and keep no state: the caller holds the data-phase rate and passes it in, with
 * CANFD_NO_DATA_PHASE_RATE standing for none. Pin and message checks lean on the classic CAN
 * rules. Pins pass those first and then a narrower list, while messages pass the FD size and flag
 * tests first and go on as a copy cut down to what the classic check accepts.
 */
#include "protocols/CANFDRules.h"

#include <algorithm>
#include <iterator>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "protocols/CANRules.h"
#include "protocols/ISO15765Rules.h"

namespace {

// Serves both the connect check and DATA_RATE, so a rate added here becomes legal in both.
const uint32_t kConnectRates[] = {125000, 250000, 500000, 1000000};
const uint32_t kDataPhaseRates[] = {125000, 250000, 500000, 1000000, 2000000, 4000000, 5000000};
const uint32_t kTxDataLengths[] = {8, 12, 16, 20, 24, 32, 48, 64};
// Each size is a transmit data length plus the 4 identifier bytes: 12 + 4 = 16, up to 64 + 4 = 68.
// Length 8 gives 12, which the classic range already covers.
const uint32_t kFdSizes[] = {16, 20, 24, 28, 36, 52, 68};  // beyond the classic 4 to 12
const uint32_t kRateLow = 5;
const uint32_t kDataRateHigh = 1000000;
const uint32_t kDataPhaseRateHigh = 5000000;
struct SFdPinRow {
    uint32_t ulFirstPin;
    uint32_t ulSecondPin;
    uint32_t ulProtocolID;
};
// The pins must come in this order: 6 then 14 finds CANFD_CH1, 14 then 6 finds nothing.
const SFdPinRow kPinRows[] = {{6, 14, CANFD_CH1}, {12, 13, CANFD_CH1 + 1}, {1, 9, CANFD_CH1 + 2}};
// A pair packs its first pin in the high byte and its second in the low byte: 0x060E is pins 6 and
// 14.
const uint32_t kJ1962Pairs[] = {0x0109, 0x030B, 0x060E, 0x0C0D};
const uint32_t kJ1939Pairs[] = {0x0304, 0x0607};

// The eight transmit-flag values of a message to send.
const uint32_t kTxFlagSets[] = {0,
                                CANFD_BRS,
                                CANFD_FORMAT,
                                CANFD_FORMAT | CANFD_BRS,
                                CAN_29BIT_ID,
                                CAN_29BIT_ID | CANFD_BRS,
                                CAN_29BIT_ID | CANFD_FORMAT,
                                CAN_29BIT_ID | CANFD_FORMAT | CANFD_BRS};

// Vendor ids of the parameters, as some applications send them.
struct SAliasRow {
    uint32_t ulAlias;
    uint32_t ulParameter;
};
const SAliasRow kAliases[] = {{0x10010, CANFD_PARAM_DATA_PHASE_RATE},
                              {0x10011, CANFD_PARAM_TX_DATA_LENGTH},
                              {0x10012, CANRULES_PARAM_805E},
                              {0x10013, CANFD_PARAM_2B}};

template <size_t N>
bool Contains(const uint32_t (&aulList)[N], uint32_t ulValue)
{
    return std::find(std::begin(aulList), std::end(aulList), ulValue) != std::end(aulList);
}

// The CAN identifier and width checks of a message, on a classic-sized view.
uint32_t CheckIdentifier(const PASSTHRU_MSG& stMsg, bool bFilterMessage, uint32_t ulConnectFlags)
{
    PASSTHRU_MSG stView = stMsg;
    // CheckCANMsg takes no transmit flags but CAN_29BIT_ID, so the FD bits are masked off the
    // copy; the caller's message stays as it was.
    stView.ulTxFlags &= CAN_29BIT_ID;
    // Capping at the identifier keeps a 68-byte frame from failing the classic size limit. A size
    // below 4 is kept and would still fail.
    stView.ulDataSize = std::min<uint32_t>(stMsg.ulDataSize, CANRULES_MIN_MSG_SIZE);
    return CheckCANMsg(stView, bFilterMessage, ulConnectFlags);
}

}  // namespace

uint32_t FindCANFDChannel(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulPins)
{
    if (ulConnector != 1 || ulNumOfResources < 2 || pulPins == nullptr) {
        return 0;
    }
    for (const SFdPinRow& row : kPinRows) {
        if (row.ulFirstPin == pulPins[0] && row.ulSecondPin == pulPins[1]) {
            return row.ulProtocolID;
        }
    }
    return 0;
}

bool IsCANFDConnectRate(uint32_t ulBaudRate)
{
    return Contains(kConnectRates, ulBaudRate);
}

bool IsCANFDDataPhaseRate(uint32_t ulDataPhaseRate, uint32_t ulArbitrationRate)
{
    // Equal rates pass: 500000 beside 500000 is accepted, 250000 beside 500000 is not. The not-set
    // value is off the list and fails too.
    return Contains(kDataPhaseRates, ulDataPhaseRate) && ulDataPhaseRate >= ulArbitrationRate;
}

bool IsCANFDMsgSize(uint32_t ulDataSize, bool bFdFormat)
{
    if (ulDataSize >= CANRULES_MIN_MSG_SIZE && ulDataSize <= CANRULES_MAX_MSG_SIZE) {
        return true;
    }
    // Between the listed sizes there are gaps, so 13 bytes fail even with the FD format.
    return bFdFormat && Contains(kFdSizes, ulDataSize);
}

uint32_t CheckCANFDDataRate(uint32_t ulValue, uint32_t ulDataPhaseRate)
{
    if (ulValue < kRateLow || ulValue > kDataRateHigh) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    // A listed rate is still refused when it exceeds the data phase: 1000000 beside a data-phase
    // rate of 500000 answers ERR_NOT_SUPPORTED.
    if (ulDataPhaseRate != CANFD_NO_DATA_PHASE_RATE && ulValue > ulDataPhaseRate) {
        return ERR_NOT_SUPPORTED;
    }
    return Contains(kConnectRates, ulValue) ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t CheckCANFDDataPhaseRate(uint32_t ulValue, uint32_t ulDataRate)
{
    if (ulValue < kRateLow || ulValue > kDataPhaseRateHigh) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    // This comes before the list lookup, so the two refusals differ: beside 500000, 300000 answers
    // ERR_NOT_SUPPORTED here, while 3000000 reaches the lookup and answers
    // ERR_INVALID_IOCTL_VALUE.
    if (ulValue < ulDataRate) {
        return ERR_NOT_SUPPORTED;
    }
    return Contains(kDataPhaseRates, ulValue) ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckCANFDJ1962PinsIn(uint32_t ulPins, const uint32_t* pulPairs, size_t nPairs)
{
    // The classic rule runs first and its error is passed on, so pulPairs can only narrow the
    // classic pairs. 0x020A passes there but is refused by the J2534 list.
    const uint32_t ulResult = CheckCANJ1962Pins(ulPins);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    return std::find(pulPairs, pulPairs + nPairs, ulPins) != pulPairs + nPairs
               ? static_cast<uint32_t>(STATUS_NOERROR)
               : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
}

uint32_t CheckCANFDJ1962Pins(uint32_t ulPins)
{
    return CheckCANFDJ1962PinsIn(ulPins, kJ1962Pairs, std::size(kJ1962Pairs));
}

uint32_t CheckCANFDJ1939Pins(uint32_t ulPins)
{
    const uint32_t ulResult = CheckCANJ1939Pins(ulPins);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    return Contains(kJ1939Pairs, ulPins) ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t CheckCANFDDataPhaseRateSet(uint32_t ulRate, const char* pszFile, const char* pszFunction,
                                    const char* pszNotSetText)
{
    // The client's last-error text is replaced only on the failing path; a set rate leaves it
    // untouched.
    if (ulRate != CANFD_NO_DATA_PHASE_RATE) {
        return STATUS_NOERROR;
    }
    LogTrace(pszFile, pszFunction, TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(ERR_FAILED));
    SetLastErrorText("%s", pszNotSetText);
    return ERR_FAILED;
}

uint32_t LoadCANFDDataPhaseRate(uint32_t ulRate, const char* pszFile, const char* pszNotSetText, uint32_t* pulValue)
{
    const uint32_t ulResult = CheckCANFDDataPhaseRateSet(ulRate, pszFile, "vIoctl()", pszNotSetText);
    // On failure *pulValue keeps what the caller had in it.
    if (ulResult == STATUS_NOERROR) {
        *pulValue = ulRate;
    }
    return ulResult;
}

bool IsCANFDTxDataLength(uint32_t ulValue)
{
    return Contains(kTxDataLengths, ulValue);
}

uint32_t SetCANFDDataPhaseRate(std::mutex& rxGate, uint32_t* pulRate, uint32_t ulValue, uint32_t ulDataRate)
{
    const uint32_t ulResult = CheckCANFDDataPhaseRate(ulValue, ulDataRate);
    if (ulResult == STATUS_NOERROR) {
        // The check above uses only its arguments, so the lock covers just the store. The caller
        // must not already hold rxGate, since a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> gate(rxGate);
        *pulRate = ulValue;
    }
    return ulResult;
}

uint32_t CANFDLogCodeOf(uint32_t ulCode)
{
    if (ulCode >= CANFD_CH1 && ulCode <= CANFD_CH12) {
        // The offset within the range is kept: 0x9882 becomes CANRULES_CH1 + 2.
        return ulCode - CANFD_CH1 + CANRULES_CH1;
    }
    return ulCode == CAN_FD_PS ? static_cast<uint32_t>(CANRULES_PS) : 0;
}

uint32_t CANFDParameterOf(uint32_t ulParameter)
{
    for (const SAliasRow& row : kAliases) {
        if (row.ulAlias == ulParameter) {
            return row.ulParameter;
        }
    }
    return ulParameter;
}

uint32_t CheckCANFDMsg(const PASSTHRU_MSG& stMsg, bool bFilterMessage, uint32_t ulConnectFlags)
{
    if (bFilterMessage) {
        // A mask or pattern skips the FD tests, so FD transmit flags in it answer
        // CANMSG_BAD_TX_FLAGS, and its size is not checked.
        return CheckCANMsg(stMsg, true, ulConnectFlags);
    }
    if (!IsCANFDMsgSize(stMsg.ulDataSize, (stMsg.ulTxFlags & CANFD_FORMAT) != 0)) {
        return CANMSG_BAD_SIZE;
    }
    // Only whole listed values match. This must precede CheckIdentifier, which masks the flags and
    // would let a stray bit through.
    if (!Contains(kTxFlagSets, stMsg.ulTxFlags)) {
        return CANFD_MSG_BAD_FD_TX_FLAGS;
    }
    return CheckIdentifier(stMsg, false, ulConnectFlags);
}

uint32_t CheckCANFDMsgRx(const PASSTHRU_MSG& stMsg, uint32_t ulConnectFlags)
{
    if (!IsCANFDMsgSize(stMsg.ulDataSize, (stMsg.ulRxStatus & CANFD_FORMAT) != 0)) {
        return CANMSG_BAD_SIZE;
    }
    PASSTHRU_MSG stView = stMsg;
    // The real size has passed above; 4 satisfies the classic limit, which leaves only the
    // identifier width to be checked.
    stView.ulDataSize = CANRULES_MIN_MSG_SIZE;
    return CheckCANMsgRx(stView, ulConnectFlags);
}

void LogCANFDMsgCheck(const char* pszFile, const char* pszFunction, const char* pszCheck, uint32_t ulCheck,
                      const PASSTHRU_MSG& stMsg)
{
    switch (ulCheck) {
    case CANMSG_OK:
        break;
    case CANFD_MSG_BAD_FD_TX_FLAGS:
        // Prints the fixed text 717a in place of the numeric code 7171.
        LogTrace(pszFile, pszFunction, TRACE_COMMENT, "%s fail 717a ulDataSize=%u", pszCheck, stMsg.ulDataSize);
        break;
    case CANMSG_NOT_29BIT:
    case CANMSG_NOT_11BIT:
        LogTrace(pszFile, pszFunction, TRACE_COMMENT, "%s fail %u ulTxFlags=%x", pszCheck, ulCheck, stMsg.ulTxFlags);
        break;
    default:
        LogTrace(pszFile, pszFunction, TRACE_COMMENT, "%s fail %u ulDataSize=%u", pszCheck, ulCheck, stMsg.ulDataSize);
        break;
    }
}

uint32_t ISO15765FDCounterpart(uint32_t ulProtocolID)
{
    if (ulProtocolID == ISO15765_FD_PS_CODE) {
        return CAN_FD_PS;
    }
    // The channel offset carries over: 0x9903 becomes 0x9883.
    return ulProtocolID >= ISO15765_FD_CH1 && ulProtocolID <= ISO15765_FD_CH12
               ? CANFD_CH1 + (ulProtocolID - ISO15765_FD_CH1)
               : 0;
}

bool IsISO15765FDMsgSize(uint32_t ulDataSize, uint32_t ulFlags)
{
    return ulDataSize >= ISO15765HeaderSize(ulFlags) && ulDataSize <= ISO15765_FD_MAX_MSG_SIZE;
}

uint32_t ISO15765FDSingleFrameLimit(uint32_t ulTxDataLength)
{
    // The result counts the 4 identifier bytes, and 2 bytes of the frame are lost to the header,
    // hence + 2: length 64 carries 62 bytes, so the limit is 66.
    return ulTxDataLength > 8 ? ulTxDataLength + 2 : static_cast<uint32_t>(ISO15765RULES_SINGLE_FRAME_SIZE);
}
