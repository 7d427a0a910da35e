/*
 * Runs a CAN channel of a J2534 pass-thru driver: it connects, checks outgoing messages, handles
 * configuration and sorts incoming frames. ConnectChannel hands the channel itself to the base
 * class together with a callback, so that a frame comes back through OnCANRx to ReceiveFrame,
 * which logs it and may queue it for reading. Parameters go through one table of check, store and
 * load functions, shared by the ioctl and the direct setters. The mutex m_rxGate keeps the reset
 * for a new connection apart from arriving frames.
 */
#include "protocols/CAN.h"

#include "common/CircBuffer.h"
#include "common/DataLogFile.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "common/PeriodicMsg.h"
#include "common/RepeatMsg.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"

namespace {

const char kFile[] = "CAN.cpp";

// A new channel starts from these two values, and ConnectChannel puts them back for each
// connection that succeeds.
const float kDefaultSamplePoint = 80.0f;
const float kDefaultSyncJumpWidth = 15.0f;

// The trace line of a failed message check.
void LogMsgCheck(const char* pszFunction, const char* pszCheck, ECANMsgCheck eCheck, const PASSTHRU_MSG& stMsg)
{
    // The trace shows what the check turned on: the flags for a wrong identifier width, the data
    // size otherwise. A passed check writes nothing.
    switch (eCheck) {
    case CANMSG_OK:
        break;
    case CANMSG_NOT_29BIT:
    case CANMSG_NOT_11BIT:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "%s fail %u ulTxFlags=%x", pszCheck, static_cast<unsigned>(eCheck),
                 stMsg.ulTxFlags);
        break;
    case CANMSG_NO_DATA:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "%s fail ulDataSize=%u without a data buffer", pszCheck,
                 stMsg.ulDataSize);
        break;
    default:
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "%s fail %u ulDataSize=%u", pszCheck, static_cast<unsigned>(eCheck),
                 stMsg.ulDataSize);
        break;
    }
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CCAN::CCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog),
      m_ulParam10003(0),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth),
      m_ulJ1962Pins(0),
      m_bJ1962PinsSet(false),
      m_ulJ1939Pins(0),
      m_bJ1939PinsSet(false)
{
    LogTrace(kFile, "CCAN()", TRACE_COMMENT, "Start");
    m_bConnected = false;
    // With zero, ReceiveFrame logs the echoes of sent frames but does not queue them for reading.
    m_ucLoopback = 0;
    LogTrace(kFile, "CCAN()", TRACE_COMMENT, "End");
}

