/*
 * Carries J1939 and 11-bit messages between an RP1210 client and an adapter's CAN FD channel.
 * Sends go through ConvertTxMsg, which rewrites the client's buffer before the base class takes
 * it. Received messages enter at OnJ1939FDRx and pass trailer removal, raw-frame restoring,
 * logging, address indications and filters before a read record is delivered. m_claims ties both
 * directions together: ProtectAddress fills it, a lost-address indication frees an entry, and long
 * J1939 sends depend on it. vConnect resets the settings and opens the receive gate last; without
 * that step nothing is received.
 */
#include "protocols/rp1210/J1939_FD.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/DataLogFile.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/rp1210/FilterMsg.h"
#include "protocols/CANRules.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/J1939Layout.h"
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/RP1210Codes.h"

namespace {

const char kFile[] = "J1939_FD";
const char kProtocolWord[] = "J1939_FD";

const float kDefaultSamplePoint = 88.0f;
const float kDefaultSyncJumpWidth = 6.0f;
// Indexed from T1, so the order here is that of the T1 to T4 parameter ids; T3 starts at 1250.
const uint32_t kDefaultTimers[4] = {750, 1250, 1250, 1050};
const uint32_t kDefaultBrdcstMinDelay = 10;
const uint32_t kDefaultParam10004 = 3000;
const uint32_t kMaxTimerValue = 0xFFFF;

// Connecting also allows baud rate detection, which a later data rate change does not: kDataRates
// is the same list without that entry.
const uint32_t kConnectRates[] = {125000, 250000, 500000, 666000, 1000000, CANRULES_DETECT_BAUD_RATE};
const uint32_t kDataRates[] = {125000, 250000, 500000, 666000, 1000000};
// Limits and list are tested separately so that the error codes differ. A data rate of 3 gives
// ERR_INVALID_IOCTL_VALUE, while 300000 lies inside the limits but off the list and gives
// ERR_NOT_SUPPORTED.
const uint32_t kDataRateLow = 5;
const uint32_t kDataRateHigh = 1000000;
const uint32_t kDataPhaseRates[] = {125000, 250000, 500000, 1000000, 2000000, 4000000, 5000000};
const uint32_t kDataPhaseRateLow = 5;
const uint32_t kDataPhaseRateHigh = 5000000;

enum : uint32_t {
    // The RP1210 send layout after the prefix.
    SEND_HEADER_SIZE = J1939LAYOUT_SEND_HEADER_SIZE,
    // The adapter form of a J1939 message.
    ADAPTER_HEADER_SIZE = J1939LAYOUT_ADAPTER_HEADER_SIZE,
    PF_BYTE = 1,
    PS_BYTE = 2,
    SOURCE_BYTE = 3,
    DESTINATION_BYTE = 4,
    ID_SIZE = 4,
    PDU2_FIRST_PF = 240,
    GLOBAL_ADDRESS = 0xFF,
    // The identifier type byte.
    TYPE_11BIT = 0,
    TYPE_J1939 = 1,
    // The read record: time stamp, the five prefix bytes and the sixth
    // header byte.
    RECORD_GROWTH = READRECORD_TIME_STAMP_SIZE + RP1210J1939FD_PREFIX_SIZE + 1,
    // Receive status bits that get no data-log line.
    NOT_LOGGED_BITS =
        START_OF_MESSAGE | TX_INDICATION_SUCCESS | RP1210J1939FD_ADDRESS_CLAIMED | RP1210J1939FD_ADDRESS_LOST,
};

// Taking the array by reference lets N follow the list, so a rate can be added without changing a
// count anywhere.
template <size_t N>
bool IsListed(const uint32_t (&aulList)[N], uint32_t ulValue)
{
    return std::find(std::begin(aulList), std::end(aulList), ulValue) != std::end(aulList);
}

uint32_t CheckTimer(uint32_t ulValue)
{
    return ulValue <= kMaxTimerValue ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

// The 18-bit PGN of an adapter-form header.
uint32_t AdapterPgn(const uint8_t* pucHeader)
{
    // The mask keeps the two data page bits and drops the priority above them: 18 EA 00 gives
    // 0x0EA00 and 19 FE CA gives 0x1FECA.
    return (static_cast<uint32_t>(pucHeader[0] & 0x03) << 16) | (static_cast<uint32_t>(pucHeader[PF_BYTE]) << 8) |
           pucHeader[PS_BYTE];
}

// A PGN addressed to one node: its PS byte carries the destination.
bool IsPdu1(uint32_t ulPgn)
{
    return ulPgn <= 0xEF00 || (ulPgn >= 0x10000 && ulPgn <= 0x1EF00);
}

// The raw-frame form: the destination goes into PS for a PDU1 PGN, and the
// destination byte goes out of the message.
void ToRawFrame(std::vector<uint8_t>* pvecBody)
{
    // PS must take the destination before the erase removes it. For example 18 EA 00 F9 21 becomes
    // 18 EA 21 F9, while 18 FE CA F9 FF just loses its last byte, since PS belongs to the PGN
    // there. The body needs at least five bytes.
    std::vector<uint8_t>& vecBody = *pvecBody;
    if (IsPdu1(AdapterPgn(vecBody.data()))) {
        vecBody[PS_BYTE] = vecBody[DESTINATION_BYTE];
    }
    vecBody.erase(vecBody.begin() + DESTINATION_BYTE);
}

const SBYTE_ARRAY* ByteArray(const void* pInput)
{
    return static_cast<const SBYTE_ARRAY*>(pInput);
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CJ1939_FD::CJ1939_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog),
      m_bRawFrames(false),
      m_ulDataPhaseRate(RP1210J1939FD_DATA_PHASE_UNSET),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth),
      m_aulTimers{},
      m_ulBrdcstMinDelay(kDefaultBrdcstMinDelay),
      m_ulParam10004(kDefaultParam10004),
      m_claims(RP1210J1939FD_CLAIM_ENTRIES)
{
    LogTrace(kFile, "CJ1939_FD()", TRACE_COMMENT, "Start");
    m_bConnected = false;
    m_bLoopback = false;
    std::copy(std::begin(kDefaultTimers), std::end(kDefaultTimers), std::begin(m_aulTimers));
    LogTrace(kFile, "CJ1939_FD()", TRACE_COMMENT, "End");
}

CJ1939_FD::~CJ1939_FD()
{
    LogTrace(kFile, "~CJ1939_FD()", TRACE_COMMENT, "Start");
    // A channel destroyed while connected is disconnected here, which also releases its addresses
    // on the adapter. The qualified name states what holds for a virtual call in a destructor
    // anyway: this class's version runs.
    if (m_bConnected) {
        CJ1939_FD::vDisconnect(false);
    }
    LogTrace(kFile, "~CJ1939_FD()", TRACE_COMMENT, "End");
}

const char* CJ1939_FD::TraceFile() const
{
    return kFile;
}

uint32_t CJ1939_FD::PinSwitchedID() const
{
    return RP1210J1939FD_PS;
}

bool CJ1939_FD::IsFdChannel() const
{
    return m_ulProtocolID >= RP1210J1939FD_CH1 && m_ulProtocolID <= RP1210J1939FD_CH4;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CJ1939_FD::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                             uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (!IsListed(kConnectRates, ulBaudRate)) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    const bool bRawFrames = (ulFlags & 0x01) != 0;
    m_ulCANIDBoth = ulFlags & CANRULES_ID_BOTH;
    m_ulCANIDBits = ulFlags & CAN_29BIT_ID;
    m_ulBaudRate = ulBaudRate;
    m_ulProtocolID = ulProtocolID;
    uint32_t ulAdapterID = ulProtocolID;
    // Raw frames use another adapter channel at the same offset: the third FD channel becomes
    // RP1210J1939FD_RAW_CH1 + 2. Outside CH1 to CH4 the id goes to the adapter unchanged, even
    // with the flag set. IsFdChannel reads m_ulProtocolID, which therefore has to be stored before
    // this test.
    if (bRawFrames && IsFdChannel()) {
        ulAdapterID = ulProtocolID - RP1210J1939FD_CH1 + RP1210J1939FD_RAW_CH1;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(ulProtocolID), ulFlags, static_cast<int>(ulBaudRate));
    // The caller's callback and owner are ignored. OnJ1939FDRx is registered with this channel as
    // its owner, and the cast in it relies on that.
    const uint32_t ulResult = CProtocolBase::vConnect(ulAdapterID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize,
                                                      &CJ1939_FD::OnJ1939FDRx, this);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    {
        // ReceiveMessage takes the same lock, so it sees either none or all of the new settings.
        // The gate opens last: a message let in earlier could be handled with the raw-frame mode
        // of a previous connect. A failed connect has returned above and does not reach these
        // fields.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bRawFrames = bRawFrames;
        m_ulDataPhaseRate = RP1210J1939FD_DATA_PHASE_UNSET;
        m_fBitSamplePoint = kDefaultSamplePoint;
        m_fSyncJumpWidth = kDefaultSyncJumpWidth;
        std::copy(std::begin(kDefaultTimers), std::end(kDefaultTimers), std::begin(m_aulTimers));
        m_ulBrdcstMinDelay = kDefaultBrdcstMinDelay;
        m_ulParam10004 = kDefaultParam10004;
        ResetPinsLocked();
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CJ1939_FD::vDisconnect(bool bIgnoreDeviceError)
{
    LogTrace(kFile, "vDisconnect()", TRACE_COMMENT, "Start");
    // A zero NAME is the release of the J1939 FD server; the answers do not
    // hold the disconnect up, and the table keeps its entries.
    for (const uint8_t ucAddress : m_claims.ClaimedAddresses()) {
        uint8_t aucRelease[RP1210J1939FD_PROTECT_SIZE] = {ucAddress};
        SBYTE_ARRAY stRelease = {};
        stRelease.ulNumOfBytes = sizeof(aucRelease);
        stRelease.pucBytePtr = aucRelease;
        // Sent through the base class and not through ProtectAddress, which would also free the
        // table entry. It has to come before the disconnect below, while the adapter channel is
        // still there to take the command.
        CProtocolBase::vIoctl(RP1210J1939FD_PROTECT_ADDR, &stRelease, nullptr, true);
    }
    return CRxGatedChannel::vDisconnect(bIgnoreDeviceError);
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CJ1939_FD::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    LogTrace(kFile, "vReadMsgs()", TRACE_COMMENT, "Start");
    return ReadGuarded(pMsgs, pulNumMsgs, ulTimeout);
}

// A mismatch is logged even when it is then accepted: with bAnyOnFdChannel set, a numbered channel
// takes a message with any protocol id. vWriteMsgs and the periodic form without a channel id ask
// for this; the form with a channel id insists on a match.
uint32_t CJ1939_FD::CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bAnyOnFdChannel) const
{
    if (stMsg.ulProtocolID == m_ulProtocolID) {
        return STATUS_NOERROR;
    }
    LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
    return bAnyOnFdChannel && IsFdChannel() ? static_cast<uint32_t>(STATUS_NOERROR)
                                            : static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID);
}

// Rewrites one send message from the five prefix bytes (FD format, identifier type, bit rate
// switch, U, V) and the header and data behind them. The body is built in a vector first, because
// input and output share the buffer. A J1939 message with 8 data bytes comes in as 5 + 6 + 8 = 19
// bytes; its body has 13 and the result 15. The buffer is written only after the last check, so on
// an error it still holds the client's bytes, though ulTxFlags may have changed.
uint32_t CJ1939_FD::ConvertTxMsg(PASSTHRU_MSG* pMsg)
{
    uint8_t* pucData = pMsg->pucDataBuffer;
    const uint32_t ulSize = pMsg->ulDataSize;
    // The first size test also covers the read of pucData[1]. Without data, an 11-bit message
    // needs 9 bytes and a J1939 message 11.
    if (pucData == nullptr || ulSize < RP1210J1939FD_PREFIX_SIZE + ID_SIZE ||
        (pucData[1] == TYPE_J1939 && ulSize < RP1210J1939FD_PREFIX_SIZE + SEND_HEADER_SIZE)) {
        return ERR_RP1210_RECORD_TOO_SHORT;
    }
    if (pucData[0] > 1 || pucData[1] > 1 || pucData[2] > 1) {
        return ERR_INVALID_MSG;
    }
    const bool bJ1939 = pucData[1] == TYPE_J1939;
    // The flags have to be set before stBody is copied from the message, since IsMsgValid judges
    // the identifier width by them.
    pMsg->ulTxFlags = (pucData[0] != 0 ? static_cast<uint32_t>(RP1210J1939FD_FD_FORMAT) : 0u) |
                      (bJ1939 ? static_cast<uint32_t>(CAN_29BIT_ID) : 0u) |
                      (pucData[2] != 0 ? static_cast<uint32_t>(RP1210J1939FD_BRS) : 0u);
    const uint8_t ucU = pucData[3];
    const uint8_t ucV = pucData[4];
    const uint8_t* pucIn = pucData + RP1210J1939FD_PREFIX_SIZE;
    const uint32_t ulInSize = ulSize - RP1210J1939FD_PREFIX_SIZE;
    std::vector<uint8_t> vecBody;
    PASSTHRU_MSG stBody = *pMsg;
    if (!bJ1939) {
        // IsMsgValid has to see the message without its prefix, or the five prefix bytes would
        // count towards the length limits.
        stBody.pucDataBuffer = pucData + RP1210J1939FD_PREFIX_SIZE;
        stBody.ulDataSize = ulInSize;
        if (!IsMsgValid(&stBody, false)) {
            return ERR_INVALID_MSG;
        }
        // The 11-bit identifier in its four bytes, then a zero byte.
        vecBody.assign(pucIn, pucIn + ID_SIZE);
        // Bits above the 11-bit identifier are cleared rather than refused: 12 34 FF DF becomes 00
        // 00 07 DF.
        vecBody[0] = 0;
        vecBody[1] = 0;
        vecBody[2] = static_cast<uint8_t>(vecBody[2] & 0x07);
        // The zero makes this header as long as the five-byte J1939 one. DeliverReadRecordLocked
        // skips the byte in the same place on receive.
        vecBody.push_back(0);
        vecBody.insert(vecBody.end(), pucIn + ID_SIZE, pucIn + ulInSize);
    } else {
        vecBody.resize(ADAPTER_HEADER_SIZE);
        J1939SendHeaderToAdapter(pucIn, vecBody.data());
        vecBody.insert(vecBody.end(), pucIn + SEND_HEADER_SIZE, pucIn + ulInSize);
        stBody.pucDataBuffer = vecBody.data();
        stBody.ulDataSize = static_cast<uint32_t>(vecBody.size());
        if (!IsMsgValid(&stBody, false)) {
            return ERR_INVALID_MSG;
        }
        // A message too long for a single frame needs a source address that the client has
        // protected; a shorter one may name any source.
        if (vecBody.size() > RP1210J1939FD_SINGLE_FRAME_MAX) {
            if (!m_claims.IsClaimed(vecBody[SOURCE_BYTE])) {
                LogTrace(kFile, "vWriteMsgs()", TRACE_ERROR, "Address 0x%02X not protected",
                         static_cast<unsigned>(vecBody[SOURCE_BYTE]));
                return ERR_ADDRESS_NOT_CLAIMED;
            }
            // J1939SendHeaderToAdapter has masked this bit off, so it is read from the send
            // layout. It counts for long messages only; a short message keeps the destination it
            // came with.
            if ((pucIn[J1939LAYOUT_HOW_BYTE] & J1939LAYOUT_TO_GLOBAL_BIT) != 0) {
                vecBody[DESTINATION_BYTE] = GLOBAL_ADDRESS;
            }
        }
        // Has to follow the steps above. ToRawFrame copies the destination into PS, so a global
        // destination must be set by then, and afterwards index DESTINATION_BYTE is the first data
        // byte.
        if (m_bRawFrames) {
            ToRawFrame(&vecBody);
        }
    }
    // V may be as large as the whole body but no larger, or the iterator below would start before
    // the vector. The test waits until here because the raw-frame form has made the body one byte
    // shorter.
    if (ucV > vecBody.size()) {
        LogTrace(kFile, "vWriteMsgs()", TRACE_ERROR, "V %u past the message", static_cast<unsigned>(ucV));
        return ERR_INVALID_MSG;
    }
    // [U, V, the last V bytes, the rest]: never longer than the send buffer.
    const auto itTrailer = vecBody.end() - ucV;
    pucData[0] = ucU;
    pucData[1] = ucV;
    // With V 2 and a body of 13 bytes, bytes 11 and 12 go to offset 2 and bytes 0 to 10 go to
    // offset 4.
    std::copy(itTrailer, vecBody.end(), pucData + 2);
    std::copy(vecBody.begin(), itTrailer, pucData + 2 + ucV);
    pMsg->ulDataSize = static_cast<uint32_t>(vecBody.size() + 2);
    return STATUS_NOERROR;
}

uint32_t CJ1939_FD::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // All messages are converted before the base class gets the first one, so one bad message
    // stops the whole call. The messages ahead of it have by then been rewritten in the caller's
    // buffers and no longer hold the client's layout.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        uint32_t ulResult = CheckMsgProtocol(pMsgs[i], pszFunction, true);
        if (ulResult == STATUS_NOERROR) {
            ulResult = ConvertTxMsg(&pMsgs[i]);
        }
        if (ulResult != STATUS_NOERROR) {
            return Returned(pszFunction, ulResult);
        }
    }
    // Tested after the conversion, so a malformed message reports its own error ahead of
    // ERR_PIN_INVALID.
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    return Returned(pszFunction, CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CJ1939_FD::PreparePeriodic(PASSTHRU_MSG* pMsg, const char* pszFunction, bool bFirstForm)
{
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const uint32_t ulProtocol = CheckMsgProtocol(*pMsg, pszFunction, bFirstForm);
    if (ulProtocol != STATUS_NOERROR) {
        return ulProtocol;
    }
    uint8_t* pucData = pMsg->pucDataBuffer;
    const uint32_t ulSize = pMsg->ulDataSize;
    // A periodic message has only the type byte in front of the send layout, not the five-byte
    // prefix, so 7 bytes are the minimum.
    if (pucData == nullptr || ulSize < 1 + SEND_HEADER_SIZE || pucData[0] > TYPE_J1939) {
        return ERR_INVALID_MSG;
    }
    pMsg->ulTxFlags = (pucData[0] == TYPE_J1939 ? static_cast<uint32_t>(CAN_29BIT_ID) : 0u) | RP1210J1939FD_BRS;
    // The type byte and one header byte go: the data moves down two bytes.
    pMsg->ulDataSize = J1939SendToAdapterInPlace(pucData, ulSize, 1);
    // Periodic messages must fit a single frame, measured on the converted size: 15 bytes from the
    // client are 13 here. This check and those after it follow the in-place conversion, so their
    // errors leave the buffer in the adapter's form.
    if (pMsg->ulDataSize > RP1210J1939FD_SINGLE_FRAME_MAX) {
        return ERR_INVALID_MSG;
    }
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    if (!IsMsgValid(pMsg, false)) {
        return ERR_INVALID_MSG;
    }
    if (!bFirstForm && m_bRawFrames) {
        std::vector<uint8_t> vecBody(pucData, pucData + pMsg->ulDataSize);
        ToRawFrame(&vecBody);
        // The raw-frame body is one byte shorter than the message it came from, so it fits back
        // into the same buffer.
        std::copy(vecBody.begin(), vecBody.end(), pucData);
        pMsg->ulDataSize = static_cast<uint32_t>(vecBody.size());
    }
    return STATUS_NOERROR;
}

uint32_t CJ1939_FD::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The preparation is evaluated as an argument, so the message is already converted, or the
    // error known, when StartPeriodicPrepared begins. The null pointer stands where the other form
    // passes its channel id.
    return StartPeriodicPrepared(PreparePeriodic(pMsg, pszFunction, true), pszFunction, pMsg, pulMsgID, ulTimeInterval,
                                 nullptr);
}

