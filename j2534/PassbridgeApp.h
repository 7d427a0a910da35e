// The library's application object: process start-up and shutdown, the API
// mutex, and the link to the recorder program, whose eight named events open,
// pause and close the data log through the data-logging thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/DataLoggingThread.h"
#include "j2534/DeviceConfig.h"
#include "platform/ApiMutex.h"
#include "platform/NamedEvent.h"
#include "platform/Thread.h"

class CPassbridgeApp {
public:
    static constexpr uint32_t kDataLogEventCount = CDataLoggingThread::kEventCount;
    static constexpr uint32_t kRoleClose = CDataLoggingThread::kRoleClose;
    static constexpr uint32_t kRoleStop = CDataLoggingThread::kRoleStop;
    static constexpr uint32_t kStandAloneBase = CDataLoggingThread::kStandAloneBase;
    // How long unload waits for the data-logging thread.
    static constexpr uint32_t kThreadJoinMs = 3000;

    CPassbridgeApp();
    virtual ~CPassbridgeApp();
    CPassbridgeApp(const CPassbridgeApp&) = delete;
    CPassbridgeApp& operator=(const CPassbridgeApp&) = delete;

    // The name of a data-logging event, e.g. "DataLoggingStartEventKVX ZV".
    static std::string DataLogEventName(uint32_t ulIndex);
    // 4 in the recorder's process, else 0.
    uint32_t EventBase() const { return m_bRecorderProcess ? kStandAloneBase : 0; }

    // Sets the last event to the Stop of this process's set and starts the
    // data-logging thread (after a successful open). A thread still running
    // from before is stopped first.
    bool StartDataLoggingThread();
    // Asks the thread to end and waits at most ulTimeoutMs; true when it ended.
    bool StopDataLoggingThread(uint32_t ulTimeoutMs);
    bool IsDataLoggingThreadRunning() const;
    // Signals the Close event of this process's set (PassThruClose).
    void SignalDataLogClose();

    // Writes m_stConfig to the device key: 2 for a flag of 0, 0 when written,
    // 3 when not.
    uint32_t SaveDeviceConfig(uint32_t ulFlag);

    // Events that the data-logging thread has taken and handled (ignored
    // repeats included).
    uint32_t DataLogEventsTaken() const { return m_dataLogThread.EventsTaken(); }

    bool m_bConfigRead;
    bool m_bTimerPeriodSet;
    SDEVICE_CONFIG m_stConfig;
    std::unique_ptr<plat::CNamedEvent> m_hDataLogEvents[kDataLogEventCount];
    std::atomic<uint32_t> m_ulLastDataLogEvent;
    std::string m_strDataLogFile;  // written by the data-logging thread only
    bool m_bRecorderProcess;
    plat::CApiMutex m_hApiMutex;

private:
    void DetectRecorderProcess();
    // The recorder's data-log settings, for the data-logging thread.
    SDATA_LOG_SETTINGS ReadDataLogSettings() const;

    CDataLoggingThread m_dataLogThread;
};
