/*
 * Runs a K-line channel that carries KWP 2000 messages for RP1210 clients. A client's message
 * starts with a count of its header bytes, which is checked and removed before the base class
 * sends the message; a received message gets such a count in front again when it becomes a read
 * record. Connect sets up the timing values, which ioctls later read or change. On the
 * pin-switched code, writes, periodic starts and filters have to wait until pins are set. The
 * receive callback works under m_rxGate, the lock under which connect resets its state.
 */
#include "protocols/rp1210/ISO14230.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/FilterMsg.h"
#include "device/UartRates.h"  // ValidateBaudRate
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/RP1210Build.h"

namespace {

const char kFile[] = "ISO14230.cpp";

// The parameters of an application's RP1210_Ioctl.
const uint32_t kApplicationParams[] = {
    KLINE_PARAM_P1_MAX,    KLINE_PARAM_P3_MIN,
    KLINE_PARAM_P4_MIN,    KLINE_PARAM_W1,
    KLINE_PARAM_W2,        KLINE_PARAM_W3,
    KLINE_PARAM_W4,        KLINE_PARAM_W5,
    KLINE_PARAM_TIDLE,     KLINE_PARAM_TINIL,
    KLINE_PARAM_TWUP,      KLINE_PARAM_PARITY,
    KLINE_PARAM_DATA_BITS, KLINE_PARAM_FIVE_BAUD_MOD,
};

// The J1962 pin words of the pin-switched code: the K line on pin 7 or 12,
// no L line.
uint32_t CheckPinWord(uint32_t ulPins)
{
    return ulPins == 0x0700 || ulPins == 0x0C00 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

// The KWP 2000 format byte: address mode in the top two bits, the length
// (0: a length byte follows) in the other six.
const uint8_t kFormatModeMask = 0xC0;
const uint8_t kFormatLengthMask = 0x3F;

// A view of the message behind its header-byte count.
PASSTHRU_MSG WithoutHeaderCount(const PASSTHRU_MSG& stMsg)
{
    // Copies the record but not the bytes: the view points into the caller's buffer and lasts only
    // as long as that does. The caller must have made sure of at least one data byte, or the size
    // below would wrap.
    PASSTHRU_MSG stView = stMsg;
    stView.pucDataBuffer = stMsg.pucDataBuffer + 1;
    stView.ulDataSize = stMsg.ulDataSize - 1;
    // A buffer size of 0 stays 0, since taking one away would wrap to a huge value.
    stView.ulDataBufferSize = stMsg.ulDataBufferSize != 0 ? stMsg.ulDataBufferSize - 1 : 0;
    return stView;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CISO14230::CISO14230(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog), m_stConfig(KLineConnectConfig(0)), m_ulNoChecksum(0)
{
    LogTrace(kFile, "CISO14230()", TRACE_COMMENT, "Start");
    // Starting values only: a successful vConnect replaces the protocol id, the timing values and
    // the checksum flag. The destructor relies on m_bConnected to know whether there is a
    // connection to end.
    m_bConnected = false;
    m_bLoopback = false;
    m_ulProtocolID = ISO14230;
    LogTrace(kFile, "CISO14230()", TRACE_COMMENT, "End");
}

CISO14230::~CISO14230()
{
    LogTrace(kFile, "~CISO14230()", TRACE_COMMENT, "Start");
    // Ending the connection in this body keeps the overrides of this class in force meanwhile; in
    // the base destructors they would no longer be reached.
    if (m_bConnected) {
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(kFile, "~CISO14230()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CISO14230::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{ISO14230, ISO14230, 0},
                                                     {KLINERP_ISO14230_PS, KLINERP_ISO14230_PS, 0}};
    // The 2 counts the entries of kIDs. Both objects are static since callers receive a reference
    // to the row, and the row points at the ranges.
    static constexpr SChannelClassRow kRow = {"CISO14230", false, kIDs, 2, &CreateChannelWithDataLog<CISO14230>};
    return kRow;
}

const char* CISO14230::TraceFile() const
{
    return kFile;
}

uint32_t CISO14230::PinSwitchedID() const
{
    return KLINERP_ISO14230_PS;
}

const char* CISO14230::ProtocolWord() const
{
    return "ISO14230";
}

uint32_t CISO14230::PlainProtocolID() const
{
    return ISO14230;
}

PROTOCOL_RX_CALLBACK CISO14230::RxCallback() const
{
    // A static member, because the callback type is a plain function pointer; the channel itself
    // comes back as the second argument.
    return &CISO14230::OnISO14230RxMessage;
}

// ---- Connect ----------------------------------------------------------------------

uint32_t CISO14230::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                             uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    // The RP1210 connect carries no pin list: the pin-switched code chooses
    // its pins with J1962_PINS afterwards.
    const bool bOwnCode = ulProtocolID == PlainProtocolID() || ulProtocolID == PinSwitchedID();
    // The rate is judged only for the two codes of this class. Any other code goes to the base
    // with its rate unchecked and gets the base's answer.
    if (bOwnCode && ValidateBaudRate(ulBaudRate) != STATUS_NOERROR) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    // The base gets the flags in the device's form. The client's own flags are needed once more
    // below, for the checksum setting.
    const uint32_t ulResult = CProtocolBase::vConnect(ulProtocolID, KLineDeviceFlags(ulFlags), ulBaudRate,
                                                      ulTxQueueSize, ulRxQueueSize, RxCallback(), this);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    {
        // ReceiveMessage reads the protocol id, the pin state and the checksum flag under this
        // same lock. Setting them here and opening the gate last means that a callback on another
        // thread cannot find an open gate with values left from an earlier connection.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_stConfig = KLineConnectConfig(ulBaudRate);
        m_ulBaudRate = ulBaudRate;
        m_ulNoChecksum = (ulFlags & KLINE_NO_CHECKSUM) != 0 ? 1 : 0;
        m_ulProtocolID = ulProtocolID;
        ResetPinsLocked();
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Message checks ----------------------------------------------------------------

bool CISO14230::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    // The size is judged before the header, so IsContentValid sees only messages of an accepted
    // size. The limit moves with m_ulExtraLength, which SET_CONFIG can change during a connection.
    return pMsg != nullptr && IsKLineSizeWithExtraLength(pMsg->ulDataSize, m_ulExtraLength) && IsContentValid(*pMsg);
}

bool CISO14230::IsContentValid(const PASSTHRU_MSG& stMsg) const
{
    return IsKWPHeaderValid(stMsg, m_ulNoChecksum, true);
}

uint32_t CISO14230::CheckCountedMsg(const PASSTHRU_MSG& stMsg, const char* pszFunction) const
{
    if (stMsg.ulProtocolID != m_ulProtocolID) {
        LogTrace(TraceFile(), pszFunction, TRACE_ERROR, "Protocol ID mismatch");
        return ERR_MSG_PROTOCOL_ID;
    }
    if (stMsg.ulDataSize == 0 || stMsg.pucDataBuffer == nullptr) {
        return ERR_INVALID_MSG;
    }
    const uint8_t ucCount = stMsg.pucDataBuffer[0];
    // The count must leave at least that many bytes behind it. With 5 bytes, 03 81 10 F1 3E, a
    // count of 3 passes the last test because 4 bytes follow; with 3 bytes in all only 2 would
    // follow, and 3 >= 3 refuses the message.
    if (ucCount < KLINERP_MIN_HEADER_COUNT || ucCount > KLINERP_MAX_HEADER_COUNT || ucCount >= stMsg.ulDataSize) {
        return ERR_INVALID_MSG;
    }
    // The check works on a view, so the message keeps its count whatever the outcome; removing it
    // is a separate step for the caller.
    const PASSTHRU_MSG stView = WithoutHeaderCount(stMsg);
    return IsMsgValid(&stView) ? STATUS_NOERROR : ERR_INVALID_MSG;
}

void CISO14230::RemoveHeaderCount(PASSTHRU_MSG* pMsg)
{
    // Needs a message that CheckCountedMsg has accepted, which ensures a buffer and at least one
    // byte. It must run once per message: a second run would take the format byte away. The ranges
    // overlap, hence memmove.
    std::memmove(pMsg->pucDataBuffer, pMsg->pucDataBuffer + 1, pMsg->ulDataSize - 1);
    --pMsg->ulDataSize;
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CISO14230::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    LogTrace(TraceFile(), "vReadMsgs()", TRACE_COMMENT, "Start");
    return ReadGuarded(pMsgs, pulNumMsgs, ulTimeout);
}

uint32_t CISO14230::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    // The pointers are tested before the loop reads *pulNumMsgs. A count of 0 passes both loops
    // untouched and is left to the base to answer.
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // Every message is checked before any loses its count, so that a refused
    // batch leaves the caller's messages as they were.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        const uint32_t ulResult = CheckCountedMsg(pMsgs[i], pszFunction);
        if (ulResult != STATUS_NOERROR) {
            return Returned(pszFunction, ulResult);
        }
    }
    // From here on the caller's records hold the messages without their counts, whatever the base
    // answers, so sending the same records again needs the counts put back.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        RemoveHeaderCount(&pMsgs[i]);
    }
    return Returned(pszFunction, CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CISO14230::StartPeriodic(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                  const uint32_t* pulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    if (pMsg == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // As for a write, the check comes before the count is removed, so a refused message stays as
    // the caller built it.
    const uint32_t ulCheck = CheckCountedMsg(*pMsg, pszFunction);
    if (ulCheck != STATUS_NOERROR) {
        return Returned(pszFunction, ulCheck);
    }
    RemoveHeaderCount(pMsg);
    // Both public forms meet here; a null channel pointer selects the base overload that takes no
    // channel id.
    const uint32_t ulResult = pulChannelID != nullptr
                                  ? CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, *pulChannelID)
                                  : CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval);
    return Returned(pszFunction, ulResult);
}

uint32_t CISO14230::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return StartPeriodic(pMsg, pulMsgID, ulTimeInterval, nullptr);
}

uint32_t CISO14230::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                      uint32_t ulChannelID)
{
    // The pointer is to this call's own parameter, which is enough because StartPeriodic reads it
    // before returning.
    return StartPeriodic(pMsg, pulMsgID, ulTimeInterval, &ulChannelID);
}

