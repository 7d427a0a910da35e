// The J2534 v05.00 exports and the vendor exports. Each runs in the export
// frame (CApiFrame). The device and channel layers are reached through
// g_pDevice and the channel manager; where a call would need them and they
// are not part of the build, the export answers "not supported".
#include "common/TextField.h"
#include "j2534/J2534Main.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/LogCall.h"
#include "common/TraceLogFile.h"
#include "common/ProtocolBase.h"
#include "common/ProtocolManager.h"
#include "device/DeviceBase.h"
#include "device/DeviceNextGen.h"
#include "device/DeviceRecords.h"
#include "j2534/ApiFrame.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SharedFlag.h"

// ---- Process-wide state --------------------------------------------------
CDeviceBase* g_pDevice = nullptr;
std::mutex g_deviceLifetimeLock;
uint32_t g_ulLastDeviceID = 100;
uint32_t g_ulLegacyDeviceID = 0;
bool g_bScanDone = false;
uint32_t j2534_device_count = 0;
uint32_t j2534_device_count_traverse = 0;
SDEVICE g_stDeviceList[kMaxScannedDevices] = {};
bool g_bDataStorageRead = false;
uint32_t g_ulDataStorage[kDataStorageValues] = {};

namespace {

// The product version that the version reader finds in this library's file.
const char kVersionMarker[] = "KVX-PRODUCT-VERSION:3.06";
constexpr size_t kMarkerPrefixLength = sizeof("KVX-PRODUCT-VERSION:") - 1;
constexpr size_t kDescriptionSize = 80;   // the caller's last-error buffer
constexpr size_t kMessageDataBytes = 15;  // data bytes shown per traced message

}  // namespace

plat::CSharedFlag& DeviceOpenFlag()
{
    // Used under the API mutex only.
    if (!g_pDeviceOpenFlag) {
        g_pDeviceOpenFlag = std::make_unique<plat::CSharedFlag>(plat::CSharedFlag::DefaultName());
    }
    return *g_pDeviceOpenFlag;
}

