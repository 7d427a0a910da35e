// The data-logging thread of a library's application object: it waits on the
// recorder program's eight named events and opens, pauses and closes the data
// log as they say, switching the adapter side of data logging with it. Both
// libraries run the same thread; what differs between them (where the
// recorder's settings come from, how the adapter is told, the library path
// that heads the log) comes in as hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/NamedEvent.h"
#include "platform/Thread.h"

class CDataLogFile;

// What a Start event reads from the recorder's INI.
struct SDATA_LOG_SETTINGS {
    std::string strFileName;
    bool bAppend;  // a Start after a Stop appends to the file instead of starting it anew
    uint32_t ulMaxKB;
};

struct SDATA_LOGGING_HOOKS {
    std::function<SDATA_LOG_SETTINGS()> pfnReadRecorderIni;
    std::function<void(bool bOn)> pfnSetDeviceDataLogging;
    std::function<std::string()> pfnLibraryPath;  // the file that heads the log
};

class CDataLoggingThread {
public:
    static constexpr uint32_t kEventCount = 8;
    // Roles within a set of four events; the stand-alone set (the recorder's
    // own process) starts at index 4.
    static constexpr uint32_t kRoleClose = 0;
    static constexpr uint32_t kRoleStop = 1;
    static constexpr uint32_t kRolePause = 2;
    static constexpr uint32_t kRoleStart = 3;
    static constexpr uint32_t kStandAloneBase = 4;
    static constexpr uint32_t kAppendMode = 0x80000007u;
    static constexpr uint32_t kNewFileMode = 7;

    // The last event taken and the data log's file live in the application
    // object, which outlives the thread; the thread writes both.
    CDataLoggingThread(std::atomic<uint32_t>& ulLastEvent, std::string& strDataLogFile, CDataLogFile& dataLog,
                       SDATA_LOGGING_HOOKS hooks);
    ~CDataLoggingThread();  // stops a running thread (bounded join)
    CDataLoggingThread(const CDataLoggingThread&) = delete;
    CDataLoggingThread& operator=(const CDataLoggingThread&) = delete;

    // Sets the last event to the Stop of the set at ulEventBase (0, or
    // kStandAloneBase in the recorder's process) and starts waiting on the
    // kEventCount events of apEvents, which must outlive the thread. A
    // thread still running from before is stopped first.
    bool Start(plat::CNamedEvent* const* apEvents, uint32_t ulEventBase, uint32_t ulJoinMs);
    // Asks the thread to end and waits at most ulTimeoutMs; true when it ended.
    bool Stop(uint32_t ulTimeoutMs);
    bool IsRunning() const;
    // Events taken and handled (ignored repeats included).
    uint32_t EventsTaken() const { return m_ulEventsTaken.load(); }

private:
    void Run(plat::CThread& self);
    // One taken event; false when the thread is to end.
    bool HandleEvent(uint32_t ulIndex);

    std::atomic<uint32_t>& m_ulLastEvent;
    std::string& m_strDataLogFile;
    CDataLogFile& m_dataLog;
    SDATA_LOGGING_HOOKS m_hooks;
    plat::CNamedEvent* m_apEvents[kEventCount] = {};
    uint32_t m_ulEventBase = 0;
    std::unique_ptr<plat::CThread> m_pThread;
    std::atomic<uint32_t> m_ulEventsTaken;
};
