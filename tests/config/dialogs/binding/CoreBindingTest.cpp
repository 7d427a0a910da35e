// The dialogs over the utility's real core: the registry and INI stand-ins
// of a folder per test, and the family library stand-in in the system
// folder. The dialogs run in fake views; what they read and write is the
// core's.
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "config/core/ConfigPaths.h"
#include "config/core/DeviceKeys.h"
#include "config/core/MerloConfigApp.h"
#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"
#include "config/dialogs/MerloConfigDlg.h"
#include "config/qtviews/CoreConfigServices.h"
#include "dialogs/FakeDialogView.h"
#include "platform/Profile.h"

using configtest::CConfigEnvironment;
using configtest::CScriptedMessageBox;
using kvxtest::CFakeDialogView;
using kvxtest::SFakeDialogHost;

namespace {

class CoreBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.InstallLibrary(CConfigPaths::kFamilyLibrary);
        // The app object ends with SetUp; what the tests rely on is what "create" left in the
        // environment.
        CMerloConfigApp app(m_box, m_env.Path("program"));
        app.InitInstance({"create"});
    }

    CConfigEnvironment m_env;
    CScriptedMessageBox m_box;
    SFakeDialogHost m_host;
};

}  // namespace

TEST_F(CoreBindingTest, MainDialogShowsTheRegisteredEntryAndQueriesTheFirmware)
{
    CCoreConfigServices services;
    CMerloConfigDlg dialog(services);
    CFakeDialogView view(m_host, dialog);
    EXPECT_EQ("Zel Technologies", view.Control(kIdcVendor).sText);
    EXPECT_EQ("KVX ZV", view.Control(kIdcName).sText);
    EXPECT_NE("INVALID INSTALL", view.Control(kIdcProductVersion).sText);
    EXPECT_EQ(CConfigPaths::FamilyLibraryPath(), view.Control(kIdcFunctionLibrary).sText);

    ASSERT_TRUE(view.Click(kIdcGetFirmware));
    ASSERT_EQ(1U, m_host.messages.size());
    // Position 0 means the message starts with this sentence. The text after it is left open, and
    // the whole message is printed on failure.
    EXPECT_EQ(0U, m_host.messages[0].sText.find("KVX ZV detected successfully!")) << m_host.messages[0].sText;
}

TEST_F(CoreBindingTest, LoggingAndBluetoothChoicesLandInTheRegistryAndTheVendorIni)
{
    CCoreConfigServices services;
    CMerloConfigDlg dialog(services);
    CFakeDialogView view(m_host, dialog);
    // The handlers must be in place before the Configuration click below, because the nested
    // dialogs open and close within that one call.
    m_host.onModal[kDlgConfig] = [](CFakeDialogView& config) {
        config.Click(kIdcLoggingOn);
        config.Click(kIdcBluetooth);
        config.Click(kIdCancel);
    };
    m_host.onModal[kDlgBluetooth] = [](CFakeDialogView& bluetooth) { bluetooth.Click(kIdcSelectDevice); };
    // OK without a selection stores the preselected entry, which is "None" here.
    m_host.onModal[kDlgSelectDevice] = [](CFakeDialogView& select) { select.Click(kIdOk); };
    view.Click(kIdcConfiguration);

    // Reading through a separate CDeviceKeys shows that the values reached the registry and were
    // not merely kept by the dialog or its services.
    CDeviceKeys keys;
    keys.Open();
    EXPECT_EQ(kLogMaskAllOn, keys.ReadDeviceInfo().ulLogging);
    std::string sBtCommPort;
    EXPECT_TRUE(keys.ReadBTCommPort(sBtCommPort, 1024));
    EXPECT_EQ("None", sBtCommPort);
    // The default is an empty text, so a missing INI entry fails the comparison with "None".
    char szParams[64] = {};
    plat::ReadProfileText("DeviceInformation160", "DeviceParams", "", szParams, sizeof(szParams),
                          CConfigPaths::kVendorIni);
    EXPECT_STREQ("None", szParams);
}

TEST_F(CoreBindingTest, AfterDeleteTheInstallIsInvalid)
{
    // This undoes what SetUp created. It has to run before the dialog is built, so that the dialog
    // meets the emptied registry.
    CMerloConfigApp app(m_box, m_env.Path("program"));
    app.InitInstance({"delete"});
    CCoreConfigServices services;
    CMerloConfigDlg dialog(services);
    CFakeDialogView view(m_host, dialog);
    EXPECT_EQ("INVALID INSTALL", view.Control(kIdcProductVersion).sText);
    EXPECT_EQ("", view.Control(kIdcVendor).sText);
}
