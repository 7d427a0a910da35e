/*
 * Runs a J2534 channel for one serial line, with a table of rules deciding what differs between
 * lines. Connecting matches the pins to a row, checks the rate and connects the base class with
 * that row's protocol id. Only then does it select the pins and open the receive gate. The
 * device's receive callback enters through a static function and runs under the same mutex, so it
 * sees the pins and the gate change together. Configuration calls look up a parameter row, check
 * the value against it and keep it in the slot the row names.
 */
#include "protocols/SerialLineChannel.h"

#include "common/CircBuffer.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "common/RepeatMsg.h"
#include "j2534/LastError.h"

CSerialLineChannel::CSerialLineChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, const SSerialLineRules& stRules)
    : CRxGatedChannel(pDevice, pTraceLog, nullptr), m_stRules(stRules), m_bPinsSelected(false), m_aulTimings{}
{
    m_bConnected = false;
    m_ucLoopback = 0;
    SetTimingDefaults();
}

// Virtual calls made while a destructor runs reach no further down than the class being destroyed,
// so each class that needs its own disconnect must call this itself. Once a disconnect has cleared
// m_bConnected, a later call only logs. The result of the disconnect is dropped, because a
// destructor has nobody to report it to.
void CSerialLineChannel::DisconnectAtEnd(const char* pszDestructor)
{
    LogTrace(m_stRules.pszWord, pszDestructor, TRACE_COMMENT, "Start");
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(m_stRules.pszWord, pszDestructor, TRACE_COMMENT, "End");
}

void CSerialLineChannel::SetTimingDefaults()
{
    for (size_t i = 0; i < m_stRules.nParams; ++i) {
        const SSerialParamRow& row = m_stRules.pParams[i];
        // The rate and loopback slots come before SERIALSLOT_TIMING_0, so without this test the
        // subtraction would wrap to a huge index. For SCI, T4_MAX names SERIALSLOT_TIMING_3, which
        // is 5 - 2 = 3, so m_aulTimings[3] becomes 20.
        if (row.eSlot >= SERIALSLOT_TIMING_0) {
            m_aulTimings[row.eSlot - SERIALSLOT_TIMING_0] = row.ulDefault;
        }
    }
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CSerialLineChannel::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                      RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK pfnRxCallback,
                                      CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)ulProtocolID;
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(m_stRules.pszWord, pszFunction, TRACE_COMMENT, "Start");
    // The pins come first because the matching row supplies the protocol id for the base connect.
    // A request with both wrong pins and a wrong rate therefore answers ERR_PIN_INVALID.
    const SSerialPinRow* pRow =
        FindSerialPinRow(m_stRules, stResource.ulConnector, stResource.ulNumOfResources, stResource.pulResourceListPtr);
    if (pRow == nullptr) {
        return ERR_PIN_INVALID;
    }
    if (CheckSerialConnectRate(m_stRules, ulBaudRate) != STATUS_NOERROR) {
        return ERR_INVALID_BAUDRATE;
    }
    // The channel passes its own callback and itself as the owner, and OnSerialRx relies on this
    // when it casts the pointer back. The caller's protocol id, callback, owner and descriptor are
    // not used.
    const uint32_t ulResult = CProtocolBase::vConnect(pRow->ulProtocolID, m_stRules.pfnConnectFlags(ulFlags),
                                                      ulBaudRate, stResource, &OnSerialRx, this, nullptr);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    // The values of a new connection, kept only once it stands.
    {
        // ReceiveMsg takes the same mutex, so it cannot run between these assignments. The gate
        // opens last, and messages that arrive while it is closed are dropped. Timing values set
        // during an earlier connection are replaced by the defaults here.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulBaudRate = ulBaudRate;
        SetTimingDefaults();
        m_bPinsSelected = true;
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CSerialLineChannel::vDisconnect(bool bGoOnAfterDeviceError)
{
    // The mutex is taken only after this call returns, so it is not held across the gated
    // disconnect. If the channel is still connected afterwards, the pins stay selected and the pin
    // guard keeps letting operations through.
    const uint32_t ulResult = CRxGatedChannel::vDisconnect(bGoOnAfterDeviceError);
    if (!m_bConnected) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bPinsSelected = false;
    }
    return ulResult;
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CSerialLineChannel::TrafficPinGuard(const char* pszFunction) const
{
    return IsPinGuarded() ? Returned(pszFunction, ERR_PIN_INVALID) : static_cast<uint32_t>(STATUS_NOERROR);
}

uint32_t CSerialLineChannel::CheckTxMsg(const PASSTHRU_MSG* pMsg, bool bPhysicalForm) const
{
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // Only a line with bPhysicalWriteLinkCode, which is SCI, tells the two forms apart: its
    // physical form compares with m_enProtocolID, the other with ulMsgProtocolID. DIAG-H and GM
    // UART expect ulMsgProtocolID in both forms.
    const uint32_t ulExpected =
        bPhysicalForm && m_stRules.bPhysicalWriteLinkCode ? m_enProtocolID : m_stRules.ulMsgProtocolID;
    if (pMsg->ulProtocolID != ulExpected) {
        return ERR_MSG_PROTOCOL_ID;
    }
    return IsMsgValid(pMsg) ? STATUS_NOERROR : ERR_INVALID_MSG;
}

uint32_t CSerialLineChannel::CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs,
                                          const uint32_t* pulNumMsgs, bool bPhysicalForm)
{
    (void)pszFunction;
    // The first message that fails decides the answer for the whole batch. A null array, a null
    // count or a count of 0 skips the loop and gives STATUS_NOERROR, so this check alone does not
    // refuse null pointers.
    for (uint32_t i = 0; pMsgs != nullptr && pulNumMsgs != nullptr && i < *pulNumMsgs; ++i) {
        const uint32_t ulResult = CheckTxMsg(&pMsgs[i], bPhysicalForm);
        if (ulResult != STATUS_NOERROR) {
            return ulResult;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CSerialLineChannel::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    return WriteLogged(pMsgs, pulNumMsgs, ulTimeout, true);
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CSerialLineChannel::CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm)
{
    (void)pszFunction;
    // Both forms stand behind the pin guard.
    return IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID) : CheckTxMsg(pMsg, bPhysicalForm);
}

// The physical channel's own start, beside the base's two forms.
// NOLINTNEXTLINE(bugprone-virtual-near-miss)
uint32_t CSerialLineChannel::vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return StartPeriodicLogged(pMsg, pulMsgID, ulTimeInterval, nullptr);
}

