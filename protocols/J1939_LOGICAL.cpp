/*
 * Runs a J1939 connection whose received messages are read through a list of logical channels. A
 * connect turns a J1939 or CAN protocol id into a J1939 code and leaves the rest to ConnectJ1939.
 * Messages to write or repeat must carry J1939_LOGICAL_PROTOCOL and a 29-bit identifier, and pass
 * the checks here before the base or the list gets them. Calls that name a logical channel for
 * reading or an ioctl go to m_pLogicalChannelList, while periodic messages go there only if the
 * list knows the channel. Parameters are described by table rows, with a separate table for the
 * physical channel.
 */
#include "protocols/J1939_LOGICAL.h"

#include "common/LogCall.h"
#include "common/LogicalChannelList.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"

namespace {

const char kFile[] = "J1939_LOGICAL";

enum : uint32_t {
    J1939_CH4_CODE = 0x9703,
    J1939_CH5_CODE = 0x9704,
    CAN_CH5_CODE = 0x9004,
    PS_BYTE = 2,
    DESTINATION_BYTE = 4,
    PARAM_8050_MAX = 0xFF,
};

constexpr uint32_t kRates[] = {250000, 500000};

bool IsRate(uint32_t ulBaudRate)
{
    for (uint32_t ulRate : kRates) {
        if (ulRate == ulBaudRate) {
            return true;
        }
    }
    return false;
}

// A connection that carries 29-bit identifiers (alone or with 11-bit ones).
bool Carries29Bit(uint32_t ulConnectFlags)
{
    return (ulConnectFlags & CAN_29BIT_ID) != 0 || (ulConnectFlags & J1939RULES_CAN_ID_BOTH) != 0;
}

// Reads bytes 2 and 4 without a test, so the caller must first have IsMsgValid accept the message
// with its length test on. Identifier bytes 18 EA 25 F9 followed by destination 25 pass; followed
// by FF they don't.
bool IsDestinationRight(const PASSTHRU_MSG& stMsg)
{
    return stMsg.pucDataBuffer[PS_BYTE] == stMsg.pucDataBuffer[DESTINATION_BYTE];
}

}  // namespace

CJ1939_LOGICAL::CJ1939_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CJ1939Channel(pDevice, pTraceLog, pDataLog, kFile, J1939_LOGICAL_CLAIM_ENTRIES), m_ulParam8050(0)
{
    LogTrace(kFile, "CJ1939_LOGICAL()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CJ1939_LOGICAL()", TRACE_COMMENT, "End");
}

CJ1939_LOGICAL::~CJ1939_LOGICAL()
{
    LogTrace(kFile, "~CJ1939_LOGICAL()", TRACE_COMMENT, "Start");
    // Disconnecting here, in the destructor body, still reaches this class's overrides; from a
    // base destructor the virtual calls no longer would.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CJ1939_LOGICAL()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CJ1939_LOGICAL::ClassRow()
{
    // Both tables must stay static: the caller gets a reference to kRow, and kRow points to kIDs.
    static constexpr SChannelProtocolRange kIDs[] = {{J1939RULES_PS, J1939RULES_PS, 4},
                                                     {J1939RULES_CH1, J1939_CH5_CODE, 1}};
    static constexpr SChannelClassRow kRow = {"CJ1939_LOGICAL", true, kIDs, 2,
                                              &CreateChannelWithDataLog<CJ1939_LOGICAL>};
    return kRow;
}

// Gives the J1939 code to connect for a protocol id, or 0 for an id this class doesn't take. J1939
// codes pass unchanged, and CAN ids map to the J1939 code of the same channel or of the
// pin-selected one.
uint32_t CJ1939_LOGICAL::J1939CodeOf(uint32_t ulProtocolID)
{
    if (ulProtocolID == J1939RULES_PS || (ulProtocolID >= J1939RULES_CH1 && ulProtocolID <= J1939_CH5_CODE)) {
        return ulProtocolID;
    }
    if (ulProtocolID == CAN || ulProtocolID == CANRULES_CH1) {
        return J1939RULES_CH1;
    }
    if (ulProtocolID == CANRULES_PS) {
        return J1939RULES_PS;
    }
    if (ulProtocolID > CANRULES_CH1 && ulProtocolID <= CAN_CH5_CODE) {
        // Keeps the channel's offset: the id two above CANRULES_CH1 becomes 0x9702.
        return J1939RULES_CH1 + (ulProtocolID - CANRULES_CH1);
    }
    return 0;
}

// ---- Connect -------------------------------------------------------------------------

uint32_t CJ1939_LOGICAL::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                  RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner,
                                  void* pvDescriptor)
{
    (void)pfnRxCallback;
    (void)pOwner;
    (void)pvDescriptor;
    // The callback, owner and descriptor passed in are ignored, since ConnectJ1939 registers the
    // receive callback of the J1939 channel.
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The id is judged before the rate, so a call with both wrong answers ERR_INVALID_PROTOCOL_ID.
    const uint32_t ulCode = J1939CodeOf(ulProtocolID);
    if (ulCode == 0) {
        return Returned(pszFunction, ERR_INVALID_PROTOCOL_ID);
    }
    if (!IsRate(ulBaudRate)) {
        return Returned(pszFunction, ERR_INVALID_BAUDRATE);
    }
    const uint32_t ulResult = ConnectJ1939(ulCode, ulFlags, ulBaudRate, stResource);
    // Reset only once connected, so a failed connect leaves the stored value alone.
    if (ulResult == STATUS_NOERROR) {
        m_ulParam8050 = 0;
    }
    return ulResult;
}

