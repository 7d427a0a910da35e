/*
 * Sets up vehicle Ethernet transport for UDP datagrams by handing CEthernetTransport a constant
 * rules table; the working methods are inherited.
 */
#include "protocols/UDP_LOGICAL.h"

#include "common/LogCall.h"

namespace {

const char kFile[] = "UDP_LOGICAL";

const CEthernetTransport::STRANSPORT_RULES kRules = {
    kFile,   "CUDP_LOGICAL", "OnUDPLogicalRxMessage()", {0x12000, 0x12003}, 0x8205, 6, 65507, 6, 65507, false, true,
    nullptr, nullptr};

}  // namespace

CUDP_LOGICAL::CUDP_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CEthernetTransport(kRules, pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CUDP_LOGICAL()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CUDP_LOGICAL()", TRACE_COMMENT, "End");
}

CUDP_LOGICAL::~CUDP_LOGICAL()
{
    LogTrace(kFile, "~CUDP_LOGICAL()", TRACE_COMMENT, "Start");
    // A channel still connected is closed here, before the base part it needs is destroyed.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CUDP_LOGICAL()", TRACE_COMMENT, "End");
}
