// The recorder program's eight named data-logging events as both libraries
// name them, and what each library does with them when it is unloaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/NamedEvent.h"

class CDataLogFile;

enum : uint32_t {
    DATA_LOG_EVENT_COUNT = 8,  // Close, Stop, Pause, Start, then the stand-alone four
};

// The name of event ulIndex for the adapter pszDeviceName, e.g.
// "DataLoggingCloseEventKVX ZV"; empty for an index of no event.
std::string DataLogEventName(uint32_t ulIndex, const char* pszDeviceName);

// At unload, after the data-logging thread has ended: closes an open data
// log, resets the Close event of the library's set (ulCloseIndex) and lets
// go of every event.
void ReleaseDataLogEvents(CDataLogFile& dataLog, std::unique_ptr<plat::CNamedEvent> (&apEvents)[DATA_LOG_EVENT_COUNT],
                          uint32_t ulCloseIndex);
