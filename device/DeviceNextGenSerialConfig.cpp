// The configuration of the serial-line servers: SET_CONFIG of the J1850
// VPW and PWM, K-line (ISO 9141, ISO 14230), J2818, SCI, DIAG H, J1708,
// GM UART and multi-purpose servers, the K-line initialisations
// FIVE_BAUD_INIT and FAST_INIT, the J1850 PWM functional-address table,
// the GM UART poll response and bus mastership, and the multi-purpose LED
// message. Each is one request of the connection's server: a sub-command
// byte, then the data big-endian. The channels have checked the values; the
// timing values are kept device-wide, one set per server family (their
// records are built by ServerTimingRecords, shared with the RP1210 device),
// and updated only when the adapter took the request.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/DeviceNextGen.h"
#include "device/ServerFamilies.h"
#include "device/ServerTimingRecords.h"
#include "device/XRB_Driver.h"
#include "device/XRB_Protocol.h"
#include "device/XrbResultToStatus.h"

// The serial server an ioctl goes to.
struct SSERIAL_TARGET {
    // Carried along with the request; the methods below address the adapter by server id and type
    // instead.
    uint32_t ulConnectionIndex;
    // Read by FastInit, which stamps it on the answer message so that the caller gets the protocol
    // of its own connection.
    uint32_t ulProtocolID;
    uint8_t ucServerId;
    // Decides the server family, and inside the K-line family it tells ISO 9141 from ISO 14230
    // where the two differ in parameters or driver call.
    uint8_t ucServerType;
};

