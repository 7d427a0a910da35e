/*
 * Gives channels a common base for pins, settings, filters, message tables and delivery, with
 * CProtocolBase doing the device calls. The mutex m_rxGate covers writes to the gate flag, the pin
 * flags, the loopback setting and the table pointers, so that a receive callback holding it sees
 * them whole. Methods ending in Locked take no lock themselves and rely on the caller for it. A
 * received record goes through DeliverRecordLocked to DeliverLocked, which picks the client's
 * callback or the receive ring. On the pin-switched protocol id, guarded requests answer
 * ERR_PIN_INVALID until a pin pair is set.
 */
#include "protocols/rp1210/RxGatedChannel.h"

#include <new>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/CircBuffer.h"
#include "common/rp1210/FilterMsg.h"
#include "common/rp1210/PeriodicMsg.h"
#include "protocols/CANRules.h"
#include "protocols/J1939Rules.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/RP1210Build.h"

namespace {

// The codes whose records go to the client's callback where the build asks
// for it: CAN, ISO 15765, J1939, J1708, ISO 14230 and ISO 9141. The
// fault-tolerant, single-wire and J1850 codes keep their queue.
struct SCodeRange {
    // Both ends belong to the range, so a single code is written twice, as with 0x9780.
    uint32_t ulFirst;
    uint32_t ulLast;
};
constexpr SCodeRange kClientCallbackCodes[] = {
    {0x0003, 0x0003},  // ISO 9141
    {0x0004, 0x0004},  // ISO 14230
    {0x0005, 0x0006},  // CAN, ISO 15765
    {0x9000, 0x9003},  // CAN channels 1 to 4
    {0x9280, 0x9283},  // ISO 15765 channels 1 to 4
    {0x9700, 0x9703},  // J1939 channels 1 to 4
    {0x9780, 0x9780},  // J1708
};

// Tests each range in turn: 0x9002 lies within 0x9000 to 0x9003 and matches, while 0x9004 falls
// between two ranges and does not.
bool IsClientCallbackCode(uint32_t ulProtocolID)
{
    for (const SCodeRange& range : kClientCallbackCodes) {
        if (ulProtocolID >= range.ulFirst && ulProtocolID <= range.ulLast) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The gate starts closed and no pair counts as set, so a callback that honours the gate leaves a
// new channel alone.
CRxGatedChannel::CRxGatedChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CProtocolBase(pDevice, pTraceLog, pDataLog),
      m_ulProtocolID(0),
      m_ulJ1962Pins(0),
      m_bJ1962PinsSet(false),
      m_ulJ1939Pins(0),
      m_bJ1939PinsSet(false),
      m_ulParam805E(0),
      m_bRxGateOpen(false)
{
}

CRxGatedChannel::~CRxGatedChannel()
{
    // Taking the lock waits for a callback that holds it. The guard lets go at the end of this
    // body, before the mutex member itself is destroyed.
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_bRxGateOpen = false;
}

// Traces a status and gives it back unchanged, so callers can log and return in one expression.
uint32_t CRxGatedChannel::Returned(const char* pszFunction, uint32_t ulStatus) const
{
    LogTrace(TraceFile(), pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X",
             ulStatus);
    return ulStatus;
}

// Closes the gate, disconnects, and opens the gate again if the connection still stands.
uint32_t CRxGatedChannel::vDisconnect(bool bIgnoreDeviceError)
{
    (void)bIgnoreDeviceError;
    const char* pszFunction = "vDisconnect()";
    LogTrace(TraceFile(), pszFunction, TRACE_COMMENT, "Start");
    {
        // Waits for a callback in progress; later ones leave the channel alone.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bRxGateOpen = false;
    }
    // The lock is not held during the device call, so a callback that arrives meanwhile finds the
    // gate closed and leaves at once instead of waiting.
    const uint32_t ulResult = CProtocolBase::vDisconnect(false);
    // The connection flag decides, not ulResult: after an error that still ended the connection
    // the gate stays shut.
    if (m_bConnected) {
        // The device kept the connection: so does the callback.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bRxGateOpen = true;
    }
    return Returned(pszFunction, ulResult);
}

// ---- Pins ---------------------------------------------------------------------------

void CRxGatedChannel::ResetPinsLocked()
{
    // With both flags down, a pin-switched channel is guarded again and SetPins accepts a new
    // pair.
    m_ulJ1962Pins = 0;
    m_bJ1962PinsSet = false;
    m_ulJ1939Pins = 0;
    m_bJ1939PinsSet = false;
}

bool CRxGatedChannel::IsPinGuarded() const
{
    // One pair of either kind lifts the guard. A channel on an id other than PinSwitchedID() is
    // never guarded.
    return m_ulProtocolID == PinSwitchedID() && !m_bJ1962PinsSet && !m_bJ1939PinsSet;
}

uint32_t CRxGatedChannel::PinGuard(const char* pszFunction) const
{
    // Only the refusal is traced; a channel that may go on passes without a log line.
    return IsPinGuarded() ? Returned(pszFunction, ERR_PIN_INVALID) : static_cast<uint32_t>(STATUS_NOERROR);
}

CRxGatedChannel::PinCheck CRxGatedChannel::PinRule(bool bJ1939) const
{
    // Supplies the default check for each connector, used by the two methods below and by SetPins
    // when its caller brings none.
    return bJ1939 ? &CheckRp1210J1939Pins : &CheckRp1210J1962Pins;
}

uint32_t CRxGatedChannel::CheckDataRate(uint32_t ulValue) const
{
    return CheckRp1210CanDataRate(ulValue);
}

// Checks a pin word and, if it is good, lifts the pin guard. The word is neither stored nor sent
// here, yet a later SetPins is refused because the pair counts as chosen.
uint32_t CRxGatedChannel::CheckJ1962Pins(uint32_t ulPins)
{
    const uint32_t ulResult = PinRule(false)(ulPins);
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bJ1962PinsSet = true;
    }
    return ulResult;
}

// Does the same for the J1939 pair, with its own rule and flag.
uint32_t CRxGatedChannel::CheckJ1939Pins(uint32_t ulPins)
{
    const uint32_t ulResult = PinRule(true)(ulPins);
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bJ1939PinsSet = true;
    }
    return ulResult;
}

// Checks, sends and records one pin pair. The tests run from the protocol id, through an earlier
// choice, to the value itself, so a wrong value on a channel that already has pins gets the answer
// for the earlier choice.
uint32_t CRxGatedChannel::SetPins(SCONFIG& stConfig, bool bJ1939, PinCheck pfnCheck)
{
    if (m_ulProtocolID != PinSwitchedID()) {
        return ERR_NOT_SUPPORTED;
    }
    // A pair is chosen once per connection.
    if (m_bJ1962PinsSet || m_bJ1939PinsSet) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    // A null check means the class's own rule for this connector.
    if (pfnCheck == nullptr) {
        pfnCheck = PinRule(bJ1939);
    }
    const uint32_t ulCheck = pfnCheck(stConfig.ulValue);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    // A reference, so that setting the flag and taking it back below act on the same member.
    bool& bPinsSet = bJ1939 ? m_bJ1939PinsSet : m_bJ1962PinsSet;
    {
        // The flag goes up before the send, so the channel no longer counts as guarded while the
        // adapter switches the pins. The inner block frees the lock before the device call, so
        // callbacks are not held up by it.
        std::lock_guard<std::mutex> gate(m_rxGate);
        bPinsSet = true;
    }
    const uint32_t ulResult = SendConfig(&stConfig);
    // Held to the end of the method, to cover both outcomes: taking the flag back, or storing the
    // word. The word is stored only once the adapter has accepted it.
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (ulResult != STATUS_NOERROR) {
        // The adapter refused: the pin guard keeps answering.
        bPinsSet = false;
        return ulResult;
    }
    (bJ1939 ? m_ulJ1939Pins : m_ulJ1962Pins) = stConfig.ulValue;
    return STATUS_NOERROR;
}

// Stores the setting after its check and sends nothing to the adapter. A refused value leaves the
// old setting in force.
uint32_t CRxGatedChannel::SetLoopback(uint32_t ulValue)
{
    const uint32_t ulResult = CheckCANLoopback(ulValue);
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bLoopback = ulValue != 0;
    }
    return ulResult;
}

