/*
 * Runs a J1939 client's channel, converting between the client's records, the adapter's J1939 form
 * and, for raw-frame clients, plain 29-bit CAN frames. Sends and periodic messages are checked and
 * converted in the caller's buffer before CProtocolBase gets them. Incoming messages pass from
 * OnJ1939Rx to ReceiveMessage, which restores the adapter's form, logs, filters and queues a read
 * record. m_protected holds the claimed addresses: ProtectAddress and ReleaseAddress change it on
 * request, NoteIndication on a reported loss, and long sends depend on it. vConnect resets the
 * settings and opens the receive gate; m_rxGate guards the receive path.
 */
#include "protocols/rp1210/J1939.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/DataLogFile.h"
#include "common/LogCall.h"
#include "common/rp1210/CircBuffer.h"
#include "common/rp1210/FilterMsg.h"
#include "protocols/rp1210/J1939Layout.h"
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/RP1210Build.h"
#include "rp1210/RP1210Codes.h"

namespace {

const char kFile[] = "J1939.cpp";
const char kProtocolWord[] = "J1939";
// The host program whose receive queue each send empties first, in lower case.
const char kQueueFlushingHost[] = "allison_doc.exe";

const float kDefaultSamplePoint = 88.0f;
const float kDefaultSyncJumpWidth = 6.0f;

enum : uint32_t {
    CAN_CHANNEL_OFFSET = J1939RULES_CH1 - CANRULES_CH1,  // J1939_CHn over CAN_CHn
    // Bytes of the adapter's form.
    PF_BYTE = 1,
    PS_BYTE = 2,
    SOURCE_BYTE = 3,
    DESTINATION_BYTE = 4,
    // PF values from 240 (0xF0) up are PDU2, which has no destination in the PGN. For example, PGN
    // 0xEA00 has PF 0xEA = 234 and is PDU1, while 0xFECA has PF 0xFE = 254 and is PDU2.
    PDU2_FIRST_PF = 240,
    // Receive status bits that get no data-log line: start of message,
    // transmit indications and the claim indications.
    NOT_LOGGED_BITS = START_OF_MESSAGE | TX_INDICATION_SUCCESS | J1939RULES_ADDRESS_CLAIMED | J1939RULES_ADDRESS_LOST,
    // The longest read record: time stamp, echo byte, one byte more than the
    // adapter's form.
    READ_RECORD_MAX = READRECORD_HEAD_MAX + J1939RULES_MAX_MSG_SIZE + 1,
};

// The rates of a J1939 channel of this library; it connects with the detect
// value too.
const uint32_t kDataRates[] = {125000, 250000, 500000, 666000, 1000000};
// These two bound the valid range, not the supported rates: CheckDataRate gives one error outside
// the range and another for a rate inside it that is not listed.
const uint32_t kDataRateLow = 5;
const uint32_t kDataRateHigh = 1000000;

bool IsNumberedChannel(uint32_t ulCode)
{
    return ulCode >= J1939RULES_CH1 && ulCode <= RP1210J1939_LAST_CHANNEL;
}

// A PDU1 PGN (a destination-specific one): at most 0xEF00, or on data page
// 1 up to 0x1EF00.
bool IsPdu1(const uint8_t* pucAdapterForm)
{
    return pucAdapterForm[PF_BYTE] < PDU2_FIRST_PF;
}

// The J1962 pairs of a J1939 channel of this library (fewer than a CAN
// channel's), with the range rules of the CAN family.
const uint32_t kJ1962Forbidden[] = {4, 5, 16};
// Each value holds two connector pins, one per byte: 0x060E is pins 6 and 14, 0x0C0D is pins 12
// and 13.
const uint32_t kJ1962Pairs[] = {0x020A, 0x030B, 0x060E, 0x0C0D};
const SPinPairRule kJ1962Rule = {16, kJ1962Forbidden, std::size(kJ1962Forbidden), kJ1962Pairs, std::size(kJ1962Pairs)};
const uint32_t kJ1962PairMax = 0xFFFF;

uint32_t CheckJ1939ChannelJ1962Pins(uint32_t ulPins)
{
    // A pin pair fits in 16 bits, so anything above 0xFFFF is refused before the pair rule looks
    // at its bytes.
    return ulPins > kJ1962PairMax ? static_cast<uint32_t>(ERR_INVALID_IOCTL_VALUE)
                                  : CheckPinPairRule(ulPins, kJ1962Rule);
}

// The send buffer turned in place into the adapter's form; the how/priority
// byte as it was.
uint8_t ToAdapterForm(PASSTHRU_MSG* pMsg)
{
    // Read before the conversion, which rewrites the buffer in place. PrepareSend needs this byte
    // afterwards for the to-global bit, and by then the buffer no longer has the client's layout.
    // The caller must have checked the size and the buffer pointer.
    const uint8_t ucHow = pMsg->pucDataBuffer[J1939LAYOUT_HOW_BYTE];
    pMsg->ulDataSize = J1939SendToAdapterInPlace(pMsg->pucDataBuffer, pMsg->ulDataSize, 0);
    pMsg->ulTxFlags = CAN_29BIT_ID;
    return ucHow;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

CJ1939::CJ1939(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CRxGatedChannel(pDevice, pTraceLog, pDataLog),
      m_bRawFrames(false),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth),
      m_ulT1(J1939RULES_DEFAULT_T1),
      m_ulT2(J1939RULES_DEFAULT_T2),
      m_ulT3(J1939RULES_DEFAULT_T3),
      m_ulT4(J1939RULES_DEFAULT_T4),
      m_ulBrdcstMinDelay(J1939RULES_DEFAULT_BRDCST_MIN_DELAY),
      m_protected(RP1210J1939_PROTECTED_ENTRIES),
      m_vecDataText(J1939RULES_DATA_TEXT_SIZE)
{
    LogTrace(kFile, "CJ1939()", TRACE_COMMENT, "Start");
    m_bConnected = false;
    m_bLoopback = false;
    LogTrace(kFile, "CJ1939()", TRACE_COMMENT, "End");
}

CJ1939::~CJ1939()
{
    LogTrace(kFile, "~CJ1939()", TRACE_COMMENT, "Start");
    // The disconnect has to happen here, because it releases the addresses in m_protected, and
    // that member is gone once the base destructor runs. The qualified call names the version that
    // runs, as no override of a derived class can be reached from a destructor.
    if (m_bConnected) {
        CJ1939::vDisconnect(false);
    }
    LogTrace(kFile, "~CJ1939()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CJ1939::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{J1939RULES_PS, J1939RULES_PS, 0},
                                                     {J1939RULES_CH1, RP1210J1939_LAST_CHANNEL, 0}};
    // The count of 2 has to match the entries in kIDs: the pin-switched code and the range of
    // numbered channels.
    static constexpr SChannelClassRow kRow = {"CJ1939", false, kIDs, 2, &CreateChannelWithDataLog<CJ1939>};
    return kRow;
}

const char* CJ1939::TraceFile() const
{
    return kFile;
}

uint32_t CJ1939::PinSwitchedID() const
{
    return J1939RULES_PS;
}

CRxGatedChannel::PinCheck CJ1939::PinRule(bool bJ1939) const
{
    return bJ1939 ? &CheckRp1210J1939Pins : &CheckJ1939ChannelJ1962Pins;
}

uint32_t CJ1939::CheckDataRate(uint32_t ulValue) const
{
    // A value outside 5 to 1000000 is invalid, while one inside the range that the rate list does
    // not take is unsupported. So 4 gives ERR_INVALID_IOCTL_VALUE, and 500000 goes on to the list.
    // vConnect turns either error into ERR_INVALID_BAUDRATE.
    if (ulValue < kDataRateLow || ulValue > kDataRateHigh) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return IsRp1210ListedRate(RP1210Build().stJ1939Rates, kDataRates, std::size(kDataRates), ulValue)
               ? static_cast<uint32_t>(STATUS_NOERROR)
               : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CJ1939::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                          uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The detect value skips the rate check because it is not a rate itself and CheckDataRate need
    // not accept it.
    if (ulBaudRate != CANRULES_DETECT_BAUD_RATE && CheckDataRate(ulBaudRate) != STATUS_NOERROR) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    // Subtracting CAN_CHANNEL_OFFSET keeps the channel number: J1939RULES_CH1 + 1 becomes
    // CANRULES_CH1 + 1. A code outside the numbered range goes to the adapter unchanged, even with
    // raw frames.
    const bool bRawFrames = (ulFlags & RP1210J1939_FLAG_RAW_FRAMES) != 0;
    // A raw-frame client works on the CAN channel of the same number.
    const uint32_t ulAdapterID =
        bRawFrames && IsNumberedChannel(ulProtocolID) ? ulProtocolID - CAN_CHANNEL_OFFSET : ulProtocolID;
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(ulProtocolID), ulFlags, static_cast<int>(ulBaudRate));
    // The caller's callback and owner are not used. The channel registers its own static function
    // with itself as owner, which is what makes the cast in OnJ1939Rx valid.
    const uint32_t ulResult = CProtocolBase::vConnect(ulAdapterID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize,
                                                      &CJ1939::OnJ1939Rx, this);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    m_ulCANIDBoth = ulFlags & CANRULES_ID_BOTH;
    m_ulCANIDBits = ulFlags & CAN_29BIT_ID;
    m_ulBaudRate = ulBaudRate;
    {
        // ReceiveMessage takes the same mutex, so it cannot see the raw-frame flag, protocol code
        // and settings half changed. Messages that come in before the gate is opened below are
        // dropped there.
        std::lock_guard<std::mutex> gate(m_rxGate);
        // The client's code is kept rather than ulAdapterID, because CheckMsgProtocol compares
        // messages with it and ReceiveMessage puts it on raw frames in place of the adapter's CAN
        // code.
        m_ulProtocolID = ulProtocolID;
        m_bRawFrames = bRawFrames;
        m_ulT1 = J1939RULES_DEFAULT_T1;
        m_ulT2 = J1939RULES_DEFAULT_T2;
        m_ulT3 = J1939RULES_DEFAULT_T3;
        m_ulT4 = J1939RULES_DEFAULT_T4;
        m_ulBrdcstMinDelay = J1939RULES_DEFAULT_BRDCST_MIN_DELAY;
        m_fBitSamplePoint = kDefaultSamplePoint;
        m_fSyncJumpWidth = kDefaultSyncJumpWidth;
        ResetPinsLocked();
        OpenRxGateLocked();
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CJ1939::vDisconnect(bool bIgnoreDeviceError)
{
    const char* pszFunction = "vDisconnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The releases go out before the base class disconnects, since they are requests to the
    // adapter on this connection. Each address is freed in m_protected whatever the adapter
    // answers, unlike in ReleaseAddress, where a failed release keeps the entry.
    if (m_bConnected) {
        // The adapter gives each address up; what it answers changes nothing.
        for (uint8_t ucAddress : m_protected.ClaimedAddresses()) {
            uint8_t aucAddress[RP1210J1939_RELEASE_SIZE] = {ucAddress};
            SBYTE_ARRAY stInput = {RP1210J1939_RELEASE_SIZE, aucAddress};
            const uint32_t ulResult = CProtocolBase::vIoctl(RP1210J1939_RELEASE_ADDR, &stInput, nullptr, true);
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "Release of address 0x%02X returned 0x%02X",
                     static_cast<unsigned>(ucAddress), ulResult);
            m_protected.Free(ucAddress);
        }
    }
    return CRxGatedChannel::vDisconnect(bIgnoreDeviceError);
}

// ---- Reading and writing ------------------------------------------------------------------

uint32_t CJ1939::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    LogTrace(kFile, "vReadMsgs()", TRACE_COMMENT, "Start");
    return ReadGuarded(pMsgs, pulNumMsgs, ulTimeout);
}

bool CJ1939::IsQueueFlushingHost() const
{
    // The name is searched for anywhere in the command line, so a path in front or arguments
    // behind do not matter. Both sides are lower case, which makes the match independent of case.
    std::string strHost = GetCommandLine();
    std::transform(strHost.begin(), strHost.end(), strHost.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return strHost.find(kQueueFlushingHost) != std::string::npos;
}

uint32_t CJ1939::CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bTakesPinSwitched) const
{
    if (stMsg.ulProtocolID == m_ulProtocolID) {
        return STATUS_NOERROR;
    }
    LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
    // With bTakesPinSwitched, a client on a numbered channel may also use the pin-switched code in
    // its messages. The reverse is refused: a pin-switched channel does not take a numbered code.
    // The mismatch is traced in either case.
    return bTakesPinSwitched && IsNumberedChannel(m_ulProtocolID) && stMsg.ulProtocolID == J1939RULES_PS
               ? static_cast<uint32_t>(STATUS_NOERROR)
               : static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID);
}