CCAN::~CCAN()
{
    LogTrace(kFile, "~CCAN()", TRACE_COMMENT, "Start");
    // The base was given this object as the receiver of frames, so the connection must end before
    // the members go. Inside a destructor the call reaches no override of a derived class.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CCAN()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CCAN::ClassRow()
{
    // Both tables are static because the caller gets a reference to kRow, which in turn refers to
    // kIDs.
    static constexpr SChannelProtocolRange kIDs[] = {{CAN, CAN, 1}};
    static constexpr SChannelClassRow kRow = {"CCAN", false, kIDs, 1, &CreateChannelWithDataLog<CCAN>};
    return kRow;
}

const char* CCAN::TraceSource() const
{
    return kFile;
}

bool CCAN::IsPinGuarded() const
{
    // Either pin set is enough to lift the guard, and a channel with another protocol ID than
    // CANRULES_PS is not guarded here at all.
    return m_enProtocolID == CANRULES_PS && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CCAN::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                        PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)ulProtocolID;
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The pins, not the ulProtocolID argument, decide the protocol code that is passed on. They
    // are also tested first, so a connect with both bad pins and a bad rate answers
    // ERR_PIN_INVALID.
    const SCANPinRow* pRow = FindPinRow(stResource);
    if (pRow == nullptr) {
        return ERR_PIN_INVALID;
    }
    // Only a default still at zero is filled in; one that was set earlier stays.
    if (m_ulCANDefaultBaudRate == 0) {
        m_ulCANDefaultBaudRate = CANRULES_DEFAULT_BAUD_RATE;
    }
    if (!IsConnectRate(ulBaudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    return ConnectChannel(pszFunction, pRow->ulProtocolID, ulFlags, ulBaudRate, stResource, &OnCANRx);
}

// Connects with the code and callback the caller chose and passes this object as the owner. The
// callback must therefore suit the class of the channel, as OnCANRx does by casting to CCAN.
uint32_t CCAN::ConnectChannel(const char* pszFunction, uint32_t ulCode, uint32_t ulFlags, uint32_t ulBaudRate,
                              RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK pfnRxCallback)
{
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d", static_cast<int>(ulCode),
             ulFlags, static_cast<int>(ulBaudRate));
    const uint32_t ulResult =
        CProtocolBase::vConnect(ulCode, ulFlags, ulBaudRate, stResource, pfnRxCallback, this, nullptr);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    // The values of a new connection, kept only once it stands, so that a
    // refused connect changes nothing.
    {
        // ReceiveFrame takes the same lock, so no frame is handled while the values are half
        // reset.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulBaudRate = ulBaudRate;
        m_ulParam805E = 0;
        m_ulParam10003 = 0;
        m_ulJ1962Pins = 0;
        m_bJ1962PinsSet = false;
        m_ulJ1939Pins = 0;
        m_bJ1939PinsSet = false;
        m_fBitSamplePoint = kDefaultSamplePoint;
        m_fSyncJumpWidth = kDefaultSyncJumpWidth;
        KeepConnectValuesLocked();
        // Comes last, when the pin values that the log text needs are in place; ReceiveFrame drops
        // frames while the gate is shut.
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CCAN::TrafficPinGuard(const char* pszFunction) const
{
    return PinGuardReturned(pszFunction, IsTrafficGuarded());
}

uint32_t CCAN::CheckWriteMsgs(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                              bool bLogMismatch)
{
    // A null array or count skips the loop and yields STATUS_NOERROR, so this check does not
    // report null pointers. The first bad message decides the answer: if the second of three has
    // the wrong protocol ID, the third is not looked at.
    for (uint32_t i = 0; pMsgs != nullptr && pulNumMsgs != nullptr && i < *pulNumMsgs; ++i) {
        if (pMsgs[i].ulProtocolID != MsgProtocolID()) {
            if (bLogMismatch) {
                LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
            }
            return ERR_MSG_PROTOCOL_ID;
        }
        if (!IsMsgValid(&pMsgs[i], false)) {
            return ERR_INVALID_MSG;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CCAN::CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                            bool bPhysicalForm)
{
    // Messages are judged before pins, so a malformed message on a guarded channel gets its own
    // error and not ERR_PIN_INVALID. The form also decides whether a protocol mismatch is traced.
    const uint32_t ulResult = CheckWriteMsgs(pszFunction, pMsgs, pulNumMsgs, bPhysicalForm);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    const bool bGuarded = bPhysicalForm ? IsTrafficGuarded() : IsInterfaceWriteGuarded();
    return bGuarded ? static_cast<uint32_t>(ERR_PIN_INVALID) : static_cast<uint32_t>(STATUS_NOERROR);
}

uint32_t CCAN::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    return WriteLogged(pMsgs, pulNumMsgs, ulTimeout, true);
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CCAN::CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg)
{
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pMsg->ulProtocolID != MsgProtocolID()) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
        return ERR_MSG_PROTOCOL_ID;
    }
    // The pin test stands between the protocol ID and the content, unlike in CheckTxBatch, where
    // it follows both. A malformed message with the right ID on a guarded channel thus answers
    // ERR_PIN_INVALID.
    if (IsTrafficGuarded()) {
        return ERR_PIN_INVALID;
    }
    return IsMsgValid(pMsg, false) ? STATUS_NOERROR : ERR_INVALID_MSG;
}

// Both forms get the same checks here, while in CheckTxBatch the form selects the guard.
uint32_t CCAN::CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm)
{
    (void)bPhysicalForm;
    return CheckPeriodicMsg(pszFunction, pMsg);
}

// The physical channel's own start, beside the base's two forms.
// NOLINTNEXTLINE(bugprone-virtual-near-miss)
uint32_t CCAN::vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return StartPeriodicLogged(pMsg, pulMsgID, ulTimeInterval, nullptr);
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CCAN::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                               const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    return StartFrameFilterLogged(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
}

bool CCAN::IsFrameFilterMsgValid(const PASSTHRU_MSG* pMsg)
{
    return IsMsgValid(pMsg, true);
}

uint32_t CCAN::StartRepeat(void* pInput, void* pOutput)
{
    // The message is checked by the rules for sending, not by those for filters.
    return StartRepeatChecked(pInput, pOutput, [this](const PASSTHRU_MSG* pMsg) { return IsMsgValid(pMsg, false); });
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CCAN::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Taken before the common guard below, because SetConfig tests the pins itself for each entry.
    // An unknown parameter on a guarded channel therefore answers ERR_NOT_SUPPORTED.
    if (ulIoctlID == SET_CONFIG) {
        return Returned(pszFunction, SetConfig(static_cast<SCONFIG_LIST*>(pInput)));
    }
    const bool bVendor = ulIoctlID == CANRULES_IOCTL_VENDOR_10000 || ulIoctlID == CANRULES_IOCTL_VENDOR_10001;
    uint32_t ulResult = STATUS_NOERROR;
    // A true return means that the request has been answered and ulResult holds the outcome;
    // otherwise the switch below carries it out.
    if (AnswerGuardedIoctlHead(pszFunction, ulIoctlID, bVendor, IsPinGuarded(), &ulResult)) {
        return ulResult;
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        ulResult = StartRepeat(pInput, pOutput);
        break;
    case CANRULES_IOCTL_VENDOR_10000:
    case CANRULES_IOCTL_VENDOR_10001:
        // The caller's output pointer is not passed on for these two requests.
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, nullptr);
        break;
    default:  // query and stop a repeat message
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
        break;
    }
    return Returned(pszFunction, ulResult);
}

