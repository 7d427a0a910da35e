/*
 * Runs an ISO 15765 logical channel on top of CProtocolBase. Writes are checked against the
 * descriptor's remote address and noted in a list of awaited transmissions before the base class
 * queues them. Adapter records come back through a static callback, which logs them, sorts
 * transmit-side records from received ones and puts what belongs to this channel in the receive
 * ring. The mutex m_rxGate and the flag m_bRxGateOpen tie both directions together: connecting
 * opens the gate once the state is reset, and disconnecting closes it before the base class lets
 * go. Settings pass through one parameter table that the CAN FD subclass can replace.
 */
#include "protocols/ISO15765_LOGICAL.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/CircBuffer.h"
#include "common/DataLogFile.h"
#include "common/LogCall.h"
#include "common/LogicalChannelList.h"
#include "common/PeriodicMsg.h"
#include "common/RepeatMsg.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"

namespace {

const char kFile[] = "ISO15765_LOGICAL";
const char kCheckFile[] = "CISO15765_LOGICAL";

enum : uint32_t {
    ISO_CODE = ISO15765,
    ISO_PS_CODE = 0x8005,
    ISO_CH1_CODE = 0x9280,  // ISO15765_CH1; the class serves CH1 to CH5
    ISO_CH5_CODE = 0x9284,
    ISO_CH12_CODE = 0x928B,  // the last code that the adapter reports
    CAN_CH5_CODE = 0x9004,
    // Either bit sends a record down the transmit path in ReceiveMessage; a record with neither
    // counts as received data.
    TX_SIDE_BITS = TX_MSG_TYPE | TX_INDICATION_SUCCESS,
    // The flag bits that belong to an address. Others, such as ISO15765_FRAME_PAD, are masked out,
    // so a padded and an unpadded message to the same identifier compare as equal.
    ADDRESS_BITS = CAN_29BIT_ID | ISO15765_ADDR_TYPE,
    // Records that get no data-log line: first-frame indications, transmit
    // indications and the adapter's own bit 31.
    NOT_LOGGED_BITS = 0x8000000A,
    ID_SIZE = 4,
    // Messages whose transmission is awaited, at most (one ring's worth).
    OTHER_TX_ADDRESSES_MAX = PROTOCOLBASE_RING_MESSAGES,
};

// Matched exactly, with no tolerance: 95200 and 95238 are both accepted, while 95220 is refused.
constexpr uint32_t kRates[] = {95200, 95238, 125000, 250000, 500000};

bool IsRate(uint32_t ulBaudRate)
{
    for (uint32_t ulRate : kRates) {
        if (ulRate == ulBaudRate) {
            return true;
        }
    }
    return false;
}

bool IsTxFlagsAllowed(uint32_t ulTxFlags)
{
    // One bit outside these three is enough to refuse the message, whatever the others say.
    return (ulTxFlags & ~static_cast<uint32_t>(ISO15765_FRAME_PAD | ISO15765_ADDR_TYPE | CAN_29BIT_ID)) == 0;
}

// The size of a whole ISO 15765 message with (or without) the extended address.
bool IsSizeAllowed(uint32_t ulDataSize, bool bExtended)
{
    // The extended address is one more byte after the four identifier bytes, so it moves both
    // limits up by one and leaves the room for payload unchanged.
    const uint32_t ulExtra = bExtended ? 1 : 0;
    return ulDataSize >= ISO15765_LOGICAL_MIN_MSG_SIZE + ulExtra &&
           ulDataSize <= ISO15765_LOGICAL_MAX_MSG_SIZE + ulExtra;
}

// Both widths on a CAN_ID_BOTH channel; else the width of the connect flags.
bool IsWidthAccepted(uint32_t ulMsgBits, uint32_t ulConnectFlags)
{
    if ((ulConnectFlags & ISO15765_LOGICAL_CAN_ID_BOTH) != 0) {
        return true;
    }
    // A channel connected without CAN_29BIT_ID takes 11-bit messages alone, and one connected with
    // it takes 29-bit messages alone. The same bit is tested in transmit flags and in receive
    // status.
    return (ulMsgBits & CAN_29BIT_ID) == (ulConnectFlags & CAN_29BIT_ID);
}

bool IsIsoCode(uint32_t ulProtocolID)
{
    // Wider than what IsoCodeOf accepts for a connect: codes 0x9285 to 0x928B are recognised in
    // adapter records, although this class does not connect on them.
    return ulProtocolID == ISO_CODE || ulProtocolID == ISO_PS_CODE ||
           (ulProtocolID >= ISO_CH1_CODE && ulProtocolID <= ISO_CH12_CODE);
}

// The CAN code whose data-log texts an ISO 15765 code shares; 0 for none.
uint32_t CanCodeOf(uint32_t ulIsoCode)
{
    if (ulIsoCode == ISO_CODE) {
        return CAN;
    }
    if (ulIsoCode == ISO_PS_CODE) {
        return CANRULES_PS;
    }
    if (ulIsoCode >= ISO_CH1_CODE && ulIsoCode <= ISO_CH12_CODE) {
        // Both code ranges run in step, so the offset carries over: 0x9282 gives CANRULES_CH1 + 2.
        return CANRULES_CH1 + (ulIsoCode - ISO_CH1_CODE);
    }
    return 0;
}

bool AcceptsByte(uint32_t ulValue)
{
    return ulValue <= 0xFF;
}
bool AcceptsBlockSizeTx(uint32_t ulValue)
{
    return ulValue <= 0xFF || ulValue == ISO15765_LOGICAL_TX_FROM_FLOW_CONTROL;
}
bool AcceptsSTminTx(uint32_t ulValue)
{
    // Three separate ranges: 0x00F1 and 0x80F1 pass, 0x0100 does not, and
    // ISO15765_LOGICAL_TX_FROM_FLOW_CONTROL passes as the value that the constructor and vConnect
    // set.
    return ulValue <= 0xFF || (ulValue >= 0x8000 && ulValue <= 0x80FF) ||
           ulValue == ISO15765_LOGICAL_TX_FROM_FLOW_CONTROL;
}
bool AcceptsLoopback(uint32_t ulValue)
{
    return ulValue <= 1;
}
bool AcceptsParam805E(uint32_t ulValue)
{
    return ulValue == 0 || ulValue == 3;
}

// "%02X " of the bytes from ulFirst up to ulEnd, never past the message's
// size or the text buffer.
void AppendHexBytes(const PASSTHRU_MSG& stMsg, uint32_t ulFirst, uint32_t ulEnd, std::vector<char>* pvecText)
{
    std::vector<char>& vecText = *pvecText;
    // The buffers are reused from message to message, so the text is ended first; without this a
    // message with no data would show the bytes of the one before.
    vecText[0] = '\0';
    if (stMsg.pucDataBuffer == nullptr) {
        return;
    }
    size_t nAt = 0;
    // Each byte needs three characters and the terminator needs a fourth. With a buffer of 10
    // characters, bytes are written at 0, 3 and 6, and at 9 the test 13 <= 10 ends the loop with a
    // whole last byte.
    for (uint32_t i = ulFirst; i < ulEnd && i < stMsg.ulDataSize && nAt + 4 <= vecText.size(); ++i) {
        nAt += static_cast<size_t>(std::snprintf(vecText.data() + nAt, vecText.size() - nAt, "%02X ",
                                                 static_cast<unsigned>(stMsg.pucDataBuffer[i])));
    }
}

uint32_t CheckConfigList(const SCONFIG_LIST* pList, const char* pszProtocolWord)
{
    // The count is tested before the array pointer, so a list with no entries gives ERR_FAILED and
    // an error text even when its array is null.
    if (pList == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pList->ulNumOfParams == 0) {
        SetLastErrorText("%s : Invalid NumOfParams value", pszProtocolWord);
        return ERR_FAILED;
    }
    return pList->pConfigPtr == nullptr ? ERR_NULL_PARAMETER : STATUS_NOERROR;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CISO15765_LOGICAL::CISO15765_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CProtocolBase(pDevice, pTraceLog, pDataLog),
      m_bRxGateOpen(false),
      m_ulProtocolID(0),
      m_ulBS(0),
      m_ulBS_TX(ISO15765_LOGICAL_TX_FROM_FLOW_CONTROL),
      m_ulSTmin(0),
      m_ulSTMIN_TX(ISO15765_LOGICAL_TX_FROM_FLOW_CONTROL),
      m_ulWftMax(0),
      m_ulParam2B(0),
      m_ulJ1962Pins(0),
      m_bJ1962PinsSet(false),
      m_ulJ1939Pins(0),
      m_bJ1939PinsSet(false),
      m_ulPendingMsgHandle(0),
      m_vecIdText(CANRULES_TEXT_SIZE),
      m_vecDataText(ISO15765_LOGICAL_DATA_TEXT_SIZE)
{
    LogTrace(kFile, "CISO15765_LOGICAL()", TRACE_COMMENT, "Start");
    // Base class members cannot stand in this class's initializer list, so they are set here.
    m_bConnected = false;
    m_ucLoopback = 0;
    LogTrace(kFile, "CISO15765_LOGICAL()", TRACE_COMMENT, "End");
}

CISO15765_LOGICAL::~CISO15765_LOGICAL()
{
    LogTrace(kFile, "~CISO15765_LOGICAL()", TRACE_COMMENT, "Start");
    // A virtual call made in a destructor resolves to this class's own version, because the part
    // of any subclass is already gone by then.
    if (m_bConnected) {
        vDisconnect();
    }
    if (m_bConnected) {
        // The device refused: the channel goes all the same, and with the
        // gate closed, before the base destructor frees its tables.
        vDisconnect(true);
    }
    {
        // Also covers a channel that was never connected. Taking the lock waits for a callback in
        // progress, which still uses the members that are about to be destroyed.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bRxGateOpen = false;
    }
    LogTrace(kFile, "~CISO15765_LOGICAL()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CISO15765_LOGICAL::ClassRow()
{
    // The ranges and the row are static because the caller receives a reference. The count 3 in
    // the row must follow the number of ranges listed here.
    static constexpr SChannelProtocolRange kIDs[] = {
        {ISO_CODE, ISO_CODE, 1}, {ISO_PS_CODE, ISO_PS_CODE, 4}, {ISO_CH1_CODE, ISO_CH5_CODE, 1}};
    static constexpr SChannelClassRow kRow = {"CISO15765_LOGICAL", true, kIDs, 3,
                                              &CreateChannelWithDataLog<CISO15765_LOGICAL>};
    return kRow;
}

uint32_t CISO15765_LOGICAL::IsoCodeOf(uint32_t ulProtocolID)
{
    // Codes that are already ISO 15765 codes come back unchanged, so the mapping may be applied
    // twice without harm.
    if (ulProtocolID == ISO_CODE || ulProtocolID == ISO_PS_CODE ||
        (ulProtocolID >= ISO_CH1_CODE && ulProtocolID <= ISO_CH5_CODE)) {
        return ulProtocolID;
    }
    if (ulProtocolID == CAN) {
        return ISO_CODE;
    }
    if (ulProtocolID == CANRULES_PS) {
        return ISO_PS_CODE;
    }
    if (ulProtocolID >= CANRULES_CH1 && ulProtocolID <= CAN_CH5_CODE) {
        // The offset from the first CAN channel is kept: CANRULES_CH1 + 2 becomes 0x9282.
        return ISO_CH1_CODE + (ulProtocolID - CANRULES_CH1);
    }
    return 0;
}

uint32_t CISO15765_LOGICAL::Returned(const char* pszFunction, uint32_t ulStatus) const
{
    // Hands the status straight back, so that a return statement can trace and return in one
    // expression; a failure is traced at error level.
    LogTrace(kFile, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X", ulStatus);
    return ulStatus;
}

bool CISO15765_LOGICAL::IsConnectRate(uint32_t ulBaudRate) const
{
    return IsRate(ulBaudRate);
}

uint32_t CISO15765_LOGICAL::OtherAddressLimit(const PASSTHRU_MSG& stMsg) const
{
    (void)stMsg;
    // The largest ulDataSize that vWriteMsgs lets through to an address other than the
    // descriptor's remote one. The message is passed in so that a subclass can make the limit
    // depend on its flags.
    return ISO15765_LOGICAL_SINGLE_FRAME_MAX;
}

bool CISO15765_LOGICAL::IsOwnCode(uint32_t ulCode) const
{
    return IsIsoCode(ulCode);
}

void CISO15765_LOGICAL::FormatLogTexts(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    const bool bIso = IsIsoCode(ulCode);
    // The channel text comes from the matching CAN code, since both protocols share the same
    // physical channels. The protocol text written here is then replaced for ISO codes.
    FormatCANChannelText(bIso ? CanCodeOf(ulCode) : ulCode, stPins, pszChannel, pszProtocol, nSize);
    if (bIso) {
        std::snprintf(pszProtocol, nSize, "%s", "DWISO15765");
    }
}

bool CISO15765_LOGICAL::IsPinGuarded() const
{
    // Only the code ISO_PS_CODE is guarded, and setting the pins of either connector lifts the
    // guard. Reads, writes, periodic messages and supported ioctls are refused with
    // ERR_PIN_INVALID until then.
    return m_ulProtocolID == ISO_PS_CODE && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CISO15765_LOGICAL::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                     RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK pfnRxCallback,
                                     CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // CodeOf and IsConnectRate are virtual, so a subclass reuses this whole sequence with its own
    // protocol codes and rates.
    const uint32_t ulCode = CodeOf(ulProtocolID);
    if (ulCode == 0) {
        return Returned(pszFunction, ERR_INVALID_PROTOCOL_ID);
    }
    if (!IsConnectRate(ulBaudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    m_ulBaudRate = ulBaudRate;
    m_ulParam805E = 0;
    m_ulProtocolID = ulCode;
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d", static_cast<int>(ulCode),
             ulFlags, static_cast<int>(ulBaudRate));
    // The callback, owner and descriptor given by the caller are not used. The base class gets
    // this class's static callback together with this object, which is what makes the cast in
    // OnISO15765RxMessage valid.
    const uint32_t ulResult =
        CProtocolBase::vConnect(ulCode, ulFlags, ulBaudRate, stResource, &OnISO15765RxMessage, this, nullptr);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    {
        // The reset happens after the base class has connected, so records can already be
        // arriving. On a fresh connect the gate is still closed and ReceiveMessage drops them; the
        // first record let in sees the reset values, because reset and opening share one lock.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_ulBS = 0;
        m_ulSTmin = 0;
        m_ulWftMax = 0;
        m_ulParam2B = 0;
        m_ulBS_TX = ISO15765_LOGICAL_TX_FROM_FLOW_CONTROL;
        m_ulSTMIN_TX = ISO15765_LOGICAL_TX_FROM_FLOW_CONTROL;
        m_ulJ1962Pins = 0;
        m_bJ1962PinsSet = false;
        m_ulJ1939Pins = 0;
        m_bJ1939PinsSet = false;
        m_ulPendingMsgHandle = 0;
        m_dqOtherTx.clear();
        // Runs with m_rxGate held. The mutex is not recursive, so an override must not lock it
        // again, and it must set its values after the reset above or they would be lost.
        KeepConnectValuesLocked();
        m_bRxGateOpen = true;
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CISO15765_LOGICAL::vLogicalChannelFlowControl(const ISO15765_CHANNEL_DESCRIPTOR* pDescriptor)
{
    // The callback reads the addresses.
    std::lock_guard<std::mutex> gate(m_rxGate);
    // The lock covers the whole base call, so neither ReceiveMessage nor the address copy in
    // vWriteMsgs can meet an address that is half replaced.
    return CProtocolBase::vLogicalChannelFlowControl(pDescriptor);
}

uint32_t CISO15765_LOGICAL::vDisconnect(bool bGoOnAfterDeviceError)
{
    {
        // Waits for a callback in progress; later ones leave the channel alone.
        std::lock_guard<std::mutex> gate(m_rxGate);
        // The lock is given up again before the base class disconnects. A callback that comes in
        // meanwhile gets the lock at once, finds the gate closed and returns instead of waiting
        // for the disconnect to end.
        m_bRxGateOpen = false;
    }
    const uint32_t ulResult = CProtocolBase::vDisconnect(bGoOnAfterDeviceError);
    std::lock_guard<std::mutex> gate(m_rxGate);
    // When the device refused and the channel stays connected, reception resumes with the awaited
    // transmissions kept. After a real disconnect they are dropped, since their records can no
    // longer be matched to this connection.
    if (m_bConnected) {
        m_bRxGateOpen = true;
    } else {
        m_ulPendingMsgHandle = 0;
        m_dqOtherTx.clear();
    }
    return ulResult;
}

uint32_t CISO15765_LOGICAL::vDisconnect()
{
    const char* pszFunction = "vDisconnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Asks for a disconnect that stops at a device error. The destructor tries this form first and
    // forces the second attempt.
    return Returned(pszFunction, vDisconnect(false));
}

// ---- Reading ------------------------------------------------------------------------

uint32_t CISO15765_LOGICAL::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vReadMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    return Returned(pszFunction, CProtocolBase::vReadMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

uint32_t CISO15765_LOGICAL::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout,
                                      uint32_t ulLogicalChannelID)
{
    (void)ulTimeout;
    const char* pszFunction = "vReadMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    // This overload serves channels held in the logical channel list; without a list no channel id
    // can be valid. The timeout is not used on this path.
    if (m_pLogicalChannelList == nullptr) {
        return Returned(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    return Returned(pszFunction, m_pLogicalChannelList->ReadFromLogicalChannel(ulLogicalChannelID, pulNumMsgs, pMsgs));
}

// ---- Message checks ----------------------------------------------------------------------

bool CISO15765_LOGICAL::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly)
{
    const char* pszFunction = "IsMsgValid()";
    if (pMsg == nullptr) {
        return false;
    }
    // With bFlagsOnly the size, the buffer and the identifier bytes are left out, and just the
    // flag bits and the identifier width are judged. The extended-address flag has to be known
    // first because it moves the size limits.
    const bool bExtended = (pMsg->ulTxFlags & ISO15765_ADDR_TYPE) != 0;
    if (!bFlagsOnly && !IsSizeAllowed(pMsg->ulDataSize, bExtended)) {
        return false;
    }
    if (ChecksIdentifier() && !IsTxFlagsAllowed(pMsg->ulTxFlags)) {
        LogTrace(kCheckFile, pszFunction, TRACE_COMMENT, "IsMsgValid fail 717 ulDataSize=%d",
                 static_cast<int>(pMsg->ulDataSize));
        return false;
    }
    if (!bFlagsOnly) {
        const uint8_t* puc = pMsg->pucDataBuffer;
        // The buffer must really hold ulDataSize bytes before the identifier is read from it; the
        // size alone is a claim by the caller.
        if (puc == nullptr || pMsg->ulDataBufferSize < pMsg->ulDataSize) {
            return false;
        }
        if (!ChecksIdentifier()) {
            // The identifier bytes go to the adapter unchecked.
        } else if ((pMsg->ulTxFlags & CAN_29BIT_ID) == 0) {
            // The identifier is stored with its highest byte first. The largest 11-bit one, 0x7FF,
            // is 00 00 07 FF, so 00 00 08 00 fails on the third byte. For 29 bits the largest is
            // 1F FF FF FF, and testing the first byte is enough.
            if (puc[0] != 0 || puc[1] != 0 || puc[2] > 7) {
                LogTrace(kCheckFile, pszFunction, TRACE_COMMENT, "IsMsgValid fail 718 ulDataSize=%d",
                         static_cast<int>(pMsg->ulDataSize));
                return false;
            }
        } else if (puc[0] > 0x1F) {
            LogTrace(kCheckFile, pszFunction, TRACE_COMMENT, "IsMsgValid fail 719 ulDataSize=%d",
                     static_cast<int>(pMsg->ulDataSize));
            return false;
        }
    }
    return IsWidthAccepted(pMsg->ulTxFlags, m_ulFlags);
}

bool CISO15765_LOGICAL::IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    if (pMsg == nullptr) {
        return false;
    }
    // The receive counterpart of IsMsgValid: it reads the status word instead of the transmit
    // flags and does not look at the identifier bytes.
    return IsSizeAllowed(pMsg->ulDataSize, (pMsg->ulRxStatus & ISO15765_EXT_ADDR) != 0) &&
           IsWidthAccepted(pMsg->ulRxStatus, m_ulFlags);
}

bool CISO15765_LOGICAL::SIsoAddress::operator==(const SIsoAddress& other) const
{
    // All five bytes are compared even without an extended address. This works because AddressOf
    // leaves the unused fifth byte at zero.
    return ulWidthBits == other.ulWidthBits && std::memcmp(aucBytes, other.aucBytes, sizeof(aucBytes)) == 0;
}

CISO15765_LOGICAL::SIsoAddress CISO15765_LOGICAL::AddressOf(uint32_t ulFlags, const uint8_t* pucBytes)
{
    // Takes transmit flags or a receive status alike, since the 29-bit and extended-address bits
    // have the same positions in both words. This lets a transmit record be compared with the
    // address that was written.
    SIsoAddress stAddress = {ulFlags & ADDRESS_BITS, {0, 0, 0, 0, 0}};
    const size_t nBytes = (ulFlags & ISO15765_ADDR_TYPE) != 0 ? ID_SIZE + 1 : ID_SIZE;
    // The source must hold five bytes when the extended-address bit is set, else four. MsgAddress
    // checks this for records, and vWriteMsgs relies on IsMsgValid having passed.
    std::memcpy(stAddress.aucBytes, pucBytes, nBytes);
    return stAddress;
}

bool CISO15765_LOGICAL::MsgAddress(const PASSTHRU_MSG& stMsg, uint32_t ulFlags, SIsoAddress* pAddress)
{
    const uint32_t ulNeeded = (ulFlags & ISO15765_ADDR_TYPE) != 0 ? ID_SIZE + 1 : ID_SIZE;
    // On false *pAddress is left as it was, so callers must not use it.
    if (stMsg.pucDataBuffer == nullptr || stMsg.ulDataSize < ulNeeded) {
        return false;
    }
    *pAddress = AddressOf(ulFlags, stMsg.pucDataBuffer);
    return true;
}

// ---- Writing ---------------------------------------------------------------------------------

uint32_t CISO15765_LOGICAL::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout,
                                       uint32_t ulChannelID)
{
    (void)ulChannelID;
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    SIsoAddress stRemote;
    {
        // The remote address is copied under the lock so that the checks below run without holding
        // up the receive callback.
        std::lock_guard<std::mutex> gate(m_rxGate);
        stRemote = AddressOf(m_stFlowControl.ulRemoteTxFlags, m_stFlowControl.aucRemoteAddress);
    }
    std::vector<SIsoAddress> vecOther;
    // Every message is checked before the first one is queued, so one bad message refuses the
    // whole call and leaves no trace in the list of awaited transmissions.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        const PASSTHRU_MSG& stMsg = pMsgs[i];
        if (stMsg.ulProtocolID != ISO15765_LOGICAL) {
            return Returned(pszFunction, ERR_MSG_PROTOCOL_ID);
        }
        if (!IsMsgValid(&stMsg, false)) {
            return Returned(pszFunction, ERR_INVALID_MSG);
        }
        const SIsoAddress stAddress = AddressOf(stMsg.ulTxFlags, stMsg.pucDataBuffer);
        // The descriptor supplies flow control for this address, so any size that IsMsgValid
        // allowed may go there. Its transmissions are recognised by address alone and need no
        // entry in vecOther.
        if (stAddress == stRemote) {
            continue;
        }
        // A message that the adapter must segment needs the descriptor's
        // flow control; a single frame may go to any address.
        if (stMsg.ulDataSize > OtherAddressLimit(stMsg)) {
            return Returned(pszFunction, ERR_NO_FLOW_CONTROL);
        }
        // One entry for each message, not for each address: two messages to the same address leave
        // two entries, each used up by its own transmit records.
        vecOther.push_back(stAddress);
    }
    const uint32_t ulReady = CheckWriteReady();
    if (ulReady != STATUS_NOERROR) {
        return Returned(pszFunction, ulReady);
    }
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    size_t nAdded = 0;
    {
        // The entries must be in place before the base class queues the messages, because the
        // transmit record may arrive on the callback before that call has returned.
        std::lock_guard<std::mutex> gate(m_rxGate);
        if (*pulNumMsgs > 0) {
            // Only the first message's handle is kept. TransmitSide gives it to the next
            // indication and then clears it, unless the class queues every indication with its own
            // handle.
            m_ulPendingMsgHandle = pMsgs[0].ulMsgHandle;
        }
        for (const SIsoAddress& stAddress : vecOther) {
            // The list is bounded: when records fail to come, the oldest entry makes room for the
            // new one.
            if (m_dqOtherTx.size() >= OTHER_TX_ADDRESSES_MAX) {
                m_dqOtherTx.pop_front();
            }
            m_dqOtherTx.push_back({stAddress, false});
        }
        nAdded = vecOther.size();
    }
    const uint32_t ulResult = CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout, 0);
    if (ulResult != STATUS_NOERROR && nAdded > 0) {
        // What was not queued is never reported; forget what this write added.
        std::lock_guard<std::mutex> gate(m_rxGate);
        // The callback may have erased entries since they were added, so nAdded can exceed what is
        // left; without the minimum the iterator would move in front of the beginning. New entries
        // go in at the back, hence the removal from the end.
        const size_t nDrop = std::min(nAdded, m_dqOtherTx.size());
        m_dqOtherTx.erase(m_dqOtherTx.end() - static_cast<std::ptrdiff_t>(nDrop), m_dqOtherTx.end());
    }
    return Returned(pszFunction, ulResult);
}

// ---- Periodic messages -----------------------------------------------------------------------

uint32_t CISO15765_LOGICAL::CheckPeriodicMsg(const PASSTHRU_MSG* pMsg)
{
    // The order decides which error the caller sees: null, then protocol id, then content, and the
    // pin guard last. A periodic message must fit a single frame, even when it goes to the remote
    // address.
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pMsg->ulProtocolID != ISO15765_LOGICAL) {
        return ERR_MSG_PROTOCOL_ID;
    }
    if (pMsg->ulDataSize > ISO15765_LOGICAL_SINGLE_FRAME_MAX || !IsMsgValid(pMsg, false)) {
        return ERR_INVALID_MSG;
    }
    return IsPinGuarded() ? ERR_PIN_INVALID : STATUS_NOERROR;
}

uint32_t CISO15765_LOGICAL::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    LogTrace(kFile, "vStartPeriodicMsgs()", TRACE_COMMENT, "Start");
    // The check comes first so that the base class is not called for a refused message; the
    // overload below does the same for a given channel.
    uint32_t ulResult = CheckPeriodicMsg(pMsg);
    if (ulResult == STATUS_NOERROR) {
        ulResult = CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval);
    }
    return Returned("vStartPeriodicMsg()", ulResult);
}

uint32_t CISO15765_LOGICAL::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                              uint32_t ulChannelID)
{
    LogTrace(kFile, "vStartPeriodicMsgs()", TRACE_COMMENT, "Start");
    uint32_t ulResult = CheckPeriodicMsg(pMsg);
    if (ulResult == STATUS_NOERROR) {
        ulResult = CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, ulChannelID);
    }
    return Returned("vStartPeriodicMsg()", ulResult);
}

