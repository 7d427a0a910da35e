// The Bluetooth discovery dialog (140): Enable and Disable switch the adapter's Bluetooth discovery.
#pragma once

#include "config/dialogs/VendorCommandDlg.h"

class CSetBluetoothDiscovery : public CVendorCommandDlg {
public:
    explicit CSetBluetoothDiscovery(IConfigServices& services);
};
