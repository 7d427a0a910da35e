/*
 * Runs a channel's operations while a receive callback on another thread uses the same tables. The
 * interface methods pass straight to the logged operations, which write a "Start" line, ask the
 * virtual hooks for the class's checks, call CProtocolBase and send the answer through Returned.
 * The filter and repeat table pointers, the loopback flag and m_bRxGateOpen change only under
 * m_rxGate, held just long enough to store a value. Slow work such as building or deleting a table
 * or calling the adapter stays outside the gate. Disconnecting closes the gate first, so the base
 * does not take the channel down under a running callback.
 */
#include "protocols/RxGatedChannel.h"

#include <new>

#include "common/CircBuffer.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "common/PeriodicMsg.h"
#include "common/RepeatMsg.h"
#include "j2534/LastError.h"

// The gate starts closed: the callback may not use the channel until a derived class has connected
// and called OpenRxGateLocked.
CRxGatedChannel::CRxGatedChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CProtocolBase(pDevice, pTraceLog, pDataLog), m_bRxGateOpen(false)
{
}

CRxGatedChannel::~CRxGatedChannel()
{
    // The derived part is already gone here, so only this class's disconnect can run; passing true
    // makes the base go on after a device error.
    if (m_bConnected) {
        // The device refused the class's own disconnect: the channel goes
        // all the same.
        CRxGatedChannel::vDisconnect(true);
    }
    // Needed even after the disconnect above, which opens the gate again if m_bConnected is still
    // set. Taking the lock also waits for a callback in progress before the base destructor frees
    // the tables.
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_bRxGateOpen = false;
}

uint32_t CRxGatedChannel::vDisconnect(bool bGoOnAfterDeviceError)
{
    {
        // Waits for a callback in progress; later ones leave the channel alone.
        std::lock_guard<std::mutex> gate(m_rxGate);
        // The lock ends with this block, before the base call: a callback arriving during the
        // device call finds the gate closed and returns instead of waiting for the adapter.
        m_bRxGateOpen = false;
    }
    const uint32_t ulResult = CProtocolBase::vDisconnect(bGoOnAfterDeviceError);
    // Still connected means that the disconnect did not go through, so reception must resume;
    // without this the channel would stay connected but deaf.
    if (m_bConnected) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bRxGateOpen = true;
    }
    return ulResult;
}

// The return value tells whether the id was a clear ioctl, not whether it succeeded. For any other
// id *pulResult is still set to STATUS_NOERROR, so a caller must test the return value first.
bool CRxGatedChannel::RunClearIoctl(uint32_t ulIoctlID, uint32_t* pulResult)
{
    *pulResult = STATUS_NOERROR;
    switch (ulIoctlID) {
    case CLEAR_TX_QUEUE:
        // A missing ring counts as already empty and answers STATUS_NOERROR; the same holds for
        // the receive ring below.
        if (m_pTxBuffer != nullptr) {
            m_pTxBuffer->Clear();
        }
        return true;
    case CLEAR_RX_QUEUE:
        if (m_pRxBuffer != nullptr) {
            m_pRxBuffer->Clear();
        }
        return true;
    case CLEAR_PERIODIC_MSGS:
        *pulResult = ClearPeriodicMsgs();
        return true;
    case CLEAR_MSG_FILTERS:
        *pulResult = ClearMsgFilters();
        return true;
    default:
        return false;
    }
}

// The order decides which error wins: an unsupported id on a guarded channel answers
// ERR_NOT_SUPPORTED, not ERR_PIN_INVALID. False leaves the ioctl to the caller, which is the case
// for GET_CONFIG, the repeat ioctls and the class's own ids once the guard lets them by.
bool CRxGatedChannel::AnswerGuardedIoctlHead(const char* pszFunction, uint32_t ulIoctlID, bool bClassID, bool bGuarded,
                                             uint32_t* pulResult)
{
    switch (ulIoctlID) {
    case GET_CONFIG:
    case CLEAR_TX_QUEUE:
    case CLEAR_RX_QUEUE:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
    case PROTOCOLBASE_IOCTL_START_REPEAT:
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        break;
    default:
        if (!bClassID) {
            *pulResult = Returned(pszFunction, ERR_NOT_SUPPORTED);
            return true;
        }
        break;
    }
    if (bGuarded) {
        *pulResult = Returned(pszFunction, ERR_PIN_INVALID);
        return true;
    }
    if (RunClearIoctl(ulIoctlID, pulResult)) {
        // Called for its trace line only; *pulResult already holds the status.
        Returned(pszFunction, *pulResult);
        return true;
    }
    return false;
}

