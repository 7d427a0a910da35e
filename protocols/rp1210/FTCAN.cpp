/*
 * Narrows the CAN channel to a fault-tolerant bus by overriding the questions the base class asks:
 * which pins, rates, message ids and parameters are acceptable. Connecting and moving messages
 * stay with the base, and the overrides answer from the protocol id and pin state it keeps.
 * Parameters that this class lacks are refused before the base sees them, and the others are
 * passed on to it.
 */
#include "protocols/rp1210/FTCAN.h"

#include "common/LogCall.h"
#include "protocols/rp1210/CanFamilyRules.h"

namespace {

const char kFile[] = "FTCAN.cpp";
const char kProtocolWord[] = "FT_CAN";

bool IsFTCANCode(uint32_t ulCode)
{
    return ulCode == FTCAN_PS || ulCode == FTCAN_CH1 || ulCode == FTCAN_CH2;
}

// The parameters of CCAN that this class does not have.
bool IsAbsentParam(uint32_t ulParameter)
{
    return ulParameter == CANFAMILY_PARAM_J1939_PINS || ulParameter == CANFAMILY_PARAM_805E;
}

}  // namespace

CFTCAN::CFTCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CCAN(pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CFTCAN()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CFTCAN()", TRACE_COMMENT, "End");
}

CFTCAN::~CFTCAN()
{
    LogTrace(kFile, "~CFTCAN()", TRACE_COMMENT, "Start");
    // Disconnects while this class's overrides are still in force: once this body has ended,
    // virtual calls resolve to the versions of CCAN.
    if (m_bConnected) {
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(kFile, "~CFTCAN()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CFTCAN::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{FTCAN_PS, FTCAN_PS, 0}, {FTCAN_CH1, FTCAN_CH2, 0}};
    // The 2 is the number of entries in kIDs and must change with it. Both objects are static
    // because the row keeps a pointer to the ranges.
    static constexpr SChannelClassRow kRow = {"CFTCAN", false, kIDs, 2, &CreateChannelWithDataLog<CFTCAN>};
    return kRow;
}

const char* CFTCAN::TraceFile() const
{
    return kFile;
}

uint32_t CFTCAN::PinSwitchedID() const
{
    return FTCAN_PS;
}

CRxGatedChannel::PinCheck CFTCAN::PinRule(bool bJ1939) const
{
    return bJ1939 ? &RefuseRp1210Pins : &CheckRp1210FTCANJ1962Pins;
}

uint32_t CFTCAN::CheckDataRate(uint32_t ulValue) const
{
    return CheckFTCANDataRate(ulValue);
}

const char* CFTCAN::ProtocolWord() const
{
    return kProtocolWord;
}

bool CFTCAN::AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    // Only the three codes of this class have their rate judged; another code passes here with
    // whatever rate it brings.
    return !IsFTCANCode(ulProtocolID) || IsFTCANRate(ulBaudRate);
}

uint32_t CFTCAN::CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bFirstPeriodicForm) const
{
    if (stMsg.ulProtocolID == m_ulProtocolID) {
        // The pin guard is asked only once the ids match, so a message with a foreign id is
        // answered by the id rules below even when no pins are set.
        return IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID) : static_cast<uint32_t>(STATUS_NOERROR);
    }
    if (bFirstPeriodicForm) {
        return ERR_MSG_PROTOCOL_ID;
    }
    LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
    const bool bNumbered = m_ulProtocolID == FTCAN_CH1 || m_ulProtocolID == FTCAN_CH2;
    // One direction only: a channel on FTCAN_CH1 takes a message marked FTCAN_PS, but a channel on
    // FTCAN_PS refuses one marked FTCAN_CH1. The mismatch is traced in both cases.
    return bNumbered && stMsg.ulProtocolID == FTCAN_PS ? static_cast<uint32_t>(STATUS_NOERROR)
                                                       : static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID);
}

uint32_t CFTCAN::CheckFilterProtocol(const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pBuffer) const
{
    // A missing mask counts as matching, but pBuffer is dereferenced and must point at a message.
    const bool bMaskOwn = pMask == nullptr || pMask->ulProtocolID == m_ulProtocolID;
    return bMaskOwn && pBuffer->ulProtocolID == m_ulProtocolID ? static_cast<uint32_t>(STATUS_NOERROR)
                                                               : static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID);
}

void CFTCAN::FormatChannelText(uint32_t ulProtocolID, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    FormatFTCANChannelText(ulProtocolID, stPins, pszChannel, pszProtocol, nSize);
}

uint32_t CFTCAN::GetConfigEntry(SCONFIG& stConfig) const
{
    return IsAbsentParam(stConfig.ulParameter) ? static_cast<uint32_t>(ERR_NOT_SUPPORTED)
                                               : CCAN::GetConfigEntry(stConfig);
}

uint32_t CFTCAN::SetConfigEntry(SCONFIG& stConfig)
{
    return IsAbsentParam(stConfig.ulParameter) ? static_cast<uint32_t>(ERR_NOT_SUPPORTED)
                                               : CCAN::SetConfigEntry(stConfig);
}
