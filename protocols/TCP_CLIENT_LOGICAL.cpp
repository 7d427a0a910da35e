/*
 * Supplies CEthernetTransport with the constant rule set for one kind of TCP channel and adds only
 * tracing and a closing disconnect; the transport behaviour itself comes from that base.
 */
#include "protocols/TCP_CLIENT_LOGICAL.h"

#include "common/LogCall.h"

namespace {

const char kFile[] = "TCP_CLIENT_LOGICAL";

// The values are matched by position, so their order must follow STRANSPORT_RULES. This set pairs
// false with a null last text, where the server set has true and the name of a listening socket
// query.
const CEthernetTransport::STRANSPORT_RULES kRules = {kFile,
                                                     "CTCP_CLIENT_LOGICAL",
                                                     "OnTCPClientLogicalRxMessage()",
                                                     {0x12001, 0x12004},
                                                     0x8206,
                                                     1,
                                                     65535,
                                                     1,
                                                     2000000,
                                                     true,
                                                     false,
                                                     "GET_SOCKET_STATE()",
                                                     nullptr};

}  // namespace

CTCP_CLIENT_LOGICAL::CTCP_CLIENT_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CEthernetTransport(kRules, pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CTCP_CLIENT_LOGICAL()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CTCP_CLIENT_LOGICAL()", TRACE_COMMENT, "End");
}

CTCP_CLIENT_LOGICAL::~CTCP_CLIENT_LOGICAL()
{
    LogTrace(kFile, "~CTCP_CLIENT_LOGICAL()", TRACE_COMMENT, "Start");
    // A channel destroyed while still connected is disconnected here, before the base destructor
    // runs.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CTCP_CLIENT_LOGICAL()", TRACE_COMMENT, "End");
}
