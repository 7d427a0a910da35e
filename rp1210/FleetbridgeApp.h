// The RP1210 library's application object: start-up and shutdown of the
// library, the API mutex, the client table and the per-bus records of the
// connected clients, and the link to the recorder program, whose eight named
// events open, pause and close the data log.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/DataLogEvents.h"
#include "common/DataLoggingThread.h"
#include "platform/ApiMutex.h"
#include "platform/NamedEvent.h"
#include "rp1210/DeviceConfig.h"

enum : uint32_t {
    RP1210_CLIENT_SLOTS = 128,             // client ids 0..127
    RP1210_CLIENT_PROTOCOL_SIZE = 260,     // 259 characters of a protocol string and the terminator
    RP1210_NEVER_CONNECTED = 0xFFFFFFFFu,  // m_ulClientProtocol of a slot never connected
    RP1210_DISCONNECTED = 0,               // m_ulClientProtocol of a slot after its disconnect
    RP1210_CAN_CHANNELS = 4,               // entries of the per-bus records
    RP1210_DATA_LOG_EVENTS = DATA_LOG_EVENT_COUNT,
};

class CFleetbridgeApp {
public:
    // Roles within a set of four data-logging events; the recorder's own
    // process uses the stand-alone set from index 4.
    static constexpr uint32_t kRoleClose = 0;
    static constexpr uint32_t kRoleStop = 1;
    static constexpr uint32_t kRolePause = 2;
    static constexpr uint32_t kRoleStart = 3;
    static constexpr uint32_t kStandAloneBase = 4;
    // What the command line of the recorder program holds.
    static constexpr const char* kRecorderProgram = ":\\Halden Group Products\\Orvane\\Orvane.exe";

    CFleetbridgeApp();
    virtual ~CFleetbridgeApp();
    CFleetbridgeApp(const CFleetbridgeApp&) = delete;
    CFleetbridgeApp& operator=(const CFleetbridgeApp&) = delete;

    // The name of a data-logging event, e.g. "DataLoggingCloseEventKVX ZV".
    static std::string DataLogEventName(uint32_t ulIndex);
    // DebugFile + the build's infix ("_"; "_Farro_Wrapper_" in the mailbox
    // library) + library name + "_" + process id + ".csv".
    static std::string TraceLogPath(const char* pszDebugFile, const std::string& strLibraryName, uint32_t ulProcessId);
    // 4 in the recorder's process, else 0.
    uint32_t EventBase() const { return m_bRecorderProcess ? kStandAloneBase : 0; }
    // Signals the Close event of this process's set (the last client's
    // disconnect), which ends the data-logging thread.
    void SignalDataLogClose();
    // The first client's connect: the last event becomes the Stop of this
    // process's set and the data-logging thread starts (one still running
    // from before is stopped first).
    bool StartDataLoggingThread();
    // The recorder's data-log settings, for the data-logging thread: without
    // a section for the adapter the log is "Orvane-KVX ZV.csv" in the
    // recorder's process, else "Orvane-" + this library's file name + ".csv".
    SDATA_LOG_SETTINGS ReadDataLogSettings() const;
    static constexpr uint32_t kThreadJoinMs = 3000;  // how long unload waits for the thread
    // Clears the per-bus records, the protocol strings, and sets every
    // m_ulClientProtocol entry to RP1210_NEVER_CONNECTED.
    void ClearClientTables();

    // The records of the bus that a protocol id belongs to (FindBus of the
    // bus-sharing rules): its rate, its client count and, for CAN FD, its
    // data-phase rate; null members for what the bus has not, all null for an
    // id of no bus (ISO 9141, ISO 14230, "NULL").
    struct SBusRecord {
        uint32_t* pulBaud = nullptr;
        uint32_t* pulClients = nullptr;
        uint32_t* pulDataBaud = nullptr;
    };
    SBusRecord BusRecord(uint32_t ulProtocolID);
    // The CAN channel (0..3) that a CAN, ISO 15765 or J1939 protocol id uses;
    // RP1210_CAN_CHANNELS for any other id.
    static uint32_t CANChannelIndex(uint32_t ulProtocolID);
    // The J1939 client count of a J1939 protocol id's channel, the ISO 15765
    // FD client count of an ISO 15765 FD id's channel; null for other ids.
    uint32_t* J1939ClientCount(uint32_t ulProtocolID);
    uint32_t* ISO15765FDClientCount(uint32_t ulProtocolID);
    // A client of the protocol id leaves its bus: the bus's count goes down
    // by one and, at 0, its rates become 0; the J1939 and ISO 15765 FD counts
    // of the channel go down with it.
    void RemoveClientFromBus(uint32_t ulProtocolID);

