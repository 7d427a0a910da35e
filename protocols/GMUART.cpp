/*
 * Binds the shared serial-line channel to the GM UART line rules: the constructor hands them to
 * the base, the destructor runs the base's closing disconnect, and a static row offers the
 * factory.
 */
#include "protocols/GMUART.h"

#include "common/LogCall.h"

CGMUART::CGMUART(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CSerialLineChannel(pDevice, pTraceLog, GMUARTLineRules())
{
    LogTrace("GMUART", "CGMUART()", TRACE_COMMENT, "Start");
    LogTrace("GMUART", "CGMUART()", TRACE_COMMENT, "End");
}

CGMUART::~CGMUART()
{
    DisconnectAtEnd("~CGMUART()");
}

const SChannelClassRow& CGMUART::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{GMUART_PS, GMUART_PS, 1}};
    static constexpr SChannelClassRow kRow = {"CGMUART", false, kIDs, 1, &CreateChannel<CGMUART>};
    return kRow;
}
