// The process-wide objects of the J2534 build, constructed at library load in
// the order of Globals.cpp and destroyed in the reverse order at unload.
#pragma once

#include <memory>
#include <string>

#include "common/DataLogFile.h"
#include "common/TraceLogFile.h"
#include "j2534/PassbridgeApp.h"

// g_TraceLog is declared in common/LogCall.h.
extern CDataLogFile g_DataLog;
// LoggingDirectory + "\J2534KVXZV.csv" when the configuration asks for a
// trace log; empty otherwise (the trace log is then never opened).
extern std::string g_strTraceLogFile;
extern CPassbridgeApp theApp;

namespace plat {
class CSharedFlag;
}
extern std::unique_ptr<plat::CSharedFlag> g_pDeviceOpenFlag;
