/*
 * Runs the J1939 channel that sits directly on a pin pair. Connecting turns the pins into a J1939
 * protocol id, and the messages to send must then carry that id. The write and periodic hooks
 * decide whether a message may go out, while the queueing, filtering and claim handling stay in
 * CJ1939Channel. Configuration works through the table in FindParam, which the base searches for
 * both reading and setting.
 */
#include "protocols/J1939.h"

#include "common/LogCall.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"

namespace {

const char kFile[] = "J1939";

// Both values are read back through a cast to uint32_t, so 88.0f is reported as 88 and a fraction
// would be cut off.
const float kDefaultSamplePoint = 88.0f;
const float kDefaultSyncJumpWidth = 6.0f;

enum : uint32_t {
    J1962_CONNECTOR = 1,
    PIN_PAIR_MAX = 0xFFFF,
};

// The pin pairs of the J1962 connector, in list order, and their J1939 ids.
struct SJ1939PinRow {
    uint32_t ulFirstPin;
    uint32_t ulSecondPin;
    uint32_t ulProtocolID;
};
// No id in this table may be 0, since PinsProtocol returns 0 for a pin set that it does not find.
constexpr SJ1939PinRow kPinRows[] = {
    {6, 14, 0x9700},
    {3, 11, 0x9701},
    {12, 13, 0x9702},
    {2, 10, 0x9703},
};

// The detect value is accepted when connecting, but CheckDataRate does not list it for a later
// DATA_RATE change.
constexpr uint32_t kRates[] = {250000, 500000, CANRULES_DETECT_BAUD_RATE};

// The J1939 id of the resource set; 0 for none.
uint32_t PinsProtocol(const RESOURCE_STRUCT& stResource)
{
    // The count and the pointer are tested before the loop below reads entries 0 and 1 of the
    // list.
    if (stResource.ulConnector != J1962_CONNECTOR || stResource.ulNumOfResources != 2 ||
        stResource.pulResourceListPtr == nullptr) {
        return 0;
    }
    for (const SJ1939PinRow& row : kPinRows) {
        // The order of the pins counts: 6 then 14 gives 0x9700, while 14 then 6 matches no row and
        // ends as ERR_PIN_INVALID in vConnect.
        if (stResource.pulResourceListPtr[0] == row.ulFirstPin && stResource.pulResourceListPtr[1] == row.ulSecondPin) {
            return row.ulProtocolID;
        }
    }
    return 0;
}

bool IsRate(uint32_t ulBaudRate)
{
    for (uint32_t ulRate : kRates) {
        if (ulRate == ulBaudRate) {
            return true;
        }
    }
    return false;
}

}  // namespace

CJ1939::CJ1939(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CJ1939Channel(pDevice, pTraceLog, pDataLog, kFile, J1939_CLAIM_ENTRIES),
      m_fBitSamplePoint(kDefaultSamplePoint),
      m_fSyncJumpWidth(kDefaultSyncJumpWidth)
{
    LogTrace(kFile, "CJ1939()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CJ1939()", TRACE_COMMENT, "End");
}

CJ1939::~CJ1939()
{
    LogTrace(kFile, "~CJ1939()", TRACE_COMMENT, "Start");
    // Disconnects while the overrides of this class are still in place. ReceiveMessage calls
    // IsMsgValidRx and DropsStartOfMessage virtually, and once this destructor has finished those
    // calls would no longer reach CJ1939.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CJ1939()", TRACE_COMMENT, "End");
}

// ---- Connect -------------------------------------------------------------------------

uint32_t CJ1939::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                          PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor)
{
    (void)ulProtocolID;
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Pins are judged before the rate, so a request with both wrong reports ERR_PIN_INVALID. Both
    // tests come before ConnectJ1939, which therefore sees a known id and a listed rate.
    const uint32_t ulCode = PinsProtocol(stResource);
    if (ulCode == 0) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    if (!IsRate(ulBaudRate)) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    const uint32_t ulResult = ConnectJ1939(ulCode, ulFlags, ulBaudRate, stResource);
    if (ulResult == STATUS_NOERROR) {
        // ConnectJ1939 has released m_rxGate by the time it returns. Calling it with the lock held
        // would lock the same std::mutex twice in one thread.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_fBitSamplePoint = kDefaultSamplePoint;
        m_fSyncJumpWidth = kDefaultSyncJumpWidth;
    }
    return ulResult;
}

