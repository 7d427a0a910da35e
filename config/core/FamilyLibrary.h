// The family's earlier J2534 library, loaded by its full path for one
// operation. Each call looks its function up by name first; a function the
// library lacks answers kMissingFunction and is not called.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Process.h"

enum class EVersionQuery { Done, LibraryMissing, TooSmall };

class CFamilyLibrary {
public:
    static constexpr int32_t kMissingFunction = -1;
    static constexpr uint32_t kVersionTextSize = 80;  // GetVersionStr gets capacity 79
    static constexpr uint32_t kReadTextSize = 5000;   // texts of the version reads

    // Vendor commands of ZelPassThruCommand.
    static constexpr uint32_t kLocateOn = 0;
    static constexpr uint32_t kLocateOff = 1;
    static constexpr uint32_t kDiscoveryOn = 2;
    static constexpr uint32_t kDiscoveryOff = 3;
    static constexpr uint32_t kQfmOn = 4;
    static constexpr uint32_t kQfmOff = 5;

    CFamilyLibrary() = default;
    CFamilyLibrary(const CFamilyLibrary&) = delete;
    CFamilyLibrary& operator=(const CFamilyLibrary&) = delete;

    // Loads the library from a full path; false when it does not load.
    bool Load(const std::string& strPath);
    void Unload() { m_library.Unload(); }
    bool IsLoaded() const { return m_library.IsLoaded(); }
    // True when the library exports the function.
    bool Has(const char* pszFunction) const { return m_library.Symbol(pszFunction) != nullptr; }
    // True when PassThruOpen, ZelPassThruCommand and PassThruClose are there.
    bool HasCommandFunctions() const;

    int32_t PassThruOpen(uint32_t& ulDeviceId) const;
    int32_t PassThruClose(uint32_t ulDeviceId) const;
    int32_t Command(uint32_t ulCommand) const;  // ZelPassThruCommand(command, 0, 0)
    int32_t ReadVersion(uint32_t ulDeviceId, std::string& strFirmware, std::string& strLibrary,
                        std::string& strApi) const;
    int32_t ReadBLVersion(uint32_t ulDeviceId, std::string& strBootloader) const;
    int32_t ReadHWVersion(uint32_t ulDeviceId, std::string& strHardware) const;
    int32_t GetVersionStr(std::string& strVersion) const;

    // Loads the library at strPath, asks GetVersionStr, releases it.
    static EVersionQuery QueryVersion(const std::string& strPath, std::string& strVersion);

private:
    plat::CLibrary m_library;
};
