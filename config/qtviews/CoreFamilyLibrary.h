// The dialogs' view of the family library over the core's loader: one
// object is one loading, released when it is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "config/core/FamilyLibrary.h"
#include "config/dialogs/IFamilyLibrary.h"

class CCoreFamilyLibrary : public IFamilyLibrary {
public:
    // False when the library at strPath does not load.
    bool Load(const std::string& strPath) { return m_library.Load(strPath); }

    bool Has(EFamilyFunction eFunction) const override;
    int32_t PassThruOpen(uint32_t& ulDeviceId) override { return m_library.PassThruOpen(ulDeviceId); }
    int32_t PassThruClose(uint32_t ulDeviceId) override { return m_library.PassThruClose(ulDeviceId); }
    int32_t PassThruReadVersion(uint32_t ulDeviceId, std::string& sFirmware, std::string& sLibrary,
                                std::string& sApi) override
    {
        return m_library.ReadVersion(ulDeviceId, sFirmware, sLibrary, sApi);
    }
    int32_t PassThruReadBLVersion(uint32_t ulDeviceId, std::string& sBootloader) override
    {
        return m_library.ReadBLVersion(ulDeviceId, sBootloader);
    }
    int32_t PassThruReadHWVersion(uint32_t ulDeviceId, std::string& sHardware) override
    {
        return m_library.ReadHWVersion(ulDeviceId, sHardware);
    }
    int32_t ZelPassThruCommand(uint32_t ulCommand) override { return m_library.Command(ulCommand); }

private:
    CFamilyLibrary m_library;
};
