// Autodetect progress window (131): its template only. Nothing in the
// utility creates it.
#pragma once

#include "config/dialogs/DialogLogic.h"

class CJ2534AutoConfigWindow : public CDialogLogic {
public:
    CJ2534AutoConfigWindow() : CDialogLogic(kDlgAutoConfig) {}
};
