/*
 * Narrows the ISO 15765 channel to the fault-tolerant bus by answering the base class's questions
 * about codes, rates, pins, parameters and log texts. The transport work stays in the base. Its
 * own codes are recognised in one helper, which the family test, the raw counterpart and the
 * connect rate share, so those three answers agree.
 */
#include "protocols/rp1210/FTISO15765.h"

#include <algorithm>
#include <iterator>

#include "common/LogCall.h"
#include "protocols/rp1210/CanFamilyRules.h"

namespace {

const char kFile[] = "FTISO15765.cpp";
const char kProtocolWord[] = "FT_ISO15765";
const char kProtocolText[] = "FTISO15765";

// The rates of a connect: the two 95 kbit/s rates besides the bus's list.
const uint32_t kConnectRates[] = {50000, 95200, 95238, 100000, 125000};

bool IsOwnCode(uint32_t ulProtocolID)
{
    return ulProtocolID == FTISO15765_PS || ulProtocolID == FTISO15765_CH1 || ulProtocolID == FTISO15765_CH2;
}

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
    // The connection is ended here because the object still counts as a CFTISO15765; after this
    // body virtual calls reach only the base versions.
    if (m_bConnected) {
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(kFile, "~CFTISO15765()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CFTISO15765::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{FTISO15765_PS, FTISO15765_PS, 0},
                                                     {FTISO15765_CH1, FTISO15765_CH2, 0}};
    // The row points at kIDs and counts its entries by hand, so a further range needs the 2 raised
    // as well.
    static constexpr SChannelClassRow kRow = {"CFTISO15765", false, kIDs, 2, &CreateChannelWithDataLog<CFTISO15765>};
    return kRow;
}

const char* CFTISO15765::TraceFile() const
{
    return kFile;
}

uint32_t CFTISO15765::PinSwitchedID() const
{
    return FTISO15765_PS;
}

CRxGatedChannel::PinCheck CFTISO15765::PinRule(bool bJ1939) const
{
    return bJ1939 ? &RefuseRp1210Pins : &CheckRp1210FTCANJ1962Pins;
}

uint32_t CFTISO15765::CheckDataRate(uint32_t ulValue) const
{
    return CheckFTCANDataRate(ulValue);
}

const char* CFTISO15765::ProtocolWord() const
{
    return kProtocolWord;
}

bool CFTISO15765::IsOwnFamily(uint32_t ulProtocolID) const
{
    return IsOwnCode(ulProtocolID);
}

uint32_t CFTISO15765::RawCounterpart(uint32_t ulProtocolID) const
{
    // 0 is the answer for a code outside the family, which has no raw counterpart here.
    return IsOwnCode(ulProtocolID) ? FTCANCounterpart(ulProtocolID) : 0;
}

bool CFTISO15765::AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const
{
    // Codes of other families are not judged. For an own code the rate must match an entry
    // exactly: 95238 passes, 95239 does not.
    return !IsOwnCode(ulProtocolID) ||
           std::find(std::begin(kConnectRates), std::end(kConnectRates), ulBaudRate) != std::end(kConnectRates);
}

bool CFTISO15765::ToleratesMsgProtocol(uint32_t ulMsgProtocol) const
{
    // A numbered channel takes records marked FT_ISO15765_PS.
    return (m_ulProtocolID == FTISO15765_CH1 || m_ulProtocolID == FTISO15765_CH2) && ulMsgProtocol == FTISO15765_PS;
}

bool CFTISO15765::HasParam(uint32_t ulParameter, bool bSet) const
{
    // Only the exceptions are listed: a parameter without a case counts as present, so a further
    // absent one needs its own case.
    switch (ulParameter) {
    case CANFAMILY_PARAM_805E:
    case CANFAMILY_PARAM_J1939_PINS:
        return false;
    case ISO15765RP_PARAM_19:
        // A second name of ISO15765_WFT_MAX when set; GET_CONFIG knows 0x25 only.
        return bSet;
    default:
        return true;
    }
}

void CFTISO15765::FormatRawChannelText(uint32_t ulRawID, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    // The flags travel with the pin words so that the formatter can tell a chosen pair from one
    // that was not set.
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    FormatFTCANChannelText(ulRawID, stPins, pszChannel, pszProtocol, nSize);
}

const char* CFTISO15765::ProtocolText() const
{
    return kProtocolText;
}