uint32_t CISO14230::vStopPeriodicMsg(uint32_t ulMsgID)
{
    LogTrace(TraceFile(), "vStopPeriodicMsg()", TRACE_COMMENT, "Start");
    // Stopping asks for no pins, unlike starting: the base alone judges the id.
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CISO14230::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    LogTrace(TraceFile(), "vStopPeriodicMsg()", TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID));
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CISO14230::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                    const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    if (pMask == nullptr || pPattern == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // Both messages must carry the id the channel was connected with. On the pin-switched code
    // that is the pin-switched id, which matches the id that ReceiveMessage writes into incoming
    // messages.
    if (pMask->ulProtocolID != m_ulProtocolID || pPattern->ulProtocolID != m_ulProtocolID) {
        LogTrace(TraceFile(), pszFunction, TRACE_ERROR, "Protocol ID mismatch");
        return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        // Logged as the filter-id refusal, answered as a failure.
        return RefuseFilterType(ProtocolWord(), ERR_FAILED);
    }
    // The filter object is made only when a first filter is started, which is why ReceiveMessage
    // tests the pointer. Until then received messages are not delivered.
    CreateFilterIfAbsent();
    return Returned(pszFunction,
                    CProtocolBase::vStartMsgFilter(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID));
}

uint32_t CISO14230::vStopMsgFilter(uint32_t ulFilterID)
{
    LogTrace(TraceFile(), "vStopMsgFilter()", TRACE_COMMENT, "Start");
    return Returned("vStopMsgFilter()", CProtocolBase::vStopMsgFilter(ulFilterID));
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CISO14230::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    // The two callers have separate ioctl tables: the application's own requests on one side, the
    // library's on the other. In the application's table SET_CONFIG tests the pins itself, entry
    // by entry.
    if (!bInternal) {
        return ApplicationIoctl(ulIoctlID, pInput, pOutput);
    }
    // The pin guard answers every ioctl of the layer but SET_CONFIG, which
    // chooses the pins.
    if (ulIoctlID != SET_CONFIG) {
        const uint32_t ulGuard = PinGuard(pszFunction);
        if (ulGuard != STATUS_NOERROR) {
            return ulGuard;
        }
    }
    return Returned(pszFunction, InternalIoctl(ulIoctlID, pInput, pOutput));
}

