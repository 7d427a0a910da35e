// fleetbridge_demo: what an RP1210 application does with libfleetbridge.so,
// against the simulated adapter. It prepares a demo machine of its own below
// a folder (its Windows folder holds the vendor INI "Fleetbridge.ini"),
// starts the adapter simulator with its engine controller on the CAN bus,
// loads the library by path and works one CAN client: connects at 500 kbit/s
// on the first CAN channel, switches echo on, sets a filter that passes the
// diagnostic identifiers 0x700 to 0x7FF, sends an OBD request, reads its echo
// and the engine controller's answer, adds a broadcast message and removes
// it, reads the hardware status and the detailed version, and disconnects.
// Every call is printed with its RP1210 code and the library's text of it.
//
//   fleetbridge_demo <libfleetbridge.so> <demo folder>
//
// Exit code 0 when every call succeeded, 1 when one failed, 2 when the demo
// machine could not be prepared.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/PlatformDefs.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Time.h"
#include "sim/AdapterSim.h"

// The library keeps a few process-wide helpers until the process ends; once
// it is unloaded, leak detection (in sanitizer builds) would see them as lost.
KVX_EXPORT const char* __lsan_default_suppressions()
{
    return "leak:RunClient\nleak:fleetbridge_demo.cpp\nleak:call_init\n";
}

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

using FnClientConnect = int16_t(KVX_API*)(void*, int16_t, char*, int32_t, int32_t, int16_t);
using FnClientDisconnect = int16_t(KVX_API*)(int16_t);
using FnSendMessage = int16_t(KVX_API*)(int16_t, char*, int16_t, int16_t, int16_t);
using FnReadMessage = int16_t(KVX_API*)(int16_t, char*, int16_t, int16_t);
using FnSendCommand = int16_t(KVX_API*)(int16_t, int16_t, char*, int16_t);
using FnGetErrorMsg = int16_t(KVX_API*)(int16_t, char*);
using FnGetHardwareStatus = int16_t(KVX_API*)(int16_t, char*, int16_t, int16_t);
using FnReadDetailedVersion = int16_t(KVX_API*)(int16_t, char*, char*, char*);

const char* const kVendorIni = "Fleetbridge.ini";
const char* const kVendorSection = "VendorInformation";
const char* const kIpcNamespace = "fleetbridge-demo";
// The simulated USB adapter that device 1 discovers.
const char* const kAdapters = "usb:COM5";
constexpr int16_t kDeviceId = 1;
const char* const kProtocol = "CAN:Channel=1,Baud=500";

