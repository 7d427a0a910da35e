// The vendor INI of the RP1210 library.
#include "rp1210/DeviceConfig.h"

#include <cstdio>
#include <string>

#include "platform/Process.h"
#include "platform/Profile.h"
#include "rp1210/RP1210Build.h"

namespace {

// An address inside this library, to find the library's own path.
const char g_cModuleAnchor = 0;

}  // namespace

uint32_t CDeviceConfig::LogMask(int32_t lDebugLevel, int32_t lDebugMode)
{
    uint32_t ulMask = 0;
    switch (lDebugLevel) {
    case 1:
        ulMask = 9;  // errors and firmware errors
        break;
    case 2:
        ulMask = 11;  // and comments
        break;
    case 3:
    case 4:
        ulMask = 15;  // and data lines
        break;
    default:
        break;
    }
    if (ulMask != 0 && lDebugMode == 1) {
        ulMask |= RP1210_LOG_APPEND;
    }
    return ulMask;
}

uint32_t CDeviceConfig::ReadVendorIni(SRP1210_CONFIG* pConfig)
{
    if (pConfig == nullptr) {
        return 2;
    }
    std::snprintf(pConfig->szPortName, sizeof(pConfig->szPortName), "%s", "None");
    plat::ReadProfileText(kVendorSection, "DebugFile", "", pConfig->DebugFile, sizeof(pConfig->DebugFile), kVendorIni);
    // The path of this library itself, where the system folder would name a
    // copy that may not be the one loaded.
    // A module the loader cannot name has the build's own file name.
    std::string strLibraryPath = plat::GetModulePath(&g_cModuleAnchor);
    if (strLibraryPath.empty()) {
        strLibraryPath = plat::LibraryFileName(RP1210Build().pszLibraryName);
    }
    std::snprintf(pConfig->szLibraryPath, sizeof(pConfig->szLibraryPath), "%s", strLibraryPath.c_str());
    const int32_t lSize =
        plat::ReadProfileInt(kVendorSection, "DebugFileSize", RP1210_DEFAULT_DEBUG_FILE_SIZE, kVendorIni);
    pConfig->DebugFileSize = lSize > 0 ? static_cast<uint32_t>(lSize) : 0;
    pConfig->ulLogMask = LogMask(plat::ReadProfileInt(kVendorSection, "DebugLevel", 0, kVendorIni),
                                 plat::ReadProfileInt(kVendorSection, "DebugMode", 0, kVendorIni));
    return 0;
}
