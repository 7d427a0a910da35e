// The application object of the RP1210 library.
#include "rp1210/FleetbridgeApp.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/DataLogEvents.h"
#include "common/DataLogFile.h"
#include "common/RecorderIni.h"
#include "common/rp1210/ProtocolBase.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "rp1210/BusSharing.h"
#include "rp1210/LastError.h"
#include "rp1210/RP1210Build.h"
#include "rp1210/RP1210Main.h"

// Builds and tears down the library's process-wide state and keeps the records of which client
// uses which bus. The constructor reads the vendor INI, derives the trace-log path, finds out
// whether it runs in the recorder's process and creates the named events and the API mutex; the
// destructor undoes this, clients first. Data logging runs in a thread that works through
// callbacks into this object and the events it owns. Bus questions go to the bus-sharing rules,
// whose answers are mapped onto the members here.
extern CDataLogFile g_DataLog;

namespace {

// An address inside this library, to find the library's own file.
const char g_cModuleAnchor = 0;

// The file name of a path written either way ("\" or "/").
std::string FileNamePart(const std::string& strPath)
{
    // Without a separator the whole path is the name; "C:\Dir\lib.dll" gives "lib.dll", and a path
    // that ends in a separator gives an empty name.
    const size_t nSlash = strPath.find_last_of("\\/");
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

}  // namespace

std::string CFleetbridgeApp::DataLogEventName(uint32_t ulIndex)
{
    // The leading "::" picks the free function; without it the member of the same name would hide
    // it.
    return ::DataLogEventName(ulIndex, CDeviceConfig::kDeviceName);
}

std::string CFleetbridgeApp::TraceLogPath(const char* pszDebugFile, const std::string& strLibraryName,
                                          uint32_t ulProcessId)
{
    // "C:\Logs\trace" with the infix "_", the library "lib.dll" and process 1234 gives
    // "C:\Logs\trace_lib.dll_1234.csv". The process id keeps processes that load the same library
    // from sharing one file.
    return std::string(pszDebugFile) + RP1210Build().pszTraceLogInfix + strLibraryName + "_" +
           std::to_string(ulProcessId) + ".csv";
}

// The thread object takes references to members, and its callbacks read others, such as
// m_strLibraryName and m_bRecorderProcess, that are filled only in the body below. The callbacks
// must therefore not run before the constructor has finished.
CFleetbridgeApp::CFleetbridgeApp()
    : m_bTimerRaised(false),
      m_stConfig(),
      m_ulLastDataLogEvent(0),
      m_dataLogThread(m_ulLastDataLogEvent, m_strDataLogFile, g_DataLog,
                      {[this] { return ReadDataLogSettings(); }, &SetDeviceDataLogging,
                       [this] { return std::string(m_stConfig.szLibraryPath); }}),
      m_ulClientCount(0),
      m_bRecorderProcess(false),
      m_nClientDeviceID(0),
      m_bDevice160(0)
{
    plat::TimeBeginPeriod(1);
    // Remembers that the timer period was raised, so that the destructor ends it exactly once with
    // the same value, 1.
    m_bTimerRaised = true;
    m_bDisallowConnections = 0;
    ClearClientTables();
    SetLastErrorText("CFleetbridgeApp: Initialized at startup");

    {
        CDeviceConfig config;
        std::memset(&m_stConfig, 0, sizeof(m_stConfig));
        config.ReadVendorIni(&m_stConfig);
    }
    // The address of a constant inside this library names the library's own file and not the
    // program that loaded it. The trace-log path and the default data-log name are both built from
    // this name, so it comes before them.
    m_strLibraryName = FileNamePart(plat::GetModulePath(&g_cModuleAnchor));
    if (m_strLibraryName.empty()) {
        // The loader could not name this module: the build's own file name.
        m_strLibraryName = plat::LibraryFileName(RP1210Build().pszLibraryName);
    }

    // With a mask of 0 no folder is made and g_strTraceLogFile stays empty.
    if (m_stConfig.ulLogMask != 0) {
        const std::string strDebugFile = m_stConfig.DebugFile;
        const size_t nSlash = strDebugFile.find_last_of('\\');
        if (nSlash != std::string::npos) {
            // One level; an existing folder or a failure is ignored (the
            // trace log then fails to open and nothing is traced).
            std::error_code ec;
            // DebugFile is the beginning of a file path, so only the part before its last
            // backslash is a folder: "C:\Logs\trace" creates "C:\Logs".
            std::filesystem::create_directory(plat::NativePath(strDebugFile.substr(0, nSlash)), ec);
        }
        g_strTraceLogFile = TraceLogPath(m_stConfig.DebugFile, m_strLibraryName, plat::GetProcessId());
    }

    DetectRecorderProcess();

    for (uint32_t i = 0; i < RP1210_DATA_LOG_EVENTS; ++i) {
        m_hDataLogEvents[i] = std::make_unique<plat::CNamedEvent>(DataLogEventName(i));
    }
    m_hAPIMutex = std::make_unique<plat::CApiMutex>();
}

CFleetbridgeApp::~CFleetbridgeApp()
{
    // The order below matters: clients leave first, then the thread is stopped, and only then do
    // the events and the mutex go, since the thread holds plain pointers to the events and its
    // callback locks the mutex.
    if (m_bTimerRaised) {
        plat::TimeEndPeriod(1);
        m_bTimerRaised = false;
    }
    DisconnectAllClients();
    // The last client's disconnect ended the thread; one that did not end
    // is stopped here, so that unload never hangs.
    m_dataLogThread.Stop(kThreadJoinMs);
    ReleaseDataLogEvents(g_DataLog, m_hDataLogEvents, EventBase() + kRoleClose);
    m_hAPIMutex.reset();
}

void CFleetbridgeApp::DetectRecorderProcess()
{
    // The text searched for starts at the colon, so any drive letter matches; the comparison is
    // exact in case and in its backslashes.
    m_bRecorderProcess = plat::GetProcessCommandLine().find(kRecorderProgram) != std::string::npos;
}

bool CFleetbridgeApp::StartDataLoggingThread()
{
    plat::CNamedEvent* apEvents[RP1210_DATA_LOG_EVENTS];
    for (uint32_t i = 0; i < RP1210_DATA_LOG_EVENTS; ++i) {
        // The thread borrows the events; m_hDataLogEvents keeps owning them and must outlive the
        // running thread.
        apEvents[i] = m_hDataLogEvents[i].get();
    }
    return m_dataLogThread.Start(apEvents, EventBase(), kThreadJoinMs);
}

SDATA_LOG_SETTINGS CFleetbridgeApp::ReadDataLogSettings() const
{
    // The library name keeps its extension, so "lib.dll" gives a default name that ends in
    // "-lib.dll.csv". The INI is read at each call, not kept.
    const std::string strDefaultFile =
        m_bRecorderProcess ? std::string("Orvane-KVX ZV.csv") : "Orvane-" + m_strLibraryName + ".csv";
    return ReadRecorderIniFile(CDeviceConfig::kDeviceName, strDefaultFile.c_str()).stDataLog;
}

void CFleetbridgeApp::SetDeviceDataLogging(bool bOn)
{
    // The device object comes and goes with the clients, under the API mutex.
    plat::CApiMutex* pMutex = theApp.m_hAPIMutex.get();
    if (pMutex == nullptr) {
        return;
    }
    pMutex->Lock();
    // Tested only under the mutex, because a disconnect could otherwise remove the device between
    // the test and the call.
    if (g_pDevice != nullptr) {
        g_pDevice->vSetDataLogging(bOn);
    }
    pMutex->Unlock();
}

void CFleetbridgeApp::SignalDataLogClose()
{
    // The recorder's process signals index 4, any other process index 0, so the two sets don't
    // close each other's logs.
    const uint32_t ulClose = EventBase() + kRoleClose;
    if (m_hDataLogEvents[ulClose]) {
        m_hDataLogEvents[ulClose]->Set();
    }
}

void CFleetbridgeApp::ClearClientTables()
{
    std::memset(m_ulCANBaud, 0, sizeof(m_ulCANBaud));
    std::memset(m_ulCANClients, 0, sizeof(m_ulCANClients));
    std::memset(m_ulSWCANBaud, 0, sizeof(m_ulSWCANBaud));
    std::memset(m_ulSWCANClients, 0, sizeof(m_ulSWCANClients));
    std::memset(m_ulFTCANBaud, 0, sizeof(m_ulFTCANBaud));
    std::memset(m_ulFTCANClients, 0, sizeof(m_ulFTCANClients));
    std::memset(m_ulCANFDBaud, 0, sizeof(m_ulCANFDBaud));
    std::memset(m_ulCANFDDataBaud, 0, sizeof(m_ulCANFDDataBaud));
    std::memset(m_ulCANFDClients, 0, sizeof(m_ulCANFDClients));
    std::memset(m_ulISO15765FDClients, 0, sizeof(m_ulISO15765FDClients));
    std::memset(m_ulISO15765FDTxDataLength, 0, sizeof(m_ulISO15765FDTxDataLength));
    m_ulJ1708Baud = 0;
    m_ulJ1708Clients = 0;
    m_ulJ1850VPWBaud = 0;
    m_ulJ1850VPWClients = 0;
    m_ulJ1850PWMBaud = 0;
    m_ulJ1850PWMClients = 0;
    std::memset(m_ulJ1939Clients, 0, sizeof(m_ulJ1939Clients));
    std::memset(m_nJ1939Packetizing, 0, sizeof(m_nJ1939Packetizing));
    std::memset(m_szClientProtocol, 0, sizeof(m_szClientProtocol));
    // Filling each byte with 0xFF makes every entry 0xFFFFFFFF, which is RP1210_NEVER_CONNECTED; a
    // fill with 0 would mean RP1210_DISCONNECTED instead.
    std::memset(m_ulClientProtocol, 0xFF, sizeof(m_ulClientProtocol));
}

uint32_t CFleetbridgeApp::CANChannelIndex(uint32_t ulProtocolID)
{
    const SBusMember member = FindBus(ulProtocolID);
    // The answer for other ids is 4, one past the last channel, so it has to be tested before it
    // is used as an index.
    return member.eKind == BUS_KIND::CAN ? member.ulIndex : RP1210_CAN_CHANNELS;
}

CFleetbridgeApp::SBusRecord CFleetbridgeApp::BusRecord(uint32_t ulProtocolID)
{
    // The bus's fields within a record set addressed like this object's.
    const SBusRecords layout = {};
    // The fields found point into the empty local layout and serve only as positions; AppBusEntry
    // turns each into the matching entry of this object, so the result doesn't refer to the local.
    const auto fields = BusFields(layout, FindBus(ulProtocolID));
    SBusRecord record;
    record.pulBaud = AppBusEntry(*this, layout, fields.pulBaud);
    record.pulClients = AppBusEntry(*this, layout, fields.pulClients);
    record.pulDataBaud = AppBusEntry(*this, layout, fields.pulDataBaud);
    return record;
}

uint32_t* CFleetbridgeApp::J1939ClientCount(uint32_t ulProtocolID)
{
    const SBusMember member = FindBus(ulProtocolID);
    // The pointer leads into this object's own record, so a caller changes the count through it;
    // null has to be tested first.
    return member.bJ1939 ? &m_ulJ1939Clients[member.ulIndex] : nullptr;
}

uint32_t* CFleetbridgeApp::ISO15765FDClientCount(uint32_t ulProtocolID)
{
    const SBusMember member = FindBus(ulProtocolID);
    return member.bISO15765FD ? &m_ulISO15765FDClients[member.ulIndex] : nullptr;
}

void CFleetbridgeApp::RemoveClientFromBus(uint32_t ulProtocolID)
{
    // The connect's own rules, so that a bus that its last client left takes
    // any rate again (its ISO 15765 FD length and J1939 packetizing too).
    SBusRecords records = LoadBusRecords(*this);
    // Works on a copy that is then written back whole. A change made to the records between the
    // load and the store would be lost, so connects and disconnects must be kept out meanwhile.
    ReleaseBusClient(&records, ulProtocolID);
    StoreBusRecords(records, this);
}
