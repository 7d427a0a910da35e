// What the adapter supports, as GET_DEVICE_INFO, GET_PROTOCOL_INFO and
// GET_RESOURCE_INFO report it: fixed tables of the device; only the serial
// number comes from the adapter. The first entry that fails ends a pass;
// the entries before it keep their answers.
#include "device/DeviceNextGen.h"

#include <initializer_list>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/DeviceInfoRows.h"

namespace {

const char* const kIoctl = "vIoctl()";

// The connector ids: the J1962 connector and the adapter's own three.
constexpr uint32_t kJ1962 = 1;
constexpr uint32_t kConnectorA = 0x10000;
constexpr uint32_t kConnectorC = 0x10003;
constexpr uint32_t kConnectorD = 0x10004;

// A GET_DEVICE_INFO parameter whose Value names a connector, and what it
// becomes for each of the four connectors.
struct SCONNECTOR_ROW {
    uint32_t ulParameter;
    // The order of the four answers must agree with the indexes that ConnectorColumn returns.
    // Parameter 6 asked for kConnectorC, for example, uses index 2 and becomes 0x40004.
    uint32_t aulAnswer[4];  // kConnectorA, kJ1962, kConnectorC, kConnectorD
};

// Each parameter may stand here only once, because GetDeviceInfo goes through the whole table and
// would keep the last match. A 0 in a row is still an answer: parameter 18 on the J1962 connector
// returns the value 0 with ulSupported set to 1.
const SCONNECTOR_ROW kConnectorRows[] = {
    {2, {0x10000, 0x10001, 0, 0}},  {3, {0x10000, 0x10001, 0, 0}},  {4, {0x10000, 0x10001, 0, 0}},
    {5, {0x10000, 0x10001, 0, 0}},  {13, {0x10000, 0x10001, 0, 0}}, {6, {0x40000, 0x40005, 0x40004, 0}},
    {14, {0x10000, 0x10002, 0, 0}}, {49, {0x10000, 0x10002, 0, 0}}, {18, {0x10000, 0, 0x10001, 0x10001}},
    {76, {0x20000, 0x20003, 0, 0}},
};

// The column of a connector in the answer tables; -1 for any other id.
int ConnectorColumn(uint32_t ulConnector)
{
    switch (ulConnector) {
    case kConnectorA:
        return 0;
    case kJ1962:
        return 1;
    case kConnectorC:
        return 2;
    case kConnectorD:
        return 3;
    default:
        // Callers must test for this before they index a table; both of them turn it into
        // ERR_NOT_SUPPORTED.
        return -1;
    }
}

bool IsUnsupportedDeviceParameter(uint32_t ulParameter)
{
    // These ids are answered as not supported and the pass goes on. An id that is neither here,
    // nor in kConnectorRows, nor the serial number parameter 1 ends the pass with an error
    // instead, so adding an id here changes how a whole list is answered.
    return ulParameter == 15 || ulParameter == 16 || (ulParameter >= 19 && ulParameter <= 22) || ulParameter == 73 ||
           (ulParameter >= 84 && ulParameter <= 87);
}

bool InList(uint32_t ulValue, std::initializer_list<uint32_t> list)
{
    for (uint32_t ulItem : list) {
        if (ulItem == ulValue) {
            return true;
        }
    }
    return false;
}

// The protocol families of the protocol table.
struct SPROTOCOL_KIND {
    // The flags are all derived from the protocol id in the constructor. The ids compared there
    // are distinct, so at most one flag is true, and an id that matches none leaves them all
    // false.
    bool bCan;
    bool bK;  // ISO 9141, ISO 14230
    bool bIsoLogical;
    bool bJ1939Logical;
    bool bSwc;
    bool bGmu;
    bool bJ1708;
    bool bFtc;
    bool bFd;
    bool bVpw;

