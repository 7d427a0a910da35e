// kvx_demo: what an application does with the J2534 library, against the
// simulated adapter. It prepares a demo machine of its own below a folder
// (registry, Windows folder, trace log), registers the router host server
// Routehost there, loads libpassbridge.so by path, scans, lists the devices,
// opens the first, reads its versions and serial number, and then works a
// CAN channel as a diagnostic application does: connects at 500 kbit/s on
// the J1962 pins 6 and 14, turns loopback on, sets a pass filter, writes an
// OBD request, reads back its echo and the simulated engine controller's
// answer, starts a periodic message and reads its echoes, stops it and sees
// the echoes end; on that CAN channel it opens an ISO 15765 logical channel
// to the engine controller (0x7E0/0x7E8), reads the vehicle identification
// number with ReadDataByIdentifier F190 and closes the logical channel;
// disconnects, reads the battery voltage and what the device supports, then
// closes and tells where the trace log went. The adapter's router is the simulator's router-library form, which
// Routehost loads when the library asks for it; its engine controller answers
// 0x7DF and 0x7E0 from 0x7E8, on ISO 15765 with messages of any length.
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
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/J2534Defs.h"
#include "common/J2534StatusNames.h"
#include "platform/LocalServerMutex.h"
#include "platform/LocalServerSystem.h"
#include "platform/NamedEvent.h"
#include "platform/PlatformDefs.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Time.h"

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
using FnConnect = int32_t(KVX_API*)(uint32_t, uint32_t, uint32_t, uint32_t, RESOURCE_STRUCT, uint32_t*);
using FnDisconnect = int32_t(KVX_API*)(uint32_t);
using FnIoctl = int32_t(KVX_API*)(uint32_t, uint32_t, void*, void*);
using FnStartMsgFilter = int32_t(KVX_API*)(uint32_t, uint32_t, PASSTHRU_MSG*, PASSTHRU_MSG*, uint32_t*);
using FnQueueMsgs = int32_t(KVX_API*)(uint32_t, PASSTHRU_MSG*, uint32_t*);
using FnReadMsgs = int32_t(KVX_API*)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
using FnStartPeriodicMsg = int32_t(KVX_API*)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
using FnStopPeriodicMsg = int32_t(KVX_API*)(uint32_t, uint32_t);
using FnLogicalConnect = int32_t(KVX_API*)(uint32_t, uint32_t, uint32_t, void*, uint32_t*);
using FnLogicalDisconnect = int32_t(KVX_API*)(uint32_t);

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

// The CAN channel: 500 kbit/s on the J1962 connector's pins 6 and 14, the
// adapter's first CAN channel.
constexpr uint32_t kCanRate = 500000;
constexpr uint32_t kJ1962Connector = 1;
constexpr uint32_t kCanHighPin = 6;
constexpr uint32_t kCanLowPin = 14;
// The configuration parameter that makes the channel read its own frames.
constexpr uint32_t kParamLoopback = 0x31;
// The OBD identifiers: functional requests, and the engine controller's answers.
constexpr uint32_t kObdFunctionalId = 0x7DF;
constexpr uint32_t kEngineAnswerId = 0x7E8;
constexpr uint8_t kPositiveAnswer = 0x40;
// The pass filter lets the diagnostic identifiers 0x700 to 0x7FF through.
constexpr uint32_t kFilterMaskId = 0x700;
constexpr uint32_t kFilterPatternId = 0x700;
// How long the demo waits for the echo and the answer of its request.
constexpr uint32_t kAnswerWaitMs = 2000;
// The periodic message (tester present to every controller) and how many of
// its echoes show that it runs.
constexpr uint32_t kPeriodicIntervalMs = 100;
constexpr uint32_t kPeriodicEchoes = 3;
constexpr uint32_t kPeriodicWaitMs = 2000;
constexpr uint8_t kTesterPresent = 0x3E;
// Once it is stopped: the time for a frame already on its way to arrive,
// then how long no further echo may come.
constexpr uint32_t kStopSettleMs = 100;
constexpr uint32_t kStopQuietMs = 400;
// A read buffer larger than any CAN frame (4 identifier bytes, 8 data bytes).
constexpr uint32_t kReadBufferSize = 64;

