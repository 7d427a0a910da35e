/*
 * Holds the constant tables that describe the SCI, DIAG-H and GM UART lines, and the functions
 * that search them and check values against them. Each line has one rules object, built on the
 * first call of its getter and kept until the program ends, so callers may hold references and row
 * pointers. A connect finds its pin row and then checks the rate; a configuration request finds
 * its parameter row and then checks the value. The checks change no shared state, and a parameter
 * row carries its own error codes.
 */
#include "protocols/SerialLineRules.h"

#include "device/UartRates.h"
#include "protocols/CANRules.h"  // CheckPinPairRule

namespace {

enum : uint32_t {
    kMaxRateValue = 500000,
    kMinRateValue = 5,
    kMaxWord = 0xFFFF,
    kMaxSCISize = 4128,
    kMaxDIAGHSize = 255,
    kMinDIAGHTxSize = 3,
    kMaxGMUARTSize = 258,
};

// The largest uint32_t value, so a row with this maximum never fails the upper range test.
const uint32_t kNoLimit = 0xFFFFFFFF;

// Takes the array by reference, so passing a pointer does not compile and the counts in the rules
// follow the tables when rows are added.
template <class T, size_t N>
constexpr size_t CountOf(const T (&)[N])
{
    return N;
}

// ---- SCI ------------------------------------------------------------------------------------

const SSerialPinRow kSCIPins[] = {
    {7, 6, SCI_A_ENGINE},
    {14, 7, SCI_A_TRANS},
    {7, 12, SCI_B_ENGINE},
    {15, 9, SCI_B_TRANS},
};
// Serves both the connect check and the data rate parameter, so the two accept the same rates.
const uint32_t kSCIRates[] = {7812, 7813, 62500, 125000};
// Rows are found by parameter id, so their order is free, but each timing row needs a slot of its
// own. T3_MAX stands after T5_MAX and still uses SERIALSLOT_TIMING_2. The defaults of the rate and
// loopback rows are not applied by SetTimingDefaults.
const SSerialParamRow kSCIParams[] = {
    {SERIALRULES_PARAM_DATA_RATE, kMinRateValue, kMaxRateValue, ERR_INVALID_IOCTL_VALUE, kSCIRates, CountOf(kSCIRates),
     ERR_NOT_SUPPORTED, SERIALSLOT_DATA_RATE, 0},
    {SERIALRULES_PARAM_T1_MAX, 0, kMaxWord, ERR_INVALID_IOCTL_VALUE, nullptr, 0, 0, SERIALSLOT_TIMING_0, 20},
    {SERIALRULES_PARAM_T2_MAX, 0, kMaxWord, ERR_INVALID_IOCTL_VALUE, nullptr, 0, 0, SERIALSLOT_TIMING_1, 100},
    {SERIALRULES_PARAM_T4_MAX, 0, kMaxWord, ERR_INVALID_IOCTL_VALUE, nullptr, 0, 0, SERIALSLOT_TIMING_3, 20},
    {SERIALRULES_PARAM_T5_MAX, 0, kMaxWord, ERR_INVALID_IOCTL_VALUE, nullptr, 0, 0, SERIALSLOT_TIMING_4, 100},
    {SERIALRULES_PARAM_T3_MAX, 0, kMaxWord, ERR_INVALID_IOCTL_VALUE, nullptr, 0, 0, SERIALSLOT_TIMING_2, 50},
    {SERIALRULES_PARAM_LOOPBACK, 0, 1, ERR_INVALID_IOCTL_VALUE, nullptr, 0, 0, SERIALSLOT_LOOPBACK, 0},
};

// Hands every flag on unchanged. The function is needed because vConnect calls pfnConnectFlags
// without testing it for null.
uint32_t SCIConnectFlags(uint32_t ulFlags)
{
    return ulFlags;
}

// ---- DIAG-H ---------------------------------------------------------------------------------

const SSerialPinRow kDIAGHPins[] = {
    {1, 0, DIAGH_PIN1},
    {14, 0, DIAGH_PIN14},
};
const uint32_t kDIAGHRates[] = {9600, 10400};
// The rate row spans the full range, so only the list can refuse a rate, and the answer is
// ERR_INVALID_BAUDRATE. P1_MAX starts at 1 and therefore refuses 0, unlike P3_MIN and P4_MIN.
const SSerialParamRow kDIAGHParams[] = {
    {SERIALRULES_PARAM_DATA_RATE, 0, kNoLimit, ERR_INVALID_BAUDRATE, kDIAGHRates, CountOf(kDIAGHRates),
     ERR_INVALID_BAUDRATE, SERIALSLOT_DATA_RATE, 0},
    {SERIALRULES_PARAM_P1_MAX, 1, kMaxWord, ERR_INVALID_IOCTL_VALUE, nullptr, 0, 0, SERIALSLOT_TIMING_0, 40},
    {SERIALRULES_PARAM_P3_MIN, 0, kMaxWord, ERR_INVALID_IOCTL_VALUE, nullptr, 0, 0, SERIALSLOT_TIMING_1, 110},
    {SERIALRULES_PARAM_P4_MIN, 0, kMaxWord, ERR_INVALID_IOCTL_VALUE, nullptr, 0, 0, SERIALSLOT_TIMING_2, 10},
    {SERIALRULES_PARAM_LOOPBACK, 0, 1, ERR_INVALID_IOCTL_VALUE, nullptr, 0, 0, SERIALSLOT_LOOPBACK, 0},
};

// Only "no checksum" counts, handed on as bit 0.
uint32_t DIAGHConnectFlags(uint32_t ulFlags)
{
    return (ulFlags & DIAGH_NO_CHECKSUM) != 0 ? 1u : 0u;
}

// ---- GM UART --------------------------------------------------------------------------------

const SSerialPinRow kGMUARTPins[] = {
    {9, 0, GMUART_PIN9},
    {1, 0, GMUART_PIN1},
};
const uint32_t kGMUARTRates[] = {4096, 8192, 9600};
// There are no timing rows here, so the timing values of a GM UART channel stay at the zeros from
// its constructor.
const SSerialParamRow kGMUARTParams[] = {
    {SERIALRULES_PARAM_DATA_RATE, kMinRateValue, kMaxRateValue, ERR_INVALID_IOCTL_VALUE, kGMUARTRates,
     CountOf(kGMUARTRates), ERR_NOT_SUPPORTED, SERIALSLOT_DATA_RATE, 0},
    {SERIALRULES_PARAM_LOOPBACK, 0, 1, ERR_INVALID_IOCTL_VALUE, nullptr, 0, 0, SERIALSLOT_LOOPBACK, 0},
};

// The pin words of the RP1210 form: the GM UART line takes pin 1, pin 9,
// pins 9 and 1 together, or pin 14.
const uint32_t kGMUARTPinWords[] = {0x0100, 0x0900, 0x0901, 0x0E00};
const uint32_t kGMUARTForbiddenPins[] = {4, 5, 16};
const uint32_t kMaxJ1962Pin = 16;
const uint32_t kMaxPinWord = 0xFFFF;

// Both limits are included. The null test comes first, so the message checks built on this answer
// false for a null message.
bool IsSizeIn(const PASSTHRU_MSG* pMsg, uint32_t ulMin, uint32_t ulMax)
{
    return pMsg != nullptr && pMsg->ulDataSize >= ulMin && pMsg->ulDataSize <= ulMax;
}

}  // namespace