void CJ1939::ToRawForm(PASSTHRU_MSG* pMsg)
{
    // Folds the separate destination byte back into the 29-bit identifier. For PDU1, 18 EA 00 F9
    // 21 00 EE 00 becomes 18 EA 21 F9 00 EE 00, and the size goes from 8 to 7. For PDU2 the PDU
    // specific byte is part of the PGN, so the destination is simply dropped. The message needs at
    // least 5 bytes, because the unsigned move length would wrap below that.
    uint8_t* pucData = pMsg->pucDataBuffer;
    if (IsPdu1(pucData)) {
        pucData[PS_BYTE] = pucData[DESTINATION_BYTE];
    }
    std::memmove(pucData + DESTINATION_BYTE, pucData + DESTINATION_BYTE + 1, pMsg->ulDataSize - DESTINATION_BYTE - 1);
    pMsg->ulDataSize -= 1;
}

uint32_t CJ1939::PrepareSend(PASSTHRU_MSG* pMsg, const char* pszFunction)
{
    // The length and pointer must be tested before ToAdapterForm, which reads and rewrites the
    // header bytes. A record that is too short has an error code of its own here, while
    // PreparePeriodic answers ERR_INVALID_MSG.
    if (pMsg->ulDataSize < RP1210J1939_SEND_HEADER_SIZE || pMsg->pucDataBuffer == nullptr) {
        return Returned(pszFunction, ERR_RP1210_RECORD_TOO_SHORT);
    }
    const uint8_t ucHow = ToAdapterForm(pMsg);
    if (!IsJ1939MsgValid(*pMsg, false, m_ulFlags)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    uint8_t* pucData = pMsg->pucDataBuffer;
    // The size is that of the adapter's form, after conversion. Only a message too long for a
    // single frame needs a claimed source address and has its to-global bit applied; shorter ones
    // keep the destination the conversion gave them.
    if (pMsg->ulDataSize > J1939RULES_SINGLE_FRAME_MAX) {
        if (!m_protected.IsClaimed(pucData[SOURCE_BYTE])) {
            LogTrace(kFile, pszFunction, TRACE_ERROR, "Address 0x%02X not protected",
                     static_cast<unsigned>(pucData[SOURCE_BYTE]));
            return Returned(pszFunction, ERR_ADDRESS_NOT_CLAIMED);
        }
        if ((ucHow & J1939LAYOUT_TO_GLOBAL_BIT) != 0) {
            pucData[DESTINATION_BYTE] = J1939RULES_GLOBAL_ADDRESS;
        }
    }
    // Has to be the last step: the validity check and the source and destination accesses above
    // use the adapter's byte positions, and ToRawForm removes one of those bytes.
    if (m_bRawFrames) {
        ToRawForm(pMsg);
    }
    return STATUS_NOERROR;
}

uint32_t CJ1939::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The flush comes ahead of the argument checks, so it happens for a call that is then refused
    // too. It needs the build's setting, the matching host and an existing receive buffer.
    if (RP1210Build().bJ1939HostQueueFlush && IsQueueFlushingHost() && m_pRxBuffer != nullptr) {
        m_pRxBuffer->Clear();
    }
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // The whole batch is checked and converted before anything is written, so one bad message
    // means that none is sent. The conversion works on the caller's own buffers, which no longer
    // hold the client's records afterwards.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        const uint32_t ulProtocol = CheckMsgProtocol(pMsgs[i], pszFunction, true);
        if (ulProtocol != STATUS_NOERROR) {
            return Returned(pszFunction, ulProtocol);
        }
        const uint32_t ulResult = PrepareSend(&pMsgs[i], pszFunction);
        if (ulResult != STATUS_NOERROR) {
            // Returned has already been applied inside PrepareSend, so the code is passed on as it
            // is.
            return ulResult;
        }
    }
    const uint32_t ulGuard = PinGuard(pszFunction);
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    return Returned(pszFunction, CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout));
}

