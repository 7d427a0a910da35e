// The data-logging events.
#include "common/DataLogEvents.h"

#include <cstdio>

#include "common/DataLogFile.h"

namespace {

constexpr size_t kMaxEventName = 260;  // 259 characters and the terminator

// The position in this table is the event index: 0 to 3 are Close, Stop, Pause and Start, and 4 to
// 7 repeat those roles for the stand-alone set. CDataLoggingThread derives roles from the same
// order, so the two must change together.
const char* const kEventFormats[DATA_LOG_EVENT_COUNT] = {
    "DataLoggingCloseEvent%s",           "DataLoggingStopEvent%s",
    "DataLoggingPauseEvent%s",           "DataLoggingStartEvent%s",
    "DataLoggingStandAloneCloseEvent%s", "DataLoggingStandAloneStopEvent%s",
    "DataLoggingStandAlonePauseEvent%s", "DataLoggingStandAloneStartEvent%s",
};

}  // namespace

std::string DataLogEventName(uint32_t ulIndex, const char* pszDeviceName)
{
    if (ulIndex >= DATA_LOG_EVENT_COUNT) {
        return std::string();
    }
    char szName[kMaxEventName];
    // snprintf cuts a name that is too long at 259 characters and still terminates it.
    std::snprintf(szName, sizeof(szName), kEventFormats[ulIndex], pszDeviceName);
    return szName;
}

void ReleaseDataLogEvents(CDataLogFile& dataLog, std::unique_ptr<plat::CNamedEvent> (&apEvents)[DATA_LOG_EVENT_COUNT],
                          uint32_t ulCloseIndex)
{
    if (dataLog.IsOpen()) {
        dataLog.Close();
    }
    // An index outside the table or an empty entry skips only the reset; the events are released
    // either way.
    if (ulCloseIndex < DATA_LOG_EVENT_COUNT && apEvents[ulCloseIndex]) {
        apEvents[ulCloseIndex]->Reset();
    }
    for (auto& pEvent : apEvents) {
        pEvent.reset();
    }
}