uint32_t CJ1939_FD::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                      uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // In this form a foreign protocol id is refused, and on a raw-frame channel the message is
    // also put into the four-byte identifier form.
    return StartPeriodicPrepared(PreparePeriodic(pMsg, pszFunction, false), pszFunction, pMsg, pulMsgID, ulTimeInterval,
                                 &ulChannelID);
}

uint32_t CJ1939_FD::vStopPeriodicMsg(uint32_t ulMsgID)
{
    LogTrace(kFile, "vStopPeriodicMsg()", TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CJ1939_FD::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    LogTrace(kFile, "vStopPeriodicMsg()", TRACE_COMMENT, "Start");
    return Returned("vStopPeriodicMsg()", CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID));
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CJ1939_FD::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                    const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    (void)pMask;
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Only the pattern is needed: mask and pattern of each filter are both built from the entries
    // in its buffer.
    if (pPattern == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    const uint32_t ulSize = pPattern->ulDataSize;
    const uint8_t* pucData = pPattern->pucDataBuffer;
    // Whole entries only: a piece of one starts nothing.
    if (ulSize % RP1210J1939FD_FILTER_ENTRY_SIZE != 0 || (ulSize != 0 && pucData == nullptr)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    // An empty buffer starts no filter and still succeeds, without touching *pulFilterID. The
    // entries share that one output, so it cannot report an id per entry. An entry that fails ends
    // the loop, and the filters of the entries before it stay started.
    for (uint32_t ulOffset = 0; ulOffset < ulSize; ulOffset += RP1210J1939FD_FILTER_ENTRY_SIZE) {
        const uint32_t ulResult = StartFilterEntry(ulFilterType, pucData + ulOffset, pFlowControl, pulFilterID);
        if (ulResult != STATUS_NOERROR) {
            return Returned(pszFunction, ulResult);
        }
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CJ1939_FD::StartFilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, const PASSTHRU_MSG* pFlowControl,
                                     uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    if (pucEntry[0] > TYPE_J1939) {
        return ERR_INVALID_MSG;
    }
    // The seven-byte J1939 record: flags, PGN (3), priority, source, destination.
    const uint8_t* pucRecord = pucEntry + 1;
    uint8_t aucPattern[ADAPTER_HEADER_SIZE];
    uint8_t aucMask[ADAPTER_HEADER_SIZE];
    if (J1939FilterRecordToAdapter(pucRecord, aucPattern, aucMask) != STATUS_NOERROR) {
        LogTrace(
            kFile, pszFunction, TRACE_ERROR, "PGN 0x%06X out of range",
            (static_cast<uint32_t>(pucRecord[3]) << 16) | (static_cast<uint32_t>(pucRecord[2]) << 8) | pucRecord[1]);
        return ERR_INVALID_MSG;
    }
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        return RefuseFilterType("J1939", ERR_FAILED);
    }
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    PASSTHRU_MSG stMask = {};
    stMask.ulProtocolID = m_ulProtocolID;
    stMask.ulTxFlags = pucEntry[0] == TYPE_J1939 ? static_cast<uint32_t>(CAN_29BIT_ID) : 0u;
    stMask.ulDataSize = ADAPTER_HEADER_SIZE;
    stMask.ulDataBufferSize = ADAPTER_HEADER_SIZE;
    // Copied before the buffers are set, so mask and pattern share protocol id, flags and sizes
    // while each points to its own array.
    PASSTHRU_MSG stPattern = stMask;
    stMask.pucDataBuffer = aucMask;
    stPattern.pucDataBuffer = aucPattern;
    // The length test is skipped because a filter is a bare header without data; what remains is
    // whether the channel accepts the identifier width.
    if (!IsMsgValid(&stPattern, true) || !IsMsgValid(&stMask, true)) {
        return ERR_INVALID_MSG;
    }
    if (m_bRawFrames) {
        // Stored in the four-byte identifier form of the raw frames.
        if (IsPdu1(AdapterPgn(aucPattern))) {
            // The mask byte has to move together with the pattern byte. A record with only the PGN
            // flag and PGN 0xEA00 has FF as its PS mask and 00 as its destination mask; after the
            // move PS is not compared, so frames to all destinations match. With the destination
            // flag set too, PS is compared with the wanted destination.
            aucPattern[PS_BYTE] = aucPattern[DESTINATION_BYTE];
            aucMask[PS_BYTE] = aucMask[DESTINATION_BYTE];
        }
        // The fifth byte is left out because a raw frame has data there, not a destination.
        stMask.ulDataSize = ID_SIZE;
        stPattern.ulDataSize = ID_SIZE;
    }
    // Left until the checks have passed, so a refused entry does not get this far. ReceiveMessage
    // delivers nothing while m_pFilterMsg is null.
    CreateFilterIfAbsent();
    return CProtocolBase::vStartMsgFilter(ulFilterType, &stMask, &stPattern, pFlowControl, pulFilterID);
}

uint32_t CJ1939_FD::vStopMsgFilter(uint32_t ulFilterID)
{
    LogTrace(kFile, "vStopMsgFilter()", TRACE_COMMENT, "Start");
    return Returned("vStopMsgFilter()", CProtocolBase::vStopMsgFilter(ulFilterID));
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CJ1939_FD::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (!bInternal) {
        return Returned(pszFunction, ERR_NOT_SUPPORTED);
    }
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    switch (ulIoctlID) {
    case GET_CONFIG:
        ulResult =
            IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID) : GetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    // There is no pin check here, unlike in the cases around it: SetConfigEntry handles the pin
    // parameters ahead of its own check, so pins can be set while the guard holds.
    case SET_CONFIG:
        ulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput));
        break;
    case CLEAR_TX_QUEUE:
    case CLEAR_RX_QUEUE:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
        if (IsPinGuarded()) {
            ulResult = ERR_PIN_INVALID;
        } else {
            RunClearIoctl(ulIoctlID, &ulResult);
        }
        break;
    case RP1210J1939FD_PROTECT_ADDR:
        ulResult = ProtectAddress(pInput, pOutput);
        break;
    default:
        break;
    }
    Returned(pszFunction, ulResult);
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
    return ulResult;
}

