/*
 * Judges the rates, parameter values, pins, flags and message layouts of a K-line channel. One
 * table ties each parameter to its limits, its value after connect and the configuration member
 * that holds it, so lookup, range check and connect setup share the same rows. KWP messages are
 * checked by working out the length their header announces and comparing it with the actual size,
 * whereas ISO 9141 messages are checked for size alone. Nothing is remembered between calls.
 */
#include "protocols/KLineRules.h"

#include "device/UartRates.h"  // ValidateBaudRate

namespace {

constexpr uint32_t k16Bits = 0xFFFF;

// Format byte of a KWP 2000 header: the address mode in the top two bits,
// the length (0: a length byte follows the header) in the other six.
constexpr uint8_t kFormatModeMask = 0xC0;
// Six bits announce at most 63 data bytes; longer messages need the separate length byte.
constexpr uint8_t kFormatLengthMask = 0x3F;
constexpr uint8_t kModeNoAddress = 0x00;
constexpr uint8_t kModeCarb = 0x40;
constexpr uint8_t kCarbFormat48 = 0x48;
constexpr uint8_t kCarbFormat68 = 0x68;
// Neither header size includes the optional length byte; MatchesHeaderLength adds 1 for it.
constexpr uint32_t kNoAddressHeader = 1;  // format byte
constexpr uint32_t kAddressHeader = 3;    // format byte, target, source

using C = SKLineConfig;

// The 16-bit parameters of ISO 14230. P2_MAX and P3_MAX stay in the channel:
// the adapter's receive timing does not use them.
const SKLineParamRow kParams[] = {
    {KLINE_PARAM_P1_MIN, 0, k16Bits, false, &C::usP1Min, 0},
    {KLINE_PARAM_P1_MAX, 1, k16Bits, true, &C::usP1Max, 40},
    {KLINE_PARAM_P2_MIN, 0, k16Bits, false, &C::usP2Min, 50},
    {KLINE_PARAM_P2_MAX, 0, k16Bits, false, &C::usP2Max, 100},
    {KLINE_PARAM_P3_MIN, 0, k16Bits, true, &C::usP3Min, 110},
    {KLINE_PARAM_P3_MAX, 0, k16Bits, false, &C::usP3Max, 10000},
    {KLINE_PARAM_P4_MIN, 0, k16Bits, true, &C::usP4Min, 10},
    {KLINE_PARAM_P4_MAX, 0, k16Bits, false, &C::usP4Max, 40},
    {KLINE_PARAM_W1, 0, k16Bits, true, &C::usW1, 300},
    {KLINE_PARAM_W2, 0, k16Bits, true, &C::usW2, 20},
    {KLINE_PARAM_W3, 0, k16Bits, true, &C::usW3, 20},
    {KLINE_PARAM_W4, 0, k16Bits, true, &C::usW4, 50},
    {KLINE_PARAM_W5, 0, k16Bits, true, &C::usW5, 300},
    {KLINE_PARAM_TIDLE, 0, k16Bits, true, &C::usTIdle, 300},
    {KLINE_PARAM_TINIL, 0, k16Bits, true, &C::usTInil, 25},
    {KLINE_PARAM_TWUP, 0, k16Bits, true, &C::usTWup, 50},
    {KLINE_PARAM_PARITY, 0, 2, true, &C::usParity, 0},
    {KLINE_PARAM_DATA_BITS, 0, 1, true, &C::usDataBits, 0},
    {KLINE_PARAM_FIVE_BAUD_MOD, 0, 3, true, &C::usFiveBaudMod, 0},
};

// The two W0 rows differ in their member: this one shares usW5, so setting W0 through it also
// changes W5, and the other has usW0 to itself. Both stay out of kParams, which leaves the choice
// to the caller.
const SKLineParamRow kW0Param = {KLINE_PARAM_W0, 0, k16Bits, true, &C::usW5, 300};
const SKLineParamRow kOwnW0Param = {KLINE_PARAM_W0, 0, k16Bits, true, &C::usW0, 300};

// True when the message without checksum (ulLength bytes) is as long as its
// header says: the format byte's length after a header of ulHeader bytes, or,
// when that is 0, the length byte that follows the header, after it.
bool MatchesHeaderLength(const PASSTHRU_MSG& stMsg, uint32_t ulLength, uint32_t ulLengthBits, uint32_t ulHeader)
{
    // With format byte 0x83 and a header of 3, the message must be 3 + 3 = 6 bytes long.
    if (ulLengthBits != 0) {
        return ulLength == ulHeader + ulLengthBits;
    }
    // The first test guards the read of the length byte at index ulHeader. For 0x80, target,
    // source and length byte 5, the total must be 3 + 1 + 5 = 9.
    return ulHeader < ulLength && ulLength == ulHeader + 1 + stMsg.pucDataBuffer[ulHeader];
}

}  // namespace

