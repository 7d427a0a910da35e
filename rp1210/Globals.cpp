// The process-wide objects of the RP1210 library, in the order in which they
// are built: the two loggers first, then the channel manager, which uses
// them; they go in the opposite order, each logger closing its file.
#include "common/DataLogFile.h"
#include "common/TraceLogFile.h"
#include "common/rp1210/ProtocolManager.h"
#include "protocols/rp1210/ChannelClassList.h"

CTraceLogFile g_TraceLog;
CDataLogFile g_DataLog;
CProtocolManager g_ProtocolManager(&g_TraceLog, &g_DataLog, ChannelClassList());
