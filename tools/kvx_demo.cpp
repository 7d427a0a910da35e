// kvx_demo: what an application does with the J2534 library, against the
// simulated adapter. It prepares a demo machine of its own below a folder
// (registry, Windows folder, trace log), registers the router host server
// Routehost there, loads libpassbridge.so by path, scans, lists the devices,
// opens the first, reads its versions and serial number, closes, and tells
// where the trace log went. The adapter's router is the simulator's
// router-library form, which Routehost loads when the library asks for it.
//
//   kvx_demo <libpassbridge.so> <Routehost> <demo folder>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/J2534Defs.h"
#include "platform/PlatformDefs.h"
#include "platform/Process.h"
#include "platform/Registry.h"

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

bool WriteDeviceKey(const std::string& strLibrary, const std::string& strLogFolder)
{
    plat::CRegKey key;
    return key.Create(plat::RegRoot::LocalMachine, kDeviceKey) && key.SetString("Vendor", "Zel Technologies") &&
           key.SetString("Name", "KVX ZV") && key.SetString("ConfigApplication", "") &&
           key.SetString("FunctionLibrary", strLibrary) && key.SetString("APIVersion", "05.00") &&
           key.SetString("ProductVersion", "") && key.SetString("LoggingDirectory", strLogFolder) &&
           key.SetDword("Logging", 0xFF) && key.SetDword("LoggingSizeMaxKB", 4096);
}

}  // namespace

int main(int argc, char** argv)
{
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

    // The demo machine: its own registry and Windows folder; the programs
    // started from here (Routehost) see the same.
    plat::SetSetting("KVX_REGISTRY_ROOT", (demo / "registry").string());
    plat::SetSetting("KVX_WINDOWS_DIR", (demo / "windows").string());
    const std::string strPort = plat::GetSetting("KVX_ROUTER_PORT", "7501");
    std::printf("KVX ZV demo\n");
    std::printf("  demo folder   %s\n", demo.string().c_str());
    std::printf("  library       %s\n", strLibrary.c_str());
    std::printf("  router host   %s\n", strRoutehost.c_str());
    std::printf("  control port  127.0.0.1:%s (simulated adapter)\n\n", strPort.c_str());

    const plat::SProcessResult reg = plat::RunProcess({strRoutehost, "/RegServer"}, 20000);
    if (!reg.bStarted || reg.iExitCode != 0) {
        std::printf("Registering Routehost failed: %s\n", reg.strOutput.c_str());
        return 2;
    }
    if (!WriteDeviceKey(strLibrary, logFolder.string())) {
        std::printf("Writing the device key HKLM\\%s failed\n", kDeviceKey);
        return 2;
    }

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
            std::printf("  [%u] %s  available %u, media %u, speed %u\n", static_cast<unsigned>(i + 1),
                        stDevice.szDeviceName, static_cast<unsigned>(stDevice.ulDeviceAvailable),
                        static_cast<unsigned>(stDevice.ulDeviceConnectMedia),
                        static_cast<unsigned>(stDevice.ulDeviceConnectSpeed));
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

    // The library writes its trace while it is loaded; unloading it ends
    // the router host's use too.
    library.Unload();
    const fs::path traceLog = logFolder / kTraceLogName;
    std::printf("\nTrace log: %s", traceLog.string().c_str());
    if (fs::exists(traceLog, ec)) {
        std::printf(" (%llu bytes)\n", static_cast<unsigned long long>(fs::file_size(traceLog, ec)));
    } else {
        std::printf(" (not written)\n");
    }
    std::printf("Demo %s.\n", bAllWell ? "completed: every call succeeded" : "ended: see the statuses above");
    return 0;
}