// ---- Reading ------------------------------------------------------------------------

uint32_t CJ1939_LOGICAL::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout,
                                   uint32_t ulLogicalChannelID)
{
    (void)ulTimeout;
    const char* pszFunction = "vReadMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The pin test comes first: until the pins are set, a J1939_PS channel answers ERR_PIN_INVALID
    // even for a wrong logical channel.
    if (IsPinGuarded()) {
        return Returned(pszFunction, ERR_PIN_INVALID);
    }
    if (m_pLogicalChannelList == nullptr) {
        return Returned(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    // The result and the message count are the list's; ulTimeout isn't passed on, so it has no
    // effect here.
    return Returned(pszFunction, m_pLogicalChannelList->ReadFromLogicalChannel(ulLogicalChannelID, pulNumMsgs, pMsgs));
}

// ---- Message checks ----------------------------------------------------------------------

bool CJ1939_LOGICAL::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bSkipLengthTest) const
{
    if (pMsg == nullptr) {
        return false;
    }
    // Skipped for filter masks and patterns, which may then have a size outside 5 to 1790 or no
    // data.
    if (!bSkipLengthTest && (!IsJ1939SizeAllowed(pMsg->ulDataSize) || pMsg->pucDataBuffer == nullptr)) {
        return false;
    }
    // An exact comparison: a message with any further transmit flag is refused, even if its 29-bit
    // bit is set. The same holds for filter masks and patterns.
    return pMsg->ulTxFlags == CAN_29BIT_ID && Carries29Bit(m_ulFlags);
}

bool CJ1939_LOGICAL::IsMsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    // Only the 29-bit bit is tested here, unlike for sending, because a receive status can carry
    // other bits, such as those of the claim indications.
    return pMsg != nullptr && IsJ1939SizeAllowed(pMsg->ulDataSize) && (pMsg->ulRxStatus & CAN_29BIT_ID) != 0 &&
           Carries29Bit(m_ulFlags);
}

// ---- Writing ---------------------------------------------------------------------------------

uint32_t CJ1939_LOGICAL::CheckWriteMsgs(const PASSTHRU_MSG* pMsgs, uint32_t ulNumMsgs) const
{
    for (uint32_t i = 0; i < ulNumMsgs; ++i) {
        const PASSTHRU_MSG& stMsg = pMsgs[i];
        if (stMsg.ulProtocolID != J1939_LOGICAL_PROTOCOL) {
            return ERR_MSG_PROTOCOL_ID;
        }
        // Must come before the destination test: it makes sure that there is a data buffer of at
        // least 5 bytes.
        if (!IsMsgValid(&stMsg, false)) {
            return ERR_INVALID_MSG;
        }
        if (!IsDestinationRight(stMsg)) {
            return ERR_MSG_PROTOCOL_ID;
        }
    }
    // Runs after the loop, so a malformed message late in the batch is reported ahead of an
    // unclaimed source address in an earlier one.
    return CheckClaimedSources(pMsgs, ulNumMsgs);
}

