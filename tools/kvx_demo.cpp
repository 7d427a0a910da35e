// kvx_demo: what an application does with the J2534 library, against the
// simulated adapter. It prepares a demo machine of its own below a folder
// (registry, Windows folder, trace log), registers the router host server
// Routehost there, loads libpassbridge.so by path, scans, lists the devices,
// opens the first, reads its versions and serial number, closes, and tells
// where the trace log went. The adapter's router is the simulator's
// router-library form, which Routehost loads when the library asks for it.
//
//   kvx_demo <libpassbridge.so> <Routehost> <demo folder>
//
// The application part runs as a process of its own (kvx_demo --application
// <libpassbridge.so>), so that Routehost, which serves the library for as
// long as the process that loaded it lives, has ended when the demo ends.
// Exit code 0 when every call succeeded, 1 when one failed or the application
// could not run, 2 when the demo machine could not be prepared.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/J2534Defs.h"
#include "platform/LocalServerMutex.h"
#include "platform/LocalServerSystem.h"
#include "platform/NamedEvent.h"
#include "platform/PlatformDefs.h"
#include "platform/Process.h"
#include "platform/Registry.h"

// The library keeps a few process-wide helpers until the process ends; once
// it is unloaded, leak detection (in sanitizer builds) would see them as lost.
KVX_EXPORT const char* __lsan_default_suppressions()
{
    return "leak:RunApplication\nleak:kvx_demo.cpp\nleak:call_init\n";
}

