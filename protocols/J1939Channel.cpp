/*
 * Holds what the J1939 channel classes share: connection values, address claims, parameter
 * handling and the receive path. An address is reserved in m_claims when the client asks for it,
 * confirmed when the claimed indication arrives and freed on release or loss; long writes are
 * checked against that table. Parameters come from a derived class's FindParam table and pass
 * through check, adapter and store. Received messages go from the static callback to
 * ReceiveMessage, which works under m_rxGate, the lock that also covers the setup of a new
 * connection.
 */
#include "protocols/J1939Channel.h"

#include <cstdio>

#include "common/CircBuffer.h"
#include "common/DataLogFile.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"

namespace {

enum : uint32_t {
    // The data starts with the four bytes of the CAN identifier, highest first, and J1939 puts the
    // source address in the lowest. For 0x18EAFFF9 the bytes are 18 EA FF F9, and index 3 gives
    // 0xF9.
    SOURCE_BYTE = 3,
    // Records that get no data-log line: start of message, transmit
    // indications and the claim indications.
    NOT_LOGGED_BITS = START_OF_MESSAGE | TX_INDICATION_SUCCESS | J1939RULES_ADDRESS_CLAIMED | J1939RULES_ADDRESS_LOST,
};

}  // namespace

// The two text buffers are sized once here and reused by WriteDataLogLine for its log lines. The
// claim table takes its capacity from the derived class.
CJ1939Channel::CJ1939Channel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog,
                             const char* pszFile, size_t nClaimEntries)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog),
      m_pszFile(pszFile),
      m_ulJ1939ProtocolID(0),
      m_ulT1(0),
      m_ulT2(0),
      m_ulT3(0),
      m_ulT4(0),
      m_ulBrdcstMinDelay(0),
      m_claims(nClaimEntries),
      m_ulJ1962Pins(0),
      m_bJ1962PinsSet(false),
      m_ulJ1939Pins(0),
      m_bJ1939PinsSet(false),
      m_vecIdText(CANRULES_TEXT_SIZE),
      m_vecDataText(J1939RULES_DATA_TEXT_SIZE)
{
    // These members belong to a base class, so they are assigned in the body and not in the
    // initializer list.
    m_bConnected = false;
    m_ucLoopback = 0;
}

uint32_t CJ1939Channel::TrafficPinGuard(const char* pszFunction) const
{
    return PinGuardReturned(pszFunction, IsPinGuarded());
}