    explicit SPROTOCOL_KIND(uint32_t ulProtocolID)
        : bCan(ulProtocolID == 5),
          bK(ulProtocolID == 3 || ulProtocolID == 4),
          bIsoLogical(ulProtocolID == 0x200),
          bJ1939Logical(ulProtocolID == 0x8200),
          bSwc(ulProtocolID == 0x8008),
          bGmu(ulProtocolID == 0x8009),
          bJ1708(ulProtocolID == 0x800D),
          bFtc(ulProtocolID == 0x800F),
          bFd(ulProtocolID == 0x8011),
          bVpw(ulProtocolID == 1)
    {
    }
    bool IsRate(uint32_t ulRate) const
    {
        // Each family brings its own rate check, and the flag in front selects it. The two logical
        // protocols have no term here, so every rate is answered false for them.
        return (bCan && IsInfoRate(EInfoRates::Can, ulRate)) || (bK && ValidateBaudRate(ulRate) == STATUS_NOERROR) ||
               (bVpw && IsInfoRate(EInfoRates::J1850Vpw, ulRate)) || (bSwc && IsInfoRate(EInfoRates::SwCan, ulRate)) ||
               (bGmu && InList(ulRate, {4096, 8192, 9600})) || (bJ1708 && IsInfoRate(EInfoRates::J1708, ulRate)) ||
               (bFtc && IsInfoRate(EInfoRates::FtCan, ulRate)) || (bFd && IsInfoRate(EInfoRates::CanFd, ulRate));
    }
};

// The pins that a protocol may use on a connector (one or two, in order).
struct SRESOURCE_ROW {
    uint32_t ulProtocolID;
    uint32_t ulConnector;
    uint32_t ulCount;
    // Only the first ulCount entries count. A row with one pin fills the second place with 0,
    // which MatchesRow does not read.
    uint32_t aulPins[2];
};

// Several rows for one protocol and connector are alternatives. Protocol 3 may use pins 7 and 15
// together or pin 7 alone, but a request for pin 15 alone matches no row.
const SRESOURCE_ROW kResourceRows[] = {
    {1, kJ1962, 1, {2, 0}},           {3, kJ1962, 2, {7, 15}},       {3, kJ1962, 1, {7, 0}},
    {4, kJ1962, 2, {7, 15}},          {4, kJ1962, 1, {7, 0}},        {5, kJ1962, 2, {6, 14}},
    {5, kJ1962, 2, {3, 11}},          {5, kJ1962, 2, {12, 13}},      {5, kJ1962, 2, {2, 10}},
    {5, kJ1962, 2, {1, 9}},           {5, kConnectorC, 2, {3, 4}},   {5, kConnectorC, 2, {8, 9}},
    {5, kConnectorC, 2, {6, 7}},      {5, kConnectorC, 2, {3, 11}},  {0x8008, kJ1962, 1, {1, 0}},
    {0x8009, kJ1962, 1, {9, 0}},      {0x8009, kJ1962, 1, {1, 0}},   {0x800D, kConnectorD, 2, {1, 2}},
    {0x800D, kConnectorC, 2, {6, 7}}, {0x800F, kJ1962, 2, {1, 9}},   {0x800F, kJ1962, 2, {3, 11}},
    {0x8011, kJ1962, 2, {6, 14}},     {0x8011, kJ1962, 2, {12, 13}}, {0x8011, kJ1962, 2, {1, 9}},
};

bool MatchesRow(const SRESOURCE_ROW& row, const RESOURCE_STRUCT& stResource)
{
    // The counts must be equal before the caller's list is read. This keeps the loop below within
    // both the caller's list and the two places of the row.
    if (row.ulConnector != stResource.ulConnector || row.ulCount != stResource.ulNumOfResources) {
        return false;
    }
    for (uint32_t i = 0; i < row.ulCount; ++i) {
        // The pins are compared by position, so the order matters: a request of {14, 6} does not
        // match the row {6, 14}.
        if (stResource.pulResourceListPtr[i] != row.aulPins[i]) {
            return false;
        }
    }
    return true;
}

// One pin of the J1962 connector out of a list.
bool IsOneJ1962Pin(const RESOURCE_STRUCT& stResource, std::initializer_list<uint32_t> pins)
{
    // The count is tested before the first pin is read. An empty request may come with a null
    // list, and the evaluation order keeps that pointer from being used.
    return stResource.ulConnector == kJ1962 && stResource.ulNumOfResources == 1 &&
           InList(stResource.pulResourceListPtr[0], pins);
}

void Answer(SPARAM& stParam, bool bSupported)
{
    // This form leaves ulValue alone. It serves the parameters where the caller's value is itself
    // the question, such as whether a given rate is possible.
    stParam.ulSupported = bSupported ? 1 : 0;
}

void Answer(SPARAM& stParam, bool bSupported, uint32_t ulValue)
{
    stParam.ulSupported = bSupported ? 1 : 0;
    // The value is replaced only for a supported parameter; otherwise the caller's own value stays
    // in place beside ulSupported 0.
    if (bSupported) {
        stParam.ulValue = ulValue;
    }
}

}  // namespace

