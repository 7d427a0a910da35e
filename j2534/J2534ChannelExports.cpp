// The physical-channel exports of J2534Main: PassThruConnect and
// PassThruDisconnect, with the connect-flag rules of the protocol groups.
#include "j2534/J2534Main.h"

#include "common/LogicalChannelList.h"
#include "common/ProtocolBase.h"
#include "common/ProtocolManager.h"
#include "common/TraceLogFile.h"
#include "device/DeviceBase.h"
#include "j2534/ApiFrame.h"
#include "j2534/ExportChecks.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "platform/Time.h"

namespace {

constexpr uint32_t kFlag29Bit = 0x100;
constexpr uint32_t kFlagNoChecksum = 0x200;
constexpr uint32_t kFlagBothIds = 0x800;
constexpr uint32_t kFlagKLineOnly = 0x1000;
constexpr uint32_t kFlagAdapterJ1939 = 0x10000;
constexpr uint32_t kFlagAdapterOnly = 0x20000;

// ---- Protocol-id groups of the connect-flag rules --------------------------
bool InNumbered(uint32_t ulId, uint32_t ulBase, uint32_t ulCount = 12)
{
    return ulId >= ulBase && ulId < ulBase + ulCount;
}

bool IsKLineGroup(uint32_t ulId)
{
    return ulId == ISO9141 || ulId == ISO14230 || ulId == 0x8002 || ulId == 0x8003;
}

bool IsCanFamilyGroup(uint32_t ulId)
{
    switch (ulId) {
    case CAN:
    case ISO15765:
    case 0x8004:
    case 0x8005:
    case 0x8007:
    case 0x8008:
    case 0x800F:
    case 0x8010:
        return true;
    default:
        break;
    }
    for (uint32_t ulBase : {0x9000u, 0x9280u, 0x9300u, 0x9380u, 0x9480u, 0x9500u}) {
        if (InNumbered(ulId, ulBase)) {
            return true;
        }
    }
    return false;
}

bool IsUartGroup(uint32_t ulId)
{
    return ulId == 0x800A || ulId == 0x800B || ulId == 0x800D || ulId == 0x9780;
}

bool IsJ1939Group(uint32_t ulId)
{
    return ulId == 0x800C || InNumbered(ulId, 0x9700);
}

bool IsTp20Group(uint32_t ulId)
{
    return ulId == 0x800E || InNumbered(ulId, 0x9800, 4);
}

bool IsCanFdGroup(uint32_t ulId)
{
    return ulId == CAN_FD_PS || ulId == ISO15765_FD_PS || InNumbered(ulId, 0x9880) || InNumbered(ulId, 0x9900);
}

bool IsAdapterSpecific(uint32_t ulId)
{
    return ulId == 0x8013 || ulId == 0x8015;
}

// The connect-flag rules, the first that fails deciding: STATUS_NOERROR when
// the flags pass (with 0x800 set for the CAN family), else ERR_INVALID_FLAGS
// or ERR_NOT_SUPPORTED.
uint32_t CheckConnectFlags(uint32_t ulProtocolID, uint32_t& ulFlags)
{
    const uint32_t ulGiven = ulFlags;
    if ((ulGiven & kFlagAdapterOnly) != 0 && !IsAdapterSpecific(ulProtocolID)) {
        return ERR_INVALID_FLAGS;
    }
    if ((ulGiven & kFlagAdapterJ1939) != 0 && !IsJ1939Group(ulProtocolID) && !IsAdapterSpecific(ulProtocolID)) {
        return ERR_INVALID_FLAGS;
    }
    if ((ulGiven & kFlagKLineOnly) != 0 && !IsKLineGroup(ulProtocolID)) {
        return ERR_INVALID_FLAGS;
    }
    if (IsCanFamilyGroup(ulProtocolID)) {
        ulFlags |= kFlagBothIds;
    } else if (!IsTp20Group(ulProtocolID) && !IsCanFdGroup(ulProtocolID) && (ulGiven & kFlagBothIds) != 0) {
        return ERR_INVALID_FLAGS;
    }
    if ((ulGiven & kFlagNoChecksum) != 0 && !IsKLineGroup(ulProtocolID) && !IsUartGroup(ulProtocolID)) {
        return ERR_INVALID_FLAGS;
    }
    const bool bCanIds = IsCanFamilyGroup(ulProtocolID) || IsJ1939Group(ulProtocolID) || IsTp20Group(ulProtocolID) ||
                         IsCanFdGroup(ulProtocolID);
    if ((ulGiven & kFlag29Bit) != 0 && !bCanIds) {
        return ERR_INVALID_FLAGS;
    }
    if ((ulGiven & kFlag29Bit) == 0 && IsJ1939Group(ulProtocolID)) {
        return ERR_NOT_SUPPORTED;
    }
    if ((ulGiven & kFlag29Bit) != 0 && (ulGiven & kFlagBothIds) == 0 && IsTp20Group(ulProtocolID)) {
        return ERR_NOT_SUPPORTED;
    }
    return STATUS_NOERROR;
}

// The pins of the resource list, one line each, never more than a connector
// has (the count is the caller's word; the list may be shorter).
void LogResources(CApiFrame& frame, const RESOURCE_STRUCT& stResource)
{
    frame.Log(TRACE_DATA, "ResourceStruct.Connector=%u ResourceStruct.NumOfResources=%u", stResource.ulConnector,
              stResource.ulNumOfResources);
    if (!g_TraceLog.IsOpen()) {
        return;
    }
    const int32_t lCount = static_cast<int32_t>(stResource.ulNumOfResources);
    for (int32_t i = 0; i < lCount && static_cast<uint32_t>(i) < kMaxConnectorPins; ++i) {
        frame.Log(TRACE_DATA, "ResourceStruct.ResourceListPtr[%lu]=0x%X", static_cast<unsigned long>(i),
                  stResource.pulResourceListPtr[i]);
    }
}

// Takes down the logical channels of a physical channel, one at a time:
// each through its parent, then itself, then its object. The first failure
// ends the walk; the channels already taken down stay down.
uint32_t DisconnectLogicalChildren(uint32_t ulChannelID, CProtocolBase* pChannel)
{
    // A list never holds more children than this; a child that a successful
    // step leaves in the list does not hold the walk.
    for (uint32_t ulStep = 0; ulStep <= LOGICAL_MAX_CHANNELS; ++ulStep) {
        const uint32_t ulChild = FindLogicalChildChannel(ulChannelID, 0);
        if (ulChild == 0) {
            return STATUS_NOERROR;
        }
        uint32_t ulResult = pChannel->vLogicalChannelDisConnect(ulChild);
        CProtocolBase* pChild = ChannelObject(ulChild);
        if (ulResult == STATUS_NOERROR && pChild != nullptr) {
            ulResult = pChild->vDisconnect(false);
        }
        if (ulResult == STATUS_NOERROR) {
            ulResult = g_ProtocolManager.DeleteProtocolObj(ulChild);
        }
        if (ulResult != STATUS_NOERROR) {
            return ulResult;
        }
    }
    return STATUS_NOERROR;
}

}  // namespace

