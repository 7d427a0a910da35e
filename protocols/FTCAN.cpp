/*
 * Adapts the CAN channel to the fault-tolerant bus by overriding the base class's choices of pins,
 * rates, parameters and log texts. The decisions on rates and pin words are left to the shared
 * FTCAN rules, with this build's pin pairs supplied from here. The two pins-set flags link the
 * parts: connecting or checking a pin word updates them, and the pin guard and log texts read
 * them.
 */
#include "protocols/FTCAN.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "common/LogCall.h"

namespace {

const char kFile[] = "FT_CAN";

const SCANPinRow kPinRows[] = {
    {1, 1, 9, FTCAN_CH1},
    {1, 3, 11, FTCAN_CH2},
};

// First pin in the high byte, second in the low: 0x0109 is pins 1 and 9, 0x030B pins 3 and 11.
const uint32_t kJ1962Pairs[] = {0x0109, 0x030B};
const uint32_t kJ1939Pairs[] = {0x0304, 0x0809};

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
    // Disconnects while the object is still a CFTCAN; once the base destructor runs, virtual calls
    // no longer reach the overrides here.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CFTCAN()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CFTCAN::ClassRow()
{
    // Static because the returned row keeps a pointer to this list.
    static constexpr SChannelProtocolRange kIDs[] = {{FTCAN_PS, FTCAN_PS, 1}};
    static constexpr SChannelClassRow kRow = {"CFTCAN", false, kIDs, 1, &CreateChannelWithDataLog<CFTCAN>};
    return kRow;
}

const CCAN::SParamRow* CFTCAN::FindParam(uint32_t ulParameter) const
{
    // The data rate (checked by CheckDataRate) and loopback only.
    if (ulParameter != CANRULES_PARAM_DATA_RATE && ulParameter != CANRULES_PARAM_LOOPBACK) {
        return nullptr;
    }
    return CCAN::FindParam(ulParameter);
}

// True only for FTCAN_PS, which names no pins itself, and only until either connector's pins are
// set.
bool CFTCAN::IsPinGuarded() const
{
    return m_enProtocolID == FTCAN_PS && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

// A connect chooses the J1962 pins of its pair.
void CFTCAN::KeepConnectValuesLocked()
{
    m_bJ1962PinsSet = true;
}

// Pin order counts: 1 then 9 matches, 9 then 1 does not. The result points into the static table,
// so the caller must not free it.
const SCANPinRow* CFTCAN::FindPinRow(const RESOURCE_STRUCT& stResource) const
{
    if (stResource.ulNumOfResources != 2 || stResource.pulResourceListPtr == nullptr) {
        return nullptr;
    }
    for (const SCANPinRow& row : kPinRows) {
        if (row.ulConnector == stResource.ulConnector && row.ulFirstPin == stResource.pulResourceListPtr[0] &&
            row.ulSecondPin == stResource.pulResourceListPtr[1]) {
            return &row;
        }
    }
    return nullptr;
}

uint32_t CFTCAN::CheckDataRate(uint32_t ulValue) const
{
    return CheckFTCANDataRate(ulValue);
}

uint32_t CheckFTCANJ1962Pins(uint32_t ulPins)
{
    return CheckFTCANPins(ulPins, &CheckCANJ1962Pins, kJ1962Pairs, std::size(kJ1962Pairs));
}

uint32_t CheckFTCANJ1939Pins(uint32_t ulPins)
{
    return CheckFTCANPins(ulPins, &CheckCANJ1939Pins, kJ1939Pairs, std::size(kJ1939Pairs));
}

void CFTCAN::FormatChannelText(uint32_t ulProtocolID, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    FormatFTCANChannelText(ulProtocolID, stPins, pszChannel, pszProtocol, nSize);
}

uint32_t CFTCAN::CheckJ1962Pins(uint32_t ulPins)
{
    return MarkPinsSet(CheckFTCANJ1962Pins(ulPins), &m_bJ1962PinsSet);
}

uint32_t CFTCAN::CheckJ1939Pins(uint32_t ulPins)
{
    return MarkPinsSet(CheckFTCANJ1939Pins(ulPins), &m_bJ1939PinsSet);
}