uint32_t CRxGatedChannel::ClearMsgFilters()
{
    CFilterMsg* pFilterMsg = nullptr;
    {
        // Only the pointer changes hands under the gate. Deleting the table here as well would
        // make the callback wait while the filters are stopped in the adapter. A second clear
        // finds null, and deleting null does nothing; the next filter start makes a new table.
        std::lock_guard<std::mutex> gate(m_rxGate);
        pFilterMsg = m_pFilterMsg;
        m_pFilterMsg = nullptr;
    }
    // Out of the callback's reach now; its destructor stops the filters in
    // the adapter.
    delete pFilterMsg;
    return STATUS_NOERROR;
}

uint32_t CRxGatedChannel::ClearPeriodicMsgs()
{
    // The repeat table and the logical-channel list run their messages in
    // the periodic table, and the callback reaches the repeat table. Emptied,
    // the tables are what a deleted table was: no message runs and no id is
    // valid.
    if (m_pRepeatMsg != nullptr) {
        // Repeats stop first because they run on the periodic table, which is emptied next. The
        // gate is not taken, as neither pointer changes.
        m_pRepeatMsg->StopRepeat();
    }
    if (m_pPeriodicMsg != nullptr) {
        m_pPeriodicMsg->StopPeriodic();
    }
    return STATUS_NOERROR;
}

void CRxGatedChannel::CreateFilterIfAbsent()
{
    if (m_pFilterMsg == nullptr) {
        // Built before the gate is taken, so the callback sees either no table or a finished one.
        // When memory runs out the pointer simply stays null.
        CFilterMsg* pFilterMsg = new (std::nothrow) CFilterMsg(m_pDevice, m_ulDeviceChannel, m_pTraceLog);
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_pFilterMsg = pFilterMsg;
    }
}

void CRxGatedChannel::CreateRepeatIfAbsent()
{
    // The repeat table is built on the periodic table, so that one must exist first. If it cannot
    // be made, no repeat table is made either.
    if (m_pRepeatMsg == nullptr && CreatePeriodicIfAbsent()) {
        CRepeatMsg* pRepeatMsg = new (std::nothrow) CRepeatMsg(m_pPeriodicMsg, m_pTraceLog);
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_pRepeatMsg = pRepeatMsg;
    }
}

void CRxGatedChannel::StoreLoopback(uint32_t ulValue)
{
    std::lock_guard<std::mutex> gate(m_rxGate);
    // Any nonzero value is kept as 1, so 5 and 1 both read back as 1.
    m_ucLoopback = ulValue != 0 ? 1 : 0;
}

// Hands ulResult back unchanged, so a caller can wrap the pin-setting call and return the outcome
// directly. A failure leaves the flag as it was and does not clear it.
uint32_t CRxGatedChannel::MarkPinsSet(uint32_t ulResult, bool* pbPinsSet)
{
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        *pbPinsSet = true;
    }
    return ulResult;
}

// The count is checked before the array: a list with no entries and a null array answers
// ERR_FAILED, not ERR_NULL_PARAMETER. After STATUS_NOERROR the caller may index pConfigPtr.
uint32_t CRxGatedChannel::CheckConfigList(const SCONFIG_LIST* pList, const char* pszProtocolWord)
{
    if (pList == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pList->ulNumOfParams == 0) {
        SetLastErrorText("%s : Invalid NumOfParams value", pszProtocolWord);
        return ERR_FAILED;
    }
    return pList->pConfigPtr == nullptr ? ERR_NULL_PARAMETER : STATUS_NOERROR;
}

uint32_t CRxGatedChannel::SendConfig(SCONFIG* pConfig, const char* pszFile)
{
    // The qualified call goes to the base even when the class overrides vIoctl; a virtual call
    // from that class's SET_CONFIG handling would come back here. Only a failure is logged.
    const uint32_t ulResult = CProtocolBase::vIoctl(SET_CONFIG, pConfig, nullptr);
    if (ulResult != STATUS_NOERROR) {
        LogTrace(pszFile, "vIoctl()", TRACE_ERROR, "returned 0x%02X", ulResult);
    }
    return ulResult;
}

// ---- The channel interface ----------------------------------------------------------

