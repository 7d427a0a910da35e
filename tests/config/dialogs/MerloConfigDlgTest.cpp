// The main dialog: device facts, invalid-install marking, captions by
// language, the firmware query, the COM-port list and the About box.
#include <gtest/gtest.h>

#include <functional>

#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"
#include "config/dialogs/MerloConfigDlg.h"
#include "dialogs/FakeConfigServices.h"
#include "dialogs/FakeDialogView.h"

using namespace kvxtest;

namespace {

// The field captions, without the buttons: for a language outside the table these go blank while
// the buttons keep their texts.
constexpr int kLabels[] = {kIdcVendorLabel,          kIdcNameLabel,         kIdcProtocolsLabel, kIdcConfigAppLabel,
                           kIdcFunctionLibraryLabel, kIdcJ2534VersionLabel, kIdcLanguageLabel,  kIdcRp1210VersionLabel,
                           kIdcProductVersionLabel};

// Holds the services, the host and one open dialog. The members last for a whole test, so a test
// that loops over cases has to reset by hand whatever a case changed.
class MerloConfigDlgTest : public ::testing::Test {
protected:
    // Opens a new dialog from what the services hold at this moment, so they must be set up first.
    // The reference returned by an earlier call is dead afterwards.
    CFakeDialogView& Open()
    {
        // The old view goes first: its destructor calls Attach on the old dialog, which the next
        // line destroys.
        m_pView.reset();
        m_pDialog = std::make_unique<CMerloConfigDlg>(m_services, 7);
        m_pView = std::make_unique<CFakeDialogView>(m_host, *m_pDialog);
        return *m_pView;
    }

    // Members are destroyed from the last to the first, so the view goes before the dialog it
    // detaches from, and both go before the host and the services.
    CFakeConfigServices m_services;
    SFakeDialogHost m_host;
    std::unique_ptr<CMerloConfigDlg> m_pDialog;
    std::unique_ptr<CFakeDialogView> m_pView;
};

}  // namespace

// Checks the texts, the values the dialog took over and what is visible. Hidden controls are
// filled in too, so their texts are checked although nobody sees them.
TEST_F(MerloConfigDlgTest, CompleteInstallShowsTheEntryInEnglish)
{
    m_services.entries = CompleteEntries();
    m_services.entries.ulLogging = 0x80000003;
    CFakeDialogView& view = Open();
    EXPECT_EQ("KVX ZV Utility", view.Title());
    EXPECT_EQ("&About", view.AboutText());
    EXPECT_EQ("Zel Technologies", view.Control(kIdcVendor).sText);
    EXPECT_EQ("KVX ZV", view.Control(kIdcName).sText);
    EXPECT_EQ(m_services.entries.sConfigApplication, view.Control(kIdcConfigApp).sText);
    EXPECT_EQ(m_services.entries.sFunctionLibrary, view.Control(kIdcFunctionLibrary).sText);
    EXPECT_EQ("03.05, 04.04, 05.00", view.Control(kIdcJ2534Version).sText);
    EXPECT_EQ("RP1210-D", view.Control(kIdcRp1210Version).sText);
    EXPECT_EQ("5.0.0", view.Control(kIdcProductVersion).sText);
    EXPECT_EQ(kSupportedProtocols, view.Control(kIdcProtocols).sText);
    // No font was set, in contrast to an invalid installation, where this field turns to Arial.
    EXPECT_EQ("", view.Control(kIdcProductVersion).sFontFace);
    EXPECT_EQ("Config Application", view.Control(kIdcConfigAppLabel).sText);
    EXPECT_EQ("RP1210 API Version", view.Control(kIdcRp1210VersionLabel).sText);
    EXPECT_EQ(160U, m_pDialog->DeviceNumber());
    EXPECT_EQ(0x80000003U, m_pDialog->LoggingMask());
    // The box follows the mask even though start-up hides it.
    EXPECT_TRUE(view.Control(kIdcLoggingOn).bChecked);
    for (int iId : {kIdcVendor, kIdcGetFirmware, kIdcMainOk, kIdcConfiguration}) {
        EXPECT_TRUE(view.Control(iId).bVisible) << iId;
    }
    for (int iId : {kIdcHiddenCancel, kIdcHiddenOk, kIdcLoggingOn, kIdcLoggingGroup, kIdcLogConfigure, kIdcBluetooth,
                    kIdcComPort, kIdcProtocols, kIdcFunctionLibrary, kIdcComPorts, kIdcLanguageLabel}) {
        EXPECT_FALSE(view.Control(iId).bVisible) << iId;
    }
}