KVX_EXPORT int32_t KVX_API PassThruConnect(uint32_t ulDeviceID, uint32_t ulProtocolID, uint32_t ulFlags,
                                           uint32_t ulBaudRate, RESOURCE_STRUCT stResource, uint32_t* pulChannelID)
{
    CApiFrame frame("PassThruConnect()");
    frame.Start();
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    if (stResource.pulResourceListPtr == nullptr) {
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    LogResources(frame, stResource);
    if (ulDeviceID == 0) {
        return Answer(frame, ERR_DEVICE_NOT_OPEN);
    }
    if (ulProtocolID != 0x8013 && stResource.ulConnector != 1 && stResource.ulConnector != 0x10003 &&
        stResource.ulConnector != 0x10004) {
        return Answer(frame, ERR_PIN_INVALID);
    }
    frame.Log(TRACE_DATA, "DevID=%u ProtID=%u Flags=0x%02X Baud=%u", ulDeviceID, ulProtocolID, ulFlags, ulBaudRate);
    uint32_t ulChannelFlags = ulFlags;
    const uint32_t ulFlagResult = CheckConnectFlags(ulProtocolID, ulChannelFlags);
    if (ulFlagResult != STATUS_NOERROR) {
        return Answer(frame, ulFlagResult);
    }
    if (ulDeviceID != g_ulLastDeviceID || g_pDevice == nullptr) {
        return Answer(frame, ERR_INVALID_DEVICE_ID);
    }
    if (!g_pDevice->vIsDeviceConnected(true)) {
        return Answer(frame, ERR_DEVICE_NOT_CONNECTED);
    }
    if (pulChannelID == nullptr) {
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    uint32_t ulResult = g_ProtocolManager.CreateProtocolObject(ulProtocolID, g_pDevice, pulChannelID, false);
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    const uint32_t ulChannelID = *pulChannelID;
    ulResult = ChannelObject(ulChannelID)
                   ->vConnect(ulProtocolID, ulChannelFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    if (ulResult != STATUS_NOERROR) {
        // Nothing of a channel that did not connect stays; the caller's id
        // still holds the number it had.
        if (ulResult != ERR_FAILED) {
            SetLastErrorFromCode(ulResult);
        }
        frame.Log(TRACE_ERROR, "returned 0x%02X", ulResult);
        g_ProtocolManager.DeleteProtocolObj(ulChannelID);
        frame.Release();
        return static_cast<int32_t>(ulResult);
    }
    if (ulProtocolID == kGMUARTProtocol && theApp.m_bTimerPeriodSet) {
        plat::TimeEndPeriod(1);
        theApp.m_bTimerPeriodSet = false;
    }
    frame.Log(TRACE_COMMENT, "returned 0x%02X *pulChannelID=%lu", STATUS_NOERROR, UL(ulChannelID));
    return AnswerLogged(frame);
}

KVX_EXPORT int32_t KVX_API PassThruDisconnect(uint32_t ulChannelID)
{
    CApiFrame frame("PassThruDisconnect()");
    frame.Start();
    frame.Log(TRACE_DATA, "ulChannelID=%u", ulChannelID);
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    // Any attempt to take a GM UART channel down raises the resolution again.
    RaiseTimerResolutionFor(ulChannelID);
    uint32_t ulResult = DeviceAndChannelCheck(ulChannelID);
    // Logical channels go through PassThruLogicalDisconnect.
    if (ulResult == STATUS_NOERROR && FindParentChannel(ulChannelID, 0) != 0) {
        ulResult = ERR_INVALID_CHANNEL_ID;
    }
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    CProtocolBase* pChannel = ChannelObject(ulChannelID);
    ulResult = DisconnectLogicalChildren(ulChannelID, pChannel);
    if (ulResult == STATUS_NOERROR) {
        ulResult = pChannel->vDisconnect(false);
    }
    if (ulResult == STATUS_NOERROR) {
        ulResult = g_ProtocolManager.DeleteProtocolObj(ulChannelID);
    }
    return Answer(frame, ulResult);
}