// ---- Filters ----------------------------------------------------------------------------

bool CSerialLineChannel::IsFilterTxValid(const PASSTHRU_MSG& stMask, const PASSTHRU_MSG& stPattern) const
{
    // When the rule is set, a nonzero ulTxFlags in either the mask or the pattern is enough to
    // refuse the filter.
    return !m_stRules.bFilterTxFlagsZero || (stMask.ulTxFlags == 0 && stPattern.ulTxFlags == 0);
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CSerialLineChannel::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(m_stRules.pszWord, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, RunIoctl(ulIoctlID, pInput, pOutput));
}

// Works in two passes. The first switch refuses ids the line does not serve, then the pin guard is
// applied, and only then is the request run. An unsupported id thus answers ERR_NOT_SUPPORTED even
// while no pins are selected. SET_CONFIG leaves before the guard because SetConfig applies it to
// each parameter after looking it up.
uint32_t CSerialLineChannel::RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    // The repeat and vendor ids count as known only when the line's rules allow them. SCI has no
    // repeat ioctls, so a start of a repeat message ends in the default branch below with
    // ERR_NOT_SUPPORTED. The second switch can then handle these ids without testing the rules
    // again.
    const bool bRepeat = m_stRules.bRepeatIoctls &&
                         (ulIoctlID == PROTOCOLBASE_IOCTL_START_REPEAT ||
                          ulIoctlID == PROTOCOLBASE_IOCTL_QUERY_REPEAT || ulIoctlID == PROTOCOLBASE_IOCTL_STOP_REPEAT);
    const bool bVendor = m_stRules.bVendorIoctls &&
                         (ulIoctlID == SCIRULES_IOCTL_VENDOR_10000 || ulIoctlID == SCIRULES_IOCTL_VENDOR_10001);
    switch (ulIoctlID) {
    case SET_CONFIG:
        return SetConfig(static_cast<SCONFIG_LIST*>(pInput));  // guarded per parameter
    case GET_CONFIG:
    case CLEAR_TX_QUEUE:
    case CLEAR_RX_QUEUE:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
        break;
    default:
        if (!bRepeat && !bVendor) {
            return ERR_NOT_SUPPORTED;
        }
        break;
    }
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    uint32_t ulResult = STATUS_NOERROR;
    // A true return means the id was one of the clear requests and ulResult already holds its
    // answer.
    if (RunClearIoctl(ulIoctlID, &ulResult)) {
        return ulResult;
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        return GetConfig(static_cast<SCONFIG_LIST*>(pInput));
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        // The check handed over covers size and transmit flags only; it does not compare the
        // protocol id as CheckTxMsg does.
        return StartRepeatChecked(pInput, pOutput, [this](const PASSTHRU_MSG* pMsg) { return IsMsgValid(pMsg); });
    case SCIRULES_IOCTL_VENDOR_10000:
        return CProtocolBase::vIoctl(ulIoctlID, pInput, nullptr);
    case SCIRULES_IOCTL_VENDOR_10001:
        return STATUS_NOERROR;
    default:  // query and stop a repeat message
        return CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
    }
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CSerialLineChannel::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, m_stRules.pszWord, [this](SCONFIG& stConfig) {
        const SSerialParamRow* pRow = FindSerialParam(m_stRules, stConfig.ulParameter);
        if (pRow == nullptr) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        // stConfig is a reference into the caller's list, so the value is returned in place.
        stConfig.ulValue = LoadParam(*pRow);
        LogTrace(m_stRules.pszWord, "GetConfig()", TRACE_COMMENT, "GetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CSerialLineChannel::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, m_stRules.pszWord, [this](SCONFIG& stConfig) {
        const char* pszFunction = "SetConfig()";
        LogTrace(m_stRules.pszWord, pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        LogTrace(m_stRules.pszWord, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        const SSerialParamRow* pRow = FindSerialParam(m_stRules, stConfig.ulParameter);
        if (pRow == nullptr) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        // The guard follows the lookup, so an unknown parameter answers ERR_NOT_SUPPORTED whether
        // or not pins are selected.
        if (IsPinGuarded()) {
            return static_cast<uint32_t>(ERR_PIN_INVALID);
        }
        // The verdict of the check goes in together with a callback that stores the value, so a
        // refused value must not reach StoreParam. The captured row points into a static table and
        // stays valid.
        return SendAndKeep(CheckSerialParam(*pRow, stConfig.ulValue), &stConfig, m_stRules.pszWord,
                           [this, pRow](uint32_t ulValue) { StoreParam(*pRow, ulValue); });
    });
}

uint32_t CSerialLineChannel::SetParam(uint32_t ulParameter, uint32_t ulValue)
{
    const SSerialParamRow* pRow = FindSerialParam(m_stRules, ulParameter);
    if (pRow == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    // For SCI, a data rate of 9600 lies within 5..500000 but is not in the list, so the answer is
    // ERR_NOT_SUPPORTED and m_ulBaudRate keeps its old value.
    const uint32_t ulResult = CheckSerialParam(*pRow, ulValue);
    if (ulResult == STATUS_NOERROR) {
        StoreParam(*pRow, ulValue);
    }
    return ulResult;
}

void CSerialLineChannel::StoreParam(const SSerialParamRow& stRow, uint32_t ulValue)
{
    switch (stRow.eSlot) {
    case SERIALSLOT_DATA_RATE:
        m_ulBaudRate = ulValue;
        break;
    case SERIALSLOT_LOOPBACK:
        StoreLoopback(ulValue);  // the callback reads it
        break;
    default:
        // Every slot other than the rate and loopback must be a timing slot. The last one,
        // SERIALSLOT_TIMING_4, gives index 4 in an array of five. LoadParam must use the same
        // mapping, or GET_CONFIG would read a different slot from the one written here.
        m_aulTimings[stRow.eSlot - SERIALSLOT_TIMING_0] = ulValue;
        break;
    }
}

uint32_t CSerialLineChannel::LoadParam(const SSerialParamRow& stRow) const
{
    switch (stRow.eSlot) {
    case SERIALSLOT_DATA_RATE:
        return m_ulBaudRate;
    case SERIALSLOT_LOOPBACK:
        return GetLoopback();
    default:
        return m_aulTimings[stRow.eSlot - SERIALSLOT_TIMING_0];
    }
}

// ---- Receive ----------------------------------------------------------------------------

void CSerialLineChannel::OnSerialRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace("SerialLine", "OnSerialRx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CSerialLineChannel*>(pChannel)->ReceiveMsg(pMsg);
}

// The caller must hold m_rxGate. The record length is the data size plus a fixed overhead, and
// without a receive buffer the message is dropped silently.
void CSerialLineChannel::QueueLocked(const PASSTHRU_MSG* pMsg)
{
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
}

// Holds the gate's mutex from the first test to the last write. The order of the branches matters:
// first-byte records and echoes of sent messages return early, so neither reaches the repeat
// comparison or the filters.
void CSerialLineChannel::ReceiveMsg(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnSerialRx()";
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || (m_stRules.bPinGuard && !m_bPinsSelected)) {
        return;
    }
    LogTrace(m_stRules.pszWord, pszFunction, TRACE_COMMENT, "Rx Message CallBack");
    // The rewrite comes before any queueing or comparison, so the reader and the filters see the
    // id that applications use. A DIAG-H message from pin 1 changes from 0x9680 to 0x800B, in the
    // device's own message structure.
    if (m_stRules.bRxProtocolRewrite) {
        pMsg->ulProtocolID = m_stRules.ulMsgProtocolID;
    }
    if (m_stRules.bFirstByteIndication && (pMsg->ulRxStatus & START_OF_MESSAGE) != 0) {
        LogTrace(m_stRules.pszWord, pszFunction, TRACE_COMMENT, "Rx First Byte CALLBACK");
        QueueLocked(pMsg);
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(m_stRules.pszWord, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        // Echoes reach the reader only with loopback on, and then without passing a filter.
        if (m_ucLoopback != 0) {
            QueueLocked(pMsg);
        }
        return;
    }
    LogTrace(m_stRules.pszWord, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // The comparison comes before the filter test, so a repeat message can see a response that no
    // filter lets through.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    // Without a filter object nothing is queued here. The size test runs first, so a GM UART
    // message of 259 data bytes is dropped before the filters see it.
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, true, true, false)) {
        QueueLocked(pMsg);
    }
}
