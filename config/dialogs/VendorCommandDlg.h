// Base of the two dialogs that switch an adapter feature with a one-shot
// vendor command: "Enable" and "Disable" each load the family library, open
// the adapter, send their command, close the adapter and release the library.
#pragma once

#include <cstdint>
#include <string>

#include "config/dialogs/DialogLogic.h"
#include "config/dialogs/IConfigServices.h"

class CVendorCommandDlg : public CDialogLogic {
public:
    CVendorCommandDlg(int iTemplateId, IConfigServices& services, uint32_t ulEnableCommand, uint32_t ulDisableCommand,
                      const char* pszFailureText);

    // Set by the opener before each showing.
    void SetLibraryPath(const std::string& sPath) { m_sLibraryPath = sPath; }

    void vOnCommand(int iId) override;

private:
    void RunCommand(uint32_t ulCommand, const char* pszSuccessText);
    void EnableButtons(bool bEnable);

    IConfigServices& m_services;
    uint32_t m_ulEnableCommand;
    uint32_t m_ulDisableCommand;
    const char* m_pszFailureText;
    std::string m_sLibraryPath;
    uint32_t m_ulDeviceId = 0;
};
