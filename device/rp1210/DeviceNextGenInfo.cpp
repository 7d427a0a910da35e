// The ioctls that the RP1210 device answers without a protocol server: the
// information queries GET_DEVICE_INFO and GET_PROTOCOL_INFO (fixed tables;
// only the serial number comes from the adapter), the routing of the pin
// parameters to the physical connections, and the voltage and time-stamp
// readings of the analog server and the system manager.
#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/DeviceInfoRows.h"
#include "device/DeviceLogValues.h"
#include "device/UartRates.h"
#include "device/XRB_Protocol.h"
#include "device/XrbResultToStatus.h"
#include "device/rp1210/DeviceNextGen.h"

namespace {

// Answers ioctls in three groups. InfoIoctl() checks the caller's parameter list and has
// GetDeviceInfo() or GetProtocolInfo() fill its entries in place, one after the other, so entries
// before a refused one keep their answers. PinRoutingIoctl() finds the row of a pin parameter,
// checks it against the protocol and calls the matching connection method. IsReadingIoctl() tells
// which ids ReadingIoctl() takes, and that method passes them to the voltage or time-stamp
// reading. Failed adapter readings end in ReadingFailed(), which gives them a common log line,
// error text and status.
const char* const kIoctl = "vIoctl()";
const char* const kReadVoltage = "readvoltage()";
const char* const kGetTimestamp = "GetTimestamp()";
const char* const kIoctlFailText = "Internal Ioctl Error.";
const char* const kBadDeviceParameter = "GET_DEVICE_INFO: Invalid Parameter";
const char* const kBadProtocolParameter = "GET_PROTOCOL_INFO: Invalid Parameter";

// The ioctls of this file.
enum : uint32_t {
    IOCTL_GET_DEVICE_INFO = 0x800C,
    IOCTL_GET_PROTOCOL_INFO = 0x800D,
    IOCTL_READ_VBATT = 0x03,
    IOCTL_WALL_JACK_VOLTAGE = 0x10002,
    IOCTL_VEHICLE_POWER_VOLTAGE = 0x10003,
    IOCTL_IGNITION_VOLTAGE = 0x10007,
    IOCTL_TIMESTAMP_MS = 0x10101,
    IOCTL_TIMESTAMP_RAW = 0x10107,
};

bool InList(uint32_t ulValue, std::initializer_list<uint32_t> list)
{
    return std::find(list.begin(), list.end(), ulValue) != list.end();
}

// Both ends belong to the range.
bool InRange(uint32_t ulValue, uint32_t ulFirst, uint32_t ulLast)
{
    return ulValue >= ulFirst && ulValue <= ulLast;
}

// ---------------------------------------------------------------------------
// GET_DEVICE_INFO

// The parameters with a fixed answer: this Value, Supported 1.
struct SDEVICE_VALUE {
    uint32_t ulParameter;
    uint32_t ulValue;
};

// Searched from the start, so the order of the rows is free and the first row with a parameter
// wins. A row here also takes precedence over the two functions below, because
// AnswerDeviceParameter() looks here first. Parameter 4, for example, is answered with Value
// 0x201. Parameter 1 has no row, since GetDeviceInfo() handles it itself.
const SDEVICE_VALUE kDeviceValues[] = {
    {2, 1},        {3, 1},        {53, 1},       {54, 1},       {4, 0x201},    {5, 0x201},    {6, 0x50501},
    {7, 0x50501},  {8, 0},        {9, 0},        {10, 0},       {11, 0},       {15, 0},       {16, 0},
    {19, 0},       {20, 0},       {21, 0},       {59, 0},       {60, 0},       {61, 0},       {62, 0},
    {66, 0},       {67, 0},       {70, 0},       {71, 0},       {72, 0},       {12, 0x10100}, {13, 0x10100},
    {18, 0x10100}, {63, 0x10100}, {64, 0x10100}, {69, 0x10100}, {74, 0x10100}, {75, 0x10100}, {14, 0x300},
    {17, 0x50500}, {49, 0x20200}, {50, 0x20200}, {55, 0x101},   {56, 0x101},   {57, 0x40401}, {58, 0x40401},
    {65, 0x100},   {68, 0x40400}, {76, 0x30300}, {77, 0x30300}, {78, 0x20000}, {79, 0x20000}, {82, 0x8000},
};

// The parameters whose answer is Supported 0 and the caller's Value.
bool IsUnsupportedDeviceParameter(uint32_t ulParameter)
{
    return InList(ulParameter, {22, 25, 26, 30, 36, 37, 39, 40, 41, 44, 45, 46, 47, 73, 83, 84});
}

// The parameters that ask whether the caller's Value is supported: false for
// any other parameter.
bool DeviceValueQuery(uint32_t ulParameter, uint32_t ulValue, bool* pbSupported)
{
    // Some parameters compare only one half of the Value and ignore the other. With 0x08004000 the
    // upper half is 0x0800, which parameter 27 accepts, and the lower half is 0x4000, which
    // parameter 28 accepts.
    const uint32_t ulUpper = ulValue >> 16;
    const uint32_t ulLower = ulValue & 0xFFFFu;
    switch (ulParameter) {
    case 23:
        *pbSupported = InList(ulValue, {0x4000, 0x100});
        return true;
    case 24:
        *pbSupported = InList(ulValue, {0x200000, 0x1000000, 0x4000000, 0x8000000, 0x10000000, 0x20000000});
        return true;
    case 27:
        *pbSupported = InList(ulUpper, {0x0040, 0x0800, 0x4000});
        return true;
    case 28:
        *pbSupported = ulLower == 0x4000;
        return true;
    // Narrower than parameter 27: an upper half of 0x4000 is supported there but not here.
    case 29:
        *pbSupported = InList(ulUpper, {0x0040, 0x0800});
        return true;
    case 31:
    case 32:
    case 38:
        *pbSupported = InList(ulValue, {0x202000, 0x40400, 0x8001000, 0x20200, 0x10100});
        return true;
    case 33:
    case 34:
        *pbSupported = ulValue == 0x10000;
        return true;
    case 35:
        *pbSupported = InList(ulValue, {0x1000000, 0x20000000, 0x10000});
        return true;
    case 42:
        *pbSupported = InList(ulValue, {0x40008, 0x800100, 0x200040});
        return true;
    case 43:
        *pbSupported = ulValue == 0x200040;
        return true;
    case 48:
        *pbSupported = ulValue == 0x10002;
        return true;
    case 51:
    case 52:
        *pbSupported = InList(ulValue, {0x10100, 0x40400});
        return true;
    case 80:
    case 81:
        *pbSupported = InList(ulValue, {0x10100, 0x202000, 0x8001000});
        return true;
    // *pbSupported is left untouched here. The return value separates an unknown parameter from a
    // known one whose Value is not supported.
    default:
        return false;
    }
}

// Fills one entry of parameters 2 to 84; false for an unknown parameter.
bool AnswerDeviceParameter(SPARAM& stParam)
{
    const uint32_t ulParameter = stParam.ulParameter;
    const auto it = std::find_if(std::begin(kDeviceValues), std::end(kDeviceValues),
                                 [ulParameter](const SDEVICE_VALUE& row) { return row.ulParameter == ulParameter; });
    if (it != std::end(kDeviceValues)) {
        stParam.ulValue = it->ulValue;
        stParam.ulSupported = 1;
        return true;
    }
    // Only Supported is written, so the Value the caller put in stays. The return is still true,
    // because the parameter is known and the query can go on.
    if (IsUnsupportedDeviceParameter(ulParameter)) {
        stParam.ulSupported = 0;
        return true;
    }
    bool bSupported = false;
    // Here the Value is a question and is not overwritten. Parameter 33 with 0x10000 gives
    // Supported 1 and with 0x10100 Supported 0, and both count as answered; only false ends the
    // whole query.
    if (!DeviceValueQuery(ulParameter, stParam.ulValue, &bSupported)) {
        return false;
    }
    stParam.ulSupported = bSupported ? 1 : 0;
    return true;
}

// ---------------------------------------------------------------------------
// GET_PROTOCOL_INFO

bool IsIso15765Family(uint32_t ulProtocolID)
{
    // The gap between 0x92FF and 0x9380 matters: 0x9300 to 0x937F are not in this family, although
    // kRateRows gives them the same SwCan rule as 0x9380 to 0x93FF.
    return InList(ulProtocolID, {6, 0x8005, 0x8007, 0x8010, 0x8012}) || InRange(ulProtocolID, 0x9280, 0x92FF) ||
           InRange(ulProtocolID, 0x9380, 0x93FF) || InRange(ulProtocolID, 0x9500, 0x957F) ||
           InRange(ulProtocolID, 0x9900, 0x997F);
}

bool IsJ1939Family(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x800C || InRange(ulProtocolID, 0x9700, 0x977F);
}

bool IsKLineFamily(uint32_t ulProtocolID)
{
    return InList(ulProtocolID, {3, 4, 0x8002, 0x8003});
}

// The protocols whose channels take the CAN frame-format parameter (16).
bool TakesFrameFormat(uint32_t ulProtocolID)
{
    // The range 0x9280 to 0x93FF runs through here without the gap of IsIso15765Family(), so
    // 0x9300 takes the frame format without being in that family.
    return InList(ulProtocolID, {5, 6, 0x8004, 0x8005, 0x8007, 0x8008, 0x8010, 0x8011, 0x8012}) ||
           InRange(ulProtocolID, 0x9000, 0x907F) || InRange(ulProtocolID, 0x9280, 0x93FF) ||
           InRange(ulProtocolID, 0x9500, 0x957F) || InRange(ulProtocolID, 0x9880, 0x98FF) ||
           InRange(ulProtocolID, 0x9900, 0x997F);
}

// The rate lists of the rate query, by protocol; a rate counts when any row
// of the protocol lists it.
enum class ERateRule { Can, Uart, J1850Vpw, GmUart, DiagH, J1708, SwCan, SwIso, FtCan, CanFd, Sci };

// The first and last protocol id are both included; a row for a single protocol has the same id
// twice.
struct SRATE_ROW {
    uint32_t ulFirst;
    uint32_t ulLast;
    ERateRule eRule;
};

// Rows may overlap, and their rates then add up. Protocol 0x8007 matches both the SwCan and the
// SwIso row, so it takes the SwCan rates and 33330 as well, while 0x8008 has the SwCan rates only.
// Because of this the search must not stop at the first row that fits the protocol.
const SRATE_ROW kRateRows[] = {
    {5, 6, ERateRule::Can},
    {0x8004, 0x8005, ERateRule::Can},
    {0x9000, 0x907F, ERateRule::Can},
    {0x9280, 0x92FF, ERateRule::Can},
    {3, 4, ERateRule::Uart},
    {0x8002, 0x8003, ERateRule::Uart},
    {0x800A, 0x800A, ERateRule::Uart},
    {1, 1, ERateRule::J1850Vpw},
    {0x8009, 0x8009, ERateRule::GmUart},
    {0x800B, 0x800B, ERateRule::DiagH},
    {0x800D, 0x800D, ERateRule::J1708},
    {0x9780, 0x9780, ERateRule::J1708},
    {0x8007, 0x8008, ERateRule::SwCan},
    {0x9300, 0x93FF, ERateRule::SwCan},
    {0x8007, 0x8007, ERateRule::SwIso},
    {0x9380, 0x93FF, ERateRule::SwIso},
    {0x800F, 0x8010, ERateRule::FtCan},
    {0x9480, 0x957F, ERateRule::FtCan},
    {0x8011, 0x8012, ERateRule::CanFd},
    {0x9880, 0x997F, ERateRule::CanFd},
    {7, 10, ERateRule::Sci},
};

bool RuleTakesRate(ERateRule eRule, uint32_t ulRate)
{
    // The switch has no default label, so a compiler can warn when a new rule is added without a
    // case. The return after it serves only a value outside the enumeration.
    switch (eRule) {
    case ERateRule::Can:
        return IsInfoRate(EInfoRates::Can, ulRate);
    case ERateRule::Uart:
        // ValidateBaudRate() returns a J2534 status and not a bool, hence the comparison with
        // STATUS_NOERROR.
        return ValidateBaudRate(ulRate) == STATUS_NOERROR;
    case ERateRule::J1850Vpw:
        return IsInfoRate(EInfoRates::J1850Vpw, ulRate);
    case ERateRule::GmUart:
        return ulRate == 8192;
    case ERateRule::DiagH:
        return InList(ulRate, {9600, 10400});
    case ERateRule::J1708:
        return IsInfoRate(EInfoRates::J1708, ulRate);
    case ERateRule::SwCan:
        return IsInfoRate(EInfoRates::SwCan, ulRate);
    case ERateRule::SwIso:
        return ulRate == 33330;
    case ERateRule::FtCan:
        return IsInfoRate(EInfoRates::FtCan, ulRate);
    case ERateRule::CanFd:
        return IsInfoRate(EInfoRates::CanFd, ulRate);
    case ERateRule::Sci:
        return InList(ulRate, {7812, 7813, 62500, 125000});
    }
    return false;
}

bool IsProtocolRate(uint32_t ulProtocolID, uint32_t ulRate)
{
    // A row counts only if both the protocol and the rate fit. A protocol without a row, such as
    // 2, therefore has no supported rate at all.
    return std::any_of(std::begin(kRateRows), std::end(kRateRows), [ulProtocolID, ulRate](const SRATE_ROW& row) {
        return InRange(ulProtocolID, row.ulFirst, row.ulLast) && RuleTakesRate(row.eRule, ulRate);
    });
}

// Supported 1 with a Value, or Supported 0 with the caller's Value.
void Answer(SPARAM& stParam, bool bSupported, uint32_t ulValue)
{
    stParam.ulSupported = bSupported ? 1 : 0;
    // The Value is written only with Supported 1, so callers can pass any number for the refused
    // case without losing what the caller of the ioctl sent.
    if (bSupported) {
        stParam.ulValue = ulValue;
    }
}

// Fills one entry for protocol P; false for an unknown parameter.
bool AnswerProtocolParameter(uint32_t ulProtocolID, SPARAM& stParam)
{
    const bool bIso = IsIso15765Family(ulProtocolID);
    const bool bJ1939 = IsJ1939Family(ulProtocolID);
    const bool bKLine = IsKLineFamily(ulProtocolID);
    // Copied before any answer is written. The parameters that pass it back to Answer() leave the
    // Value as the caller set it and change only Supported.
    const uint32_t ulKept = stParam.ulValue;
    switch (stParam.ulParameter) {
    case 1:
        Answer(stParam, true, 4128);
        break;
    // Refused for the ISO 15765 family, which gets the same number, 65, through parameter 18
    // instead.
    case 2:
    case 3:
        Answer(stParam, !bIso, 65);
        break;
    case 4:
        // Checked from left to right: the J1939 family gets 13, protocol 2 gets 11 and the others
        // 12. Protocol 5, for example, gets 12, and the ISO 15765 family gets Supported 0.
        Answer(stParam, !bIso, bJ1939 ? 13 : ulProtocolID == 2 ? 11 : 12);
        break;
    case 5:
        Answer(stParam, true, 65);
        break;
    case 6:
        // Unlike parameter 4 this one is answered for all protocols, and protocol 2 has no value
        // of its own: it gets 12 here but 11 there.
        Answer(stParam, true, bIso ? 11 : bJ1939 ? 13 : 12);
        break;
    // The Value holds the rate being asked about. For protocol 0x8009 a Value of 8192 gives
    // Supported 1 and 9600 gives Supported 0; the rate itself stays in both cases.
    case 7:
        Answer(stParam, IsProtocolRate(ulProtocolID, ulKept), ulKept);
        break;
    case 8:
    case 9:
        Answer(stParam, true, 0);
        break;
    // Two parameters share this case and only protocol 2 has them: parameter 10 is answered with 3
    // and parameter 11 with 32.
    case 10:
    case 11:
        Answer(stParam, ulProtocolID == 2, stParam.ulParameter == 10 ? 3 : 32);
        break;
    case 12:
        Answer(stParam, bKLine, 7);
        break;
    case 13:
        Answer(stParam, bKLine, 3);
        break;
    case 14:
        Answer(stParam, bKLine, 15);
        break;
    // Narrower than bKLine: 0x8002 and 0x8003 take parameters 12 to 14 but get Supported 0 here.
    case 15:
        Answer(stParam, ulProtocolID == 3 || ulProtocolID == 4, ulKept);
        break;
    case 16:
        Answer(stParam, TakesFrameFormat(ulProtocolID), ulKept);
        break;
    case 17:
        Answer(stParam, bIso, ulKept);
        break;
    case 18:
        Answer(stParam, bIso, 65);
        break;
    case 19:
        Answer(stParam, bIso, 255);
        break;
    // Known but supported by no protocol. They need their own cases, because the default below
    // would make GetProtocolInfo() refuse the whole list.
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
        Answer(stParam, false, ulKept);
        break;
    case 27:
        Answer(stParam, true, 125);
        break;
    default:
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Information

uint32_t CDeviceNextGen::InfoIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    // Only GET_PROTOCOL_INFO reads pInput, as a pointer to the protocol id; GET_DEVICE_INFO works
    // with a null input.
    if (pOutput == nullptr || (ulIoctlID == IOCTL_GET_PROTOCOL_INFO && pInput == nullptr)) {
        return ERR_NULL_PARAMETER;
    }
    SPARAM_LIST& stList = *static_cast<SPARAM_LIST*>(pOutput);
    // An empty list may come with a null array: the loops then never touch it, and the query ends
    // with STATUS_NOERROR.
    if (stList.ulNumOfParameters != 0 && stList.pParamPtr == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (ulIoctlID == IOCTL_GET_DEVICE_INFO) {
        return GetDeviceInfo(stList);
    }
    if (ulIoctlID == IOCTL_GET_PROTOCOL_INFO) {
        return GetProtocolInfo(*static_cast<const uint32_t*>(pInput), stList);
    }
    return ERR_NOT_SUPPORTED;
}

uint32_t CDeviceNextGen::GetDeviceInfo(SPARAM_LIST& stList)
{
    SPARAM* const pParams = stList.pParamPtr;
    for (uint32_t i = 0; i < stList.ulNumOfParameters; ++i) {
        SPARAM& stParam = pParams[i];
        // The serial number is the one answer that can fail at run time. A failed read gives
        // Supported 0, keeps the Value and goes on with the next entry, whereas an unknown
        // parameter ends the query.
        if (stParam.ulParameter == 1) {
            char szSerial[DEVICE_TEXT_SIZE] = {};
            const uint32_t ulRead = vGetSerialNum(0, szSerial);
            vLog("GetSerialNumber()", ulRead == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR,
                 "GET_DEVICE_INFO nReturnType %02X", U(ulRead));
            if (ulRead == STATUS_NOERROR) {
                stParam.ulValue = SerialNumberValue(szSerial);
            }
            stParam.ulSupported = ulRead == STATUS_NOERROR ? 1 : 0;
            continue;
        }
        if (!AnswerDeviceParameter(stParam)) {
            SetLastErrorText("%s", kBadDeviceParameter);
            vLog(kIoctl, TRACE_ERROR, "%s", kBadDeviceParameter);
            return ERR_NOT_SUPPORTED;
        }
    }
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::GetProtocolInfo(uint32_t ulProtocolID, SPARAM_LIST& stList)
{
    SPARAM* const pParams = stList.pParamPtr;
    for (uint32_t i = 0; i < stList.ulNumOfParameters; ++i) {
        // Checked inside the loop, so an empty list succeeds even for a protocol without
        // information. The id does not change between entries, so a refusal always comes at the
        // first one.
        if (!IsProtocolInfoSupported(ulProtocolID)) {
            return ERR_NOT_SUPPORTED;
        }
        if (!AnswerProtocolParameter(ulProtocolID, pParams[i])) {
            SetLastErrorText("%s", kBadProtocolParameter);
            vLog(kIoctl, TRACE_ERROR, "%s", kBadProtocolParameter);
            return ERR_NOT_SUPPORTED;
        }
    }
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Pin routing

uint32_t CDeviceNextGen::PinRoutingIoctl(uint32_t ulConnectionIndex, uint32_t ulProtocolID, const SCONFIG& stConfig)
{
    // Two refusals are kept apart: a parameter without a row gives ERR_NOT_SUPPORTED, while a
    // known one that does not fit the protocol gives ERR_INVALID_PROTOCOL_ID and the refusal text
    // of its row.
    const SPIN_PARAMETER_ROW* pRow = FindPinParameterRow(stConfig.ulParameter);
    if (pRow == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    if (!TakesPinParameter(pRow->eKind, ulProtocolID)) {
        SetLastErrorText("%s", pRow->pszRefusal);
        vLog(kIoctl, TRACE_ERROR, "%s", pRow->pszRefusal);
        return ERR_INVALID_PROTOCOL_ID;
    }
    switch (pRow->eKind) {
    case EPinParameter::J1962:
        return vMakePhysicalConnection(ulConnectionIndex, stConfig.ulParameter, stConfig.ulValue);
    case EPinParameter::J1939:
        return vMakePhysicalConnectionJ1939(ulConnectionIndex, stConfig.ulParameter, stConfig.ulValue);
    case EPinParameter::J1708:
        return vMakePhysicalConnectionJ1708(ulConnectionIndex, stConfig.ulParameter, stConfig.ulValue);
    // Leaves the switch for the call below it, which takes the value but not the parameter number.
    case EPinParameter::MultiPurpose:
        break;
    }
    return vMakeMultiPurposeConnection(ulConnectionIndex, stConfig.ulValue);
}

// ---------------------------------------------------------------------------
// Readings

bool CDeviceNextGen::IsReadingIoctl(uint32_t ulIoctlID)
{
    // Must accept the same ids as ReadingIoctl(). A reading added in only one of the two would
    // either not be recognised here or be answered there with ERR_NOT_SUPPORTED.
    return ulIoctlID == kReadJ1962PinVoltage || ulIoctlID == IOCTL_TIMESTAMP_MS || ulIoctlID == IOCTL_TIMESTAMP_RAW ||
           FindVoltageRow(ulIoctlID) != nullptr;
}

uint32_t CDeviceNextGen::ReadingIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    if (pOutput == nullptr || (ulIoctlID == kReadJ1962PinVoltage && pInput == nullptr)) {
        return ERR_NULL_PARAMETER;
    }
    uint32_t* const pulValue = static_cast<uint32_t*>(pOutput);
    if (ulIoctlID == IOCTL_TIMESTAMP_MS || ulIoctlID == IOCTL_TIMESTAMP_RAW) {
        return ReadTimestamp(ulIoctlID, pulValue);
    }
    // ReadVoltage() relies on this test: for an id other than kReadJ1962PinVoltage it uses the
    // voltage row without checking it for null.
    if (ulIoctlID == kReadJ1962PinVoltage || FindVoltageRow(ulIoctlID) != nullptr) {
        return ReadVoltage(ulIoctlID, pInput, pulValue);
    }
    return ERR_NOT_SUPPORTED;
}

uint32_t CDeviceNextGen::ReadVoltage(uint32_t ulIoctlID, const void* pInput, uint32_t* pulVoltage)
{
    *pulVoltage = 0;
    // May be null when the J1962 pin is read; the uses of pRow below are all limited to the other
    // ids.
    const SVOLTAGE_ROW* pRow = FindVoltageRow(ulIoctlID);
    const bool bJ1962Pin = ulIoctlID == kReadJ1962PinVoltage;
    // pInput is read only for the J1962 reading, the one id for which ReadingIoctl() has made sure
    // that it is not null.
    const long lPin = bJ1962Pin ? static_cast<long>(*static_cast<const uint32_t*>(pInput)) : 0;
    // Of the J1962 pins only kBatteryPin can be read. Another pin is refused before the adapter is
    // asked, and the output, cleared at the start, stays 0.
    if (bJ1962Pin && lPin != kBatteryPin) {
        SetLastErrorText("Invalid J1962 pin for reading voltage");
        vLog(kReadVoltage, TRACE_ERROR, "J1962 Pin = %ld Not Supported", lPin);
        return ERR_PIN_INVALID;
    }
    const uint8_t ucPin = bJ1962Pin ? kBatteryPin : pRow->ucPin;
    const XRB_RESULT eResult = ReadAnalogPin(m_pXrbDriver.get(), m_ucServerId[kAnalogServerType][0], ucPin, pulVoltage);
    if (eResult != XRB_RESULT::OK) {
        if (bJ1962Pin) {
            vLog(kReadVoltage, TRACE_ERROR, "J1962 Pin = %ld pStatus %02X", lPin, U(XRB_ResultCode(eResult)));
        } else {
            vLog(kReadVoltage, TRACE_ERROR, "pStatus %02X", U(XRB_ResultCode(eResult)));
        }
        return ReadingFailed(eResult);
    }
    const long lVoltage = static_cast<long>(*pulVoltage);
    if (bJ1962Pin) {
        vLog(kReadVoltage, TRACE_COMMENT, "J1962 Pin = %ld VBattVoltage  = %ld, pStatus %02X", lPin, lVoltage, 0u);
    } else {
        vLog(kReadVoltage, TRACE_COMMENT, "%s  = %ld, pStatus %02X", pRow->pszName, lVoltage, 0u);
    }
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::ReadTimestamp(uint32_t ulIoctlID, uint32_t* pulTimestamp)
{
    uint32_t ulRaw = 0;
    // The raw count is passed on as it is, except for IOCTL_TIMESTAMP_MS, which divides it by 1000
    // and drops the remainder: 1234567 becomes 1234. After a failed reading the caller's value is
    // not written.
    const XRB_RESULT eResult = ReadAdapterTimestamp(m_link, &ulRaw);
    if (eResult != XRB_RESULT::OK) {
        vLog(kGetTimestamp, TRACE_ERROR, "pStatus %02X", U(XRB_ResultCode(eResult)));
        return ReadingFailed(eResult);
    }
    *pulTimestamp = ulIoctlID == IOCTL_TIMESTAMP_MS ? ulRaw / 1000 : ulRaw;
    vLog(kGetTimestamp, TRACE_COMMENT, "ulGetTimestamp  = %ld, pStatus %02X", static_cast<long>(*pulTimestamp), 0u);
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

// Common end of the failed voltage and time-stamp readings. The callers log the details first; the
// error text set here is the same for all of them, and only the returned status depends on the
// adapter result.
uint32_t CDeviceNextGen::ReadingFailed(XRB_RESULT eResult)
{
    vLog(kIoctl, TRACE_ERROR, "uiResult %02X", U(XRB_ResultCode(eResult)));
    SetLastErrorText("%s", kIoctlFailText);
    return XrbResultToStatus(eResult);
}