// ---- Periodic messages ------------------------------------------------------------------

uint32_t CJ1939::PreparePeriodic(PASSTHRU_MSG* pMsg, const char* pszFunction, bool bFirstPeriodicForm)
{
    // Codes go back without Returned, because the result is handed to StartPeriodicPrepared
    // together with the function name. bFirstPeriodicForm is true for the overload without a
    // channel ID, which also takes the pin-switched code on a numbered channel; the other overload
    // needs an exact match.
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const uint32_t ulProtocol = CheckMsgProtocol(*pMsg, pszFunction, bFirstPeriodicForm);
    if (ulProtocol != STATUS_NOERROR) {
        return ulProtocol;
    }
    if (pMsg->ulDataSize < RP1210J1939_SEND_HEADER_SIZE || pMsg->pucDataBuffer == nullptr) {
        return ERR_INVALID_MSG;
    }
    // The how/priority byte returned here is not needed: PrepareSend uses it for long messages
    // only, and those are refused next.
    ToAdapterForm(pMsg);
    // The adapter repeats single frames only.
    if (pMsg->ulDataSize > J1939RULES_SINGLE_FRAME_MAX) {
        return ERR_INVALID_MSG;
    }
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    if (!IsJ1939MsgValid(*pMsg, false, m_ulFlags)) {
        return ERR_INVALID_MSG;
    }
    // Done after the length and validity checks, which judge the adapter's form with its separate
    // destination byte.
    if (m_bRawFrames) {
        ToRawForm(pMsg);
    }
    return STATUS_NOERROR;
}