// ---- Configuration ----------------------------------------------------------------------

const CCAN::SParamRow* CCAN::FindParam(uint32_t ulParameter) const
{
    // A new parameter needs a row here to be reachable by GetConfig, SetConfig and SetParam. The
    // check and store entries are called without a null test and must be present; a null load
    // entry makes the parameter write-only. Being static, the rows stay valid after the return.
    static const SParamRow kParams[] = {
        {CANRULES_PARAM_DATA_RATE, &CCAN::CheckDataRate, &CCAN::StoreDataRate, &CCAN::LoadDataRate},
        {CANRULES_PARAM_LOOPBACK, &CCAN::CheckLoopback, &CCAN::StoreLoopback, &CCAN::LoadLoopback},
        {CANRULES_PARAM_805E, &CCAN::CheckParam805E, &CCAN::StoreParam805E, &CCAN::LoadParam805E},
        // Set inside the recorder program only, and never read back.
        {CANRULES_PARAM_10003, &CCAN::CheckParam10003, &CCAN::StoreParam10003, nullptr},
    };
    for (const SParamRow& row : kParams) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

// The check functions are const and only judge the value, so a refused value leaves the channel as
// it was.
uint32_t CCAN::CheckDataRate(uint32_t ulValue) const
{
    return CheckCANDataRate(ulValue);
}
uint32_t CCAN::CheckLoopback(uint32_t ulValue) const
{
    return CheckCANLoopback(ulValue);
}
uint32_t CCAN::CheckParam805E(uint32_t ulValue) const
{
    return CheckCANParam805E(ulValue);
}
uint32_t CCAN::CheckParam10003(uint32_t ulValue) const
{
    return CheckCANParam10003(ulValue, theApp.m_bRecorderProcess);
}

uint32_t CCAN::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, ConfigWord(), [this](SCONFIG& stConfig) {
        const SParamRow* pRow = FindParam(stConfig.ulParameter);
        // CANRULES_PARAM_10003 has a row but no load function, so reading it is refused like an
        // unknown parameter.
        if (pRow == nullptr || pRow->pfnLoad == nullptr) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        // The value is written into the caller's own list entry.
        stConfig.ulValue = (this->*pRow->pfnLoad)();
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "GetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CCAN::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, ConfigWord(), [this](SCONFIG& stConfig) {
        const char* pszFunction = "vIoctl()";
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        const SParamRow* pRow = FindParam(stConfig.ulParameter);
        if (pRow == nullptr) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        // Tested after the lookup and before the value, so a bad value on a guarded channel
        // answers ERR_PIN_INVALID.
        if (IsPinGuarded()) {
            return static_cast<uint32_t>(ERR_PIN_INVALID);
        }
        // The result of the check and the store step are handed over together; nothing is stored
        // in this method itself. Capturing pRow by value is enough, as it points into the static
        // table.
        return SendAndKeep((this->*pRow->pfnCheck)(stConfig.ulValue), &stConfig, kFile,
                           [this, pRow](uint32_t ulValue) { (this->*pRow->pfnStore)(ulValue); });
    });
}

