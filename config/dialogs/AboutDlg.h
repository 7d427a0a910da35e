// The About box (100), opened from the main dialog's window menu.
#pragma once

#include "config/dialogs/DialogLogic.h"

class CAboutDlg : public CDialogLogic {
public:
    CAboutDlg() : CDialogLogic(kDlgAbout) {}

    void vOnInitDialog() override;
};