uint32_t CJ1939::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // PreparePeriodic runs while the arguments are evaluated, so pMsg is already in its final form
    // when StartPeriodicPrepared begins. The null last argument marks the form without a channel
    // ID.
    return StartPeriodicPrepared(PreparePeriodic(pMsg, pszFunction, true), pszFunction, pMsg, pulMsgID, ulTimeInterval,
                                 nullptr);
}

uint32_t CJ1939::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                   uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    return StartPeriodicPrepared(PreparePeriodic(pMsg, pszFunction, false), pszFunction, pMsg, pulMsgID, ulTimeInterval,
                                 &ulChannelID);
}

uint32_t CJ1939::vStopPeriodicMsg(uint32_t ulMsgID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopPeriodicMsg(ulMsgID));
}

uint32_t CJ1939::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID));
}

// ---- Filters ----------------------------------------------------------------------------

uint32_t CJ1939::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                 const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    (void)pMask;
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The mask message is not used, because each record in the pattern buffer brings both its
    // pattern and its mask.
    if (pPattern == nullptr || pulFilterID == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    const uint32_t ulSize = pPattern->ulDataSize;
    const uint8_t* pucData = pPattern->pucDataBuffer;
    // Whole records only: a buffer with a piece of one starts nothing.
    if (ulSize % RP1210J1939_FILTER_RECORD_SIZE != 0 || (ulSize != 0 && pucData == nullptr)) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    // An empty pattern skips the loop and succeeds without starting a filter. With several
    // records, each goes to StartFilterRecord in turn with the same pulFilterID, so the caller
    // does not get one ID per record.
    for (uint32_t ulOffset = 0; ulOffset < ulSize; ulOffset += RP1210J1939_FILTER_RECORD_SIZE) {
        const uint32_t ulResult = StartFilterRecord(ulFilterType, pucData + ulOffset, pFlowControl, pulFilterID);
        if (ulResult != STATUS_NOERROR) {
            return Returned(pszFunction, ulResult);
        }
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CJ1939::StartFilterRecord(uint32_t ulFilterType, const uint8_t* pucRecord, const PASSTHRU_MSG* pFlowControl,
                                   uint32_t* pulFilterID)
{
    uint8_t aucPattern[J1939RULES_MIN_MSG_SIZE];
    uint8_t aucMask[J1939RULES_MIN_MSG_SIZE];
    // Decoding comes before the type test, so a malformed record is reported as ERR_INVALID_MSG
    // even when the filter type would be refused as well.
    if (J1939FilterRecordToAdapter(pucRecord, aucPattern, aucMask) != STATUS_NOERROR) {
        return ERR_INVALID_MSG;
    }
    if (ulFilterType == FLOW_CONTROL_FILTER) {
        return RefuseFilterType(kProtocolWord, ERR_FAILED);
    }
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    PASSTHRU_MSG stMask = {};
    stMask.ulProtocolID = m_ulProtocolID;
    stMask.ulTxFlags = CAN_29BIT_ID;
    stMask.ulDataSize = J1939RULES_MIN_MSG_SIZE;
    stMask.ulDataBufferSize = J1939RULES_MIN_MSG_SIZE;
    // Copied while the data pointer is still null, so both messages share the header fields and
    // then get a buffer each. The buffers are local to this call.
    PASSTHRU_MSG stPattern = stMask;
    stMask.pucDataBuffer = aucMask;
    stPattern.pucDataBuffer = aucPattern;
    if (!IsJ1939MsgValid(stPattern, true, m_ulFlags) || !IsJ1939MsgValid(stMask, true, m_ulFlags)) {
        return ERR_INVALID_MSG;
    }
    if (m_bRawFrames) {
        // Stored in the identifier form of the frames that the filter judges:
        // a PDU1 PGN carries the destination in its PDU specific byte.
        if (IsPdu1(aucPattern)) {
            aucPattern[PS_BYTE] = aucPattern[DESTINATION_BYTE];
            aucMask[PS_BYTE] = aucMask[DESTINATION_BYTE];
        }
        // Four bytes remain, the 29-bit identifier alone. For a PDU1 pattern 18 EA 00 F9 21 the
        // destination 21 has moved to the PDU specific byte, giving 18 EA 21 F9. This matches the
        // unconverted frame that ReceiveMessage gives to the filter.
        stMask.ulDataSize = DESTINATION_BYTE;
        stPattern.ulDataSize = DESTINATION_BYTE;
    }
    // Needed before the first filter is started: ReceiveMessage drops received messages as long as
    // m_pFilterMsg is null.
    CreateFilterIfAbsent();
    return CProtocolBase::vStartMsgFilter(ulFilterType, &stMask, &stPattern, pFlowControl, pulFilterID);
}

uint32_t CJ1939::vStopMsgFilter(uint32_t ulFilterID)
{
    const char* pszFunction = "vStopMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    return Returned(pszFunction, CProtocolBase::vStopMsgFilter(ulFilterID));
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CJ1939::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // This stays the answer for a code that no branch takes, and for an application's call to
    // anything but the statistics.
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    switch (ulIoctlID) {
    case CANFAMILY_STAT_READ:
        ulResult = GetBusStats(static_cast<SCONFIG_LIST*>(pInput));
        break;
    case CANFAMILY_STAT_CLEAR:
        ulResult = ClearBusStats(static_cast<SCONFIG_LIST*>(pInput));
        break;
    default:
        // An application reaches the bus statistics only.
        if (!bInternal) {
            break;
        }
        if (ulIoctlID == SET_CONFIG) {
            ulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput));
        } else if (ulIoctlID == J1939RULES_PROTECT_ADDR) {
            ulResult = ProtectAddress(pInput, pOutput);
        } else if (ulIoctlID == RP1210J1939_RELEASE_ADDR) {
            ulResult = ReleaseAddress(pInput, pOutput);
        } else if (ulIoctlID == GET_CONFIG || (ulIoctlID >= CLEAR_TX_QUEUE && ulIoctlID <= CLEAR_MSG_FILTERS)) {
            if (IsPinGuarded()) {
                return Returned(pszFunction, ERR_PIN_INVALID);
            }
            // The branch admits only GET_CONFIG and the codes from CLEAR_TX_QUEUE to
            // CLEAR_MSG_FILTERS. A false from RunClearIoctl is therefore taken to mean GET_CONFIG,
            // and a code added to the condition above would end up there too.
            if (!RunClearIoctl(ulIoctlID, &ulResult)) {
                ulResult = GetConfig(static_cast<SCONFIG_LIST*>(pInput));
            }
        }
        break;
    }
    Returned(pszFunction, ulResult);
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
    return ulResult;
}