namespace {

namespace fs = std::filesystem;

using FnScanForDevices = int32_t(KVX_API*)(uint32_t*);
using FnGetNextDevice = int32_t(KVX_API*)(SDEVICE*);
using FnOpen = int32_t(KVX_API*)(void*, uint32_t*);
using FnClose = int32_t(KVX_API*)(uint32_t);
using FnReadVersion = int32_t(KVX_API*)(uint32_t, char*, char*, char*);
using FnReadSerialNum = int32_t(KVX_API*)(uint32_t, char*);
using FnGetLastError = int32_t(KVX_API*)(char*);

const char* const kDeviceKey = "Software\\PassThruSupport.05.00\\KVX ZV";
const char* const kTraceLogName = "J2534KVXZV.csv";
// The names that the demo machine's processes share, unless the setting
// KVX_IPC_NAMESPACE gives others.
const char* const kIpcNamespace = "kvx-demo";
// Routehost holds this mutex until its very end.
const char* const kRouterMutexName = "TRVMutex";
// How long Routehost may take to end once its last client has gone.
constexpr uint32_t kRouterHostEndMs = 5000;
// The demo runs its application part as a process of its own.
const char* const kApplicationSwitch = "--application";
constexpr uint32_t kApplicationMs = 120000;

struct SExports {
    FnScanForDevices pfnScan = nullptr;
    FnGetNextDevice pfnNext = nullptr;
    FnOpen pfnOpen = nullptr;
    FnClose pfnClose = nullptr;
    FnReadVersion pfnReadVersion = nullptr;
    FnReadSerialNum pfnReadSerialNum = nullptr;
    FnGetLastError pfnGetLastError = nullptr;
};

template <typename Fn>
void Resolve(const plat::CLibrary& library, const char* pszName, Fn& pfn)
{
    pfn = reinterpret_cast<Fn>(library.Symbol(pszName));
    if (pfn == nullptr) {
        std::printf("  (the library has no export %s)\n", pszName);
    }
}

// One line per call: its name, its status and, on failure, the library's
// own description of the last error.
bool Report(const SExports& exports, const char* pszCall, int32_t lStatus)
{
    if (lStatus == 0) {
        std::printf("%-28s STATUS_NOERROR\n", pszCall);
        return true;
    }
    char szError[256] = {0};
    if (exports.pfnGetLastError != nullptr) {
        exports.pfnGetLastError(szError);
    }
    std::printf("%-28s status %d: %s\n", pszCall, static_cast<int>(lStatus), szError);
    return false;
}

const char* MediaName(uint32_t ulMedia)
{
    switch (ulMedia) {
    case 1:
        return "Bluetooth";
    case 2:
        return "USB";
    default:
        return "unknown connection";
    }
}

// Once the library is unloaded, Routehost has no client left and ends. Waits
// (bounded) for that, so that the demo leaves nothing running, then removes
// the names the demo machine's processes shared.
void WaitForRouterHostEnd()
{
    bool bEnded;
    {
        plat::CLocalServerMutex routerMutex(kRouterMutexName);
        const plat::WaitResult eWait = routerMutex.Wait(kRouterHostEndMs);
        bEnded = eWait == plat::WaitResult::Signaled || eWait == plat::WaitResult::Abandoned;
    }
    if (bEnded) {
        std::printf("Routehost has ended with its last client.\n");
        plat::localserver::RemoveNamespaceFiles();
        plat::CNamedEvent::RemoveNamespace();
    } else {
        std::printf("Routehost still runs; it ends by itself once no client is left.\n");
    }
}

bool WriteDeviceKey(const std::string& strLibrary, const std::string& strLogFolder)
{
    plat::CRegKey key;
    return key.Create(plat::RegRoot::LocalMachine, kDeviceKey) && key.SetString("Vendor", "Zel Technologies") &&
           key.SetString("Name", "KVX ZV") && key.SetString("ConfigApplication", "") &&
           key.SetString("FunctionLibrary", strLibrary) && key.SetString("APIVersion", "05.00") &&
           key.SetString("ProductVersion", "") && key.SetString("LoggingDirectory", strLogFolder) &&
           key.SetDword("Logging", 0xFF) && key.SetDword("LoggingSizeMaxKB", 4096);
}

// The application: loads the library, scans, lists, opens the first
// device, reads its versions and serial number, and closes. Answers the
// demo's exit code.
int RunApplication(const std::string& strLibrary)
{
    const std::string strPort = plat::GetSetting("KVX_ROUTER_PORT", "7501");
    plat::CLibrary library;
    if (!library.Load(strLibrary)) {
        std::printf("Loading %s failed: %s\n", strLibrary.c_str(), library.Error().c_str());
        return 2;
    }
    SExports exports;
    Resolve(library, "PassThruScanForDevices", exports.pfnScan);
    Resolve(library, "PassThruGetNextDevice", exports.pfnNext);
    Resolve(library, "PassThruOpen", exports.pfnOpen);
    Resolve(library, "PassThruClose", exports.pfnClose);
    Resolve(library, "PassThruReadVersion", exports.pfnReadVersion);
    Resolve(library, "PassThruReadSerialNum", exports.pfnReadSerialNum);
    Resolve(library, "PassThruGetLastError", exports.pfnGetLastError);

    bool bAllWell = exports.pfnScan && exports.pfnNext && exports.pfnOpen && exports.pfnClose;
    uint32_t ulCount = 0;
    std::string strFirstName;
    if (exports.pfnScan != nullptr && Report(exports, "PassThruScanForDevices", exports.pfnScan(&ulCount))) {
        std::printf("  %u device(s) found\n", static_cast<unsigned>(ulCount));
        for (uint32_t i = 0; exports.pfnNext != nullptr && i < ulCount; ++i) {
            SDEVICE stDevice;
            std::memset(&stDevice, 0, sizeof(stDevice));
            if (!Report(exports, "PassThruGetNextDevice", exports.pfnNext(&stDevice))) {
                bAllWell = false;
                break;
            }
            stDevice.szDeviceName[sizeof(stDevice.szDeviceName) - 1] = '\0';
            std::printf("  [%u] %s  (%s, %u bit/s)\n", static_cast<unsigned>(i + 1), stDevice.szDeviceName,
                        MediaName(stDevice.ulDeviceConnectMedia), static_cast<unsigned>(stDevice.ulDeviceConnectSpeed));
            if (strFirstName.empty()) {
                strFirstName = stDevice.szDeviceName;
            }
        }
        if (ulCount == 0) {
            bAllWell = false;
        }
    } else {
        bAllWell = false;
    }
    if (ulCount == 0) {
        std::printf(
            "  No adapter answered. Is another program using port %s? The setting\n"
            "  KVX_ROUTER_PORT chooses another port for the demo.\n",
            strPort.c_str());
    }

    uint32_t ulDeviceId = 0;
    bool bOpen = false;
    if (exports.pfnOpen != nullptr && !strFirstName.empty()) {
        std::printf("\nOpening \"%s\"\n", strFirstName.c_str());
        std::string strName = strFirstName;
        bOpen = Report(exports, "PassThruOpen", exports.pfnOpen(&strName[0], &ulDeviceId));
        bAllWell = bAllWell && bOpen;
    }
    if (bOpen) {
        std::printf("  device id %u\n", static_cast<unsigned>(ulDeviceId));
        if (exports.pfnReadVersion != nullptr) {
            char szFirmware[80] = {0};
            char szLibrary[80] = {0};
            char szApi[80] = {0};
            if (Report(exports, "PassThruReadVersion",
                       exports.pfnReadVersion(ulDeviceId, szFirmware, szLibrary, szApi))) {
                std::printf("  firmware version  %s\n  library version   %s\n  API version       %s\n", szFirmware,
                            szLibrary, szApi);
            } else {
                bAllWell = false;
            }
        }
        if (exports.pfnReadSerialNum != nullptr) {
            char szSerial[80] = {0};
            if (Report(exports, "PassThruReadSerialNum", exports.pfnReadSerialNum(ulDeviceId, szSerial))) {
                std::printf("  serial number     %s\n", szSerial);
            } else {
                bAllWell = false;
            }
        }
        bAllWell = Report(exports, "PassThruClose", exports.pfnClose(ulDeviceId)) && bAllWell;
    }
    return bAllWell ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kApplicationSwitch) == 0) {
        return RunApplication(argv[2]);
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: kvx_demo <libpassbridge.so> <Routehost> <demo folder>\n");
        return 2;
    }
    std::error_code ec;
    const std::string strLibrary = fs::absolute(argv[1], ec).string();
    const std::string strRoutehost = fs::absolute(argv[2], ec).string();
    const fs::path demo = fs::absolute(argv[3], ec);
    const fs::path logFolder = demo / "logs";
    fs::create_directories(demo / "windows", ec);
    fs::create_directories(logFolder, ec);

    // The demo machine: its own registry, Windows folder and shared names;
    // the programs started from here (Routehost) see the same.
    plat::SetSetting("KVX_REGISTRY_ROOT", (demo / "registry").string());
    plat::SetSetting("KVX_WINDOWS_DIR", (demo / "windows").string());
    plat::SetSetting("KVX_IPC_NAMESPACE", plat::GetSetting("KVX_IPC_NAMESPACE", kIpcNamespace));
    const std::string strPort = plat::GetSetting("KVX_ROUTER_PORT", "7501");
    std::printf("KVX ZV demo\n");
    std::printf("  demo folder   %s\n", demo.string().c_str());
    std::printf("  library       %s\n", strLibrary.c_str());
    std::printf("  router host   %s\n", strRoutehost.c_str());
    std::printf("  control port  127.0.0.1:%s (simulated adapter)\n", strPort.c_str());
    std::printf(
        "The library starts Routehost on its first scan; Routehost loads the simulated\n"
        "adapter's router, which serves the control port, and ends with the application.\n\n");

    const plat::SProcessResult reg = plat::RunProcess({strRoutehost, "/RegServer"}, 20000);
    if (!reg.bStarted || reg.iExitCode != 0) {
        std::printf("Registering Routehost failed: %s\n", reg.strOutput.c_str());
        return 2;
    }
    if (!WriteDeviceKey(strLibrary, logFolder.string())) {
        std::printf("Writing the device key HKLM\\%s failed\n", kDeviceKey);
        return 2;
    }

    // The application runs as a process of its own, as applications do: the
    // library keeps Routehost for as long as the process that loaded it
    // lives, and once it has ended, so does Routehost.
    std::fflush(stdout);
    const std::string strSelf = plat::GetModulePath(reinterpret_cast<const void*>(&MediaName));
    plat::CChildProcess application;
    int iExit = 2;
    if (!application.Start({strSelf, kApplicationSwitch, strLibrary})) {
        std::printf("Starting the application %s failed\n", strSelf.c_str());
    } else if (!application.Wait(kApplicationMs, &iExit)) {
        std::printf("The application did not end within %u s\n", static_cast<unsigned>(kApplicationMs / 1000));
        application.Stop(2000);
        iExit = 2;
    }
    WaitForRouterHostEnd();
    const fs::path traceLog = logFolder / kTraceLogName;
    std::printf("\nTrace log: %s", traceLog.string().c_str());
    if (fs::exists(traceLog, ec)) {
        std::printf(" (%llu bytes)\n", static_cast<unsigned long long>(fs::file_size(traceLog, ec)));
    } else {
        std::printf(" (not written)\n");
    }
    std::printf("Demo %s.\n", iExit == 0 ? "completed: every call succeeded" : "failed: see the statuses above");
    return iExit == 0 ? 0 : 1;
}
