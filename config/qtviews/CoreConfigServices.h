// The dialogs' services over the utility's core: the three device keys
// (found when the main dialog starts, closed when this object goes), the
// vendor INI, the machine's serial ports and the family library in the
// system folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/core/DeviceKeys.h"
#include "config/core/PortDeviceList.h"
#include "config/dialogs/IConfigServices.h"

class CCoreConfigServices : public IConfigServices {
public:
    // pPortDevices: where the ports come from; null for the machine's own.
    explicit CCoreConfigServices(std::unique_ptr<IPortDeviceList> pPortDevices = nullptr);
    ~CCoreConfigServices() override;
    CCoreConfigServices(const CCoreConfigServices&) = delete;
    CCoreConfigServices& operator=(const CCoreConfigServices&) = delete;

    SDeviceEntries ReadDeviceEntries() override;
    void UpdateLogging(uint32_t ulMask) override { m_keys.UpdateLogging(ulMask); }
    bool ReadBtCommPort(std::string& sValue, size_t cbMax) override { return m_keys.ReadBTCommPort(sValue, cbMax); }
    void WriteBtCommPort(const std::string& sValue) override { m_keys.WriteBTCommPort(sValue); }
    void WriteBluetoothDeviceInformation(const std::string& sDeviceParams) override;
    std::vector<SComPort> ListComPorts() override;
    std::string FamilyLibraryPath() override;
    std::unique_ptr<IFamilyLibrary> LoadFamilyLibrary(const std::string& sPath) override;

private:
    CDeviceKeys m_keys;
    std::unique_ptr<IPortDeviceList> m_pPortDevices;
};