namespace {

const char* const kIoctl = "vIoctl()";

// Ioctl numbers that SerialIoctl takes beside the named ones. The first two are accepted for the
// GM UART family, kLedMessage for the multi-purpose family.
constexpr uint32_t kSetPollResponse = 0x8002;
constexpr uint32_t kBecomeMaster = 0x8003;
constexpr uint32_t kLedMessage = 0x10201;
// Unlike the three numbers above, this is a SET_CONFIG parameter and is matched in
// kSerialConfigRows, not in the switch of SerialIoctl.
constexpr uint32_t kMultiPurposeSetting = 0x11002;

// Sub-commands.
constexpr uint8_t kSubRate = 1;
// Sub-command numbers are local to a server family and repeat between them: 2 is the timing record
// on a K-line server but the poll response on GM UART. A number must therefore go out only to the
// family whose row or method names it.
constexpr uint8_t kSubTiming = 2;
constexpr uint8_t kSubPwmNodeAddress = 3;
constexpr uint8_t kSubKLineLoopback = 4;
constexpr uint8_t kSubPwmClear = 5;
constexpr uint8_t kSubPwmAdd = 6;
constexpr uint8_t kSubPwmDelete = 7;
// 6 and 7 also stand for adding and deleting addresses on a PWM server; the server type sent with
// the request keeps the meanings apart.
constexpr uint8_t kSubKLineCharacter = 6;
constexpr uint8_t kSubFiveBaudMod = 7;
constexpr uint8_t kSubPollResponse = 2;
constexpr uint8_t kSubMaster = 3;
constexpr uint8_t kSubLed = 3;

// The fast-initialisation answer starts with the adapter's time stamp.
constexpr uint16_t kTimeStampBytes = 4;
// The largest request data of this file (a functional-address list).
constexpr size_t kRequestMax = 1 + DEVICE_PWM_COPY_BYTES;

// What a parameter does on a server family.
enum class ESerialAction {
    Rate,         // sub, value as four bytes
    Byte,         // sub, low byte of the value
    // The timing actions send the whole record even when one value changes, so the other values
    // come from the stored settings.
    KLineTiming,  // the 25-byte K-line timing record
    // Parity and DataBits send the same three bytes; they differ in which of the two is new and
    // which is taken from the stored settings.
    Parity,       // sub, parity, data bits
    DataBits,     // sub, parity, data bits
    FiveBaudMod,  // sub, low byte
    J2818Timing,  // the 21-byte J2818 record
    SciTiming,    // the 11-byte SCI record
    DiagHTiming,  // the 7-byte DIAG H record
    // The value takes the place of the sub-command, so the ucSubCommand of such a row is not sent.
    Plain,        // the low byte alone, no sub-command
    // Gives the same result as having no row, success without a request, but records that the
    // parameter is known.
    Keep,         // no request
};

// One line of the table that SerialSetConfig works from. Family and parameter are the key; the
// same parameter number may need another action or sub-command on another family, as 0x31 does (4
// on K-line, 2 on J1708, 3 on SCI).
struct SSERIAL_CONFIG_ROW {
    ESerialFamily eFamily;
    uint32_t ulParameter;
    ESerialAction eAction;
    uint8_t ucSubCommand;
};

using F = ESerialFamily;
using A = ESerialAction;

// A parameter that no row gives for the server family is taken without a
// request. W0 (0x19) is taken on ISO 9141 only and W5 (0x12) on ISO 14230
// only (TakesKLineParameter).
const SSERIAL_CONFIG_ROW kSerialConfigRows[] = {
    {F::Vpw, 0x01, A::Rate, kSubRate},
    {F::Vpw, 0x31, A::Byte, 2},
    {F::Pwm, 0x01, A::Rate, kSubRate},
    {F::Pwm, 0x31, A::Byte, 2},
    {F::Pwm, 0x04, A::Byte, kSubPwmNodeAddress},  // NODE_ADDRESS
    {F::Pwm, 0x05, A::Keep, 0},                   // NETWORK_LINE
    {F::KLine, 0x01, A::Rate, kSubRate},
    {F::KLine, 0x07, A::KLineTiming, kSubTiming},  // P1_MAX
    {F::KLine, 0x0A, A::KLineTiming, kSubTiming},  // P3_MIN
    {F::KLine, 0x0C, A::KLineTiming, kSubTiming},  // P4_MIN
    {F::KLine, 0x19, A::KLineTiming, kSubTiming},  // W0
    {F::KLine, 0x0E, A::KLineTiming, kSubTiming},  // W1
    {F::KLine, 0x0F, A::KLineTiming, kSubTiming},  // W2
    {F::KLine, 0x10, A::KLineTiming, kSubTiming},  // W3
    {F::KLine, 0x11, A::KLineTiming, kSubTiming},  // W4
    {F::KLine, 0x12, A::KLineTiming, kSubTiming},  // W5
    {F::KLine, 0x13, A::KLineTiming, kSubTiming},  // TIDLE
    {F::KLine, 0x14, A::KLineTiming, kSubTiming},  // TINIL
    {F::KLine, 0x15, A::KLineTiming, kSubTiming},  // TWUP
    {F::KLine, 0x16, A::Parity, kSubKLineCharacter},
    {F::KLine, 0x20, A::DataBits, kSubKLineCharacter},
    {F::KLine, 0x21, A::FiveBaudMod, kSubFiveBaudMod},
    {F::KLine, 0x31, A::Byte, kSubKLineLoopback},
    {F::J2818, 0x01, A::Rate, kSubRate},
    {F::J2818, 0x8028, A::J2818Timing, kSubTiming},
    {F::J2818, 0x8029, A::J2818Timing, kSubTiming},
    {F::J2818, 0x802A, A::J2818Timing, kSubTiming},
    {F::J2818, 0x802B, A::J2818Timing, kSubTiming},
    {F::J2818, 0x802C, A::J2818Timing, kSubTiming},
    {F::J2818, 0x802D, A::J2818Timing, kSubTiming},
    {F::J2818, 0x802E, A::J2818Timing, kSubTiming},
    {F::J2818, 0x802F, A::J2818Timing, kSubTiming},
    {F::J2818, 0x8030, A::J2818Timing, kSubTiming},
    {F::J2818, 0x8031, A::J2818Timing, kSubTiming},
    {F::Sci, 0x01, A::Rate, kSubRate},
    {F::Sci, 0x31, A::Byte, 3},
    {F::Sci, 0x1A, A::SciTiming, kSubTiming},  // T1_MAX
    {F::Sci, 0x1B, A::SciTiming, kSubTiming},  // T2_MAX
    {F::Sci, 0x24, A::SciTiming, kSubTiming},  // T3_MAX
    {F::Sci, 0x1C, A::SciTiming, kSubTiming},  // T4_MAX
    {F::Sci, 0x1D, A::SciTiming, kSubTiming},  // T5_MAX
    {F::DiagH, 0x01, A::Rate, kSubRate},
    {F::DiagH, 0x07, A::DiagHTiming, kSubTiming},  // P1_MAX
    {F::DiagH, 0x0A, A::DiagHTiming, kSubTiming},  // P3_MIN
    {F::DiagH, 0x0C, A::DiagHTiming, kSubTiming},  // P4_MIN
    {F::DiagH, 0x31, A::Byte, 3},
    {F::J1708, 0x01, A::Rate, kSubRate},
    {F::J1708, 0x31, A::Byte, 2},
    {F::GmUart, 0x01, A::Rate, kSubRate},
    // Loopback shares the sub-command of BECOME_MASTER, and its time-out.
    {F::GmUart, 0x31, A::Byte, kSubMaster},
    {F::MultiPurpose, kMultiPurposeSetting, A::Plain, 0},
};

// Linear search for the first row with this family and parameter, so a second row with the same
// key would never be reached. Null means that the parameter needs no request, which
// SerialSetConfig answers with success. The pointer leads into the constant table and stays valid.
const SSERIAL_CONFIG_ROW* FindSerialConfigRow(ESerialFamily eFamily, uint32_t ulParameter)
{
    for (const SSERIAL_CONFIG_ROW& row : kSerialConfigRows) {
        if (row.eFamily == eFamily && row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

// W0 belongs to ISO 9141 and W5 to ISO 14230.
bool TakesKLineParameter(uint8_t ucServerType, uint32_t ulParameter)
{
    // The table has both 0x19 and 0x12 for the whole K-line family, so the split by protocol has
    // to be made here.
    if (ulParameter == 0x19) {
        return ucServerType == SERVER_TYPE_ISO9141;
    }
    if (ulParameter == 0x12) {
        return ucServerType == SERVER_TYPE_ISO14230;
    }
    // Says nothing about whether the parameter exists: the caller has already found a row for it.
    return true;
}

// The log text of a message's data: two hex digits a byte, "..." from 15 bytes on.
std::string DataText(const uint8_t* pData, uint32_t ulSize)
{
    static const char kHex[] = "0123456789ABCDEF";
    constexpr size_t kMaxText = 260;
    std::string strText;
    // Stops when two more digits would pass 260 characters, so at most 130 bytes are shown (130 *
    // 2 = 260); the dots are added after that limit. With a size of 0 the pointer is not read and
    // may be null.
    for (uint32_t n = 0; n < ulSize && strText.size() + 2 <= kMaxText; ++n) {
        strText.push_back(kHex[pData[n] >> 4]);
        strText.push_back(kHex[pData[n] & 0x0F]);
    }
    if (ulSize >= 15) {
        strText += "...";
    }
    return strText;
}

}  // namespace

// Tells whether SerialIoctl has a family for this server type. SerialFamilyOf is the one place
// that decides it, so a new type added there is recognised here as well.
bool CDeviceNextGen::IsSerialServer(uint8_t ucServerType)
{
    return SerialFamilyOf(ucServerType) != ESerialFamily::None;
}

// Routes an ioctl by its number and then by the server's family. An ioctl that is known but does
// not belong to the family leaves the switch and ends in the same ERR_INVALID_IOCTL_ID as an
// unknown one. The void pointers are cast here according to the ioctl, so each case must name the
// structure that the caller passes for it.
uint32_t CDeviceNextGen::SerialIoctl(uint32_t ulConnectionIndex, uint32_t ulProtocolID, uint8_t ucServerId,
                                     uint8_t ucServerType, uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const SSERIAL_TARGET target{ulConnectionIndex, ulProtocolID, ucServerId, ucServerType};
    const ESerialFamily eFamily = SerialFamilyOf(ucServerType);
    const bool bKLine = eFamily == ESerialFamily::KLine;
    switch (ulIoctlID) {
    case SET_CONFIG:
        // Checked here because SerialSetConfig takes a reference. The other cases hand the pointer
        // on, and their methods decide whether null is allowed: FastInit accepts it, a table clear
        // ignores it.
        if (pInput == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        return SerialSetConfig(target, *static_cast<const SCONFIG*>(pInput));
    case FIVE_BAUD_INIT:
        // Five-baud initialisation is the one initialisation shared with the J2818 family; fast
        // initialisation below is for K-line alone.
        if (bKLine || eFamily == ESerialFamily::J2818) {
            return FiveBaudInit(target, static_cast<const SBYTE_ARRAY*>(pInput), static_cast<SBYTE_ARRAY*>(pOutput));
        }
        break;
    case FAST_INIT:
        if (bKLine) {
            return FastInit(target, static_cast<const PASSTHRU_MSG*>(pInput), static_cast<PASSTHRU_MSG*>(pOutput));
        }
        break;
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
        if (eFamily == ESerialFamily::Pwm) {
            return PwmFunctionalTable(target, ulIoctlID, static_cast<const SBYTE_ARRAY*>(pInput));
        }
        break;
    case kSetPollResponse:
    case kBecomeMaster:
        if (eFamily == ESerialFamily::GmUart) {
            // Passed on untyped, because the two ioctls give different things: one byte for
            // kBecomeMaster, an SBYTE_ARRAY for kSetPollResponse.
            return GmUartIoctl(target, ulIoctlID, pInput);
        }
        break;
    case kLedMessage:
        if (eFamily == ESerialFamily::MultiPurpose) {
            return LedMessage(target, static_cast<const SBYTE_ARRAY*>(pInput));
        }
        break;
    default:
        break;
    }
    vLog(kIoctl, TRACE_ERROR, "ioctl 0x%X not taken by server type %u", ulIoctlID, static_cast<unsigned>(ucServerType));
    return ERR_INVALID_IOCTL_ID;
}

// Finds the row for the family and parameter, builds the request that its action asks for, sends
// it, and keeps the value in m_settings if the row has a place for it. The value's range is not
// checked here: actions that send one byte use its low eight bits, so 0x101 would go out as 0x01.
uint32_t CDeviceNextGen::SerialSetConfig(const SSERIAL_TARGET& target, const SCONFIG& stConfig)
{
    const uint32_t ulParameter = stConfig.ulParameter;
    const uint32_t ulValue = stConfig.ulValue;
    vLog(kIoctl, TRACE_COMMENT, "Set Config Parameter %lu Value %lu", static_cast<unsigned long>(ulParameter),
         static_cast<unsigned long>(ulValue));
    const ESerialFamily eFamily = SerialFamilyOf(target.ucServerType);
    const SSERIAL_CONFIG_ROW* pRow = FindSerialConfigRow(eFamily, ulParameter);
    // The null test must come first, since the next one reads the row. A parameter that this
    // server does not take still returns success, so the caller cannot tell it from one that was
    // sent.
    if (pRow == nullptr || pRow->eAction == A::Keep ||
        (eFamily == ESerialFamily::KLine && !TakesKLineParameter(target.ucServerType, ulParameter))) {
        return STATUS_NOERROR;
    }
    SPROTOCOL_SETTINGS& s = m_settings;
    // Room for the longest request of the table, the 25-byte K-line record.
    uint8_t aucRequest[32] = {pRow->ucSubCommand};
    // The two-byte form, sub-command and low byte, is prepared as the default; Byte and
    // FiveBaudMod send it unchanged, the other actions overwrite it and set their own length.
    size_t nLength = 2;
    aucRequest[1] = static_cast<uint8_t>(ulValue);
    uint32_t* pStore = nullptr;  // the record value or rate kept on success
    switch (pRow->eAction) {
    case A::Rate:
        // The rate fills bytes 1 to 4, high byte first: 10400 is 0x28A0 and goes out as 01 00 00
        // 28 A0, five bytes with the sub-command.
        XRB_PutBE32(ulValue, &aucRequest[1]);
        nLength = 5;
        // The families without a stored rate (VPW, PWM and SCI) end in nullptr; their rate is sent
        // but not remembered.
        pStore = eFamily == ESerialFamily::KLine   ? &s.ulKLineDataRate
                 : eFamily == ESerialFamily::J2818 ? &s.ulJ2818DataRate
                 : eFamily == ESerialFamily::DiagH ? &s.ulDiagHDataRate
                 : eFamily == ESerialFamily::J1708 ? &s.ulJ1708DataRate
                                                   : (eFamily == ESerialFamily::GmUart ? &s.ulGmUartDataRate : nullptr);
        break;
    case A::Byte:
        break;
    case A::Plain:
        // A single byte: it overwrites the sub-command put in when the request was initialised.
        nLength = 1;
        aucRequest[0] = static_cast<uint8_t>(ulValue);
        break;
    case A::FiveBaudMod:
        pStore = &s.ulFiveBaudMod;
        break;
    case A::Parity:
    case A::DataBits:
        pStore = pRow->eAction == A::Parity ? &s.ulParity : &s.ulDataBits;
        // The adapter takes parity and data bits together, so the half that is not being set is
        // repeated from the stored settings. Setting parity to 2 while ulDataBits is 0 sends 06 02
        // 00; leaving the stored half out would change it unasked.
        aucRequest[1] = static_cast<uint8_t>(pRow->eAction == A::Parity ? ulValue : s.ulParity);
        aucRequest[2] = static_cast<uint8_t>(pRow->eAction == A::DataBits ? ulValue : s.ulDataBits);
        nLength = 3;
        break;
    case A::KLineTiming:
    case A::J2818Timing:
    case A::SciTiming:
    case A::DiagHTiming: {
        const ETimingSet eSet = pRow->eAction == A::KLineTiming   ? ETimingSet::KLine
                                : pRow->eAction == A::J2818Timing ? ETimingSet::J2818
                                : pRow->eAction == A::SciTiming   ? ETimingSet::Sci
                                                                  : ETimingSet::DiagH;
        // The record is built from the stored set with the new value passed separately, so
        // m_settings still holds the old value if the adapter refuses the request.
        pStore = TimingSetValue(eSet, s, ulParameter);
        nLength = BuildTimingSetRecord(eSet, s, ulParameter, ulValue, aucRequest);
        break;
    }
    // Already answered before the switch; listed so that the switch names every action.
    case A::Keep:
        return STATUS_NOERROR;
    }
    const uint32_t ulResult = SerialRequest(target, aucRequest, static_cast<uint16_t>(nLength));
    // Stored after the adapter's success, because later records are filled from these settings: a
    // refused value kept here would be sent again with the next change of another value.
    if (ulResult == STATUS_NOERROR && pStore != nullptr) {
        *pStore = ulValue;
    }
    return ulResult;
}

// The common way out for the requests of this file that need no answer data. It addresses the
// server by type and id and returns the status of ServerIoControl unchanged; the two
// initialisations do not use it because they read a reply.
uint32_t CDeviceNextGen::SerialRequest(const SSERIAL_TARGET& target, const uint8_t* pData, uint16_t usLength)
{
    const uint32_t ulResult = ServerIoControl(target.ucServerType, target.ucServerId, pData, usLength);
    if (ulResult == STATUS_NOERROR) {
        vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    }
    return ulResult;
}

// Sends the address bytes to the initialisation call of the server's protocol, waits for the
// reply, and hands the reply bytes to the caller. In pOutput, ulNumOfBytes is the room on entry
// and the number of bytes written on return; on an error return it is left as it was.
uint32_t CDeviceNextGen::FiveBaudInit(const SSERIAL_TARGET& target, const SBYTE_ARRAY* pInput, SBYTE_ARRAY* pOutput)
{
    // A null byte pointer is accepted where its count is 0. An empty output is therefore allowed
    // and drops the reply, while an empty input is refused below.
    if (pInput == nullptr || pOutput == nullptr || (pInput->ulNumOfBytes != 0 && pInput->pucBytePtr == nullptr) ||
        (pOutput->ulNumOfBytes != 0 && pOutput->pucBytePtr == nullptr)) {
        return ERR_NULL_PARAMETER;
    }
    const uint16_t usCount = static_cast<uint16_t>(pInput->ulNumOfBytes & 0xFFFFu);
    if (usCount == 0) {
        vLog(kIoctl, TRACE_ERROR, "Five Baud Init without an address");
        return ERR_INVALID_MSG;
    }
    vLog(kIoctl, TRACE_COMMENT, "Five Baud Init Value %02X", static_cast<unsigned>(pInput->pucBytePtr[0]));
    // ISO 9141 is the default; the two tests below replace it for the other server types.
    FnDataRequest pfnRequest = &XRB_Driver::XRB_Server_ISO9141_Five_Baud_Init;
    if (target.ucServerType == SERVER_TYPE_ISO14230) {
        pfnRequest = &XRB_Driver::XRB_Server_ISO14230_Five_Baud_Init;
    } else if (target.ucServerType == SERVER_TYPE_UEB) {
        pfnRequest = &XRB_Driver::XRB_Server_UEB_Five_Baud_Init;
    }
    uint8_t aucReply[kReplySize];
    // Holds the buffer's size on the way in and the length of the reply afterwards.
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult = CallServerRequest(m_pXrbDriver.get(), pfnRequest, target.ucServerId, pInput->pucBytePtr,
                                                 usCount, aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        return IoctlFailed(eResult);
    }
    // A reply longer than the caller's room is cut without an error: two bytes into room for one
    // copies one, sets ulNumOfBytes to 1 and returns STATUS_NOERROR. FastInit reports this case
    // instead.
    const uint32_t ulCopied = std::min<uint32_t>(usReply, pOutput->ulNumOfBytes);
    if (ulCopied != 0) {
        std::memcpy(pOutput->pucBytePtr, aucReply, ulCopied);
    }
    pOutput->ulNumOfBytes = ulCopied;
    vLog(kIoctl, TRACE_COMMENT, "Five Baud Init Response Data Count %02X", ulCopied);
    for (uint32_t n = 0; n < ulCopied; ++n) {
        vLog(kIoctl, TRACE_COMMENT, "Five Baud Init Response Data Byte %02X = %02X", n,
             static_cast<unsigned>(aucReply[n]));
    }
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

// Sends the optional start message and turns the reply, a four-byte time stamp followed by data,
// into a PASSTHRU_MSG. Both messages may be null: without input the request carries no data,
// without output the reply is checked and dropped.
uint32_t CDeviceNextGen::FastInit(const SSERIAL_TARGET& target, const PASSTHRU_MSG* pInput, PASSTHRU_MSG* pOutput)
{
    const uint8_t* pData = nullptr;
    uint16_t usData = 0;
    if (pInput != nullptr) {
        // Bounds the length before it is narrowed to 16 bits, and refuses a message that claims
        // data but has no buffer.
        if (pInput->ulDataSize > kReplySize || (pInput->ulDataSize != 0 && pInput->pucDataBuffer == nullptr)) {
            return ERR_INVALID_MSG;
        }
        pData = pInput->pucDataBuffer;
        usData = static_cast<uint16_t>(pInput->ulDataSize);
        vLog(kIoctl, TRACE_COMMENT, "Fast Init Message Data Count %02X", pInput->ulDataSize);
        vLog(kIoctl, TRACE_COMMENT, "%s", DataText(pData, usData).c_str());
    }
    // Checked before the request, so that a bad output message does not start an initialisation on
    // the line.
    if (pOutput != nullptr && pOutput->ulDataBufferSize != 0 && pOutput->pucDataBuffer == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // Without an output message the answer is asked for all the same and dropped.
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    const FnDataRequest pfnRequest = target.ucServerType == SERVER_TYPE_ISO14230
                                         ? &XRB_Driver::XRB_Server_ISO14230_Fast_Init
                                         : &XRB_Driver::XRB_Server_ISO9141_Fast_Init;
    const XRB_RESULT eResult =
        CallServerRequest(m_pXrbDriver.get(), pfnRequest, target.ucServerId, pData, usData, aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        return IoctlFailed(eResult);
    }
    // Must come before the size is computed: with fewer than four bytes the subtraction would go
    // negative and turn into a huge unsigned size.
    if (usReply < kTimeStampBytes) {
        // No time stamp: nothing to report as an answer.
        vLog(kIoctl, TRACE_ERROR, "Fast Init Response of %u bytes", static_cast<unsigned>(usReply));
        SetLastErrorText("Internal Ioctl Error.");
        return ERR_FAILED;
    }
    if (pOutput == nullptr) {
        vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
        return STATUS_NOERROR;
    }
    // A reply of 7 bytes gives 3 bytes of data; the first four go into ulTimeStamp.
    const uint32_t ulSize = static_cast<uint32_t>(usReply - kTimeStampBytes);
    pOutput->ulProtocolID = target.ulProtocolID;
    pOutput->ulDataSize = ulSize;
    pOutput->ulExtraDataIndex = ulSize;
    pOutput->ulTimeStamp = XRB_GetBE32(aucReply);
    // ulDataSize keeps the full length while the copy stops at the caller's buffer. Three bytes
    // into a buffer of two leave ulDataSize at 3, with two bytes copied.
    const uint32_t ulCopied = std::min(ulSize, pOutput->ulDataBufferSize);
    if (ulCopied != 0) {
        std::memcpy(pOutput->pucDataBuffer, aucReply + kTimeStampBytes, ulCopied);
    }
    vLog(kIoctl, TRACE_COMMENT, "Fast Init Response Data Count %02X", ulSize);
    vLog(kIoctl, TRACE_COMMENT, "Fast Init Response ExtraDataIndex %02X", ulSize);
    vLog(kIoctl, TRACE_COMMENT, "Fast Init Response TimeStamp %lu", static_cast<unsigned long>(pOutput->ulTimeStamp));
    vLog(kIoctl, TRACE_COMMENT, "%s", DataText(aucReply + kTimeStampBytes, ulSize).c_str());
    // Tested last, so with ERR_BUFFER_TOO_SMALL the caller already has the time stamp, the first
    // bytes and the size it needs. The initialisation itself has taken place by then.
    if (pOutput->ulDataBufferSize < ulSize) {
        vLog(kIoctl, TRACE_ERROR, "J2534_ERR_BUFFER_TOO_SMALL ulDataBufferSize %lu",
             static_cast<unsigned long>(pOutput->ulDataBufferSize));
        return ERR_BUFFER_TOO_SMALL;
    }
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::PwmFunctionalTable(const SSERIAL_TARGET& target, uint32_t ulIoctlID, const SBYTE_ARRAY* pInput)
{
    SPROTOCOL_SETTINGS& s = m_settings;
    // Clearing needs no list, so pInput is neither checked nor read, and the request is the
    // sub-command alone.
    if (ulIoctlID == CLEAR_FUNCT_MSG_LOOKUP_TABLE) {
        std::fill(std::begin(s.ausPwmFunctional), std::end(s.ausPwmFunctional), 0);
        s.ulPwmFunctionalCount = 0;
        const uint8_t ucClear = kSubPwmClear;
        return SerialRequest(target, &ucClear, 1);
    }
    if (pInput == nullptr || (pInput->ulNumOfBytes != 0 && pInput->pucBytePtr == nullptr)) {
        return ERR_NULL_PARAMETER;
    }
    // The adapter's table holds 32 addresses, and the request the caller's
    // bytes: a longer list is refused rather than cut or overrun.
    if (pInput->ulNumOfBytes == 0) {
        vLog(kIoctl, TRACE_ERROR, "Functional address list without an address");
        return ERR_INVALID_MSG;
    }
    if (pInput->ulNumOfBytes > DEVICE_PWM_FUNCTIONAL_ADDRESSES) {
        vLog(kIoctl, TRACE_ERROR, "Functional address list of %u bytes", pInput->ulNumOfBytes);
        return ERR_EXCEEDED_LIMIT;
    }
    const uint32_t ulCount = pInput->ulNumOfBytes;
    std::memcpy(s.aucPwmFunctionalCopy, pInput->pucBytePtr, ulCount);
    s.ulPwmFunctionalCount = ulCount;
    // Add and delete differ in this byte only. Adding 6A and 6B sends 06 6A 6B, with a length of
    // count plus one.
    uint8_t aucRequest[kRequestMax] = {ulIoctlID == ADD_TO_FUNCT_MSG_LOOKUP_TABLE ? kSubPwmAdd : kSubPwmDelete};
    std::memcpy(aucRequest + 1, pInput->pucBytePtr, ulCount);
    return SerialRequest(target, aucRequest, static_cast<uint16_t>(ulCount + 1));
}

// Handles the two GM UART ioctls. The ioctl number must be looked at before pInput is read, since
// it decides what the pointer leads to.
uint32_t CDeviceNextGen::GmUartIoctl(const SSERIAL_TARGET& target, uint32_t ulIoctlID, const void* pInput)
{
    if (pInput == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (ulIoctlID == kBecomeMaster) {
        // Here pInput is the byte itself, not an SBYTE_ARRAY.
        const uint8_t ucMaster = *static_cast<const uint8_t*>(pInput);
        vLog(kIoctl, TRACE_COMMENT, "Become Master %02X", static_cast<unsigned>(ucMaster));
        const uint8_t aucRequest[2] = {kSubMaster, ucMaster};
        return SerialRequest(target, aucRequest, sizeof(aucRequest));
    }
    const SBYTE_ARRAY& stBytes = *static_cast<const SBYTE_ARRAY*>(pInput);
    if (stBytes.ulNumOfBytes != 0 && stBytes.pucBytePtr == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // The count goes in one byte.
    if (stBytes.ulNumOfBytes > 0xFF) {
        vLog(kIoctl, TRACE_ERROR, "Poll response of %u bytes", stBytes.ulNumOfBytes);
        return ERR_INVALID_MSG;
    }
    vLog(kIoctl, TRACE_COMMENT, "Set Poll Response Data Count %02X", stBytes.ulNumOfBytes);
    // Sub-command, count, then the bytes: a response of 11 22 goes out as 02 02 11 22. The buffer
    // fits the largest count, 2 + 255 bytes. An empty response is allowed and sends 02 00.
    uint8_t aucRequest[2 + 0xFF] = {kSubPollResponse, static_cast<uint8_t>(stBytes.ulNumOfBytes)};
    for (uint32_t n = 0; n < stBytes.ulNumOfBytes; ++n) {
        vLog(kIoctl, TRACE_COMMENT, "Set Poll Response Data Byte %02X = %02X", n,
             static_cast<unsigned>(stBytes.pucBytePtr[n]));
        aucRequest[2 + n] = stBytes.pucBytePtr[n];
    }
    return SerialRequest(target, aucRequest, static_cast<uint16_t>(stBytes.ulNumOfBytes + 2));
}

uint32_t CDeviceNextGen::LedMessage(const SSERIAL_TARGET& target, const SBYTE_ARRAY* pInput)
{
    if (pInput == nullptr || (pInput->ulNumOfBytes != 0 && pInput->pucBytePtr == nullptr)) {
        return ERR_NULL_PARAMETER;
    }
    // Keeps the copy below within aucRequest, which has room for kReplySize bytes after the
    // sub-command.
    if (pInput->ulNumOfBytes > kReplySize) {
        return ERR_INVALID_MSG;
    }
    vLog(kIoctl, TRACE_COMMENT, "Multi Purpose Set LED Message Data Count %02X", pInput->ulNumOfBytes);
    vLog(kIoctl, TRACE_COMMENT, "%s", DataText(pInput->pucBytePtr, pInput->ulNumOfBytes).c_str());
    uint8_t aucRequest[1 + kReplySize] = {kSubLed};
    // An empty message is valid: the copy is skipped and the sub-command goes out alone with
    // length 1.
    if (pInput->ulNumOfBytes != 0) {
        std::memcpy(aucRequest + 1, pInput->pucBytePtr, pInput->ulNumOfBytes);
    }
    return SerialRequest(target, aucRequest, static_cast<uint16_t>(pInput->ulNumOfBytes + 1));
}