// Checks and stores directly, without the pin test and the SendAndKeep step that SetConfig has. A
// refused value leaves the stored one unchanged.
uint32_t CCAN::SetParam(uint32_t ulParameter, uint32_t ulValue)
{
    const SParamRow* pRow = FindParam(ulParameter);
    if (pRow == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    const uint32_t ulResult = (this->*pRow->pfnCheck)(ulValue);
    if (ulResult == STATUS_NOERROR) {
        (this->*pRow->pfnStore)(ulValue);
    }
    return ulResult;
}

// This setter and the next three use the same rows as SET_CONFIG, so a changed check applies to
// both ways in.
uint32_t CCAN::SetDataRate(uint32_t ulValue)
{
    return SetParam(CANRULES_PARAM_DATA_RATE, ulValue);
}
uint32_t CCAN::SetLoopback(uint32_t ulValue)
{
    return SetParam(CANRULES_PARAM_LOOPBACK, ulValue);
}
uint32_t CCAN::SetParam805E(uint32_t ulValue)
{
    return SetParam(CANRULES_PARAM_805E, ulValue);
}
uint32_t CCAN::SetParam10003(uint32_t ulValue)
{
    return SetParam(CANRULES_PARAM_10003, ulValue);
}

// The sample point and the jump width have no row in FindParam's table, so SetConfig does not
// reach them.
uint32_t CCAN::SetSamplePoint(uint32_t ulValue)
{
    return StoreCANPercent(&m_fBitSamplePoint, ulValue);
}
uint32_t CCAN::SetSyncJumpWidth(uint32_t ulValue)
{
    return StoreCANPercent(&m_fSyncJumpWidth, ulValue);
}

// Hands over the flag that IsPinGuarded reads, together with the result of the check. The pin
// value itself is not stored here.
uint32_t CCAN::CheckJ1962Pins(uint32_t ulPins)
{
    return MarkPinsSet(CheckCANJ1962Pins(ulPins), &m_bJ1962PinsSet);
}
uint32_t CCAN::CheckJ1939Pins(uint32_t ulPins)
{
    return MarkPinsSet(CheckCANJ1939Pins(ulPins), &m_bJ1939PinsSet);
}

// ---- Message checks ----------------------------------------------------------------------

bool CCAN::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage)
{
    if (pMsg == nullptr) {
        return false;
    }
    // The connect flags take part in the check, so the outcome depends on the channel as well as
    // on the message.
    const ECANMsgCheck eCheck = CheckCANMsg(*pMsg, bFilterMessage, m_ulFlags);
    LogMsgCheck("IsMsgValid()", "IsMsgValid", eCheck, *pMsg);
    return eCheck == CANMSG_OK;
}

