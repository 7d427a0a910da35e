// The ioctl and programming-voltage exports of J2534Main. PassThruIoctl routes
// each ioctl id by a table: to the channel, to the device, or to the
// adapter's data-storage block, which this layer caches.
#include "j2534/J2534Main.h"

#include <cstring>

#include "common/LogicalChannelList.h"
#include "common/ProtocolBase.h"
#include "common/TraceLogFile.h"
#include "device/DeviceBase.h"
#include "j2534/ApiFrame.h"
#include "j2534/ExportChecks.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"

namespace {

constexpr uint32_t kDataStorageGet = 0x8007;
constexpr uint32_t kDataStorageSet = 0x8008;
// Parameter ids map onto g_ulDataStorage by subtracting this value: 0xC001 is slot 0 and 0xC003 is
// slot 2.
constexpr uint32_t kDataStorageFirst = 0xC001;  // the first value of the block
// Fills the slots when a first set finds the adapter's block empty, so values the caller did not
// list are written as 0xFFFFFFFF and not as 0.
constexpr uint32_t kDataStorageEmpty = 0xFFFFFFFF;
// SET_CONFIG as a physical channel hands it to its logical channels.
constexpr uint32_t kPhysicalSetConfig = 0x11000;
constexpr const char* kInternalError = "Internal error occurred.";

// ---- Routing of PassThruIoctl -------------------------------------------
enum class EIoctlRoute { Channel, Device, DeviceAnyId, DataStorage, NotSupported, Invalid };
// Any means that this layer does not judge the pointer: a null goes on to the channel or device as
// it came.
enum class EPointer { Any, Required, MustBeNull };

// One row of the routing: who handles the ioctl, and which pointer rules must hold before the
// handler sees the caller's pointers.
struct SIoctlRoute {
    EIoctlRoute eRoute;
    EPointer eInput;
    EPointer eOutput;
};

// A plain look-up without side effects. An unknown id yields the Invalid route instead of an
// error, which lets PassThruIoctl put the device checks before the refusal of the id.
SIoctlRoute RouteOf(uint32_t ulIoctlID)
{
    using R = EIoctlRoute;
    using P = EPointer;
    switch (ulIoctlID) {
    case 1:
    case 2:
    case 0xC:
    case 0xD:
    case 0x8009:
    case 0x8011:
    case 0x8012:
    case 0x8020:
    case 0x8022:
        return {R::Channel, P::Any, P::MustBeNull};
    case 4:
    case 5:
    case 6:
    case 0x800A:
    case 0x800B:
    case 0x10100:
    case 0x10104:
    case 0x10105:
        return {R::Channel, P::Any, P::Any};
    case 7:
    case 8:
    case 9:
    case 0xA:
    case 0xB:
        return {R::Channel, P::MustBeNull, P::MustBeNull};
    case 0x8021:
    case 0x8023:
    case 0x8024:
    case 0x8025:
    case 0x8026:
        return {R::Channel, P::MustBeNull, P::Any};
    case 0x8004:
    case 0x8005:
        return {R::Channel, P::Required, P::Required};
    case 0x8006:
        return {R::Channel, P::Required, P::MustBeNull};
    case 0x800F:
        return {R::Channel, P::MustBeNull, P::Required};
    case 3:
    case 0x800D:
    case 0x8010:
    case 0x10006:
        return {R::Device, P::Required, P::Required};
    case kDataStorageGet:
    case kDataStorageSet:
        return {R::DataStorage, P::Required, P::MustBeNull};
    case 0x800C:
    case 0x10002:
    case 0x10003:
    case 0x10007:
        return {R::Device, P::MustBeNull, P::Required};
    case 0x10000:
    case 0x10001:
        return {R::Device, P::Required, P::MustBeNull};
    case 0x10004:
    case 0x10005:
        return {R::Device, P::MustBeNull, P::MustBeNull};
    // The one id that runs on the device without its control target being compared with the last
    // device id; a connected device is still required.
    case 0x10101:
        return {R::DeviceAnyId, P::MustBeNull, P::Required};
    // These ids are recognised but refused with ERR_NOT_SUPPORTED, while an id that is not in the
    // table gets ERR_INVALID_IOCTL_ID.
    case 0xE:
    case 0xF:
        return {R::NotSupported, P::Any, P::Any};
    default:
        return {R::Invalid, P::Any, P::Any};
    }
}

// Applies one pointer rule: null under Required gives ERR_NULL_PARAMETER, non-null under
// MustBeNull gives ERR_NULL_REQUIRED, and the rest passes.
uint32_t CheckPointer(EPointer eRule, const void* p)
{
    if (eRule == EPointer::Required && p == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (eRule == EPointer::MustBeNull && p != nullptr) {
        return ERR_NULL_REQUIRED;
    }
    return STATUS_NOERROR;
}

// The input of the battery-voltage ioctl: connector 1 with the one pin 16.
uint32_t CheckBatteryPin(const RESOURCE_STRUCT& stResource)
{
    // The count must be exactly 1 before the list is touched, so element 0 is the only one read. A
    // wrong connector together with a null list answers ERR_PIN_INVALID, not ERR_NULL_PARAMETER.
    if (stResource.ulConnector != 1 || stResource.ulNumOfResources != 1) {
        return ERR_PIN_INVALID;
    }
    if (stResource.pulResourceListPtr == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    return stResource.pulResourceListPtr[0] == 16 ? STATUS_NOERROR : static_cast<uint32_t>(ERR_PIN_INVALID);
}

// The input of the start-repeat ioctl: interval 5..65535 ms, condition 0 or
// 1, 1..12 bytes to repeat, a mask and a pattern of one non-zero size.
uint32_t CheckRepeatRequest(const SREPEAT_MSG_REQUEST& stRequest)
{
    // Both ends are allowed: 5 and 65535 pass, 4 and 65536 are refused.
    if (stRequest.ulTimeInterval < 5 || stRequest.ulTimeInterval > 65535) {
        return ERR_INVALID_TIME_INTERVAL;
    }
    if (stRequest.ulCondition > 1) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    if (stRequest.stMessage.ulDataSize < 1 || stRequest.stMessage.ulDataSize > 12) {
        return ERR_INVALID_MSG;
    }
    // With the sizes known to be equal, testing the mask alone for zero covers the pattern too: 4
    // and 4 pass, 4 and 3 fail, 0 and 0 fail.
    if (stRequest.stMask.ulDataSize != stRequest.stPattern.ulDataSize || stRequest.stMask.ulDataSize == 0) {
        return ERR_INVALID_MSG;
    }
    return STATUS_NOERROR;
}

// The mask and pattern lines are cut where a 120-character line ends.
void LogRepeatRequest(CApiFrame& frame, uint32_t ulChannelID, const SREPEAT_MSG_REQUEST& stRequest)
{
    // Leaves early so that the hex strings are not built when no trace is being written.
    if (!g_TraceLog.IsOpen()) {
        return;
    }
    frame.Log(TRACE_COMMENT, "ChannelID=%u ProtocolID=%u TimeInterval=%u Condition=%lu", ulChannelID,
              ChannelProtocol(ulChannelID), stRequest.ulTimeInterval, UL(stRequest.ulCondition));
    frame.Log(TRACE_COMMENT, "RepeatMsg Size %lu", UL(stRequest.stMessage.ulDataSize));
    frame.Log(TRACE_COMMENT, "RepeatMsg %s", HexBytes(stRequest.stMessage, stRequest.stMessage.ulDataSize).c_str());
    // One size line serves mask and pattern, because CheckRepeatRequest has already required their
    // sizes to be equal.
    frame.Log(TRACE_COMMENT, "Response Size %lu", UL(stRequest.stMask.ulDataSize));
    frame.Log(TRACE_COMMENT, "Response Mask %s", HexBytes(stRequest.stMask, stRequest.stMask.ulDataSize).c_str());
    frame.Log(TRACE_COMMENT, "Response Ptrn %s", HexBytes(stRequest.stPattern, stRequest.stPattern.ulDataSize).c_str());
}

// The channels whose SET_CONFIG also reaches their ISO 15765 logical channels.
bool CarriesIsoLogicalChannels(uint32_t ulProtocolID)
{
    switch (ulProtocolID) {
    case CAN:
    case 0x8004:
    case 0x8008:
    case 0x800F:
    case CAN_FD_PS:
        return true;
    default:
        break;
    }
    for (uint32_t ulBase : {0x9000u, 0x9300u, 0x9480u, 0x9880u}) {
        // The end is inclusive, giving twelve ids per base: 0x9000 to 0x900B match, 0x900C does
        // not.
        if (ulProtocolID >= ulBase && ulProtocolID <= ulBase + 11) {
            return true;
        }
    }
    return false;
}

// True for ids that have a slot in the block. DataStorage relies on it before it subtracts
// kDataStorageFirst, since an id outside the range would index past the array.
bool IsDataStorageParameter(uint32_t ulParameter)
{
    return ulParameter >= kDataStorageFirst && ulParameter < kDataStorageFirst + kDataStorageValues;
}

// Drops the cached block, so that the next get or set reads the adapter again instead of trusting
// values that may not match it.
void ForgetDataStorage()
{
    g_bDataStorageRead = false;
    std::memset(g_ulDataStorage, 0, sizeof(g_ulDataStorage));
}

// GET and SET of the data-storage block: the block is read from the adapter
// once and kept; a set writes the whole block back.
int32_t DataStorage(CApiFrame& frame, uint32_t ulIoctlID, const SCONFIG_LIST& stList)
{
    // One storage parameter in the list is enough to go on; a list with none is refused before the
    // adapter is touched. In a mixed list the other entries are skipped later without an error.
    bool bAnyListed = false;
    for (uint32_t i = 0; i < stList.ulNumOfParams; ++i) {
        bAnyListed = bAnyListed || IsDataStorageParameter(stList.pConfigPtr[i].ulParameter);
    }
    if (!bAnyListed) {
        return Answer(frame, ERR_NOT_SUPPORTED);
    }
    // A set needs this read as well: the whole block is written back, so the slots that the caller
    // did not list must first hold the adapter's values.
    if (!g_bDataStorageRead) {
        const uint32_t ulRead = g_pDevice->vDataStorage(kDataStorageGet, g_ulDataStorage, kDataStorageValues);
        // Only a set may start from an empty block. A get on an empty adapter takes the branch
        // below and returns ERR_BUFFER_EMPTY.
        if (ulRead == ERR_BUFFER_EMPTY && ulIoctlID == kDataStorageSet) {
            for (uint32_t& ulValue : g_ulDataStorage) {
                ulValue = kDataStorageEmpty;
            }
            frame.Log(TRACE_COMMENT, "First time Set Data Storage");
        } else if (ulRead != STATUS_NOERROR) {
            // The flag stays false after a failed read, so the next request tries the adapter
            // again.
            ForgetDataStorage();
            return static_cast<int32_t>(frame.FinishKeepText(ulRead));
        }
        g_bDataStorageRead = true;
    }
    for (uint32_t i = 0; i < stList.ulNumOfParams; ++i) {
        // A reference into the caller's array, because a get returns its values by writing them
        // there.
        SCONFIG& stParam = stList.pConfigPtr[i];
        if (!IsDataStorageParameter(stParam.ulParameter)) {
            continue;
        }
        uint32_t& ulStored = g_ulDataStorage[stParam.ulParameter - kDataStorageFirst];
        if (ulIoctlID == kDataStorageGet) {
            stParam.ulValue = ulStored;
        } else {
            // Entries are applied in list order, so when a parameter is listed twice the later
            // value is the one written to the adapter.
            ulStored = stParam.ulValue;
        }
        frame.Log(TRACE_COMMENT, "Parameter=%d, Value=%lu", static_cast<int>(stParam.ulParameter), UL(stParam.ulValue));
    }
    if (ulIoctlID == kDataStorageGet) {
        return Answer(frame, STATUS_NOERROR);
    }
    const uint32_t ulWrite = g_pDevice->vDataStorage(kDataStorageSet, g_ulDataStorage, kDataStorageValues);
    // The cache already holds the new values at this point, although the write failed; it is
    // dropped so that a later get does not report them as stored.
    if (ulWrite == ERR_FAILED) {
        ForgetDataStorage();
        SetLastErrorText("%s", kInternalError);
        return static_cast<int32_t>(frame.FinishKeepText(ERR_FAILED));
    }
    return Answer(frame, ulWrite);
}

// The channel route; SET_CONFIG on a channel that carries ISO 15765 logical
// channels goes on to each of them once, in list order.
int32_t ChannelIoctl(CApiFrame& frame, uint32_t ulChannelID, uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    // Used without a null test: PassThruIoctl calls this only after ChannelCheck has accepted the
    // id.
    CProtocolBase* pChannel = ChannelObject(ulChannelID);
    uint32_t ulResult = pChannel->vIoctl(ulIoctlID, pInput, pOutput);
    // The physical channel must accept the configuration first; if it refuses, no logical channel
    // is given it.
    if (ulResult == STATUS_NOERROR && ulIoctlID == SET_CONFIG && CarriesIsoLogicalChannels(pChannel->GetProtocolID()) &&
        pChannel->GetLogicalChannelList() != nullptr) {
        // The first child that fails ends the walk and its code becomes the answer. Nothing is
        // rolled back here: the physical channel and the earlier children have already carried out
        // the request.
        for (uint32_t ulChild : pChannel->GetLogicalChannelList()->ChannelIDs()) {
            CProtocolBase* pChild = ChannelObject(ulChild);
            ulResult = pChild != nullptr ? pChild->vIoctl(kPhysicalSetConfig, pInput, pOutput)
                                         : static_cast<uint32_t>(ERR_INVALID_CHANNEL_ID);
            if (ulResult != STATUS_NOERROR) {
                break;
            }
        }
    }
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    return static_cast<int32_t>(frame.FinishWithEnd(STATUS_NOERROR));
}

}  // namespace

// The resource is judged before the device, so a wrong pin count answers ERR_PIN_INVALID even when
// the device id is wrong too. Pin number and voltage are passed to the device without a range
// check here.
KVX_EXPORT int32_t KVX_API PassThruSetProgrammingVoltage(uint32_t ulDeviceID, RESOURCE_STRUCT stResource,
                                                         uint32_t ulVoltage)
{
    CApiFrame frame("PassThruSetProgrammingVoltage()");
    // When entry is refused the call returns directly and not through Answer, which would release
    // a frame that was not entered.
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    if (stResource.ulConnector != 1 || stResource.ulNumOfResources != 1) {
        return Answer(frame, ERR_PIN_INVALID);
    }
    if (stResource.pulResourceListPtr == nullptr) {
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    const uint32_t ulPin = stResource.pulResourceListPtr[0];
    frame.Log(TRACE_COMMENT, "Device Id %lu Start Pin %lu Voltage %lu", UL(ulDeviceID), UL(ulPin), UL(ulVoltage));
    // The null test has to come before vIsDeviceConnected below, which is called through the
    // pointer.
    if (ulDeviceID != g_ulLastDeviceID || g_pDevice == nullptr) {
        return Answer(frame, ERR_INVALID_DEVICE_ID);
    }
    if (!g_pDevice->vIsDeviceConnected(true)) {
        return Answer(frame, ERR_DEVICE_NOT_CONNECTED);
    }
    const uint32_t ulResult = g_pDevice->vProgrammingVoltage(ulDeviceID, ulPin, ulVoltage);
    if (ulResult == STATUS_NOERROR) {
        // A success is reported twice, the second time with the end line.
        frame.Log(TRACE_COMMENT, "returned 0x%02X", ulResult);
    }
    return static_cast<int32_t>(frame.FinishWithEnd(ulResult));
}

// The control target is a device id or a channel id, depending on the route of the ioctl. The
// checks run in a fixed order that decides which error a caller with several mistakes sees: device
// id, device state, ioctl id, pointers, contents of the input, and the channel id last.
KVX_EXPORT int32_t KVX_API PassThruIoctl(uint32_t ulControlTarget, uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    CApiFrame frame("PassThruIoctl()");
    frame.Log(TRACE_COMMENT, "Start ulChannelID %lu IoctlID %d", UL(ulControlTarget), static_cast<int>(ulIoctlID));
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    const SIoctlRoute route = RouteOf(ulIoctlID);
    // DeviceAnyId is left out here, which is what exempts it from the id comparison. For the
    // channel route the target is a channel id and is checked further down.
    const bool bDeviceId = route.eRoute == EIoctlRoute::Device || route.eRoute == EIoctlRoute::DataStorage;
    if (bDeviceId && ulControlTarget != g_ulLastDeviceID) {
        return Answer(frame, ERR_INVALID_DEVICE_ID);
    }
    // Runs for each route, even for unknown ioctl ids: without a connected device the caller gets
    // the device error and not ERR_INVALID_IOCTL_ID.
    uint32_t ulCheck = DeviceCheck(ERR_INVALID_DEVICE_ID);
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    if (route.eRoute == EIoctlRoute::NotSupported) {
        return Answer(frame, ERR_NOT_SUPPORTED);
    }
    if (route.eRoute == EIoctlRoute::Invalid) {
        return Answer(frame, ERR_INVALID_IOCTL_ID);
    }
    // The input is judged before the output.
    ulCheck = CheckPointer(route.eInput, pInput);
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = CheckPointer(route.eOutput, pOutput);
    }
    if (ulCheck == STATUS_NOERROR && ulIoctlID == READ_PIN_VOLTAGE) {
        ulCheck = CheckBatteryPin(*static_cast<const RESOURCE_STRUCT*>(pInput));
    }
    if (ulCheck == STATUS_NOERROR && route.eRoute == EIoctlRoute::DataStorage) {
        const auto* pList = static_cast<const SCONFIG_LIST*>(pInput);
        // Answered on the spot, because ERR_FAILED keeps the text set just before. A zero count is
        // found before a null list, so a request with both gets this answer.
        if (pList->ulNumOfParams == 0) {
            SetLastErrorText("Invalid NumOfParams value");
            return Answer(frame, ERR_FAILED);
        }
        if (pList->pConfigPtr == nullptr) {
            ulCheck = ERR_NULL_PARAMETER;
        }
    }
    if (ulCheck == STATUS_NOERROR && ulIoctlID == PROTOCOLBASE_IOCTL_START_REPEAT) {
        const auto* pRequest = static_cast<const SREPEAT_MSG_REQUEST*>(pInput);
        ulCheck = CheckRepeatRequest(*pRequest);
        // Logged only after the sizes have passed the checks; a refused request leaves no repeat
        // lines in the trace.
        if (ulCheck == STATUS_NOERROR) {
            LogRepeatRequest(frame, ulControlTarget, *pRequest);
        }
    }
    // Comes after the pointer checks, so a bad pointer on an unknown channel reports the pointer.
    // ChannelIoctl depends on this check for a non-null channel object.
    if (ulCheck == STATUS_NOERROR && route.eRoute == EIoctlRoute::Channel) {
        ulCheck = ChannelCheck(ulControlTarget);
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    switch (route.eRoute) {
    case EIoctlRoute::Channel:
        return ChannelIoctl(frame, ulControlTarget, ulIoctlID, pInput, pOutput);
    case EIoctlRoute::DataStorage:
        return DataStorage(frame, ulIoctlID, *static_cast<const SCONFIG_LIST*>(pInput));
    // Only Device and DeviceAnyId arrive here; NotSupported and Invalid were answered above.
    default:
        break;
    }
    // The device itself, connection index 0.
    const uint32_t ulResult = g_pDevice->vIoctl(0, ulIoctlID, pInput, pOutput);
    // A general failure gets the fixed text and other results the text of their code. It is set
    // here because FinishKeepText leaves the last-error text alone.
    if (ulResult == ERR_FAILED) {
        SetLastErrorText("%s", kInternalError);
    } else {
        SetLastErrorFromCode(ulResult);
    }
    return static_cast<int32_t>(frame.FinishKeepText(ulResult));
}
