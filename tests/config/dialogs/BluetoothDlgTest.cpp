// The Bluetooth dialog: the locate state machine and the selector's result.
#include <gtest/gtest.h>

#include <functional>

#include "config/dialogs/CBluetoothDlg.h"
#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"
#include "dialogs/FakeConfigServices.h"
#include "dialogs/FakeDialogView.h"

using namespace kvxtest;

namespace {

// These tests click through CCBluetoothDlg on a fake view, with fake services that record library
// loads, opens, closes and commands. The first click on the locate button loads the library, opens
// the adapter and sends the locate-on command; the second sends locate-off, closes and unloads.
// Both resources are held only in between, and ExpectIdle checks that they are given back and the
// buttons restored. Nested dialogs run through handlers in m_host.onModal, keyed by template id,
// which must be set before the click that opens the dialog.
class BluetoothDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dialog.SetLibraryPath("/sys/Fleetbridge32.dll");
        m_dialog.SetConfiguredDevice("KVX ZV 0042");
    }
    CFakeDialogView& Open()
    {
        // The old view is destroyed before the new one is built. A plain assignment would create
        // the second view first, with two of them on the same dialog for a moment.
        m_pView.reset();
        m_pView = std::make_unique<CFakeDialogView>(m_host, m_dialog);
        return *m_pView;
    }
    void ExpectIdle(CFakeDialogView& view)
    {
        EXPECT_FALSE(m_dialog.IsLocating());
        EXPECT_EQ("Locate Bluetooth Device", view.Control(kIdcLocate).sText);
        EXPECT_FALSE(view.Control(kIdcLocate).bChecked);
        for (int iId : {kIdcLocate, kIdcSelectDevice, kIdcConfigureDiscovery}) {
            EXPECT_TRUE(view.Control(iId).bEnabled) << iId;
        }
        EXPECT_FALSE(view.WaitCursor());
        // iLoaded and iOpen serve as balances, not totals: they are 1 while locating and 0 once
        // everything is released.
        EXPECT_EQ(0, m_services.log.iLoaded) << "library kept loaded while idle";
        EXPECT_EQ(0, m_services.log.iOpen) << "adapter left open while idle";
    }

    // The view is declared last and so destroyed first, while the host and the dialog it was built
    // on still exist.
    CFakeConfigServices m_services;
    SFakeDialogHost m_host;
    CCBluetoothDlg m_dialog{m_services};
    std::unique_ptr<CFakeDialogView> m_pView;
};

}  // namespace

TEST_F(BluetoothDlgTest, LocateStartsAndStopsWithTheAdapterOpenInBetween)
{
    CFakeDialogView& view = Open();
    EXPECT_EQ("KVX ZV 0042", view.Control(kIdcConfiguredDevice).sText);
    ASSERT_TRUE(view.Click(kIdcLocate));
    EXPECT_TRUE(m_dialog.IsLocating());
    EXPECT_EQ("Stop Locate Bluetooth Device", view.Control(kIdcLocate).sText);
    EXPECT_TRUE(view.Control(kIdcLocate).bEnabled);
    // While locating, only the locate button stays usable, so no other dialog can be opened over
    // the adapter in use.
    EXPECT_FALSE(view.Control(kIdcSelectDevice).bEnabled);
    EXPECT_FALSE(view.Control(kIdcConfigureDiscovery).bEnabled);
    EXPECT_FALSE(view.WaitCursor());
    EXPECT_EQ(1, m_services.log.iLoaded);
    EXPECT_EQ(1, m_services.log.iOpen);

    ASSERT_TRUE(view.Click(kIdcLocate));
    EXPECT_EQ((std::vector<uint32_t>{kCmdLocateOn, kCmdLocateOff}), m_services.log.commands);
    EXPECT_TRUE(m_host.messages.empty());
    ExpectIdle(view);
}

TEST_F(BluetoothDlgTest, FailedStartShowsItsMessageAndStaysIdle)
{
    struct SCase {
        const char* pszText;
        std::function<void(SFakeLibraryScript&)> script;
        int iCloses;
    };
    // Each row fails one step further on: loading the library, finding a function in it, opening
    // the adapter, sending the command. Only in the last row was the adapter open, so only there
    // is one close expected.
    const SCase cases[] = {
        {kMsgDriversAndDevice, [](SFakeLibraryScript& s) { s.bLoads = false; }, 0},
        {kMsgDrivers, [](SFakeLibraryScript& s) { s.missing.insert(EFamilyFunction::ZelPassThruCommand); }, 0},
        {kMsgPaired, [](SFakeLibraryScript& s) { s.lOpen = ERR_DEVICE_NOT_CONNECTED; }, 0},
        {kMsgDriversAndPaired, [](SFakeLibraryScript& s) { s.commandResults[kCmdLocateOn] = ERR_FAILED; }, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszText);
        // The cases share the fixture, so script, log and messages are cleared; otherwise an
        // earlier failure would carry over into the next row.
        m_services.library = SFakeLibraryScript();
        m_services.log = SFakeLibraryLog();
        m_host.messages.clear();
        c.script(m_services.library);
        CFakeDialogView& view = Open();
        view.Click(kIdcLocate);
        ASSERT_EQ(1U, m_host.messages.size());
        EXPECT_EQ(c.pszText, m_host.messages[0].sText);
        EXPECT_EQ(kCaptionError, m_host.messages[0].sCaption);
        EXPECT_EQ(c.iCloses, m_services.log.iCloses);
        ExpectIdle(view);
    }
}

