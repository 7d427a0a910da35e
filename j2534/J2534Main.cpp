// The J2534 v05.00 exports and the vendor exports. Each runs in the export
// frame (CApiFrame). The device and channel layers are reached through
// g_pDevice and the channel manager. This file holds the device exports and
// the vendor calls; J2534ChannelExports.cpp, J2534MessageExports.cpp,
// J2534IoctlExports.cpp and J2534LogicalExports.cpp hold the channel,
// message, ioctl, and logical-channel and select exports.
#include "j2534/J2534Main.h"
#include "common/TextField.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/LogCall.h"
#include "common/ProcessFacts.h"
#include "common/ProtocolBase.h"
#include "common/ProtocolManager.h"
#include "common/TraceLogFile.h"
#include "device/DeviceBase.h"
#include "device/DeviceNextGen.h"
#include "device/DeviceRecords.h"
#include "j2534/ApiFrame.h"
#include "j2534/ExportChecks.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "platform/SharedFlag.h"

// ---- Process-wide state --------------------------------------------------
CDeviceBase* g_pDevice = nullptr;
// Guards the creation, deletion and cross-thread use of g_pDevice. The exports read the pointer
// under the API mutex, but SetDeviceDataLogging and the data-logging thread rely on this lock, so
// code that sets or deletes g_pDevice must hold it as well.
std::mutex g_deviceLifetimeLock;
// Raised by one at each successful open and never lowered here, so the first device gets 101. An
// ID from a closed session stops matching once the next open succeeds: after 102 is given out, 101
// is refused.
uint32_t g_ulLastDeviceID = 100;
// The ID that OpenDevice receives and CloseDevice passes on. Zero means that no open through
// OpenDevice has succeeded.
uint32_t g_ulLegacyDeviceID = 0;
// True only after a discovery that succeeded, even one that found nothing, so PassThruOpen tests
// the device count too.
bool g_bScanDone = false;
uint32_t j2534_device_count = 0;
// Index of the entry PassThruGetNextDevice hands out next. Only a new scan rewinds it.
uint32_t j2534_device_count_traverse = 0;
SDEVICE g_stDeviceList[kMaxScannedDevices] = {};
// Reset together with g_ulDataStorage at each successful open, so values held for the previous
// device do not carry over to the next one.
bool g_bDataStorageRead = false;
uint32_t g_ulDataStorage[kDataStorageValues] = {};

namespace {

// The product version that the version reader finds in this library's file.
const char kVersionMarker[] = "KVX-PRODUCT-VERSION:3.06";
// sizeof counts the terminating null, hence the minus one: the prefix is 20 characters, and the
// version text starts at index 20.
constexpr size_t kMarkerPrefixLength = sizeof("KVX-PRODUCT-VERSION:") - 1;
constexpr size_t kDescriptionSize = 80;  // the caller's last-error buffer

}  // namespace

// Creates the flag object on first use and returns the same one afterwards. PassThruOpen tests and
// sets it, and PassThruClose clears it.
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
    // Points into the marker itself, so the result is "3.06" with the marker's own terminator. The
    // caller must not free it.
    return kVersionMarker + kMarkerPrefixLength;
}

// Called ahead of frame.Start() by the scan, next-device and open exports, so that their first
// lines can reach the log. PassThruClose closes the log, which is why these entries open it again.
// With no file name configured it does nothing.
void OpenTraceLog()
{
    if (!g_strTraceLogFile.empty()) {
        g_TraceLog.Open(g_strTraceLogFile, static_cast<int32_t>(theApp.m_stConfig.Logging),
                        theApp.m_stConfig.FunctionLibrary, theApp.m_stConfig.LoggingSizeMaxKB);
    }
}

// ---- The system lines of PassThruOpen -------------------------------------
void LogSystemLines(CApiFrame& frame)
{
    // Leaves before the process facts are gathered when there is no open log to write them to.
    if (!g_TraceLog.IsOpen()) {
        return;
    }
    const SPROCESS_FACTS facts = ReadProcessFacts(CApiFrame::kSourceFile);
    frame.Log(TRACE_COMMENT, "Process %s OS Name: %s Cpu String: %s Processor Frequency: %s RAM: %4.2f GB",
              facts.strCommandLine.c_str(), facts.strOsName.c_str(), facts.strCpuBrand.c_str(),
              facts.strCpuSpeed.c_str(), facts.dRamGigabytes);
    frame.Log(TRACE_COMMENT, "The process is not running under WOW64.");
}

