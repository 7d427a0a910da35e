// Autodetect progress window (130). Nothing in the utility creates it.
#pragma once

#include "config/dialogs/DialogLogic.h"

class CConnect : public CDialogLogic {
public:
    CConnect() : CDialogLogic(kDlgConnect) {}

    void vOnInitDialog() override;
};
