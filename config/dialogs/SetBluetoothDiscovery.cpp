/*
 * Supplies the shared enable/disable dialog with the discovery template, its two commands and the
 * failure text.
 */
#include "config/dialogs/SetBluetoothDiscovery.h"

#include "config/dialogs/DialogTexts.h"

CSetBluetoothDiscovery::CSetBluetoothDiscovery(IConfigServices& services)
    : CVendorCommandDlg(kDlgBluetoothDiscovery, services, kCmdDiscoveryOn, kCmdDiscoveryOff, kMsgDiscoveryFailed)
{
}
