/*
 * Runs the channel of a serial line from two sets of data: m_stTraits says which calls it offers
 * and how it traces them, and m_pLineRules gives its codes, rates and parameter rows. Client calls
 * pass the pin and argument checks here and then go to CProtocolBase. Received messages enter
 * through OnSerialRx and are sorted, filtered and queued under m_rxGate. The pin state and the
 * loopback flag are used by both sides, so configuration calls change them under that same lock.
 * Where a pin has to be chosen, it must be set before reading, writing or filtering.
 */
#include "protocols/rp1210/SerialLineChannel.h"

#include <functional>

#include "common/LogCall.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/FilterMsg.h"

CSerialLineChannel::CSerialLineChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog,
                                       const SSerialChannelTraits& stTraits, const SSerialLineRules* pLineRules)
    : CRxGatedChannel(pDevice, pTraceLog, nullptr), m_stTraits(stTraits), m_pLineRules(pLineRules), m_aulTimings{}
{
    LogTrace(m_stTraits.pszFile, m_stTraits.pszConstructor, TRACE_COMMENT, "Start");
    m_bConnected = false;
    m_bLoopback = false;
    SetTimingDefaultsLocked();  // no callback yet
    LogTrace(m_stTraits.pszFile, m_stTraits.pszConstructor, TRACE_COMMENT, "End");
}

CSerialLineChannel::~CSerialLineChannel()
{
    LogTrace(m_stTraits.pszFile, m_stTraits.pszDestructor, TRACE_COMMENT, "Start");
    if (m_bConnected) {
        // A derived class's own vDisconnect is out of reach here, its part being destroyed
        // already. Whatever it must end has to end in its own destructor.
        CRxGatedChannel::vDisconnect(false);
    }
    LogTrace(m_stTraits.pszFile, m_stTraits.pszDestructor, TRACE_COMMENT, "End");
}

// Traces the refusal like a served call, with a start line and the returned code.
uint32_t CSerialLineChannel::NotSupported(const char* pszFunction) const
{
    LogTrace(m_stTraits.pszFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, ERR_NOT_SUPPORTED);
}

uint32_t CSerialLineChannel::ConnectLine(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                         uint32_t ulTxQueueSize, uint32_t ulRxQueueSize)
{
    LogTrace(m_stTraits.pszFile, "vConnect()", TRACE_COMMENT, "Start");
    // The channel must have been built with line rules to connect this way;
    // SetTimingDefaultsLocked and FindLineParam also work without them.
    const SSerialLineRules& stRules = *m_pLineRules;
    // A code belongs to the line if it is the message code or the code of one of its pins.
    bool bLineCode = ulProtocolID == stRules.ulMsgProtocolID;
    for (size_t i = 0; i < stRules.nPins; ++i) {
        bLineCode = bLineCode || ulProtocolID == stRules.pPins[i].ulProtocolID;
    }
    // The line's rates bind its own codes only. Any other code gets STATUS_NOERROR at this point,
    // whatever the rate.
    const uint32_t ulCheck =
        bLineCode ? CheckSerialConnectRate(stRules, ulBaudRate) : static_cast<uint32_t>(STATUS_NOERROR);
    m_ulProtocolID = ulProtocolID;
    // The line's own function adapts the flags first. The callable lets ConnectChecked restore the
    // default timings, so that values set on an earlier connection do not carry over.
    return ConnectChecked(ulCheck, ulProtocolID, stRules.pfnConnectFlags(ulFlags), ulBaudRate, ulTxQueueSize,
                          ulRxQueueSize, [this] { SetTimingDefaultsLocked(); });
}

