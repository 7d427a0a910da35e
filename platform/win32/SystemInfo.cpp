// Facts about the machine: processor, memory and the operating system (Win32).
#include "platform/CpuId.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

namespace {

const char* const kCentralProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
const char* const kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

}  // namespace

std::string GetCpuBrand()
{
    // The registry is read only when CpuidBrand gives an empty text; when the key or value cannot
    // be read either, the result is empty.
    const std::string strBrand = CpuidBrand();
    if (!strBrand.empty()) {
        return strBrand;
    }
    CRegKey key;
    std::string strName;
    if (key.Open(RegRoot::LocalMachine, kCentralProcessorKey) && key.QueryString("ProcessorNameString", strName)) {
        return strName;
    }
    return std::string();
}

uint32_t GetCpuMhz()
{
    CRegKey key;
    uint32_t ulMhz = 0;
    // Zero stands for an unknown speed, when the key or the value cannot be read.
    if (key.Open(RegRoot::LocalMachine, kCentralProcessorKey) && key.QueryDword("~MHz", ulMhz)) {
        return ulMhz;
    }
    return 0;
}

uint64_t GetInstalledMemoryKB()
{
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) {
        return 0;
    }
    // The system reports bytes: 8 GiB, 8589934592, gives 8388608.
    return static_cast<uint64_t>(status.ullTotalPhys) / 1024u;
}

std::string GetOsName()
{
    CRegKey key;
    std::string strName;
    // An empty ProductName counts as missing, so callers always get a non-empty name.
    if (key.Open(RegRoot::LocalMachine, kCurrentVersionKey) && key.QueryString("ProductName", strName) &&
        !strName.empty()) {
        return strName;
    }
    return "Windows";
}

}  // namespace plat
