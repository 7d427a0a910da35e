// The application object.
#include "j2534/PassbridgeApp.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/LogCall.h"
#include "common/ProtocolBase.h"
#include "j2534/Globals.h"
#include "j2534/J2534Main.h"
#include "j2534/LastError.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Time.h"

namespace {

constexpr const char* kSourceFile = "PassbridgeApp.cpp";
constexpr const char* kTraceLogName = "\\J2534KVXZV.csv";
constexpr size_t kMaxPath = 260;  // paths and event names: 259 characters and the terminator

const char* const kEventFormats[CPassbridgeApp::kDataLogEventCount] = {
    "DataLoggingCloseEvent%s",           "DataLoggingStopEvent%s",
    "DataLoggingPauseEvent%s",           "DataLoggingStartEvent%s",
    "DataLoggingStandAloneCloseEvent%s", "DataLoggingStandAloneStopEvent%s",
    "DataLoggingStandAlonePauseEvent%s", "DataLoggingStandAloneStartEvent%s",
};

}  // namespace

std::string CPassbridgeApp::DataLogEventName(uint32_t ulIndex)
{
    if (ulIndex >= kDataLogEventCount) {
        return std::string();
    }
    char szName[kMaxPath];
    std::snprintf(szName, sizeof(szName), kEventFormats[ulIndex], CDeviceConfig::kDeviceName);
    return szName;
}

CPassbridgeApp::CPassbridgeApp()
    : m_bConfigRead(false),
      m_bTimerPeriodSet(false),
      m_stConfig(),
      m_ulLastDataLogEvent(0),
      m_bRecorderProcess(false),
      m_ulEventsTaken(0)
{
    plat::TimeBeginPeriod(1);
    m_bTimerPeriodSet = true;

    m_strDataLogFile.clear();
    m_bConfigRead = false;
    SetLastErrorText("CPassbridgeApp: Initialized at startup");

    {
        CDeviceConfig config;
        std::memset(&m_stConfig, 0, sizeof(m_stConfig));
        m_stConfig.lConfigKind = kConfigKindJ2534v0500;
        if (config.ReadDeviceConfig(&m_stConfig) == 0) {
            m_bConfigRead = true;
        }
    }
    // Every CAN-family channel created from now on starts with this rate.
    CProtocolBase::SetCANDefaultBaudRate(m_bConfigRead ? m_stConfig.CANDefaultBaudRate : 0);
    if (m_bConfigRead) {
        const std::string strPath = std::string(m_stConfig.LoggingDirectory) + kTraceLogName;
        if (m_stConfig.Logging != 0) {
            // One level; an existing folder or a failure is ignored (the open
            // of the log then fails and nothing is traced).
            std::error_code ec;
            std::filesystem::create_directory(plat::NativePath(m_stConfig.LoggingDirectory), ec);
            g_strTraceLogFile = strPath;
        }
    }

    DetectRecorderProcess();

    for (uint32_t i = 0; i < kDataLogEventCount; ++i) {
        m_hDataLogEvents[i] = std::make_unique<plat::CNamedEvent>(DataLogEventName(i));
    }
}

CPassbridgeApp::~CPassbridgeApp()
{
    if (m_bTimerPeriodSet) {
        plat::TimeEndPeriod(1);
        m_bTimerPeriodSet = false;
    }
    ClosePassThruOnExit();
    // The thread ends by the Close event of an open device; any other thread
    // still waiting is stopped here, so that unload never hangs.
    StopDataLoggingThread(kThreadJoinMs);
    if (g_DataLog.IsOpen()) {
        g_DataLog.Close();
    }
    const uint32_t ulClose = EventBase() + kRoleClose;
    if (m_hDataLogEvents[ulClose]) {
        m_hDataLogEvents[ulClose]->Reset();
    }
    for (auto& pEvent : m_hDataLogEvents) {
        pEvent.reset();
    }
}

void CPassbridgeApp::DetectRecorderProcess()
{
    m_bRecorderProcess = false;
    char szDirectory[kMaxPath] = {0};
    plat::ReadProfileText("Installation", "Directory", "", szDirectory, sizeof(szDirectory),
                          CDeviceConfig::kRecorderIni);
    if (szDirectory[0] == '\0') {
        return;
    }
    const std::string strProgram = std::string(szDirectory) + "\\Orvane.exe";
    if (strProgram.size() >= kMaxPath) {
        // No program path of that length exists: not the recorder.
        return;
    }
    const std::string strCommandLine = plat::GetProcessCommandLine();
    if (strCommandLine.find(strProgram) != std::string::npos ||
        strCommandLine.find(plat::NativePath(strProgram)) != std::string::npos) {
        m_bRecorderProcess = true;
    }
}

