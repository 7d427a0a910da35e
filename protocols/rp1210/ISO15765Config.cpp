// The ioctls, the parameter loops and setters, and the bus statistics of
// CISO15765 (RP1210 build).
#include "protocols/rp1210/ISO15765.h"

#include <mutex>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/RepeatIoctl.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/CircBuffer.h"
#include "common/rp1210/FilterMsg.h"
#include "common/rp1210/PeriodicMsg.h"
#include "protocols/CANRules.h"
#include "protocols/ISO15765Rules.h"
#include "protocols/rp1210/CanFamilyRules.h"

namespace {

const char kFile[] = "ISO15765.cpp";
// Writes the member only when the check passed and hands the check's answer on. A refused value
// leaves the member as it was, and the setters below need no branch of their own.
uint32_t StoreChecked(uint32_t ulCheck, uint32_t* pulMember, uint32_t ulValue)
{
    if (ulCheck == STATUS_NOERROR) {
        *pulMember = ulValue;
    }
    return ulCheck;
}

// Fixes the second argument of CheckISO15765ByteParam, which gives the check the one-argument form
// that SSetterRow::pfnCheck needs.
uint32_t CheckByte(uint32_t ulValue)
{
    return CheckISO15765ByteParam(ulValue, false);
}

uint32_t CheckByteOrFromFlowControl(uint32_t ulValue)
{
    return CheckISO15765ByteParam(ulValue, true);
}

// The value is unsigned, so one upper bound is the whole check.
uint32_t CheckMixedFormat(uint32_t ulValue)
{
    return ulValue <= ISO15765_MIXED_ALL ? static_cast<uint32_t>(STATUS_NOERROR)
                                         : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
}

}  // namespace

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CISO15765::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enumIoctlID=%d", static_cast<int>(ulIoctlID));
    uint32_t ulResult = STATUS_NOERROR;
    switch (ulIoctlID) {
    case GET_CONFIG:
        // On a guarded channel the list is not looked at, so none of its entries is filled.
        ulResult = IsPinGuarded() ? static_cast<uint32_t>(ERR_PIN_INVALID)
                                  : GetConfig(static_cast<SCONFIG_LIST*>(pInput), bInternal);
        break;
    case SET_CONFIG:
        // No guard here, unlike GET_CONFIG: the list may hold the pin parameters, which
        // SetOneConfig handles on a guarded channel while it refuses the others.
        ulResult = SetConfig(static_cast<SCONFIG_LIST*>(pInput), bInternal);
        break;
    case CANFAMILY_STAT_READ:
    case CANFAMILY_STAT_CLEAR:
        // bInternal plays no part in this choice, so an application's call can get the statistics
        // too. The second argument is true for reading and false for clearing.
        ulResult =
            ServesBusStatistics() && !IsEarlierForm(m_ulProtocolID)
                ? BusStatistics(static_cast<SCONFIG_LIST*>(pInput), ulIoctlID == CANFAMILY_STAT_READ, ProtocolWord())
                : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        break;
    default:
        ulResult = bInternal ? RunInternalIoctl(ulIoctlID, pInput, pOutput) : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        break;
    }
    Returned(pszFunction, ulResult);
    if (ulResult == STATUS_NOERROR) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "End");
    }
    return ulResult;
}

