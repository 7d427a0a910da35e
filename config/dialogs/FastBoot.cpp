/*
 * Supplies the QFM commands and failure text to the shared vendor-command dialog.
 */
#include "config/dialogs/FastBoot.h"

#include "config/dialogs/DialogTexts.h"

CFastBoot::CFastBoot(IConfigServices& services)
    : CVendorCommandDlg(kDlgFastBoot, services, kCmdQfmOn, kCmdQfmOff, kMsgQfmFailed)
{
}
