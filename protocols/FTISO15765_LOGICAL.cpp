/*
 * Provides the logical-channel form of ISO 15765 on the fault-tolerant bus. A connect first turns
 * a pin-select id and its pins into a numbered channel code where it can, then leaves the work to
 * the base class. The remaining overrides limit the parameters, guard channels without pins and
 * translate ids for the log texts.
 */
#include "protocols/FTISO15765_LOGICAL.h"

#include <cstdio>

#include "common/LogCall.h"
#include "protocols/CANRules.h"
#include "protocols/FTCAN.h"

namespace {

const char kFile[] = "FT_ISO15765_LOGICAL";

// The fault-tolerant CAN code of the pins of a connect's resources; 0 for
// any other resources.
uint32_t FTCanCodeOfPins(const RESOURCE_STRUCT& stResource)
{
    // The count and pointer are tested before the list is read. Order matters below: pins 1 and 9
    // give FTCAN_CH1, 9 and 1 give 0.
    if (stResource.ulConnector != 1 || stResource.ulNumOfResources != 2 || stResource.pulResourceListPtr == nullptr) {
        return 0;
    }
    const uint32_t ulFirst = stResource.pulResourceListPtr[0];
    const uint32_t ulSecond = stResource.pulResourceListPtr[1];
    if (ulFirst == 1 && ulSecond == 9) {
        return FTCAN_CH1;
    }
    return ulFirst == 3 && ulSecond == 11 ? static_cast<uint32_t>(FTCAN_CH2) : 0;
}

}  // namespace

CFTISO15765_LOGICAL::CFTISO15765_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CISO15765_LOGICAL(pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CFTISO15765_LOGICAL()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CFTISO15765_LOGICAL()", TRACE_COMMENT, "End");
}

CFTISO15765_LOGICAL::~CFTISO15765_LOGICAL()
{
    LogTrace(kFile, "~CFTISO15765_LOGICAL()", TRACE_COMMENT, "Start");
    // Done at this level because the overrides are gone by the time the base destructor runs.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CFTISO15765_LOGICAL()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CFTISO15765_LOGICAL::ClassRow()
{
    // The ids come in two ranges, the pin-select id and CH1 to CH2; the 2 in the row must match
    // their number.
    static constexpr SChannelProtocolRange kIDs[] = {{FTISO15765_PS, FTISO15765_PS, 1},
                                                     {FTISO15765_CH1, FTISO15765_CH2, 1}};
    static constexpr SChannelClassRow kRow = {"CFTISO15765_LOGICAL", true, kIDs, 2,
                                              &CreateChannelWithDataLog<CFTISO15765_LOGICAL>};
    return kRow;
}

// Maps either family to the ISO id: 0x9481 becomes 0x9501, an ISO id is returned unchanged, and an
// id of neither family gives 0.
uint32_t CFTISO15765_LOGICAL::FTIsoCodeOf(uint32_t ulProtocolID)
{
    if (IsFTISO15765Id(ulProtocolID)) {
        return ulProtocolID;
    }
    if (ulProtocolID == FTCAN_PS) {
        return FTISO15765_PS;
    }
    if (ulProtocolID >= FTCAN_CH1 && ulProtocolID <= FTCAN_CH12) {
        return FTISO15765_CH1 + (ulProtocolID - FTCAN_CH1);
    }
    return 0;
}

uint32_t CFTISO15765_LOGICAL::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                       RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK pfnRxCallback,
                                       CProtocolBase* pOwner, void* pvDescriptor)
{
    const uint32_t ulPinCode = FTCanCodeOfPins(stResource);
    // Only a pin-select id, FTISO15765_PS or FTCAN_PS, is replaced, and by the CAN code:
    // FTISO15765_PS on pins 3 and 11 connects as FTCAN_CH2. With other pins it stays as it is, and
    // a numbered id is kept even if the pins name another channel.
    const uint32_t ulCode = FTIsoCodeOf(ulProtocolID) == FTISO15765_PS && ulPinCode != 0 ? ulPinCode : ulProtocolID;
    return CISO15765_LOGICAL::vConnect(ulCode, ulFlags, ulBaudRate, stResource, pfnRxCallback, pOwner, pvDescriptor);
}

const CISO15765_LOGICAL::SParamRow* CFTISO15765_LOGICAL::ParamRowOf(uint32_t ulParameter) const
{
    // No 0x805E: a physical channel's change of it never reaches this one.
    if (ulParameter == ISO15765_LOGICAL_PARAM_805E) {
        return nullptr;
    }
    return CISO15765_LOGICAL::ParamRowOf(ulParameter);
}

bool CFTISO15765_LOGICAL::IsPinGuarded() const
{
    return m_ulProtocolID == FTISO15765_PS && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

void CFTISO15765_LOGICAL::FormatLogTexts(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    const bool bIso = IsFTISO15765Id(ulCode);
    // The formatter knows only CAN ids, so an ISO id is translated first: 0x9500 is formatted as
    // 0x9480.
    FormatFTCANChannelText(bIso ? FTCANCounterpart(ulCode) : ulCode, stPins, pszChannel, pszProtocol, nSize);
    // Replaces the "FTCAN" just written, so this has to come after the formatter; a raw CAN code
    // keeps that text.
    if (bIso) {
        std::snprintf(pszProtocol, nSize, "%s", "FTISO15765");
    }
}
