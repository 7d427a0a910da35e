// The dialogs that the utility never shows, opened directly.
#include <gtest/gtest.h>

#include "config/dialogs/BeaconDlg.h"
#include "config/dialogs/Connect.h"
#include "config/dialogs/DialogIds.h"
#include "config/dialogs/J2534AutoConfigWindow.h"
#include "dialogs/FakeDialogView.h"

using namespace kvxtest;

// Two showings of one dialog object: Cancel must drop the edited address and OK must store it. The
// inner block destroys the first view, and so detaches it, before the second attaches.
TEST(HiddenDialogs, BeaconDialogEditsTheAddressOnlyOnOk)
{
    SFakeDialogHost host;
    CBeaconDlg dialog;
    dialog.SetAddress("192.168.1.1");
    {
        CFakeDialogView view(host, dialog);
        EXPECT_EQ("192.168.1.1", view.Control(kIdcBeaconAddress).sText);
        EXPECT_FALSE(view.Control(kIdcDeviceList).bVisible);
        view.SetText(kIdcBeaconAddress, "10.0.0.7");
        view.Click(kIdCancel);
        EXPECT_EQ(kIdCancel, view.Result());
    }
    // Read from the dialog, not from the control, whose text had already changed.
    EXPECT_EQ("192.168.1.1", dialog.Address());
    CFakeDialogView view(host, dialog);
    view.SetText(kIdcBeaconAddress, "10.0.0.7");
    view.Click(kIdOk);
    EXPECT_EQ(kIdOk, view.Result());
    EXPECT_EQ("10.0.0.7", dialog.Address());
}

// Nothing is clicked here: the texts are those present right after opening. Both views share a
// host but drive separate dialogs.
TEST(HiddenDialogs, AutodetectWindowsShowTheirTemplates)
{
    SFakeDialogHost host;
    CConnect connect;
    CFakeDialogView connectView(host, connect);
    EXPECT_EQ("Trying COM1", connectView.Control(kIdcConnectPort).sText);
    CJ2534AutoConfigWindow autoConfig;
    CFakeDialogView autoConfigView(host, autoConfig);
    EXPECT_EQ("", autoConfigView.Control(kIdcAutoConfigPort).sText);
    EXPECT_EQ("", autoConfigView.Title());
}