uint32_t CISO15765_LOGICAL::vStopPeriodicMsg(uint32_t ulMsgID)
{
    LogTrace(kFile, "vStopPeriodicMsgs()", TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CISO15765_LOGICAL::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    (void)ulProtocolID;
    LogTrace(kFile, "vStopPeriodicMsgs()", TRACE_COMMENT, "Start");
    // The stored message carries the logical protocol id, whatever the
    // channel's table entry says.
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID, ISO15765_LOGICAL, ulChannelID));
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CISO15765_LOGICAL::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                            const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                                            uint32_t* pulFilterID)
{
    (void)ulFilterType;
    (void)pMask;
    (void)pPattern;
    (void)pFlowControl;
    (void)pulFilterID;
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The descriptor's addresses are the channel's only receive filter.
    return Returned(pszFunction, ERR_NOT_SUPPORTED);
}

uint32_t CISO15765_LOGICAL::vStopMsgFilter(uint32_t ulFilterID)
{
    const char* pszFunction = "vStopMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopMsgFilter(ulFilterID));
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CISO15765_LOGICAL::StartRepeat(void* pInput, void* pOutput)
{
    // A null request skips the checks and goes on to the base class, whose status is returned.
    if (pInput != nullptr) {
        const SREPEAT_MSG_REQUEST* pRequest = static_cast<const SREPEAT_MSG_REQUEST*>(pInput);
        // Mask and pattern are held to the same rules as a message to be sent, including size,
        // flags and identifier range. A mask whose identifier is FF FF FF FF is therefore refused
        // when identifiers are checked.
        if (!IsMsgValid(&pRequest->stMessage, false) || !IsMsgValid(&pRequest->stMask, false) ||
            !IsMsgValid(&pRequest->stPattern, false)) {
            return ERR_INVALID_MSG;
        }
        // The table is created at the first request and kept for later ones. It is built outside
        // the lock and published under it, because ReceiveMessage reads the pointer; a failed
        // allocation leaves the pointer null.
        if (m_pRepeatMsg == nullptr && CreatePeriodicIfAbsent()) {
            // The callback gets the table through the gate.
            CRepeatMsg* pRepeatMsg = new (std::nothrow) CRepeatMsg(m_pPeriodicMsg, m_pTraceLog);
            std::lock_guard<std::mutex> gate(m_rxGate);
            m_pRepeatMsg = pRepeatMsg;
        }
    }
    return CProtocolBase::vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, pInput, pOutput);
}