// Works in three steps: the first switch picks the ids this channel knows, then the pins are
// tested, then the id is run. An unknown id thus answers ERR_NOT_SUPPORTED even on a guarded
// channel. A new id must be added to the first switch, or it never gets as far as the second.
uint32_t CISO15765::RunInternalIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    switch (ulIoctlID) {
    case CLEAR_TX_QUEUE:
    case CLEAR_RX_QUEUE:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
    case PROTOCOLBASE_IOCTL_START_REPEAT:
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        break;
    case ISO15765RP_IOCTL_STOP_FLOW_CONTROL:
        if (!ServesBusStatistics()) {
            return ERR_NOT_SUPPORTED;
        }
        break;
    default:
        return ERR_NOT_SUPPORTED;
    }
    if (IsPinGuarded()) {
        return ERR_PIN_INVALID;
    }
    uint32_t ulResult = STATUS_NOERROR;
    // True means that the id was dealt with and ulResult holds its answer; false leaves the id to
    // the switch below.
    if (RunClearIoctl(ulIoctlID, &ulResult)) {
        return ulResult;
    }
    switch (ulIoctlID) {
    case ISO15765RP_IOCTL_STOP_FLOW_CONTROL:
        // The flow-control filters only: the client's pass and block
        // filters and the table stay.
        return m_pFilterMsg != nullptr ? m_pFilterMsg->StopFlowControlFilters() : static_cast<uint32_t>(STATUS_NOERROR);
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        // The lambda passes the channel's own message check to the shared helper, so a repeat
        // message is held to ISO 15765 rules.
        return StartRepeatChecked(pInput, pOutput,
                                  [this](const PASSTHRU_MSG* pMsg) { return IsISO15765MsgValid(pMsg, false); });
    default:  // query and stop a repeat message
        return CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput, true);
    }
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CISO15765::GetConfig(SCONFIG_LIST* pList, bool bInternal)
{
    // The lambda writes into the caller's own entry. The parameter is tested before the switch, so
    // an entry refused by that test keeps the value it came with.
    return ForEachConfig(pList, ProtocolWord(), [&](SCONFIG& stConfig) {
        // An application reaches the wait-frame limit only.
        if ((!bInternal && stConfig.ulParameter != ISO15765_PARAM_WFT_MAX) || !HasParam(stConfig.ulParameter, false)) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        switch (stConfig.ulParameter) {
        case CANFAMILY_PARAM_DATA_RATE:
            stConfig.ulValue = m_ulBaudRate;
            break;
        case CANFAMILY_PARAM_LOOPBACK:
            stConfig.ulValue = m_bLoopback ? 1 : 0;
            break;
        case CANFAMILY_PARAM_BIT_SAMPLE_POINT:
            // The cast cuts a fraction off and does not round: 87.5 would read as 87. SET_CONFIG
            // accepts this parameter without storing it, so a set value does not show up here.
            stConfig.ulValue = static_cast<uint32_t>(m_fBitSamplePoint);
            break;
        case CANFAMILY_PARAM_SYNC_JUMP_WIDTH:
            stConfig.ulValue = static_cast<uint32_t>(m_fSyncJumpWidth);
            break;
        case ISO15765RP_PARAM_19:
            // A fixed answer. A value set under this parameter goes to m_ulWftMax and is read back
            // through ISO15765_PARAM_WFT_MAX.
            stConfig.ulValue = 1;
            break;
        case ISO15765_PARAM_BS:
            stConfig.ulValue = m_ulBS;
            break;
        case ISO15765_PARAM_STMIN:
            stConfig.ulValue = m_ulSTmin;
            break;
        case ISO15765_PARAM_BS_TX:
            stConfig.ulValue = m_ulBS_TX;
            break;
        case ISO15765_PARAM_STMIN_TX:
            stConfig.ulValue = m_ulSTMIN_TX;
            break;
        case ISO15765_PARAM_WFT_MAX:
            stConfig.ulValue = m_ulWftMax;
            break;
        case ISO15765_PARAM_CAN_MIXED_FORMAT:
            stConfig.ulValue = m_ulCANMixedFormat;
            break;
        case CANFAMILY_PARAM_805E:
            stConfig.ulValue = m_ulParam805E;
            break;
        case CANFAMILY_PARAM_J1962_PINS:
        case CANFAMILY_PARAM_J1939_PINS:
            // Filled on every channel; known only on the pin-switched one.
            stConfig.ulValue = stConfig.ulParameter == CANFAMILY_PARAM_J1962_PINS ? m_ulJ1962Pins : m_ulJ1939Pins;
            return m_ulProtocolID == PinSwitchedID() ? static_cast<uint32_t>(STATUS_NOERROR)
                                                     : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        default:
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        return static_cast<uint32_t>(STATUS_NOERROR);
    });
}

uint32_t CISO15765::SetConfig(SCONFIG_LIST* pList, bool bInternal)
{
    return ForEachConfig(pList, ProtocolWord(), [&](SCONFIG& stConfig) {
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Parameter is 0x%02X", stConfig.ulParameter);
        LogTrace(kFile, "vIoctl()", TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        // Tested before SetOneConfig, so that an application's list cannot get at the pins or the
        // data rate, and a refused entry sends nothing to the adapter.
        if ((!bInternal && stConfig.ulParameter != ISO15765_PARAM_WFT_MAX) || !HasParam(stConfig.ulParameter, true)) {
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
        return SetOneConfig(stConfig);
    });
}

// The parameters that a setter stores: its check and the setter.
struct CISO15765::SSetterRow {
    uint32_t ulParameter;
    // Null stands for CheckDataRate, a member function that a plain function pointer cannot hold.
    uint32_t (*pfnCheck)(uint32_t ulValue);
    // Runs last, after the check and after the adapter has accepted the value.
    uint32_t (CISO15765::*pfnSet)(uint32_t ulValue);
};

// Gives a pointer into a static table, so the row stays valid after the return. Null means that no
// setter stores this parameter. The pins, the sample point and the jump width have no row because
// SetOneConfig deals with them before it searches.
const CISO15765::SSetterRow* CISO15765::FindSetter(uint32_t ulParameter)
{
    static const SSetterRow kSetters[] = {
        {CANFAMILY_PARAM_DATA_RATE, nullptr, &CISO15765::SetDataRate},  // the class's CheckDataRate
        {CANFAMILY_PARAM_LOOPBACK, &CheckCANLoopback, &CISO15765::SetLoopback},
        {ISO15765RP_PARAM_19, &CheckByte, &CISO15765::SetWftMax},
        {ISO15765_PARAM_BS, &CheckByte, &CISO15765::SetBlockSize},
        {ISO15765_PARAM_STMIN, &CheckByte, &CISO15765::SetSTmin},
        {ISO15765_PARAM_BS_TX, &CheckByteOrFromFlowControl, &CISO15765::SetBlockSizeTx},
        {ISO15765_PARAM_STMIN_TX, &CheckByteOrFromFlowControl, &CISO15765::SetSTminTx},
        {ISO15765_PARAM_WFT_MAX, &CheckByte, &CISO15765::SetWftMax},
        {ISO15765_PARAM_CAN_MIXED_FORMAT, &CheckMixedFormat, &CISO15765::SetCANMixedFormat},
        {CANFAMILY_PARAM_805E, &CheckCANParam805E, &CISO15765::SetParam805E},
    };
    for (const SSetterRow& row : kSetters) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

// Applies one entry in a fixed order: pins, guard, ignored parameters, value check, adapter,
// member. Each step can end the call, so a refused value is never sent, and a value the adapter
// refuses is never stored.
uint32_t CISO15765::SetOneConfig(SCONFIG& stConfig)
{
    const uint32_t ulValue = stConfig.ulValue;
    switch (stConfig.ulParameter) {
    // The pins go ahead of the guard, so they can still be set while the other parameters answer
    // ERR_PIN_INVALID.
    case CANFAMILY_PARAM_J1962_PINS:
        return SetPins(stConfig, false);
    case CANFAMILY_PARAM_J1939_PINS:
        return SetPins(stConfig, true);
    default:
        break;
    }
    // The guard comes before the value check: on a guarded channel even an out-of-range value
    // answers ERR_PIN_INVALID.
    if (IsPinGuarded()) {
        if (stConfig.ulParameter == CANFAMILY_PARAM_805E) {
            LogTrace(kFile, "vIoctl()", TRACE_ERROR, "returned 0x%02X", ERR_PIN_INVALID);
        }
        return ERR_PIN_INVALID;
    }
    if (stConfig.ulParameter == CANFAMILY_PARAM_BIT_SAMPLE_POINT ||
        stConfig.ulParameter == CANFAMILY_PARAM_SYNC_JUMP_WIDTH) {
        // Accepted and ignored: nothing stored, nothing sent.
        return STATUS_NOERROR;
    }
    const SSetterRow* pRow = FindSetter(stConfig.ulParameter);
    if (pRow == nullptr) {
        return ERR_NOT_SUPPORTED;
    }
    // The check must stay ahead of SendConfig. If only the setter checked, the adapter could
    // already be running with a value that the channel then refuses to store.
    uint32_t ulResult = pRow->pfnCheck != nullptr ? pRow->pfnCheck(ulValue) : CheckDataRate(ulValue);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    // The channel keeps only what the adapter took, so that GET_CONFIG and
    // the echo records tell what the adapter does. The adapter takes
    // STMIN_TX with bit 15 set; the member and the caller's list keep the
    // plain value.
    ulResult = stConfig.ulParameter == ISO15765_PARAM_STMIN_TX
                   ? SendConfig(stConfig.ulParameter, ulValue | ISO15765RP_STMIN_TX_MARK)
                   : SendConfig(&stConfig);
    // For STMIN_TX, a value of 0x0005 was sent as 0x8005, but the setter gets the plain 0x0005.
    // The parentheses around the member pointer expression are needed, because a function call
    // binds tighter than ->*.
    return ulResult == STATUS_NOERROR ? (this->*pRow->pfnSet)(ulValue) : ulResult;
}

// Repeats the check of its table row, so a direct call that bypasses SetOneConfig keeps the range
// too. The other setters built on StoreChecked do the same.
uint32_t CISO15765::SetBlockSize(uint32_t ulValue)
{
    return StoreChecked(CheckByte(ulValue), &m_ulBS, ulValue);
}
// Must use the same check as its row in kSetters. With the narrower CheckByte, a value could pass
// the table and reach the adapter, yet be refused here.
uint32_t CISO15765::SetBlockSizeTx(uint32_t ulValue)
{
    return StoreChecked(CheckByteOrFromFlowControl(ulValue), &m_ulBS_TX, ulValue);
}
uint32_t CISO15765::SetSTmin(uint32_t ulValue)
{
    return StoreChecked(CheckByte(ulValue), &m_ulSTmin, ulValue);
}
uint32_t CISO15765::SetSTminTx(uint32_t ulValue)
{
    return StoreChecked(CheckByteOrFromFlowControl(ulValue), &m_ulSTMIN_TX, ulValue);
}
uint32_t CISO15765::SetWftMax(uint32_t ulValue)
{
    return StoreChecked(CheckByte(ulValue), &m_ulWftMax, ulValue);
}
// Changes how raw CAN frames are treated, and first stops the CAN periodic messages and the pass
// and block filters and clears the rings. This happens even when the new value equals the old one.
// The check comes first, so a refused value stops and clears nothing.
uint32_t CISO15765::SetCANMixedFormat(uint32_t ulValue)
{
    if (CheckMixedFormat(ulValue) != STATUS_NOERROR) {
        return ERR_NOT_SUPPORTED;
    }
    if (m_pPeriodicMsg != nullptr) {
        m_pPeriodicMsg->StopCANPeriodic();
    }
    if (m_pFilterMsg != nullptr) {
        m_pFilterMsg->StopPassBlockFilters();
    }
    ClearRings();
    // ReceiveMessage holds the same mutex while it handles a message, and the raw-frame path reads
    // the format more than once. The lock keeps the format from changing halfway through a frame.
    // std::mutex is not recursive, so a call that takes m_rxGate itself has to stay above this
    // line.
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_ulCANMixedFormat = ulValue;
    return STATUS_NOERROR;
}
