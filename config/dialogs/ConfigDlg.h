// The configuration dialog (141): switches logging on and off, opens the
// logging, Bluetooth and QFM dialogs. It also carries the beacon dialog,
// which it never shows.
#pragma once

#include <cstdint>

#include "config/dialogs/BeaconDlg.h"
#include "config/dialogs/CBluetoothDlg.h"
#include "config/dialogs/DialogLogic.h"
#include "config/dialogs/FastBoot.h"
#include "config/dialogs/IConfigServices.h"
#include "config/dialogs/LogConfig.h"

class CConfigDlg : public CDialogLogic {
public:
    explicit CConfigDlg(IConfigServices& services);

    // In and out.
    void SetLoggingMask(uint32_t ulMask) { m_ulMask = ulMask; }
    uint32_t LoggingMask() const { return m_ulMask; }
    void SetLanguage(uint32_t ulLanguage) { m_ulLanguage = ulLanguage; }

    void vOnInitDialog() override;
    void vOnCommand(int iId) override;

    // The logging switch and the logging dialog, as both this dialog and the
    // main dialog's hidden controls run them on a view that has the switch
    // (1025) and the "Configure" button (1026). Each answers the new mask,
    // which the logging update has written.
    static uint32_t ToggleLogging(IDialogView& view, IConfigServices& services);
    static uint32_t ConfigureLog(IDialogView& view, IConfigServices& services, CLogConfig& logConfig, uint32_t ulMask,
                                 uint32_t ulLanguage);

private:
    static uint32_t SaveLogging(IDialogView& view, IConfigServices& services, uint32_t ulMask);

    IConfigServices& m_services;
    uint32_t m_ulMask = 0;
    uint32_t m_ulLanguage = 1;
    CLogConfig m_logConfig;
    CCBluetoothDlg m_bluetooth;
    CFastBoot m_fastBoot;
    CBeaconDlg m_beacon;
};
