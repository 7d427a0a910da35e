// RP1210_ClientConnect: a device id and a protocol string become a connected
// channel and a client id. The string is parsed from a bounded copy; the
// caller's string is only read.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/LogCall.h"
#include "common/ProcessFacts.h"
#include "common/TraceLogFile.h"
#include "common/rp1210/ProtocolBase.h"
#include "common/rp1210/ProtocolManager.h"
#include "device/rp1210/DeviceBase.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Shell.h"
#include "rp1210/BusSharing.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/ProtocolString.h"
#include "rp1210/RP1210Build.h"
#include "rp1210/RP1210Commands.h"
#include "rp1210/RP1210Main.h"
#include "rp1210/StatusTranslation.h"
#include "rp1210/TraceLogAccess.h"

namespace {

constexpr const char* kFunction = "RP1210_ClientConnect()";
constexpr int16_t kDevice1 = 1;
constexpr int16_t kDevice160 = 160;
constexpr const char* kDevice160Section = "DeviceInformation160";
constexpr const char* kNoPort = "None";
constexpr uint32_t kSettingSize = PROTOCOL_STRING_MAX + 1;
constexpr uint32_t kFixed500k = 500000;
constexpr uint32_t kFixed666k = 666000;

unsigned long UL(uint32_t ulValue)
{
    return static_cast<unsigned long>(ulValue);
}

bool IsInRange(uint32_t ulValue, uint32_t ulFirst, uint32_t ulLast)
{
    return ulValue >= ulFirst && ulValue <= ulLast;
}

// CAN FD and ISO 15765 FD: the data-phase rate is set after the connect.
bool HasDataPhase(uint32_t ulProtocolID)
{
    return IsInRange(ulProtocolID, 0x9880, 0x9883) || IsInRange(ulProtocolID, 0x9900, 0x9903);
}

// The CAN FD, ISO 15765 FD and J1939 FD clients, which a build without FD
// channels does not know.
bool IsFdProtocol(uint32_t ulProtocolID)
{
    return HasDataPhase(ulProtocolID) || IsInRange(ulProtocolID, 0x10001, 0x10004);
}

// The ISO 15765 family: mixed format is switched on after the connect.
bool IsISO15765Family(uint32_t ulProtocolID)
{
    return ulProtocolID == 6 || IsInRange(ulProtocolID, 0x9280, 0x9283) || ulProtocolID == 0x9380 ||
           ulProtocolID == 0x9500 || ulProtocolID == 0x9501 || IsInRange(ulProtocolID, 0x9900, 0x9903);
}

// The first client opens the trace log and describes the process in it.
// The client count is read under the API mutex, so that first connects on
// several threads open the log and write the process lines once. False when
// the wait for the mutex ran out: the log stays as it is and the connect
// answers ERR_DLL_NOT_INITIALIZED without waiting again.
bool OpenTraceLogForFirstClient()
{
    const bool bLocked = CRP1210Frame::LockApiMutex();
    if (!bLocked && theApp.m_hAPIMutex) {
        return false;
    }
    if (theApp.m_ulClientCount.load() == 0 && !g_TraceLog.IsOpen() && OpenRP1210TraceLog() &&
        theApp.m_stConfig.ulLogMask != 0) {
        const SPROCESS_FACTS facts = ReadProcessFacts(CRP1210Frame::kSourceFile);
        LogMainTrace(CRP1210Frame::kSourceFile, kFunction, TRACE_COMMENT,
                     "Process %s id %lu OS Name: %s Cpu String: %s Processor Frequency: %s RAM: %4.2f GB",
                     facts.strCommandLine.c_str(), UL(plat::GetProcessId()), facts.strOsName.c_str(),
                     facts.strCpuBrand.c_str(), facts.strCpuSpeed.c_str(), facts.dRamGigabytes);
        LogMainTrace(
            CRP1210Frame::kSourceFile, kFunction, TRACE_COMMENT,
            plat::IsWow64Process() ? "The process is running under WOW64." : "The process is not running under WOW64.");
        if (sizeof(void*) == 8 && RP1210Build().bLog64BitLine) {
            LogMainTrace(CRP1210Frame::kSourceFile, kFunction, TRACE_COMMENT, "This is a 64-bit DLL.");
        }
    }
    if (bLocked) {
        theApp.m_hAPIMutex->Unlock();
    }
    return true;
}

// The port of a device-160 connect: the last comma-separated field of
// DeviceParams. False when the INI gives none.
bool ReadDevice160Port(char* pszPort, size_t nSize)
{
    char szParams[kSettingSize] = {0};
    plat::ReadProfileText(kDevice160Section, "DeviceParams", "", szParams, sizeof(szParams), CDeviceConfig::kVendorIni);
    if (szParams[0] == '\0' || std::strcmp(szParams, kNoPort) == 0) {
        return false;
    }
    const char* pszLast = std::strrchr(szParams, ',');
    pszLast = pszLast != nullptr ? pszLast + 1 : szParams;
    std::snprintf(pszPort, nSize, "%s", pszLast);
    return true;
}

// The rate that the adapter runs the channel's bus on (after autobaud: the
// detected one); 0 when not known.
uint32_t CurrentRate(const CProtocolBase* pChannel)
{
    return g_pDevice != nullptr ? g_pDevice->vGetCurrentRate(pChannel->GetDeviceChannel()) : 0;
}

// The channel's connect and what follows it up to the bookkeeping. On a
// refusal the channel is gone again.
int16_t ConnectChannel(CRP1210Frame& frame, const SProtocolRequest& request, uint32_t ulClientID, int32_t lTxBufferSize,
                       int32_t lRcvBufferSize, PROTOCOL_RX_CALLBACK pfnClientCallback)
{
    CProtocolBase* pChannel = g_ProtocolManager.m_pProtocolObj[ulClientID];
    auto refuse = [&](int16_t nCode) {
        g_ProtocolManager.DeleteProtocolObj(ulClientID);
        return nCode;
    };
    pChannel->SetClientCallback(pfnClientCallback);
    const uint32_t ulConnect = pChannel->vConnect(request.ulProtocolID, request.ulConnectFlags, request.ulBaudRate,
                                                  static_cast<uint32_t>(lTxBufferSize),
                                                  static_cast<uint32_t>(lRcvBufferSize), pfnClientCallback, nullptr);
    if (ulConnect != STATUS_NOERROR) {
        return refuse(RP1210StatusCode(
            request.bAutoBaud ? RP1210_STATUS_TABLE::CLIENT_CONNECT_AUTOBAUD : RP1210_STATUS_TABLE::CLIENT_CONNECT,
            ulConnect));
    }
    if (request.bAutoBaud && request.eBusMark != BUS_MARK::None) {
        const uint32_t ulWanted = request.eBusMark == BUS_MARK::Fixed666k ? kFixed666k : kFixed500k;
        const uint32_t ulDetected = CurrentRate(pChannel);
        if (ulDetected != ulWanted) {
            frame.Log(TRACE_ERROR, "Detected rate %lu is not the bus's %lu", UL(ulDetected), UL(ulWanted));
            return refuse(ERR_CANNOT_DETERMINE_BAUD_RATE);
        }
    }
    if (HasDataPhase(request.ulProtocolID)) {
        const uint32_t ulStatus =
            SetChannelConfig(pChannel, COMMAND_PARAM_DATA_PHASE_RATE, request.ulDataPhaseBaudRate);
        if (ulStatus != STATUS_NOERROR) {
            frame.Log(TRACE_ERROR, "SET_CONFIG of the data-phase rate failed with 0x%02lX", UL(ulStatus));
            return refuse(RP1210StatusCode(RP1210_STATUS_TABLE::CONNECT_DATA_PHASE_RATE, ulStatus));
        }
    }
    if (IsISO15765Family(request.ulProtocolID)) {
        const uint32_t ulStatus = SetChannelConfig(pChannel, COMMAND_PARAM_CAN_MIXED_FORMAT, 1);
        if (ulStatus != STATUS_NOERROR) {
            frame.Log(TRACE_ERROR, "SET_CONFIG of CAN_MIXED_FORMAT failed with 0x%02lX", UL(ulStatus));
            return refuse(RP1210StatusCode(RP1210_STATUS_TABLE::CONNECT_MIXED_FORMAT, ulStatus));
        }
    }
    return RP1210_NO_ERRORS;
}

// The tables take the connected client.
void EnterClient(const SProtocolRequest& request, uint32_t ulClientID, int16_t nDeviceID, int16_t nPacketizing)
{
    CProtocolBase* pChannel = g_ProtocolManager.m_pProtocolObj[ulClientID];
    theApp.m_nClientDeviceID = static_cast<uint32_t>(nDeviceID);
    theApp.m_bDevice160 = nDeviceID == kDevice160 ? 1 : 0;
    // An autobaud client binds its bus to the rate the adapter found.
    uint32_t ulBaudRate = request.ulBaudRate;
    if (request.bAutoBaud) {
        ulBaudRate = CurrentRate(pChannel);
    }
    SBusRecords records = LoadBusRecords(theApp);
    RecordBusClient(&records, request.ulProtocolID, ulBaudRate, request.ulDataPhaseBaudRate, nPacketizing);
    StoreBusRecords(records, &theApp);
    std::memcpy(theApp.m_szClientProtocol[ulClientID], request.szProtocol, sizeof(request.szProtocol));
    theApp.m_ulClientProtocol[ulClientID] = request.ulProtocolID;
    theApp.m_ulClientCount.fetch_add(1);
    if (theApp.m_ulClientCount.load() == 1) {
        theApp.StartDataLoggingThread();
    }
}

}  // namespace

