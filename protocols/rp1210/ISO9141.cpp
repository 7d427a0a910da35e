/*
 * Supplies the rules that turn the K-line channel of CISO14230 into an ISO 9141 channel. The class
 * holds almost no flow of its own: the base class does the work and asks these overrides for the
 * protocol id, the pin check, the parameter rows and the receive callback. Received messages enter
 * through the static callback, which passes them to ReceiveMessage of the same object.
 */
#include "protocols/rp1210/ISO9141.h"

#include <algorithm>
#include <iterator>

#include "common/LogCall.h"
#include "rp1210/RP1210Build.h"

namespace {

const char kFile[] = "ISO9141.cpp";

// The parameters of an application's RP1210_Ioctl.
const uint32_t kApplicationParams[] = {
    KLINE_PARAM_P1_MAX, KLINE_PARAM_P3_MIN, KLINE_PARAM_P4_MIN,    KLINE_PARAM_W1,
    KLINE_PARAM_W2,     KLINE_PARAM_W3,     KLINE_PARAM_W4,        KLINE_PARAM_W5,
    KLINE_PARAM_PARITY, KLINE_PARAM_W0,     KLINE_PARAM_DATA_BITS, KLINE_PARAM_FIVE_BAUD_MOD,
};

// The J1962 pin words of the pin-switched code: the K line on pin 7 or 12
// without an L line, K on 7 with L on 15, or K on 15 alone.
const uint32_t kPinWords[] = {0x0700, 0x070F, 0x0C00, 0x0F00};

uint32_t CheckPinWord(uint32_t ulPins)
{
    // The whole word must match an entry: 0x070F passes, while 0x0F07, the same pins in the other
    // order, gets ERR_INVALID_IOCTL_VALUE.
    return std::find(std::begin(kPinWords), std::end(kPinWords), ulPins) != std::end(kPinWords)
               ? static_cast<uint32_t>(STATUS_NOERROR)
               : static_cast<uint32_t>(ERR_INVALID_IOCTL_VALUE);
}

// Every record of the channel carries this byte before the message.
const uint8_t kRecordHeaderByte = 1;

}  // namespace

CISO9141::CISO9141(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CISO14230(pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CISO9141()", TRACE_COMMENT, "Start");
    // The base constructor has already run, so this id replaces whatever it stored.
    m_ulProtocolID = ISO9141;
    LogTrace(kFile, "CISO9141()", TRACE_COMMENT, "End");
}

CISO9141::~CISO9141()
{
    LogTrace(kFile, "~CISO9141()", TRACE_COMMENT, "Start");
    // Disconnected here, while the class's own rules still answer.
    if (m_bConnected) {
        // Virtual calls made from this body still reach the overrides of CISO9141; once it ends,
        // the same calls would resolve to those of CISO14230.
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(kFile, "~CISO9141()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CISO9141::ClassRow()
{
    // Static, because the row is handed out by reference and points to this table. The 2 in the
    // row is the number of entries here and must change with them.
    static constexpr SChannelProtocolRange kIDs[] = {{ISO9141, ISO9141, 0},
                                                     {KLINERP_ISO9141_PS, KLINERP_ISO9141_PS, 0}};
    static constexpr SChannelClassRow kRow = {"CISO9141", false, kIDs, 2, &CreateChannelWithDataLog<CISO9141>};
    return kRow;
}

void CISO9141::OnISO9141RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnISO9141RxMessage()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CISO9141*>(pChannel)->ReceiveMessage(pMsg);
}

const char* CISO9141::TraceFile() const
{
    return kFile;
}

uint32_t CISO9141::PinSwitchedID() const
{
    return KLINERP_ISO9141_PS;
}

const char* CISO9141::ProtocolWord() const
{
    return "ISO9141";
}

uint32_t CISO9141::PlainProtocolID() const
{
    return ISO9141;
}

PROTOCOL_RX_CALLBACK CISO9141::RxCallback() const
{
    // OnISO9141RxMessage casts its channel to CISO9141, so this callback may be registered only
    // with an object of this class.
    return &CISO9141::OnISO9141RxMessage;
}

bool CISO9141::IsContentValid(const PASSTHRU_MSG& stMsg) const
{
    (void)stMsg;
    return true;
}

CRxGatedChannel::PinCheck CISO9141::PinRule(bool bJ1939) const
{
    (void)bJ1939;  // the K line has no J1939 pins
    return &CheckPinWord;
}

const SKLineParamRow* CISO9141::FindParam(uint32_t ulParameter) const
{
    // W0 gets its own lookup so that it does not end up in the row that serves W5.
    return ulParameter == KLINE_PARAM_W0 ? FindKLineOwnW0Param() : FindKLineParam(ulParameter);
}

bool CISO9141::IsApplicationParam(uint32_t ulParameter) const
{
    return std::find(std::begin(kApplicationParams), std::end(kApplicationParams), ulParameter) !=
           std::end(kApplicationParams);
}

uint32_t CISO9141::InternalFastInit(void* pInput, void* pOutput)
{
    // The build decides what the untyped pointers are taken for, byte arrays or message records.
    // The casts check nothing, so the caller must pass the form of its build.
    if (RP1210Build().bKLineWrapperForms) {
        return ByteArrayFastInit(static_cast<const SBYTE_ARRAY*>(pInput), static_cast<SBYTE_ARRAY*>(pOutput));
    }
    PASSTHRU_MSG* pRequest = static_cast<PASSTHRU_MSG*>(pInput);
    // A null request is allowed here and skips the id check; a request that is present must carry
    // the channel's own id.
    if (pRequest != nullptr && pRequest->ulProtocolID != m_ulProtocolID) {
        LogTrace(kFile, "vIoctl()", TRACE_ERROR, "Protocol ID mismatch");
        return ERR_MSG_PROTOCOL_ID;
    }
    return DeviceFastInit(pRequest, static_cast<PASSTHRU_MSG*>(pOutput));
}

bool CISO9141::IsRepeatRequestValid(const SREPEAT_MSG_REQUEST& stRequest) const
{
    return IsMsgValid(&stRequest.stMessage) && IsMsgValid(&stRequest.stMask) && IsMsgValid(&stRequest.stPattern);
}

uint8_t CISO9141::RecordHeaderByte(const PASSTHRU_MSG& stMsg) const
{
    (void)stMsg;
    return kRecordHeaderByte;
}
