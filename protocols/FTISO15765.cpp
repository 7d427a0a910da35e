/*
 * Turns the ISO 15765 channel into its fault-tolerant form by overriding the base class's rate,
 * filter, parameter and log-text choices. Pin words, rates and raw channel texts go through the
 * same rules as the fault-tolerant CAN channel.
 */
#include "protocols/FTISO15765.h"

#include <cstdio>

#include "common/LogCall.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"
#include "protocols/FTCAN.h"

namespace {

const char kFile[] = "FT_ISO15765";

}  // namespace

CFTISO15765::CFTISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CISO15765(pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CFTISO15765()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CFTISO15765()", TRACE_COMMENT, "End");
}

CFTISO15765::~CFTISO15765()
{
    LogTrace(kFile, "~CFTISO15765()", TRACE_COMMENT, "Start");
    // Has to happen here, before the base destructor, so that the disconnect still sees this
    // class's overrides.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CFTISO15765()", TRACE_COMMENT, "End");
}

// The rate is judged only for ids whose connect values are kept: 500000 fails with
// ERR_INVALID_BAUDRATE on FTISO15765_PS but passes this check on FTISO15765_CH12.
uint32_t CFTISO15765::CheckConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    return KeepsConnectValues(ulProtocolID) && !IsFTCANRate(ulBaudRate) ? ERR_INVALID_BAUDRATE : STATUS_NOERROR;
}

uint32_t CFTISO15765::CheckFilterMsgs(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                      const PASSTHRU_MSG* pFlowControl)
{
    return CheckMixedFormatFilterMsgs(ulFilterType, pMask, pPattern, pFlowControl,
                                      "ISO15765 : Invalid FilterType value", kFile);
}

uint32_t CFTISO15765::CheckJ1962Pins(uint32_t ulPins)
{
    // Pin words have 16 bits: 0x0109 goes on to the pair check, while 0x10109 is refused as an
    // invalid value first.
    return MarkPinsSet(ulPins > 0xFFFF ? ERR_INVALID_IOCTL_VALUE : CheckFTCANJ1962Pins(ulPins), &m_bJ1962PinsSet);
}

bool CFTISO15765::KeepsConnectValues(uint32_t ulProtocolID) const
{
    // Narrower than IsFTISO15765Id: CH3 to CH12 belong to the family but have no pin pair here.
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
    // Looked up first so that the base class's own data-rate row, if reached, cannot bring in
    // another rate rule. The row is static because its address is returned.
    if (ulParameter == ISO15765_PARAM_DATA_RATE) {
        static const SParamRow kDataRate = {ISO15765_PARAM_DATA_RATE, &CheckFTCANDataRate, &CFTISO15765::StoreDataRate,
                                            &CFTISO15765::LoadDataRate};
        return &kDataRate;
    }
    const SParamRow* pRow = FindTransmitParam(ulParameter);
    if (pRow != nullptr) {
        return pRow;
    }
    // The sample point, jump width, BS, STmin and loopback as on dual-wire
    // CAN; no 0x805E.
    return ulParameter == ISO15765_PARAM_805E ? nullptr : CISO15765::FindParam(ulParameter);
}