uint32_t CISO14230::InternalIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    uint32_t ulResult = STATUS_NOERROR;
    // The clear ioctls are tried first; ulResult is meaningful only if the helper reports that it
    // handled the id.
    if (RunClearIoctl(ulIoctlID, &ulResult)) {
        return ulResult;
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        return GetConfig(static_cast<SCONFIG_LIST*>(pInput), true);
    case SET_CONFIG:
        return SetConfig(static_cast<SCONFIG_LIST*>(pInput), true);
    case FIVE_BAUD_INIT:
        return FiveBaudInit(pInput, pOutput);
    case FAST_INIT:
        return InternalFastInit(pInput, pOutput);
    case KLINERP_IOCTL_06:
        // This ioctl depends on the build for the library's own calls, whereas ApplicationIoctl
        // takes it in every build.
        if (!RP1210Build().bKLineWrapperForms) {
            return ERR_NOT_SUPPORTED;
        }
        return Ioctl06(pInput);
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        // A null request passes this test and is left to StartRepeatChecked. Otherwise the message
        // must be valid without a header count, as IsMsgValid reads it from its first byte.
        if (pInput != nullptr && !IsRepeatRequestValid(*static_cast<const SREPEAT_MSG_REQUEST*>(pInput))) {
            return ERR_INVALID_MSG;
        }
        // Checked above: the base only makes the repeat table.
        return StartRepeatChecked(pInput, pOutput, [](const PASSTHRU_MSG*) { return true; });
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        return CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput, true);
    default:
        return ERR_NOT_SUPPORTED;
    }
}