uint32_t CJ1939_FD::ProtectAddress(void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    if (m_bRawFrames) {
        return STATUS_NOERROR;
    }
    const uint32_t ulCheck = CheckJ1939AddressInput(pInput, pOutput, RP1210J1939FD_PROTECT_SIZE);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    const uint8_t* pucInput = ByteArray(pInput)->pucBytePtr;
    const uint8_t ucAddress = pucInput[0];
    // An input whose bytes after the address are all zero is a release, the same form that
    // vDisconnect sends.
    const bool bRelease =
        std::all_of(pucInput + 1, pucInput + RP1210J1939FD_PROTECT_SIZE, [](uint8_t ucByte) { return ucByte == 0; });
    // The entry is reserved before the adapter is asked, so an address that is already protected,
    // or one too many for the table, is refused without a command. After that the reservation is
    // settled either way: Abandon if the adapter refuses, Confirm if it accepts. A release skips
    // this step and frees its entry only once the adapter has taken it.
    if (!bRelease && m_claims.Reserve(ucAddress) != STATUS_NOERROR) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "Address 0x%02X already protected or table full",
                 static_cast<unsigned>(ucAddress));
        return ERR_EXCEEDED_LIMIT;
    }
    const uint32_t ulResult = CProtocolBase::vIoctl(RP1210J1939FD_PROTECT_ADDR, pInput, nullptr, true);
    if (ulResult != STATUS_NOERROR) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "PROTECT_J1939_ADDR returned 0x%02X", ulResult);
        if (!bRelease) {
            m_claims.Abandon(ucAddress);
        }
        return ulResult;
    }
    if (!bRelease) {
        m_claims.Confirm(ucAddress);
    } else if (m_claims.Free(ucAddress)) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Canceled address 0x%02X", static_cast<unsigned>(ucAddress));
    }
    return STATUS_NOERROR;
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CJ1939_FD::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kProtocolWord, [this](SCONFIG& stConfig) { return GetConfigEntry(stConfig); });
}