bool CCAN::IsMsgValidRx(const PASSTHRU_MSG* pMsg)
{
    if (pMsg == nullptr) {
        return false;
    }
    const ECANMsgCheck eCheck = CheckCANMsgRx(*pMsg, m_ulFlags);
    LogMsgCheck("IsMsgValidRx()", "IsMsgValidRx", eCheck, *pMsg);
    return eCheck == CANMSG_OK;
}

// ---- Receive ----------------------------------------------------------------------------

void CCAN::OnCANRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    // ReceiveFrame uses both without a further test.
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnCANRx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CCAN*>(pChannel)->ReceiveFrame(pMsg);
}

const SCANPinRow* CCAN::FindPinRow(const RESOURCE_STRUCT& stResource) const
{
    return FindCANPinRow(stResource.ulConnector, stResource.ulNumOfResources, stResource.pulResourceListPtr);
}

void CCAN::FormatChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    // ReceiveFrame calls this with m_rxGate held, so a reset in ConnectChannel cannot change the
    // pins between these reads.
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    FormatCANChannelText(ulCode, stPins, pszChannel, pszProtocol, nSize);
}

void CCAN::ReceiveFrame(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = RxCallbackName();
    // Held to the end, through logging, comparing and queueing, so nothing called from here may
    // lock m_rxGate again.
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || !TakesFramesLocked()) {
        return;
    }
    char szChannel[CANRULES_TEXT_SIZE];
    char szProtocol[CANRULES_TEXT_SIZE];
    char szId[CANRULES_TEXT_SIZE];
    char szData[CANRULES_TEXT_SIZE];
    // Must come before the protocol ID is overwritten below, as the log text is made from the ID
    // the frame arrived with.
    FormatChannelText(pMsg->ulProtocolID, szChannel, szProtocol, CANRULES_TEXT_SIZE);
    FormatCANFrameText(*pMsg, szId, szData, CANRULES_TEXT_SIZE);
    // A mask of zero switches the other-client tests off: a frame carrying only that echo bit is
    // then logged as received and handled like any received frame.
    const uint32_t ulOtherClientEcho = KeepsOtherClientFramesApart() ? CANRULES_OTHER_CLIENT_ECHO : 0;
    const bool bTransmitted = (pMsg->ulRxStatus & (TX_MSG_TYPE | ulOtherClientEcho)) != 0;
    // Logged ahead of the width, echo and filter tests, so the data log also holds frames that the
    // client never gets to read.
    WriteDataLog(szChannel, szProtocol, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx, pMsg->ulTimeStamp,
                 szId, szData);

    // From here on the frame carries the channel's own protocol ID, the one that outgoing messages
    // are also checked against.
    pMsg->ulProtocolID = MsgProtocolID();
    if (!IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags)) {
        return;
    }
    // Tested before TX_MSG_TYPE, so a frame with both bits is dropped as another client's even
    // when loopback is on.
    if ((pMsg->ulRxStatus & ulOtherClientEcho) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Multi Client Tx CALLBACK");
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        // An echo goes to the buffer without passing the repeat comparison or the filters. The
        // length is that of the data plus the fixed record overhead, not the size of the whole
        // message structure.
        if (m_ucLoopback != 0 && m_pRxBuffer != nullptr) {
            m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
        }
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // Compared before filtering, so a repeat message can react to a frame that the filters keep
    // from the client.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    // Without a filter object nothing received is queued. The cheaper tests guard the later ones:
    // an invalid frame never reaches the filters.
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, true, true, false) &&
        m_pRxBuffer != nullptr) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK PreEnd");
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK End");
}