constexpr int16_t kNoErrors = 0;
// Client ids are 0 to 127; the connect answers a code otherwise.
constexpr int16_t kLastClientId = 127;
// The commands of the demo.
constexpr int16_t kSetMessageFilteringForCAN = 5;
constexpr int16_t kEchoTransmittedMessages = 16;
constexpr int16_t kSetBroadcastForCAN = 21;
constexpr uint8_t kEchoOn = 1;
constexpr uint8_t kBroadcastAdd = 1;
constexpr uint8_t kBroadcastRemove = 4;
// CAN message layouts: the type byte of an 11-bit identifier, sent as
// type, two identifier bytes, data; read behind a 4-byte time stamp and,
// with echo on, the echo byte.
constexpr uint8_t kStandardId = 0;
constexpr size_t kTimeStampSize = 4;
// The filter record: type, mask and header, most significant byte first.
constexpr uint32_t kFilterMask = 0x700;
constexpr uint32_t kFilterHeader = 0x700;
// The OBD request (service 01, PID 00) to every controller, and the engine
// controller's answer identifier.
constexpr uint32_t kObdFunctionalId = 0x7DF;
constexpr uint32_t kEngineAnswerId = 0x7E8;
const Bytes kObdRequest = {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The broadcast message: tester present to the engine controller, every
// 100 ms.
constexpr uint16_t kBroadcastIntervalMs = 100;
constexpr uint32_t kTesterRequestId = 0x7E0;
const Bytes kTesterPresent = {0x02, 0x3E, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
// How many of its frames the demo waits to see on the bus.
constexpr size_t kBroadcastFramesShown = 3;
// How long the demo waits for the echo and the answer of its request.
constexpr uint32_t kAnswerWaitMs = 3000;
constexpr int16_t kReadBufferSize = 64;
constexpr int16_t kHardwareStatusSize = 64;
// The device byte, the client count, J1939 and J1708, then the CAN group.
constexpr size_t kHardwareStatusShown = 8;
// Text buffers of the error texts and of the detailed version.
constexpr size_t kTextSize = 80;

struct SExports {
    FnClientConnect pfnClientConnect = nullptr;
    FnClientDisconnect pfnClientDisconnect = nullptr;
    FnSendMessage pfnSendMessage = nullptr;
    FnReadMessage pfnReadMessage = nullptr;
    FnSendCommand pfnSendCommand = nullptr;
    FnGetErrorMsg pfnGetErrorMsg = nullptr;
    FnGetHardwareStatus pfnGetHardwareStatus = nullptr;
    FnReadDetailedVersion pfnReadDetailedVersion = nullptr;

    bool Complete() const
    {
        return pfnClientConnect && pfnClientDisconnect && pfnSendMessage && pfnReadMessage && pfnSendCommand &&
               pfnGetErrorMsg && pfnGetHardwareStatus && pfnReadDetailedVersion;
    }
};

template <typename Fn>
void Resolve(const plat::CLibrary& library, const char* pszName, Fn& pfn)
{
    pfn = reinterpret_cast<Fn>(library.Symbol(pszName));
    if (pfn == nullptr) {
        std::printf("  (the library has no export %s)\n", pszName);
    }
}

// One line per call: its name, its RP1210 code and the library's text of it.
bool Report(const SExports& exports, const char* pszCall, int16_t nCode)
{
    char szText[kTextSize] = {0};
    exports.pfnGetErrorMsg(nCode, szText);
    std::printf("%-34s %3d  %s\n", pszCall, nCode, szText);
    return nCode == kNoErrors;
}

std::string HexText(const uint8_t* pucBytes, size_t nSize)
{
    std::string strText;
    char szByte[4];
    for (size_t i = 0; i < nSize; ++i) {
        std::snprintf(szByte, sizeof(szByte), "%02X", pucBytes[i]);
        strText += (i == 0 ? "" : " ");
        strText += szByte;
    }
    return strText;
}

void PutBigEndian(Bytes& vecBytes, uint32_t ulValue)
{
    for (int iShift = 24; iShift >= 0; iShift -= 8) {
        vecBytes.push_back(static_cast<uint8_t>(ulValue >> iShift));
    }
}

// A CAN message in the send layout, 11-bit identifier.
Bytes CanMessage(uint32_t ulId, const Bytes& vecData)
{
    Bytes vecMessage = {kStandardId, static_cast<uint8_t>(ulId >> 8), static_cast<uint8_t>(ulId)};
    vecMessage.insert(vecMessage.end(), vecData.begin(), vecData.end());
    return vecMessage;
}

int16_t Command(const SExports& exports, int16_t nClient, int16_t nCommand, Bytes& vecBytes)
{
    return exports.pfnSendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()),
                                  static_cast<int16_t>(vecBytes.size()));
}

bool SetUpChannel(const SExports& exports, int16_t nClient)
{
    Bytes vecEcho = {kEchoOn};
    if (!Report(exports, "RP1210_SendCommand echo on (16)",
                Command(exports, nClient, kEchoTransmittedMessages, vecEcho))) {
        return false;
    }
    Bytes vecFilter = {kStandardId};
    PutBigEndian(vecFilter, kFilterMask);
    PutBigEndian(vecFilter, kFilterHeader);
    if (!Report(exports, "RP1210_SendCommand CAN filter (5)",
                Command(exports, nClient, kSetMessageFilteringForCAN, vecFilter))) {
        return false;
    }
    std::printf("  passes 11-bit identifiers 0x%03X to 0x%03X\n", static_cast<unsigned>(kFilterHeader),
                static_cast<unsigned>(kFilterHeader | 0xFF));
    return true;
}

