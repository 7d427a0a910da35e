// The requests of the serial-line servers: J1850 VPW and PWM (with the PWM
// functional-address table), K-line (ISO 9141, ISO 14230) with five-baud
// and fast initialisation, SCI, DIAG H, J2818, GM UART (poll response, bus
// mastership), J1708 and the multi-purpose server (its setting and LED
// message). Each is one request of the channel's server. The timing sets
// and rates kept here are one set per device, stored only when the adapter
// took the request.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/ServerFamilies.h"
#include "device/ServerTimingRecords.h"
#include "device/XRB_Driver.h"
#include "device/XRB_Protocol.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/DeviceNextGenIoctlTarget.h"

namespace {

const char* const kIoctl = "vIoctl()";

// What a parameter sends and keeps.
enum class ESerialAction {
    Rate,      // sub, BE32(v)
    Byte,      // sub, v
    Timing,    // the family's timing record
    Parity,    // sub, v, the kept data bits
    DataBits,  // sub, the kept parity, v
    Plain,     // v alone
};

// One row ties a family and a parameter number to a request form. SerialSetConfig looks it up by
// the first two fields together, so the same parameter may have another sub-command in another
// family. ucSub has no effect with Plain, whose value takes the place of the sub-command.
struct SSERIAL_IOCTL_ROW {
    ESerialFamily eFamily;
    uint32_t ulParameter;
    ESerialAction eAction;
    uint8_t ucSub;
};

using F = ESerialFamily;
using A = ESerialAction;

constexpr uint32_t kW0 = 0x19;
// Two families take this parameter under different sub-commands: 0x05 on K-line, 0x03 on J1708.
constexpr uint32_t kJ1708Mode = 0x10002;
constexpr uint32_t kMultiPurposeSetting = 0x11002;

// A parameter without a row for the channel's server sends nothing. The
// timing parameters of a family are its timing set's (ServerTimingRecords);
// ISO 14230 takes every K-line timing parameter but W0.
const SSERIAL_IOCTL_ROW kSerialIoctlRows[] = {
    {F::Vpw, PARAM_DATA_RATE, A::Rate, 0x01},
    {F::Vpw, PARAM_LOOPBACK, A::Byte, 0x02},
    {F::Pwm, PARAM_DATA_RATE, A::Rate, 0x01},
    {F::Pwm, PARAM_LOOPBACK, A::Byte, 0x02},
    {F::Pwm, 0x04, A::Byte, 0x03},  // NODE_ADDRESS
    {F::Pwm, 0x05, A::Byte, 0x04},  // NETWORK_LINE
    {F::KLine, PARAM_DATA_RATE, A::Rate, 0x01},
    {F::KLine, PARAM_LOOPBACK, A::Byte, 0x04},
    {F::KLine, 0x16, A::Parity, 0x06},    // PARITY
    {F::KLine, 0x20, A::DataBits, 0x06},  // DATA_BITS
    {F::KLine, 0x21, A::Byte, 0x07},      // FIVE_BAUD_MOD
    {F::KLine, kJ1708Mode, A::Byte, 0x05},
    {F::Sci, PARAM_DATA_RATE, A::Rate, 0x01},
    {F::Sci, PARAM_LOOPBACK, A::Byte, 0x03},
    {F::DiagH, PARAM_DATA_RATE, A::Rate, 0x01},
    {F::DiagH, PARAM_LOOPBACK, A::Byte, 0x03},
    {F::J2818, PARAM_DATA_RATE, A::Rate, 0x01},
    {F::GmUart, PARAM_DATA_RATE, A::Rate, 0x01},
    {F::GmUart, PARAM_LOOPBACK, A::Byte, 0x03},
    {F::J1708, PARAM_DATA_RATE, A::Rate, 0x01},
    {F::J1708, PARAM_LOOPBACK, A::Byte, 0x02},
    {F::J1708, kJ1708Mode, A::Byte, 0x03},
    {F::MultiPurpose, kMultiPurposeSetting, A::Plain, 0},
};

// Both keys must match, since a parameter number alone is ambiguous: PARAM_LOOPBACK is sub-command
// 0x02 for VPW but 0x04 for K-line. The result points into the constant table, so it stays valid
// and is not to be freed. Null is an ordinary answer, which SerialSetConfig turns into success
// without a request.
const SSERIAL_IOCTL_ROW* FindSerialIoctlRow(ESerialFamily eFamily, uint32_t ulParameter)
{
    for (const SSERIAL_IOCTL_ROW& row : kSerialIoctlRows) {
        if (row.eFamily == eFamily && row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

// The timing set of a family; false for a family without one.
bool TimingSetOf(ESerialFamily eFamily, ETimingSet* peSet)
{
    switch (eFamily) {
    case F::KLine:
        *peSet = ETimingSet::KLine;
        return true;
    case F::Sci:
        *peSet = ETimingSet::Sci;
        return true;
    case F::DiagH:
        *peSet = ETimingSet::DiagH;
        return true;
    case F::J2818:
        *peSet = ETimingSet::J2818;
        return true;
    // *peSet is left as it was, so a caller has to look at the result before it uses the set.
    default:
        return false;
    }
}

// The data rate a family keeps; null for one that keeps none.
uint32_t* KeptRate(ESerialFamily eFamily, SPROTOCOL_SETTINGS& s)
{
    // The result points into the settings passed in, so the caller can hold it while the request
    // runs and write through it only after success.
    switch (eFamily) {
    case F::KLine:
        return &s.ulKLineDataRate;
    case F::DiagH:
        return &s.ulDiagHDataRate;
    case F::J2818:
        return &s.ulJ2818DataRate;
    case F::GmUart:
        return &s.ulGmUartDataRate;
    case F::J1708:
        return &s.ulJ1708DataRate;
    // VPW, PWM and SCI end here: their rate is still sent to the adapter, but the null pointer
    // makes SerialSetConfig skip the store.
    default:
        return nullptr;
    }
}

// The log text of message bytes: "%02X " a byte, "..." from 15 bytes on,
// at most 260 characters.
std::string ByteText(const uint8_t* pData, uint32_t ulCount)
{
    constexpr size_t kMaxText = 260;
    static const char kHex[] = "0123456789ABCDEF";
    std::string strText;
    // Each byte needs three characters, and the loop stops before a group that would pass the
    // limit. 86 bytes give 258 characters; an 87th would need 261, so it is left out.
    for (uint32_t n = 0; n < ulCount && strText.size() + 3 <= kMaxText; ++n) {
        strText.push_back(kHex[pData[n] >> 4]);
        strText.push_back(kHex[pData[n] & 0x0F]);
        strText.push_back(' ');
    }
    // The dots need three free characters as well: after 85 bytes the text has 255 and they fit,
    // after 86 it has 258 and they are dropped.
    if (ulCount >= 15 && strText.size() + 3 <= kMaxText) {
        strText += "...";
    }
    return strText;
}

// A request of a sub-command followed by bytes of the caller.
std::vector<uint8_t> SubAndBytes(uint8_t ucSub, const uint8_t* pBytes, uint32_t ulCount)
{
    // The count is widened before the addition, so that where size_t has more than 32 bits the
    // largest count cannot wrap to an empty vector.
    std::vector<uint8_t> vecRequest(1 + static_cast<size_t>(ulCount));
    vecRequest[0] = ucSub;
    // Callers pass a null pointer with a zero count, and memcpy must not be given null even for
    // zero bytes.
    if (ulCount != 0) {
        std::memcpy(vecRequest.data() + 1, pBytes, ulCount);
    }
    return vecRequest;
}

// The fast-initialisation reply starts with the adapter's time stamp.
constexpr uint16_t kTimeStampBytes = 4;

}  // namespace

// Routes a request by its identifier and then by the family of the channel's server. Each accepted
// case returns from inside the switch; a request that does not suit the family breaks out to the
// end, where *pbHandled turns false. The caller must therefore read *pbHandled before the status,
// because an unhandled request also returns STATUS_NOERROR.
uint32_t CDeviceNextGen::SerialFamilyIoctl(const SIOCTL_TARGET& target, uint32_t ulIoctlID, void* pInput, void* pOutput,
                                           bool* pbHandled)
{
    const ESerialFamily eFamily = SerialFamilyOf(target.ucServerType);
    *pbHandled = true;
    // Only the cases whose input is a byte array may read through this pointer. SET_CONFIG,
    // FAST_INIT and IOCTL_BECOME_MASTER cast pInput to their own type instead.
    const SBYTE_ARRAY* pBytes = static_cast<const SBYTE_ARRAY*>(pInput);
    switch (ulIoctlID) {
    case SET_CONFIG:
        if (eFamily != F::None) {
            return SerialSetConfig(target, *static_cast<const SCONFIG*>(pInput));
        }
        break;
    case FIVE_BAUD_INIT:
        if (eFamily == F::KLine || eFamily == F::J2818) {
            return FiveBaudInit(target, pBytes, static_cast<SBYTE_ARRAY*>(pOutput));
        }
        break;
    case FAST_INIT:
        if (eFamily == F::KLine) {
            return FastInit(target, static_cast<const PASSTHRU_MSG*>(pInput), static_cast<PASSTHRU_MSG*>(pOutput));
        }
        break;
    case IOCTL_KLINE_06:
        if (eFamily == F::KLine) {
            // An empty array still makes a request, with zero as its second byte; pucBytePtr is
            // not read then.
            const uint8_t aucRequest[2] = {0x03, pBytes->ulNumOfBytes != 0 ? pBytes->pucBytePtr[0] : uint8_t{0}};
            return IoctlRequest(target, aucRequest, sizeof(aucRequest));
        }
        break;
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
        if (eFamily == F::Pwm) {
            // The three table requests differ only in the sub-command: clear 0x05, add 0x06,
            // delete 0x07.
            const uint8_t ucSub = ulIoctlID == CLEAR_FUNCT_MSG_LOOKUP_TABLE    ? 0x05
                                  : ulIoctlID == ADD_TO_FUNCT_MSG_LOOKUP_TABLE ? 0x06
                                                                               : 0x07;
            // Clearing takes no addresses, so pBytes is not read for it and its input may be null.
            // The request is then the single byte 0x05.
            const uint32_t ulCount = ulIoctlID == CLEAR_FUNCT_MSG_LOOKUP_TABLE ? 0 : pBytes->ulNumOfBytes;
            const std::vector<uint8_t> vecRequest =
                SubAndBytes(ucSub, ulCount != 0 ? pBytes->pucBytePtr : nullptr, ulCount);
            return IoctlRequest(target, vecRequest.data(), static_cast<uint16_t>(vecRequest.size()));
        }
        break;
    case IOCTL_SET_POLL_RESPONSE:
        if (eFamily == F::GmUart) {
            const uint32_t ulCount = pBytes->ulNumOfBytes;
            vLog(kIoctl, TRACE_COMMENT, "Set Poll Response Data Count %02X", ulCount);
            // The layout is sub-command, count, data. Three bytes 11 22 33 become 02 03 11 22 33,
            // hence two bytes more than the count.
            std::vector<uint8_t> vecRequest(2 + static_cast<size_t>(ulCount));
            vecRequest[0] = 0x02;
            vecRequest[1] = static_cast<uint8_t>(ulCount);
            for (uint32_t n = 0; n < ulCount; ++n) {
                vLog(kIoctl, TRACE_COMMENT, "Set Poll Response Data Byte %02X = %02X", n,
                     static_cast<unsigned>(pBytes->pucBytePtr[n]));
                vecRequest[2 + n] = pBytes->pucBytePtr[n];
            }
            return IoctlRequest(target, vecRequest.data(), static_cast<uint16_t>(vecRequest.size()));
        }
        break;
    case IOCTL_BECOME_MASTER:
        if (eFamily == F::GmUart) {
            // The input here is one plain byte, not a byte array with a count.
            const uint8_t ucMaster = *static_cast<const uint8_t*>(pInput);
            vLog(kIoctl, TRACE_COMMENT, "Become Master %02X", static_cast<unsigned>(ucMaster));
            const uint8_t aucRequest[2] = {0x03, ucMaster};
            return IoctlRequest(target, aucRequest, sizeof(aucRequest));
        }
        break;
    case IOCTL_LED_MESSAGE:
        if (eFamily == F::MultiPurpose) {
            const uint32_t ulCount = pBytes->ulNumOfBytes;
            vLog(kIoctl, TRACE_COMMENT, "Multi Purpose Set LED Message Data Count %02X", ulCount);
            if (ulCount != 0) {
                vLog(kIoctl, TRACE_COMMENT, "%s", ByteText(pBytes->pucBytePtr, ulCount).c_str());
            }
            const std::vector<uint8_t> vecRequest =
                SubAndBytes(0x03, ulCount != 0 ? pBytes->pucBytePtr : nullptr, ulCount);
            return IoctlRequest(target, vecRequest.data(), static_cast<uint16_t>(vecRequest.size()));
        }
        break;
    default:
        break;
    }
    *pbHandled = false;
    return STATUS_NOERROR;
}

// Turns one parameter into one request and keeps the value if the adapter took it. A parameter of
// the family's timing set gets a timing record; any other is looked up in kSerialIoctlRows. pStore
// is chosen along the way and stays null for values that are sent but not kept.
uint32_t CDeviceNextGen::SerialSetConfig(const SIOCTL_TARGET& target, const SCONFIG& stConfig)
{
    const uint32_t ulParameter = stConfig.ulParameter;
    const uint32_t ulValue = stConfig.ulValue;
    vLog(kIoctl, TRACE_COMMENT, "Set Config Parameter %lu Value %lu", static_cast<unsigned long>(ulParameter),
         static_cast<unsigned long>(ulValue));
    const ESerialFamily eFamily = SerialFamilyOf(target.ucServerType);
    SPROTOCOL_SETTINGS& s = m_settings;
    uint8_t aucRequest[kTimingRecordMax] = {};
    uint16_t usLength = 0;
    uint32_t* pStore = nullptr;  // kept on success

    ETimingSet eSet = ETimingSet::KLine;
    // The order of the tests matters: TimingSetOf fills eSet, which TimingSetValue then needs. A
    // non-null value pointer means the parameter belongs to that set. W0 on ISO 14230 is turned
    // away here, finds no row either, and so ends as success with nothing sent.
    const bool bTiming = TimingSetOf(eFamily, &eSet) && TimingSetValue(eSet, s, ulParameter) != nullptr &&
                         !(target.ucServerType == SERVER_TYPE_ISO14230 && ulParameter == kW0);
    const SSERIAL_IOCTL_ROW* pRow = bTiming ? nullptr : FindSerialIoctlRow(eFamily, ulParameter);
    if (bTiming) {
        pStore = TimingSetValue(eSet, s, ulParameter);
        usLength = BuildTimingSetRecord(eSet, s, ulParameter, ulValue, aucRequest);
    } else if (pRow == nullptr) {
        // A parameter the server does not know is no error for the caller: it gets success, and
        // neither the adapter nor the settings are touched.
        vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
        return STATUS_NOERROR;
    } else {
        aucRequest[0] = pRow->ucSub;
        // This two-byte form is already complete for Byte; the other actions overwrite or extend
        // it below.
        aucRequest[1] = static_cast<uint8_t>(ulValue);
        usLength = 2;
        switch (pRow->eAction) {
        case A::Rate:
            // The rate takes four bytes, highest first, after the sub-command: 10400 is 0x28A0 and
            // is sent as 01 00 00 28 A0.
            XRB_PutBE32(ulValue, &aucRequest[1]);
            usLength = 5;
            pStore = KeptRate(eFamily, s);
            break;
        case A::Byte:
            // Of the single-byte parameters only 0x21, FIVE_BAUD_MOD, is kept; the rest are just
            // sent.
            pStore = ulParameter == 0x21 ? &s.ulFiveBaudMod : nullptr;
            break;
        case A::Parity:
            // Parity and data bits travel together under sub-command 0x06, so changing one must
            // repeat the kept value of the other, or the adapter would receive a wrong one.
            aucRequest[2] = static_cast<uint8_t>(s.ulDataBits);
            usLength = 3;
            pStore = &s.ulParity;
            break;
        case A::DataBits:
            // The new value was put at index 1 above, but that place belongs to the parity. With a
            // kept parity of 2, setting the data bits to 1 sends 06 02 01.
            aucRequest[1] = static_cast<uint8_t>(s.ulParity);
            aucRequest[2] = static_cast<uint8_t>(ulValue);
            usLength = 3;
            pStore = &s.ulDataBits;
            break;
        case A::Timing:
            break;
        case A::Plain:
            // The value replaces the sub-command, which leaves a request of one byte.
            aucRequest[0] = static_cast<uint8_t>(ulValue);
            usLength = 1;
            break;
        }
    }
    const uint32_t ulResult = IoctlRequest(target, aucRequest, usLength);
    // Storing before the answer would let a refused value slip into a later request, for instance
    // a refused parity sent along with the next data-bits change.
    if (ulResult == STATUS_NOERROR && pStore != nullptr) {
        *pStore = ulValue;
    }
    return ulResult;
}

// Sends the caller's bytes as a five-baud initialisation and hands back the reply.
// pOutput->ulNumOfBytes works both ways: on entry it is the room in the caller's buffer, on
// success it becomes the number of bytes copied. When the request fails, pOutput is left
// unchanged.
uint32_t CDeviceNextGen::FiveBaudInit(const SIOCTL_TARGET& target, const SBYTE_ARRAY* pInput, SBYTE_ARRAY* pOutput)
{
    const uint32_t ulCount = pInput->ulNumOfBytes;
    const uint8_t* pBytes = pInput->pucBytePtr;
    vLog(kIoctl, TRACE_COMMENT, "Five Baud Init Value %02X", ulCount != 0 ? static_cast<unsigned>(pBytes[0]) : 0u);
    // ISO 9141 is the default; the two tests below replace it for ISO 14230 and UEB, the other
    // servers with a request of their own.
    FnDataRequest pfnRequest = &XRB_Driver::XRB_Server_ISO9141_Five_Baud_Init;
    if (target.ucServerType == SERVER_TYPE_ISO14230) {
        pfnRequest = &XRB_Driver::XRB_Server_ISO14230_Five_Baud_Init;
    } else if (target.ucServerType == SERVER_TYPE_UEB) {
        pfnRequest = &XRB_Driver::XRB_Server_UEB_Five_Baud_Init;
    }
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult = CallServerRequest(m_pXrbDriver.get(), pfnRequest, target.ucServerId, pBytes,
                                                 static_cast<uint16_t>(ulCount & 0xFFFFu), aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        return IoctlResult(eResult);
    }
    // The reply is cut to the caller's room: a two-byte reply with room for one copies and reports
    // one byte.
    const uint32_t ulCopied = std::min<uint32_t>(usReply, pOutput->ulNumOfBytes);
    uint8_t* pOut = pOutput->pucBytePtr;
    if (ulCopied != 0) {
        std::memcpy(pOut, aucReply, ulCopied);
    }
    pOutput->ulNumOfBytes = ulCopied;
    vLog(kIoctl, TRACE_COMMENT, "Five Baud Init Response Data Count %02X", ulCopied);
    for (uint32_t n = 0; n < ulCopied; ++n) {
        vLog(kIoctl, TRACE_COMMENT, "Five Baud Init Response Data Byte %02X = %02X", n,
             static_cast<unsigned>(aucReply[n]));
    }
    return IoctlResult(eResult);
}

// Sends the message data as a fast initialisation and splits the reply into time stamp and data.
// The input message is optional and without it the request carries no data, whereas the output
// message is required. It is filled only after a successful reply of at least four bytes.
uint32_t CDeviceNextGen::FastInit(const SIOCTL_TARGET& target, const PASSTHRU_MSG* pInput, PASSTHRU_MSG* pOutput)
{
    const uint8_t* pData = nullptr;
    uint32_t ulSize = 0;
    if (pInput != nullptr) {
        pData = pInput->pucDataBuffer;
        ulSize = pInput->ulDataSize;
        vLog(kIoctl, TRACE_COMMENT, "Fast Init Message Data Count %02X", ulSize);
        if (ulSize != 0) {
            vLog(kIoctl, TRACE_COMMENT, "%s", ByteText(pData, ulSize).c_str());
        }
    }
    const FnDataRequest pfnRequest = target.ucServerType == SERVER_TYPE_ISO14230
                                         ? &XRB_Driver::XRB_Server_ISO14230_Fast_Init
                                         : &XRB_Driver::XRB_Server_ISO9141_Fast_Init;
    // The reply goes to the output message: without one the request is not made.
    if (pOutput == nullptr) {
        return IoctlResult(XRB_RESULT::ERR_ARGUMENT);
    }
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    XRB_RESULT eResult = CallServerRequest(m_pXrbDriver.get(), pfnRequest, target.ucServerId, pData,
                                           static_cast<uint16_t>(ulSize & 0xFFFFu), aucReply, &usReply);
    // This test also guards the subtraction below: a three-byte reply would give -1, which as an
    // unsigned size is 0xFFFFFFFF.
    if (eResult == XRB_RESULT::OK && usReply < kTimeStampBytes) {
        eResult = XRB_RESULT::ERR_NO_FRAME;  // no time stamp: no answer to hand on
    }
    if (eResult != XRB_RESULT::OK) {
        return IoctlResult(eResult);
    }
    // A reply of 00 00 01 F4 C1 57 8F is seven bytes long: the time stamp is 500 and three data
    // bytes remain.
    const uint32_t ulReplySize = static_cast<uint32_t>(usReply - kTimeStampBytes);
    const uint32_t ulTimeStamp = XRB_GetBE32(aucReply);
    pOutput->ulProtocolID = target.ulProtocolID;
    pOutput->ulTimeStamp = ulTimeStamp;
    // The size and the extra-data index describe the whole reply, even when the caller's buffer
    // takes less of it. Six data bytes and a buffer of four report 6 and copy 4.
    pOutput->ulDataSize = ulReplySize;
    pOutput->ulExtraDataIndex = ulReplySize;
    // Never past the output's buffer.
    const uint32_t ulCopied = std::min(ulReplySize, static_cast<uint32_t>(pOutput->ulDataBufferSize));
    uint8_t* pOut = pOutput->pucDataBuffer;
    if (ulCopied != 0 && pOut != nullptr) {
        std::memcpy(pOut, aucReply + kTimeStampBytes, ulCopied);
    }
    vLog(kIoctl, TRACE_COMMENT, "Fast Init Response Data Count %02X", ulReplySize);
    vLog(kIoctl, TRACE_COMMENT, "Fast Init Response ExtraDataIndex %02X", ulReplySize);
    vLog(kIoctl, TRACE_COMMENT, "Fast Init Response TimeStamp %lu", static_cast<unsigned long>(ulTimeStamp));
    if (ulReplySize != 0) {
        // The text comes from the local reply rather than the output message, so it does not
        // depend on how much was copied or on pucDataBuffer being set.
        vLog(kIoctl, TRACE_COMMENT, "%s", ByteText(aucReply + kTimeStampBytes, ulReplySize).c_str());
    }
    return IoctlResult(eResult);
}