uint32_t CJ1939_FD::GetConfigEntry(SCONFIG& stConfig)
{
    const uint32_t ulParameter = stConfig.ulParameter;
    if (ulParameter >= RP1210J1939FD_PARAM_T1 && ulParameter <= RP1210J1939FD_PARAM_T4) {
        // The index is the distance from the T1 id, so T3 reads m_aulTimers[2]; the ids of T1 to
        // T4 have to stay consecutive.
        stConfig.ulValue = m_aulTimers[ulParameter - RP1210J1939FD_PARAM_T1];
        return STATUS_NOERROR;
    }
    uint32_t ulResult = STATUS_NOERROR;
    // True means that the parameter was one of the CAN family's and has been dealt with; ulResult
    // then holds the outcome, which may be an error. What is left falls through to the channel's
    // own parameters.
    if (GetCanFamilyConfig(stConfig, m_fBitSamplePoint, m_fSyncJumpWidth, &ulResult)) {
        return ulResult;
    }
    switch (ulParameter) {
    case RP1210J1939FD_PARAM_BRDCST_MIN_DELAY:
        stConfig.ulValue = m_ulBrdcstMinDelay;
        return STATUS_NOERROR;
    case RP1210J1939FD_PARAM_DATA_PHASE_RATE:
        // There is no rate to report until SetDataPhaseRate has succeeded, and each successful
        // connect returns the channel to this state.
        if (m_ulDataPhaseRate == RP1210J1939FD_DATA_PHASE_UNSET) {
            LogTrace(kFile, "vIoctl()", TRACE_ERROR, "returned 0x%02X", static_cast<uint32_t>(ERR_FAILED));
            SetLastErrorText("%s", "J1939_FD : Data phase baud rate not set");
            return ERR_FAILED;
        }
        stConfig.ulValue = m_ulDataPhaseRate;
        return STATUS_NOERROR;
    default:
        return ERR_NOT_SUPPORTED;
    }
}

