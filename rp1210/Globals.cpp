// The process-wide loggers of the RP1210 library. They are built by the static
// initialisers before the application object and the channel manager, and
// each closes its file when it is destroyed.
#include "common/DataLogFile.h"
#include "common/TraceLogFile.h"

CTraceLogFile g_TraceLog;
CDataLogFile g_DataLog;
