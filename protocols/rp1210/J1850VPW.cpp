/*
 * Runs a J1850 VPW client's channel by giving CJ1850Channel its link description, size rule and
 * receive callback. The device calls OnJ1850VPWRxMessage, which passes the frame to ReceiveFrame
 * on the channel. There, under m_rxGate, a break changes the data rate and ends, while echoes and
 * received frames go on to the base class.
 */
#include "protocols/rp1210/J1850VPW.h"

#include "common/LogCall.h"
#include "common/TraceLogFile.h"

namespace {

const char kFile[] = "J1850VPW";
const char kRxSource[] = "J1850";
const char kRxFunction[] = "OnJ1850VPWRxMessage()";

const SJ1850ClassInfo kInfo = {
    J1850VPW, &J1850VpwLink, kFile, "J1850VPW", &CJ1850VPW::OnJ1850VPWRxMessage, RP1210J1850_MAX_SEND_SIZE};

}  // namespace

CJ1850VPW::CJ1850VPW(CDeviceBase* pDevice, CTraceLogFile* pTraceLog) : CJ1850Channel(pDevice, pTraceLog, kInfo)
{
    LogTrace(kFile, "CJ1850VPW()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CJ1850VPW()", TRACE_COMMENT, "End");
}

CJ1850VPW::~CJ1850VPW()
{
    LogTrace(kFile, "~CJ1850VPW()", TRACE_COMMENT, "Start");
}

const SChannelClassRow& CJ1850VPW::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{J1850VPW, J1850VPW, 0}};
    static constexpr SChannelClassRow kRow = {"CJ1850VPW", false, kIDs, 1, &CreateChannel<CJ1850VPW>};
    return kRow;
}

bool CJ1850VPW::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    // The null test comes first because the size is read from the message. Both size conditions
    // must hold, so anything shorter than the header is refused whatever the VPW size rule says.
    return pMsg != nullptr && pMsg->ulDataSize >= J1850RULES_HEADER_SIZE && IsJ1850VpwMsgSize(pMsg->ulDataSize);
}

void CJ1850VPW::OnJ1850VPWRxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kRxSource, kRxFunction, TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CJ1850VPW*>(pChannel)->ReceiveFrame(pMsg);
}

void CJ1850VPW::ReceiveFrame(PASSTHRU_MSG* pMsg)
{
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!IsReceivingLocked()) {
        return;
    }
    // Tested before the echo bit, so a message with the break bit set ends here whatever other
    // bits it carries.
    if ((pMsg->ulRxStatus & RX_BREAK) != 0) {
        LogTrace(kRxSource, kRxFunction, TRACE_COMMENT, "Rx Break CALLBACK");
        // After a break the bus is back at normal speed; nothing is queued.
        m_ulBaudRate = J1850RULES_VPW_BREAK_RATE;
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        TakeEchoLocked(pMsg);
        return;
    }
    if (m_pTraceLog != nullptr && m_pTraceLog->IsOpen()) {
        TraceJ1850VpwRx(kRxSource, kRxFunction, *pMsg);
    }
    TakeFrameLocked(pMsg);
}
