// The configuration dialog: logging switch, logging dialog, and the ways to
// the Bluetooth and QFM dialogs.
#include <gtest/gtest.h>

#include "config/dialogs/ConfigDlg.h"
#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"
#include "dialogs/FakeConfigServices.h"
#include "dialogs/FakeDialogView.h"

using namespace kvxtest;

// These tests operate CConfigDlg through a fake view and read the outcome from the recorded
// logging updates, commands and load paths. The logging switch writes the full mask when turned on
// and 0 when turned off, and the button for the logging details follows it. The logging, Bluetooth
// and QFM dialogs open on top, and a handler in host.onModal acts as their user. Settings such as
// mask and language are given to the dialog before its view is built.
TEST(ConfigDlg, LoggingSwitchWritesAllOnOrNothing)
{
    CFakeConfigServices services;
    SFakeDialogHost host;
    CConfigDlg dialog(services);
    CFakeDialogView view(host, dialog);
    EXPECT_FALSE(view.Control(kIdcLoggingOn).bChecked);
    EXPECT_FALSE(view.Control(kIdcLogConfigure).bEnabled);
    view.Click(kIdcLoggingOn);
    EXPECT_TRUE(view.Control(kIdcLogConfigure).bEnabled);
    EXPECT_EQ(kLogMaskAllOn, dialog.LoggingMask());
    view.Click(kIdcLoggingOn);
    EXPECT_FALSE(view.Control(kIdcLogConfigure).bEnabled);
    EXPECT_EQ((std::vector<uint32_t>{kLogMaskAllOn, 0}), services.loggingUpdates);
    EXPECT_EQ(0U, dialog.LoggingMask());
}

TEST(ConfigDlg, LoggingDialogResultIsSavedAndCancelStillRewritesTheUnchangedMask)
{
    CFakeConfigServices services;
    SFakeDialogHost host;
    CConfigDlg dialog(services);
    // A mask other than 0 is enough for the switch to show as on.
    dialog.SetLoggingMask(0x80000001);
    dialog.SetLanguage(3);
    CFakeDialogView view(host, dialog);
    EXPECT_TRUE(view.Control(kIdcLoggingOn).bChecked);
    // The click on the data box is dropped by Cancel, so the first update repeats 0x80000001.
    host.onModal[kDlgLogConfig] = [](CFakeDialogView& log) {
        EXPECT_EQ("Fehlerprotokollierung", log.Control(kIdcLogTrace).sText);
        log.Click(kIdcLogData);
        log.Click(kIdCancel);
    };
    view.Click(kIdcLogConfigure);
    // The dialog starts again from 0x80000001. Three clicks followed by Ok clear both set bits and
    // set 0x8, so the second update is 0x8.
    host.onModal[kDlgLogConfig] = [](CFakeDialogView& log) {
        log.Click(kIdcLogError);
        log.Click(kIdcLogFirmwareError);
        log.Click(kIdcLogOverwrite);
        log.Click(kIdOk);
    };
    view.Click(kIdcLogConfigure);
    EXPECT_EQ((std::vector<uint32_t>{0x80000001, 0x8}), services.loggingUpdates);
    EXPECT_EQ(0x8U, dialog.LoggingMask());
    view.Click(kIdCancel);
    EXPECT_EQ(kIdCancel, view.Result());
}

TEST(ConfigDlg, BluetoothDialogGetsTheConfiguredAdapterName)
{
    struct SCase {
        std::optional<std::string> btCommPort;
        const char* pszShown;
        bool bLocateEnabled;
    };
    // The name ends at the last comma, not the first: "KVX ZV, spare,COM12" gives "KVX ZV, spare".
    // A missing value and a stored "None" look the same.
    const SCase cases[] = {
        {std::nullopt, "None", false},
        {std::string("None"), "None", false},
        {std::string("KVX ZV 0042,COM7"), "KVX ZV 0042", true},
        {std::string("KVX ZV, spare,COM12"), "KVX ZV, spare", true},
        // Longer than this dialog reads: shown as not configured.
        {std::string(130, 'x') + ",COM3", "None", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszShown);
        CFakeConfigServices services;
        services.btCommPort = c.btCommPort;
        SFakeDialogHost host;
        CConfigDlg dialog(services);
        CFakeDialogView view(host, dialog);
        // The expectations are inside the handler; without this flag the test would pass even if
        // the dialog never opened.
        bool bShown = false;
        host.onModal[kDlgBluetooth] = [&](CFakeDialogView& bluetooth) {
            bShown = true;
            EXPECT_EQ(c.pszShown, bluetooth.Control(kIdcConfiguredDevice).sText);
            EXPECT_EQ(c.bLocateEnabled, bluetooth.Control(kIdcLocate).bEnabled);
            bluetooth.Click(kIdCancel);
        };
        view.Click(kIdcBluetooth);
        EXPECT_TRUE(bShown);
    }
}

TEST(ConfigDlg, SettingOpensTheQfmDialogWithTheLibraryPath)
{
    CFakeConfigServices services;
    services.sLibraryPath = "/stand-in/system/Fleetbridge32.dll";
    SFakeDialogHost host;
    CConfigDlg dialog(services);
    CFakeDialogView view(host, dialog);
    // Clicking Enable makes the nested dialog load the library and send its command, which shows
    // that the path was handed on.
    host.onModal[kDlgFastBoot] = [](CFakeDialogView& qfm) { qfm.Click(kIdcEnable); };
    view.Click(kIdcSetting);
    EXPECT_EQ((std::vector<int>{kDlgFastBoot}), host.modalRuns);
    EXPECT_EQ((std::vector<uint32_t>{kCmdQfmOn}), services.log.commands);
    EXPECT_EQ((std::vector<std::string>{services.sLibraryPath}), services.log.loadPaths);
}