uint32_t CJ1939_FD::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kProtocolWord, [this](SCONFIG& stConfig) {
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Parameter is 0x%02X", stConfig.ulParameter);
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        return SetConfigEntry(stConfig);
    });
}

// Values that go to the adapter are checked, sent and then stored, in that order, so a refused
// value leaves the channel's own copy as it was.
uint32_t CJ1939_FD::SetConfigEntry(SCONFIG& stConfig)
{
    const uint32_t ulParameter = stConfig.ulParameter;
    switch (ulParameter) {
    case CANFAMILY_PARAM_J1962_PINS:
        return SetPins(stConfig, false);
    case CANFAMILY_PARAM_J1939_PINS:
        return SetPins(stConfig, true);
    case RP1210J1939FD_PARAM_DATA_PHASE_RATE:
        return SetDataPhaseRate(stConfig);
    case RP1210J1939FD_PARAM_10004: {
        // Its meaning is the adapter's; the channel keeps what it was told.
        uint32_t ulResult = CheckTimer(stConfig.ulValue);
        if (ulResult == STATUS_NOERROR) {
            ulResult = SendConfig(&stConfig);
        }
        if (ulResult == STATUS_NOERROR) {
            m_ulParam10004 = stConfig.ulValue;
        }
        return ulResult;
    }
    case CANFAMILY_PARAM_LOOPBACK:
        // Echoes are never queued on this channel.
        return ERR_NOT_SUPPORTED;
    default:
        break;
    }
    // The range runs on to the broadcast delay, which shares the timers' upper limit of 0xFFFF. It
    // is told apart again when the value is stored.
    const bool bTimer = ulParameter >= RP1210J1939FD_PARAM_T1 && ulParameter <= RP1210J1939FD_PARAM_BRDCST_MIN_DELAY;
    const bool bKnown = bTimer || ulParameter == CANFAMILY_PARAM_DATA_RATE || ulParameter == CANFAMILY_PARAM_805E ||
                        ulParameter == CANFAMILY_PARAM_BIT_SAMPLE_POINT ||
                        ulParameter == CANFAMILY_PARAM_SYNC_JUMP_WIDTH;
    if (!bKnown) {
        return ERR_NOT_SUPPORTED;
    }
    if (IsPinGuarded()) {
        return Returned("vIoctl()", ERR_PIN_INVALID);
    }
    // Neither sent nor stored, so both members keep the values they got at connect.
    if (ulParameter == CANFAMILY_PARAM_BIT_SAMPLE_POINT || ulParameter == CANFAMILY_PARAM_SYNC_JUMP_WIDTH) {
        // Taken as they come: the adapter keeps its own timing.
        return STATUS_NOERROR;
    }
    if (ulParameter == CANFAMILY_PARAM_DATA_RATE) {
        return SetDataRateEntry(stConfig);
    }
    uint32_t ulResult = bTimer ? CheckTimer(stConfig.ulValue) : CheckCANParam805E(stConfig.ulValue);
    if (ulResult == STATUS_NOERROR) {
        ulResult = SendConfig(&stConfig);
    }
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    // This has to be tested ahead of bTimer, which is true for the delay as well: used as an index
    // into m_aulTimers, the delay would fall past T4.
    if (ulParameter == RP1210J1939FD_PARAM_BRDCST_MIN_DELAY) {
        m_ulBrdcstMinDelay = stConfig.ulValue;
    } else if (bTimer) {
        m_aulTimers[ulParameter - RP1210J1939FD_PARAM_T1] = stConfig.ulValue;
    } else {
        m_ulParam805E = stConfig.ulValue;
    }
    return STATUS_NOERROR;
}

