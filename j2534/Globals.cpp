// The process-wide objects, defined in one translation unit so that their
// construction order is the order written here: the loggers, the trace-log
// path, the application object (whose constructor fills the path and whose
// destructor still writes to the loggers), then the channel framework's
// managers. Destruction runs in the reverse order.
#include "j2534/Globals.h"

#include "platform/SharedFlag.h"

CTraceLogFile g_TraceLog;
CDataLogFile g_DataLog;
std::string g_strTraceLogFile;
// Opened at the first open or close of a device (DeviceOpenFlag); kept until
// after the application object, whose destructor may still close a device.
std::unique_ptr<plat::CSharedFlag> g_pDeviceOpenFlag;
CPassbridgeApp theApp;
// The channel manager and the write-pump database follow here.
