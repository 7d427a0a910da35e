// The process-wide objects of the RP1210 library, in the order in which they
// are built: the two loggers first, the trace-log path, then the channel
// manager, which uses them, then the application object, whose constructor
// fills the path. They go in the opposite order: the application object's
// clean-up still finds the manager with the clients' channels and the
// loggers; each logger closes its file last.
#include "common/DataLogFile.h"
#include "common/TraceLogFile.h"
#include "common/rp1210/ProtocolManager.h"
#include "protocols/rp1210/ChannelClassList.h"
#include "rp1210/FleetbridgeApp.h"

CTraceLogFile g_TraceLog;
CDataLogFile g_DataLog;
std::string g_strTraceLogFile;
CProtocolManager g_ProtocolManager(&g_TraceLog, &g_DataLog, ChannelClassList());
CFleetbridgeApp theApp;
