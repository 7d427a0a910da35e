// What a library's trace log says about the process and the machine when its
// first device or client opens: the command line, the system's name, the
// processor and the memory. Both libraries write their own line from these.
#pragma once

#include <string>

#include "platform/Registry.h"

struct SPROCESS_FACTS {
    std::string strCommandLine;  // at most PROCESS_FACTS_COMMAND_LINE characters
    std::string strOsName;
    std::string strCpuBrand;
    std::string strCpuSpeed;  // "%4.2f GHz", or "N/A" when the processor key cannot be read
    double dRamGigabytes;     // installed memory, whole GB (kilobytes divided by 2^20)
};

enum : size_t {
    PROCESS_FACTS_COMMAND_LINE = 100,
    REGISTRY_STRING_MAX = 255,
};

// A string value of the registry, at most REGISTRY_STRING_MAX characters;
// empty when the key or the value cannot be read.
std::string GetRegistryString(plat::RegRoot eRoot, const char* pszPath, const char* pszName);
// The processor's speed from its registry key; "N/A" (and a trace line under
// pszSourceFile) when the key cannot be opened.
std::string GetCpuSpeedText(const char* pszSourceFile);
// Everything at once; a failure is traced under pszSourceFile.
SPROCESS_FACTS ReadProcessFacts(const char* pszSourceFile);