// Like SetParam805E below, keeps the value only when its check passes, so GetCanFamilyConfig goes
// on reporting the last accepted one. Sending is a separate step, through SendConfig.
uint32_t CRxGatedChannel::SetDataRate(uint32_t ulValue)
{
    const uint32_t ulResult = CheckDataRate(ulValue);
    if (ulResult == STATUS_NOERROR) {
        m_ulBaudRate = ulValue;
    }
    return ulResult;
}

uint32_t CRxGatedChannel::SetParam805E(uint32_t ulValue)
{
    const uint32_t ulResult = CheckCANParam805E(ulValue);
    if (ulResult == STATUS_NOERROR) {
        m_ulParam805E = ulValue;
    }
    return ulResult;
}

// ---- Traffic ------------------------------------------------------------------------

uint32_t CRxGatedChannel::ReadGuarded(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    // The guard comes before the base class touches the caller's arguments, and traces under the
    // name of the read call.
    const uint32_t ulGuard = PinGuard("vReadMsgs()");
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    return CProtocolBase::vReadMsgs(pMsgs, pulNumMsgs, ulTimeout);
}

// Finishes a periodic start whose message the caller has already prepared. ulPrepared is the
// result of that step; an error there is traced and returned without starting anything.
uint32_t CRxGatedChannel::StartPeriodicPrepared(uint32_t ulPrepared, const char* pszFunction, PASSTHRU_MSG* pMsg,
                                                uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                                const uint32_t* pulChannelID)
{
    if (ulPrepared != STATUS_NOERROR) {
        return Returned(pszFunction, ulPrepared);
    }
    // A null pulChannelID selects the base call without a channel; otherwise the id it points to
    // is passed by value.
    return Returned(pszFunction, pulChannelID == nullptr
                                     ? CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval)
                                     : CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, *pulChannelID));
}

