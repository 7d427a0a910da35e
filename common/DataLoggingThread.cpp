// The data-logging thread.
#include "common/DataLoggingThread.h"

#include <utility>

#include "common/DataLogFile.h"
#include "common/LogCall.h"

namespace {

constexpr const char* kSourceFile = "DataLoggingThread.cpp";
constexpr uint32_t kDestructorJoinMs = 3000;

}  // namespace

CDataLoggingThread::CDataLoggingThread(std::atomic<uint32_t>& ulLastEvent, std::string& strDataLogFile,
                                       CDataLogFile& dataLog, SDATA_LOGGING_HOOKS hooks)
    : m_ulLastEvent(ulLastEvent),
      m_strDataLogFile(strDataLogFile),
      m_dataLog(dataLog),
      m_hooks(std::move(hooks)),
      m_ulEventsTaken(0)
{
}

CDataLoggingThread::~CDataLoggingThread()
{
    Stop(kDestructorJoinMs);
}

bool CDataLoggingThread::Start(plat::CNamedEvent* const* apEvents, uint32_t ulEventBase, uint32_t ulJoinMs)
{
    // The earlier thread is stopped before the fields below are rewritten, because Run and
    // HandleEvent read m_apEvents and m_ulEventBase without a lock.
    Stop(ulJoinMs);
    for (uint32_t i = 0; i < kEventCount; ++i) {
        m_apEvents[i] = apEvents[i];
    }
    m_ulEventBase = ulEventBase;
    // Starting from Stop makes the first Start event count as a Start after a Stop, which is what
    // lets it choose a file mode. With base 4 the value is 5, and a Stop arriving first is ignored
    // as a repeat.
    m_ulLastEvent = ulEventBase + kRoleStop;
    auto pThread = std::make_unique<plat::CThread>();
    if (!pThread->Start([this](plat::CThread& self) { Run(self); })) {
        return false;
    }
    // The member is set only after a successful start, so a failed one leaves it null and Stop and
    // IsRunning see no thread.
    m_pThread = std::move(pThread);
    return true;
}

bool CDataLoggingThread::Stop(uint32_t ulTimeoutMs)
{
    if (!m_pThread) {
        return true;
    }
    m_pThread->RequestStop();
    const bool bEnded = m_pThread->Join(ulTimeoutMs);
    m_pThread.reset();
    return bEnded;
}

bool CDataLoggingThread::IsRunning() const
{
    return m_pThread && m_pThread->IsRunning();
}

void CDataLoggingThread::Run(plat::CThread& self)
{
    for (;;) {
        // The wait has no time limit; the stop flag that RequestStop raises is what gets an idle
        // thread out of it.
        const int iIndex = plat::CNamedEvent::WaitAny(m_apEvents, kEventCount, plat::kInfinite, &self.StopFlag());
        if (iIndex == plat::CNamedEvent::kWaitStopped) {
            break;
        }
        if (iIndex < 0 || static_cast<uint32_t>(iIndex) >= kEventCount) {
            LogMainTrace(kSourceFile, "DataLoggingThread()", TRACE_ERROR, "Wait for data logging events failed");
            break;
        }
        const bool bGoOn = HandleEvent(static_cast<uint32_t>(iIndex));
        m_ulEventsTaken.fetch_add(1);
        if (!bGoOn) {
            break;
        }
    }
}

bool CDataLoggingThread::HandleEvent(uint32_t ulIndex)
{
    // The previous event is kept in a local because the Start case needs it to choose the file
    // mode, before the member is overwritten at the end.
    const uint32_t ulLast = m_ulLastEvent.load();
    if (ulIndex == ulLast) {
        return true;  // the same event twice in a row acts once
    }
    const uint32_t ulBase = m_ulEventBase;
    if (ulIndex < ulBase || ulIndex > ulBase + kRoleStart) {
        m_ulLastEvent = ulIndex;  // an event of the other set
        return true;
    }
    switch (ulIndex - ulBase) {
    // Close ends the thread without recording the event or closing the log; ReleaseDataLogEvents
    // closes an open log at unload.
    case kRoleClose:
        return false;
    case kRoleStop:
    case kRolePause:
        m_hooks.pfnSetDeviceDataLogging(false);
        if (m_dataLog.IsOpen()) {
            m_dataLog.Close();
        }
        break;
    case kRoleStart: {
        // The settings are read anew at each Start, so a changed file name or size limit takes
        // effect with the next one.
        const SDATA_LOG_SETTINGS settings = m_hooks.pfnReadRecorderIni();
        m_strDataLogFile = settings.strFileName;
        int32_t lMode = 0;
        // After a Stop the recorder's setting decides between appending and a new file; after a
        // Pause the log is continued, so it must append. As a signed value kAppendMode is
        // negative, which Open takes as append. After an event of the other set neither branch
        // applies and lMode stays 0: with base 0, event 5 followed by 3 opens nothing.
        if (ulLast == ulBase + kRoleStop) {
            lMode = static_cast<int32_t>(settings.bAppend ? kAppendMode : kNewFileMode);
        } else if (ulLast == ulBase + kRolePause) {
            lMode = static_cast<int32_t>(kAppendMode);
        }
        if (lMode != 0) {
            if (!m_dataLog.Open(m_strDataLogFile, lMode, m_hooks.pfnLibraryPath(), settings.ulMaxKB)) {
                LogMainTrace(kSourceFile, "DataLoggingThread()", TRACE_ERROR, "Data log %s not opened",
                             m_strDataLogFile.c_str());
            }
            m_hooks.pfnSetDeviceDataLogging(true);
        }
        break;
    }
    default:
        break;
    }
    m_ulLastEvent = ulIndex;
    return true;
}