namespace {

const char* ProductVersion()
{
    return kVersionMarker + kMarkerPrefixLength;
}

void OpenTraceLog()
{
    if (!g_strTraceLogFile.empty()) {
        g_TraceLog.Open(g_strTraceLogFile, static_cast<int32_t>(theApp.m_stConfig.Logging),
                        theApp.m_stConfig.FunctionLibrary, theApp.m_stConfig.LoggingSizeMaxKB);
    }
}

unsigned long UL(uint32_t ulValue)
{
    return static_cast<unsigned long>(ulValue);
}

// The data bytes of a message as "%02X " each: at most ulMaxBytes of them,
// as many as fit a 120-character line, never past the message's buffer.
std::string HexBytes(const PASSTHRU_MSG& msg, uint32_t ulMaxBytes)
{
    char szLine[120] = {0};
    size_t nUsed = 0;
    if (msg.pucDataBuffer != nullptr) {
        for (uint32_t i = 0; i < ulMaxBytes && i < msg.ulDataSize && i < msg.ulDataBufferSize &&
                             nUsed + 3 < sizeof(szLine);
             ++i) {
            nUsed += static_cast<size_t>(
                std::snprintf(szLine + nUsed, sizeof(szLine) - nUsed, "%02X ", msg.pucDataBuffer[i]));
        }
    }
    return szLine;
}

// The data line of a traced message: up to 15 bytes "%02X ", never past the
// message's buffer, and "..." when it holds 15 bytes or more.
void LogMessageData(CApiFrame& frame, const PASSTHRU_MSG& msg)
{
    if (msg.ulDataSize == 0 || msg.pucDataBuffer == nullptr) {
        return;
    }
    const char* pszMore = msg.ulDataSize >= kMessageDataBytes ? "..." : "";
    frame.Log(TRACE_COMMENT, "%s%s", HexBytes(msg, kMessageDataBytes).c_str(), pszMore);
}

// ---- Protocol-id groups of the connect-flag rules --------------------------
bool InNumbered(uint32_t ulId, uint32_t ulBase, uint32_t ulCount = 12)
{
    return ulId >= ulBase && ulId < ulBase + ulCount;
}

bool IsKLineGroup(uint32_t ulId)
{
    return ulId == 3 || ulId == 4 || ulId == 0x8002 || ulId == 0x8003;
}

bool IsCanFamilyGroup(uint32_t ulId)
{
    switch (ulId) {
    case 5: case 6: case 0x8004: case 0x8005: case 0x8007: case 0x8008: case 0x800F: case 0x8010:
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
    return ulId == 0x8011 || ulId == 0x8012 || InNumbered(ulId, 0x9880) || InNumbered(ulId, 0x9900);
}

bool IsAdapterSpecific(uint32_t ulId)
{
    return ulId == 0x8013 || ulId == 0x8015;
}

// The connect-flag rules: STATUS_NOERROR when the flags pass (with 0x800 set
// for the CAN family), else ERR_INVALID_FLAGS or ERR_NOT_SUPPORTED.
uint32_t CheckConnectFlags(uint32_t ulProtocolID, uint32_t& ulFlags)
{
    const uint32_t ulGiven = ulFlags;
    if ((ulGiven & 0x20000) != 0 && !IsAdapterSpecific(ulProtocolID)) {
        return ERR_INVALID_FLAGS;
    }
    if ((ulGiven & 0x10000) != 0 && !IsJ1939Group(ulProtocolID) && !IsAdapterSpecific(ulProtocolID)) {
        return ERR_INVALID_FLAGS;
    }
    if ((ulGiven & 0x1000) != 0 && !IsKLineGroup(ulProtocolID)) {
        return ERR_INVALID_FLAGS;
    }
    if (IsCanFamilyGroup(ulProtocolID)) {
        ulFlags |= 0x800;
    } else if (!IsTp20Group(ulProtocolID) && !IsCanFdGroup(ulProtocolID) && (ulGiven & 0x800) != 0) {
        return ERR_INVALID_FLAGS;
    }
    if ((ulGiven & 0x200) != 0 && !IsKLineGroup(ulProtocolID) && !IsUartGroup(ulProtocolID)) {
        return ERR_INVALID_FLAGS;
    }
    const bool bCanIds = IsCanFamilyGroup(ulProtocolID) || IsJ1939Group(ulProtocolID) ||
                         IsTp20Group(ulProtocolID) || IsCanFdGroup(ulProtocolID);
    if ((ulGiven & 0x100) != 0 && !bCanIds) {
        return ERR_INVALID_FLAGS;
    }
    if ((ulGiven & 0x100) == 0 && IsJ1939Group(ulProtocolID)) {
        return ERR_NOT_SUPPORTED;
    }
    if ((ulGiven & 0x100) != 0 && (ulGiven & 0x800) == 0 && IsTp20Group(ulProtocolID)) {
        return ERR_NOT_SUPPORTED;
    }
    return STATUS_NOERROR;
}

// ---- Routing of PassThruIoctl -------------------------------------------
enum class EIoctlRoute { Channel, Device, DeviceAnyId, DataStorage, NotSupported, Invalid };
enum class EPointer { Any, Required, MustBeNull };

struct SIoctlRoute {
    EIoctlRoute eRoute;
    EPointer eInput;
    EPointer eOutput;
};

SIoctlRoute RouteOf(uint32_t ulIoctlID)
{
    using R = EIoctlRoute;
    using P = EPointer;
    switch (ulIoctlID) {
    case 1: case 2: case 0xC: case 0xD: case 0x8009: case 0x8011: case 0x8012: case 0x8020: case 0x8022:
        return {R::Channel, P::Any, P::MustBeNull};
    case 4: case 5: case 6: case 0x800A: case 0x800B: case 0x10100: case 0x10104: case 0x10105:
        return {R::Channel, P::Any, P::Any};
    case 7: case 8: case 9: case 0xA: case 0xB:
        return {R::Channel, P::MustBeNull, P::MustBeNull};
    case 0x8021: case 0x8023: case 0x8024: case 0x8025: case 0x8026:
        return {R::Channel, P::MustBeNull, P::Any};
    case 0x8004: case 0x8005:
        return {R::Channel, P::Required, P::Required};
    case 0x8006:
        return {R::Channel, P::Required, P::MustBeNull};
    case 0x800F:
        return {R::Channel, P::MustBeNull, P::Required};
    case 3: case 0x800D: case 0x8010: case 0x10006:
        return {R::Device, P::Required, P::Required};
    case 0x8007: case 0x8008:
        return {R::DataStorage, P::Required, P::MustBeNull};
    case 0x800C: case 0x10002: case 0x10003: case 0x10007:
        return {R::Device, P::MustBeNull, P::Required};
    case 0x10000: case 0x10001:
        return {R::Device, P::Required, P::MustBeNull};
    case 0x10004: case 0x10005:
        return {R::Device, P::MustBeNull, P::MustBeNull};
    case 0x10101:
        return {R::DeviceAnyId, P::MustBeNull, P::Required};
    case 0xE: case 0xF:
        return {R::NotSupported, P::Any, P::Any};
    default:
        return {R::Invalid, P::Any, P::Any};
    }
}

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

// ---- The system lines of PassThruOpen -------------------------------------
std::string GetRegistryString(plat::RegRoot eRoot, const char* pszPath, const char* pszName)
{
    plat::CRegKey key;
    std::string strValue;
    if (!key.Open(eRoot, pszPath) || !key.QueryString(pszName, strValue)) {
        return std::string();
    }
    if (strValue.size() > 255) {
        strValue.resize(255);
    }
    return strValue;
}

std::string GetCpuSpeedText()
{
    plat::CRegKey key;
    if (!key.Open(plat::RegRoot::LocalMachine, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")) {
        LogMainTrace(CApiFrame::kSourceFile, "GetCpuSpeedText()", TRACE_ERROR, "Processor key not available");
        return "N/A";
    }
    uint32_t ulMHz = 0;
    key.QueryDword("~MHz", ulMHz);
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%4.2f GHz", static_cast<double>(static_cast<float>(ulMHz) / 1000.0f));
    return szText;
}

void LogSystemLines(CApiFrame& frame)
{
    if (!g_TraceLog.IsOpen()) {
        return;
    }
    std::string strCommandLine = plat::GetCommandLine();
    if (strCommandLine.size() > 100) {
        strCommandLine.resize(100);
    }
    std::string strOs = GetRegistryString(plat::RegRoot::LocalMachine,
                                          "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName");
    if (strOs.empty()) {
        strOs = plat::GetOsName();
    }
    const double dGigabytes = static_cast<double>(plat::GetInstalledMemoryKB() >> 20);
    frame.Log(TRACE_COMMENT, "Process %s OS Name: %s Cpu String: %s Processor Frequency: %s RAM: %4.2f GB",
              strCommandLine.c_str(), strOs.c_str(), plat::GetCpuBrand().c_str(), GetCpuSpeedText().c_str(),
              dGigabytes);
    frame.Log(TRACE_COMMENT, "The process is not running under WOW64.");
}

// Refuses (or answers) through the frame: the text of the code (ERR_FAILED
// keeps the text of the layer that failed), the "returned" line, the release.
int32_t Answer(CApiFrame& frame, uint32_t ulResult)
{
    return static_cast<int32_t>(frame.Finish(ulResult));
}

int32_t NotSupported(CApiFrame& frame)
{
    // The device and channel layers that serve this call are not part of
    // this build.
    return Answer(frame, ERR_NOT_SUPPORTED);
}

// The device checks of the channel exports: no device object answers
// ulNoDevice (ERR_INVALID_DEVICE_ID; ERR_DEVICE_NOT_OPEN for the
// logical-channel and select exports), a device that is not connected
// ERR_DEVICE_NOT_CONNECTED; STATUS_NOERROR when both pass.
uint32_t DeviceCheck(uint32_t ulNoDevice)
{
    if (g_pDevice == nullptr) {
        return ulNoDevice;
    }
    if (!g_pDevice->vIsDeviceConnected(true)) {
        return ERR_DEVICE_NOT_CONNECTED;
    }
    return STATUS_NOERROR;
}

// ERR_INVALID_CHANNEL_ID when the id names no channel of the channel manager.
uint32_t ChannelCheck(uint32_t ulChannelID)
{
    return g_ProtocolManager.IsValidChannel(ulChannelID) ? STATUS_NOERROR : ERR_INVALID_CHANNEL_ID;
}

// The protocol id of a channel for the trace lines; 0 for an id that names
// no channel.
uint32_t ChannelProtocol(uint32_t ulChannelID)
{
    return g_ProtocolManager.IsValidChannel(ulChannelID) ? g_ProtocolManager.m_enProtocolID[ulChannelID] : 0;
}

// A message whose data does not fit its own buffer.
bool Overfilled(const PASSTHRU_MSG& msg)
{
    return msg.ulDataSize > msg.ulDataBufferSize;
}

// The input of the battery-voltage ioctl: connector 1 with the one pin 16.
uint32_t CheckBatteryPin(const RESOURCE_STRUCT& stResource)
{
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
    if (stRequest.ulTimeInterval < 5 || stRequest.ulTimeInterval > 65535) {
        return ERR_INVALID_TIME_INTERVAL;
    }
    if (stRequest.ulCondition > 1) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    if (stRequest.stMessage.ulDataSize < 1 || stRequest.stMessage.ulDataSize > 12) {
        return ERR_INVALID_MSG;
    }
    if (stRequest.stMask.ulDataSize != stRequest.stPattern.ulDataSize || stRequest.stMask.ulDataSize == 0) {
        return ERR_INVALID_MSG;
    }
    return STATUS_NOERROR;
}

void LogRepeatRequest(CApiFrame& frame, uint32_t ulChannelID, const SREPEAT_MSG_REQUEST& stRequest)
{
    if (!g_TraceLog.IsOpen()) {
        return;
    }
    frame.Log(TRACE_COMMENT, "ChannelID=%u ProtocolID=%u TimeInterval=%u Condition=%lu", ulChannelID,
              ChannelProtocol(ulChannelID), stRequest.ulTimeInterval, UL(stRequest.ulCondition));
    frame.Log(TRACE_COMMENT, "RepeatMsg Size %lu", UL(stRequest.stMessage.ulDataSize));
    frame.Log(TRACE_COMMENT, "RepeatMsg %s", HexBytes(stRequest.stMessage, stRequest.stMessage.ulDataSize).c_str());
    frame.Log(TRACE_COMMENT, "Response Size %lu", UL(stRequest.stMask.ulDataSize));
    frame.Log(TRACE_COMMENT, "Response Mask %s", HexBytes(stRequest.stMask, stRequest.stMask.ulDataSize).c_str());
    frame.Log(TRACE_COMMENT, "Response Ptrn %s", HexBytes(stRequest.stPattern, stRequest.stPattern.ulDataSize).c_str());
}

// The device-text family: pfnOperation is the device operation that reads
// (or writes) the text; pszSuccess is the success line with the text.
template <typename TText>
int32_t DeviceText(const char* pszFunction, uint32_t ulDeviceID, char* pszText, bool bLogIdFirst, bool bNullNoLine,
                   uint32_t (CDeviceBase::*pfnOperation)(uint32_t, TText*), const char* pszSuccess)
{
    CApiFrame frame(pszFunction);
    frame.Start();
    if (bLogIdFirst) {
        frame.Log(TRACE_COMMENT, "ulDeviceID %lu", UL(ulDeviceID));
    }
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    if (!bLogIdFirst) {
        frame.Log(TRACE_COMMENT, "ulDeviceID %lu", UL(ulDeviceID));
    }
    if (ulDeviceID != g_ulLastDeviceID || g_pDevice == nullptr) {
        return Answer(frame, ERR_INVALID_DEVICE_ID);
    }
    if (!g_pDevice->vIsDeviceConnected(true)) {
        return Answer(frame, ERR_DEVICE_NOT_CONNECTED);
    }
    if (pszText == nullptr) {
        if (bNullNoLine) {
            SetLastErrorFromCode(ERR_NULL_PARAMETER);
            frame.Release();
            return ERR_NULL_PARAMETER;
        }
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    const uint32_t ulResult = (g_pDevice->*pfnOperation)(ulDeviceID, pszText);
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    frame.Log(TRACE_COMMENT, pszSuccess, pszText);
    return Answer(frame, STATUS_NOERROR);
}

}  // namespace

// ---- Device discovery, open and close ------------------------------------

KVX_EXPORT int32_t KVX_API PassThruScanForDevices(uint32_t* pulDeviceCount)
{
    CApiFrame frame("PassThruScanForDevices()");
    OpenTraceLog();
    frame.Start();
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    // Cleared under the API mutex: a scan refused with ERR_CONCURRENT_API_CALL
    // leaves the list of the call in progress alone.
    g_bScanDone = false;
    j2534_device_count = 0;
    j2534_device_count_traverse = 0;
    if (pulDeviceCount == nullptr) {
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    // The discovery runs on a temporary device object, which closes what
    // the discovery opened when it goes.
    std::unique_ptr<CDeviceNextGen> pDevice(new (std::nothrow) CDeviceNextGen(&g_TraceLog, &g_DataLog));
    if (!pDevice) {
        frame.Log(TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(ERR_FAILED));
        frame.Release();
        return ERR_FAILED;
    }
    std::vector<SDISCOVERED_DEVICE> vecDevices;
    if (pDevice->vDiscoverDevices(1, PORT_TYPE_ANY, vecDevices) != STATUS_NOERROR) {
        frame.Log(TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(ERR_FAILED));
        pDevice.reset();
        frame.Release();
        return ERR_FAILED;
    }
    g_bScanDone = true;
    for (const SDISCOVERED_DEVICE& device : vecDevices) {
        if (j2534_device_count >= kMaxScannedDevices) {
            break;
        }
        SDEVICE& stDevice = g_stDeviceList[j2534_device_count];
        std::memset(&stDevice, 0, sizeof(stDevice));
        CopyText(stDevice.szDeviceName, device.szDisplayName);
        stDevice.ulDeviceAvailable = 0;
        stDevice.ulDeviceDLLFWStatus = 0;
        const bool bBluetooth = device.ulPortType == PORT_TYPE_BLUETOOTH;
        stDevice.ulDeviceConnectMedia = bBluetooth ? 1 : 2;
        stDevice.ulDeviceConnectSpeed = bBluetooth ? 921600 : 115200;
        stDevice.ulDeviceSignalQuality = 0xFFFFFFFFu;
        stDevice.ulDeviceSignalStrength = 0xFFFFFFFFu;
        frame.Log(TRACE_DATA,
                  "i = %lu DeviceName %s DeviceAvailable %lu DeviceDLLFWStatus %lu DeviceConnectMedia %lu "
                  "DeviceConnectSpeed %lu DeviceSignalQuality %lu DeviceSignalStrength %lu",
                  UL(j2534_device_count), stDevice.szDeviceName, UL(stDevice.ulDeviceAvailable),
                  UL(stDevice.ulDeviceDLLFWStatus), UL(stDevice.ulDeviceConnectMedia),
                  UL(stDevice.ulDeviceConnectSpeed), UL(stDevice.ulDeviceSignalQuality),
                  UL(stDevice.ulDeviceSignalStrength));
        ++j2534_device_count;
    }
    pDevice.reset();
    *pulDeviceCount = j2534_device_count;
    frame.Log(TRACE_COMMENT, "pDeviceCount %lu", UL(j2534_device_count));
    return static_cast<int32_t>(frame.FinishWithEnd(STATUS_NOERROR));
}

KVX_EXPORT int32_t KVX_API PassThruGetNextDevice(SDEVICE* pstDevice)
{
    CApiFrame frame("PassThruGetNextDevice()");
    OpenTraceLog();
    frame.Start();
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    if (pstDevice == nullptr) {
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    frame.Log(TRACE_DATA, "j2534_device_count %lu j2534_device_count_traverse %lu", UL(j2534_device_count),
              UL(j2534_device_count_traverse));
    if (j2534_device_count == 0) {
        return Answer(frame, ERR_BUFFER_EMPTY);
    }
    if (j2534_device_count_traverse >= j2534_device_count || j2534_device_count_traverse >= kMaxScannedDevices) {
        return Answer(frame, ERR_EXCEEDED_LIMIT);
    }
    const SDEVICE& stDevice = g_stDeviceList[j2534_device_count_traverse];
    std::memcpy(pstDevice, &stDevice, sizeof(SDEVICE));
    frame.Log(TRACE_DATA,
              "DeviceName %s DeviceAvailable %lu DeviceDLLFWStatus %lu DeviceConnectMedia %lu DeviceConnectSpeed %lu "
              "DeviceSignalQuality %lu DeviceSignalStrength %lu",
              stDevice.szDeviceName, UL(stDevice.ulDeviceAvailable), UL(stDevice.ulDeviceDLLFWStatus),
              UL(stDevice.ulDeviceConnectMedia), UL(stDevice.ulDeviceConnectSpeed),
              UL(stDevice.ulDeviceSignalQuality), UL(stDevice.ulDeviceSignalStrength));
    ++j2534_device_count_traverse;
    return static_cast<int32_t>(frame.FinishWithEnd(STATUS_NOERROR));
}

KVX_EXPORT int32_t KVX_API PassThruOpen(void* pName, uint32_t* pulDeviceID)
{
    CApiFrame frame("PassThruOpen()");
    OpenTraceLog();
    if (theApp.m_stConfig.Logging != 0) {
        LogSystemLines(frame);
    }
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    frame.Start();
    if (pName == nullptr) {
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    frame.Log(TRACE_COMMENT, "pName %s", static_cast<const char*>(pName));
    if (!theApp.m_bConfigRead) {
        frame.Log(TRACE_ERROR, "Registry not available or incorrect entries");
        SetLastErrorText("Main : Registry not available or incorrect entries");
        frame.Release();
        return ERR_FAILED;
    }
    if (g_pDevice != nullptr) {
        if (g_pDevice->vIsDeviceConnected(true)) {
            return Answer(frame, ERR_DEVICE_IN_USE);
        }
        return static_cast<int32_t>(frame.FinishKeepText(ERR_DEVICE_NOT_CONNECTED));
    }
    if (DeviceOpenFlag().Get() != 0) {
        return Answer(frame, ERR_DEVICE_IN_USE);
    }
    if (pulDeviceID == nullptr) {
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    CDeviceNextGen* pDevice = new (std::nothrow) CDeviceNextGen(&g_TraceLog, &g_DataLog);
    if (pDevice == nullptr) {
        frame.Log(TRACE_ERROR, "Device KVX not created");
        SetLastErrorText("Main : Device KVX not created");
        frame.Release();
        return ERR_FAILED;
    }
    {
        std::lock_guard<std::mutex> lock(g_deviceLifetimeLock);
        g_pDevice = pDevice;
    }
    const auto DropDevice = []() {
        std::lock_guard<std::mutex> lock(g_deviceLifetimeLock);
        delete g_pDevice;
        g_pDevice = nullptr;
    };
    auto pRequest = std::make_unique<SOPEN_DEVICE_REQUEST>();
    std::memset(pRequest.get(), 0, sizeof(SOPEN_DEVICE_REQUEST));
    pRequest->lModelSelector = 1;
    CopyText(pRequest->szApiVersion, theApp.m_stConfig.APIVersion);
    CopyText(pRequest->szLibraryVersion, theApp.m_stConfig.ProductVersion);
    CopyText(pRequest->szBluetoothPort, theApp.m_stConfig.szBTPortName);
    CopyText(pRequest->szDeviceName, static_cast<const char*>(pName));
    if (!g_bScanDone || j2534_device_count == 0) {
        // An application scans, and finds an adapter, before it opens one.
        frame.Log(TRACE_ERROR, "No device detected");
        DropDevice();
        return static_cast<int32_t>(frame.FinishKeepText(ERR_DEVICE_NOT_CONNECTED));
    }
    const uint32_t ulResult = pDevice->vOpenDevice(pRequest.get());
    if (ulResult != STATUS_NOERROR) {
        DropDevice();
        return Answer(frame, ulResult);
    }
    *pulDeviceID = ++g_ulLastDeviceID;
    {
        char szFirmware[80] = {0};
        char szLibrary[80] = {0};
        char szApi[80] = {0};
        PassThruReadVersion(*pulDeviceID, szFirmware, szLibrary, szApi);
    }
    frame.Log(TRACE_COMMENT, "returned 0x%02X *pulDeviceID=%lu", 0u, UL(*pulDeviceID));
    theApp.StartDataLoggingThread();
    g_bDataStorageRead = false;
    std::memset(g_ulDataStorage, 0, sizeof(g_ulDataStorage));
    DeviceOpenFlag().Set(1);
    SetLastErrorFromCode(STATUS_NOERROR);
    frame.Release();
    return STATUS_NOERROR;
}

KVX_EXPORT int32_t KVX_API PassThruClose(uint32_t ulDeviceID)
{
    CApiFrame frame("PassThruClose()");
    frame.Start();
    frame.Log(TRACE_DATA, "ulDeviceID=%u", ulDeviceID);
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    if (ulDeviceID == 0) {
        return Answer(frame, ERR_DEVICE_NOT_OPEN);
    }
    if (ulDeviceID != g_ulLastDeviceID || g_pDevice == nullptr) {
        return Answer(frame, ERR_INVALID_DEVICE_ID);
    }
    theApp.SignalDataLogClose();
    const uint32_t ulResult = g_pDevice->vIsDeviceConnected(false) ? STATUS_NOERROR : ERR_DEVICE_NOT_CONNECTED;
    for (uint32_t ulChannelID = 1; ulChannelID <= PROTOCOL_MANAGER_MAX_ID; ++ulChannelID) {
        CProtocolBase* pChannel = g_ProtocolManager.m_pProtocolObj[ulChannelID];
        if (pChannel != nullptr) {
            pChannel->vDisconnect(false);
            g_ProtocolManager.DeleteProtocolObj(ulChannelID);
        }
    }
    {
        // The data-logging thread uses the device under this lock.
        std::lock_guard<std::mutex> lock(g_deviceLifetimeLock);
        g_pDevice->vCloseDevice();
        delete g_pDevice;
        g_pDevice = nullptr;
    }
    frame.Log(ulResult == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X", ulResult);
    if (g_TraceLog.IsOpen()) {
        g_TraceLog.Close();
    }
    DeviceOpenFlag().Set(0);
    SetLastErrorFromCode(ulResult);
    frame.Release();
    return static_cast<int32_t>(ulResult);
}

void ClosePassThruOnExit()
{
    if (g_pDevice != nullptr) {
        PassThruClose(g_ulLastDeviceID);
    }
}

void SetDeviceDataLogging(uint32_t ulOn)
{
    std::lock_guard<std::mutex> lock(g_deviceLifetimeLock);
    if (g_pDevice == nullptr) {
        return;
    }
    g_pDevice->vSetDataLogging(ulOn != 0);
}

// ---- Physical channels ---------------------------------------------------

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
    frame.Log(TRACE_DATA, "ResourceStruct.Connector=%u ResourceStruct.NumOfResources=%u", stResource.ulConnector,
              stResource.ulNumOfResources);
    if (g_TraceLog.IsOpen()) {
        const int32_t lCount = static_cast<int32_t>(stResource.ulNumOfResources);
        for (int32_t i = 0; i < lCount; ++i) {
            frame.Log(TRACE_DATA, "ResourceStruct.ResourceListPtr[%lu]=0x%X", static_cast<unsigned long>(i),
                      stResource.pulResourceListPtr[i]);
        }
    }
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
    return NotSupported(frame);
}

KVX_EXPORT int32_t KVX_API PassThruDisconnect(uint32_t ulChannelID)
{
    CApiFrame frame("PassThruDisconnect()");
    frame.Start();
    frame.Log(TRACE_DATA, "ulChannelID=%u", ulChannelID);
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulCheck = DeviceCheck(ERR_INVALID_DEVICE_ID);
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = ChannelCheck(ulChannelID);
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    return NotSupported(frame);
}

// ---- Messages, filters, periodic messages and ioctls ---------------------

KVX_EXPORT int32_t KVX_API PassThruReadMsgs(uint32_t ulChannelID, PASSTHRU_MSG* pMsg, uint32_t* pulNumMsgs,
                                            uint32_t ulTimeout)
{
    CApiFrame frame("PassThruReadMsgs()");
    frame.Start();
    if (pulNumMsgs != nullptr) {
        frame.Log(TRACE_COMMENT, "Channel %lu NumMsg %lu Timeout %lu", UL(ulChannelID), UL(*pulNumMsgs),
                  UL(ulTimeout));
    }
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulCheck = DeviceCheck(ERR_INVALID_DEVICE_ID);
    if (ulCheck == STATUS_NOERROR && (pMsg == nullptr || pulNumMsgs == nullptr)) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    if (*pulNumMsgs == 0) {
        return Answer(frame, STATUS_NOERROR);
    }
    ulCheck = ChannelCheck(ulChannelID);
    if (ulCheck == STATUS_NOERROR && !g_pDevice->vIsChannelReadable(ulChannelID)) {
        ulCheck = ERR_PIN_INVALID;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    return NotSupported(frame);
}

KVX_EXPORT int32_t KVX_API PassThruQueueMsgs(uint32_t ulChannelID, PASSTHRU_MSG* pMsg, uint32_t* pulNumMsgs)
{
    CApiFrame frame("PassThruQueueMsgs()");
    frame.Start();
    if (pulNumMsgs != nullptr) {
        // The channel's protocol id comes from the channel manager.
        frame.Log(TRACE_COMMENT, "ChannelID=%u ProtocolID=%u pulNumMsgs %lu", ulChannelID,
                  ChannelProtocol(ulChannelID), UL(*pulNumMsgs));
        if (pMsg != nullptr && g_TraceLog.IsOpen()) {
            for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
                frame.Log(TRACE_COMMENT, "ulProtocolID 0x%X Tx Flag 0x%X ulDataSize %lu ulDataBufferSize %lu MsgHandle %lu",
                          pMsg[i].ulProtocolID, pMsg[i].ulTxFlags, UL(pMsg[i].ulDataSize),
                          UL(pMsg[i].ulDataBufferSize), UL(pMsg[i].ulMsgHandle));
                LogMessageData(frame, pMsg[i]);
            }
        }
    }
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulCheck = STATUS_NOERROR;
    if (g_pDevice == nullptr) {
        ulCheck = ERR_INVALID_DEVICE_ID;
    } else if (g_ulLastDeviceID == 100) {
        ulCheck = ERR_DEVICE_NOT_OPEN;
    } else if (!g_pDevice->vIsDeviceConnected(true)) {
        ulCheck = ERR_DEVICE_NOT_CONNECTED;
    } else if (pMsg == nullptr || pulNumMsgs == nullptr) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    if (*pulNumMsgs == 0) {
        SetLastErrorText("Main : Invalid NumMsgs value");
        return Answer(frame, ERR_FAILED);
    }
    ulCheck = ChannelCheck(ulChannelID);
    for (uint32_t i = 0; ulCheck == STATUS_NOERROR && i < *pulNumMsgs; ++i) {
        if (Overfilled(pMsg[i])) {
            ulCheck = ERR_INVALID_MSG;
        }
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    return NotSupported(frame);
}

KVX_EXPORT int32_t KVX_API PassThruStartPeriodicMsg(uint32_t ulChannelID, PASSTHRU_MSG* pMsg, uint32_t* pulMsgID,
                                                    uint32_t ulTimeInterval)
{
    CApiFrame frame("PassThruStartPeriodicMsg()");
    frame.Start();
    if (pMsg != nullptr) {
        frame.Log(TRACE_COMMENT,
                  "ChannelID=%u ProtocolID=%u TimeInterval=%u ulProtocolID 0x%X ulDataSize %lu ulTxFlags 0x%X "
                  "ulDataBufferSize %lu MsgHandle %lu",
                  ulChannelID, ChannelProtocol(ulChannelID), ulTimeInterval, pMsg->ulProtocolID, UL(pMsg->ulDataSize), pMsg->ulTxFlags,
                  UL(pMsg->ulDataBufferSize), UL(pMsg->ulMsgHandle));
        LogMessageData(frame, *pMsg);
    }
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulCheck = DeviceCheck(ERR_INVALID_DEVICE_ID);
    if (ulCheck == STATUS_NOERROR && (pMsg == nullptr || pulMsgID == nullptr)) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = ChannelCheck(ulChannelID);
    }
    if (ulCheck == STATUS_NOERROR && Overfilled(*pMsg)) {
        ulCheck = ERR_INVALID_MSG;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    return NotSupported(frame);
}

KVX_EXPORT int32_t KVX_API PassThruStopPeriodicMsg(uint32_t ulChannelID, uint32_t ulMsgID)
{
    CApiFrame frame("PassThruStopPeriodicMsg()");
    frame.Start();
    frame.Log(TRACE_COMMENT, "ChannelID=%u ProtocolID=%u ulMsgID=%lu", ulChannelID, ChannelProtocol(ulChannelID),
              UL(ulMsgID));
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulCheck = DeviceCheck(ERR_INVALID_DEVICE_ID);
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = ChannelCheck(ulChannelID);
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    return NotSupported(frame);
}

KVX_EXPORT int32_t KVX_API PassThruStartMsgFilter(uint32_t ulChannelID, uint32_t ulFilterType,
                                                  PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                                  uint32_t* pulFilterID)
{
    CApiFrame frame("PassThruStartMsgFilter()");
    frame.Start();
    frame.Log(TRACE_COMMENT, "ChannelID=%u ProtocolID=%u enumFilterType=%d", ulChannelID,
              ChannelProtocol(ulChannelID),
              static_cast<int>(ulFilterType));
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    if (pMaskMsg != nullptr) {
        frame.Log(TRACE_COMMENT, "Mask ProtocolID is %d DataSize is %d TxFlags is %x DataBufferSize is %d",
                  static_cast<int>(pMaskMsg->ulProtocolID), static_cast<int>(pMaskMsg->ulDataSize),
                  pMaskMsg->ulTxFlags, static_cast<int>(pMaskMsg->ulDataBufferSize));
        LogMessageData(frame, *pMaskMsg);
    }
    if (pPatternMsg != nullptr) {
        frame.Log(TRACE_COMMENT, "Pattern ProtocolID is %d DataSize is %d TxFlags is %x DataBufferSize is %d",
                  static_cast<int>(pPatternMsg->ulProtocolID), static_cast<int>(pPatternMsg->ulDataSize),
                  pPatternMsg->ulTxFlags, static_cast<int>(pPatternMsg->ulDataBufferSize));
        LogMessageData(frame, *pPatternMsg);
    }
    uint32_t ulCheck = DeviceCheck(ERR_INVALID_DEVICE_ID);
    if (ulCheck == STATUS_NOERROR && (pMaskMsg == nullptr || pPatternMsg == nullptr || pulFilterID == nullptr)) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    if (ulCheck == STATUS_NOERROR && ulFilterType != PASS_FILTER && ulFilterType != BLOCK_FILTER) {
        ulCheck = ERR_FILTER_TYPE_NOT_SUPPORTED;
    }
    if (ulCheck == STATUS_NOERROR && (pMaskMsg->ulDataSize != pPatternMsg->ulDataSize ||
                                      pMaskMsg->ulTxFlags != pPatternMsg->ulTxFlags)) {
        ulCheck = ERR_INVALID_MSG;
    }
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = ChannelCheck(ulChannelID);
    }
    if (ulCheck == STATUS_NOERROR && (Overfilled(*pMaskMsg) || Overfilled(*pPatternMsg))) {
        ulCheck = ERR_INVALID_MSG;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    return NotSupported(frame);
}

KVX_EXPORT int32_t KVX_API PassThruStopMsgFilter(uint32_t ulChannelID, uint32_t ulFilterID)
{
    CApiFrame frame("PassThruStopMsgFilter()");
    frame.Start();
    frame.Log(TRACE_COMMENT, "ChannelID=%u ProtocolID=%u ulFilterID=%lu", ulChannelID,
              ChannelProtocol(ulChannelID), UL(ulFilterID));
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulCheck = DeviceCheck(ERR_INVALID_DEVICE_ID);
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = ChannelCheck(ulChannelID);
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    return NotSupported(frame);
}

KVX_EXPORT int32_t KVX_API PassThruSetProgrammingVoltage(uint32_t ulDeviceID, RESOURCE_STRUCT stResource,
                                                         uint32_t ulVoltage)
{
    CApiFrame frame("PassThruSetProgrammingVoltage()");
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    if (stResource.ulConnector != 1 || stResource.ulNumOfResources != 1) {
        return Answer(frame, ERR_PIN_INVALID);
    }
    if (stResource.pulResourceListPtr == nullptr) {
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    frame.Log(TRACE_COMMENT, "Device Id %lu Start Pin %lu Voltage %lu", UL(ulDeviceID),
              UL(stResource.pulResourceListPtr[0]), UL(ulVoltage));
    if (ulDeviceID != g_ulLastDeviceID || g_pDevice == nullptr) {
        return Answer(frame, ERR_INVALID_DEVICE_ID);
    }
    if (!g_pDevice->vIsDeviceConnected(true)) {
        return Answer(frame, ERR_DEVICE_NOT_CONNECTED);
    }
    return NotSupported(frame);
}

KVX_EXPORT int32_t KVX_API PassThruIoctl(uint32_t ulControlTarget, uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    CApiFrame frame("PassThruIoctl()");
    frame.Log(TRACE_COMMENT, "Start ulChannelID %lu IoctlID %d", UL(ulControlTarget), static_cast<int>(ulIoctlID));
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    const SIoctlRoute route = RouteOf(ulIoctlID);
    const bool bDeviceId = route.eRoute == EIoctlRoute::Device || route.eRoute == EIoctlRoute::DataStorage;
    if (bDeviceId && ulControlTarget != g_ulLastDeviceID) {
        return Answer(frame, ERR_INVALID_DEVICE_ID);
    }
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
        if (ulCheck == STATUS_NOERROR) {
            LogRepeatRequest(frame, ulControlTarget, *pRequest);
        }
    }
    if (ulCheck == STATUS_NOERROR && route.eRoute == EIoctlRoute::Channel) {
        ulCheck = ChannelCheck(ulControlTarget);
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    return NotSupported(frame);
}

// ---- Logical channels and select -----------------------------------------

KVX_EXPORT int32_t KVX_API PassThruLogicalConnect(uint32_t ulPhysicalChannelID, uint32_t ulProtocolID,
                                                  uint32_t ulFlags, void* pChannelDescriptor, uint32_t* pulChannelID)
{
    CApiFrame frame("PassThruLogicalConnect()");
    frame.Start();
    frame.Log(TRACE_DATA, "ulPhysicalChannelID=%u ProtID=%u Flags=0x%02X", ulPhysicalChannelID, ulProtocolID,
              ulFlags);
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulCheck = DeviceCheck(ERR_DEVICE_NOT_OPEN);
    if (ulCheck == STATUS_NOERROR && pulChannelID == nullptr) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    if (ulCheck == STATUS_NOERROR && pChannelDescriptor == nullptr && ulProtocolID != 0x8200) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    if (ulCheck == STATUS_NOERROR && pChannelDescriptor != nullptr && ulProtocolID == 0x8200) {
        ulCheck = ERR_NULL_REQUIRED;
    }
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = ChannelCheck(ulPhysicalChannelID);
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    return NotSupported(frame);
}

KVX_EXPORT int32_t KVX_API PassThruLogicalDisconnect(uint32_t ulChannelID)
{
    CApiFrame frame("PassThruLogicalDisconnect()");
    frame.Start();
    frame.Log(TRACE_DATA, "ulChannelID=%u", ulChannelID);
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulCheck = DeviceCheck(ERR_DEVICE_NOT_OPEN);
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    // The id must be a logical channel of a valid physical channel; no
    // channel of this build carries logical channels.
    return Answer(frame, ERR_INVALID_CHANNEL_ID);
}

KVX_EXPORT int32_t KVX_API PassThruSelect(SCHANNELSET* pChannelSet, uint32_t ulSelectType, uint32_t ulTimeout)
{
    CApiFrame frame("PassThruSelect()");
    frame.Start();
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    frame.Log(TRACE_DATA, "SelectType=%u Timeout=%u", ulSelectType, ulTimeout);
    uint32_t ulCheck = DeviceCheck(ERR_DEVICE_NOT_OPEN);
    if (ulCheck == STATUS_NOERROR && ulSelectType != 1) {
        ulCheck = ERR_SELECT_TYPE_NOT_SUPPORTED;
    }
    if (ulCheck == STATUS_NOERROR && pChannelSet == nullptr) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    frame.Log(TRACE_DATA, "ChannelSetPtr->ChannelCount=%u ChannelSetPtr->ChannelThreshold=%u",
              pChannelSet->ulChannelCount, pChannelSet->ulChannelThreshold);
    if (pChannelSet->pulChannelList != nullptr && g_TraceLog.IsOpen()) {
        for (uint32_t i = 0; i < pChannelSet->ulChannelCount; ++i) {
            frame.Log(TRACE_DATA, "ChannelSetPtr->ChannelList[%lu]=0x%X", UL(i), pChannelSet->pulChannelList[i]);
        }
    }
    if (pChannelSet->ulChannelCount < pChannelSet->ulChannelThreshold) {
        return Answer(frame, ERR_EXCEEDED_LIMIT);
    }
    if (ulTimeout > 30000) {
        frame.Log(TRACE_ERROR, "Timeout set not valid");
        SetLastErrorText("Timeout set not valid");
        return Answer(frame, ERR_FAILED);
    }
    if (pChannelSet->ulChannelCount == 0) {
        // An empty set (its threshold is 0 too) is met at once with no ready
        // channel; the text stays as it was.
        frame.Log(TRACE_DATA, "ChannelSetPtr->ChannelCount=%u ChannelSetPtr->ChannelThreshold=%u", 0u,
                  pChannelSet->ulChannelThreshold);
        frame.Log(TRACE_COMMENT, "End");
        frame.Release();
        return STATUS_NOERROR;
    }
    if (pChannelSet->pulChannelList == nullptr) {
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    // Every listed id must name a channel: 0 answers ERR_NULL_PARAMETER, any
    // other id that names no channel ERR_INVALID_CHANNEL_ID.
    for (uint32_t i = 0; i < pChannelSet->ulChannelCount; ++i) {
        const uint32_t ulChannelID = pChannelSet->pulChannelList[i];
        ulCheck = ulChannelID == 0 ? static_cast<uint32_t>(ERR_NULL_PARAMETER) : ChannelCheck(ulChannelID);
        if (ulCheck != STATUS_NOERROR) {
            return Answer(frame, ulCheck);
        }
    }
    return NotSupported(frame);
}

// ---- Versions and vendor calls -------------------------------------------

KVX_EXPORT int32_t KVX_API PassThruReadVersion(uint32_t ulDeviceID, char* pszFirmwareVersion, char* pszDllVersion,
                                               char* pszApiVersion)
{
    CApiFrame frame("PassThruReadVersion()");
    frame.Start();
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    frame.Log(TRACE_COMMENT, "ulDeviceID %lu", UL(ulDeviceID));
    if (ulDeviceID != g_ulLastDeviceID || g_pDevice == nullptr) {
        return Answer(frame, ERR_INVALID_DEVICE_ID);
    }
    if (!g_pDevice->vIsDeviceConnected(true)) {
        return Answer(frame, ERR_DEVICE_NOT_CONNECTED);
    }
    if (pszFirmwareVersion == nullptr || pszDllVersion == nullptr || pszApiVersion == nullptr) {
        LogMainTrace(CApiFrame::kSourceFile, "PassThruReadVersion() PTR NULL", TRACE_ERROR,
                     "FMVer %s, DLLVer %s, APIVer %s", pszFirmwareVersion != nullptr ? "OK" : "NULL",
                     pszDllVersion != nullptr ? "OK" : "NULL", pszApiVersion != nullptr ? "OK" : "NULL");
        SetLastErrorFromCode(ERR_NULL_PARAMETER);
        frame.Release();
        return ERR_NULL_PARAMETER;
    }
    // The firmware and API versions come from the device (vGetRevision); the
    // library's own version, ProductVersion(), then overwrites whatever the
    // device reports.
    const uint32_t ulResult = g_pDevice->vGetRevision(g_ulLastDeviceID, pszFirmwareVersion, pszDllVersion,
                                                      pszApiVersion);
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    // The library's own version overwrites whatever the device reports.
    std::memcpy(pszDllVersion, kLibraryVersion, std::strlen(kLibraryVersion) + 1);
    frame.Log(TRACE_COMMENT, "Firmware version %s DLL version %s Api version %s", pszFirmwareVersion, pszDllVersion,
              pszApiVersion);
    return Answer(frame, STATUS_NOERROR);
}

KVX_EXPORT int32_t KVX_API PassThruGetLastError(char* pszErrorDescription)
{
    CApiFrame frame("PassThruGetLastError()");
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    frame.Start();
    if (pszErrorDescription == nullptr) {
        return static_cast<int32_t>(frame.FinishKeepText(ERR_NULL_PARAMETER));
    }
    char szText[120] = {0};
    CopyLastErrorText(szText, sizeof(szText));
    // The standard sizes the caller's buffer at 80 characters.
    const size_t nLength = std::strlen(szText) < kDescriptionSize - 1 ? std::strlen(szText) : kDescriptionSize - 1;
    std::memcpy(pszErrorDescription, szText, nLength);
    pszErrorDescription[nLength] = '\0';
    frame.Log(TRACE_ERROR, "returned %s", szText);
    frame.Release();
    return STATUS_NOERROR;
}

KVX_EXPORT int32_t KVX_API GetVersionStr(char* pszBuffer, int32_t lSize)
{
    CApiFrame frame("GetVersionStr()");
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    if (pszBuffer == nullptr) {
        frame.Release();
        return ERR_NULL_PARAMETER;
    }
    const size_t nVersion = std::strlen(ProductVersion()) + 1;
    if (lSize < static_cast<int32_t>(nVersion)) {
        frame.Release();
        return ERR_EXCEEDED_LIMIT;
    }
    std::memcpy(pszBuffer, ProductVersion(), nVersion);
    frame.Release();
    return STATUS_NOERROR;
}

KVX_EXPORT int32_t KVX_API PassThruReadJWSerialNum(uint32_t ulDeviceID, char* pszSerial)
{
    return DeviceText("PassThruReadJWSerialNum()", ulDeviceID, pszSerial, false, true, &CDeviceBase::vGetSerialNum,
                      "JW Serial Number %s");
}

KVX_EXPORT int32_t KVX_API PassThruWriteJWString(uint32_t ulDeviceID, char* pszText)
{
    return DeviceText("PassThruWriteJWString()", ulDeviceID, pszText, false, false, &CDeviceBase::vWriteJWString,
                      "JW String %s");
}

KVX_EXPORT int32_t KVX_API PassThruReadJWString(uint32_t ulDeviceID, char* pszText)
{
    return DeviceText("PassThruReadJWString()", ulDeviceID, pszText, false, false, &CDeviceBase::vReadJWString,
                      "JW String %s");
}

KVX_EXPORT int32_t KVX_API PassThruReadHWVersion(uint32_t ulDeviceID, char* pszVersion)
{
    return DeviceText("PassThruReadHWVersion()", ulDeviceID, pszVersion, true, false, &CDeviceBase::vGetHWVersion,
                      "HW Version %s");
}

KVX_EXPORT int32_t KVX_API PassThruReadBLVersion(uint32_t ulDeviceID, char* pszVersion)
{
    return DeviceText("PassThruReadBLVersion()", ulDeviceID, pszVersion, true, false, &CDeviceBase::vGetBLVersion,
                      "BL Version %s");
}

KVX_EXPORT int32_t KVX_API PassThruReadSerialNum(uint32_t ulDeviceID, char* pszSerial)
{
    CModuleStateGuard moduleState;
    LogMainTrace(CApiFrame::kSourceFile, "PassThruReadSerialNum()", TRACE_COMMENT, "ulDeviceID %lu", UL(ulDeviceID));
    char szSerial[120] = {0};
    const int32_t lResult = PassThruReadJWSerialNum(ulDeviceID, szSerial);
    if (lResult != 0) {
        return lResult;
    }
    const char* pszDigits = szSerial;
    while (*pszDigits == '0') {
        ++pszDigits;
    }
    if (*pszDigits != '\0' && pszSerial != nullptr) {
        const size_t nLength = std::strlen(pszDigits) < 21 ? std::strlen(pszDigits) : 21;
        std::memcpy(pszSerial, pszDigits, nLength);
        pszSerial[nLength] = '\0';
    }
    LogMainTrace(CApiFrame::kSourceFile, "PassThruReadSerialNum()", TRACE_COMMENT, "Serial Number %s",
                 pszSerial != nullptr ? pszSerial : "");
    LogMainTrace(CApiFrame::kSourceFile, "PassThruReadSerialNum()", TRACE_COMMENT, "returned 0x%02X", 0u);
    return STATUS_NOERROR;
}

// ---- Entries that are not exported ---------------------------------------

int32_t ZelPassThruCommand(uint32_t ulCommand, uint32_t ulUnused1, uint32_t ulUnused2)
{
    (void)ulUnused1;
    (void)ulUnused2;
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    if (ulCommand <= 5) {
        // The device's Bluetooth and QFM commands.
        if (g_pDevice == nullptr) {
            ulResult = ERR_INVALID_DEVICE_ID;
        } else if (!g_pDevice->vIsDeviceConnected(true)) {
            ulResult = ERR_DEVICE_NOT_CONNECTED;
        } else {
            const bool bOn = (ulCommand % 2) == 0;
            if (ulCommand <= 1) {
                ulResult = g_pDevice->vPingBT(bOn);
            } else if (ulCommand <= 3) {
                ulResult = g_pDevice->vBTDiscovery(bOn);
            } else {
                ulResult = g_pDevice->vQFMSetting(bOn);
            }
        }
    }
    if (ulResult != STATUS_NOERROR) {
        SetLastErrorFromCode(ulResult);
    }
    LogMainTrace(CApiFrame::kSourceFile, "ZelPassThruCommand()", ulResult == 0 ? TRACE_COMMENT : TRACE_ERROR,
                 "Zel Cmd %d returned 0x%02X", static_cast<int>(ulCommand), ulResult);
    return static_cast<int32_t>(ulResult);
}

int32_t OpenDevice(const char* pszName)
{
    CApiFrame frame("OpenDevice()");
    frame.Start();
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    if (pszName != nullptr && std::strncmp(pszName, "KVX ZV", 6) == 0) {
        frame.Release();
        return PassThruOpen(nullptr, &g_ulLegacyDeviceID);
    }
    frame.Log(TRACE_COMMENT, "%s not expected device", pszName != nullptr ? pszName : "");
    SetLastErrorText("PassThruOpen() : %s not expected device", pszName != nullptr ? pszName : "");
    frame.Release();
    return ERR_FAILED;
}

int32_t CloseDevice(uint32_t ulUnused)
{
    (void)ulUnused;
    CApiFrame frame("CloseDevice()");
    frame.Start();
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    if (g_ulLegacyDeviceID == 0) {
        frame.Log(TRACE_ERROR, "Device not opened");
    }
    frame.Release();
    return PassThruClose(g_ulLegacyDeviceID);
}

int32_t ConnectChannel(uint32_t ulChannel, uint32_t ulUnused)
{
    (void)ulUnused;
    CApiFrame frame("ConnectChannel()");
    frame.Start();
    if (theApp.m_hApiMutex.TryLock() == plat::CApiMutex::TryResult::Busy) {
        frame.Log(TRACE_ERROR, "returned 0x%02X", ERR_NULL_PARAMETER);
        SetLastErrorFromCode(ERR_NULL_PARAMETER);
        return ERR_NULL_PARAMETER;
    }
    if (g_ulLegacyDeviceID == 0) {
        frame.Log(TRACE_ERROR, "Device not opened");
    }
    theApp.m_hApiMutex.Unlock();
    return ulChannel >= 1 && ulChannel <= 12 ? STATUS_NOERROR : ERR_INVALID_CHANNEL_ID;
}