// The device-text family: pfnOperation is the device operation that reads
// (or writes) the text; pszSuccess is the success line with the text.
template <typename TText>
int32_t DeviceText(const char* pszFunction, uint32_t ulDeviceID, char* pszText, bool bLogIdFirst, bool bNullNoLine,
                   uint32_t (CDeviceBase::*pfnOperation)(uint32_t, TText*), const char* pszSuccess)
{
    CApiFrame frame(pszFunction);
    frame.Start();
    // With bLogIdFirst the ID is traced even if the call is then refused as concurrent. Otherwise
    // it appears only once the call has entered.
    if (bLogIdFirst) {
        frame.Log(TRACE_COMMENT, "ulDeviceID %lu", UL(ulDeviceID));
    }
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    if (!bLogIdFirst) {
        frame.Log(TRACE_COMMENT, "ulDeviceID %lu", UL(ulDeviceID));
    }
    // One device is open at a time, so a valid ID is exactly the last one given out, and only
    // while the device object exists. The null test also protects the calls through g_pDevice
    // below.
    if (ulDeviceID != g_ulLastDeviceID || g_pDevice == nullptr) {
        return Answer(frame, ERR_INVALID_DEVICE_ID);
    }
    if (!g_pDevice->vIsDeviceConnected(true)) {
        return Answer(frame, ERR_DEVICE_NOT_CONNECTED);
    }
    if (pszText == nullptr) {
        // Here the null answer is recorded as the last error and returned directly, bypassing
        // Answer. Only PassThruReadJWSerialNum asks for this.
        if (bNullNoLine) {
            SetLastErrorFromCode(ERR_NULL_PARAMETER);
            frame.Release();
            return ERR_NULL_PARAMETER;
        }
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    // Calls whichever device operation the wrapper passed in. A read fills pszText and a write
    // takes it as input, which is why one signature serves both.
    const uint32_t ulResult = (g_pDevice->*pfnOperation)(ulDeviceID, pszText);
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    // pszSuccess is used as the format string, so each wrapper must pass a text with exactly one
    // %s. For PassThruWriteJWString the logged text is the one the caller supplied.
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
    // The old results are dropped before the pointer check. A scan with a null count pointer
    // therefore still discards the earlier list, and PassThruOpen then finds no device until
    // another scan succeeds.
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
        // Destroyed by hand before the frame is released, so that the temporary device closes its
        // resources while this call still holds the API mutex.
        pDevice.reset();
        frame.Release();
        return ERR_FAILED;
    }
    g_bScanDone = true;
    for (const SDISCOVERED_DEVICE& device : vecDevices) {
        // Devices beyond the size of the list are dropped, and the caller is told the number
        // stored, not the number discovered.
        if (j2534_device_count >= kMaxScannedDevices) {
            break;
        }
        SDEVICE& stDevice = g_stDeviceList[j2534_device_count];
        // Clears what an earlier scan left in this slot, including the tail of a longer device
        // name.
        std::memset(&stDevice, 0, sizeof(stDevice));
        CopyText(stDevice.szDeviceName, device.szDisplayName);
        stDevice.ulDeviceAvailable = 0;
        stDevice.ulDeviceDLLFWStatus = 0;
        // Only two cases are told apart: a Bluetooth port is listed as media 1 at 921600, and
        // every other port type as media 2 at 115200.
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
        // Raised after the trace line, so the logged i is the zero-based slot of the entry.
        ++j2534_device_count;
    }
    // The temporary device goes before the call reports success, so it no longer holds an adapter
    // when the application goes on to PassThruOpen.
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
    // Covers both the case where no scan has succeeded and a scan that found nothing. Running past
    // the end of a filled list gets a different code below.
    if (j2534_device_count == 0) {
        return Answer(frame, ERR_BUFFER_EMPTY);
    }
    // With two devices found, the first two calls return slots 0 and 1 and the third gets
    // ERR_EXCEEDED_LIMIT, as does each later call until a new scan rewinds the index.
    if (j2534_device_count_traverse >= j2534_device_count || j2534_device_count_traverse >= kMaxScannedDevices) {
        return Answer(frame, ERR_EXCEEDED_LIMIT);
    }
    const SDEVICE& stDevice = g_stDeviceList[j2534_device_count_traverse];
    std::memcpy(pstDevice, &stDevice, sizeof(SDEVICE));
    frame.Log(TRACE_DATA,
              "DeviceName %s DeviceAvailable %lu DeviceDLLFWStatus %lu DeviceConnectMedia %lu DeviceConnectSpeed %lu "
              "DeviceSignalQuality %lu DeviceSignalStrength %lu",
              stDevice.szDeviceName, UL(stDevice.ulDeviceAvailable), UL(stDevice.ulDeviceDLLFWStatus),
              UL(stDevice.ulDeviceConnectMedia), UL(stDevice.ulDeviceConnectSpeed), UL(stDevice.ulDeviceSignalQuality),
              UL(stDevice.ulDeviceSignalStrength));
    // Advanced only after the copy, so a call refused for a null pointer does not skip a device.
    ++j2534_device_count_traverse;
    return static_cast<int32_t>(frame.FinishWithEnd(STATUS_NOERROR));
}

