/*
 * Supplies CEthernetTransport with the rule set of the accepting kind of TCP channel and
 * disconnects on destruction if needed.
 */
#include "protocols/TCP_SERVER_LOGICAL.h"

#include "common/LogCall.h"

namespace {

const char kFile[] = "TCP_SERVER_LOGICAL";

// Matched by position with STRANSPORT_RULES; true and the listening socket text belong together,
// and the client set has false and null there.
const CEthernetTransport::STRANSPORT_RULES kRules = {
    kFile, "CTCP_SERVER_LOGICAL", "OnTCPServerLogicalRxMessage()", {0x12002, 0x12005}, 0x8207, 6, 4128, 6, 4128, true,
    true,  "GET_SOCKET_STATE()",  "GET_LISTENING_SOCKET_STATE()"};

}  // namespace

CTCP_SERVER_LOGICAL::CTCP_SERVER_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CEthernetTransport(kRules, pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CTCP_SERVER_LOGICAL()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CTCP_SERVER_LOGICAL()", TRACE_COMMENT, "End");
}

CTCP_SERVER_LOGICAL::~CTCP_SERVER_LOGICAL()
{
    LogTrace(kFile, "~CTCP_SERVER_LOGICAL()", TRACE_COMMENT, "Start");
    // Runs before the base is destroyed, and only for a channel still connected.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CTCP_SERVER_LOGICAL()", TRACE_COMMENT, "End");
}
