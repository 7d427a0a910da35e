/*
 * Decides which pins, rates, parameter values and message sizes an echo-byte channel accepts, and
 * moves values in and out of the caller's storage. The functions keep no state: the caller owns
 * the rate and an array whose slots match the rows of one constant table. Defaults are to be
 * filled in first, and each later value checked before it is stored. The rate has no row and is
 * treated separately.
 */
#include "protocols/J2818Rules.h"

#include "device/UartRates.h"

namespace {

// The largest value a slot can hold; as a row limit it ensures that the cast in StoreJ2818Param
// loses nothing.
const uint16_t kMax16 = 0xFFFF;
const uint16_t kMaxParity = 2;  // none, odd, even

// A row's index is also its slot in the caller's array, so reordering rows moves the stored
// values. A missing row would compile and leave a zero-filled one at the end.
const SJ2818ParamRow kParamRows[J2818RULES_PARAM_COUNT] = {
    {0x8028, 10, kMax16},    // UEB_T0_MIN
    {0x8029, 400, kMax16},   // UEB_T1_MAX
    {0x802A, 200, kMax16},   // UEB_T2_MAX
    {0x802B, 200, kMax16},   // UEB_T3_MAX
    {0x802C, 1, kMax16},     // UEB_T4_MIN
    {0x802D, 1000, kMax16},  // UEB_T5_MAX
    {0x802E, 200, kMax16},   // UEB_T6_MAX
    {0x802F, 1, kMax16},     // UEB_T7_MIN
    {0x8030, 80, kMax16},    // UEB_T7_MAX
    {0x8031, 1, kMax16},     // UEB_T9_MIN
    {J2818RULES_PARAM_PARITY, 0, kMaxParity},
    {J2818RULES_PARAM_FIVE_BAUD_MOD, 0, kMax16},
};

const uint32_t kRates[] = {9600, 10400};
const uint32_t kDataRateLow = 5;
const uint32_t kDataRateHigh = 500000;

bool IsRate(uint32_t ulValue)
{
    for (uint32_t ulRate : kRates) {
        if (ulRate == ulValue) {
            return true;
        }
    }
    return false;
}

}  // namespace

const SJ2818ParamRow* J2818ParamRows()
{
    return kParamRows;
}

size_t FindJ2818Param(uint32_t ulParameter)
{
    // 0x802A gives index 2; an id without a row, such as the data rate, runs through to 12.
    size_t i = 0;
    while (i < J2818RULES_PARAM_COUNT && kParamRows[i].ulParameter != ulParameter) {
        ++i;
    }
    return i;
}

bool LoadJ2818Param(uint32_t ulParameter, uint32_t ulBaudRate, const uint16_t* pausParams, uint32_t* pulValue)
{
    const size_t nRow = FindJ2818Param(ulParameter);
    if (ulParameter == J2818RULES_PARAM_DATA_RATE) {
        *pulValue = ulBaudRate;
    } else if (nRow < J2818RULES_PARAM_COUNT) {
        *pulValue = pausParams[nRow];
    } else {
        // *pulValue keeps its former content in this case.
        return false;
    }
    return true;
}

void SetJ2818ParamDefaults(uint16_t* pausParams)
{
    for (size_t i = 0; i < J2818RULES_PARAM_COUNT; ++i) {
        pausParams[i] = kParamRows[i].usDefault;
    }
}

void StoreJ2818Param(uint32_t ulParameter, uint32_t ulValue, uint32_t* pulBaudRate, uint16_t* pausParams)
{
    const size_t nRow = FindJ2818Param(ulParameter);
    if (ulParameter == J2818RULES_PARAM_DATA_RATE) {
        *pulBaudRate = ulValue;
    } else if (nRow < J2818RULES_PARAM_COUNT) {
        // An id with no row is ignored without notice, so the check must come first.
        pausParams[nRow] = static_cast<uint16_t>(ulValue);
    }
}

uint32_t CheckJ2818ConnectPins(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulPins)
{
    // The count and the pointer are tested before pulPins[0] is read.
    const bool bPin7 = ulConnector == J2818RULES_CONNECTOR && ulNumOfResources == 1 && pulPins != nullptr &&
                       pulPins[0] == J2818RULES_PIN;
    return bPin7 ? STATUS_NOERROR : ERR_PIN_INVALID;
}

uint32_t CheckJ2818ConnectRate(uint32_t ulBaudRate, bool bRateList)
{
    return ValidateBaudRate(ulBaudRate) == STATUS_NOERROR && (!bRateList || IsRate(ulBaudRate)) ? STATUS_NOERROR
                                                                                                : ERR_INVALID_BAUDRATE;
}

uint32_t CheckJ2818Param(uint32_t ulParameter, uint32_t ulValue, bool bRateList)
{
    if (ulParameter == J2818RULES_PARAM_DATA_RATE) {
        // The order fixes the error code: with the rate list, 4 and 600000 give
        // ERR_INVALID_IOCTL_VALUE, while 19200 is in range but not listed and gives
        // ERR_INVALID_BAUDRATE.
        if (ulValue < kDataRateLow || ulValue > kDataRateHigh) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        if (bRateList && !IsRate(ulValue)) {
            return ERR_INVALID_BAUDRATE;
        }
        return ValidateBaudRate(ulValue) == STATUS_NOERROR ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    }
    const size_t nRow = FindJ2818Param(ulParameter);
    // Must precede the limit test, which would otherwise read past the table.
    if (nRow == J2818RULES_PARAM_COUNT) {
        return ERR_NOT_SUPPORTED;
    }
    // Compared at 32 bits, so 65536 is refused and not cut to 0.
    return ulValue <= kParamRows[nRow].usMax ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

bool IsJ2818TxSizeValid(uint32_t ulDataSize)
{
    return ulDataSize >= J2818RULES_MIN_TX_SIZE && ulDataSize <= J2818RULES_MAX_MSG_SIZE;
}

bool IsJ2818RxSizeValid(uint32_t ulDataSize)
{
    return ulDataSize >= J2818RULES_MIN_RX_SIZE && ulDataSize <= J2818RULES_MAX_MSG_SIZE;
}

uint32_t CheckJ2818FiveBaudInitArgs(const SBYTE_ARRAY* pInput, const SBYTE_ARRAY* pOutput)
{
    // The byte count is read through pInput, so null is ruled out first.
    if (pInput == nullptr || pOutput == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    return pInput->ulNumOfBytes == 1 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}
