// The class-wide loggers of the channel framework: every channel object's
// construction points the trace logger at the process's trace log, and
// LogTrace writes through it (nothing before the first channel object
// exists); WriteDataLog writes through the data logger that the channels kept.
#pragma once

class CTraceLogFile;
class CDataLogFile;

extern CTraceLogFile* g_pChannelTraceLog;
extern CDataLogFile* g_pChannelDataLog;