uint32_t CISO14230::ApplicationIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    // Cases that break have replaced this value and leave through the trace lines at the end; the
    // direct returns bypass them.
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput), false);
        break;
    case SET_CONFIG:
        ulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput), false);
        break;
    case FIVE_BAUD_INIT:
        ulResult = FiveBaudInit(pInput, pOutput);
        break;
    case FAST_INIT:
        if (!ServesApplicationFastInit()) {
            return ERR_NOT_SUPPORTED;
        }
        ulResult = ByteArrayFastInit(static_cast<const SBYTE_ARRAY*>(pInput), static_cast<SBYTE_ARRAY*>(pOutput));
        break;
    case KLINERP_IOCTL_06: {
        // The early refusals answer without an exit line.
        const uint32_t ulCheck = CheckIoctl06(static_cast<const SBYTE_ARRAY*>(pInput));
        if (ulCheck != STATUS_NOERROR) {
            return ulCheck;
        }
        ulResult = CProtocolBase::vIoctl(KLINERP_IOCTL_06, pInput, nullptr, false);
        break;
    }
    default:
        return ERR_NOT_SUPPORTED;
    }
    // Called for its effect alone; the result that goes back is ulResult itself.
    Returned(pszFunction, ulResult);
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "End");
    return ulResult;
}

