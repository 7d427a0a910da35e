/*
 * Adapts the ISO 15765 logical channel to single-wire CAN, mainly by translating protocol codes
 * and narrowing what the base accepts. Codes come from two families, raw single-wire CAN and
 * single-wire ISO 15765, and SWIsoCodeOf brings both to the second. A connect may replace the code
 * before the base does the real work. On receive, speed indications are picked out by their status
 * bits and written to the ring directly, while other messages go back to the caller.
 */
#include "protocols/SWISO15765_LOGICAL.h"

#include <cstdio>

#include "common/CircBuffer.h"
#include "common/LogCall.h"
#include "protocols/CANRules.h"
#include "protocols/SWCAN.h"

namespace {

const char kFile[] = "SWISO15765_LOGICAL";
const char kClassFile[] = "CSWISO15765_LOGICAL";

// True for the J1962 pin 1 alone, the single-wire pin.
bool IsSingleWirePin(const RESOURCE_STRUCT& stResource)
{
    // The count and the pointer are tested before the first entry is read. A list with pin 1 and a
    // second pin does not match.
    return stResource.ulConnector == SWCAN_J1962_CONNECTOR && stResource.ulNumOfResources == 1 &&
           stResource.pulResourceListPtr != nullptr && stResource.pulResourceListPtr[0] == SWCAN_PIN;
}

}  // namespace

CSWISO15765_LOGICAL::CSWISO15765_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CISO15765_LOGICAL(pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CSWISO15765_LOGICAL()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CSWISO15765_LOGICAL()", TRACE_COMMENT, "End");
}

CSWISO15765_LOGICAL::~CSWISO15765_LOGICAL()
{
    LogTrace(kFile, "~CSWISO15765_LOGICAL()", TRACE_COMMENT, "Start");
    // Disconnecting here, not in the base destructor, keeps this class's overrides in force while
    // the disconnect runs.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CSWISO15765_LOGICAL()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CSWISO15765_LOGICAL::ClassRow()
{
    // Both tables are static because the row points to kIDs and the caller keeps a reference to
    // the row. The 2 in kRow counts the entries of kIDs, so the two change together.
    static constexpr SChannelProtocolRange kIDs[] = {{SWISO15765_PS, SWISO15765_PS, 1},
                                                     {SWISO15765_CH1, SWISO15765_CH1, 1}};
    static constexpr SChannelClassRow kRow = {"CSWISO15765_LOGICAL", true, kIDs, 2,
                                              &CreateChannelWithDataLog<CSWISO15765_LOGICAL>};
    return kRow;
}

uint32_t CSWISO15765_LOGICAL::SWIsoCodeOf(uint32_t ulProtocolID)
{
    if (IsSWISO15765Id(ulProtocolID)) {
        return ulProtocolID;
    }
    if (ulProtocolID == SWCAN_PS) {
        return SWISO15765_PS;
    }
    if (ulProtocolID >= SWCAN_CH1 && ulProtocolID <= SWCAN_CH12) {
        // The reverse of SWCANCounterpart: SWCAN_CH1 + 3 gives SWISO15765_CH1 + 3.
        return SWISO15765_CH1 + (ulProtocolID - SWCAN_CH1);
    }
    return 0;
}

uint32_t CSWISO15765_LOGICAL::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                       RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK pfnRxCallback,
                                       CProtocolBase* pOwner, void* pvDescriptor)
{
    // The code is translated before the comparison, so SWCAN_PS on pin 1 is redirected just as
    // SWISO15765_PS is. Without that pin the id goes to the base unchanged.
    const bool bOnPin = SWIsoCodeOf(ulProtocolID) == SWISO15765_PS && IsSingleWirePin(stResource);
    const uint32_t ulCode = bOnPin ? static_cast<uint32_t>(SWISO15765_CH1) : ulProtocolID;
    return CISO15765_LOGICAL::vConnect(ulCode, ulFlags, ulBaudRate, stResource, pfnRxCallback, pOwner, pvDescriptor);
}

uint32_t CSWISO15765_LOGICAL::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    switch (ulIoctlID) {
    case PROTOCOLBASE_IOCTL_START_REPEAT:
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Start");
        return Returned("vIoctl()", ERR_NOT_SUPPORTED);
    default:
        return CISO15765_LOGICAL::vIoctl(ulIoctlID, pInput, pOutput);
    }
}

const CISO15765_LOGICAL::SParamRow* CSWISO15765_LOGICAL::ParamRowOf(uint32_t ulParameter) const
{
    // No 0x805E: the physical channel's SET_CONFIG passes on the loopback only.
    if (ulParameter == ISO15765_LOGICAL_PARAM_805E) {
        return nullptr;
    }
    return CISO15765_LOGICAL::ParamRowOf(ulParameter);
}

bool CSWISO15765_LOGICAL::IsPinGuarded() const
{
    // KeepConnectValuesLocked sets the flag, which lifts the guard for SWISO15765_PS; other codes
    // are not guarded.
    return m_ulProtocolID == SWISO15765_PS && !m_bJ1962PinsSet;
}

void CSWISO15765_LOGICAL::FormatLogTexts(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, false, 0};
    const bool bIso = IsSWISO15765Id(ulCode);
    // The formatter is given the raw CAN code, so an ISO 15765 code is converted first. The
    // protocol text it writes is then replaced below, and that order must stay.
    FormatSWCANChannelText(bIso ? SWCANCounterpart(ulCode) : ulCode, stPins, pszChannel, pszProtocol, nSize);
    if (bIso) {
        std::snprintf(pszProtocol, nSize, "%s", "SWISO15765");
    }
}

bool CSWISO15765_LOGICAL::TakesIndicationLocked(PASSTHRU_MSG* pMsg)
{
    if ((pMsg->ulRxStatus & (SWCAN_CAN_HS_RX | SWCAN_CAN_NS_RX)) == 0) {
        return false;
    }
    LogTrace(kClassFile, "OnSWISO15765Rx()", TRACE_COMMENT,
             (pMsg->ulRxStatus & SWCAN_CAN_NS_RX) != 0 ? "SWISO15765_CAN_NS_RX" : "SWISO15765_CAN_HS_RX");
    // The channel's records carry the logical protocol id; so do these.
    pMsg->ulProtocolID = ISO15765_LOGICAL;
    // Without a ring the indication is dropped, yet the answer is still true, so the caller does
    // not treat it as an ordinary record.
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
    return true;
}
