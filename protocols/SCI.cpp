/*
 * Sets up the serial-line base channel with the SCI link rules, hands destruction to the base's
 * disconnect, and gives the channel manager the row that creates it.
 */
#include "protocols/SCI.h"

#include "common/LogCall.h"

CSCI::CSCI(CDeviceBase* pDevice, CTraceLogFile* pTraceLog) : CSerialLineChannel(pDevice, pTraceLog, SCILineRules())
{
    LogTrace("SCI", "CSCI()", TRACE_COMMENT, "Start");
    LogTrace("SCI", "CSCI()", TRACE_COMMENT, "End");
}

CSCI::~CSCI()
{
    DisconnectAtEnd("~CSCI()");
}

const SChannelClassRow& CSCI::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{SCI_A_ENGINE, SCI_A_ENGINE, 1}};
    static constexpr SChannelClassRow kRow = {"CSCI", false, kIDs, 1, &CreateChannel<CSCI>};
    return kRow;
}
