// A stand-in for the family's J2534 library in the configuration utility's
// tests. Its results come from settings, read at each call:
//   KVX_FAMILY_OPEN            status of PassThruOpen (device id 7 on 0)
//   KVX_FAMILY_COMMAND         status of ZelPassThruCommand
//   KVX_FAMILY_VERSION         text of GetVersionStr, KVX_FAMILY_VERSION_STATUS its status
//   KVX_FAMILY_READ, _READ_BL, _READ_HW   statuses of the three version reads
//   KVX_FAMILY_HW              the hardware version text
// Every call appends one line to the file that KVX_FAMILY_LOG names.
// Built without the vendor command and the version text when
// FAMILY_STANDIN_PARTIAL is defined.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/PlatformDefs.h"
#include "platform/Process.h"

namespace {

int32_t Status(const char* pszSetting)
{
    return static_cast<int32_t>(std::strtol(plat::GetSetting(pszSetting, "0").c_str(), nullptr, 10));
}

void Log(const std::string& strLine)
{
    const std::string strFile = plat::GetSetting("KVX_FAMILY_LOG", "");
    if (strFile.empty()) {
        return;
    }
    if (std::FILE* pFile = std::fopen(strFile.c_str(), "a")) {
        std::fprintf(pFile, "%s\n", strLine.c_str());
        std::fclose(pFile);
    }
}

void Fill(char* pszText, const char* pszValue)
{
    if (pszText != nullptr) {
        std::strcpy(pszText, pszValue);  // the caller's texts hold 80 characters or more
    }
}

}  // namespace

KVX_EXPORT int32_t KVX_API PassThruOpen(const void* pName, uint32_t* pulDeviceId)
{
    Log(std::string("PassThruOpen ") + (pName == nullptr ? "null" : "name"));
    const int32_t lStatus = Status("KVX_FAMILY_OPEN");
    if (lStatus == 0 && pulDeviceId != nullptr) {
        *pulDeviceId = 7;
    }
    return lStatus;
}

KVX_EXPORT int32_t KVX_API PassThruClose(uint32_t ulDeviceId)
{
    Log("PassThruClose " + std::to_string(ulDeviceId));
    return 0;
}

KVX_EXPORT int32_t KVX_API PassThruReadVersion(uint32_t ulDeviceId, char* pszFirmware, char* pszLibrary, char* pszApi)
{
    Log("PassThruReadVersion " + std::to_string(ulDeviceId));
    Fill(pszFirmware, "FW 1.2.3");
    Fill(pszLibrary, "LIB 4.5.6");
    Fill(pszApi, "04.04");
    return Status("KVX_FAMILY_READ");
}

KVX_EXPORT int32_t KVX_API PassThruReadBLVersion(uint32_t ulDeviceId, char* pszText)
{
    Log("PassThruReadBLVersion " + std::to_string(ulDeviceId));
    Fill(pszText, "BL 7.8");
    return Status("KVX_FAMILY_READ_BL");
}

KVX_EXPORT int32_t KVX_API PassThruReadHWVersion(uint32_t ulDeviceId, char* pszText)
{
    Log("PassThruReadHWVersion " + std::to_string(ulDeviceId));
    Fill(pszText, plat::GetSetting("KVX_FAMILY_HW", "HW C").c_str());
    return Status("KVX_FAMILY_READ_HW");
}

#if !defined(FAMILY_STANDIN_PARTIAL)
KVX_EXPORT int32_t KVX_API ZelPassThruCommand(uint32_t ulCommand, void* pInput, void* pOutput)
{
    Log("ZelPassThruCommand " + std::to_string(ulCommand) + (pInput == nullptr ? " 0" : " x") +
        (pOutput == nullptr ? " 0" : " x"));
    return Status("KVX_FAMILY_COMMAND");
}

KVX_EXPORT int32_t KVX_API GetVersionStr(char* pszText, uint32_t ulCapacity)
{
    Log("GetVersionStr " + std::to_string(ulCapacity));
    const std::string strVersion = plat::GetSetting("KVX_FAMILY_VERSION", "3.21.7");
    std::snprintf(pszText, ulCapacity + 1U, "%s", strVersion.c_str());
    return Status("KVX_FAMILY_VERSION_STATUS");
}
#endif