const SKLineParamRow* FindKLineParam(uint32_t ulParameter)
{
    // The result points into the constant table, so it stays valid and must not be freed; an id
    // without a row gives null.
    for (const SKLineParamRow& row : kParams) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

const SKLineParamRow* FindKLineW0Param()
{
    return &kW0Param;
}

const SKLineParamRow* FindKLineOwnW0Param()
{
    return &kOwnW0Param;
}

uint32_t CheckKLineDataRate(uint32_t ulValue)
{
    // A rate outside the limits is an invalid value; one inside them that ValidateBaudRate refuses
    // is reported as not supported.
    if (ulValue < KLINE_MIN_DATA_RATE || ulValue > KLINE_MAX_DATA_RATE) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return ValidateBaudRate(ulValue) == STATUS_NOERROR ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t CheckKLineLoopback(uint32_t ulValue)
{
    return ulValue <= 1 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckKLineParamValue(const SKLineParamRow& row, uint32_t ulValue)
{
    // Both limits are inclusive. P1_MAX is the one row with a minimum above zero, so 0 is refused
    // there, while PARITY takes 0 to 2.
    return ulValue >= row.ulMin && ulValue <= row.ulMax ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

SKLineConfig KLineConnectConfig(uint32_t ulBaudRate)
{
    // The braces zero whatever members the rows do not cover.
    SKLineConfig stConfig{};
    stConfig.ulDataRate = ulBaudRate;
    for (const SKLineParamRow& row : kParams) {
        stConfig.*row.pusMember = row.usConnectValue;
    }
    // usW0 has no row in kParams and would stay 0 without this line. The shared variant needs no
    // such step, as the W5 row has already stored the same 300.
    stConfig.*kOwnW0Param.pusMember = kOwnW0Param.usConnectValue;
    return stConfig;
}

bool IsKLineConnectPins(const RESOURCE_STRUCT& stResource, uint32_t ulFlags)
{
    if (stResource.ulConnector != KLINE_J1962_CONNECTOR || stResource.pulResourceListPtr == nullptr) {
        return false;
    }
    const uint32_t* pulPins = stResource.pulResourceListPtr;
    // The flag and the pin count have to agree: one pin with K_LINE_ONLY, two without it. The
    // order counts as well, so L before K is refused.
    const bool bKLineOnly = (ulFlags & KLINE_K_LINE_ONLY) != 0;
    switch (stResource.ulNumOfResources) {
    case 1:
        return bKLineOnly && pulPins[0] == KLINE_K_PIN;
    case 2:
        return !bKLineOnly && pulPins[0] == KLINE_K_PIN && pulPins[1] == KLINE_L_PIN;
    default:
        return false;
    }
}

uint32_t KLineDeviceFlags(uint32_t ulFlags)
{
    // Translates two connect flags into the device's own bits; other flags are dropped, and with
    // neither set the result is 0.
    return ((ulFlags & KLINE_NO_CHECKSUM) != 0 ? KLINE_DEVICE_NO_CHECKSUM : 0u) |
           ((ulFlags & KLINE_K_LINE_ONLY) != 0 ? KLINE_DEVICE_K_LINE_ONLY : 0u);
}

bool IsKWPMsgValid(const PASSTHRU_MSG& stMsg, uint32_t ulNoChecksum)
{
    const uint32_t ulSize = stMsg.ulDataSize;
    // The limit grows by ulNoChecksum, so a checksum byte supplied by the application takes no
    // room from the message.
    if (ulSize < 1 || ulSize > KLINE_MAX_KWP_MSG_SIZE + ulNoChecksum) {
        return false;
    }
    return IsKWPHeaderValid(stMsg, ulNoChecksum, false);
}

bool IsKWPHeaderValid(const PASSTHRU_MSG& stMsg, uint32_t ulNoChecksum, bool bAnyAddressFormat)
{
    const uint32_t ulSize = stMsg.ulDataSize;
    // At least the format byte must remain once the checksum is taken off. This keeps the
    // subtraction below from wrapping and the read of byte 0 inside the message.
    if (ulSize < 1 + ulNoChecksum || stMsg.pucDataBuffer == nullptr) {
        return false;
    }
    // The length without a checksum byte that the application gives.
    const uint32_t ulLength = ulSize - ulNoChecksum;
    const uint8_t ucFormat = stMsg.pucDataBuffer[0];
    const uint32_t ulLengthBits = ucFormat & kFormatLengthMask;
    switch (ucFormat & kFormatModeMask) {
    case kModeNoAddress:
        // Format byte 0x02 needs 1 + 2 = 3 bytes, or 4 when the application adds the checksum.
        return MatchesHeaderLength(stMsg, ulLength, ulLengthBits, kNoAddressHeader);
    case kModeCarb:
        // No length is compared in this mode: the whole format byte must be 0x48 or 0x68, unless
        // bAnyAddressFormat lets others such as 0x41 through.
        return bAnyAddressFormat || ucFormat == kCarbFormat48 || ucFormat == kCarbFormat68;
    default:  // target and source addresses follow
        return MatchesHeaderLength(stMsg, ulLength, ulLengthBits, kAddressHeader);
    }
}

bool IsKLineSizeWithExtraLength(uint32_t ulSize, uint32_t ulExtraLength)
{
    // The sums are formed in 64 bits because a large ulExtraLength could wrap a 32-bit one and let
    // a wrong size pass.
    const uint64_t ullSize = ulSize;
    return ullSize >= uint64_t{ulExtraLength} + KLINE_RP1210_MIN_MSG_SIZE &&
           ullSize <= uint64_t{ulExtraLength} + KLINE_RP1210_MAX_MSG_SIZE;
}

bool IsISO9141MsgValid(const PASSTHRU_MSG& stMsg)
{
    return stMsg.ulDataSize >= 1 && stMsg.ulDataSize <= KLINE_MAX_ISO9141_MSG_SIZE;
}

bool IsKLineTxFlags(uint32_t ulTxFlags)
{
    // Compared as a whole value, not as a bit test, so the flag together with any other bit is
    // refused.
    return ulTxFlags == 0 || ulTxFlags == KLINE_TX_WAIT_P3_MIN_ONLY;
}

uint32_t CheckKLineFiveBaudInitParams(const SBYTE_ARRAY* pInput, const SBYTE_ARRAY* pOutput)
{
    if (pInput == nullptr || pOutput == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // The count is judged before the byte pointers: a count of 0 with a null byte pointer gives
    // ERR_INVALID_IOCTL_VALUE, not ERR_NULL_PARAMETER.
    if (pInput->ulNumOfBytes != 1) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    // The device reads the address byte and writes the key bytes.
    return pInput->pucBytePtr == nullptr || pOutput->pucBytePtr == nullptr ? ERR_NULL_PARAMETER : STATUS_NOERROR;
}