uint32_t CJ1939::ProtectAddress(void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    // The application claims its own addresses on raw frames.
    if (m_bRawFrames) {
        return STATUS_NOERROR;
    }
    const uint32_t ulCheck = CheckJ1939AddressInput(pInput, pOutput, J1939RULES_PROTECT_SIZE);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    const uint8_t ucAddress = static_cast<const SBYTE_ARRAY*>(pInput)->pucBytePtr[0];
    // The entry is held from here, but the address counts as protected only
    // once the adapter reported the claim, which its answer tells.
    const uint32_t ulReserve = m_protected.Reserve(ucAddress);
    // A refused reservation ends the request before the adapter hears of it, so there is nothing
    // to undo.
    if (ulReserve != STATUS_NOERROR) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "Address 0x%02X already protected or table full",
                 static_cast<unsigned>(ucAddress));
        return ulReserve;
    }
    // The base class is called by name, since this class's own vIoctl would lead back into
    // ProtectAddress. The entry is reserved beforehand so that a loss reported while the request
    // runs finds something to free in NoteIndication.
    const uint32_t ulResult = CProtocolBase::vIoctl(J1939RULES_PROTECT_ADDR, pInput, nullptr, true);
    if (ulResult != STATUS_NOERROR) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "PROTECT_J1939_ADDR returned 0x%02X", ulResult);
        m_protected.Abandon(ucAddress);
        return ulResult;
    }
    // A loss reported meanwhile freed the entry: then nothing is confirmed.
    m_protected.Confirm(ucAddress);
    return STATUS_NOERROR;
}

