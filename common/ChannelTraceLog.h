// The class-wide trace logger of the channel framework: every channel
// object's construction points it at the process's trace logger, and LogTrace
// writes through it (nothing before the first channel object exists).
#pragma once

class CTraceLogFile;

extern CTraceLogFile* g_pChannelTraceLog;