bool CJ1939Channel::IsPinGuarded() const
{
    // Applies to the J1939RULES_PS id alone, and either of the two flags is enough to lift it.
    return m_ulJ1939ProtocolID == J1939RULES_PS && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

bool CJ1939Channel::IsWidthAccepted(uint32_t ulBits) const
{
    return IsCANWidthAccepted(ulBits, m_ulFlags);
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CJ1939Channel::ConnectJ1939(uint32_t ulJ1939ID, uint32_t ulFlags, uint32_t ulBaudRate,
                                     RESOURCE_STRUCT stResource)
{
    const char* pszFunction = "vConnect()";
    m_ulCANIDBoth = ulFlags & J1939RULES_CAN_ID_BOTH;
    m_ulCANIDBits = (ulFlags & CAN_29BIT_ID) != 0 ? 29 : 11;
    LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(ulJ1939ID), ulFlags, static_cast<int>(ulBaudRate));
    // The channel passes itself along with the callback, because OnJ1939Rx casts the pointer it
    // gets back to CJ1939Channel.
    const uint32_t ulResult =
        CProtocolBase::vConnect(ulJ1939ID, ulFlags, ulBaudRate, stResource, &OnJ1939Rx, this, nullptr);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    // The values of a new connection, kept only once it stands, so that a
    // refused connect changes nothing.
    m_claims.Clear();
    {
        // ReceiveMessage takes the same lock, so it cannot run while just some of these values are
        // set. The inner block frees the lock before the return, as CJ1939::vConnect locks it
        // again afterwards.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulBaudRate = ulBaudRate;
        m_ulParam805E = 0;
        m_ulJ1939ProtocolID = ulJ1939ID;
        m_ulT1 = J1939RULES_DEFAULT_T1;
        m_ulT2 = J1939RULES_DEFAULT_T2;
        m_ulT3 = J1939RULES_DEFAULT_T3;
        m_ulT4 = J1939RULES_DEFAULT_T4;
        m_ulBrdcstMinDelay = J1939RULES_DEFAULT_BRDCST_MIN_DELAY;
        m_ulJ1962Pins = 0;
        m_ulJ1939Pins = 0;
        m_bJ1939PinsSet = false;
        // With this flag true IsPinGuarded answers false after the connect, even for
        // J1939RULES_PS.
        m_bJ1962PinsSet = true;
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Writing and filters -------------------------------------------------------------

uint32_t CJ1939Channel::CheckClaimedSources(const PASSTHRU_MSG* pMsgs, uint32_t ulNumMsgs) const
{
    for (uint32_t i = 0; i < ulNumMsgs; ++i) {
        // Messages up to the single frame limit pass without a claim. The size test comes first,
        // so the source byte is not read from a shorter message. The first unclaimed source ends
        // the check for the whole batch.
        if (pMsgs[i].ulDataSize > J1939RULES_SINGLE_FRAME_MAX &&
            !m_claims.IsClaimed(pMsgs[i].pucDataBuffer[SOURCE_BYTE])) {
            LogTrace(m_pszFile, "vWriteMsgs()", TRACE_ERROR, "Address 0x%02X not claimed",
                     static_cast<unsigned>(pMsgs[i].pucDataBuffer[SOURCE_BYTE]));
            return ERR_ADDRESS_NOT_CLAIMED;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CJ1939Channel::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                        const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Start");
    // Flow control filters are turned away before StartFrameFilter sees them, with a text left for
    // the client to fetch as the last error.
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        SetLastErrorText("%s : Invalid FilterType value", m_pszFile);
        return Returned(pszFunction, ERR_INVALID_FILTER_ID);
    }
    return StartFrameFilter(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
}

// ---- Ioctl -------------------------------------------------------------------------

bool CJ1939Channel::RunJ1939Ioctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t ulProtectOutputError,
                                  uint32_t* pulResult)
{
    // A true return means that the id was handled here and *pulResult is set, even when it holds
    // an error. An unknown id returns false with the result untouched, so the caller's preset
    // stands.
    switch (ulIoctlID) {
    case CLEAR_TX_QUEUE:
    case CLEAR_RX_QUEUE:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
        if (IsPinGuarded()) {
            *pulResult = ERR_PIN_INVALID;
            return true;
        }
        return RunClearIoctl(ulIoctlID, pulResult);
    case GET_CONFIG:
        *pulResult =
            IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID) : GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        return true;
    // There is no pin guard at this point because SetParam applies it to the entries of the list.
    // GetConfig has no such test of its own, so the case above makes it.
    case SET_CONFIG:
        *pulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput));
        return true;
    case J1939RULES_PROTECT_ADDR:
        *pulResult = ProtectAddress(pInput, pOutput, ulProtectOutputError);
        return true;
    default:
        return false;
    }
}

// Claims or releases one address. Byte 0 is the address, and the bytes after it decide which of
// the two is meant. A claim is reserved, sent to the adapter and later confirmed by
// ReceiveMessage; a release is sent first and freed afterwards. This method does not take
// m_rxGate, so an indication can be handled while the adapter call is still running.
uint32_t CJ1939Channel::ProtectAddress(void* pInput, void* pOutput, uint32_t ulOutputError)
{
    const char* pszFunction = "vIoctl()";
    if (IsPinGuarded()) {
        LogTrace(m_pszFile, pszFunction, TRACE_ERROR, "PROTECT_J1939_ADDR without pins");
        return ERR_PIN_INVALID;
    }
    if (pInput == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pOutput != nullptr) {
        SetLastErrorText("pOutput must be NULL");
        return ulOutputError;
    }
    const SBYTE_ARRAY* pArray = static_cast<const SBYTE_ARRAY*>(pInput);
    // The size must match exactly, which keeps the loop over the remaining bytes inside the array.
    // It is judged before the byte pointer, so a wrong size with a null pointer reports
    // ERR_INVALID_IOCTL_VALUE.
    if (pArray->ulNumOfBytes != J1939RULES_PROTECT_SIZE) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    if (pArray->pucBytePtr == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const uint8_t ucAddress = pArray->pucBytePtr[0];
    // J1939 sets these two aside for a node without an address and for messages to all nodes, so a
    // node cannot claim them.
    if (ucAddress == J1939RULES_NULL_ADDRESS || ucAddress == J1939RULES_GLOBAL_ADDRESS) {
        LogTrace(m_pszFile, pszFunction, TRACE_ERROR, "Invalid address 0x%02X", static_cast<unsigned>(ucAddress));
        return ERR_INVALID_IOCTL_VALUE;
    }
    // Zeros throughout after the address mean release. Address 0x80 followed by zeros gives it up,
    // while one nonzero byte behind it makes the call a claim.
    bool bRelease = true;
    for (uint32_t i = 1; i < J1939RULES_PROTECT_SIZE; ++i) {
        bRelease = bRelease && pArray->pucBytePtr[i] == 0;
    }
    if (!bRelease) {
        // Held as pending from here: the claimed indication may come before
        // the adapter's answer.
        const uint32_t ulReserve = m_claims.Reserve(ucAddress);
        if (ulReserve != STATUS_NOERROR) {
            LogTrace(m_pszFile, pszFunction, TRACE_ERROR, "Address 0x%02X already claimed or table full",
                     static_cast<unsigned>(ucAddress));
            return ulReserve;
        }
    }
    // The qualified call goes straight to the base implementation. A plain vIoctl would dispatch
    // to the derived class, which leads back here through RunJ1939Ioctl.
    const uint32_t ulResult = CProtocolBase::vIoctl(J1939RULES_PROTECT_ADDR, pInput, nullptr);
    if (ulResult != STATUS_NOERROR) {
        LogTrace(m_pszFile, pszFunction, TRACE_ERROR, "PROTECT_J1939_ADDR returned 0x%02X", ulResult);
        // Takes back the reservation made above, so that a refused claim does not keep its entry.
        // A refused release has reserved nothing and leaves the table as it was.
        if (!bRelease) {
            m_claims.Abandon(ucAddress);
        }
        return ulResult;
    }
    // The entry goes once the adapter has accepted the release. An address that Free does not find
    // still ends in STATUS_NOERROR, just without the trace line.
    if (bRelease && m_claims.Free(ucAddress)) {
        LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Canceled address 0x%02X", static_cast<unsigned>(ucAddress));
    }
    return STATUS_NOERROR;
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CJ1939Channel::CheckTime(uint32_t ulValue)
{
    return CheckJ1939Time(ulValue);
}
uint32_t CJ1939Channel::CheckLoopback(uint32_t ulValue)
{
    return CheckCANLoopback(ulValue);
}
uint32_t CJ1939Channel::CheckParam805E(uint32_t ulValue)
{
    return CheckCANParam805E(ulValue);
}

uint32_t CJ1939Channel::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, m_pszFile, [this](SCONFIG& stConfig) {
        const SParamRow* pRow = FindParam(stConfig.ulParameter);
        // A row may lack a load function; such a parameter cannot be read and is reported like an
        // unknown one.
        if (pRow == nullptr || pRow->pfnLoad == nullptr) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        stConfig.ulValue = (this->*pRow->pfnLoad)();
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CJ1939Channel::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, m_pszFile, [this](SCONFIG& stConfig) {
        const SParamRow* pRow = FindParam(stConfig.ulParameter);
        return pRow == nullptr ? static_cast<uint32_t>(ERR_NOT_SUPPORTED) : SetParam(*pRow, &stConfig);
    });
}

// Works in a fixed order: pin guard, check, adapter, store. For DATA_RATE 250000 on a CJ1939,
// CheckDataRate accepts it, SendConfig passes it on and StoreBaudRate keeps it. An error at one
// step skips the rest, so the earlier value stays.
uint32_t CJ1939Channel::SetParam(const SParamRow& row, SCONFIG* pConfig)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Parameter is 0x%02X", pConfig->ulParameter);
    LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Value is 0x%08X", pConfig->ulValue);
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    uint32_t ulResult = row.pfnCheck(pConfig->ulValue);
    if (ulResult == STATUS_NOERROR && row.bForward) {
        // Kept only once the adapter took it, so that GET_CONFIG tells what
        // the adapter uses.
        ulResult = SendConfig(pConfig, m_pszFile);
    }
    // A null store is not an error: the value has passed its check and is then dropped.
    if (ulResult == STATUS_NOERROR && row.pfnStore != nullptr) {
        (this->*row.pfnStore)(pConfig->ulValue);
    }
    return ulResult;
}

namespace {

// Check and store for the direct setters below. Unlike SetParam it neither tests the pin guard nor
// sends the value to the adapter, and a refused value leaves the member unchanged.
template <class TChannel>
uint32_t SetChecked(TChannel* pChannel, uint32_t (*pfnCheck)(uint32_t), void (TChannel::*pfnStore)(uint32_t),
                    uint32_t ulValue)
{
    const uint32_t ulResult = pfnCheck(ulValue);
    if (ulResult == STATUS_NOERROR) {
        (pChannel->*pfnStore)(ulValue);
    }
    return ulResult;
}

}  // namespace

uint32_t CJ1939Channel::SetJ1939_T1(uint32_t ulValue)
{
    return SetChecked(this, &CheckTime, &CJ1939Channel::StoreT1, ulValue);
}
uint32_t CJ1939Channel::SetJ1939_T2(uint32_t ulValue)
{
    return SetChecked(this, &CheckTime, &CJ1939Channel::StoreT2, ulValue);
}
uint32_t CJ1939Channel::SetJ1939_T3(uint32_t ulValue)
{
    return SetChecked(this, &CheckTime, &CJ1939Channel::StoreT3, ulValue);
}
uint32_t CJ1939Channel::SetJ1939_T4(uint32_t ulValue)
{
    return SetChecked(this, &CheckTime, &CJ1939Channel::StoreT4, ulValue);
}
uint32_t CJ1939Channel::SetJ1939_BRDCST_MIN_DELAY(uint32_t ulValue)
{
    return SetChecked(this, &CheckTime, &CJ1939Channel::StoreBrdcstMinDelay, ulValue);
}
uint32_t CJ1939Channel::SetLoopback(uint32_t ulValue)
{
    const uint32_t ulResult = CheckLoopback(ulValue);
    if (ulResult == STATUS_NOERROR) {
        StoreLoopback(ulValue);
    }
    return ulResult;
}
uint32_t CJ1939Channel::SetParam805E(uint32_t ulValue)
{
    return SetChecked(this, &CheckParam805E, &CJ1939Channel::StoreParam805E, ulValue);
}

// ---- Receive ----------------------------------------------------------------------------

void CJ1939Channel::OnJ1939Rx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        // Uses a fixed name because without a channel there is no m_pszFile to take it from.
        LogTrace("CJ1939", "OnJ1939Rx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CJ1939Channel*>(pChannel)->ReceiveMessage(pMsg);
}

// Fills the shared text buffers, so the caller must hold m_rxGate, as ReceiveMessage does.
void CJ1939Channel::WriteDataLogLine(const PASSTHRU_MSG& stMsg)
{
    // One of these bits is enough to leave the record out of the log.
    if ((stMsg.ulRxStatus & NOT_LOGGED_BITS) != 0) {
        return;
    }
    char szChannel[CANRULES_TEXT_SIZE];
    char szProtocol[CANRULES_TEXT_SIZE];
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    FormatJ1939LogTexts(stMsg, stPins, szChannel, szProtocol, m_vecIdText.data(), m_vecIdText.size(),
                        m_vecDataText.data(), m_vecDataText.size());
    WriteDataLog(szChannel, szProtocol,
                 (stMsg.ulRxStatus & TX_MSG_TYPE) != 0 ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx,
                 stMsg.ulTimeStamp, m_vecIdText.data(), m_vecDataText.data());
}

void CJ1939Channel::Queue(PASSTHRU_MSG* pMsg)
{
    // Without a receive buffer the message is dropped silently. The record length covers the data
    // and the fixed overhead, so 12 data bytes need 12 + CIRC_BUFFER_RECORD_OVERHEAD.
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
}

void CJ1939Channel::ReceiveMessage(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnJ1939Rx()";
    // Held to the end, so closing the gate under this lock cannot fall between the test below and
    // the queueing of a message.
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen) {
        return;
    }
    // Logged before the tests that drop messages, so the data log also shows frames that the
    // filters keep from the client.
    WriteDataLogLine(*pMsg);
    if (DropsStartOfMessage() && (pMsg->ulRxStatus & START_OF_MESSAGE) != 0) {
        LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Start of Message");
        return;
    }
    // 0 is itself a possible address, so bAddress and not the value tells whether the indication
    // named one. An indication without data leaves the claim table alone.
    const bool bAddress = pMsg->pucDataBuffer != nullptr && pMsg->ulDataSize > 0;
    const uint8_t ucAddress = bAddress ? pMsg->pucDataBuffer[0] : 0;
    // Loss is tested before claim, so a message with both bits set counts as lost. Both
    // indications are queued without the width, loopback and filter tests.
    if ((pMsg->ulRxStatus & J1939RULES_ADDRESS_LOST) != 0) {
        LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Data0 0x%X", static_cast<unsigned>(ucAddress));
        LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Address Lost");
        if (bAddress && m_claims.Free(ucAddress)) {
            LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Address Deleted");
        }
        Queue(pMsg);
        return;
    }
    if ((pMsg->ulRxStatus & J1939RULES_ADDRESS_CLAIMED) != 0) {
        LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Data0 0x%X", static_cast<unsigned>(ucAddress));
        LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Address Claimed");
        // The address is the channel's from now on, not from the adapter's
        // acceptance of the request.
        if (bAddress) {
            m_claims.Confirm(ucAddress);
        }
        Queue(pMsg);
        return;
    }
    if (!IsWidthAccepted(pMsg->ulRxStatus)) {
        return;
    }
    // Echoes of sent messages depend on loopback alone: when it is on they are queued without
    // asking the filters, otherwise they end here.
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        if (m_ucLoopback != 0) {
            // An index equal to the data size marks that no extra data follows.
            pMsg->ulExtraDataIndex = pMsg->ulDataSize;
            Queue(pMsg);
        }
        return;
    }
    LogTrace(m_pszFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // With no filter object nothing is queued. The message check runs before the filters, so they
    // compare just those messages that passed it.
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) && m_pFilterMsg->IsMsgRequired(pMsg, true, true, false)) {
        Queue(pMsg);
    }
}
