// The process-wide objects, defined in one translation unit so that their
// construction order is the order written here: the loggers, the trace-log
// path, the channel manager, then the application object (whose constructor
// fills the path and whose destructor still writes to the loggers and closes
// an open device with its channels through the manager). Destruction runs in
// the reverse order, so the application object's clean-up finds the manager
// and the loggers still there. The write-pump database is made on first use
// and lives until the process ends.
#include "j2534/Globals.h"

#include "common/ProtocolManager.h"
#include "platform/SharedFlag.h"
#include "protocols/ChannelClassList.h"

CTraceLogFile g_TraceLog;
CDataLogFile g_DataLog;
std::string g_strTraceLogFile;
// Opened at the first open or close of a device (DeviceOpenFlag); kept until
// after the application object, whose destructor may still close a device.
std::unique_ptr<plat::CSharedFlag> g_pDeviceOpenFlag;
CProtocolManager g_ProtocolManager(&g_TraceLog, &g_DataLog, ChannelClassList());
CPassbridgeApp theApp;
