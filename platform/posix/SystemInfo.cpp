// Facts about the machine: processor, memory and the operating system.
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/CpuId.h"
#include "platform/Process.h"

namespace plat {

namespace {

std::string Trim(const std::string& strText)
{
    const size_t nStart = strText.find_first_not_of(" \t\r\n");
    // Text of nothing but white space ends here; the substr below needs a real start position.
    if (nStart == std::string::npos) {
        return std::string();
    }
    const size_t nEnd = strText.find_last_not_of(" \t\r\n");
    return strText.substr(nStart, nEnd - nStart + 1);
}

// The value of "key : value" lines of /proc/cpuinfo, first processor.
std::string CpuInfoField(const char* pszKey)
{
    std::ifstream file("/proc/cpuinfo");
    std::string strLine;
    while (std::getline(file, strLine)) {
        const size_t nColon = strLine.find(':');
        // The whole trimmed key must match, so "model" does not find "model name". The split is at
        // the first colon, which leaves later colons in the value.
        if (nColon != std::string::npos && Trim(strLine.substr(0, nColon)) == pszKey) {
            return Trim(strLine.substr(nColon + 1));
        }
    }
    return std::string();
}

}  // namespace

std::string GetCpuBrand()
{
    // The processor itself is asked first; /proc/cpuinfo serves only when that gives an empty
    // text.
    const std::string strBrand = CpuidBrand();
    if (!strBrand.empty()) {
        return strBrand;
    }
    return CpuInfoField("model name");
}

uint32_t GetCpuMhz()
{
    const std::string strMhz = CpuInfoField("cpu MHz");
    if (strMhz.empty()) {
        return 0;
    }
    // Rounded, not cut off: "2399.998" gives 2400.
    return static_cast<uint32_t>(std::lround(std::strtod(strMhz.c_str(), nullptr)));
}

uint64_t GetInstalledMemoryKB()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return 0;
    }
    // totalram counts units of mem_unit bytes: 4,194,304 units of 4096 bytes give 16,777,216 KB.
    // The cast comes first so that the product is formed in 64 bits.
    return static_cast<uint64_t>(info.totalram) * info.mem_unit / 1024u;
}

std::string GetOsName()
{
    std::ifstream file("/etc/os-release");
    std::string strLine;
    while (std::getline(file, strLine)) {
        if (strLine.compare(0, 12, "PRETTY_NAME=") == 0) {
            std::string strValue = Trim(strLine.substr(12));
            // Only a matching pair of quotes is removed; the size test keeps a lone quote from
            // counting as both ends.
            if (strValue.size() >= 2 && (strValue.front() == '"' || strValue.front() == '\'') &&
                strValue.back() == strValue.front()) {
                strValue = strValue.substr(1, strValue.size() - 2);
            }
            // An empty value, such as a bare pair of quotes, does not count: the search goes on
            // and may end at the uname text below.
            if (!strValue.empty()) {
                return strValue;
            }
        }
    }
    struct utsname name {};
    if (uname(&name) == 0) {
        return std::string(name.sysname) + " " + name.release;
    }
    return "Linux";
}

}  // namespace plat