uint32_t CISO14230::CheckIoctl06(const SBYTE_ARRAY* pBytes)
{
    if (pBytes == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // The length is tested before the byte pointer, so an array of 0 bytes answers ERR_INVALID_MSG
    // even when its pointer is null.
    if (pBytes->ulNumOfBytes != 1) {
        return ERR_INVALID_MSG;
    }
    if (pBytes->pucBytePtr == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // The limit itself is still accepted; only larger values are refused.
    return pBytes->pucBytePtr[0] > KLINERP_IOCTL_06_MAX ? ERR_NOT_SUPPORTED : STATUS_NOERROR;
}

uint32_t CISO14230::Ioctl06(void* pInput)
{
    const uint32_t ulCheck = CheckIoctl06(static_cast<const SBYTE_ARRAY*>(pInput));
    return ulCheck != STATUS_NOERROR ? ulCheck : CProtocolBase::vIoctl(KLINERP_IOCTL_06, pInput, nullptr, false);
}

uint32_t CISO14230::FiveBaudInit(void* pInput, void* pOutput)
{
    // Both arrays are checked before the base is called, so a refused request does not reach the
    // adapter.
    const uint32_t ulResult =
        CheckKLineFiveBaudInitParams(static_cast<const SBYTE_ARRAY*>(pInput), static_cast<const SBYTE_ARRAY*>(pOutput));
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    return CProtocolBase::vIoctl(FIVE_BAUD_INIT, pInput, pOutput, true);
}

uint32_t CISO14230::InternalFastInit(void* pInput, void* pOutput)
{
    return ByteArrayFastInit(static_cast<const SBYTE_ARRAY*>(pInput), static_cast<SBYTE_ARRAY*>(pOutput));
}

uint32_t CISO14230::ByteArrayFastInit(const SBYTE_ARRAY* pInput, SBYTE_ARRAY* pOutput)
{
    // An array without a byte pointer is allowed as long as its count is 0. Either array may also
    // be missing altogether: no input means no request message, and no output means the reply is
    // dropped.
    if ((pInput != nullptr && pInput->ulNumOfBytes != 0 && pInput->pucBytePtr == nullptr) ||
        (pOutput != nullptr && pOutput->ulNumOfBytes != 0 && pOutput->pucBytePtr == nullptr)) {
        return ERR_NULL_PARAMETER;
    }
    // The request is built in a copy, because the caller's array is read-only here while
    // RemoveHeaderCount shifts bytes in place. The vector has to live until the device call is
    // done, as stRequest only points into it.
    std::vector<uint8_t> vecRequest;
    PASSTHRU_MSG stRequest = {};
    if (pInput != nullptr) {
        // The wrapper's form: the bytes are the message itself, no longer
        // than a message record's data area.
        const bool bWrapperForm = RP1210Build().bKLineWrapperForms;
        const uint32_t ulLimit = RP1210Build().ulMessageDataLimit;
        // A limit of 0 switches this test off. It comes before the copy, so an overlong request
        // costs no allocation.
        if (bWrapperForm && ulLimit != 0 && pInput->ulNumOfBytes > ulLimit) {
            LogTrace(TraceFile(), "vIoctl()", TRACE_ERROR, "FAST_INIT request of %u bytes is too long",
                     pInput->ulNumOfBytes);
            return ERR_INVALID_MSG;
        }
        vecRequest.assign(pInput->pucBytePtr, pInput->pucBytePtr + pInput->ulNumOfBytes);
        stRequest.ulProtocolID = m_ulProtocolID;
        stRequest.ulDataSize = pInput->ulNumOfBytes;
        stRequest.ulDataBufferSize = pInput->ulNumOfBytes;
        stRequest.pucDataBuffer = vecRequest.data();
        // The forms differ only in the leading count: the wrapper passes 81 10 F1 81, the other
        // form 03 81 10 F1 81. If the checks accept them, both reach the device as 81 10 F1 81.
        if (bWrapperForm) {
            if (!IsMsgValid(&stRequest)) {
                return ERR_INVALID_MSG;
            }
        } else {
            if (CheckCountedMsg(stRequest, "vIoctl()") != STATUS_NOERROR) {
                return ERR_INVALID_MSG;
            }
            RemoveHeaderCount(&stRequest);
        }
    }
    std::vector<uint8_t> vecReply(KLINERP_FAST_INIT_REPLY_SIZE);
    PASSTHRU_MSG stResponse = {};
    stResponse.ulProtocolID = m_ulProtocolID;
    stResponse.pucDataBuffer = vecReply.data();
    stResponse.ulDataBufferSize = KLINERP_FAST_INIT_REPLY_SIZE;
    // Without input the device gets a null request rather than an empty message. The reply record
    // is passed in either case, even if the caller wants no reply.
    const uint32_t ulResult = DeviceFastInit(pInput != nullptr ? &stRequest : nullptr, &stResponse);
    if (ulResult != STATUS_NOERROR) {
        LogTrace(TraceFile(), "vIoctl()", TRACE_ERROR, "returned 0x%02X", ulResult);
        return ulResult;
    }
    if (pOutput != nullptr) {
        // The reply as far as the caller's array holds it.
        const uint32_t ulReply = std::min(stResponse.ulDataSize, static_cast<uint32_t>(KLINERP_FAST_INIT_REPLY_SIZE));
        // The caller's count gives the room on entry and the bytes copied on return. A 7-byte
        // reply to an array of 10 sets the count to 7; with an array of 4 the count stays 4 and
        // the first 4 bytes are copied. As ulReply is capped at the reply buffer's size, the copy
        // below stays inside vecReply.
        if (ulReply <= pOutput->ulNumOfBytes) {
            pOutput->ulNumOfBytes = ulReply;
        }
        if (pOutput->ulNumOfBytes != 0) {
            std::memcpy(pOutput->pucBytePtr, vecReply.data(), pOutput->ulNumOfBytes);
        }
    }
    return STATUS_NOERROR;
}

uint32_t CISO14230::DeviceFastInit(PASSTHRU_MSG* pInput, PASSTHRU_MSG* pOutput)
{
    if (pOutput != nullptr) {
        return CProtocolBase::vIoctl(FAST_INIT, pInput, pOutput, true);
    }
    // The device makes the request only with a record for the reply.
    std::vector<uint8_t> vecReply(KLINERP_FAST_INIT_REPLY_SIZE);
    // This reply is discarded on return; the caller learns only the status.
    PASSTHRU_MSG stResponse = {};
    stResponse.ulProtocolID = m_ulProtocolID;
    stResponse.pucDataBuffer = vecReply.data();
    stResponse.ulDataBufferSize = KLINERP_FAST_INIT_REPLY_SIZE;
    return CProtocolBase::vIoctl(FAST_INIT, pInput, &stResponse, true);
}

bool CISO14230::IsRepeatRequestValid(const SREPEAT_MSG_REQUEST& stRequest) const
{
    // The response mask and pattern need not be messages of the protocol.
    return IsMsgValid(&stRequest.stMessage);
}

// ---- Configuration ----------------------------------------------------------------------

const SKLineParamRow* CISO14230::FindParam(uint32_t ulParameter) const
{
    return FindKLineParam(ulParameter);
}

bool CISO14230::IsApplicationParam(uint32_t ulParameter) const
{
    return std::find(std::begin(kApplicationParams), std::end(kApplicationParams), ulParameter) !=
           std::end(kApplicationParams);
}

CRxGatedChannel::PinCheck CISO14230::PinRule(bool bJ1939) const
{
    (void)bJ1939;  // the K line has no J1939 pins
    return &CheckPinWord;
}

uint32_t CISO14230::GetConfig(SCONFIG_LIST* pList, bool bInternal)
{
    // Each entry of the list is served on its own by the lambda, which carries the form of the
    // call along to GetConfigEntry.
    return ForEachConfig(pList, ProtocolWord(),
                         [this, bInternal](SCONFIG& stConfig) { return GetConfigEntry(stConfig, bInternal); });
}

uint32_t CISO14230::GetConfigEntry(SCONFIG& stConfig, bool bInternal) const
{
    const uint32_t ulParameter = stConfig.ulParameter;
    if (!bInternal) {
        // An application reads only parameters that are both in its list and in the table. The
        // data rate, echo setting and pins are not in that list, so the switch further down serves
        // the library's own calls alone.
        const SKLineParamRow* pRow = IsApplicationParam(ulParameter) ? FindParam(ulParameter) : nullptr;
        if (pRow == nullptr) {
            return ERR_NOT_SUPPORTED;
        }
        // The row holds a pointer to a member, which picks the field of m_stConfig that belongs to
        // this parameter.
        stConfig.ulValue = m_stConfig.*pRow->pusMember;
        return STATUS_NOERROR;
    }
    // These three are kept outside the 16-bit table fields, so they are answered before the table
    // is searched.
    switch (ulParameter) {
    case KLINE_PARAM_DATA_RATE:
        stConfig.ulValue = m_stConfig.ulDataRate;
        return STATUS_NOERROR;
    case KLINERP_PARAM_LOOPBACK:
        stConfig.ulValue = m_bLoopback ? 1 : 0;
        return STATUS_NOERROR;
    case KLINERP_PARAM_J1962_PINS:
        // Only a channel connected with the pin-switched code has a pin word to report.
        if (m_ulProtocolID != PinSwitchedID()) {
            return ERR_NOT_SUPPORTED;
        }
        stConfig.ulValue = m_ulJ1962Pins;
        return STATUS_NOERROR;
    default:
        break;
    }
    const SKLineParamRow* pRow = FindParam(ulParameter);
    if (pRow == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    stConfig.ulValue = m_stConfig.*pRow->pusMember;
    return STATUS_NOERROR;
}

uint32_t CISO14230::SetConfig(SCONFIG_LIST* pList, bool bInternal)
{
    return ForEachConfig(pList, ProtocolWord(), [this, bInternal](SCONFIG& stConfig) {
        LogTrace(TraceFile(), "SetConfig()", TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        LogTrace(TraceFile(), "SetConfig()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        return SetConfigEntry(stConfig, bInternal);
    });
}

uint32_t CISO14230::SetConfigEntry(SCONFIG& stConfig, bool bInternal)
{
    const uint32_t ulParameter = stConfig.ulParameter;
    // Handled ahead of the pin guard: this entry is the one that sets the pins, and behind the
    // guard it could not be reached while they are missing.
    if (ulParameter == KLINERP_PARAM_J1962_PINS) {
        return bInternal ? SetPins(stConfig, false) : ERR_NOT_SUPPORTED;
    }
    // Without pins only J1962_PINS is taken, in either form.
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    const SKLineParamRow* pRow = FindParam(ulParameter);
    const bool bWrapperForm = RP1210Build().bKLineWrapperForms;
    // An application's entry must be in its list and have a table row; it then skips the other
    // branches and goes to the 16-bit part at the end. The exception is DATA_RATE in a build with
    // the wrapper forms, if AppliesDataRate() agrees: it takes the same branch as the library's
    // own calls.
    if (!bInternal && !(bWrapperForm && ulParameter == KLINE_PARAM_DATA_RATE && AppliesDataRate())) {
        if (pRow == nullptr || !IsApplicationParam(ulParameter)) {
            return ERR_NOT_SUPPORTED;
        }
    } else if (ulParameter == KLINE_PARAM_DATA_RATE) {
        uint32_t ulResult = CheckKLineDataRate(stConfig.ulValue);
        if (ulResult == STATUS_NOERROR) {
            ulResult = SendConfig(&stConfig);
        }
        // Both copies of the rate change together, and only after the adapter has accepted it. If
        // the check or the adapter refuses, GET_CONFIG goes on reporting the former rate.
        if (ulResult == STATUS_NOERROR) {
            m_stConfig.ulDataRate = stConfig.ulValue;
            m_ulBaudRate = stConfig.ulValue;
        }
        return ulResult;
    } else if (ulParameter == KLINERP_PARAM_LOOPBACK) {
        // The echo setting holds from now on; the adapter is told after.
        const uint32_t ulResult = SetLoopback(stConfig.ulValue);
        return ulResult == STATUS_NOERROR ? SendConfig(&stConfig) : ulResult;
    } else if (ulParameter == KLINERP_PARAM_EXTRA_LENGTH) {
        const uint32_t ulResult = SendConfig(&stConfig);
        if (ulResult == STATUS_NOERROR) {
            // ReceiveMessage reads this length under the same lock through IsMsgValid. The adapter
            // is asked before the lock is taken, so received messages are not held up during that
            // call.
            std::lock_guard<std::mutex> gate(m_rxGate);
            m_ulExtraLength = stConfig.ulValue;
        }
        return ulResult;
    } else if (pRow == nullptr) {
        // W0 has no member here: the wrapper's timings include it, and it
        // is taken without effect.
        return bWrapperForm && ulParameter == KLINE_PARAM_W0 ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    }
    // A 16-bit parameter: checked, handed to the adapter where the table
    // says, and kept once the adapter took it, so that GET_CONFIG tells what
    // the adapter uses. An application's form hands every one of its own.
    uint32_t ulResult = CheckKLineParamValue(*pRow, stConfig.ulValue);
    // pRow is not null here, since the branches above have returned or required a row. A library
    // call for a row with bSent false is stored without asking the adapter, while the same
    // parameter from an application is sent.
    if (ulResult == STATUS_NOERROR && (pRow->bSent || !bInternal)) {
        ulResult = SendConfig(&stConfig);
    }
    if (ulResult == STATUS_NOERROR) {
        m_stConfig.*pRow->pusMember = static_cast<uint16_t>(stConfig.ulValue);
    }
    return ulResult;
}

// ---- Receive ----------------------------------------------------------------------------

void CISO14230::OnISO14230RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    // Tested before the cast, because there is no channel object to work with if either pointer is
    // missing.
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnISO14230RxMessage()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CISO14230*>(pChannel)->ReceiveMessage(pMsg);
}

uint8_t CISO14230::RecordHeaderByte(const PASSTHRU_MSG& stMsg) const
{
    // The format byte, plus a length byte when its length bits are 0, plus
    // the two addresses when its mode bits say so.
    if (stMsg.ulDataSize == 0) {
        // An empty message has no format byte to read; the answer is 1 without touching the
        // buffer, which may be null then.
        return 1;
    }
    const uint8_t ucFormat = stMsg.pucDataBuffer[0];
    // Examples: 0x80 has mode bits but no length, giving 1 + 1 + 2 = 4; 0x82 carries its length
    // and gives 3; 0x02 has neither extra and gives 1; 0x00 needs a length byte only and gives 2.
    return static_cast<uint8_t>(1 + ((ucFormat & kFormatLengthMask) == 0 ? 1 : 0) +
                                ((ucFormat & kFormatModeMask) != 0 ? 2 : 0));
}

void CISO14230::DeliverMessageLocked(const PASSTHRU_MSG& stMsg, bool bEcho)
{
    // A size without a buffer cannot be copied, so the message is dropped. A null buffer with size
    // 0 goes on and yields a record with a header count and no data.
    if (stMsg.pucDataBuffer == nullptr && stMsg.ulDataSize != 0) {
        return;
    }
    // Room for the largest record head, one byte for the header count and the data. The caller
    // must hold m_rxGate, as for the delivery below.
    CReadRecord record(stMsg, m_bLoopback, bEcho, READRECORD_HEAD_MAX + 1 + stMsg.ulDataSize);
    record.Append(RecordHeaderByte(stMsg));
    record.Append(stMsg.pucDataBuffer, stMsg.ulDataSize);
    DeliverRecordLocked(record);
}

void CISO14230::ReceiveMessage(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnISO14230RxMessage()";
    // Held until the function returns, which the Locked helpers called below depend on. It also
    // keeps a connect from changing the protocol id or pins in the middle of a message.
    std::lock_guard<std::mutex> gate(m_rxGate);
    // Messages are dropped without a trace while the gate is closed or reception is not enabled.
    if (!m_bRxGateOpen || m_ulRxEnabled == 0) {
        return;
    }
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Rx Message CallBack");
    // The message is relabelled before the repeat and filter comparisons, because the client's
    // filters were started with the pin-switched id. On the plain code the id is left as it came.
    if (m_ulProtocolID == PinSwitchedID()) {
        pMsg->ulProtocolID = m_ulProtocolID;
    }
    // An indication that a message has begun is handled first and ends here, so it reaches neither
    // the repeat comparison nor the filters. Depending on the build the client gets a record
    // without data or nothing.
    if ((pMsg->ulRxStatus & START_OF_MESSAGE) != 0) {
        LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Rx First Byte CALLBACK");
        if (RP1210Build().bKLineStartOfMessageRecord) {
            // The time stamp alone, and the echo byte of a received message.
            CReadRecord record(*pMsg, m_bLoopback, false, READRECORD_HEAD_MAX);
            DeliverRecordLocked(record);
        }
        return;
    }
    // Echoes of sent messages go to the client only while loopback is on. They bypass the filters
    // and do not count as an answer to a repeat message.
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        if (m_bLoopback) {
            DeliverMessageLocked(*pMsg, true);
        }
        return;
    }
    // Compared ahead of the filters, so an answer that no filter lets through can still be seen by
    // the repeat messages.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    const SFILTER_SELECTOR stPassAndBlock = {1, 1, 0};
    // Three conditions in order: a filter object exists, the message is valid, and the filters
    // want it. A channel without filters therefore delivers no received message, only echoes and
    // start indications.
    if (m_pFilterMsg != nullptr && IsMsgValid(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, stPassAndBlock)) {
        DeliverMessageLocked(*pMsg, false);
    }
}