uint32_t CRxGatedChannel::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    return ReadLogged(pMsgs, pulNumMsgs, ulTimeout);
}

uint32_t CRxGatedChannel::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout,
                                     uint32_t ulChannelID)
{
    (void)ulChannelID;
    // False marks the interface form, which skips the pin guard in WriteLogged and leaves any
    // guarding to CheckTxBatch.
    return WriteLogged(pMsgs, pulNumMsgs, ulTimeout, false);
}

uint32_t CRxGatedChannel::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                            uint32_t ulChannelID)
{
    // The address is never null, which is how StartPeriodicLogged tells this form from the
    // physical channel's own start. It is valid only during this call.
    return StartPeriodicLogged(pMsg, pulMsgID, ulTimeInterval, &ulChannelID);
}

uint32_t CRxGatedChannel::vStopPeriodicMsg(uint32_t ulMsgID)
{
    return StopPeriodicLogged(ulMsgID);
}

uint32_t CRxGatedChannel::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    return StopPeriodicLogged(ulMsgID, ulProtocolID, ulChannelID);
}

uint32_t CRxGatedChannel::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                          const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                          uint32_t* pulFilterID)
{
    return StartFilterLogged(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
}

uint32_t CRxGatedChannel::vStopMsgFilter(uint32_t ulFilterID)
{
    return StopFilterLogged(ulFilterID);
}

uint32_t CRxGatedChannel::vDisconnect()
{
    return DisconnectLogged();
}

// ---- The logged channel operations ---------------------------------------------------

uint32_t CRxGatedChannel::Returned(const char* pszFunction, uint32_t ulStatus) const
{
    // The status decides the trace level, and it is handed back so that callers can log and return
    // in one expression.
    LogTrace(TraceSource(), pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X",
             ulStatus);
    return ulStatus;
}

uint32_t CRxGatedChannel::PinGuardReturned(const char* pszFunction, bool bGuarded) const
{
    // Success is not logged, so an operation that passes the guard writes only its final answer.
    return bGuarded ? Returned(pszFunction, ERR_PIN_INVALID) : static_cast<uint32_t>(STATUS_NOERROR);
}

uint32_t CRxGatedChannel::DisconnectLogged()
{
    const char* pszFunction = "vDisconnect()";
    LogTrace(TraceSource(), pszFunction, TRACE_COMMENT, "Start");
    // A virtual call, so a class that overrides the one-argument disconnect has its own version
    // run here.
    return Returned(pszFunction, vDisconnect(false));
}

uint32_t CRxGatedChannel::ReadLogged(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vReadMsgs()";
    LogTrace(TraceSource(), pszFunction, TRACE_COMMENT, "Start");
    const uint32_t ulGuard = TrafficPinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        // Returned as it stands: the hook logs its own refusal if it wants one, and passing it
        // through Returned could log it twice.
        return ulGuard;
    }
    // ReadAnswer comes before Returned, so the trace shows the status the application gets, not
    // the raw one from the base.
    return Returned(pszFunction, ReadAnswer(CProtocolBase::vReadMsgs(pMsgs, pulNumMsgs, ulTimeout)));
}

uint32_t CRxGatedChannel::WriteLogged(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, bool bPhysicalForm)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(TraceSource(), pszFunction, TRACE_COMMENT, "Start");
    // Both conditions are needed: the interface form never asks the guard here, and a class whose
    // CheckTxBatch guards both forms turns this step off.
    if (bPhysicalForm && GuardsWriteFirst()) {
        const uint32_t ulGuard = TrafficPinGuard(pszFunction);
        if (ulGuard != STATUS_NOERROR) {
            return ulGuard;
        }
    }
    // The whole batch is checked before the base sees it, so one refused message means that none
    // is queued. The base is always given channel id 0.
    uint32_t ulResult = CheckTxBatch(pszFunction, pMsgs, pulNumMsgs, bPhysicalForm);
    if (ulResult == STATUS_NOERROR) {
        ulResult = CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout, 0);
    }
    return Returned(pszFunction, ulResult);
}