// Tests the limits, then the data phase, then the list. With a data phase rate of 500000 in place,
// 1000000 passes the first test and fails the second, although it is a listed rate.
uint32_t CJ1939_FD::SetDataRateEntry(SCONFIG& stConfig)
{
    const uint32_t ulValue = stConfig.ulValue;
    if (ulValue < kDataRateLow || ulValue > kDataRateHigh) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    // The arbitration phase never runs faster than a data phase that is set.
    if (m_ulDataPhaseRate != RP1210J1939FD_DATA_PHASE_UNSET && ulValue > m_ulDataPhaseRate) {
        return ERR_NOT_SUPPORTED;
    }
    if (!IsListed(kDataRates, ulValue)) {
        return ERR_NOT_SUPPORTED;
    }
    const uint32_t ulResult = SendConfig(&stConfig);
    if (ulResult == STATUS_NOERROR) {
        m_ulBaudRate = ulValue;
    }
    return ulResult;
}

// Keeps the data phase rate at or above the arbitration rate, as SetDataRateEntry does from the
// other side. A client that raises both past the current data phase rate must therefore set the
// data phase first, and one that lowers both below the current arbitration rate must set the
// arbitration rate first. At an arbitration rate of 500000, 250000 gives ERR_NOT_SUPPORTED, while
// 3000000 is not listed and gives ERR_INVALID_IOCTL_VALUE.
uint32_t CJ1939_FD::SetDataPhaseRate(SCONFIG& stConfig)
{
    const uint32_t ulValue = stConfig.ulValue;
    if (ulValue < kDataPhaseRateLow || ulValue > kDataPhaseRateHigh) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    if (ulValue < m_ulBaudRate) {
        return ERR_NOT_SUPPORTED;
    }
    if (!IsListed(kDataPhaseRates, ulValue)) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    const uint32_t ulResult = SendConfig(&stConfig);
    if (ulResult == STATUS_NOERROR) {
        m_ulDataPhaseRate = ulValue;
    }
    return ulResult;
}

// ---- Message checks ----------------------------------------------------------------------