// One entry is missing in each case, and that is enough to mark the installation. The texts of the
// entries stay filled in, so the marking has to come from the flags.
TEST_F(MerloConfigDlgTest, MissingEntriesMarkTheInstallInvalid)
{
    struct SCase {
        const char* pszName;
        bool bHas0404, bHasLegacy, bHas0500;
        const char* pszVendor;
    };
    // The vendor disappears only with the 04.04 entry; without one of the other two it is still
    // shown.
    const SCase cases[] = {
        {"no legacy entry", true, false, true, "Zel Technologies"},
        {"no 05.00 entry", true, true, false, "Zel Technologies"},
        {"no 04.04 entry", false, true, true, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_services.entries = CompleteEntries();
        m_services.entries.bHas0404 = c.bHas0404;
        m_services.entries.bHasLegacy = c.bHasLegacy;
        m_services.entries.bHas0500 = c.bHas0500;
        CFakeDialogView& view = Open();
        EXPECT_EQ(c.pszVendor, view.Control(kIdcVendor).sText);
        for (int iId : {kIdcConfigApp, kIdcProtocols, kIdcJ2534Version, kIdcFunctionLibrary}) {
            EXPECT_EQ("NONE", view.Control(iId).sText) << iId;
        }
        EXPECT_EQ("INVALID INSTALL", view.Control(kIdcProductVersion).sText);
        // One field more than in the loop above: the product version has a text of its own but
        // gets the same font.
        for (int iId : {kIdcConfigApp, kIdcProtocols, kIdcJ2534Version, kIdcFunctionLibrary, kIdcProductVersion}) {
            EXPECT_EQ("Arial", view.Control(iId).sFontFace) << iId;
            EXPECT_EQ(-10, view.Control(iId).iFontHeight) << iId;
        }
        // The captions still follow the language (English when nothing was read).
        EXPECT_EQ("Vendor", view.Control(kIdcVendorLabel).sText);
        // A firmware query stays possible on an invalid installation.
        EXPECT_TRUE(view.Control(kIdcGetFirmware).bVisible);
        EXPECT_TRUE(view.Control(kIdcGetFirmware).bEnabled);
    }
}

// Outside English the RP1210 caption is expected to be empty, even where the language has the
// other captions.
TEST_F(MerloConfigDlgTest, CaptionsFollowTheLanguage)
{
    struct SCase {
        uint32_t ulLanguage;
        const char* pszVendor;
        const char* pszRp1210;
        const char* pszFirmware;
        const char* pszAbout;
    };
    const SCase cases[] = {
        {2, "Vendeur", "", "Obtenir la version du micrologiciel", "À propos de la configuration"},
        {3, "Verkäufer", "", "Firmware Version erfragen", "Über Config"},
        {4, "Proveedor", "", "Obtener la versión de firmware", "Acerca de Config"},
        // Outside the table: the labels stay blank, the buttons keep the template's texts.
        {7, "", "", "Get Firmware Version", "&About"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.ulLanguage);
        m_services.entries = CompleteEntries(c.ulLanguage);
        CFakeDialogView& view = Open();
        EXPECT_EQ(c.pszVendor, view.Control(kIdcVendorLabel).sText);
        EXPECT_EQ(c.pszRp1210, view.Control(kIdcRp1210VersionLabel).sText);
        EXPECT_EQ(c.pszFirmware, view.Control(kIdcGetFirmware).sText);
        EXPECT_EQ(c.pszAbout, view.AboutText());
        // Language 7 is the case outside the table, so the blank caption is checked on every label
        // and not just on the two above.
        if (c.ulLanguage == 7) {
            for (int iId : kLabels) {
                EXPECT_EQ("", view.Control(iId).sText) << iId;
            }
        }
    }
}

// Runs the query with different library answers and compares the one message it shows. Language,
// caption and icon vary together with the outcome.
TEST_F(MerloConfigDlgTest, FirmwareQueryMessages)
{
    // Takes the wording from DialogTexts.h and puts the device name in its three places, so the
    // long text is not repeated here.
    const std::string sFailure1 = FormatText(FirmwareFailureText(1), {"KVX ZV", "KVX ZV", "KVX ZV"});
    struct SCase {
        const char* pszName;
        uint32_t ulLanguage;
        // Changes a freshly reset script, so a case names just what differs from full success.
        std::function<void(SFakeLibraryScript&)> script;
        std::string sText;
        const char* pszCaption;
        EMessageIcon eIcon;
    };
    // The reads do not weigh the same. A refused or empty hardware version still counts as success
    // and shows "Not Available", in English even within the Italian text, while a refused
    // bootloader read turns the whole message into the failure text. Languages outside the table
    // get a generic success text or the name of the status.
    const SCase cases[] = {
        {"success", 1, [](SFakeLibraryScript&) {},
         "KVX ZV detected successfully! Firmware version 3.4.5, Bootloader version 1.2, Hardware version C", "KVX ZV",
         EMessageIcon::None},
        {"empty hardware text", 1, [](SFakeLibraryScript& s) { s.sHardware.clear(); },
         "KVX ZV detected successfully! Firmware version 3.4.5, Bootloader version 1.2, Hardware version Not "
         "Available",
         "KVX ZV", EMessageIcon::None},
        {"hardware read refused", 5, [](SFakeLibraryScript& s) { s.lReadHWVersion = ERR_FAILED; },
         "Rilevazione di KVX ZV riuscita! Firmware versione 3.4.5, Bootloader versione 1.2, Hardware versione Not "
         "Available",
         "KVX ZV", EMessageIcon::None},
        {"bootloader read refused", 1, [](SFakeLibraryScript& s) { s.lReadBLVersion = ERR_FAILED; }, sFailure1, "Error",
         EMessageIcon::Error},
        {"version read missing", 3,
         [](SFakeLibraryScript& s) { s.missing.insert(EFamilyFunction::PassThruReadVersion); },
         FormatText(FirmwareFailureText(3), {"KVX ZV", "KVX ZV", "KVX ZV"}), "Fehler", EMessageIcon::Error},
        {"unknown language, success", 7, [](SFakeLibraryScript&) {}, "Device Is Successfully Detected", "KVX ZV",
         EMessageIcon::None},
        {"unknown language, failure", 0,
         [](SFakeLibraryScript& s) {
             s.lOpen = ERR_DEVICE_NOT_CONNECTED;
             s.lReadVersion = ERR_DEVICE_NOT_CONNECTED;
         },
         "ERR_DEVICE_NOT_CONNECTED", "", EMessageIcon::Error},
        {"unknown language, status past the table", 6,
         [](SFakeLibraryScript& s) {
             // Two different statuses, to show which one is reported: the message must carry 0x30
             // from the opening, not the one from the version read. It has no name, hence the
             // hexadecimal form.
             s.lOpen = 0x30;
             s.lReadVersion = ERR_INVALID_DEVICE_ID;
         },
         "Unknown status 0x30", "", EMessageIcon::Error},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_services.entries = CompleteEntries(c.ulLanguage);
        // Script, log and messages are assigned anew because the fixture lives through all cases;
        // otherwise a refusal or a count would carry over into the next one.
        m_services.library = SFakeLibraryScript();
        m_services.log = SFakeLibraryLog();
        c.script(m_services.library);
        m_host.messages.clear();
        CFakeDialogView& view = Open();
        ASSERT_TRUE(view.Click(kIdcGetFirmware));
        // Fatal, because the lines below index the first message.
        ASSERT_EQ(1U, m_host.messages.size());
        EXPECT_EQ(c.sText, m_host.messages[0].sText);
        EXPECT_EQ(c.pszCaption, m_host.messages[0].sCaption);
        EXPECT_EQ(c.eIcon, m_host.messages[0].eIcon);
        EXPECT_TRUE(m_host.messages[0].bOwned);
        // The path comes from FamilyLibraryPath. The entries name a different one in
        // sFunctionLibrary, so loading from there would fail this check.
        EXPECT_EQ(m_services.sLibraryPath, m_services.log.loadPaths.at(0));
        EXPECT_EQ(1, m_services.log.iCloses) << "the adapter is closed on every path";
        // The library must be released by the time the click returns, after failures too.
        EXPECT_EQ(0, m_services.log.iLoaded);
        // No button may stay disabled after a query, the hidden Cancel included.
        for (int iId : {kIdcMainOk, kIdcHiddenCancel, kIdcGetFirmware}) {
            EXPECT_TRUE(view.Control(iId).bEnabled) << iId;
        }
    }
}

// With false the library does not load at all; with true it loads but lacks PassThruOpen. Both
// must end in the same message, which has no owner window, unlike the messages of a query that got
// as far as the adapter.
TEST_F(MerloConfigDlgTest, FirmwareQueryWithoutALibraryShowsAnUnownedError)
{
    for (bool bLoads : {false, true}) {
        m_services.library = SFakeLibraryScript();
        m_services.library.bLoads = bLoads;
        m_services.library.missing.insert(EFamilyFunction::PassThruOpen);
        m_services.log = SFakeLibraryLog();
        m_host.messages.clear();
        CFakeDialogView& view = Open();
        view.Click(kIdcGetFirmware);
        ASSERT_EQ(1U, m_host.messages.size());
        EXPECT_EQ(kMsgDriversAndDevice, m_host.messages[0].sText);
        EXPECT_EQ(kCaptionError, m_host.messages[0].sCaption);
        EXPECT_FALSE(m_host.messages[0].bOwned);
        // Has() must be asked before the call: the fake would have carried out PassThruOpen and
        // counted it.
        EXPECT_EQ(0, m_services.log.iOpens);
        // In the second round the library did load, so this checks that it is released on the
        // early way out.
        EXPECT_EQ(0, m_services.log.iLoaded);
        EXPECT_TRUE(view.Control(kIdcGetFirmware).bEnabled);
    }
}

// The list is a blank line followed by COM1 to COM256, so an index equals its port number: "COM12"
// selects 12. "COM257" lies past the end and selects the blank line.
TEST_F(MerloConfigDlgTest, ComPortListSelectsTheStoredPortExactly)
{
    struct SCase {
        std::optional<std::string> stored;
        int iSelected;
        const char* pszShown;
    };
    // The last case holds a device name before the port. It is compared as a whole and not split
    // at the comma, so COM12 is not selected.
    const SCase cases[] = {
        {std::nullopt, 0, ""},          {std::string("COM12"), 12, "COM12"},    {std::string("COM256"), 256, "COM256"},
        {std::string("COM257"), 0, ""}, {std::string("KVX ZV 1,COM12"), 0, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszShown);
        // Assigned in each round, so std::nullopt also removes a value left by an earlier case.
        m_services.btCommPort = c.stored;
        CFakeDialogView& view = Open();
        const SFakeControl& list = view.Control(kIdcComPorts);
        // Fatal, because front() and back() may not be called on an empty list.
        ASSERT_EQ(257U, list.items.size());
        EXPECT_EQ("", list.items.front());
        EXPECT_EQ("COM256", list.items.back());
        EXPECT_EQ(c.iSelected, list.iSelected);
        EXPECT_EQ(c.pszShown, view.Control(kIdcComPort).sText);
    }
}

// Windows uses the low four bits of a system command itself, so they do not count in the
// comparison. 16 and 31 both come down to 0x10 and open the box; 32 gives 0x20 and does not.
TEST_F(MerloConfigDlgTest, WindowMenuCommandsSixteenToThirtyOneOpenTheAboutBox)
{
    m_services.entries = CompleteEntries();
    CFakeDialogView& view = Open();
    std::string sAbout;
    // The text is copied out because the nested view is gone once RunModal returns. OK then ends
    // the box.
    m_host.onModal[kDlgAbout] = [&](CFakeDialogView& about) {
        sAbout = about.Control(kIdcAboutText).sText;
        about.Click(kIdOk);
    };
    for (uint32_t ulCommand : {16U, 31U, 32U, 0xF060U}) {
        view.SysCommand(ulCommand);
    }
    // Two runs for four commands: the first two values open the box and the last two do nothing.
    EXPECT_EQ((std::vector<int>{kDlgAbout, kDlgAbout}), m_host.modalRuns);
    // Position 0 means that the text starts with these lines; what follows them is left open.
    EXPECT_EQ(0U, sAbout.find("Bridgecfg.exe\nVersion 2.10\n"));
}

// Starts from 0x80000001, so the box is checked. The first click turns logging off (0), the second
// sets kLogMaskAllOn and not the old mask. Both are handed to the services at once, and Cancel
// takes neither back.
TEST_F(MerloConfigDlgTest, ConfigurationDialogTakesAndGivesBackTheMask)
{
    m_services.entries = CompleteEntries(2);
    m_services.entries.ulLogging = 0x80000001;
    CFakeDialogView& view = Open();
    // Looked up when the sub-dialog runs, so it can be set after the main dialog is open, as long
    // as that is before the click.
    m_host.onModal[kDlgConfig] = [](CFakeDialogView& config) {
        EXPECT_TRUE(config.Control(kIdcLoggingOn).bChecked);
        config.Click(kIdcLoggingOn);
        config.Click(kIdcLoggingOn);
        config.Click(kIdCancel);
    };
    view.Click(kIdcConfiguration);
    EXPECT_EQ(kLogMaskAllOn, m_pDialog->LoggingMask());
    EXPECT_EQ((std::vector<uint32_t>{0, kLogMaskAllOn}), m_services.loggingUpdates);
}

// The button has its own id, kIdcMainOk, but the dialog ends with kIdOk. The caption is read after
// the end, which the fake view allows.
TEST_F(MerloConfigDlgTest, OkWritesTheLabelsAndCloses)
{
    m_services.entries = CompleteEntries(4);
    CFakeDialogView& view = Open();
    ASSERT_TRUE(view.Click(kIdcMainOk));
    EXPECT_EQ(kIdOk, view.Result());
    EXPECT_EQ("Proveedor", view.Control(kIdcVendorLabel).sText);
}

// The controls that start-up hides keep the handlers of their counterparts
// in the configuration dialog; only a direct command reaches them.
TEST_F(MerloConfigDlgTest, HiddenControlsActAsTheConfigurationDialogsOnes)
{
    m_services.entries = CompleteEntries(3);
    // Holds 205 characters, 206 bytes with the null, so a read limited to 128 bytes reports no
    // value while one limited to 1024 gets it whole.
    m_services.btCommPort = std::string(200, 'n') + ",COM4";  // too long for 128 bytes, not for 1024
    CFakeDialogView& view = Open();
    // Click refuses hidden controls, so the two halves of a click are done by hand: first the
    // check, then the command that reads it.
    view.SetCheck(kIdcLoggingOn, true);
    m_pDialog->vOnCommand(kIdcLoggingOn);
    EXPECT_EQ(kLogMaskAllOn, m_pDialog->LoggingMask());
    EXPECT_TRUE(view.Control(kIdcLogConfigure).bEnabled);

    // The German caption shows that the language was passed on to the sub-dialog. Choosing append
    // adds 0x80000000 to the four checks that kLogMaskAllOn had set, which gives 0x8000000F.
    m_host.onModal[kDlgLogConfig] = [](CFakeDialogView& log) {
        EXPECT_EQ("Fehlerprotokollierung", log.Control(kIdcLogTrace).sText);
        log.Click(kIdcLogAppend);
        log.Click(kIdOk);
    };
    m_pDialog->vOnCommand(kIdcLogConfigure);
    EXPECT_EQ(0x8000000FU, m_pDialog->LoggingMask());

    // The shown name is the stored value up to the comma. The handler leaves the sub-dialog open,
    // so RunModal closes it as the title bar would.
    m_host.onModal[kDlgBluetooth] = [](CFakeDialogView& bluetooth) {
        EXPECT_EQ(std::string(200, 'n'), bluetooth.Control(kIdcConfiguredDevice).sText);
    };
    m_pDialog->vOnCommand(kIdcBluetooth);
    EXPECT_EQ(257U, view.Control(kIdcComPorts).items.size()) << "the list is refilled, not appended to";
    // Two updates, one from the logging box and one from the logging dialog; the Bluetooth dialog
    // adds none.
    EXPECT_EQ((std::vector<uint32_t>{kLogMaskAllOn, 0x8000000F}), m_services.loggingUpdates);

    // Sent directly as well, since start-up hides this button; it must still end the dialog with
    // kIdCancel.
    m_pDialog->vOnCommand(kIdcHiddenCancel);
    EXPECT_EQ(kIdCancel, view.Result());
}
