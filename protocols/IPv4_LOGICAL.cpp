/*
 * Gives the Ethernet logical base the constants of one protocol and adds the query for its address
 * record. The constructor passes one rules record to the base, GetAddressInfo sends the ioctl to
 * the device and traces a successful answer, and the destructor ends a connection that still
 * stands.
 */
#include "protocols/IPv4_LOGICAL.h"

#include <cstring>

#include "common/LogCall.h"

namespace {

const char kFile[] = "IPv4_LOGICAL";
const uint32_t kParams[] = {0x8069, 0x806A};

void OnIPv4_LOGICALRx(PASSTHRU_MSG*, CProtocolBase*)
{
    LogTrace(kFile, "OnIPv4_LOGICALRx()", TRACE_COMMENT, "Rx CALLBACK End");
}

const CEthernetLogical::SLOGICAL_RULES kRules = {kFile,
                                                 CIPv4_LOGICAL::kProtocolID,
                                                 kParams,
                                                 sizeof(kParams) / sizeof(kParams[0]),
                                                 CIPv4_LOGICAL::kAddressInfoIoctl,
                                                 &OnIPv4_LOGICALRx};

}  // namespace

CIPv4_LOGICAL::CIPv4_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CEthernetLogical(kRules, pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CIPv4_LOGICAL()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CIPv4_LOGICAL()", TRACE_COMMENT, "End");
}

CIPv4_LOGICAL::~CIPv4_LOGICAL()
{
    LogTrace(kFile, "~CIPv4_LOGICAL()", TRACE_COMMENT, "Start");
    // During destruction a virtual call no longer reaches a derived class, so this runs the
    // vDisconnect known at this level.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CIPv4_LOGICAL()", TRACE_COMMENT, "End");
}

uint32_t CIPv4_LOGICAL::GetAddressInfo(void* pInput, void* pOutput)
{
    // Tested before the device is asked, because the trace below reads through it.
    const auto* pucInfo = static_cast<const uint8_t*>(pOutput);
    if (pucInfo == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const uint32_t ulResult = DeviceIoctl(kAddressInfoIoctl, pInput, pOutput);
    if (ulResult == STATUS_NOERROR) {
        const uint8_t* p = pucInfo;
        // The trace reads 13 bytes: four each from offsets 0, 4 and 8, then the type at 12. The
        // caller's buffer must hold at least that many.
        LogTrace(kFile, "IP4GetAddressInfo()", TRACE_COMMENT,
                 "IP4HostAddress 0x%02X 0x%02X 0x%02X 0x%02X IP4SubnetMask 0x%02X 0x%02X 0x%02X 0x%02X "
                 "IP4DefaultGateway 0x%02X 0x%02X 0x%02X 0x%02X Type 0x%02X",
                 p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12]);
    }
    return Exit("vIoctl()", ulResult);
}