uint32_t CJ1939::ReleaseAddress(void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    if (m_bRawFrames) {
        return STATUS_NOERROR;
    }
    const uint32_t ulCheck = CheckJ1939AddressInput(pInput, pOutput, RP1210J1939_RELEASE_SIZE);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    const uint8_t ucAddress = static_cast<const SBYTE_ARRAY*>(pInput)->pucBytePtr[0];
    const uint32_t ulResult = CProtocolBase::vIoctl(RP1210J1939_RELEASE_ADDR, pInput, nullptr, true);
    // A failed release keeps the entry, so the address still counts as claimed for long sends and
    // vDisconnect can try to release it again.
    if (ulResult != STATUS_NOERROR) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "Release returned 0x%02X", ulResult);
        return ulResult;
    }
    // The answer of Free only decides about the trace line. If a reported loss removed the entry
    // first, the release still succeeds.
    if (m_protected.Free(ucAddress)) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Canceled address 0x%02X", static_cast<unsigned>(ucAddress));
    }
    return STATUS_NOERROR;
}

// ---- Bus statistics ---------------------------------------------------------------------

uint32_t CJ1939::GetBusStats(SCONFIG_LIST* pList)
{
    // The flag chooses between the two operations of BusStatistics: true reads the counters, false
    // in ClearBusStats clears them.
    return BusStatistics(pList, true, kProtocolWord);
}

uint32_t CJ1939::ClearBusStats(SCONFIG_LIST* pList)
{
    return BusStatistics(pList, false, kProtocolWord);
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CJ1939::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kProtocolWord, [this](SCONFIG& stConfig) { return GetConfigEntry(stConfig); });
}

uint32_t CJ1939::GetConfigEntry(SCONFIG& stConfig) const
{
    uint32_t ulResult = STATUS_NOERROR;
    // True means that the parameter belongs to the CAN family and ulResult holds its outcome. On
    // false the switch below looks among the J1939 timers.
    if (GetCanFamilyConfig(stConfig, m_fBitSamplePoint, m_fSyncJumpWidth, &ulResult)) {
        return ulResult;
    }
    uint32_t& ulValue = stConfig.ulValue;
    switch (stConfig.ulParameter) {
    case J1939RULES_PARAM_T1:
        ulValue = m_ulT1;
        return STATUS_NOERROR;
    case J1939RULES_PARAM_T2:
        ulValue = m_ulT2;
        return STATUS_NOERROR;
    case J1939RULES_PARAM_T3:
        ulValue = m_ulT3;
        return STATUS_NOERROR;
    case J1939RULES_PARAM_T4:
        ulValue = m_ulT4;
        return STATUS_NOERROR;
    case J1939RULES_PARAM_BRDCST_MIN_DELAY:
        ulValue = m_ulBrdcstMinDelay;
        return STATUS_NOERROR;
    default:
        return ERR_NOT_SUPPORTED;
    }
}

uint32_t CJ1939::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kProtocolWord, [this](SCONFIG& stConfig) {
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Parameter is 0x%02X", stConfig.ulParameter);
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        return SetConfigEntry(stConfig);
    });
}

uint32_t CJ1939::SetConfigEntry(SCONFIG& stConfig)
{
    // The value's check, and the setter that keeps it once the adapter took
    // it, so that GET_CONFIG tells what the adapter uses.
    uint32_t (CJ1939::*pfnSetter)(uint32_t) = nullptr;
    // The switch decides which parameters exist; the common steps after it run only with a setter
    // chosen. Pin parameters leave at once because SetPins handles them whole, its flag telling
    // the J1939 connector from the J1962 one.
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_J1962_PINS:
        return SetPins(stConfig, false);
    case CANFAMILY_PARAM_J1939_PINS:
        return SetPins(stConfig, true);
    case CANFAMILY_PARAM_DATA_RATE:
        pfnSetter = &CJ1939::SetDataRate;
        break;
    case CANFAMILY_PARAM_LOOPBACK:
        pfnSetter = &CJ1939::SetLoopback;
        break;
    case CANFAMILY_PARAM_805E:
        pfnSetter = &CJ1939::SetParam805E;
        break;
    case J1939RULES_PARAM_T1:
        pfnSetter = &CJ1939::SetJ1939_T1;
        break;
    case J1939RULES_PARAM_T2:
        pfnSetter = &CJ1939::SetJ1939_T2;
        break;
    case J1939RULES_PARAM_T3:
        pfnSetter = &CJ1939::SetJ1939_T3;
        break;
    case J1939RULES_PARAM_T4:
        pfnSetter = &CJ1939::SetJ1939_T4;
        break;
    case J1939RULES_PARAM_BRDCST_MIN_DELAY:
        pfnSetter = &CJ1939::SetJ1939_BRDCST_MIN_DELAY;
        break;
    // The value is neither sent nor stored, so m_fBitSamplePoint and m_fSyncJumpWidth keep what
    // vConnect gave them. Only an unmet pin condition makes this fail.
    case CANFAMILY_PARAM_BIT_SAMPLE_POINT:
    case CANFAMILY_PARAM_SYNC_JUMP_WIDTH:
        // Taken as they come: the adapter keeps its own timing.
        return PinGuard("vIoctl()");
    default:
        return ERR_NOT_SUPPORTED;
    }
    // From here the steps are pin guard, value check, adapter, then setter, and the first failure
    // ends them. If the adapter refuses a new T1, for instance, m_ulT1 keeps the old value and
    // GET_CONFIG goes on telling it.
    const uint32_t ulGuard = PinGuard("vIoctl()");
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    uint32_t ulResult = CheckConfigValue(stConfig);
    if (ulResult == STATUS_NOERROR) {
        ulResult = SendConfig(&stConfig);
    }
    if (ulResult == STATUS_NOERROR) {
        ulResult = (this->*pfnSetter)(stConfig.ulValue);
    }
    return ulResult;
}

