/*
 * Adapts the ISO 14230 channel to ISO 9141 by overriding the rules that decide which messages,
 * parameters, fast init requests and repeat requests pass. Everything else, disconnecting
 * included, is inherited. A record from the device enters through the static callback and goes on
 * to the inherited ReceiveMessage.
 */
#include "protocols/ISO9141.h"

#include "common/LogCall.h"

CISO9141::CISO9141(CDeviceBase* pDevice, CTraceLogFile* pTraceLog) : CISO14230(pDevice, pTraceLog)
{
    LogTrace("ISO9141", "CISO9141()", TRACE_COMMENT, "Start");
    // The base constructor has run by now, so this value replaces the one it left;
    // CheckFastInitMsg compares requests with it.
    m_ulProtocolID = ISO9141;
    LogTrace("ISO9141", "CISO9141()", TRACE_COMMENT, "End");
}

CISO9141::~CISO9141()
{
    LogTrace("ISO9141", "~CISO9141()", TRACE_COMMENT, "Start");
    // Disconnected here, while the class's own rules still answer.
    if (m_bConnected) {
        CISO14230::vDisconnect();
    }
    LogTrace("ISO9141", "~CISO9141()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CISO9141::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{ISO9141, ISO9141, 1}};
    static constexpr SChannelClassRow kRow = {"CISO9141", false, kIDs, 1, &CreateChannel<CISO9141>};
    return kRow;
}

void CISO9141::OnISO9141RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace("ISO9141", "OnISO9141RxMessage()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CISO9141*>(pChannel)->ReceiveMessage(pMsg);
}

bool CISO9141::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && IsISO9141MsgValid(*pMsg);
}

const SKLineParamRow* CISO9141::FindParam(uint32_t ulParameter, bool bGet) const
{
    // W0 is answered before the base class is asked, for reading and setting alike.
    if (ulParameter == KLINE_PARAM_W0) {
        return FindKLineW0Param();
    }
    // W5 is kept as W0: it may be set, but is not reported.
    if (ulParameter == KLINE_PARAM_W5 && bGet) {
        return nullptr;
    }
    return CISO14230::FindParam(ulParameter, bGet);
}

// The protocol id is checked first, then that the buffer holds the stated size: 5 bytes in a
// 4-byte buffer give ERR_INVALID_MSG. IsMsgValid is not applied, so a size of 0 passes.
uint32_t CISO9141::CheckFastInitMsg(const PASSTHRU_MSG& stMsg) const
{
    if (stMsg.ulProtocolID != m_ulProtocolID) {
        return ERR_MSG_PROTOCOL_ID;
    }
    return stMsg.ulDataBufferSize >= stMsg.ulDataSize ? STATUS_NOERROR : ERR_INVALID_MSG;
}

bool CISO9141::IsRepeatRequestValid(const SREPEAT_MSG_REQUEST& stRequest) const
{
    return IsMsgValid(&stRequest.stMessage) && IsMsgValid(&stRequest.stMask) && IsMsgValid(&stRequest.stPattern);
}

void CISO9141::LogRxMessage() const
{
    LogTrace("ISO9141", "OnISO9141RxMessage()", TRACE_COMMENT, "Rx Message CallBack");
}

void CISO9141::LogRxEcho() const
{
    LogTrace("ISO9141", "OnISO9141RxMessage()", TRACE_COMMENT, "Tx CALLBACK");
}
