/*
 * Implements a channel that passes connect and disconnect to CProtocolBase with trace lines around
 * them and discards what it receives. ClassRow describes the class and its one protocol id, with a
 * function that creates the channel.
 */
#include "protocols/rp1210/NULL.h"

#include "common/LogCall.h"

namespace {

const char kFile[] = "NULL.cpp";

}  // namespace

CNULL::CNULL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog) : CProtocolBase(pDevice, pTraceLog)
{
    LogTrace(kFile, "CNULL()", TRACE_COMMENT, "Start");
    m_bConnected = false;
    m_bLoopback = false;
    LogTrace(kFile, "CNULL()", TRACE_COMMENT, "End");
}

CNULL::~CNULL()
{
    LogTrace(kFile, "~CNULL()", TRACE_COMMENT, "Start");
    // Runs while the CProtocolBase part still exists, and without testing m_bConnected. The
    // qualified name fixes the call to this class, as virtual dispatch in a destructor would do
    // anyway.
    CNULL::vDisconnect(false);
    LogTrace(kFile, "~CNULL()", TRACE_COMMENT, "End");
}

uint32_t CNULL::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                         uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The rate is kept only for the channel's own id, and before the result is known, so it also
    // stays after a failed connect.
    if (ulProtocolID == NULL_PROTOCOL_ID) {
        m_ulBaudRate = ulBaudRate;
    }
    // The caller's callback and owner are replaced by RxCallback and this channel, so the client's
    // function is not passed on.
    const uint32_t ulResult = CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize,
                                                      &CNULL::RxCallback, this);
    LogTrace(kFile, pszFunction, ulResult == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X", ulResult);
    return ulResult;
}

uint32_t CNULL::vDisconnect(bool bIgnoreDeviceError)
{
    (void)bIgnoreDeviceError;
    const char* pszFunction = "vDisconnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The base class gets false whatever the caller asked for.
    const uint32_t ulResult = CProtocolBase::vDisconnect(false);
    LogTrace(kFile, pszFunction, ulResult == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X", ulResult);
    return ulResult;
}

void CNULL::RxCallback(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    (void)pMsg;
    (void)pChannel;
}

const SChannelClassRow& CNULL::ClassRow()
{
    // Static, because kRow refers to this array and the caller keeps a reference to kRow after the
    // return. First and last id are equal, so the range holds 0x10102 alone; the 1 in kRow matches
    // the single entry.
    static constexpr SChannelProtocolRange kIDs[] = {{NULL_PROTOCOL_ID, NULL_PROTOCOL_ID, 0}};
    static constexpr SChannelClassRow kRow = {"CNULL", false, kIDs, 1, &CreateChannel<CNULL>};
    return kRow;
}