// Sends the OBD request and reads its echo and the engine controller's answer.
bool ExchangeRequest(const SExports& exports, int16_t nClient)
{
    Bytes vecRequest = CanMessage(kObdFunctionalId, kObdRequest);
    if (!Report(exports, "RP1210_SendMessage",
                exports.pfnSendMessage(nClient, reinterpret_cast<char*>(vecRequest.data()),
                                       static_cast<int16_t>(vecRequest.size()), 0, 1))) {
        return false;
    }
    std::printf("  sent   %03X  %s\n", static_cast<unsigned>(kObdFunctionalId),
                HexText(kObdRequest.data(), kObdRequest.size()).c_str());
    bool bEcho = false;
    bool bAnswer = false;
    const uint64_t ullEnd = plat::GetTickCount64() + kAnswerWaitMs;
    while ((!bEcho || !bAnswer) && plat::GetTickCount64() < ullEnd) {
        char acRecord[kReadBufferSize] = {0};
        const int16_t nRead = exports.pfnReadMessage(nClient, acRecord, sizeof(acRecord), 0);
        if (nRead == 0) {
            plat::SleepMs(10);
            continue;
        }
        if (nRead < 0) {
            return Report(exports, "RP1210_ReadMessage", static_cast<int16_t>(-nRead));
        }
        // Time stamp, echo byte, type, identifier of two bytes, data.
        const uint8_t* pucRecord = reinterpret_cast<const uint8_t*>(acRecord);
        const size_t nHeader = kTimeStampSize + 1 + 1 + 2;
        if (static_cast<size_t>(nRead) < nHeader) {
            std::printf("  a record of %d bytes: %s\n", nRead, HexText(pucRecord, static_cast<size_t>(nRead)).c_str());
            continue;
        }
        const bool bIsEcho = pucRecord[kTimeStampSize] != 0;
        const uint32_t ulId =
            (static_cast<uint32_t>(pucRecord[kTimeStampSize + 2]) << 8) | pucRecord[kTimeStampSize + 3];
        std::printf("RP1210_ReadMessage                 %d bytes\n", nRead);
        std::printf("  %-6s %03X  %s\n", bIsEcho ? "echo" : "answer", static_cast<unsigned>(ulId),
                    HexText(pucRecord + nHeader, static_cast<size_t>(nRead) - nHeader).c_str());
        bEcho = bEcho || (bIsEcho && ulId == kObdFunctionalId);
        bAnswer = bAnswer || (!bIsEcho && ulId == kEngineAnswerId);
    }
    if (!bEcho || !bAnswer) {
        std::printf("  no %s within %u ms\n", bEcho ? "answer" : "echo", static_cast<unsigned>(kAnswerWaitMs));
    }
    return bEcho && bAnswer;
}

// The frames of the broadcast message on the simulated bus.
size_t BroadcastFrames(const kvxsim::CAdapterSim& sim)
{
    size_t nFrames = 0;
    for (const kvxsim::SCanFrame& frame : sim.CanTraffic()) {
        nFrames += frame.bPeriodic && frame.ulId == kTesterRequestId ? 1u : 0u;
    }
    return nFrames;
}

// Adds the tester-present broadcast message, waits for it on the bus, then
// removes it again.
bool AddAndRemoveBroadcast(const SExports& exports, int16_t nClient, const kvxsim::CAdapterSim& sim)
{
    const Bytes vecMessage = CanMessage(kTesterRequestId, kTesterPresent);
    Bytes vecAdd = {kBroadcastAdd, static_cast<uint8_t>(kBroadcastIntervalMs & 0xFF),
                    static_cast<uint8_t>(kBroadcastIntervalMs >> 8), static_cast<uint8_t>(vecMessage.size()),
                    static_cast<uint8_t>(vecMessage.size() >> 8)};
    vecAdd.insert(vecAdd.end(), vecMessage.begin(), vecMessage.end());
    if (!Report(exports, "RP1210_SendCommand broadcast (21)", Command(exports, nClient, kSetBroadcastForCAN, vecAdd))) {
        return false;
    }
    const uint8_t ucEntry = vecAdd[0];
    std::printf("  entry %u: %03X %s every %u ms\n", static_cast<unsigned>(ucEntry),
                static_cast<unsigned>(kTesterRequestId), HexText(kTesterPresent.data(), kTesterPresent.size()).c_str(),
                static_cast<unsigned>(kBroadcastIntervalMs));
    const uint64_t ullEnd = plat::GetTickCount64() + kAnswerWaitMs;
    while (BroadcastFrames(sim) < kBroadcastFramesShown && plat::GetTickCount64() < ullEnd) {
        plat::SleepMs(kBroadcastIntervalMs / 2);
    }
    const size_t nSeen = BroadcastFrames(sim);
    std::printf("  %u frames of it on the bus\n", static_cast<unsigned>(nSeen));
    Bytes vecRemove = {kBroadcastRemove, ucEntry};
    if (!Report(exports, "RP1210_SendCommand broadcast (21)",
                Command(exports, nClient, kSetBroadcastForCAN, vecRemove))) {
        return false;
    }
    std::printf("  entry %u removed\n", static_cast<unsigned>(ucEntry));
    return nSeen >= kBroadcastFramesShown;
}

bool ReadInformation(const SExports& exports, int16_t nClient)
{
    char acStatus[kHardwareStatusSize] = {0};
    bool bAllWell = Report(exports, "RP1210_GetHardwareStatus",
                           exports.pfnGetHardwareStatus(nClient, acStatus, kHardwareStatusSize, 0));
    if (bAllWell) {
        const uint8_t* pucStatus = reinterpret_cast<const uint8_t*>(acStatus);
        std::printf("  record  %s ...\n", HexText(pucStatus, kHardwareStatusShown).c_str());
    }
    char szApi[kTextSize] = {0};
    char szDll[kTextSize] = {0};
    char szFirmware[kTextSize] = {0};
    if (Report(exports, "RP1210_ReadDetailedVersion",
               exports.pfnReadDetailedVersion(nClient, szApi, szDll, szFirmware))) {
        std::printf("  API %s, library %s, firmware %s\n", szApi, szDll, szFirmware);
    } else {
        bAllWell = false;
    }
    return bAllWell;
}

