// The main dialog (102): the facts of the adapter's J2534 device entry, the
// judgement whether the installation is complete, the firmware query and the
// way to the configuration dialog. Its texts follow the entry's language.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "config/dialogs/AboutDlg.h"
#include "config/dialogs/CBluetoothDlg.h"
#include "config/dialogs/ConfigDlg.h"
#include "config/dialogs/DialogLogic.h"
#include "config/dialogs/IConfigServices.h"
#include "config/dialogs/LogConfig.h"
#include "config/dialogs/SelectDeviceDlg.h"

// The protocol list the main dialog shows for the adapter.
extern const char* const kSupportedProtocols;

class CMerloConfigDlg : public CDialogLogic {
public:
    // ulOpenDeviceId: the application's device id, which the firmware query
    // hands to PassThruOpen.
    explicit CMerloConfigDlg(IConfigServices& services, uint32_t ulOpenDeviceId = 0);

    uint32_t LoggingMask() const { return m_ulMask; }
    uint32_t Language() const { return m_ulLanguage; }
    uint32_t DeviceNumber() const { return m_ulDeviceNumber; }

    void vOnInitDialog() override;
    void vOnCommand(int iId) override;
    void vOnSysCommand(uint32_t ulCommand) override;

private:
    void LoadDeviceInfo(const SDeviceEntries& entries);
    void MarkInvalidInstall();
    void SetCaptions();
    void FillComPortList();
    void WriteLabelTexts();
    void OnGetFirmwareVersion();
    void OnConfiguration();
    void OnBluetooth();
    std::string FirmwareMessage(IFamilyLibrary& library, std::string& sCaption, EMessageIcon& eIcon);

    IConfigServices& m_services;
    uint32_t m_ulOpenDeviceId;
    uint32_t m_ulMask = 0;
    uint32_t m_ulLanguage = 1;
    uint32_t m_ulDeviceNumber = 0;
    // The nine label texts, by control id.
    std::map<int, std::string> m_labelTexts;
    CAboutDlg m_about;
    CConfigDlg m_config;
    CLogConfig m_logConfig;
    CCBluetoothDlg m_bluetooth;
    SelectDeviceDlg m_selectDevice;
};