uint32_t CDeviceNextGen::InfoIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    // Only GET_DEVICE_INFO works without input. The other two read a 32-bit number from pInput:
    // the protocol id or the kind of resource question.
    if (pOutput == nullptr || (ulIoctlID != kGetDeviceInfo && pInput == nullptr)) {
        return ERR_NULL_PARAMETER;
    }
    uint32_t ulResult;
    if (ulIoctlID == kGetDeviceInfo) {
        ulResult = GetDeviceInfo(*static_cast<SPARAM_LIST*>(pOutput));
    } else if (ulIoctlID == kGetProtocolInfo) {
        ulResult = GetProtocolInfo(*static_cast<const uint32_t*>(pInput), *static_cast<SPARAM_LIST*>(pOutput));
    } else {
        // Every id other than the two above ends here and has its output treated as an
        // SRESOURCE_QUERY. The caller must therefore pass only the three information ids, as
        // vIoctl does.
        ulResult = GetResourceInfo(*static_cast<const uint32_t*>(pInput), *static_cast<SRESOURCE_QUERY*>(pOutput));
    }
    if (ulResult == STATUS_NOERROR) {
        vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    }
    return ulResult;
}

uint32_t CDeviceNextGen::GetDeviceInfo(SPARAM_LIST& stList)
{
    // A null array is accepted when the count is 0; the loop then does nothing and the call
    // succeeds.
    if (stList.ulNumOfParameters != 0 && stList.pParamPtr == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    for (uint32_t i = 0; i < stList.ulNumOfParameters; ++i) {
        SPARAM& stParam = stList.pParamPtr[i];
        if (stParam.ulParameter == 1) {
            char szSerial[DEVICE_TEXT_SIZE] = {};
            // A failed serial number read does not end the pass. It is reported for this entry
            // alone through ulSupported 0, with ulValue unchanged, and the next entry is still
            // answered.
            const bool bRead = vGetSerialNum(0, szSerial) == STATUS_NOERROR;
            if (bRead) {
                stParam.ulValue = SerialNumberValue(szSerial);
            }
            Answer(stParam, bRead);
            vLog("GetSerialNumber()", bRead ? TRACE_COMMENT : TRACE_ERROR, "GET_DEVICE_INFO nReturnType %02X",
                 bRead ? 0u : 1u);
            continue;
        }
        if (IsUnsupportedDeviceParameter(stParam.ulParameter)) {
            Answer(stParam, false);
            continue;
        }
        const SCONNECTOR_ROW* pRow = nullptr;
        for (const SCONNECTOR_ROW& row : kConnectorRows) {
            if (row.ulParameter == stParam.ulParameter) {
                pRow = &row;
            }
        }
        if (pRow == nullptr) {
            vLog(kIoctl, TRACE_ERROR, "GET_DEVICE_INFO: Invalid Parameter");
            SetLastErrorText("GET_DEVICE_INFO: Invalid Parameter");
            return ERR_NOT_SUPPORTED;
        }
        stParam.ulSupported = 1;
        // ulValue is both input and output: it holds a connector id on entry and the answer
        // afterwards. Parameter 14 with connector 1 selects column 1 and comes back as 0x10002. A
        // caller that sends the same list again must first put the connector ids back.
        const int iColumn = ConnectorColumn(stParam.ulValue);
        if (iColumn < 0) {
            vLog(kIoctl, TRACE_ERROR, "GET_DEVICE_INFO: Invalid Connector");
            SetLastErrorText("GET_DEVICE_INFO: Invalid Connector");
            return ERR_NOT_SUPPORTED;
        }
        stParam.ulValue = pRow->aulAnswer[iColumn];
    }
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::GetProtocolInfo(uint32_t ulProtocolID, SPARAM_LIST& stList)
{
    if (stList.ulNumOfParameters != 0 && stList.pParamPtr == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const SPROTOCOL_KIND kind(ulProtocolID);
    // Parameters 48 and 104 share this group. Parameter 16 uses a narrower one that leaves out
    // bFtc, so the two must not be merged.
    const bool bCanLike = kind.bCan || kind.bSwc || kind.bFtc || kind.bFd;
    for (uint32_t i = 0; i < stList.ulNumOfParameters; ++i) {
        // The protocol is checked inside the loop, so an empty list succeeds whatever the protocol
        // id is. With entries present, an unknown protocol is refused before the first one is
        // changed.
        if (!vIsResourceInfoProtocol(ulProtocolID)) {
            return ERR_NOT_SUPPORTED;
        }
        SPARAM& stParam = stList.pParamPtr[i];
        const uint32_t ulParameter = stParam.ulParameter;
        const uint32_t ulValue = stParam.ulValue;
        // These ids end the pass with an error. Other ids up to 116 without a branch below are
        // only marked as not supported: 10 gets ulSupported 0 and the pass continues, while 17
        // stops it.
        if (ulParameter == 0 || ulParameter == 17 || ulParameter == 18 || ulParameter > 116) {
            vLog(kIoctl, TRACE_ERROR, "GET_PROTOCOL_INFO: Invalid Parameter");
            SetLastErrorText("GET_PROTOCOL_INFO: Invalid Parameter");
            return ERR_NOT_SUPPORTED;
        }
        if (ulParameter == 2 || ulParameter == 3) {
            Answer(stParam, !kind.bIsoLogical, 65);
        } else if (ulParameter == 4) {
            Answer(stParam, !kind.bIsoLogical, kind.bJ1939Logical ? 13 : 12);
        } else if (ulParameter == 5 || ulParameter == 27) {
            Answer(stParam, true, ulParameter == 5 ? 65 : 125);
        } else if (ulParameter == 6) {
            Answer(stParam, true, kind.bIsoLogical ? 11 : kind.bJ1939Logical ? 13 : 12);
        } else if (ulParameter == 7) {
            // ulValue holds the rate being asked about and stays as it is; only ulSupported
            // carries the reply.
            Answer(stParam, kind.IsRate(ulValue));
        } else if (ulParameter == 8 || ulParameter == 9) {
            Answer(stParam, true, 0);
        } else if (ulParameter >= 12 && ulParameter <= 14) {
            // The three parameters share one test and differ in the value: 12 gives 7, 13 gives 3
            // and 14 gives 15.
            Answer(stParam, kind.bK, ulParameter == 12 ? 7 : ulParameter == 13 ? 3 : 15);
        } else if (ulParameter == 15) {
            Answer(stParam, kind.bK);
        } else if (ulParameter == 16) {
            Answer(stParam, kind.bCan || kind.bSwc || kind.bFd);
        } else if (ulParameter == 19) {
            Answer(stParam, kind.bIsoLogical, 255);
        } else if (ulParameter == 28) {
            // Zero is refused for this parameter, while the range 29 to 41 below accepts it.
            Answer(stParam, kind.bK && ulValue >= 1 && ulValue <= 0xFFFF);
        } else if (ulParameter >= 29 && ulParameter <= 41) {
            Answer(stParam, kind.bK && ulValue <= 0xFFFF);
        } else if (ulParameter == 48) {
            Answer(stParam, bCanLike);
        } else if (ulParameter >= 49 && ulParameter <= 51) {
            Answer(stParam, kind.bIsoLogical && ulValue <= 0xFF);
        } else if (ulParameter == 52) {
            Answer(stParam, kind.bIsoLogical && (ulValue <= 0xFF || ulValue == 0xFFFF));
        } else if (ulParameter == 53) {
            // Parameter 53 accepts a second range that parameter 52 does not. A value of 0x8010 is
            // supported here but not there, and 0xFFFF is accepted by both although it lies
            // outside the ranges.
            Answer(stParam, kind.bIsoLogical &&
                                (ulValue <= 0xFF || (ulValue >= 0x8000 && ulValue <= 0x80FF) || ulValue == 0xFFFF));
        } else if (ulParameter == 54) {
            // The connector is looked at only for protocol 5. For any other protocol the entry is
            // answered as not supported, even if its value names no connector, and the pass goes
            // on.
            if (kind.bCan) {
                const int iColumn = ConnectorColumn(ulValue);
                if (iColumn < 0) {
                    vLog(kIoctl, TRACE_ERROR, "GET_DEVICE_INFO: Invalid Connector");
                    SetLastErrorText("GET_DEVICE_INFO: Invalid Connector");
                    return ERR_NOT_SUPPORTED;
                }
                // kConnectorD is a valid connector with the answer 0, which differs from being not
                // supported. The other three give 10.
                Answer(stParam, true, ulValue == kConnectorD ? 0 : 10);
            } else {
                Answer(stParam, false);
            }
        } else if ((ulParameter >= 55 && ulParameter <= 58) || ulParameter == 60) {
            Answer(stParam, kind.bJ1939Logical && ulValue <= 0xFFFF);
        } else if (ulParameter == 59) {
            Answer(stParam, kind.bJ1939Logical, 1);
        } else if (ulParameter == 61) {
            Answer(stParam, kind.bJ1939Logical && ulValue <= 0xFF);
        } else if (ulParameter == 104) {
            Answer(stParam, bCanLike, 10);
        } else if (ulParameter == 106) {
            Answer(stParam, kind.bSwc);
        } else if (ulParameter == 107) {
            Answer(stParam, kind.bIsoLogical, 4100);
        } else if (ulParameter == 108) {
            Answer(stParam, kind.bFd && InList(ulValue, {125000, 250000, 500000, 1000000, 2000000, 4000000, 5000000}));
        } else if (ulParameter == 109) {
            Answer(stParam, kind.bFd && (ulValue == 0 || ulValue == 3));
        } else {
            // Parameters in the accepted range that have no branch of their own end here, so a
            // list may hold them without losing the answers that follow.
            Answer(stParam, false);
        }
    }
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::GetResourceInfo(uint32_t ulKind, SRESOURCE_QUERY& stQuery)
{
    const RESOURCE_STRUCT* pResource = stQuery.pResource;
    // Kinds above 3 skip this check because the switch refuses them without touching pResource. A
    // new kind that reads the resource must be included in this limit.
    if (ulKind <= 3 &&
        (pResource == nullptr || (pResource->ulNumOfResources != 0 && pResource->pulResourceListPtr == nullptr))) {
        return ERR_NULL_PARAMETER;
    }
    bool bAnswer = false;
    switch (ulKind) {
    case 0:
        // Logical protocols are tested first so that they get their own error code and not the
        // general ERR_NOT_SUPPORTED.
        if (vIsLogicalProtocol(stQuery.ulProtocolID)) {
            return ERR_LOG_CHAN_NOT_ALLOWED;
        }
        if (!vIsResourceInfoProtocol(stQuery.ulProtocolID)) {
            return ERR_NOT_SUPPORTED;
        }
        for (const SRESOURCE_ROW& row : kResourceRows) {
            // Once a row has matched, the remaining rows are no longer compared. Protocol 5 on the
            // J1962 connector with pins {6, 14} gives true; the same pins asked for with protocol
            // 1 give false.
            bAnswer = bAnswer || (row.ulProtocolID == stQuery.ulProtocolID && MatchesRow(row, *pResource));
        }
        break;
    case 1:
        // Kinds 1 to 3 depend on the connector and the single pin alone; the protocol id in the
        // query is not looked at.
        bAnswer = IsOneJ1962Pin(*pResource, {16});
        break;
    case 2:
        bAnswer = IsOneJ1962Pin(*pResource, {9, 15});
        break;
    case 3:
        bAnswer = IsOneJ1962Pin(*pResource, {6, 9, 11, 12, 13, 14});
        break;
    default:
        vLog(kIoctl, TRACE_ERROR, "GET_RESOURCE_INFO: Invalid Parameter");
        SetLastErrorText("GET_RESOURCE_INFO: Invalid Parameter");
        return ERR_NOT_SUPPORTED;
    }
    // An impossible pin choice is a valid question with the answer 0, so the call still succeeds.
    // Callers must read ulAnswer and not only the status.
    stQuery.ulAnswer = bAnswer ? 1 : 0;
    return STATUS_NOERROR;
}