// The client: loads the library, connects, works the channel, disconnects.
// Answers the demo's exit code.
int RunClient(const std::string& strLibrary, const kvxsim::CAdapterSim& sim)
{
    plat::CLibrary library;
    if (!library.Load(strLibrary)) {
        std::printf("Loading %s failed: %s\n", strLibrary.c_str(), library.Error().c_str());
        return 2;
    }
    SExports exports;
    Resolve(library, "RP1210_ClientConnect", exports.pfnClientConnect);
    Resolve(library, "RP1210_ClientDisconnect", exports.pfnClientDisconnect);
    Resolve(library, "RP1210_SendMessage", exports.pfnSendMessage);
    Resolve(library, "RP1210_ReadMessage", exports.pfnReadMessage);
    Resolve(library, "RP1210_SendCommand", exports.pfnSendCommand);
    Resolve(library, "RP1210_GetErrorMsg", exports.pfnGetErrorMsg);
    Resolve(library, "RP1210_GetHardwareStatus", exports.pfnGetHardwareStatus);
    Resolve(library, "RP1210_ReadDetailedVersion", exports.pfnReadDetailedVersion);
    if (!exports.Complete()) {
        return 1;
    }

    std::printf("Device %d, \"%s\"\n", kDeviceId, kProtocol);
    std::string strProtocol = kProtocol;
    const int16_t nClient = exports.pfnClientConnect(nullptr, kDeviceId, &strProtocol[0], 0, 0, 0);
    if (nClient < 0 || nClient > kLastClientId) {
        Report(exports, "RP1210_ClientConnect", nClient);
        return 1;
    }
    std::printf("%-34s client id %d\n", "RP1210_ClientConnect", nClient);
    bool bAllWell = SetUpChannel(exports, nClient);
    bAllWell = bAllWell && ExchangeRequest(exports, nClient);
    bAllWell = bAllWell && AddAndRemoveBroadcast(exports, nClient, sim);
    bAllWell = bAllWell && ReadInformation(exports, nClient);
    bAllWell = Report(exports, "RP1210_ClientDisconnect", exports.pfnClientDisconnect(nClient)) && bAllWell;
    library.Unload();
    return bAllWell ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fleetbridge_demo <libfleetbridge.so> <demo folder>\n");
        return 2;
    }
    std::error_code ec;
    const std::string strLibrary = fs::absolute(argv[1], ec).string();
    const fs::path demo = fs::absolute(argv[2], ec);
    fs::create_directories(demo / "windows", ec);

    // The demo machine: its own registry, Windows folder and shared names.
    plat::SetSetting("KVX_REGISTRY_ROOT", (demo / "registry").string());
    plat::SetSetting("KVX_WINDOWS_DIR", (demo / "windows").string());
    plat::SetSetting("KVX_IPC_NAMESPACE", plat::GetSetting("KVX_IPC_NAMESPACE", kIpcNamespace));
    if (!plat::WriteProfileText(kVendorSection, "DebugFile", "", kVendorIni) ||
        !plat::WriteProfileText(kVendorSection, "DebugLevel", "0", kVendorIni)) {
        std::printf("Writing the vendor INI %s failed\n", (demo / "windows" / kVendorIni).string().c_str());
        return 2;
    }

    // The simulated adapter on a port of its own, with the engine controller
    // on its CAN bus.
    kvxsim::CAdapterSim sim;
    std::vector<kvxsim::SAdapterConfig> vecAdapters;
    if (!kvxsim::ParseAdapterList(kAdapters, vecAdapters) || !sim.Start(0)) {
        std::printf("Starting the adapter simulator failed\n");
        return 2;
    }
    sim.SetAdapters(vecAdapters);
    sim.SetUdsNode();
    plat::SetSetting("KVX_ROUTER_PORT", std::to_string(sim.ControlPort()));

    std::printf("\nKVX ZV RP1210 demo\n");
    std::printf("  demo folder   %s\n", demo.string().c_str());
    std::printf("  vendor INI    %s\n", (demo / "windows" / kVendorIni).string().c_str());
    std::printf("  library       %s\n", strLibrary.c_str());
    std::printf("  control port  127.0.0.1:%u (simulated adapter)\n\n", static_cast<unsigned>(sim.ControlPort()));
    const int iExit = RunClient(strLibrary, sim);
    sim.Stop();
    std::printf("\nRP1210 demo %s.\n", iExit == 0 ? "completed: every call succeeded" : "failed: see the codes above");
    return iExit == 0 ? 0 : 1;
}