bool CPassbridgeApp::StartDataLoggingThread()
{
    StopDataLoggingThread(kThreadJoinMs);
    m_ulLastDataLogEvent = EventBase() + kRoleStop;
    auto pThread = std::make_unique<plat::CThread>();
    if (!pThread->Start([this](plat::CThread& self) { DataLoggingThread(self); })) {
        return false;
    }
    m_pDataLogThread = std::move(pThread);
    return true;
}

bool CPassbridgeApp::StopDataLoggingThread(uint32_t ulTimeoutMs)
{
    if (!m_pDataLogThread) {
        return true;
    }
    m_pDataLogThread->RequestStop();
    const bool bEnded = m_pDataLogThread->Join(ulTimeoutMs);
    m_pDataLogThread.reset();
    return bEnded;
}

bool CPassbridgeApp::IsDataLoggingThreadRunning() const
{
    return m_pDataLogThread && m_pDataLogThread->IsRunning();
}

void CPassbridgeApp::SignalDataLogClose()
{
    const uint32_t ulClose = EventBase() + kRoleClose;
    if (m_hDataLogEvents[ulClose]) {
        m_hDataLogEvents[ulClose]->Set();
    }
}

uint32_t CPassbridgeApp::SaveDeviceConfig(uint32_t ulFlag)
{
    if (ulFlag == 0) {
        return 2;
    }
    CDeviceConfig config;
    return config.WriteDeviceConfig(&m_stConfig) == 0 ? 0 : 3;
}

void CPassbridgeApp::DataLoggingThread(plat::CThread& self)
{
    CDeviceConfig config;
    auto pIni = std::make_unique<SDEVICE_CONFIG>();
    std::memset(pIni.get(), 0, sizeof(SDEVICE_CONFIG));

    plat::CNamedEvent* apEvents[kDataLogEventCount];
    for (uint32_t i = 0; i < kDataLogEventCount; ++i) {
        apEvents[i] = m_hDataLogEvents[i].get();
    }
    for (;;) {
        const int iIndex = plat::CNamedEvent::WaitAny(apEvents, kDataLogEventCount, plat::kInfinite, &self.StopFlag());
        if (iIndex == plat::CNamedEvent::kWaitStopped) {
            break;
        }
        if (iIndex < 0 || static_cast<uint32_t>(iIndex) >= kDataLogEventCount) {
            LogMainTrace(kSourceFile, "DataLoggingThread()", TRACE_ERROR, "Wait for data logging events failed");
            break;
        }
        const bool bGoOn = HandleDataLogEvent(static_cast<uint32_t>(iIndex), config, *pIni);
        m_ulEventsTaken.fetch_add(1);
        if (!bGoOn) {
            break;
        }
    }
}

bool CPassbridgeApp::HandleDataLogEvent(uint32_t ulIndex, CDeviceConfig& config, SDEVICE_CONFIG& stIni)
{
    const uint32_t ulLast = m_ulLastDataLogEvent.load();
    if (ulIndex == ulLast) {
        return true;  // the same event twice in a row acts once
    }
    const uint32_t ulBase = EventBase();
    if (ulIndex < ulBase || ulIndex > ulBase + kRoleStart) {
        m_ulLastDataLogEvent = ulIndex;  // an event of the other set
        return true;
    }
    switch (ulIndex - ulBase) {
    case kRoleClose:
        return false;
    case kRoleStop:
    case kRolePause:
        SetDeviceDataLogging(0);
        if (g_DataLog.IsOpen()) {
            g_DataLog.Close();
        }
        break;
    case kRoleStart: {
        stIni.lConfigKind = kConfigKindJ2534v0500;
        config.ReadRecorderIni(&stIni);
        m_strDataLogFile = stIni.FileName;
        int32_t lMode = 0;
        if (ulLast == ulBase + kRoleStop) {
            lMode = static_cast<int32_t>(stIni.Append != 0 ? kAppendMode : kNewFileMode);
        } else if (ulLast == ulBase + kRolePause) {
            lMode = static_cast<int32_t>(kAppendMode);
        }
        if (lMode != 0) {
            if (!g_DataLog.Open(m_strDataLogFile, lMode, m_stConfig.FunctionLibrary, stIni.MaxKB)) {
                LogMainTrace(kSourceFile, "DataLoggingThread()", TRACE_ERROR, "Data log %s not opened",
                             m_strDataLogFile.c_str());
            }
            SetDeviceDataLogging(1);
        }
        break;
    }
    default:
        break;
    }
    m_ulLastDataLogEvent = ulIndex;
    return true;
}