TEST_F(BluetoothDlgTest, RefusedStopReportsClosesAndTheNextClickStartsAgain)
{
    // Only the stop command is refused; starting still works, which the third click relies on.
    m_services.library.commandResults[kCmdLocateOff] = ERR_FAILED;
    CFakeDialogView& view = Open();
    view.Click(kIdcLocate);
    view.Click(kIdcLocate);
    ASSERT_EQ(1U, m_host.messages.size());
    EXPECT_EQ(kMsgDriversAndDevice, m_host.messages[0].sText);
    // The refusal is reported, yet adapter and library are released all the same, so the dialog is
    // not stuck in the locating state.
    ExpectIdle(view);
    view.Click(kIdcLocate);
    EXPECT_TRUE(m_dialog.IsLocating());
    EXPECT_EQ((std::vector<uint32_t>{kCmdLocateOn, kCmdLocateOff, kCmdLocateOn}), m_services.log.commands);
}

TEST_F(BluetoothDlgTest, LeavingWhileLocatingStopsSilentlyEvenWhenTheAdapterRefuses)
{
    // The script stays in force for both passes; only the log is renewed in the loop.
    m_services.library.commandResults[kCmdLocateOff] = ERR_DEVICE_NOT_CONNECTED;
    for (bool bByExit : {true, false}) {
        SCOPED_TRACE(bByExit ? "Exit" : "close button");
        m_services.log = SFakeLibraryLog();
        CFakeDialogView& view = Open();
        view.Click(kIdcLocate);
        ASSERT_TRUE(m_dialog.IsLocating());
        if (bByExit) {
            ASSERT_TRUE(view.Click(kIdCancel));
        } else {
            view.Close();
        }
        EXPECT_EQ(kIdCancel, view.Result());
        EXPECT_EQ((std::vector<uint32_t>{kCmdLocateOn, kCmdLocateOff}), m_services.log.commands);
        // The same refusal that gives a message after a click on the locate button is kept quiet
        // when the dialog is being left.
        EXPECT_TRUE(m_host.messages.empty());
        EXPECT_FALSE(m_dialog.IsLocating());
        EXPECT_EQ(0, m_services.log.iLoaded);
        EXPECT_EQ(0, m_services.log.iOpen);
    }
}

TEST_F(BluetoothDlgTest, SelectorResultUpdatesTheConfiguredAdapterOnlyOnOk)
{
    // The selector's list has "None" at index 0, so this single adapter is at index 1.
    m_services.ports = {PairedAdapter("KVX ZV 0077", "COM9")};
    // With "None" there is nothing to locate, and the locate button is disabled from the start.
    m_dialog.SetConfiguredDevice("None");
    CFakeDialogView& view = Open();
    EXPECT_FALSE(view.Control(kIdcLocate).bEnabled);
    // The handler plays the user inside the nested dialog: it picks the adapter but cancels, so
    // the name must not change.
    m_host.onModal[kDlgSelectDevice] = [](CFakeDialogView& select) {
        select.Select(kIdcDeviceList, 1);
        select.Click(kIdCancel);
    };
    view.Click(kIdcSelectDevice);
    EXPECT_EQ("None", view.Control(kIdcConfiguredDevice).sText);
    m_host.onModal[kDlgSelectDevice] = [](CFakeDialogView& select) {
        select.Select(kIdcDeviceList, 1);
        select.Click(kIdOk);
    };
    view.Click(kIdcSelectDevice);
    EXPECT_EQ("KVX ZV 0077", m_dialog.ConfiguredDevice());
    EXPECT_EQ("KVX ZV 0077", view.Control(kIdcConfiguredDevice).sText);
    EXPECT_TRUE(view.Control(kIdcLocate).bEnabled);
    m_host.onModal[kDlgSelectDevice] = [](CFakeDialogView& select) {
        EXPECT_EQ(1, select.Control(kIdcDeviceList).iSelected) << "the stored choice is preselected";
        select.Select(kIdcDeviceList, 0);
        select.Click(kIdOk);
    };
    view.Click(kIdcSelectDevice);
    EXPECT_FALSE(view.Control(kIdcLocate).bEnabled) << "None chosen again";
}

TEST_F(BluetoothDlgTest, DiscoveryDialogGetsTheLibraryPath)
{
    CFakeDialogView& view = Open();
    // The command log proves that the nested dialog used the library, and the load path that it
    // was the one given in SetUp.
    m_host.onModal[kDlgBluetoothDiscovery] = [](CFakeDialogView& discovery) { discovery.Click(kIdcDisable); };
    view.Click(kIdcConfigureDiscovery);
    EXPECT_EQ((std::vector<std::string>{"/sys/Fleetbridge32.dll"}), m_services.log.loadPaths);
    EXPECT_EQ((std::vector<uint32_t>{kCmdDiscoveryOff}), m_services.log.commands);
}

TEST_F(BluetoothDlgTest, OkFromTheKeyboardLeavesAsExitDoes)
{
    CFakeDialogView& view = Open();
    view.Click(kIdcLocate);
    ASSERT_TRUE(m_dialog.IsLocating());
    // The command goes straight to the dialog, as the Enter key would deliver it, and not through
    // a click on a control. The result is still kIdCancel, and a running locate is stopped first.
    m_dialog.vOnCommand(kIdOk);
    EXPECT_TRUE(view.Ended());
    EXPECT_EQ(kIdCancel, view.Result());
    EXPECT_FALSE(m_dialog.IsLocating());
    EXPECT_EQ(0, m_services.log.iLoaded);
}