uint32_t CJ1939_LOGICAL::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID)
{
    (void)ulChannelID;
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pMsgs == nullptr || pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    uint32_t ulResult = CheckWriteMsgs(pMsgs, *pulNumMsgs);
    // Tested after the messages, so a message error wins over ERR_PIN_INVALID; vReadMsgs tests the
    // pins first.
    if (ulResult == STATUS_NOERROR && IsPinGuarded()) {
        ulResult = ERR_PIN_INVALID;
    }
    if (ulResult == STATUS_NOERROR) {
        // The base gets 0 as the channel, whatever ulChannelID the caller gave.
        ulResult = BaseWriteMsgs(pMsgs, pulNumMsgs, ulTimeout, 0);
    }
    return Returned(pszFunction, ulResult);
}

// ---- Periodic messages -----------------------------------------------------------------------

uint32_t CJ1939_LOGICAL::CheckPeriodicMsg(const PASSTHRU_MSG* pMsg) const
{
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pMsg->ulProtocolID != J1939_LOGICAL_PROTOCOL) {
        return ERR_MSG_PROTOCOL_ID;
    }
    // A 13-byte message, with 8 data bytes, is the longest accepted; 14 bytes answer
    // ERR_INVALID_MSG.
    if (pMsg->ulDataSize > J1939RULES_SINGLE_FRAME_MAX || !IsMsgValid(pMsg, false)) {
        return ERR_INVALID_MSG;
    }
    if (!IsDestinationRight(*pMsg)) {
        return ERR_MSG_PROTOCOL_ID;
    }
    return IsPinGuarded() ? ERR_PIN_INVALID : STATUS_NOERROR;
}

uint32_t CJ1939_LOGICAL::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    LogTrace(kFile, "vStartPeriodicMsg()", TRACE_COMMENT, "Start");
    uint32_t ulResult = CheckPeriodicMsg(pMsg);
    if (ulResult == STATUS_NOERROR) {
        // This form has no channel argument, so the message goes to the base and not to the
        // logical channel list.
        ulResult = CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval);
    }
    return Returned("vStartPeriodicMsg()", ulResult);
}

uint32_t CJ1939_LOGICAL::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                           uint32_t ulChannelID)
{
    LogTrace(kFile, "vStartPeriodicMsgs()", TRACE_COMMENT, "Start");
    uint32_t ulResult = CheckPeriodicMsg(pMsg);
    if (ulResult == STATUS_NOERROR) {
        // The list takes the message only for a channel it knows; otherwise the base starts it.
        // vStopPeriodicMsg makes the same choice, and the two must stay alike so that a message is
        // stopped where it was started.
        if (m_pLogicalChannelList != nullptr && m_pLogicalChannelList->IsValidLogicalChannel(ulChannelID)) {
            ulResult = m_pLogicalChannelList->StartPerioidic(pMsg, pulMsgID, ulTimeInterval, ulChannelID);
        } else {
            ulResult = BaseStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, ulChannelID);
        }
    }
    return Returned("vStartPeriodicMsgs()", ulResult);
}

uint32_t CJ1939_LOGICAL::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    (void)ulProtocolID;
    LogTrace(kFile, "vStopPeriodicMsgs()", TRACE_COMMENT, "Start");
    if (m_pLogicalChannelList != nullptr && m_pLogicalChannelList->IsValidLogicalChannel(ulChannelID)) {
        return Returned("vStopPeriodicMsgs()", m_pLogicalChannelList->StopPeriodic(ulMsgID, ulChannelID));
    }
    // The stored message carries the logical protocol id.
    return Returned("vStopPeriodicMsgs()", BaseStopPeriodicMsg(ulMsgID, J1939_LOGICAL_PROTOCOL, ulChannelID));
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CJ1939_LOGICAL::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enumIoctlID=%d", static_cast<int>(ulIoctlID));
    // Stands as the answer when neither the shared ioctls nor the physical configuration below
    // knows the id.
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    // The shared ioctls go first. ERR_NULL_REQUIRED is this class's answer to a non-null output of
    // PROTECT_J1939_ADDR.
    if (RunJ1939Ioctl(ulIoctlID, pInput, pOutput, ERR_NULL_REQUIRED, &ulResult)) {
        return Returned(pszFunction, ulResult);
    }
    if (ulIoctlID == J1939_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG) {
        ulResult = SetPhysicalConfig(static_cast<SCONFIG_LIST*>(pInput));
    }
    return Returned(pszFunction, ulResult);
}