// The ISO 15765 logical channel to the engine controller: requests to 0x7E0,
// answers from 0x7E8, both 11-bit without an extended address.
constexpr uint32_t kTesterRequestId = 0x7E0;
// ReadDataByIdentifier of the vehicle identification number, its positive
// answer, and the negative answer that only asks the tester to wait.
constexpr uint8_t kReadDataByIdentifier = 0x22;
constexpr uint8_t kVinHigh = 0xF1;
constexpr uint8_t kVinLow = 0x90;
constexpr uint8_t kNegativeAnswer = 0x7F;
constexpr uint8_t kResponsePending = 0x78;
// A read buffer for the largest ISO 15765 message: 4 identifier bytes, an
// extended address and 4095 data bytes.
constexpr uint32_t kIsoBufferSize = 4100;
// The battery pin of the J1962 connector, and the parameters that the demo
// asks the device about: its serial number, and the largest ISO 15765
// message.
constexpr uint32_t kBatteryPin = 16;
constexpr uint32_t kDeviceInfoSerialNumber = 1;
constexpr uint32_t kProtocolInfoMaxMessage = 107;
constexpr uint32_t kGetDeviceInfo = 0x800C;
constexpr uint32_t kGetProtocolInfo = 0x800D;

struct SExports {
    FnScanForDevices pfnScan = nullptr;
    FnGetNextDevice pfnNext = nullptr;
    FnOpen pfnOpen = nullptr;
    FnClose pfnClose = nullptr;
    FnReadVersion pfnReadVersion = nullptr;
    FnReadSerialNum pfnReadSerialNum = nullptr;
    FnGetLastError pfnGetLastError = nullptr;
    FnConnect pfnConnect = nullptr;
    FnDisconnect pfnDisconnect = nullptr;
    FnIoctl pfnIoctl = nullptr;
    FnStartMsgFilter pfnStartMsgFilter = nullptr;
    FnQueueMsgs pfnQueueMsgs = nullptr;
    FnReadMsgs pfnReadMsgs = nullptr;
    FnStartPeriodicMsg pfnStartPeriodicMsg = nullptr;
    FnStopPeriodicMsg pfnStopPeriodicMsg = nullptr;
    FnLogicalConnect pfnLogicalConnect = nullptr;
    FnLogicalDisconnect pfnLogicalDisconnect = nullptr;
};

template <typename Fn>
void Resolve(const plat::CLibrary& library, const char* pszName, Fn& pfn)
{
    pfn = reinterpret_cast<Fn>(library.Symbol(pszName));
    if (pfn == nullptr) {
        std::printf("  (the library has no export %s)\n", pszName);
    }
}