const SSerialLineRules& SCILineRules()
{
    // The initializers are matched by position, so a field added to the structure must be added at
    // the same place in all three tables. A bool in the wrong place would still compile and change
    // the channel's behaviour.
    static const SSerialLineRules kRules = {
        "SCI", SCI_A_ENGINE, kSCIPins, CountOf(kSCIPins), kSCIRates, CountOf(kSCIRates), false, &SCIConnectFlags,
        kSCIParams, CountOf(kSCIParams), 1, kMaxSCISize, 1, kMaxSCISize, &IsSCITxFlags,
        // pin guard, rx rewrite, first byte, no flow control, filter TxFlags 0, link code, repeat, vendor
        false, false, false, false, true, true, false, true};
    return kRules;
}

const SSerialLineRules& DIAGHLineRules()
{
    // The size limits differ by direction: a message of two data bytes can be received, but
    // sending it is refused because the minimum is 3.
    static const SSerialLineRules kRules = {
        "DIAGH", DIAGH_PS, kDIAGHPins, CountOf(kDIAGHPins), kDIAGHRates, CountOf(kDIAGHRates), true, &DIAGHConnectFlags,
        kDIAGHParams, CountOf(kDIAGHParams), kMinDIAGHTxSize, kMaxDIAGHSize, 1, kMaxDIAGHSize, nullptr,
        // pin guard, rx rewrite, first byte, no flow control, filter TxFlags 0, link code, repeat, vendor
        true, true, false, true, false, false, true, false};
    return kRules;
}

const SSerialLineRules& GMUARTLineRules()
{
    // The only one of the three lines that queues first-byte records ahead of the filters.
    static const SSerialLineRules kRules = {
        "GMUART", GMUART_PS, kGMUARTPins, CountOf(kGMUARTPins), kGMUARTRates, CountOf(kGMUARTRates), false,
        &ReduceSerialConnectFlags, kGMUARTParams, CountOf(kGMUARTParams), 1, kMaxGMUARTSize, 1, kMaxGMUARTSize, nullptr,
        // pin guard, rx rewrite, first byte, no flow control, filter TxFlags 0, link code, repeat, vendor
        true, true, true, true, false, false, false, false};
    return kRules;
}