KVX_EXPORT int32_t KVX_API PassThruOpen(void* pName, uint32_t* pulDeviceID)
{
    CApiFrame frame("PassThruOpen()");
    OpenTraceLog();
    // Runs before the mutex is tried, so the system lines are written even for an open that is
    // then refused as concurrent.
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
    // A device object that has lost its connection still blocks a new open. The application must
    // call PassThruClose with the old ID, which deletes the object, before it can open again.
    if (g_pDevice != nullptr) {
        if (g_pDevice->vIsDeviceConnected(true)) {
            return Answer(frame, ERR_DEVICE_IN_USE);
        }
        return static_cast<int32_t>(frame.FinishKeepText(ERR_DEVICE_NOT_CONNECTED));
    }
    // g_pDevice is null at this point, so a flag that is set does not come from a device object
    // held here.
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
        // The lock covers only the change of the pointer. The slow work of opening the adapter
        // happens later without it.
        std::lock_guard<std::mutex> lock(g_deviceLifetimeLock);
        g_pDevice = pDevice;
    }
    // Each failure after the pointer has been published must go through this. Otherwise g_pDevice
    // would stay set and the next open would be refused because a device already exists.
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
    // The ID counter moves only after this succeeds, so a failed open uses up no ID.
    const uint32_t ulResult = pDevice->vOpenDevice(pRequest.get());
    if (ulResult != STATUS_NOERROR) {
        DropDevice();
        return Answer(frame, ulResult);
    }
    *pulDeviceID = ++g_ulLastDeviceID;
    {
        // PassThruReadVersion compares its argument with g_ulLastDeviceID, so it can run only
        // after the increment above. The buffers are discarded and its result is not tested: a
        // failed version read does not fail the open.
        char szFirmware[80] = {0};
        char szLibrary[80] = {0};
        char szApi[80] = {0};
        PassThruReadVersion(*pulDeviceID, szFirmware, szLibrary, szApi);
    }
    frame.Log(TRACE_COMMENT, "returned 0x%02X *pulDeviceID=%lu", 0u, UL(*pulDeviceID));
    theApp.StartDataLoggingThread();
    g_bDataStorageRead = false;
    std::memset(g_ulDataStorage, 0, sizeof(g_ulDataStorage));
    // Set only once everything has succeeded, so the failure paths above have no flag to clear.
    DeviceOpenFlag().Set(1);
    // The nested PassThruReadVersion call may have recorded an error of its own. This makes the
    // last error agree with the success returned here.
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
    // Zero is never a valid ID and gets its own code. CloseDevice reaches this when nothing was
    // opened through OpenDevice.
    if (ulDeviceID == 0) {
        return Answer(frame, ERR_DEVICE_NOT_OPEN);
    }
    if (ulDeviceID != g_ulLastDeviceID || g_pDevice == nullptr) {
        return Answer(frame, ERR_INVALID_DEVICE_ID);
    }
    // Given before anything is torn down, so that data logging is told to stop while the device
    // still exists.
    theApp.SignalDataLogClose();
    // The connection is sampled before the teardown and only decides the return code. With the
    // adapter unplugged, the channels and the device are still released, and the caller gets
    // ERR_DEVICE_NOT_CONNECTED for a close that did take place.
    const uint32_t ulResult = g_pDevice->vIsDeviceConnected(false) ? STATUS_NOERROR : ERR_DEVICE_NOT_CONNECTED;
    // Channel IDs start at 1 and the upper bound is inclusive, so slot 0 is skipped and
    // m_pProtocolObj needs PROTOCOL_MANAGER_MAX_ID + 1 entries. The channels go before the device
    // they were opened on.
    for (uint32_t ulChannelID = 1; ulChannelID <= PROTOCOL_MANAGER_MAX_ID; ++ulChannelID) {
        CProtocolBase* pChannel = g_ProtocolManager.m_pProtocolObj[ulChannelID];
        if (pChannel != nullptr) {
            // A GM UART channel closed with the device gives the resolution
            // back as its disconnect would.
            RaiseTimerResolutionFor(ulChannelID);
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
    // The log closes only after the result line has been written.
    if (g_TraceLog.IsOpen()) {
        g_TraceLog.Close();
    }
    // Cleared after the device has been closed and deleted, so the flag does not show the adapter
    // as free while it is still being shut down.
    DeviceOpenFlag().Set(0);
    SetLastErrorFromCode(ulResult);
    frame.Release();
    return static_cast<int32_t>(ulResult);
}

// Passes the last ID because that is the only one PassThruClose accepts. With no device left it
// does nothing, so an application that closed properly sees no second close.
void ClosePassThruOnExit()
{
    if (g_pDevice != nullptr) {
        PassThruClose(g_ulLastDeviceID);
    }
}

// Takes the lifetime lock and not the API mutex, so PassThruClose cannot delete the device during
// the call. Any non-zero value turns logging on, and without a device the request is dropped.
void SetDeviceDataLogging(uint32_t ulOn)
{
    std::lock_guard<std::mutex> lock(g_deviceLifetimeLock);
    if (g_pDevice == nullptr) {
        return;
    }
    g_pDevice->vSetDataLogging(ulOn != 0);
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
    // All three buffers are required. The trace line names each one as OK or NULL, so the log
    // shows which pointer was missing.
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
    const uint32_t ulResult =
        g_pDevice->vGetRevision(g_ulLastDeviceID, pszFirmwareVersion, pszDllVersion, pszApiVersion);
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
        // Keeps the stored text, so the caller can repeat the call with a proper buffer and still
        // read the original error.
        return static_cast<int32_t>(frame.FinishKeepText(ERR_NULL_PARAMETER));
    }
    char szText[120] = {0};
    CopyLastErrorText(szText, sizeof(szText));
    // The standard sizes the caller's buffer at 80 characters.
    const size_t nLength = std::strlen(szText) < kDescriptionSize - 1 ? std::strlen(szText) : kDescriptionSize - 1;
    // At most 79 characters are copied, leaving room for the terminator. A 100-character text
    // reaches the caller cut to 79, while the trace line below shows it in full.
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
    // The size includes the terminator: "3.06" needs 5 bytes, so an lSize of 4 is refused with
    // ERR_EXCEEDED_LIMIT and nothing is written. The signed comparison also refuses negative
    // sizes.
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
    // The serial number is read into a local buffer first, so the caller's buffer is untouched
    // when the read fails.
    char szSerial[120] = {0};
    const int32_t lResult = PassThruReadJWSerialNum(ulDeviceID, szSerial);
    if (lResult != 0) {
        return lResult;
    }
    const char* pszDigits = szSerial;
    // Drops leading zeros only: "000120" becomes "120".
    while (*pszDigits == '0') {
        ++pszDigits;
    }
    if (*pszDigits != '\0' && pszSerial != nullptr) {
        // At most 21 characters and a terminator are written, so the caller's buffer must hold 22
        // bytes. There is no size argument to check that against.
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
    // Stands for command numbers above 5, which are refused without looking at the device.
    uint32_t ulResult = ERR_NOT_SUPPORTED;
    if (ulCommand <= 5) {
        // The device's Bluetooth and QFM commands.
        if (g_pDevice == nullptr) {
            ulResult = ERR_INVALID_DEVICE_ID;
        } else if (!g_pDevice->vIsDeviceConnected(true)) {
            ulResult = ERR_DEVICE_NOT_CONNECTED;
        } else {
            // Commands come in pairs, even for on and odd for off: 0 and 1 go to vPingBT, 2 and 3
            // to vBTDiscovery, 4 and 5 to vQFMSetting. Command 3 therefore calls
            // vBTDiscovery(false).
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
    // A successful command leaves the previous last error in place.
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
    // Only the first six characters are compared, so any name that begins with "KVX ZV" is
    // accepted. A null name falls through to the error below and is printed as empty text.
    if (pszName != nullptr && std::strncmp(pszName, "KVX ZV", 6) == 0) {
        // The frame is released first because PassThruOpen enters one of its own.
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
    // Only adds a trace line. The call goes on to PassThruClose(0), which answers
    // ERR_DEVICE_NOT_OPEN.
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
    // Tries the mutex directly instead of through frame.Enter(), so a busy API is reported as
    // ERR_NULL_PARAMETER here, unlike in the exports.
    if (theApp.m_hApiMutex.TryLock() == plat::CApiMutex::TryResult::Busy) {
        frame.Log(TRACE_ERROR, "returned 0x%02X", ERR_NULL_PARAMETER);
        SetLastErrorFromCode(ERR_NULL_PARAMETER);
        return ERR_NULL_PARAMETER;
    }
    if (g_ulLegacyDeviceID == 0) {
        frame.Log(TRACE_ERROR, "Device not opened");
    }
    // Pairs with the TryLock above. A return added between the two must unlock as well, or later
    // API calls would find the mutex busy.
    theApp.m_hApiMutex.Unlock();
    // The answer depends on the channel number alone: 1 to 12 succeed, while 0 and 13 give
    // ERR_INVALID_CHANNEL_ID. A device that is not open is traced above but does not change the
    // result.
    return ulChannel >= 1 && ulChannel <= 12 ? STATUS_NOERROR : ERR_INVALID_CHANNEL_ID;
}
