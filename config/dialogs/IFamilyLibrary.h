// The family's earlier J2534 library as the dialogs call it. One object is
// one loading of the library: destroying it releases the library. The name
// argument of PassThruOpen is always null and the two extra arguments of
// ZelPassThruCommand always 0, so they are not passed here.
#pragma once

#include <cstdint>
#include <string>

enum class EFamilyFunction {
    PassThruOpen,
    PassThruClose,
    PassThruReadVersion,
    PassThruReadBLVersion,
    PassThruReadHWVersion,
    ZelPassThruCommand,
};

// Vendor commands of ZelPassThruCommand.
constexpr uint32_t kCmdLocateOn = 0;
constexpr uint32_t kCmdLocateOff = 1;
constexpr uint32_t kCmdDiscoveryOn = 2;
constexpr uint32_t kCmdDiscoveryOff = 3;
constexpr uint32_t kCmdQfmOn = 4;
constexpr uint32_t kCmdQfmOff = 5;

class IFamilyLibrary {
public:
    virtual ~IFamilyLibrary() = default;
    // Whether the library exports the function. Calling one it lacks is the
    // caller's fault.
    virtual bool Has(EFamilyFunction eFunction) const = 0;
    // J2534 status codes (STATUS_NOERROR on success).
    virtual int32_t PassThruOpen(uint32_t& ulDeviceId) = 0;
    virtual int32_t PassThruClose(uint32_t ulDeviceId) = 0;
    virtual int32_t PassThruReadVersion(uint32_t ulDeviceId, std::string& sFirmware, std::string& sLibrary,
                                        std::string& sApi) = 0;
    virtual int32_t PassThruReadBLVersion(uint32_t ulDeviceId, std::string& sBootloader) = 0;
    virtual int32_t PassThruReadHWVersion(uint32_t ulDeviceId, std::string& sHardware) = 0;
    virtual int32_t ZelPassThruCommand(uint32_t ulCommand) = 0;
};