bool CJ1939_FD::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bSkipLengthTest) const
{
    if (pMsg == nullptr) {
        return false;
    }
    if (!bSkipLengthTest && (pMsg->ulDataSize < RP1210J1939FD_MIN_MSG_SIZE ||
                             pMsg->ulDataSize > RP1210J1939FD_MAX_MSG_SIZE || pMsg->pucDataBuffer == nullptr)) {
        LogTrace(kFile, "IsMsgValid()", TRACE_COMMENT, "IsMsgValid fail ulDataSize=%d",
                 static_cast<int>(pMsg->ulDataSize));
        return false;
    }
    return IsCANWidthAccepted(pMsg->ulTxFlags, m_ulFlags);
}

// Takes the identifier width from ulRxStatus, where IsMsgValid reads ulTxFlags. ReceiveMessage
// calls it with the trailer gone and the destination byte restored, so the length limits apply to
// the adapter's full form.
bool CJ1939_FD::IsMsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && pMsg->ulDataSize >= RP1210J1939FD_MIN_MSG_SIZE &&
           pMsg->ulDataSize <= RP1210J1939FD_MAX_MSG_SIZE && IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags);
}

// ---- Receive ----------------------------------------------------------------------------

void CJ1939_FD::OnJ1939FDRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace("J1939_FD_FD", "OnJ1939FDRx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CJ1939_FD*>(pChannel)->ReceiveMessage(pMsg);
}

// Takes P off the front and, when P is not zero, the L byte out of the message, so that the
// message and its L extra bytes are contiguous. With 12 bytes, P 1 and an extra-data index of 9, L
// stands at byte 9; an L of 2 just fits the 12 - 9 - 1 = 2 bytes behind it, and 10 bytes remain.
// On false the caller has to drop the message.
bool CJ1939_FD::TrimTrailer(PASSTHRU_MSG* pMsg, uint8_t* pucP, uint8_t* pucL)
{
    uint8_t* pucData = pMsg->pucDataBuffer;
    const uint32_t ulSize = pMsg->ulDataSize;
    if (pucData == nullptr || ulSize == 0) {
        return false;
    }
    *pucP = pucData[0];
    *pucL = 0;
    uint32_t ulEnd = ulSize;
    if (*pucP != 0) {
        // L stands at the extra-data index, behind P; it goes, and the
        // message keeps L bytes after it.
        const uint32_t ulIndex = pMsg->ulExtraDataIndex;
        // The index counts from P, so 0 would point at P itself. The upper bound also keeps ulSize
        // - ulIndex - 1 below from wrapping.
        if (ulIndex == 0 || ulIndex >= ulSize) {
            return false;
        }
        *pucL = pucData[ulIndex];
        if (*pucL > ulSize - ulIndex - 1) {
            return false;
        }
        // Has to run before P is removed, while ulIndex still matches the buffer. Bytes behind the
        // L extra ones are cut off through ulEnd.
        std::memmove(pucData + ulIndex, pucData + ulIndex + 1, *pucL);
        ulEnd = ulIndex + *pucL;
    }
    std::memmove(pucData, pucData + 1, ulEnd - 1);
    pMsg->ulDataSize = ulEnd - 1;
    return true;
}

void CJ1939_FD::WriteDataLogLine(const PASSTHRU_MSG& stMsg) const
{
    // This also turns away the address indications, whose buffer has not been checked. What gets
    // past has been through TrimTrailer, which refuses a null buffer, so the loop below may read
    // the bytes.
    if ((stMsg.ulRxStatus & NOT_LOGGED_BITS) != 0) {
        return;
    }
    char szChannel[CANRULES_TEXT_SIZE] = "";
    char szProtocol[CANRULES_TEXT_SIZE] = "";
    char szId[CANRULES_TEXT_SIZE] = "";
    // Relies on ReceiveMessage having mapped a raw-frame id back to the client's code. Other ids
    // leave both texts empty.
    if (stMsg.ulProtocolID >= RP1210J1939FD_CH1 && stMsg.ulProtocolID <= RP1210J1939FD_CH4) {
        std::snprintf(szChannel, sizeof(szChannel), "Channel %u", stMsg.ulProtocolID - RP1210J1939FD_CH1 + 1);
        std::snprintf(szProtocol, sizeof(szProtocol), "%s", "FDCAN");
    }
    // An 11-bit identifier sits in the last two of the four bytes, so 00 00 07 DF is logged as 07
    // DF.
    const uint32_t ulFirst = (stMsg.ulRxStatus & CAN_29BIT_ID) != 0 ? 0 : 2;
    size_t nAt = 0;
    for (uint32_t i = ulFirst; i < ID_SIZE && i < stMsg.ulDataSize; ++i) {
        // Each byte takes three characters, so szId needs room for 13 with the terminator.
        // snprintf returns the untruncated length, so with a smaller buffer nAt could run past its
        // end.
        nAt += static_cast<size_t>(
            std::snprintf(szId + nAt, sizeof(szId) - nAt, "%02X ", static_cast<unsigned>(stMsg.pucDataBuffer[i])));
    }
    WriteDataLog(szChannel, szProtocol,
                 (stMsg.ulRxStatus & TX_MSG_TYPE) != 0 ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx,
                 stMsg.ulTimeStamp, szId, "");
}

