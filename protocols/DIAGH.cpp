/*
 * Passes DIAGHLineRules() to CSerialLineChannel for the line's behaviour, calls DisconnectAtEnd on
 * destruction, and hands out the static row that ties DIAGH_PS to the function creating a CDIAGH.
 */
#include "protocols/DIAGH.h"

#include "common/LogCall.h"

CDIAGH::CDIAGH(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CSerialLineChannel(pDevice, pTraceLog, DIAGHLineRules())
{
    LogTrace("DIAGH", "CDIAGH()", TRACE_COMMENT, "Start");
    LogTrace("DIAGH", "CDIAGH()", TRACE_COMMENT, "End");
}

CDIAGH::~CDIAGH()
{
    DisconnectAtEnd("~CDIAGH()");
}

const SChannelClassRow& CDIAGH::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{DIAGH_PS, DIAGH_PS, 1}};
    static constexpr SChannelClassRow kRow = {"CDIAGH", false, kIDs, 1, &CreateChannel<CDIAGH>};
    return kRow;
}