uint32_t CRxGatedChannel::StartPeriodicLogged(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                              const uint32_t* pulChannelID)
{
    // A null pulChannelID means the physical form. It selects the logged name, the form the hook
    // is told and the base overload, so the three always agree.
    const char* pszFunction = pulChannelID != nullptr ? StartPeriodicName() : PhysicalStartPeriodicName();
    LogTrace(TraceSource(), pszFunction, TRACE_COMMENT, "Start");
    uint32_t ulResult = CheckPeriodicTx(pszFunction, pMsg, pulChannelID == nullptr);
    if (ulResult == STATUS_NOERROR) {
        ulResult = pulChannelID != nullptr
                       ? CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, *pulChannelID)
                       : CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval);
    }
    return Returned(pszFunction, ulResult);
}

uint32_t CRxGatedChannel::StopPeriodicLogged(uint32_t ulMsgID)
{
    // The "Start" line takes its name from a hook while the answer line uses a fixed one, so the
    // two can differ in the trace. No pin guard or check stands before a stop.
    LogTrace(TraceSource(), StopPeriodicStartName(), TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CRxGatedChannel::StopPeriodicLogged(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    LogTrace(TraceSource(), StopPeriodicStartName(), TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID));
}

uint32_t CRxGatedChannel::StartFilterLogged(uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                            const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                            uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(TraceSource(), pszFunction, TRACE_COMMENT, "Start");
    // The guard comes first here, so a guarded channel gives the guard's answer even for null or
    // mismatched messages. StartFrameFilter checks those before its guard.
    const uint32_t ulGuard = TrafficPinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    if (pMask == nullptr || pPattern == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // Must follow the null check, as the hook takes the pattern by reference. Its refusal is
    // returned unlogged and comes ahead of a wrong protocol id.
    const uint32_t ulPatternResult = CheckFilterPattern(*pPattern);
    if (ulPatternResult != STATUS_NOERROR) {
        return ulPatternResult;
    }
    if (pMask->ulProtocolID != FilterProtocolID() || pPattern->ulProtocolID != FilterProtocolID()) {
        return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    // With the default null word a flow-control filter goes on to the base; a class that names a
    // word refuses it here and leaves that word in the last-error text.
    if (ulFilterType == FLOW_CONTROL_FILTER && FlowControlRefusalWord() != nullptr) {
        SetLastErrorText("%s : Invalid FilterType value", FlowControlRefusalWord());
        return Returned(pszFunction, ERR_INVALID_FILTER_ID);
    }
    if (!IsFilterTxValid(*pMask, *pPattern)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    return AddFilterLogged(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
}

uint32_t CRxGatedChannel::StartFrameFilterLogged(uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                                 const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                                 uint32_t* pulFilterID)
{
    LogTrace(TraceSource(), "vStartMsgFilter()", TRACE_COMMENT, "Start");
    return StartFrameFilter(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
}

uint32_t CRxGatedChannel::StartFrameFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                           const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                           uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    if (pMask == nullptr || pPattern == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    if (pMask->ulProtocolID != FilterProtocolID() || pPattern->ulProtocolID != FilterProtocolID()) {
        return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    // Placed after the null and protocol checks: a wrong protocol id on a guarded channel answers
    // ERR_MSG_PROTOCOL_ID here, whereas StartFilterLogged would give the guard's answer.
    const uint32_t ulGuard = TrafficPinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    if (ulFilterType == FLOW_CONTROL_FILTER && FlowControlRefusalWord() != nullptr) {
        SetLastErrorText("%s : Invalid FilterType value", FlowControlRefusalWord());
        return Returned(pszFunction, ERR_INVALID_FILTER_ID);
    }
    // False comes first, so the pattern is tested before the mask; when both are bad, the trace
    // names only the pattern.
    for (const bool bMask : {false, true}) {
        if (!IsFrameFilterMsgValid(bMask ? pMask : pPattern)) {
            LogTrace(TraceSource(), pszFunction, TRACE_ERROR, "%s", FrameFilterRefusal(bMask));
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
    }
    return AddFilterLogged(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
}

uint32_t CRxGatedChannel::AddFilterLogged(uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                          const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                          uint32_t* pulFilterID)
{
    // Reached only after the checks pass, so a start refused by them creates no table. Making it
    // before the base call lets its pointer be stored under the gate.
    CreateFilterIfAbsent();
    return Returned("vStartMsgFilter()",
                    CProtocolBase::vStartMsgFilter(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID));
}

uint32_t CRxGatedChannel::StopFilterLogged(uint32_t ulFilterID)
{
    const char* pszFunction = "vStopMsgFilter()";
    LogTrace(TraceSource(), pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopMsgFilter(ulFilterID));
}