uint32_t CISO15765_LOGICAL::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enumIoctlID=%d", static_cast<int>(ulIoctlID));
    // Sorts before the pin guard: an unknown ioctl gives ERR_NOT_SUPPORTED even while pins are
    // missing. The two set-config calls leave here because SetParams tests the guard itself, for
    // each parameter that it takes.
    switch (ulIoctlID) {
    case SET_CONFIG:
        return Returned(pszFunction, SetConfig(static_cast<SCONFIG_LIST*>(pInput)));
    case ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG:
        return Returned(pszFunction, SetPhysicalConfig(static_cast<SCONFIG_LIST*>(pInput)));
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
        return Returned(pszFunction, ERR_NOT_SUPPORTED);
    }
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    uint32_t ulResult = STATUS_NOERROR;
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    case CLEAR_TX_QUEUE:
        ClearTxRing();
        break;
    case CLEAR_RX_QUEUE:
        ClearRxRing();
        break;
    case CLEAR_PERIODIC_MSGS:
        StopPeriodicAndRepeat();
        break;
    case CLEAR_MSG_FILTERS:
        // A logical channel has no filter table.
        break;
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        ulResult = StartRepeat(pInput, pOutput);
        break;
    // The first switch has let through nothing else, so only these two can arrive here. A new
    // ioctl must be added to both switches, or it would fall into this case.
    default:  // query and stop a repeat message
        ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
        break;
    }
    return Returned(pszFunction, ulResult);
}