// ---- Delivery -----------------------------------------------------------------------

void CRxGatedChannel::DeliverLocked(const PASSTHRU_MSG& stRecord)
{
    // With reception off the record is dropped without a trace line.
    if (m_ulRxEnabled == 0) {
        return;
    }
    // A client's records carry at most the build's message data.
    const uint32_t ulLimit = RP1210Build().ulMessageDataLimit;
    // A limit of 0 means no limit. The limit itself still fits: with 100, a record of 100 bytes
    // goes on and one of 101 is dropped.
    if (ulLimit != 0 && stRecord.ulDataSize > ulLimit) {
        LogTrace(TraceFile(), "DeliverRecord()", TRACE_ERROR, "record of %lu bytes is longer than %lu: dropped",
                 static_cast<unsigned long>(stRecord.ulDataSize), static_cast<unsigned long>(ulLimit));
        return;
    }
    // Both the build and the protocol code must ask for the callback; otherwise the record goes to
    // the ring below.
    if (RP1210Build().eRxDelivery == RP1210_RX_DELIVERY::ClientCallback && IsClientCallbackCode(m_ulProtocolID)) {
        const PROTOCOL_RX_CALLBACK pfnCallback = m_pfnClientCallback;
        // Without a client callback the record is dropped, since the return below keeps it from
        // the ring.
        if (pfnCallback != nullptr) {
            // The client may keep nothing of it past the call.
            PASSTHRU_MSG stCopy = stRecord;
            // Only the header is copied; the data pointer still leads to the record's bytes. The
            // caller holds m_rxGate during this call, so a vDisconnect on another thread waits
            // until the client's function returns.
            pfnCallback(&stCopy, this);
        }
        return;
    }
    if (m_pRxBuffer != nullptr) {
        // The length given to the ring is the data plus the fixed overhead of a ring record, not
        // the data size alone.
        m_pRxBuffer->Write(&stRecord, stRecord.ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
}

void CRxGatedChannel::DeliverRecordLocked(CReadRecord& record)
{
    // This test has to come before Message(): an overflowed record lacks the piece that did not
    // fit, but its size looks like that of a whole one.
    if (record.IsOverflowed()) {
        LogTrace(TraceFile(), "DeliverRecord()", TRACE_ERROR, "record outgrew its room: dropped");
        return;
    }
    // The message points into the record, which outlives this call because the caller owns it.
    DeliverLocked(record.Message());
}

// ---- Filters ------------------------------------------------------------------------

uint32_t CRxGatedChannel::RefuseFilterType(const char* pszProtocolWord, uint32_t ulAnswer) const
{
    // The trace shows ERR_INVALID_FILTER_ID whatever ulAnswer is, so the log and the client's
    // answer can differ.
    LogTrace(TraceFile(), "vStartMsgFilter()", TRACE_ERROR, "returned 0x%02X",
             static_cast<uint32_t>(ERR_INVALID_FILTER_ID));
    SetLastErrorText("%s : Invalid FilterType value", pszProtocolWord);
    return ulAnswer;
}

// Wraps plain mask and pattern bytes in messages for the base class. Both arrays must hold ulSize
// bytes; the messages only point to them and exist for this call alone.
uint32_t CRxGatedChannel::StartByteFilter(uint32_t ulFilterType, uint8_t* pucMask, uint8_t* pucPattern, uint32_t ulSize,
                                          const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    PASSTHRU_MSG stMask = {};
    stMask.ulProtocolID = m_ulProtocolID;
    stMask.ulDataSize = ulSize;
    stMask.ulDataBufferSize = ulSize;
    // Copied before either buffer is set, so both messages share protocol id and sizes and then
    // get their own bytes.
    PASSTHRU_MSG stPattern = stMask;
    stMask.pucDataBuffer = pucMask;
    stPattern.pucDataBuffer = pucPattern;
    // The filter table must exist before the base class is asked to start a filter in it.
    CreateFilterIfAbsent();
    return CProtocolBase::vStartMsgFilter(ulFilterType, &stMask, &stPattern, pFlowControl, pulFilterID);
}

uint32_t CRxGatedChannel::vStartAdapterFormFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                                  const PASSTHRU_MSG* pPattern, uint32_t* pulFilterID)
{
    // Mask and pattern go on as the caller built them, with no flow-control message, so the pin
    // guard is the only test made here.
    const uint32_t ulGuard = PinGuard("vStartMsgFilter()");
    if (ulGuard != STATUS_NOERROR) {
        return ulGuard;
    }
    CreateFilterIfAbsent();
    return CProtocolBase::vStartMsgFilter(ulFilterType, pMask, pPattern, nullptr, pulFilterID);
}

// ---- J1939 addresses ----------------------------------------------------------------

uint32_t CRxGatedChannel::CheckJ1939AddressInput(const void* pInput, const void* pOutput, uint32_t ulSize) const
{
    // The order of the tests decides the answer when several things are wrong: pins first, then
    // the pointers, the length and last the address. ulSize must be at least 1, since byte 0 is
    // read.
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    if (pInput == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pOutput != nullptr) {
        SetLastErrorText("%s", "pOutput must be NULL");
        return ERR_FAILED;
    }
    const SBYTE_ARRAY* pArray = static_cast<const SBYTE_ARRAY*>(pInput);
    // The length must match exactly; a longer array is refused like a shorter one.
    if (pArray->ulNumOfBytes != ulSize) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    if (pArray->pucBytePtr == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // J1939 uses 254 as the null address and 255 as the global one. No unit can own either, so the
    // comparison takes in everything from the null address up.
    if (pArray->pucBytePtr[0] >= J1939RULES_NULL_ADDRESS) {
        LogTrace(TraceFile(), "vIoctl()", TRACE_ERROR, "Invalid address 0x%02X",
                 static_cast<unsigned>(pArray->pucBytePtr[0]));
        return ERR_INVALID_IOCTL_VALUE;
    }
    return STATUS_NOERROR;
}

// ---- Bus statistics -----------------------------------------------------------------

uint32_t CRxGatedChannel::BusStatistics(SCONFIG_LIST* pList, bool bRead, const char* pszEmptyListWord,
                                        BusStatisticMap pfnMap)
{
    if (pList == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // Without a word for the error text an empty list counts as success; with one it goes on to
    // ForEachConfig.
    if (pList->ulNumOfParams == 0 && pszEmptyListWord == nullptr) {
        return STATUS_NOERROR;
    }
    const char* pszName = bRead ? "GetBusStats" : "ClearBusStats";
    const uint32_t ulIoctlID = bRead ? CANFAMILY_STAT_READ : CANFAMILY_STAT_CLEAR;
    // Runs once for each entry. The map turns the client's parameter into a kind of statistic and,
    // for those the adapter keeps, into the adapter's own index.
    return ForEachConfig(pList, pszEmptyListWord, [&](SCONFIG& stConfig) {
        LogTrace(TraceFile(), "vIoctl()", TRACE_COMMENT, "%s Parameter %lu Value %lu", pszName,
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        // Tested inside the loop, so the list itself is looked at before a missing pin pair is
        // reported.
        if (IsPinGuarded()) {
            return static_cast<uint32_t>(ERR_PIN_INVALID);
        }
        uint32_t ulIndex = 0;
        const EBusStatistic eStatistic = pfnMap(stConfig.ulParameter, bRead, &ulIndex);
        if (eStatistic == EBusStatistic::Unknown) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        // A known statistic of another kind skips the device call and succeeds with the entry's
        // value as it stands.
        if (eStatistic == EBusStatistic::Adapter) {
            const uint32_t ulParameter = stConfig.ulParameter;
            // The entry is lent to the adapter with its index in place of the client's parameter.
            // The parameter is put back before the result is tested, so the client gets its own
            // number back after an error too.
            stConfig.ulParameter = ulIndex;
            const uint32_t ulResult = CProtocolBase::vIoctl(ulIoctlID, &stConfig, nullptr, true);
            stConfig.ulParameter = ulParameter;
            if (ulResult != STATUS_NOERROR) {
                LogTrace(TraceFile(), "vIoctl()", TRACE_ERROR, "returned 0x%02X", ulResult);
                return ulResult;
            }
        }
        LogTrace(TraceFile(), "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

// ---- Tables -------------------------------------------------------------------------

bool CRxGatedChannel::RunClearIoctl(uint32_t ulIoctlID, uint32_t* pulResult)
{
    *pulResult = STATUS_NOERROR;
    // True means the request was handled and pulResult holds its answer; false lets the caller try
    // its own ids. Clearing a queue that does not exist still succeeds.
    switch (ulIoctlID) {
    case CLEAR_TX_QUEUE:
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

void CRxGatedChannel::ClearRings()
{
    // Empties the rings but keeps them, and skips one that was not created.
    if (m_pTxBuffer != nullptr) {
        m_pTxBuffer->Clear();
    }
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->Clear();
    }
}

uint32_t CRxGatedChannel::ClearMsgFilters()
{
    CFilterMsg* pFilterMsg = nullptr;
    {
        std::lock_guard<std::mutex> gate(m_rxGate);
        // The pointer is taken out under the lock and deleted after it, so callbacks do not wait
        // while the adapter stops its filters. With no table the delete does nothing, so a second
        // clear succeeds too.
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
    CRepeatMsg* pRepeatMsg = nullptr;
    CPeriodicMsg* pPeriodicMsg = nullptr;
    {
        std::lock_guard<std::mutex> gate(m_rxGate);
        // Both pointers go in one locked step, so a callback cannot find the repeat table without
        // the periodic table it depends on.
        pRepeatMsg = m_pRepeatMsg;
        m_pRepeatMsg = nullptr;
        pPeriodicMsg = m_pPeriodicMsg;
        m_pPeriodicMsg = nullptr;
    }
    // The repeat table runs its messages in the periodic table: it goes first.
    delete pRepeatMsg;
    delete pPeriodicMsg;
    return STATUS_NOERROR;
}

void CRxGatedChannel::CreateFilterIfAbsent()
{
    if (m_pFilterMsg == nullptr) {
        // Built outside the lock and published under it, so a callback sees either no table or a
        // finished one. If memory runs out the pointer stays null and nothing is reported here.
        CFilterMsg* pFilterMsg = new (std::nothrow) CFilterMsg(g_pDevice, m_ulDeviceChannel, m_pTraceLog);
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_pFilterMsg = pFilterMsg;
    }
}

void CRxGatedChannel::CreateRepeatIfAbsent()
{
    // The periodic table is made first because the repeat table is built on it; if that fails, no
    // repeat table is created. An existing repeat table ends the test before either step.
    if (m_pRepeatMsg == nullptr && CreatePeriodicIfAbsent()) {
        CRepeatMsg* pRepeatMsg = new (std::nothrow) CRepeatMsg(m_pPeriodicMsg, m_pTraceLog);
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_pRepeatMsg = pRepeatMsg;
    }
}

// ---- Configuration ------------------------------------------------------------------

uint32_t CRxGatedChannel::CheckConfigList(const SCONFIG_LIST* pList, const char* pszProtocolWord)
{
    // The three faults get separate answers: a missing list, an empty one, and a count without an
    // array. Only the empty list sets an error text, which pszProtocolWord opens.
    if (pList == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pList->ulNumOfParams == 0) {
        SetLastErrorText("%s : Invalid NumOfParams value", pszProtocolWord);
        return ERR_FAILED;
    }
    return pList->pConfigPtr == nullptr ? static_cast<uint32_t>(ERR_NULL_PARAMETER)
                                        : static_cast<uint32_t>(STATUS_NOERROR);
}

bool CRxGatedChannel::GetCanFamilyConfig(SCONFIG& stConfig, float fBitSamplePoint, float fSyncJumpWidth,
                                         uint32_t* pulResult) const
{
    // The answer for both pin parameters. On other protocol ids the stored word is still written
    // to the entry, but the result is ERR_NOT_SUPPORTED.
    const uint32_t ulPinAnswer = m_ulProtocolID == PinSwitchedID() ? static_cast<uint32_t>(STATUS_NOERROR)
                                                                   : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
    *pulResult = STATUS_NOERROR;
    uint32_t& ulValue = stConfig.ulValue;
    // True means the parameter belongs to this family, even when pulResult holds an error. On
    // false pulResult is STATUS_NOERROR, so the caller must test the return value first.
    switch (stConfig.ulParameter) {
    case CANFAMILY_PARAM_DATA_RATE:
        ulValue = m_ulBaudRate;
        return true;
    case CANFAMILY_PARAM_LOOPBACK:
        ulValue = m_bLoopback ? 1 : 0;
        return true;
    case CANFAMILY_PARAM_BIT_SAMPLE_POINT:
        // The cast drops the fraction and does not round: 87.5 is reported as 87. The jump width
        // below is treated alike.
        ulValue = static_cast<uint32_t>(fBitSamplePoint);
        return true;
    case CANFAMILY_PARAM_SYNC_JUMP_WIDTH:
        ulValue = static_cast<uint32_t>(fSyncJumpWidth);
        return true;
    case CANFAMILY_PARAM_J1962_PINS:
        ulValue = m_ulJ1962Pins;
        *pulResult = ulPinAnswer;
        return true;
    case CANFAMILY_PARAM_J1939_PINS:
        ulValue = m_ulJ1939Pins;
        *pulResult = ulPinAnswer;
        return true;
    case CANFAMILY_PARAM_805E:
        ulValue = m_ulParam805E;
        return true;
    default:
        return false;
    }
}

uint32_t CRxGatedChannel::SendConfig(SCONFIG* pConfig)
{
    // Sends a single entry, not a list, straight to the base class, and traces only failures.
    // SetPins relies on the returned status to decide whether its pair stands.
    const uint32_t ulResult = CProtocolBase::vIoctl(SET_CONFIG, pConfig, nullptr, true);
    if (ulResult != STATUS_NOERROR) {
        LogTrace(TraceFile(), "vIoctl()", TRACE_ERROR, "returned 0x%02X", ulResult);
    }
    return ulResult;
}

uint32_t CRxGatedChannel::SendConfig(uint32_t ulParameter, uint32_t ulValue)
{
    // Wraps the pair in a local entry, so a value the device writes back is not seen by the
    // caller.
    SCONFIG stConfig = {ulParameter, ulValue};
    return SendConfig(&stConfig);
}