uint32_t CJ1939_LOGICAL::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t ulLogicalChannelID)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enumIoctlID=%d", static_cast<int>(ulIoctlID));
    if (m_pLogicalChannelList == nullptr) {
        return Returned(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    // The list decides which ids a logical channel supports. Its vIoctl takes the channel before
    // the ioctl id, the reverse of this method's order, and both are uint32_t, so the compiler
    // won't catch a swap.
    return Returned(pszFunction, m_pLogicalChannelList->vIoctl(ulLogicalChannelID, ulIoctlID, pInput, pOutput));
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CJ1939_LOGICAL::CheckParam8050(uint32_t ulValue)
{
    return ulValue <= PARAM_8050_MAX ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

const CJ1939Channel::SParamRow* CJ1939_LOGICAL::FindParam(uint32_t ulParameter) const
{
    using C = CJ1939_LOGICAL;
    using B = CJ1939Channel;
    // Static, because callers keep a pointer to a row after the return. The casts are needed as
    // LoadParam8050 and StoreParam8050 belong to this class while a row holds pointers to base
    // members; they may only be called on a CJ1939_LOGICAL, which holds because this override
    // serves no other object.
    static const SParamRow kParams[] = {
        {J1939RULES_PARAM_T1, &C::CheckTime, &C::LoadT1, &C::StoreT1, true},
        {J1939RULES_PARAM_T2, &C::CheckTime, &C::LoadT2, &C::StoreT2, true},
        {J1939RULES_PARAM_T3, &C::CheckTime, &C::LoadT3, &C::StoreT3, true},
        {J1939RULES_PARAM_T4, &C::CheckTime, &C::LoadT4, &C::StoreT4, true},
        {J1939RULES_PARAM_BRDCST_MIN_DELAY, &C::CheckTime, &C::LoadBrdcstMinDelay, &C::StoreBrdcstMinDelay, true},
        {J1939RULES_PARAM_8050, &CJ1939_LOGICAL::CheckParam8050,
         static_cast<uint32_t (B::*)() const>(&CJ1939_LOGICAL::LoadParam8050),
         static_cast<void (B::*)(uint32_t)>(&CJ1939_LOGICAL::StoreParam8050), true},
    };
    for (const SParamRow& row : kParams) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    // Loopback and parameter 805E also end here: they are set through SetPhysicalConfig.
    return nullptr;
}

uint32_t CJ1939_LOGICAL::SetPhysicalConfig(SCONFIG_LIST* pList)
{
    using C = CJ1939_LOGICAL;
    // Being static, the table can be used in the lambda below without a capture.
    static const SParamRow kPhysicalParams[] = {
        {J1939RULES_PARAM_LOOPBACK, &C::CheckLoopback, &C::LoadLoopback, &C::StoreLoopback, true},
        {J1939RULES_PARAM_805E, &C::CheckParam805E, &C::LoadParam805E, &C::StoreParam805E, true},
    };
    return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) {
        for (const SParamRow& row : kPhysicalParams) {
            if (row.ulParameter == stConfig.ulParameter) {
                // Goes through the same SetParam as the ordinary parameters, so the pin test, the
                // range check and the adapter come before the store.
                return SetParam(row, &stConfig);
            }
        }
        // Not this channel's: the next entry.
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

// Stores the value in this object only and doesn't hand it to the adapter, which SetParam does for
// the table row. A value of 0x100 is refused and the old one stays.
uint32_t CJ1939_LOGICAL::SetParam8050(uint32_t ulValue)
{
    const uint32_t ulResult = CheckParam8050(ulValue);
    if (ulResult == STATUS_NOERROR) {
        m_ulParam8050 = ulValue;
    }
    return ulResult;
}
