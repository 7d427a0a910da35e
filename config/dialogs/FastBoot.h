// The QFM dialog (142): Enable and Disable switch the adapter's QFM setting.
#pragma once

#include "config/dialogs/VendorCommandDlg.h"

class CFastBoot : public CVendorCommandDlg {
public:
    explicit CFastBoot(IConfigServices& services);
};
