// The RP1210 layer's trace log as a library built over the layer uses it:
// the path that the vendor INI gave, the count of connected clients, and the
// opening and closing of the log with the layer's own settings.
#pragma once

#include <cstdint>
#include <string>

// The trace-log path; empty when the vendor INI asks for no trace log.
std::string RP1210TraceLogPath();
// The number of connected clients of the layer (0 before the first connect).
uint32_t RP1210ClientCount();
// Opens the trace log with the path, mode, library path and size limit of
// the vendor INI; a log that is open stays as it is. True when the log is
// open afterwards; false without a path or when the file cannot be opened.
bool OpenRP1210TraceLog();
// Closes an open trace log (its closing line and trimming); nothing when closed.
void CloseRP1210TraceLog();
