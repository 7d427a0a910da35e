#include "protocols/FTISO15765.h"

#include <cstdio>

#include "common/LogCall.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"
#include "protocols/FTCAN.h"

namespace {

const char kFile[] = "FT_ISO15765";

uint32_t CheckByte(uint32_t ulValue)
{
    return ulValue <= 0xFF ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

uint32_t CheckByteOrFromFlowControl(uint32_t ulValue)
{
    return ulValue == ISO15765_FROM_FLOW_CONTROL ? STATUS_NOERROR : CheckByte(ulValue);
}

uint32_t CheckMixedFormat(uint32_t ulValue)
{
    return ulValue <= ISO15765_MIXED_ALL ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

bool Carries(const PASSTHRU_MSG* pMsg, uint32_t ulProtocolID)
{
    return pMsg == nullptr || pMsg->ulProtocolID == ulProtocolID;
}

}  // namespace

bool IsFTISO15765Id(uint32_t ulProtocolID)
{
    return ulProtocolID == FTISO15765_PS || (ulProtocolID >= FTISO15765_CH1 && ulProtocolID <= FTISO15765_CH12);
}

uint32_t FTCANCounterpart(uint32_t ulProtocolID)
{
    if (ulProtocolID == FTISO15765_PS) {
        return FTCAN_PS;
    }
    if (ulProtocolID >= FTISO15765_CH1 && ulProtocolID <= FTISO15765_CH12) {
        return FTCAN_CH1 + (ulProtocolID - FTISO15765_CH1);
    }
    return 0;
}

CFTISO15765::CFTISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CISO15765(pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CFTISO15765()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CFTISO15765()", TRACE_COMMENT, "End");
}

CFTISO15765::~CFTISO15765()
{
    LogTrace(kFile, "~CFTISO15765()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CFTISO15765()", TRACE_COMMENT, "End");
}

uint32_t CFTISO15765::CheckConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    return KeepsConnectValues(ulProtocolID) && !IsFTCANRate(ulBaudRate) ? ERR_INVALID_BAUDRATE : STATUS_NOERROR;
}

uint32_t CFTISO15765::CheckFilterMsgs(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                      const PASSTHRU_MSG* pFlowControl)
{
    uint32_t ulResult = STATUS_NOERROR;
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        if (!Carries(pMask, m_ulProtocolID) || !Carries(pPattern, m_ulProtocolID) ||
            !Carries(pFlowControl, m_ulProtocolID)) {
            ulResult = ERR_MSG_PROTOCOL_ID;
        }
    } else if (m_ulCANMixedFormat == ISO15765_MIXED_OFF) {
        SetLastErrorText("ISO15765 : Invalid FilterType value");
        ulResult = ERR_INVALID_FILTER_ID;
    } else {
        // A filter on raw frames of the fault-tolerant CAN id.
        const uint32_t ulRawID = FTCANCounterpart(m_ulProtocolID);
        if (ulRawID == 0 || !Carries(pMask, ulRawID) || !Carries(pPattern, ulRawID)) {
            ulResult = ERR_MSG_PROTOCOL_ID;
        }
    }
    if (ulResult != STATUS_NOERROR) {
        LogTrace(kFile, "vStartMsgFilter()", TRACE_ERROR, "returned 0x%02X", ulResult);
        return ulResult;
    }
    return CISO15765::CheckFilterMsgs(ulFilterType, pMask, pPattern, pFlowControl);
}

uint32_t CFTISO15765::CheckJ1962Pins(uint32_t ulPins)
{
    return MarkPinsSet(ulPins > 0xFFFF ? ERR_INVALID_IOCTL_VALUE : CheckFTCANJ1962Pins(ulPins), &m_bJ1962PinsSet);
}

bool CFTISO15765::KeepsConnectValues(uint32_t ulProtocolID) const
{
    return ulProtocolID == FTISO15765_PS || ulProtocolID == FTISO15765_CH1 || ulProtocolID == FTISO15765_CH2;
}

bool CFTISO15765::IsPinGuarded() const
{
    return m_ulProtocolID == FTISO15765_PS && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

void CFTISO15765::FormatRawChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    FormatFTCANChannelText(ulCode, stPins, pszChannel, pszProtocol, nSize);
}

const CISO15765::SParamRow* CFTISO15765::FindParam(uint32_t ulParameter) const
{
    static const SParamRow kParams[] = {
        {ISO15765_PARAM_DATA_RATE, &CheckFTCANDataRate, &CFTISO15765::StoreDataRate, &CFTISO15765::LoadDataRate},
        {FTISO15765_PARAM_BS_TX, &CheckByteOrFromFlowControl, &CFTISO15765::StoreBlockSizeTx,
         &CFTISO15765::GetBlockSizeTx},
        {FTISO15765_PARAM_STMIN_TX, &CheckByteOrFromFlowControl, &CFTISO15765::StoreSTminTx, &CFTISO15765::GetSTminTx},
        {FTISO15765_PARAM_WFT_MAX, &CheckByte, &CFTISO15765::StoreWftMax, &CFTISO15765::GetWftMax},
        {FTISO15765_PARAM_CAN_MIXED_FORMAT, &CheckMixedFormat, &CFTISO15765::StoreCANMixedFormat,
         &CFTISO15765::GetCANMixedFormat},
    };
    for (const SParamRow& row : kParams) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    // The sample point, jump width, BS, STmin and loopback as on dual-wire
    // CAN; no 0x805E.
    return ulParameter == ISO15765_PARAM_805E ? nullptr : CISO15765::FindParam(ulParameter);
}