void CSerialLineChannel::StoreLoopback(bool bLoopback)
{
    // ReceiveMsg reads the flag under the same gate, so one message is handled wholly with the old
    // value or wholly with the new one.
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_bLoopback = bLoopback;
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CSerialLineChannel::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vReadMsgs()";
    LogTrace(m_stTraits.pszFile, pszFunction, TRACE_COMMENT, "Start");
    if (NeedsPins()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    return Returned(pszFunction, CProtocolBase::vReadMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

uint32_t CSerialLineChannel::CheckTxMsg(const PASSTHRU_MSG* pMsg) const
{
    // The code is compared first, so a message that is both foreign and malformed answers
    // ERR_MSG_PROTOCOL_ID. The pointer must not be null; the callers see to that.
    if (pMsg->ulProtocolID != MsgProtocolID()) {
        return ERR_MSG_PROTOCOL_ID;
    }
    return IsMsgValid(pMsg) ? STATUS_NOERROR : ERR_INVALID_MSG;
}

uint32_t CSerialLineChannel::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(m_stTraits.pszFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // A trait of 0 sets no fixed count. Otherwise the count must match exactly: with 1, a call
    // with 0 messages is refused just as one with 2 is.
    if (m_stTraits.ulMsgsPerWrite != 0 && *pulNumMsgs != m_stTraits.ulMsgsPerWrite) {
        LogTrace(m_stTraits.pszFile, pszFunction, TRACE_ERROR, "Number of msg not 1, returned 0x%02X",
                 static_cast<uint32_t>(ERR_EXCEEDED_LIMIT));
        return ERR_EXCEEDED_LIMIT;
    }
    if (NeedsPins()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    // The first bad message ends the call before anything is queued.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        const uint32_t ulCheck = CheckTxMsg(&pMsgs[i]);
        if (ulCheck != STATUS_NOERROR) {
            return Returned(pszFunction, ulCheck);
        }
    }
    // Reached with every message checked. A count of 0, possible where the trait fixes none, runs
    // past the loop and is left to the base class.
    return Returned(pszFunction, CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CSerialLineChannel::CheckPeriodic(const PASSTHRU_MSG* pMsg) const
{
    // Comes first because CheckTxMsg reads through the pointer. A missing pin is then reported
    // ahead of a fault in the message.
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    return NeedsPins() ? static_cast<uint32_t>(ERR_PIN_INVALID) : CheckTxMsg(pMsg);
}

// The common path of both start overloads. Each passes its own base call as fnStart, which runs
// only if the channel offers periodic messages and the message passes CheckPeriodic.
uint32_t CSerialLineChannel::StartPeriodicChecked(PASSTHRU_MSG* pMsg, const std::function<uint32_t()>& fnStart)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    if (!m_stTraits.bPeriodicMsgs) {
        return NotSupported(pszFunction);
    }
    LogTrace(m_stTraits.pszFile, pszFunction, TRACE_COMMENT, "Start");
    const uint32_t ulCheck = CheckPeriodic(pMsg);
    return Returned(pszFunction, ulCheck != STATUS_NOERROR ? ulCheck : fnStart());
}

uint32_t CSerialLineChannel::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    // Capturing by reference is sound because the lambda runs, if at all, before this call
    // returns.
    return StartPeriodicChecked(pMsg, [&] { return CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval); });
}

uint32_t CSerialLineChannel::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                               uint32_t ulChannelID)
{
    return StartPeriodicChecked(
        pMsg, [&] { return CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, ulChannelID); });
}

// Serves both stop overloads. No pin is asked for and the ID is not examined, so an unknown ID is
// left to the base class.
uint32_t CSerialLineChannel::StopPeriodicChecked(const std::function<uint32_t()>& fnStop)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    if (!m_stTraits.bPeriodicMsgs) {
        return NotSupported(pszFunction);
    }
    LogTrace(m_stTraits.pszFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, fnStop());
}

uint32_t CSerialLineChannel::vStopPeriodicMsg(uint32_t ulMsgID)
{
    return StopPeriodicChecked([&] { return CProtocolBase::vStopPeriodicMsg(ulMsgID); });
}