uint32_t CISO15765_LOGICAL::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t ulLogicalChannelID)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enumIoctlID=%d", static_cast<int>(ulIoctlID));
    // Serves a channel in the logical channel list, which does its own checking; the pin guard of
    // this object is not applied here.
    if (m_pLogicalChannelList == nullptr) {
        return Returned(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    return Returned(pszFunction, m_pLogicalChannelList->vIoctl(ulLogicalChannelID, ulIoctlID, pInput, pOutput));
}

// ---- Configuration ----------------------------------------------------------------------

const CISO15765_LOGICAL::SParamRow* CISO15765_LOGICAL::FindParam(uint32_t ulParameter)
{
    using C = CISO15765_LOGICAL;
    // Each row holds the parameter, its setter, the member that GET_CONFIG reads, and whether
    // SET_CONFIG and the physical channel's set-config may change it. A null member makes the
    // parameter write-only.
    static const SParamRow kParams[] = {
        {ISO15765_LOGICAL_PARAM_BS, &C::SetBS, &C::m_ulBS, true, false},
        {ISO15765_LOGICAL_PARAM_STMIN, &C::SetSTmin, &C::m_ulSTmin, true, false},
        {ISO15765_LOGICAL_PARAM_BS_TX, &C::SetBS_TX, &C::m_ulBS_TX, true, false},
        {ISO15765_LOGICAL_PARAM_STMIN_TX, &C::SetSTMIN_TX, &C::m_ulSTMIN_TX, true, false},
        {ISO15765_LOGICAL_PARAM_WFT_MAX, &C::SetWftMax, &C::m_ulWftMax, true, false},
        {ISO15765_LOGICAL_PARAM_2B, &C::SetParam2B, &C::m_ulParam2B, true, false},
        // Only the physical channel sets these; GET_CONFIG does not answer them.
        {ISO15765_LOGICAL_PARAM_LOOPBACK, &C::SetLoopback, nullptr, false, true},
        {ISO15765_LOGICAL_PARAM_805E, &C::SetParam805E, nullptr, false, true},
    };
    for (const SParamRow& row : kParams) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

uint32_t CISO15765_LOGICAL::GetConfig(SCONFIG_LIST* pList)
{
    const uint32_t ulListCheck = CheckConfigList(pList, ProtocolWord());
    if (ulListCheck != STATUS_NOERROR) {
        return ulListCheck;
    }
    for (uint32_t i = 0; i < pList->ulNumOfParams; ++i) {
        SCONFIG& stConfig = pList->pConfigPtr[i];
        // Looked up through the virtual ParamRowOf, so that a subclass can add or replace rows
        // without repeating this loop.
        const SParamRow* pRow = ParamRowOf(stConfig.ulParameter);
        if (pRow == nullptr || pRow->pulMember == nullptr) {
            // Values are filled in as the loop goes: if the third parameter is refused, the first
            // two entries already hold their answers.
            return ERR_NOT_SUPPORTED;
        }
        stConfig.ulValue = this->*pRow->pulMember;
    }
    return STATUS_NOERROR;
}

uint32_t CISO15765_LOGICAL::SetConfig(SCONFIG_LIST* pList)
{
    return SetParams(pList, false);
}

uint32_t CISO15765_LOGICAL::SetPhysicalConfig(SCONFIG_LIST* pList)
{
    return SetParams(pList, true);
}

uint32_t CISO15765_LOGICAL::SetParams(SCONFIG_LIST* pList, bool bPhysical)
{
    const char* pszFunction = "vIoctl()";
    const uint32_t ulListCheck = CheckConfigList(pList, ProtocolWord());
    if (ulListCheck != STATUS_NOERROR) {
        return ulListCheck;
    }
    // Parameters take effect one after the other. An error ends the loop, and those set before it
    // stay set, both here and in the adapter.
    for (uint32_t i = 0; i < pList->ulNumOfParams; ++i) {
        SCONFIG& stConfig = pList->pConfigPtr[i];
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Parameter is 0x%02X", stConfig.ulParameter);
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        const SParamRow* pRow = ParamRowOf(stConfig.ulParameter);
        const bool bTaken = pRow != nullptr && (bPhysical ? pRow->bPhysicalSetConfig : pRow->bSetConfig);
        if (!bTaken) {
            // The physical channel passes on its whole list, so parameters that do not concern a
            // logical channel are skipped there. In the application's own SET_CONFIG the same case
            // is an error.
            if (bPhysical) {
                continue;
            }
            return ERR_NOT_SUPPORTED;
        }
        if (IsPinGuarded()) {
            return ERR_PIN_INVALID;
        }
        // Checked first, kept only once the adapter took it, so that
        // GET_CONFIG tells what the adapter uses.
        const uint32_t ulSaved = pRow->pulMember != nullptr ? this->*pRow->pulMember : 0;
        // The setter checks and stores in one step, which is why the old value was saved first. If
        // BS is 8, a request for 16 stores 16, and a refusal by the adapter puts 8 back.
        const uint32_t ulCheck = (this->*pRow->pfnSet)(stConfig.ulValue);
        if (ulCheck != STATUS_NOERROR) {
            return ulCheck;
        }
        // The base class gets a single SCONFIG rather than a list. The call names the base class
        // because an unqualified one would come back to this class's vIoctl and treat the entry as
        // a list.
        const uint32_t ulResult = CProtocolBase::vIoctl(SET_CONFIG, &stConfig, nullptr);
        if (ulResult != STATUS_NOERROR) {
            LogTrace(kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ulResult);
            if (pRow->pulMember != nullptr) {
                this->*pRow->pulMember = ulSaved;
            }
            return ulResult;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CISO15765_LOGICAL::SetLimited(uint32_t* pulMember, uint32_t ulValue, bool (*pfnAccepts)(uint32_t))
{
    // A refused value leaves the member as it was, so SetParams has nothing to restore in that
    // case.
    if (!pfnAccepts(ulValue)) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    *pulMember = ulValue;
    return STATUS_NOERROR;
}

uint32_t CISO15765_LOGICAL::SetBS(uint32_t ulValue)
{
    return SetLimited(&m_ulBS, ulValue, &AcceptsByte);
}
uint32_t CISO15765_LOGICAL::SetSTmin(uint32_t ulValue)
{
    return SetLimited(&m_ulSTmin, ulValue, &AcceptsByte);
}
uint32_t CISO15765_LOGICAL::SetBS_TX(uint32_t ulValue)
{
    return SetLimited(&m_ulBS_TX, ulValue, &AcceptsBlockSizeTx);
}
uint32_t CISO15765_LOGICAL::SetSTMIN_TX(uint32_t ulValue)
{
    return SetLimited(&m_ulSTMIN_TX, ulValue, &AcceptsSTminTx);
}
uint32_t CISO15765_LOGICAL::SetWftMax(uint32_t ulValue)
{
    return SetLimited(&m_ulWftMax, ulValue, &AcceptsByte);
}
uint32_t CISO15765_LOGICAL::SetParam2B(uint32_t ulValue)
{
    return SetLimited(&m_ulParam2B, ulValue, &AcceptsByte);
}
uint32_t CISO15765_LOGICAL::SetLoopback(uint32_t ulValue)
{
    if (!AcceptsLoopback(ulValue)) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    // TransmitSide and TakeOwnTransmission read the loopback setting on the callback, so it
    // changes under the gate. The member is a single byte, which is why SetLimited with its 32-bit
    // pointer is not used.
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_ucLoopback = static_cast<uint8_t>(ulValue);
    return STATUS_NOERROR;
}
uint32_t CISO15765_LOGICAL::SetParam805E(uint32_t ulValue)
{
    return SetLimited(&m_ulParam805E, ulValue, &AcceptsParam805E);
}

// ---- Receive ----------------------------------------------------------------------------

void CISO15765_LOGICAL::OnISO15765RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    // The message is changed in place further on, and the channel pointer is used for the call, so
    // both must be present.
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnISO15765RxMessage()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CISO15765_LOGICAL*>(pChannel)->ReceiveMessage(pMsg);
}

void CISO15765_LOGICAL::WriteDataLogLine(const PASSTHRU_MSG& stMsg)
{
    // Must run with m_rxGate held, as in ReceiveMessage, because the two text buffers are members
    // shared by all calls.
    char szChannel[CANRULES_TEXT_SIZE];
    char szProtocol[CANRULES_TEXT_SIZE];
    FormatLogTexts(stMsg.ulProtocolID, szChannel, szProtocol, sizeof(szChannel));
    // An 11-bit identifier fills just the last two of its four bytes, so 00 00 07 E8 is logged as
    // 07 E8; a 29-bit one is logged in full. An extended address byte counts as data in the line
    // below.
    AppendHexBytes(stMsg, (stMsg.ulRxStatus & CAN_29BIT_ID) != 0 ? 0 : 2, ID_SIZE, &m_vecIdText);
    AppendHexBytes(stMsg, ID_SIZE, stMsg.ulDataSize, &m_vecDataText);
    if ((stMsg.ulRxStatus & NOT_LOGGED_BITS) != 0) {
        return;
    }
    WriteDataLog(szChannel, szProtocol,
                 (stMsg.ulRxStatus & TX_MSG_TYPE) != 0 ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx,
                 stMsg.ulTimeStamp, m_vecIdText.data(), m_vecDataText.data());
}

bool CISO15765_LOGICAL::TakeOwnTransmission(const PASSTHRU_MSG& stMsg, bool bAddressOnly)
{
    // Tells whether a transmit record is this channel's own and uses up the matching entry. It
    // reads and changes m_dqOtherTx, so the caller must hold m_rxGate.
    SIsoAddress stAddress;
    if (!MsgAddress(stMsg, stMsg.ulRxStatus, &stAddress)) {
        return false;
    }
    if (stAddress == AddressOf(m_stFlowControl.ulRemoteTxFlags, m_stFlowControl.aucRemoteAddress)) {
        return true;
    }
    // The transmit-done record answers for the oldest message whose record
    // has not come; the echo for the oldest whose record came, else for the
    // oldest of all (an adapter may report a message in one record).
    auto itFound = m_dqOtherTx.end();
    // With two entries for one address, the first transmit-done record marks the first and the
    // next marks the second. An echo then takes the first marked entry. The first match is
    // remembered as a fallback while the search for a marked one goes on.
    for (auto it = m_dqOtherTx.begin(); it != m_dqOtherTx.end(); ++it) {
        if (!(it->stAddress == stAddress) || (bAddressOnly && it->bDoneSeen)) {
            continue;
        }
        if (itFound == m_dqOtherTx.end()) {
            itFound = it;
        }
        if (bAddressOnly || it->bDoneSeen) {
            itFound = it;
            break;
        }
    }
    // No entry for this address: the message was sent by another channel, or its entry was dropped
    // when the list was full.
    if (itFound == m_dqOtherTx.end()) {
        return false;
    }
    // With loopback on, an address-only record is followed by the echo, so the entry must stay to
    // recognise it. In the other cases no more records are awaited and the entry goes.
    if (bAddressOnly && m_ucLoopback != 0) {
        itFound->bDoneSeen = true;
    } else {
        m_dqOtherTx.erase(itFound);
    }
    return true;
}

void CISO15765_LOGICAL::TransmitSide(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnISO15765RxMessage()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx Done CALLBACK");
    // A transmit-done record may carry only the address; the adapter then
    // sends the whole message as a record of its own when loopback is on.
    const uint32_t ulAddressSize = (pMsg->ulRxStatus & ISO15765_EXT_ADDR) != 0 ? ID_SIZE + 1 : ID_SIZE;
    // With an extended address a record of 5 bytes is address only and one of 12 bytes is a whole
    // message; without one the border is at 4 bytes.
    const bool bWholeMessage = pMsg->ulDataSize > ulAddressSize;
    // Sister channels on the same adapter server see this record too; only
    // the channel that sent the message answers for it.
    if (!TakeOwnTransmission(*pMsg, !bWholeMessage)) {
        return;
    }
    // One record may be queued twice, first as an indication without data and then as an echo with
    // data, so the sizes are saved before they are set to zero.
    const uint32_t ulDataSize = pMsg->ulDataSize;
    const uint32_t ulExtraDataIndex = pMsg->ulExtraDataIndex;
    if (m_ulPendingMsgHandle != 0 || QueuesEveryIndication()) {
        pMsg->ulRxStatus &= ~static_cast<uint32_t>(TX_MSG_TYPE);
        // Normally the handle kept by vWriteMsgs replaces the one in the record. A class that
        // queues every indication leaves the record's own handle in place.
        if (!QueuesEveryIndication()) {
            pMsg->ulMsgHandle = m_ulPendingMsgHandle;
        }
        pMsg->ulDataSize = 0;
        pMsg->ulExtraDataIndex = 0;
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "pstPassThruMsg->ulTxFlags 0x%X", pMsg->ulTxFlags);
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "pstPassThruMsg->ulDataSize 0x%X", pMsg->ulDataSize);
        if (m_pRxBuffer != nullptr) {
            // The indication carries no data, so its length in the ring is the record overhead
            // alone.
            m_pRxBuffer->Write(pMsg, CIRC_BUFFER_RECORD_OVERHEAD);
        }
        // Clearing the handle keeps a later record, such as the echo that follows a transmit-done
        // record, from raising another indication for the same write. It has no such effect in a
        // class that queues every indication.
        m_ulPendingMsgHandle = 0;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
    // The data bytes themselves were not touched, so restoring both sizes makes the record whole
    // again for the echo.
    pMsg->ulDataSize = ulDataSize;
    pMsg->ulExtraDataIndex = ulExtraDataIndex;
    if (m_ucLoopback != 0 && bWholeMessage && m_pRxBuffer != nullptr) {
        // The echo: a transmitted message, not an indication.
        pMsg->ulRxStatus = (pMsg->ulRxStatus | TX_MSG_TYPE) & ~static_cast<uint32_t>(TX_INDICATION_SUCCESS);
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
}

void CISO15765_LOGICAL::ReceiveMessage(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnISO15765RxMessage()";
    // Held until the method returns. The helpers called from here rely on it and must not lock the
    // gate themselves, and vDisconnect waits on it for a record in progress.
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || !TakesRecordsLocked() || TakesIndicationLocked(pMsg)) {
        return;
    }
    // Comes before the protocol id is overwritten, because the log texts are derived from the
    // adapter's own code. Records that the checks below drop may therefore still appear in the
    // data log.
    WriteDataLogLine(*pMsg);
    if (!IsWidthAccepted(pMsg->ulRxStatus, m_ulFlags)) {
        return;
    }
    if (!IsOwnCode(pMsg->ulProtocolID)) {
        return;
    }
    // From here on the record carries the logical protocol id, the same one that vWriteMsgs
    // demands from the application.
    pMsg->ulProtocolID = ISO15765_LOGICAL;
    if ((pMsg->ulRxStatus & TX_SIDE_BITS) != 0) {
        TransmitSide(pMsg);
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    if (m_pRepeatMsg != nullptr) {
        // The comparison comes before the size and address checks, so a repeat message can be
        // matched by a record that this channel does not queue.
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    if (!IsISO15765MsgValidRx(pMsg)) {
        return;
    }
    SIsoAddress stAddress;
    // This is the channel's receive filter: width, extended-address bit and all address bytes must
    // equal the descriptor's local address. A record with the same identifier but another extended
    // address byte is dropped.
    if (!MsgAddress(*pMsg, pMsg->ulRxStatus, &stAddress) ||
        !(stAddress == AddressOf(m_stFlowControl.ulLocalTxFlags, m_stFlowControl.aucLocalAddress))) {
        return;
    }
    // Unlike an indication, a received message is queued with its data, so the length given to the
    // ring is the data size plus the record overhead.
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
}