// Handles one message from start to finish under m_rxGate, and the order of the steps matters. The
// trailer goes first because later steps index from the start of the header. Logging needs the
// client's channel id back in place. Indications, echoes and start-of-message notices leave before
// the delivery at the end, so they never become read records.
void CJ1939_FD::ReceiveMessage(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnJ1939FDRx()";
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || m_ulRxEnabled == 0) {
        return;
    }
    const uint32_t ulStatus = pMsg->ulRxStatus;
    const bool bIndication = (ulStatus & (RP1210J1939FD_ADDRESS_CLAIMED | RP1210J1939FD_ADDRESS_LOST)) != 0;
    uint8_t ucP = 0;
    uint8_t ucL = 0;
    // An indication has the address as its first byte where other messages have P, so trimming it
    // would lose the address.
    if (!bIndication && !TrimTrailer(pMsg, &ucP, &ucL)) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "trailer past the message, dropped");
        return;
    }
    const SFILTER_SELECTOR stPassAndBlock = {1, 1, 0};
    // A raw frame is judged by the filters in the four-byte identifier form
    // in which its filters are stored, before the destination byte is back:
    // destination filters then hold in both forms.
    bool bFilterJudged = false;
    bool bFilterPassed = false;
    if (m_bRawFrames && !bIndication) {
        // Turns the adapter's raw-frame id back into the client's code, the reverse of the mapping
        // in vConnect.
        if (pMsg->ulProtocolID >= RP1210J1939FD_RAW_CH1 &&
            pMsg->ulProtocolID <= RP1210J1939FD_RAW_CH1 + RP1210J1939FD_CH4 - RP1210J1939FD_CH1) {
            pMsg->ulProtocolID = pMsg->ulProtocolID - RP1210J1939FD_RAW_CH1 + RP1210J1939FD_CH1;
        }
        // Echoes and start-of-message notices need no verdict, as both return before the delivery
        // below.
        if (m_pFilterMsg != nullptr && (ulStatus & (TX_MSG_TYPE | START_OF_MESSAGE)) == 0) {
            bFilterJudged = true;
            bFilterPassed = m_pFilterMsg->IsMsgRequired(pMsg, stPassAndBlock);
        }
        // The destination byte comes back behind the identifier; P went, so
        // it has its room.
        if ((ulStatus & CAN_29BIT_ID) != 0 && pMsg->ulDataSize >= ID_SIZE) {
            // 18 EA 21 F9 plus data becomes 18 EA 00 F9 21 plus data: the destination leaves PS
            // and gets its own byte. From PF 240 up PS is part of the PGN and stays, so 18 FE CA
            // F9 becomes 18 FE CA F9 FF. The data has to move up first, or the destination would
            // overwrite its first byte.
            uint8_t* pucData = pMsg->pucDataBuffer;
            std::memmove(pucData + DESTINATION_BYTE + 1, pucData + DESTINATION_BYTE,
                         pMsg->ulDataSize - DESTINATION_BYTE);
            if (pucData[PF_BYTE] < PDU2_FIRST_PF) {
                pucData[DESTINATION_BYTE] = pucData[PS_BYTE];
                pucData[PS_BYTE] = 0;
            } else {
                pucData[DESTINATION_BYTE] = GLOBAL_ADDRESS;
            }
            pMsg->ulDataSize += 1;
        }
    }
    // Placed ahead of the echo return below, so that echoes get their line in the data log too.
    WriteDataLogLine(*pMsg);
    if ((ulStatus & START_OF_MESSAGE) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start of Message");
        return;
    }
    // Zero can be an address as well, so bAddress and not the value tells whether the indication
    // brought one.
    const bool bAddress = pMsg->pucDataBuffer != nullptr && pMsg->ulDataSize > 0;
    const uint8_t ucAddress = bAddress ? pMsg->pucDataBuffer[0] : 0;
    if ((ulStatus & RP1210J1939FD_ADDRESS_LOST) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Data0 0x%X", static_cast<unsigned>(ucAddress));
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Address Lost");
        // Once the entry is gone, long sends from this address fail with ERR_ADDRESS_NOT_CLAIMED
        // until the client protects it again.
        if (bAddress && m_claims.Free(ucAddress)) {
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "Address Deleted");
        }
        return;
    }
    // The table needs no change here, because ProtectAddress confirms the entry as soon as the
    // adapter has taken the command.
    if ((ulStatus & RP1210J1939FD_ADDRESS_CLAIMED) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Data0 0x%X", static_cast<unsigned>(ucAddress));
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Address Claimed");
        return;
    }
    if (!IsCANWidthAccepted(ulStatus, m_ulFlags)) {
        return;
    }
    if ((ulStatus & TX_MSG_TYPE) != 0) {
        LogTrace("J1939_FD_FD", pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    // A raw frame keeps the verdict reached before its destination byte came back; by now its
    // bytes no longer line up with the four-byte filters.
    if (m_pFilterMsg != nullptr && IsMsgValidRx(pMsg) &&
        (bFilterJudged ? bFilterPassed : m_pFilterMsg->IsMsgRequired(pMsg, stPassAndBlock))) {
        DeliverReadRecordLocked(*pMsg, ucP, ucL);
    }
}

// The caller holds m_rxGate. Both layouts need at least five bytes, as ulSize - ID_SIZE - 1 would
// wrap on fewer; the lower limit in IsMsgValidRx has to guarantee that.
void CJ1939_FD::DeliverReadRecordLocked(const PASSTHRU_MSG& stMsg, uint8_t ucP, uint8_t ucL)
{
    const uint8_t* pucIn = stMsg.pucDataBuffer;
    const uint32_t ulSize = stMsg.ulDataSize;
    const bool bJ1939 = (stMsg.ulRxStatus & CAN_29BIT_ID) != 0;
    // The record grows by up to RECORD_GROWTH bytes: more than the device's
    // room behind the message, so it is built in a buffer of its own.
    CReadRecord record(stMsg, false, false, ulSize + RECORD_GROWTH);
    // These five bytes mirror the prefix of a send, with P and L from TrimTrailer in the places of
    // U and V.
    record.Append((stMsg.ulRxStatus & RP1210J1939FD_FD_FORMAT) != 0 ? 1 : 0);
    record.Append(bJ1939 ? TYPE_J1939 : TYPE_11BIT);
    record.Append((stMsg.ulRxStatus & RP1210J1939FD_BRS) != 0 ? 1 : 0);
    record.Append(ucP);
    record.Append(ucL);
    if (bJ1939) {
        // Adds one byte more than it is given, because priority and data pages become two bytes
        // again: 13 adapter bytes give 14. With the time stamp and the five bytes above, that uses
        // RECORD_GROWTH in full.
        AppendJ1939ReadLayout(record, pucIn, ulSize, RP1210J1939FD_SINGLE_FRAME_MAX);
    } else {
        // The identifier, then the data behind the adapter's zero byte.
        record.Append(pucIn, ID_SIZE);
        record.Append(pucIn + ID_SIZE + 1, ulSize - ID_SIZE - 1);
    }
    DeliverRecordLocked(record);
}
