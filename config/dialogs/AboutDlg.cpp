/*
 * Fills the About box with the program name, the version and a description that ends in the device
 * name.
 */
#include "config/dialogs/AboutDlg.h"

#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"

void CAboutDlg::vOnInitDialog()
{
    View().SetText(kIdcAboutText, FormatText("%s\n%s\n%s%s", {"Bridgecfg.exe", "Version 2.10",
                                                              "Configuration utility of the ", kDeviceName}));
}