// ---- Message checks ----------------------------------------------------------------------

bool CJ1939::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bSkipLengthTest) const
{
    return pMsg != nullptr && IsJ1939MsgValid(*pMsg, bSkipLengthTest, m_ulFlags);
}

bool CJ1939::IsMsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && IsJ1939MsgValidRx(*pMsg, m_ulFlags);
}

// ---- Writing ---------------------------------------------------------------------------------

uint32_t CJ1939::CheckWriteMsgs(const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs)
{
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // The first message that fails refuses the whole batch, before any of it is queued. A count of
    // 0 skips the loop, and then the pin guard alone can refuse the call.
    for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
        if (pMsgs[i].ulProtocolID != m_ulJ1939ProtocolID) {
            LogTrace(kFile, "vWriteMsgs()", TRACE_ERROR, "Protocol ID mismatch");
            return ERR_MSG_PROTOCOL_ID;
        }
        if (!IsMsgValid(&pMsgs[i], false)) {
            return ERR_INVALID_MSG;
        }
    }
    // Runs after the loop, so the source bytes are read from messages that have already passed
    // IsMsgValid. An unclaimed address is reported ahead of missing pins.
    const uint32_t ulResult = CheckClaimedSources(pMsgs, *pulNumMsgs);
    if (ulResult == STATUS_NOERROR && IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    return ulResult;
}

uint32_t CJ1939::CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                              bool bPhysicalForm)
{
    (void)pszFunction;
    (void)bPhysicalForm;
    return CheckWriteMsgs(pMsgs, pulNumMsgs);
}

uint32_t CJ1939::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    return WriteLogged(pMsgs, pulNumMsgs, ulTimeout, true);
}

// ---- Periodic messages -----------------------------------------------------------------------

uint32_t CJ1939::CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bLogMismatch) const
{
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pMsg->ulProtocolID != m_ulJ1939ProtocolID) {
        if (bLogMismatch) {
            LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol ID mismatch");
        }
        return ERR_MSG_PROTOCOL_ID;
    }
    // A message above this limit is refused outright, which is why the claim table is not asked
    // here: CheckClaimedSources demands a claim just for messages above the same limit.
    if (pMsg->ulDataSize > J1939RULES_SINGLE_FRAME_MAX) {
        return ERR_INVALID_MSG;
    }
    // Stands before the full message check, so a short but invalid message on a guarded channel
    // reports ERR_PIN_INVALID.
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    return IsMsgValid(pMsg, false) ? STATUS_NOERROR : ERR_INVALID_MSG;
}

uint32_t CJ1939::CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm)
{
    // The form of the call decides whether a protocol id mismatch is traced; the result is the
    // same for both.
    return CheckPeriodicMsg(pszFunction, pMsg, bPhysicalForm);
}

// The physical channel's own start, beside the base's two forms.
// NOLINTNEXTLINE(bugprone-virtual-near-miss)
uint32_t CJ1939::vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return StartPeriodicLogged(pMsg, pulMsgID, ulTimeInterval, nullptr);
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CJ1939::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // This preset is the answer for an ioctl id that RunJ1939Ioctl does not know, as its default
    // case leaves the result alone.
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    // No PHYSICAL_SET_CONFIG: the channel is the physical one.
    RunJ1939Ioctl(ulIoctlID, pInput, pOutput, ERR_FAILED, &ulResult);
    return Returned(pszFunction, ulResult);
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CJ1939::CheckDataRate(uint32_t ulValue)
{
    // The CAN check is used for its range alone, and the two J1939 rates are compared here. So 4
    // gives ERR_INVALID_IOCTL_VALUE, 125000 gives ERR_NOT_SUPPORTED and 250000 is accepted.
    return CheckCANDataRate(ulValue) == ERR_INVALID_IOCTL_VALUE
               ? static_cast<uint32_t>(ERR_INVALID_IOCTL_VALUE)
               : (ulValue == 250000 || ulValue == 500000 ? static_cast<uint32_t>(STATUS_NOERROR)
                                                         : static_cast<uint32_t>(ERR_NOT_SUPPORTED));
}