uint32_t CJ1939::CheckConfigValue(const SCONFIG& stConfig) const
{
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_DATA_RATE:
        return CheckDataRate(stConfig.ulValue);
    case CANFAMILY_PARAM_LOOPBACK:
        return CheckCANLoopback(stConfig.ulValue);
    case CANFAMILY_PARAM_805E:
        return CheckCANParam805E(stConfig.ulValue);
    // This relies on SetConfigEntry having filtered the parameters. One added there with a setter
    // but without a case here would be checked as a timer value.
    default:  // the J1939 timers
        return CheckJ1939Time(stConfig.ulValue);
    }
}

namespace {

// Shared by the five timer setters. The check is repeated here because a setter can also be called
// without CheckConfigValue before it; a refused value leaves the member untouched.
uint32_t StoreTime(uint32_t* pulMember, uint32_t ulValue)
{
    const uint32_t ulResult = CheckJ1939Time(ulValue);
    if (ulResult == STATUS_NOERROR) {
        *pulMember = ulValue;
    }
    return ulResult;
}

}  // namespace

uint32_t CJ1939::SetJ1939_T1(uint32_t ulValue)
{
    return StoreTime(&m_ulT1, ulValue);
}
uint32_t CJ1939::SetJ1939_T2(uint32_t ulValue)
{
    return StoreTime(&m_ulT2, ulValue);
}
uint32_t CJ1939::SetJ1939_T3(uint32_t ulValue)
{
    return StoreTime(&m_ulT3, ulValue);
}
uint32_t CJ1939::SetJ1939_T4(uint32_t ulValue)
{
    return StoreTime(&m_ulT4, ulValue);
}
uint32_t CJ1939::SetJ1939_BRDCST_MIN_DELAY(uint32_t ulValue)
{
    return StoreTime(&m_ulBrdcstMinDelay, ulValue);
}

// ---- Receive ----------------------------------------------------------------------------

void CJ1939::OnJ1939Rx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnJ1939Rx()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CJ1939*>(pChannel)->ReceiveMessage(pMsg);
}

void CJ1939::WriteDataLogLine(const PASSTHRU_MSG& stMsg)
{
    // A single one of these bits is enough to skip the line, whatever else the status says. Echoes
    // without them are logged, with the transmit type.
    if ((stMsg.ulRxStatus & NOT_LOGGED_BITS) != 0) {
        return;
    }
    char szChannel[CANRULES_TEXT_SIZE];
    char szProtocol[CANRULES_TEXT_SIZE];
    char szId[CANRULES_TEXT_SIZE];
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    // One size is passed for the three short texts, so szChannel, szProtocol and szId have to stay
    // equally long. m_vecDataText is a buffer of the channel reused for each message, which works
    // because ReceiveMessage calls this under m_rxGate.
    FormatJ1939LogTexts(stMsg, stPins, szChannel, szProtocol, szId, sizeof(szId), m_vecDataText.data(),
                        m_vecDataText.size());
    WriteDataLog(szChannel, szProtocol,
                 (stMsg.ulRxStatus & TX_MSG_TYPE) != 0 ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx,
                 stMsg.ulTimeStamp, szId, m_vecDataText.data());
}

void CJ1939::NoteIndication(const PASSTHRU_MSG& stMsg)
{
    const char* pszFunction = "OnJ1939Rx()";
    const bool bAddress = stMsg.pucDataBuffer != nullptr && stMsg.ulDataSize > 0;
    // The address is the first data byte. Without data the 0 serves the trace alone: 0 is also a
    // valid J1939 address, so bAddress has to be tested before anything is freed.
    const uint8_t ucAddress = bAddress ? stMsg.pucDataBuffer[0] : 0;
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Data0 0x%X", static_cast<unsigned>(ucAddress));
    // The loss is tested first, so it wins if both indication bits are set. Freeing the entry
    // makes later long sends from this address fail with ERR_ADDRESS_NOT_CLAIMED until it is
    // protected again.
    if ((stMsg.ulRxStatus & J1939RULES_ADDRESS_LOST) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Address Lost");
        if (bAddress && m_protected.Free(ucAddress)) {
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "Address Deleted");
        }
        return;
    }
    // The claim counts once the protect request's answer says so.
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Address Claimed");
}