const SSerialPinRow* FindSerialPinRow(const SSerialLineRules& stRules, uint32_t ulConnector, uint32_t ulNumOfResources,
                                      const uint32_t* pulPins)
{
    // The count and pointer tests must come before the loop, which reads pulPins[0] at once.
    if (ulConnector != SERIALRULES_J1962_CONNECTOR || pulPins == nullptr || ulNumOfResources == 0 ||
        ulNumOfResources > 2) {
        return nullptr;
    }
    for (size_t i = 0; i < stRules.nPins; ++i) {
        const SSerialPinRow& row = stRules.pPins[i];
        const uint32_t ulPins = row.ulSecondPin == 0 ? 1u : 2u;
        // The second entry is read only when both the row and the caller have two pins, so a list
        // of one is not read past its end. Order counts: for SCI, pins 14 and 7 select
        // SCI_A_TRANS, while 7 and 14 match no row.
        if (ulPins == ulNumOfResources && row.ulFirstPin == pulPins[0] &&
            (ulPins == 1 || row.ulSecondPin == pulPins[1])) {
            return &row;
        }
    }
    return nullptr;
}

uint32_t CheckSerialConnectRate(const SSerialLineRules& stRules, uint32_t ulBaudRate)
{
    // Only DIAG-H sets bUartRateTable, so its rates must pass the adapter's table as well as the
    // line's own list. Both refusals give the same error.
    if (stRules.bUartRateTable && ValidateBaudRate(ulBaudRate) != STATUS_NOERROR) {
        return ERR_INVALID_BAUDRATE;
    }
    for (size_t i = 0; i < stRules.nRates; ++i) {
        if (stRules.pulRates[i] == ulBaudRate) {
            return STATUS_NOERROR;
        }
    }
    return ERR_INVALID_BAUDRATE;
}

const SSerialParamRow* FindSerialParam(const SSerialLineRules& stRules, uint32_t ulParameter)
{
    for (size_t i = 0; i < stRules.nParams; ++i) {
        if (stRules.pParams[i].ulParameter == ulParameter) {
            return &stRules.pParams[i];
        }
    }
    return nullptr;
}

// The range is tested before the list, which decides the error code. For the GM UART data rate, 4
// is below the minimum and answers ERR_INVALID_IOCTL_VALUE, 4097 is in range but unlisted and
// answers ERR_NOT_SUPPORTED, and 4096 passes.
uint32_t CheckSerialParam(const SSerialParamRow& stRow, uint32_t ulValue)
{
    if (ulValue < stRow.ulMin || ulValue > stRow.ulMax) {
        return stRow.ulOutOfRange;
    }
    if (stRow.pulValues == nullptr) {
        return STATUS_NOERROR;
    }
    for (size_t i = 0; i < stRow.nValues; ++i) {
        if (stRow.pulValues[i] == ulValue) {
            return STATUS_NOERROR;
        }
    }
    return stRow.ulNotListed;
}

bool IsSerialTxMsgValid(const SSerialLineRules& stRules, const PASSTHRU_MSG* pMsg)
{
    // The size test must stay on the left: it also rejects null, and the flags are read from the
    // message only after it has passed.
    return IsSizeIn(pMsg, stRules.ulMinTxSize, stRules.ulMaxTxSize) &&
           (stRules.pfnTxFlagsValid == nullptr || stRules.pfnTxFlagsValid(pMsg->ulTxFlags));
}

bool IsSerialRxMsgValid(const SSerialLineRules& stRules, const PASSTHRU_MSG* pMsg)
{
    return IsSizeIn(pMsg, stRules.ulMinRxSize, stRules.ulMaxRxSize);
}

bool IsSCITxFlags(uint32_t ulTxFlags)
{
    // Any bit outside the two permitted flags leaves a nonzero remainder and fails the check; 0
    // passes.
    return (ulTxFlags & ~static_cast<uint32_t>(SCI_MODE | SCI_TX_VOLTAGE)) == 0;
}

uint32_t ReduceSerialConnectFlags(uint32_t ulFlags)
{
    // Flags of 0x1200 give 1 | 2 = 3, and 0x1000 alone gives 2.
    return ((ulFlags & GMUART_FLAG_0200) != 0 ? 1u : 0u) | ((ulFlags & GMUART_FLAG_1000) != 0 ? 2u : 0u);
}

uint32_t CheckSerialPinWord(const SSerialLineRules& stRules, uint32_t ulPins)
{
    for (size_t i = 0; i < stRules.nPins; ++i) {
        const SSerialPinRow& row = stRules.pPins[i];
        // A row with one pin has 0 in the low byte, so GM UART pin 9 matches 0x0900 but not
        // 0x0009. SCI pins 7 and 6 match 0x0706.
        if (ulPins == ((row.ulFirstPin << 8) | row.ulSecondPin)) {
            return STATUS_NOERROR;
        }
    }
    return ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckGMUARTPinWord(uint32_t ulPins)
{
    static const SPinPairRule kRule = {kMaxJ1962Pin, kGMUARTForbiddenPins, CountOf(kGMUARTForbiddenPins),
                                       kGMUARTPinWords, CountOf(kGMUARTPinWords)};
    // Words above 0xFFFF are refused before the pair rule sees them. The pair list also holds
    // 0x0901 and 0x0E00, which no GM UART pin row yields, so CheckSerialPinWord refuses those two.
    return ulPins > kMaxPinWord ? ERR_INVALID_IOCTL_VALUE : CheckPinPairRule(ulPins, kRule);
}