uint32_t CJ1939::AcceptAny(uint32_t ulValue)
{
    (void)ulValue;
    return STATUS_NOERROR;
}

const CJ1939Channel::SParamRow* CJ1939::FindParam(uint32_t ulParameter) const
{
    using C = CJ1939;
    using B = CJ1939Channel;
    // Columns are the id, check, load, store and whether the adapter is sent the value. A null
    // store keeps the old value: setting the sample point to 75 succeeds, yet 88 is still read
    // back. The casts to the base's member type hold because these rows are applied to a CJ1939
    // object. Being static, the rows stay valid after the return.
    static const SParamRow kParams[] = {
        {J1939RULES_PARAM_DATA_RATE, &CJ1939::CheckDataRate, &C::LoadBaudRate, &C::StoreBaudRate, true},
        // Reported; a new value is accepted and ignored.
        {J1939RULES_PARAM_BIT_SAMPLE_POINT, &CJ1939::AcceptAny,
         static_cast<uint32_t (B::*)() const>(&CJ1939::LoadSamplePoint), nullptr, false},
        {J1939RULES_PARAM_SYNC_JUMP_WIDTH, &CJ1939::AcceptAny,
         static_cast<uint32_t (B::*)() const>(&CJ1939::LoadSyncJumpWidth), nullptr, false},
        {J1939RULES_PARAM_LOOPBACK, &C::CheckLoopback, &C::LoadLoopback, &C::StoreLoopback, true},
        {J1939RULES_PARAM_T1, &C::CheckTime, &C::LoadT1, &C::StoreT1, true},
        {J1939RULES_PARAM_T2, &C::CheckTime, &C::LoadT2, &C::StoreT2, true},
        {J1939RULES_PARAM_T3, &C::CheckTime, &C::LoadT3, &C::StoreT3, true},
        {J1939RULES_PARAM_T4, &C::CheckTime, &C::LoadT4, &C::StoreT4, true},
        {J1939RULES_PARAM_BRDCST_MIN_DELAY, &C::CheckTime, &C::LoadBrdcstMinDelay, &C::StoreBrdcstMinDelay, true},
        {J1939RULES_PARAM_805E, &C::CheckParam805E, &C::LoadParam805E, &C::StoreParam805E, true},
    };
    for (const SParamRow& row : kParams) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    // GetConfig and SetConfig turn the null pointer into ERR_NOT_SUPPORTED.
    return nullptr;
}

// Changes the channel's own value without sending it to the adapter; the SET_CONFIG path through
// SetParam does both.
uint32_t CJ1939::SetDATA_RATE(uint32_t ulValue)
{
    const uint32_t ulResult = CheckDataRate(ulValue);
    if (ulResult == STATUS_NOERROR) {
        m_ulBaudRate = ulValue;
    }
    return ulResult;
}

uint32_t CJ1939::SetJ1939_PINS(uint32_t ulPins)
{
    // Refuses a value wider than 16 bits, such as 0x10000, before the pair itself is looked at.
    if (ulPins > PIN_PAIR_MAX) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    return MarkPinsSet(CheckCANJ1939Pins(ulPins), &m_bJ1939PinsSet);
}

uint32_t CJ1939::SetJ1962_PINS(uint32_t ulPins)
{
    return MarkPinsSet(CheckCANJ1962Pins(ulPins), &m_bJ1962PinsSet);
}