int16_t ClientConnect(void* hwndClient, int16_t nDeviceID, const char* pszProtocol, int32_t lTxBufferSize,
                      int32_t lRcvBufferSize, int16_t nIsAppPacketizingIncomingMsgs,
                      PROTOCOL_RX_CALLBACK pfnClientCallback)
{
    (void)hwndClient;
    CRP1210Frame frame(kFunction);
    const bool bMutexGot = OpenTraceLogForFirstClient();
    if (pszProtocol != nullptr) {
        frame.Log(TRACE_COMMENT,
                  "Start DeviceID %lu Protocol %.259s TxBufferSize %lu RxBufferSize %lu IsPacketizing %lu",
                  UL(static_cast<uint16_t>(nDeviceID)), pszProtocol, UL(static_cast<uint32_t>(lTxBufferSize)),
                  UL(static_cast<uint32_t>(lRcvBufferSize)), UL(static_cast<uint16_t>(nIsAppPacketizingIncomingMsgs)));
    }
    if (!bMutexGot) {
        return frame.Finish(ERR_DLL_NOT_INITIALIZED);
    }
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    if (pszProtocol == nullptr) {
        return frame.Finish(ERR_INVALID_PROTOCOL);
    }
    if (nDeviceID != kDevice1 && nDeviceID != kDevice160) {
        return frame.Finish(ERR_INVALID_DEVICE);
    }
    if (theApp.m_ulClientCount.load() == 1 && theApp.m_bDisallowConnections != 0) {
        return frame.Finish(ERR_MULTIPLE_CONNECTIONS_NOT_ALLOWED_NOW);
    }
    if (theApp.m_nClientDeviceID != 0 && theApp.m_nClientDeviceID != static_cast<uint32_t>(nDeviceID)) {
        return frame.Finish(ERR_INVALID_DEVICE);
    }
    if (g_ProtocolManager.FindFreeChannel() >= PROTOCOL_MANAGER_SLOTS) {
        return frame.Finish(ERR_CLIENT_AREA_FULL);
    }

    // Without the setting, autobaud comes only from "Baud=Auto".
    const bool bReadAutoBaud = RP1210Build().bReadAutoBaudCANByDefault;
    char szAutoBaud[kSettingSize] = "0";
    if (bReadAutoBaud) {
        plat::ReadProfileText(CDeviceConfig::kVendorSection, "AutoBaudCANByDefault", "0", szAutoBaud,
                              sizeof(szAutoBaud), CDeviceConfig::kVendorIni);
    }
    SProtocolRequest request;
    const int16_t nParsed = ParseProtocolString(pszProtocol, nIsAppPacketizingIncomingMsgs != 0, szAutoBaud, &request);
    if (nParsed != RP1210_NO_ERRORS) {
        return frame.Finish(nParsed);
    }
    if (!RP1210Build().bFdChannels && IsFdProtocol(request.ulProtocolID)) {
        return frame.Finish(ERR_INVALID_PROTOCOL);
    }
    if (bReadAutoBaud && request.bAutoBaudSettingRead) {
        if (!request.bAutoBaud) {
            frame.Log(TRACE_COMMENT, "AutoBaudCANByDefault %s so not autobaud", szAutoBaud);
        } else if (request.bPrefixedForm) {
            frame.Log(TRACE_COMMENT, "AutoBaudCANByDefault %s so autobaud", szAutoBaud);
        }
    }

    const int16_t nShared = CheckBusSharing(LoadBusRecords(theApp), request.ulProtocolID, request.ulBaudRate,
                                            request.ulDataPhaseBaudRate, nIsAppPacketizingIncomingMsgs);
    if (nShared != RP1210_NO_ERRORS) {
        return frame.Finish(nShared);
    }

    // The port that the device opens: the adapter found on the control
    // channel, or the port that DeviceParams names for device 160.
    char szPort[PROTOCOLBASE_PORT_TEXT_SIZE] = {0};
    if (nDeviceID == kDevice160) {
        if (!ReadDevice160Port(szPort, sizeof(szPort))) {
            return frame.Finish(ERR_INVALID_DEVICE);
        }
    } else {
        std::snprintf(szPort, sizeof(szPort), "%s", kNoPort);
    }
    std::snprintf(theApp.m_stConfig.szPortName, sizeof(theApp.m_stConfig.szPortName), "%s", szPort);
    CProtocolBase::SetDevicePort(theApp.m_stConfig.szPortName);

    uint32_t ulClientID = 0;
    const uint32_t ulCreated = g_ProtocolManager.CreateProtocolObject(request.ulProtocolID, g_pDevice, &ulClientID);
    if (ulCreated != STATUS_NOERROR) {
        return frame.Finish(RP1210StatusCode(RP1210_STATUS_TABLE::CREATE_CHANNEL, ulCreated));
    }
    const int16_t nConnected =
        ConnectChannel(frame, request, ulClientID, lTxBufferSize, lRcvBufferSize, pfnClientCallback);
    if (nConnected != RP1210_NO_ERRORS) {
        return frame.Finish(nConnected);
    }

    EnterClient(request, ulClientID, nDeviceID, nIsAppPacketizingIncomingMsgs);
    frame.Log(TRACE_COMMENT, "returned 0x%02X ClientID %lu", 0u, UL(ulClientID));
    return frame.Leave(static_cast<int16_t>(ulClientID));
}

KVX_LINKED int16_t KVX_API RP1210_ClientConnect(void* hwndClient, int16_t nDeviceID, char* fpchProtocol,
                                                int32_t lTxBufferSize, int32_t lRcvBufferSize,
                                                int16_t nIsAppPacketizingIncomingMsgs)
{
    return ClientConnect(hwndClient, nDeviceID, fpchProtocol, lTxBufferSize, lRcvBufferSize,
                         nIsAppPacketizingIncomingMsgs, nullptr);
}
