// The application object.
#include "j2534/PassbridgeApp.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/DataLogEvents.h"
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
// Begins with the separator because it is appended directly to LoggingDirectory.
constexpr const char* kTraceLogName = "\\J2534KVXZV.csv";
constexpr size_t kMaxPath = 260;  // paths and event names: 259 characters and the terminator

}  // namespace

// The leading :: selects the free function. Without it the name would find this member, which
// takes one argument, and the call would not compile.
std::string CPassbridgeApp::DataLogEventName(uint32_t ulIndex)
{
    return ::DataLogEventName(ulIndex, CDeviceConfig::kDeviceName);
}

// The callbacks given to m_dataLogThread capture this and read m_stConfig when they are called, so
// they see the configuration loaded below and the object has to stay at its address.
CPassbridgeApp::CPassbridgeApp()
    : m_bConfigRead(false),
      m_bTimerPeriodSet(false),
      m_stConfig(),
      m_ulLastDataLogEvent(0),
      m_bRecorderProcess(false),
      m_dataLogThread(m_ulLastDataLogEvent, m_strDataLogFile, g_DataLog,
                      {[this] { return ReadDataLogSettings(); }, [](bool bOn) { SetDeviceDataLogging(bOn ? 1 : 0); },
                       [this] { return std::string(m_stConfig.FunctionLibrary); }})
{
    // The destructor ends the period with the same value, as each begin needs a matching end.
    plat::TimeBeginPeriod(1);
    m_bTimerPeriodSet = true;

    m_strDataLogFile.clear();
    m_bConfigRead = false;
    SetLastErrorText("CPassbridgeApp: Initialized at startup");

    {
        CDeviceConfig config;
        // Clearing comes first because it would wipe lConfigKind, which has to be set before the
        // record is passed to the read.
        std::memset(&m_stConfig, 0, sizeof(m_stConfig));
        m_stConfig.lConfigKind = kConfigKindJ2534v0500;
        if (config.ReadDeviceConfig(&m_stConfig) == 0) {
            m_bConfigRead = true;
        }
    }
    // Every CAN-family channel created from now on starts with this rate.
    CProtocolBase::SetCANDefaultBaudRate(m_bConfigRead ? m_stConfig.CANDefaultBaudRate : 0);
    // Without a configuration, or with Logging at 0, g_strTraceLogFile is not set here.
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

// The order matters: the device is closed first, then the thread is stopped, and the events go
// last because the thread was given plain pointers to them.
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
    ReleaseDataLogEvents(g_DataLog, m_hDataLogEvents, EventBase() + kRoleClose);
}

// Looks for the recorder's program path in this process's command line. The flag is cleared first,
// so each early return leaves it false.
void CPassbridgeApp::DetectRecorderProcess()
{
    m_bRecorderProcess = false;
    char szDirectory[kMaxPath] = {0};
    plat::ReadProfileText("Installation", "Directory", "", szDirectory, sizeof(szDirectory),
                          CDeviceConfig::kRecorderIni);
    // With no directory only the program's file name would be searched for, and that would match a
    // copy in any folder.
    if (szDirectory[0] == '\0') {
        return;
    }
    const std::string strProgram = std::string(szDirectory) + "\\Orvane.exe";
    // kMaxPath counts the terminator, so a path of 259 characters passes and one of 260 does not.
    if (strProgram.size() >= kMaxPath) {
        // No program path of that length exists: not the recorder.
        return;
    }
    const std::string strCommandLine = plat::GetProcessCommandLine();
    // A substring search, so quotes and arguments around the path do not matter. Both spellings
    // are tried, as written and in the platform's form; letter case has to match.
    if (strCommandLine.find(strProgram) != std::string::npos ||
        strCommandLine.find(plat::NativePath(strProgram)) != std::string::npos) {
        m_bRecorderProcess = true;
    }
}

// Hands out plain pointers while m_hDataLogEvents keeps the ownership, so the events have to
// outlive the thread.
bool CPassbridgeApp::StartDataLoggingThread()
{
    plat::CNamedEvent* apEvents[kDataLogEventCount];
    for (uint32_t i = 0; i < kDataLogEventCount; ++i) {
        apEvents[i] = m_hDataLogEvents[i].get();
    }
    return m_dataLogThread.Start(apEvents, EventBase(), kThreadJoinMs);
}

bool CPassbridgeApp::StopDataLoggingThread(uint32_t ulTimeoutMs)
{
    return m_dataLogThread.Stop(ulTimeoutMs);
}

bool CPassbridgeApp::IsDataLoggingThreadRunning() const
{
    return m_dataLogThread.IsRunning();
}

// EventBase() plus the role gives the index of the Close event that belongs to this process; a
// slot without an event is skipped.
void CPassbridgeApp::SignalDataLogClose()
{
    const uint32_t ulClose = EventBase() + kRoleClose;
    if (m_hDataLogEvents[ulClose]) {
        m_hDataLogEvents[ulClose]->Set();
    }
}

// Returns 0 when the configuration was written, 2 when ulFlag is 0 and nothing was tried, and 3
// when the write failed.
uint32_t CPassbridgeApp::SaveDeviceConfig(uint32_t ulFlag)
{
    if (ulFlag == 0) {
        return 2;
    }
    CDeviceConfig config;
    return config.WriteDeviceConfig(&m_stConfig) == 0 ? 0 : 3;
}

// Reads the recorder's settings afresh on each call into a record of its own, so m_stConfig stays
// unchanged. The result of the read is not tested; fields it does not fill keep the zeros set
// here.
SDATA_LOG_SETTINGS CPassbridgeApp::ReadDataLogSettings() const
{
    auto pIni = std::make_unique<SDEVICE_CONFIG>();
    std::memset(pIni.get(), 0, sizeof(SDEVICE_CONFIG));
    pIni->lConfigKind = kConfigKindJ2534v0500;
    CDeviceConfig config;
    config.ReadRecorderIni(pIni.get());
    return {pIni->FileName, pIni->Append != 0, pIni->MaxKB};
}