void CJ1939::ReceiveMessage(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnJ1939Rx()";
    std::lock_guard<std::mutex> gate(m_rxGate);
    // Both conditions are read under the lock that vConnect holds while it resets the channel. A
    // message that comes in while the gate is closed or receiving is off is dropped without a
    // data-log line.
    if (!m_bRxGateOpen || m_ulRxEnabled == 0) {
        return;
    }
    const uint8_t* pucIn = pMsg->pucDataBuffer;
    const uint32_t ulInSize = pucIn != nullptr ? pMsg->ulDataSize : 0;
    // The message in the adapter's J1939 form, in a buffer of the channel's
    // own: a raw frame gets its destination byte there.
    uint8_t aucForm[J1939RULES_MAX_MSG_SIZE];
    // A shallow copy: status and time stamp are taken over, while size and data pointer are set
    // below. The device's message stays unchanged, and the filter needs it that way for raw
    // frames.
    PASSTHRU_MSG stMsg = *pMsg;
    const bool bRawFrame = m_bRawFrames;
    if (bRawFrame) {
        // The four identifier bytes must be there, and one byte must be left for the destination
        // added below. A frame of exactly J1939RULES_MAX_MSG_SIZE bytes would overrun aucForm,
        // hence >= here and > in the other branch.
        if (ulInSize < DESTINATION_BYTE || ulInSize >= J1939RULES_MAX_MSG_SIZE) {
            return;
        }
        // A 29-bit frame of the CAN channel: the destination of a PDU1 PGN
        // moves out of the PDU specific byte, a PDU2 PGN goes to everyone.
        std::memcpy(aucForm, pucIn, DESTINATION_BYTE);
        // The reverse of ToRawForm. For PDU1, 18 EA 21 F9 00 EE 00 becomes 18 EA 00 F9 21 00 EE
        // 00, and the size goes from 7 to 8. For PDU2 the PDU specific byte stays, and the global
        // address is put in as the destination.
        const bool bPdu1 = IsPdu1(aucForm);
        aucForm[DESTINATION_BYTE] = bPdu1 ? aucForm[PS_BYTE] : static_cast<uint8_t>(J1939RULES_GLOBAL_ADDRESS);
        if (bPdu1) {
            aucForm[PS_BYTE] = 0;
        }
        std::memcpy(aucForm + DESTINATION_BYTE + 1, pucIn + DESTINATION_BYTE, ulInSize - DESTINATION_BYTE);
        stMsg.ulDataSize = ulInSize + 1;
        // The client connected with a J1939 code, while a raw frame can carry the CAN code that
        // the adapter works with.
        stMsg.ulProtocolID = m_ulProtocolID;
    } else {
        if (ulInSize > J1939RULES_MAX_MSG_SIZE) {
            return;
        }
        if (ulInSize != 0) {
            std::memcpy(aucForm, pucIn, ulInSize);
        }
        stMsg.ulDataSize = ulInSize;
    }
    stMsg.pucDataBuffer = aucForm;
    stMsg.ulDataBufferSize = static_cast<uint32_t>(sizeof(aucForm));
    // Logged ahead of the loopback and filter tests, so the data log also has messages that the
    // client never reads.
    WriteDataLogLine(stMsg);
    if ((stMsg.ulRxStatus & START_OF_MESSAGE) != 0) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start of Message");
        return;
    }
    // Claim and loss indications are used up here and are not queued for the client. They also
    // come before the filters, so filters cannot hide a lost address from m_protected.
    if ((stMsg.ulRxStatus & (J1939RULES_ADDRESS_LOST | J1939RULES_ADDRESS_CLAIMED)) != 0) {
        NoteIndication(stMsg);
        return;
    }
    if (!IsCANWidthAccepted(stMsg.ulRxStatus, m_ulFlags)) {
        return;
    }
    // Echoes and received messages part here. An echo depends on loopback alone and is not
    // filtered, while a received message needs a filter object, a valid form and a filter that
    // lets it through.
    const bool bEcho = (stMsg.ulRxStatus & TX_MSG_TYPE) != 0;
    if (bEcho) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        if (!m_bLoopback) {
            return;
        }
    } else {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
        if (m_pFilterMsg == nullptr || !IsJ1939MsgValidRx(stMsg, m_ulFlags)) {
            return;
        }
        // Raw-frame filters are kept in the frame's identifier form: they
        // judge the frame as it came.
        const SFILTER_SELECTOR stPassAndBlock = {1, 1, 0};
        if (!m_pFilterMsg->IsMsgRequired(bRawFrame ? pMsg : &stMsg, stPassAndBlock)) {
            return;
        }
    }
    // An echo gets here without the validity check that received messages went through, so the
    // length is tested before the record is laid out.
    if (stMsg.ulDataSize < J1939RULES_MIN_MSG_SIZE) {
        return;
    }
    CReadRecord record = BuildReadRecord(stMsg, bEcho);
    DeliverRecordLocked(record);
}

CReadRecord CJ1939::BuildReadRecord(const PASSTHRU_MSG& stMsg, bool bEcho) const
{
    // The record takes its head from the message and the loopback and echo flags, then the J1939
    // layout from the adapter's form. READ_RECORD_MAX covers the longest head plus a message of
    // full size and one more byte.
    CReadRecord record(stMsg, m_bLoopback, bEcho, READ_RECORD_MAX);
    AppendJ1939ReadLayout(record, stMsg.pucDataBuffer, stMsg.ulDataSize, J1939RULES_SINGLE_FRAME_MAX);
    return record;
}