// One line per call: its name, its status by name and, on failure, the
// library's own description of the last error.
bool Report(const SExports& exports, const char* pszCall, int32_t lStatus)
{
    const char* pszName = J2534StatusName(static_cast<uint32_t>(lStatus));
    char szStatus[48];
    if (pszName != nullptr) {
        std::snprintf(szStatus, sizeof(szStatus), "%s", pszName);
    } else {
        std::snprintf(szStatus, sizeof(szStatus), "status 0x%X", static_cast<unsigned>(lStatus));
    }
    if (lStatus == STATUS_NOERROR) {
        std::printf("%-32s %s\n", pszCall, szStatus);
        return true;
    }
    char szError[256] = {0};
    if (exports.pfnGetLastError != nullptr) {
        exports.pfnGetLastError(szError);
    }
    std::printf("%-32s %s: %s\n", pszCall, szStatus, szError);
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

// A CAN message of the demo with a buffer of its own.
class CCanMessage {
public:
    // An empty buffer to read into.
    CCanMessage()
    {
        Set(0, {});
        m_stMsg.ulDataSize = 0;
    }
    CCanMessage(uint32_t ulId, std::initializer_list<uint8_t> data) { Set(ulId, data); }
    CCanMessage(const CCanMessage&) = delete;
    CCanMessage& operator=(const CCanMessage&) = delete;

    PASSTHRU_MSG* Msg() { return &m_stMsg; }
    uint32_t Id() const
    {
        return static_cast<uint32_t>(m_aucData[0]) << 24 | static_cast<uint32_t>(m_aucData[1]) << 16 |
               static_cast<uint32_t>(m_aucData[2]) << 8 | m_aucData[3];
    }
    // The data byte after the identifier; 0 past the end.
    uint8_t Byte(uint32_t ulIndex) const
    {
        const uint32_t ulOffset = 4 + ulIndex;
        return ulOffset < m_stMsg.ulDataSize && ulOffset < kReadBufferSize ? m_aucData[ulOffset] : 0;
    }
    bool IsEcho() const { return (m_stMsg.ulRxStatus & TX_MSG_TYPE) != 0; }
    uint32_t TimeStamp() const { return m_stMsg.ulTimeStamp; }
    // "7DF  02 01 00 00 00 00 00 00"
    std::string Text() const
    {
        char szText[8 + 3 * kReadBufferSize];
        int iLength = std::snprintf(szText, sizeof(szText), "%03X ", static_cast<unsigned>(Id()));
        const uint32_t ulEnd = m_stMsg.ulDataSize < kReadBufferSize ? m_stMsg.ulDataSize : kReadBufferSize;
        for (uint32_t i = 4; i < ulEnd && iLength > 0 && static_cast<size_t>(iLength) < sizeof(szText); ++i) {
            iLength +=
                std::snprintf(szText + iLength, sizeof(szText) - static_cast<size_t>(iLength), " %02X", m_aucData[i]);
        }
        return szText;
    }

private:
    void Set(uint32_t ulId, std::initializer_list<uint8_t> data)
    {
        std::memset(m_aucData, 0, sizeof(m_aucData));
        m_aucData[0] = static_cast<uint8_t>(ulId >> 24);
        m_aucData[1] = static_cast<uint8_t>(ulId >> 16);
        m_aucData[2] = static_cast<uint8_t>(ulId >> 8);
        m_aucData[3] = static_cast<uint8_t>(ulId);
        uint32_t ulSize = 4;
        for (const uint8_t ucByte : data) {
            m_aucData[ulSize++] = ucByte;
        }
        std::memset(&m_stMsg, 0, sizeof(m_stMsg));
        m_stMsg.ulProtocolID = CAN;
        m_stMsg.ulDataSize = ulSize;
        m_stMsg.pucDataBuffer = m_aucData;
        m_stMsg.ulDataBufferSize = kReadBufferSize;
    }

    uint8_t m_aucData[kReadBufferSize];
    PASSTHRU_MSG m_stMsg;
};

// Reads one message at a time until fnTake says that the demo has what it
// waited for, or until ulWaitMs have passed. Prints every message read.
// False when a read failed or the wait ran out.
bool ReadUntil(const SExports& exports, uint32_t ulChannelID, uint32_t ulWaitMs,
               const std::function<bool(const CCanMessage&)>& fnTake)
{
    const uint64_t ullEnd = plat::GetTickCount64() + ulWaitMs;
    for (uint64_t ullNow = plat::GetTickCount64(); ullNow < ullEnd; ullNow = plat::GetTickCount64()) {
        CCanMessage message;
        uint32_t ulCount = 1;
        const int32_t lStatus =
            exports.pfnReadMsgs(ulChannelID, message.Msg(), &ulCount, static_cast<uint32_t>(ullEnd - ullNow));
        if (lStatus == ERR_BUFFER_EMPTY || lStatus == ERR_TIMEOUT) {
            continue;
        }
        if (lStatus != STATUS_NOERROR) {
            return Report(exports, "PassThruReadMsgs", lStatus);
        }
        if (ulCount == 0) {
            continue;
        }
        std::printf("  %-6s %-28s time stamp %10u us\n", message.IsEcho() ? "echo" : "frame", message.Text().c_str(),
                    static_cast<unsigned>(message.TimeStamp()));
        if (fnTake(message)) {
            return true;
        }
    }
    return false;
}

// The steps between connect and disconnect; false at the first that fails.
bool WorkCanChannel(const SExports& exports, uint32_t ulChannelID)
{
    SCONFIG stLoopback{kParamLoopback, 1};
    SCONFIG_LIST stConfig{1, &stLoopback};
    if (!Report(exports, "PassThruIoctl SET_CONFIG", exports.pfnIoctl(ulChannelID, SET_CONFIG, &stConfig, nullptr))) {
        return false;
    }
    std::printf("  loopback on: the channel reads back the frames it writes\n");

    CCanMessage mask(kFilterMaskId, {});
    CCanMessage pattern(kFilterPatternId, {});
    uint32_t ulFilterID = 0;
    if (!Report(exports, "PassThruStartMsgFilter",
                exports.pfnStartMsgFilter(ulChannelID, PASS_FILTER, mask.Msg(), pattern.Msg(), &ulFilterID))) {
        return false;
    }
    std::printf("  PASS_FILTER id %u: identifiers 0x%03X to 0x%03X pass\n", static_cast<unsigned>(ulFilterID),
                static_cast<unsigned>(kFilterPatternId), static_cast<unsigned>(kFilterPatternId | 0xFFu));

    // OBD request: service 01, PID 00 (the PIDs 01 to 20 supported).
    CCanMessage request(kObdFunctionalId, {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    uint32_t ulCount = 1;
    if (!Report(exports, "PassThruQueueMsgs", exports.pfnQueueMsgs(ulChannelID, request.Msg(), &ulCount))) {
        return false;
    }
    std::printf("  queued %s (OBD request, service 01 PID 00)\n", request.Text().c_str());

    std::printf("PassThruReadMsgs: the echo and the engine controller's answer\n");
    bool bEcho = false;
    bool bAnswer = false;
    const bool bBoth = ReadUntil(exports, ulChannelID, kAnswerWaitMs, [&](const CCanMessage& message) {
        if (message.IsEcho() && message.Id() == kObdFunctionalId && message.Byte(1) == 0x01) {
            bEcho = true;
        } else if (!message.IsEcho() && message.Id() == kEngineAnswerId &&
                   message.Byte(1) == (0x01 | kPositiveAnswer)) {
            bAnswer = true;
        }
        return bEcho && bAnswer;
    });
    if (!bBoth) {
        std::printf("  missing within %u ms:%s%s\n", static_cast<unsigned>(kAnswerWaitMs), bEcho ? "" : " the echo",
                    bAnswer ? "" : " the answer from 0x7E8");
        return false;
    }
    std::printf("  echo and answer read\n");

    // Tester present to every controller.
    CCanMessage periodic(kObdFunctionalId, {0x02, kTesterPresent, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    uint32_t ulMsgID = 0;
    if (!Report(exports, "PassThruStartPeriodicMsg",
                exports.pfnStartPeriodicMsg(ulChannelID, periodic.Msg(), &ulMsgID, kPeriodicIntervalMs))) {
        return false;
    }
    std::printf("  message id %u: %s every %u ms\n", static_cast<unsigned>(ulMsgID), periodic.Text().c_str(),
                static_cast<unsigned>(kPeriodicIntervalMs));
    std::printf("PassThruReadMsgs: the periodic message's echoes\n");
    uint32_t ulEchoes = 0;
    const auto IsPeriodicEcho = [](const CCanMessage& message) {
        return message.IsEcho() && message.Id() == kObdFunctionalId && message.Byte(1) == kTesterPresent;
    };
    const bool bRunning = ReadUntil(exports, ulChannelID, kPeriodicWaitMs, [&](const CCanMessage& message) {
        ulEchoes += IsPeriodicEcho(message) ? 1u : 0u;
        return ulEchoes >= kPeriodicEchoes;
    });
    if (!bRunning) {
        std::printf("  %u of %u echoes within %u ms\n", static_cast<unsigned>(ulEchoes),
                    static_cast<unsigned>(kPeriodicEchoes), static_cast<unsigned>(kPeriodicWaitMs));
        return false;
    }
    std::printf("  %u echoes: the message is on the bus\n", static_cast<unsigned>(ulEchoes));
    if (!Report(exports, "PassThruStopPeriodicMsg", exports.pfnStopPeriodicMsg(ulChannelID, ulMsgID))) {
        return false;
    }
    plat::SleepMs(kStopSettleMs);
    if (!Report(exports, "PassThruIoctl CLEAR_RX_QUEUE",
                exports.pfnIoctl(ulChannelID, CLEAR_RX_QUEUE, nullptr, nullptr))) {
        return false;
    }
    const bool bStillRunning = ReadUntil(exports, ulChannelID, kStopQuietMs, IsPeriodicEcho);
    if (bStillRunning) {
        std::printf("  the message still runs after it was stopped\n");
        return false;
    }
    std::printf("  no echo within %u ms: the message has stopped\n", static_cast<unsigned>(kStopQuietMs));
    return true;
}

// An ISO 15765 message of the logical channel, with a buffer of its own.
class CIsoMessage {
public:
    // An empty buffer to read into.
    CIsoMessage() : m_vecData(kIsoBufferSize, 0) { Init(0); }
    CIsoMessage(uint32_t ulId, std::initializer_list<uint8_t> payload) : m_vecData(kIsoBufferSize, 0)
    {
        m_vecData[0] = static_cast<uint8_t>(ulId >> 24);
        m_vecData[1] = static_cast<uint8_t>(ulId >> 16);
        m_vecData[2] = static_cast<uint8_t>(ulId >> 8);
        m_vecData[3] = static_cast<uint8_t>(ulId);
        uint32_t ulSize = 4;
        for (const uint8_t ucByte : payload) {
            m_vecData[ulSize++] = ucByte;
        }
        Init(ulSize);
    }
    CIsoMessage(const CIsoMessage&) = delete;
    CIsoMessage& operator=(const CIsoMessage&) = delete;

    PASSTHRU_MSG* Msg() { return &m_stMsg; }
    uint32_t Id() const
    {
        return Size() < 4 ? 0
                          : static_cast<uint32_t>(m_vecData[0]) << 24 | static_cast<uint32_t>(m_vecData[1]) << 16 |
                                static_cast<uint32_t>(m_vecData[2]) << 8 | m_vecData[3];
    }
    // The bytes after the identifier.
    std::vector<uint8_t> Payload() const
    {
        return Size() <= 4 ? std::vector<uint8_t>()
                           : std::vector<uint8_t>(m_vecData.data() + 4, m_vecData.data() + Size());
    }
    bool IsEcho() const { return (m_stMsg.ulRxStatus & TX_MSG_TYPE) != 0; }
    // A message without data bytes: the channel's word on a transmission.
    bool IsIndication() const { return Size() <= 4; }
    // "7E8  62 F1 90 4B ..." (long messages end in "... (n bytes)").
    std::string Text() const
    {
        constexpr size_t kShown = 16;
        const std::vector<uint8_t> vecPayload = Payload();
        char szText[16 + 3 * kShown + 24];
        int iLength = std::snprintf(szText, sizeof(szText), "%03X ", static_cast<unsigned>(Id()));
        for (size_t i = 0; i < vecPayload.size() && i < kShown && iLength > 0; ++i) {
            iLength +=
                std::snprintf(szText + iLength, sizeof(szText) - static_cast<size_t>(iLength), " %02X", vecPayload[i]);
        }
        if (vecPayload.size() > kShown && iLength > 0) {
            std::snprintf(szText + iLength, sizeof(szText) - static_cast<size_t>(iLength), " ... (%u bytes)",
                          static_cast<unsigned>(vecPayload.size()));
        }
        return szText;
    }

private:
    size_t Size() const { return m_stMsg.ulDataSize < kIsoBufferSize ? m_stMsg.ulDataSize : kIsoBufferSize; }
    void Init(uint32_t ulSize)
    {
        std::memset(&m_stMsg, 0, sizeof(m_stMsg));
        m_stMsg.ulProtocolID = ISO15765_LOGICAL;
        m_stMsg.ulDataSize = ulSize;
        m_stMsg.pucDataBuffer = m_vecData.data();
        m_stMsg.ulDataBufferSize = kIsoBufferSize;
    }

    std::vector<uint8_t> m_vecData;
    PASSTHRU_MSG m_stMsg;
};

// Asks the engine controller for the vehicle identification number over the
// logical channel and prints it. A "response pending" answer only means that
// the answer comes later.
bool ReadVin(const SExports& exports, uint32_t ulLogicalID)
{
    CIsoMessage request(kTesterRequestId, {kReadDataByIdentifier, kVinHigh, kVinLow});
    uint32_t ulCount = 1;
    if (!Report(exports, "PassThruQueueMsgs", exports.pfnQueueMsgs(ulLogicalID, request.Msg(), &ulCount))) {
        return false;
    }
    std::printf("  queued %s (ReadDataByIdentifier F190)\n", request.Text().c_str());
    std::printf("PassThruReadMsgs: the engine controller's answer\n");
    const uint64_t ullEnd = plat::GetTickCount64() + kAnswerWaitMs;
    for (uint64_t ullNow = plat::GetTickCount64(); ullNow < ullEnd; ullNow = plat::GetTickCount64()) {
        CIsoMessage answer;
        ulCount = 1;
        const int32_t lStatus =
            exports.pfnReadMsgs(ulLogicalID, answer.Msg(), &ulCount, static_cast<uint32_t>(ullEnd - ullNow));
        if (lStatus == ERR_BUFFER_EMPTY || lStatus == ERR_TIMEOUT || (lStatus == STATUS_NOERROR && ulCount == 0)) {
            continue;
        }
        if (lStatus != STATUS_NOERROR) {
            return Report(exports, "PassThruReadMsgs", lStatus);
        }
        const char* pszKind = answer.IsIndication() ? "sent" : (answer.IsEcho() ? "echo" : "answer");
        std::printf("  %-6s %s\n", pszKind, answer.Text().c_str());
        const std::vector<uint8_t> vecPayload = answer.Payload();
        if (answer.IsIndication() || answer.IsEcho() || vecPayload.empty()) {
            continue;
        }
        if (vecPayload.size() >= 3 && vecPayload[0] == kNegativeAnswer && vecPayload[2] == kResponsePending) {
            continue;
        }
        if (vecPayload.size() > 3 && vecPayload[0] == (kReadDataByIdentifier | kPositiveAnswer) &&
            vecPayload[1] == kVinHigh && vecPayload[2] == kVinLow) {
            std::string strVin;
            for (size_t i = 3; i < vecPayload.size(); ++i) {
                const uint8_t ucByte = vecPayload[i];
                strVin += ucByte >= 0x20 && ucByte < 0x7F ? static_cast<char>(ucByte) : '.';
            }
            std::printf("  vehicle identification number: %s\n", strVin.c_str());
            return true;
        }
        std::printf("  not the answer that was asked for\n");
        return false;
    }
    std::printf("  no answer within %u ms\n", static_cast<unsigned>(kAnswerWaitMs));
    return false;
}

// Opens an ISO 15765 logical channel to the engine controller on the CAN
// channel, reads the vehicle identification number and closes it again.
bool RunIsoChannel(const SExports& exports, uint32_t ulCanChannelID)
{
    if (exports.pfnLogicalConnect == nullptr || exports.pfnLogicalDisconnect == nullptr) {
        return false;
    }
    std::printf("\nISO 15765 logical channel on CAN channel %u: 0x%03X to the engine controller, answers from 0x%03X\n",
                static_cast<unsigned>(ulCanChannelID), static_cast<unsigned>(kTesterRequestId),
                static_cast<unsigned>(kEngineAnswerId));
    ISO15765_CHANNEL_DESCRIPTOR stDescriptor;
    std::memset(&stDescriptor, 0, sizeof(stDescriptor));
    const uint8_t aucLocal[5] = {0, 0, static_cast<uint8_t>(kEngineAnswerId >> 8),
                                 static_cast<uint8_t>(kEngineAnswerId), 0};
    const uint8_t aucRemote[5] = {0, 0, static_cast<uint8_t>(kTesterRequestId >> 8),
                                  static_cast<uint8_t>(kTesterRequestId), 0};
    std::memcpy(stDescriptor.aucLocalAddress, aucLocal, sizeof(aucLocal));
    std::memcpy(stDescriptor.aucRemoteAddress, aucRemote, sizeof(aucRemote));
    uint32_t ulLogicalID = 0;
    if (!Report(exports, "PassThruLogicalConnect",
                exports.pfnLogicalConnect(ulCanChannelID, ISO15765_LOGICAL, 0, &stDescriptor, &ulLogicalID))) {
        return false;
    }
    std::printf("  logical channel id %u\n", static_cast<unsigned>(ulLogicalID));
    const bool bRead = ReadVin(exports, ulLogicalID);
    const bool bClosed = Report(exports, "PassThruLogicalDisconnect", exports.pfnLogicalDisconnect(ulLogicalID));
    return bRead && bClosed;
}

// Reads the battery voltage and a little of what the device supports.
bool ReadDeviceInformation(const SExports& exports, uint32_t ulDeviceID)
{
    std::printf("\nThe device\n");
    uint32_t aulPin[1] = {kBatteryPin};
    RESOURCE_STRUCT stPin{kJ1962Connector, 1, aulPin};
    uint32_t ulMillivolts = 0;
    if (!Report(exports, "PassThruIoctl READ_PIN_VOLTAGE",
                exports.pfnIoctl(ulDeviceID, READ_PIN_VOLTAGE, &stPin, &ulMillivolts))) {
        return false;
    }
    std::printf("  battery (pin %u)  %u.%03u V\n", static_cast<unsigned>(kBatteryPin),
                static_cast<unsigned>(ulMillivolts / 1000), static_cast<unsigned>(ulMillivolts % 1000));
    SPARAM stSerial{kDeviceInfoSerialNumber, 0, 0};
    SPARAM_LIST stDeviceList{1, &stSerial};
    if (!Report(exports, "PassThruIoctl GET_DEVICE_INFO",
                exports.pfnIoctl(ulDeviceID, kGetDeviceInfo, nullptr, &stDeviceList))) {
        return false;
    }
    if (stSerial.ulSupported != 0) {
        std::printf("  serial number    0x%X\n", static_cast<unsigned>(stSerial.ulValue));
    } else {
        std::printf("  serial number    not reported\n");
    }
    uint32_t ulProtocol = ISO15765_LOGICAL;
    SPARAM stMaxMessage{kProtocolInfoMaxMessage, 0, 0};
    SPARAM_LIST stProtocolList{1, &stMaxMessage};
    if (!Report(exports, "PassThruIoctl GET_PROTOCOL_INFO",
                exports.pfnIoctl(ulDeviceID, kGetProtocolInfo, &ulProtocol, &stProtocolList))) {
        return false;
    }
    std::printf("  ISO 15765 logical channels carry messages of up to %u bytes\n",
                static_cast<unsigned>(stMaxMessage.ulValue));
    return true;
}

// Connects the CAN channel, works it and disconnects it again.
bool RunCanChannel(const SExports& exports, uint32_t ulDeviceID)
{
    if (exports.pfnConnect == nullptr || exports.pfnDisconnect == nullptr || exports.pfnIoctl == nullptr ||
        exports.pfnStartMsgFilter == nullptr || exports.pfnQueueMsgs == nullptr || exports.pfnReadMsgs == nullptr ||
        exports.pfnStartPeriodicMsg == nullptr || exports.pfnStopPeriodicMsg == nullptr) {
        return false;
    }
    std::printf("\nCAN at %u bit/s on the J1962 pins %u and %u\n", static_cast<unsigned>(kCanRate),
                static_cast<unsigned>(kCanHighPin), static_cast<unsigned>(kCanLowPin));
    uint32_t aulPins[2] = {kCanHighPin, kCanLowPin};
    const RESOURCE_STRUCT stResource{kJ1962Connector, 2, aulPins};
    uint32_t ulChannelID = 0;
    if (!Report(exports, "PassThruConnect",
                exports.pfnConnect(ulDeviceID, CAN, 0, kCanRate, stResource, &ulChannelID))) {
        return false;
    }
    std::printf("  channel id %u\n", static_cast<unsigned>(ulChannelID));
    bool bWorked = WorkCanChannel(exports, ulChannelID);
    bWorked = bWorked && RunIsoChannel(exports, ulChannelID);
    const bool bDisconnected = Report(exports, "PassThruDisconnect", exports.pfnDisconnect(ulChannelID));
    return bWorked && bDisconnected;
}

// The application: loads the library, scans, lists, opens the first
// device, reads its versions and serial number, works a CAN channel, and
// closes. Answers the demo's exit code.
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
    Resolve(library, "PassThruConnect", exports.pfnConnect);
    Resolve(library, "PassThruDisconnect", exports.pfnDisconnect);
    Resolve(library, "PassThruIoctl", exports.pfnIoctl);
    Resolve(library, "PassThruStartMsgFilter", exports.pfnStartMsgFilter);
    Resolve(library, "PassThruQueueMsgs", exports.pfnQueueMsgs);
    Resolve(library, "PassThruReadMsgs", exports.pfnReadMsgs);
    Resolve(library, "PassThruStartPeriodicMsg", exports.pfnStartPeriodicMsg);
    Resolve(library, "PassThruStopPeriodicMsg", exports.pfnStopPeriodicMsg);
    Resolve(library, "PassThruLogicalConnect", exports.pfnLogicalConnect);
    Resolve(library, "PassThruLogicalDisconnect", exports.pfnLogicalDisconnect);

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
        bAllWell = RunCanChannel(exports, ulDeviceId) && bAllWell;
        bAllWell = ReadDeviceInformation(exports, ulDeviceId) && bAllWell;
        std::printf("\n");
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
