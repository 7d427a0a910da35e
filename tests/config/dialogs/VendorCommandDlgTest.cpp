// The one-shot vendor command of the QFM and the Bluetooth discovery dialogs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"
#include "config/dialogs/FastBoot.h"
#include "config/dialogs/SetBluetoothDiscovery.h"
#include "dialogs/FakeConfigServices.h"
#include "dialogs/FakeDialogView.h"

using namespace kvxtest;

namespace {

// The two dialogs share the base CVendorCommandDlg and differ in the commands they send and the
// text they show on failure, so one table row describes a dialog and the same tests run over both
// rows. A row's factory builds the dialog on fresh fake services, and a fake view clicks its
// buttons. The first test takes the success path through both buttons; the second breaks one stage
// of the fake library at a time. Both finish with ExpectIdleAfterwards, which checks that nothing
// stays loaded, open or disabled.
struct SDialogCase {
    const char* pszName;
    std::function<std::unique_ptr<CVendorCommandDlg>(IConfigServices&)> make;
    uint32_t ulEnable;
    uint32_t ulDisable;
    const char* pszFailure;
};

const SDialogCase kDialogs[] = {
    {"QFM", [](IConfigServices& s) { return std::make_unique<CFastBoot>(s); }, kCmdQfmOn, kCmdQfmOff, kMsgQfmFailed},
    {"discovery", [](IConfigServices& s) { return std::make_unique<CSetBluetoothDiscovery>(s); }, kCmdDiscoveryOn,
     kCmdDiscoveryOff, kMsgDiscoveryFailed},
};

// After every path: buttons usable again, normal cursor, library released,
// adapter closed.
void ExpectIdleAfterwards(CFakeDialogView& view, const CFakeConfigServices& services)
{
    EXPECT_TRUE(view.Control(kIdcEnable).bEnabled);
    EXPECT_TRUE(view.Control(kIdcDisable).bEnabled);
    EXPECT_FALSE(view.WaitCursor());
    // iLoaded and iOpen have to return to 0 once the work is done, whereas iCloses is a running
    // total that the tests compare separately.
    EXPECT_EQ(0, services.log.iLoaded);
    EXPECT_EQ(0, services.log.iOpen);
}

}  // namespace

TEST(VendorCommandDlg, EnableAndDisableSendTheirCommandAndReportSuccess)
{
    for (const SDialogCase& d : kDialogs) {
        SCOPED_TRACE(d.pszName);
        CFakeConfigServices services;
        SFakeDialogHost host;
        auto pDialog = d.make(services);
        pDialog->SetLibraryPath("/opt/sys/Fleetbridge32.dll");
        CFakeDialogView view(host, *pDialog);
        ASSERT_TRUE(view.Click(kIdcEnable));
        ASSERT_TRUE(view.Click(kIdcDisable));
        EXPECT_EQ((std::vector<uint32_t>{d.ulEnable, d.ulDisable}), services.log.commands);
        // Two clicks give two load paths: the library is loaded anew for each command and not kept
        // between them.
        EXPECT_EQ((std::vector<std::string>(2, "/opt/sys/Fleetbridge32.dll")), services.log.loadPaths);
        // The size is asserted, not just expected, because the next lines index into the messages.
        ASSERT_EQ(2U, host.messages.size());
        EXPECT_EQ(kMsgEnabled, host.messages[0].sText);
        EXPECT_EQ(kMsgDisabled, host.messages[1].sText);
        EXPECT_EQ(kCaptionSuccess, host.messages[1].sCaption);
        EXPECT_EQ(2, services.log.iCloses);
        ExpectIdleAfterwards(view, services);
        // The dialog stays open after its commands, so closing it still takes a click, and that
        // click sets the result.
        view.Click(kIdCancel);
        EXPECT_EQ(kIdCancel, view.Result());
    }
}

TEST(VendorCommandDlg, EachFailureShowsItsMessageAndReleasesEverything)
{
    // The text has three places to fill, and the family name goes into each of them.
    const std::string sCouldNotFind = FormatText(FirmwareFailureText(1), {"KVX ZV", "KVX ZV", "KVX ZV"});
    struct SFailure {
        const char* pszName;
        std::function<void(SFakeLibraryScript&, uint32_t)> script;
        bool bCommandSent;
        int iCloses;
        EMessageIcon eIcon;
    };
    // The rows follow the order of the work: load, look up functions, open, send. A close is due
    // only once the open succeeded, hence 1 in the last row alone. The second row lacks just
    // PassThruClose, yet no command is sent, so the functions are checked before the adapter is
    // used.
    const SFailure failures[] = {
        {"library does not load", [](SFakeLibraryScript& s, uint32_t) { s.bLoads = false; }, false, 0,
         EMessageIcon::None},
        {"function missing", [](SFakeLibraryScript& s, uint32_t) { s.missing.insert(EFamilyFunction::PassThruClose); },
         false, 0, EMessageIcon::None},
        {"adapter absent", [](SFakeLibraryScript& s, uint32_t) { s.lOpen = ERR_DEVICE_NOT_CONNECTED; }, false, 0,
         EMessageIcon::Error},
        {"command refused", [](SFakeLibraryScript& s, uint32_t c) { s.commandResults[c] = ERR_FAILED; }, true, 1,
         EMessageIcon::Error},
    };
    for (const SDialogCase& d : kDialogs) {
        // texts[i] belongs to failures[i], so both arrays and the limit of 4 must change together.
        // It is built inside the loop because its last entry depends on the dialog.
        const std::string texts[] = {kMsgDriversAndDevice, kMsgDrivers, sCouldNotFind, d.pszFailure};
        for (size_t i = 0; i < 4; ++i) {
            const SFailure& f = failures[i];
            SCOPED_TRACE(std::string(d.pszName) + ": " + f.pszName);
            CFakeConfigServices services;
            // The script gets the Enable command because that is the button clicked below;
            // refusing another command would let the click succeed.
            f.script(services.library, d.ulEnable);
            SFakeDialogHost host;
            auto pDialog = d.make(services);
            CFakeDialogView view(host, *pDialog);
            view.Click(kIdcEnable);
            ASSERT_EQ(1U, host.messages.size());
            EXPECT_EQ(texts[i], host.messages[0].sText);
            EXPECT_EQ(kCaptionError, host.messages[0].sCaption);
            EXPECT_EQ(f.eIcon, host.messages[0].eIcon);
            EXPECT_EQ(f.bCommandSent, !services.log.commands.empty());
            EXPECT_EQ(f.iCloses, services.log.iCloses);
            ExpectIdleAfterwards(view, services);
        }
    }
}
