// A one-shot vendor command: load the family library, open the adapter, send
// ZelPassThruCommand(command, 0, 0), close, release.
#pragma once

#include <cstdint>
#include <string>

enum class EVendorCommandResult {
    Done,             // the adapter carried the command out
    LibraryMissing,   // the library did not load
    FunctionMissing,  // PassThruOpen, ZelPassThruCommand or PassThruClose is missing
    OpenFailed,       // PassThruOpen failed; nothing was sent
    CommandFailed     // the adapter refused the command
};

class CVendorCommand {
public:
    static constexpr const char* kDriversAndDevice =
        "1)    Make sure that drivers are installed properly\n2)    Make sure that device is connected";
    static constexpr const char* kDrivers = "Make sure that drivers are installed properly";
    static constexpr const char* kEnabled = "Enabled successfully";
    static constexpr const char* kDisabled = "Disabled successfully";
    static constexpr const char* kDiscoveryFailed = "Failed to configure bluetooth discovery";
    static constexpr const char* kQfmFailed = "Failed to configure QFM Setting";

    // Runs the command with the library at strLibraryPath.
    static EVendorCommandResult Run(const std::string& strLibraryPath, uint32_t ulCommand);
    // The "Could not find KVX ZV..." text shown when the adapter does not open.
    static std::string NotFoundText();
};