    // ---- Members, in the order of the object ------------------------------
    bool m_bTimerRaised;
    SRP1210_CONFIG m_stConfig;
    // Close, Stop, Pause, Start, then the stand-alone Close, Stop, Pause, Start.
    std::unique_ptr<plat::CNamedEvent> m_hDataLogEvents[RP1210_DATA_LOG_EVENTS];
    std::atomic<uint32_t> m_ulLastDataLogEvent;
    std::string m_strDataLogFile;
    CDataLoggingThread m_dataLogThread;
    // Changed only under the API mutex; atomic because a connect reads it
    // before it takes the mutex.
    std::atomic<uint32_t> m_ulClientCount;
    bool m_bRecorderProcess;
    std::string m_strLibraryName;  // the file name of this library, without its folder
    uint32_t m_nClientDeviceID;    // 1 or 160 while clients are connected, else 0
    uint32_t m_bDevice160;
    // Recursive, waited for without a limit; null when it could not be made
    // (every export but RP1210_ReadVersion then answers ERR_DLL_NOT_INITIALIZED).
    std::unique_ptr<plat::CApiMutex> m_hAPIMutex;

    // Per-bus records: the rate that the bus's first client set and the
    // number of clients on the bus.
    uint32_t m_ulCANBaud[RP1210_CAN_CHANNELS];
    uint32_t m_ulCANClients[RP1210_CAN_CHANNELS];
    uint32_t m_ulSWCANBaud[RP1210_CAN_CHANNELS];  // only the first used
    uint32_t m_ulSWCANClients[RP1210_CAN_CHANNELS];
    uint32_t m_ulFTCANBaud[RP1210_CAN_CHANNELS];  // the first two used
    uint32_t m_ulFTCANClients[RP1210_CAN_CHANNELS];
    uint32_t m_ulCANFDBaud[RP1210_CAN_CHANNELS];
    uint32_t m_ulCANFDDataBaud[RP1210_CAN_CHANNELS];
    uint32_t m_ulCANFDClients[RP1210_CAN_CHANNELS];
    uint32_t m_ulISO15765FDClients[RP1210_CAN_CHANNELS];
    uint32_t m_ulISO15765FDTxDataLength[RP1210_CAN_CHANNELS];
    uint32_t m_ulJ1708Baud;
    uint32_t m_ulJ1708Clients;
    uint32_t m_ulJ1850VPWBaud;
    uint32_t m_ulJ1850VPWClients;
    uint32_t m_ulJ1850PWMBaud;
    uint32_t m_ulJ1850PWMClients;
    // J1939 clients and the packetizing records, per CAN channel.
    uint32_t m_ulJ1939Clients[RP1210_CAN_CHANNELS];
    int16_t m_nJ1939Packetizing[RP1210_CAN_CHANNELS];

    // The client table, indexed by client id: the protocol string as given
    // (blanks removed) and the protocol id (RP1210_NEVER_CONNECTED,
    // the id while connected, RP1210_DISCONNECTED).
    char m_szClientProtocol[RP1210_CLIENT_SLOTS][RP1210_CLIENT_PROTOCOL_SIZE];
    uint32_t m_ulClientProtocol[RP1210_CLIENT_SLOTS];
    uint8_t m_bDisallowConnections;  // set by the disallow-connections command

private:
    void DetectRecorderProcess();
    // The adapter's side of data logging, for the data-logging thread.
    static void SetDeviceDataLogging(bool bOn);
};

// The one application object, built at library load (after the loggers, the
// trace-log path and the channel manager) and destroyed at unload.
extern CFleetbridgeApp theApp;
// The trace-log path when the vendor INI asks for a trace log; empty
// otherwise (the trace log is then never opened).
extern std::string g_strTraceLogFile;