uint32_t CSerialLineChannel::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    return StopPeriodicChecked([&] { return CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID); });
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CSerialLineChannel::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                             const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                             uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(m_stTraits.pszFile, pszFunction, TRACE_COMMENT, "Start");
    // The order of the tests decides the answer when several things are wrong: a null mask on a
    // channel that still needs its pin answers ERR_PIN_INVALID, not ERR_NULL_PARAMETER.
    if (NeedsPins()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    if (pMask == nullptr || pPattern == nullptr || pulFilterID == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // Mask and pattern must both carry the line's message code. pFlowControl is not looked at here
    // and goes on as it came.
    if (pMask->ulProtocolID != MsgProtocolID() || pPattern->ulProtocolID != MsgProtocolID()) {
        return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
    }
    if (ulFilterType == FLOW_CONTROL_FILTER && m_stTraits.bRefusesFlowControl) {
        // Logged as the filter-type refusal it is, answered as a failure.
        return RefuseFilterType(m_stTraits.pszFile, ERR_FAILED);
    }
    // The filter object must exist before the base class adds to it. Standing behind the checks,
    // this is not reached by a refused call.
    CreateFilterIfAbsent();
    return Returned(pszFunction,
                    CProtocolBase::vStartMsgFilter(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID));
}

uint32_t CSerialLineChannel::vStopMsgFilter(uint32_t ulFilterID)
{
    const char* pszFunction = "vStopMsgFilter()";
    LogTrace(m_stTraits.pszFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopMsgFilter(ulFilterID));
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CSerialLineChannel::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    (void)bInternal;
    // Internal and application calls are served alike; RunIoctl decides which ioctls the channel
    // knows.
    const char* pszFunction = "vIoctl()";
    LogTrace(m_stTraits.pszFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, RunIoctl(ulIoctlID, pInput, pOutput));
}

// ---- Configuration ----------------------------------------------------------------------

void CSerialLineChannel::LogSetConfigEntry(const char* pszFunction, const SCONFIG& stConfig) const
{
    LogTrace(m_stTraits.pszFile, pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
             static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
    LogTrace(m_stTraits.pszFile, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
}

// Sets the pin once. The flag is claimed under the gate, the adapter is asked without it, and the
// outcome is recorded under it again. ulCheck is the verdict on the value, formed by the caller.
uint32_t CSerialLineChannel::SetPinWord(SCONFIG& stConfig, uint32_t ulCheck, const char* pszFunction)
{
    {
        std::lock_guard<std::mutex> gate(m_rxGate);
        // Tested ahead of ulCheck, so a second attempt answers ERR_INVALID_IOCTL_VALUE even if its
        // value is bad in another way.
        if (m_bJ1962PinsSet) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        if (ulCheck != STATUS_NOERROR) {
            return ulCheck;
        }
        // Claimed before the adapter is asked: of two calls at the same time, the later one finds
        // the flag set and sends nothing.
        m_bJ1962PinsSet = true;
    }
    // Sent with the gate free, as ReceiveMsg takes the same mutex and would otherwise wait for as
    // long as the adapter needs.
    const uint32_t ulResult = CProtocolBase::vIoctl(SET_CONFIG, &stConfig, nullptr, true);
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (ulResult != STATUS_NOERROR) {
        LogTrace(m_stTraits.pszFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ulResult);
        // Gives the claim back, so that the client can try again after the adapter's refusal.
        m_bJ1962PinsSet = false;
        return ulResult;
    }
    // Stored only after the adapter's consent, so a refused word never becomes the one that
    // GET_CONFIG reports.
    m_ulJ1962Pins = stConfig.ulValue;
    return STATUS_NOERROR;
}

// ---- The parameters of a line ------------------------------------------------------------

void CSerialLineChannel::SetTimingDefaultsLocked()
{
    // Without line rules the loop ends before its first row and the timings keep their values.
    for (size_t i = 0; m_pLineRules != nullptr && i < m_pLineRules->nParams; ++i) {
        const SSerialParamRow& row = m_pLineRules->pParams[i];
        // Slots below SERIALSLOT_TIMING_0 have members of their own. From there on the distance is
        // the index: the slot two above it is kept in m_aulTimings[2].
        if (row.eSlot >= SERIALSLOT_TIMING_0) {
            m_aulTimings[row.eSlot - SERIALSLOT_TIMING_0] = row.ulDefault;
        }
    }
}

const SSerialParamRow* CSerialLineChannel::FindLineParam(uint32_t ulParameter) const
{
    // Loopback has one number for the client and another in the rule table. The client's number is
    // translated below, and the table's own is refused here so that it does not work as a second
    // name.
    if (m_pLineRules == nullptr || ulParameter == SERIALRULES_PARAM_LOOPBACK) {
        return nullptr;
    }
    return FindSerialParam(*m_pLineRules,
                           ulParameter == SERIALCHANNEL_PARAM_LOOPBACK ? SERIALRULES_PARAM_LOOPBACK : ulParameter);
}

uint32_t CSerialLineChannel::GetLineParam(SCONFIG& stConfig) const
{
    const SSerialParamRow* pRow = FindLineParam(stConfig.ulParameter);
    if (pRow == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    switch (pRow->eSlot) {
    case SERIALSLOT_DATA_RATE:
        stConfig.ulValue = m_ulBaudRate;
        break;
    case SERIALSLOT_LOOPBACK:
        stConfig.ulValue = m_bLoopback ? 1u : 0u;
        break;
    default:
        // Whatever is neither rate nor loopback is taken for a timing. A new slot of another kind
        // needs a case here and in SetLineParam, or it would index the timings wrongly.
        stConfig.ulValue = m_aulTimings[pRow->eSlot - SERIALSLOT_TIMING_0];
        break;
    }
    LogTrace(m_stTraits.pszFile, "GetConfig()", TRACE_COMMENT, "GetConfig Parameter %lu Value %lu",
             static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
    return STATUS_NOERROR;
}

uint32_t CSerialLineChannel::SetLineParam(SCONFIG& stConfig, const char* pszFunction)
{
    const SSerialParamRow* pRow = FindLineParam(stConfig.ulParameter);
    if (pRow == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    // SendAndKeep gets the verdict on the value and, as a callable, the way to store it. Checking
    // and storing thus use the same row, and the member changes only if the callable is run.
    return SendAndKeep(CheckSerialParam(*pRow, stConfig.ulValue), stConfig, pszFunction,
                       [this, pRow](uint32_t ulValue) {
                           switch (pRow->eSlot) {
                           case SERIALSLOT_DATA_RATE:
                               m_ulBaudRate = ulValue;
                               break;
                           case SERIALSLOT_LOOPBACK:
                               // StoreLoopback locks m_rxGate, which is not recursive, so this
                               // callable must be run without the gate held.
                               StoreLoopback(ulValue != 0);
                               break;
                           default:
                               m_aulTimings[pRow->eSlot - SERIALSLOT_TIMING_0] = ulValue;
                               break;
                           }
                       });
}

// The return value tells whether the ioctl is one of those handled here, and the answer itself
// goes into *pulResult. An unlisted code returns false and leaves *pulResult as it was.
bool CSerialLineChannel::RunPinLineIoctl(uint32_t ulIoctlID, void* pInput, uint32_t (*pfnPinCheck)(uint32_t),
                                         const char* pszPinFunction, uint32_t* pulResult)
{
    SCONFIG_LIST* pList = static_cast<SCONFIG_LIST*>(pInput);
    switch (ulIoctlID) {
    case SET_CONFIG:
        *pulResult = ForEachConfig(pList, m_stTraits.pszFile, [&](SCONFIG& stConfig) {
            const char* pszFunction = "SetConfig()";
            LogSetConfigEntry(pszFunction, stConfig);
            // The pin entry is taken before NeedsPins is asked, since it is what satisfies it. In
            // a list that sets the pin first, the entries after it can then pass.
            if (stConfig.ulParameter == SERIALCHANNEL_PARAM_J1962_PINS) {
                return SetPinWord(stConfig, pfnPinCheck(stConfig.ulValue), pszPinFunction);
            }
            // Asked before the pin, so an unknown parameter answers ERR_NOT_SUPPORTED whether or
            // not a pin is chosen.
            if (FindLineParam(stConfig.ulParameter) == nullptr) {
                return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
            }
            return NeedsPins() ? static_cast<uint32_t>(ERR_PIN_INVALID) : SetLineParam(stConfig, pszFunction);
        });
        return true;
    case GET_CONFIG:
    case CLEAR_TX_QUEUE:
    case CLEAR_RX_QUEUE:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
        break;
    default:
        return false;
    }
    // Covers reading as well: while a pin is still needed, GET_CONFIG fails as a whole, even for
    // J1962_PINS.
    if (NeedsPins()) {
        *pulResult = ERR_PIN_INVALID;
        return true;
    }
    // What gets past this is treated as GET_CONFIG, with pInput as its list. A clear code added to
    // the cases above must therefore be known to RunClearIoctl too.
    if (RunClearIoctl(ulIoctlID, pulResult)) {
        return true;
    }
    *pulResult = ForEachConfig(pList, m_stTraits.pszFile, [this](SCONFIG& stConfig) {
        if (stConfig.ulParameter == SERIALCHANNEL_PARAM_J1962_PINS) {
            stConfig.ulValue = m_ulJ1962Pins;
            return static_cast<uint32_t>(STATUS_NOERROR);
        }
        return GetLineParam(stConfig);
    });
    return true;
}

// ---- Receive ----------------------------------------------------------------------------

void CSerialLineChannel::OnSerialRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        // The name is a fixed text because the traits belong to the channel, which may be the null
        // pointer.
        LogTrace("SerialLine", "OnSerialRx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // The connect registers the callback with the channel itself.
    static_cast<CSerialLineChannel*>(pChannel)->ReceiveMsg(pMsg);
}

void CSerialLineChannel::ReceiveMsg(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnSerialRx()";
    const char* pszFile = m_stTraits.pszFile;
    // Held to the end, so that the pin, the loopback flag and the gate's state cannot change
    // between the tests and the queueing.
    std::lock_guard<std::mutex> gate(m_rxGate);
    // Messages that come while the gate is closed or the pin is missing are dropped without a
    // trace line.
    if (!m_bRxGateOpen || NeedsPins()) {
        return;
    }
    LogTrace(pszFile, pszFunction, TRACE_COMMENT, "Rx Message CallBack");
    // A start-of-message record is queued at once, past the loopback test, the repeat comparison
    // and the filters. Without the trait it is handled by the tests below like any other record.
    if (m_stTraits.bFirstByteIndication && (pMsg->ulRxStatus & START_OF_MESSAGE) != 0) {
        LogTrace(pszFile, pszFunction, TRACE_COMMENT, "Rx First Byte CALLBACK");
        DeliverLocked(*pMsg);
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(pszFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        // An echo needs both the trait and loopback to be queued. It ends here either way, so the
        // filters and the repeat comparison see only messages from the bus.
        if (m_stTraits.bQueuesEchoes && m_bLoopback) {
            DeliverLocked(*pMsg);
        }
        return;
    }
    LogTrace(pszFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // Runs before the filters, so a message that they keep from the client is still compared.
    if (m_stTraits.bRepeatCompare && m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    const SFILTER_SELECTOR stPassAndBlock = {1, 1, 0};
    // While there is no filter object nothing is queued from here: the client sees ordinary
    // messages only after it has started a filter that lets them through.
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, stPassAndBlock)) {
        DeliverLocked(*pMsg);
    }
}
