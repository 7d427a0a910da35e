// The three device keys as the main dialog holds them.
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "config/core/DeviceEntries.h"
#include "config/core/DeviceKeys.h"
#include "config/core/LegacyEntries.h"

using namespace configtest;

namespace {

// Checks how CDeviceKeys finds, reads and updates the device entries once the registration classes
// have written them. SetUp prepares an environment with both libraries and an install folder in
// the driver INI; a test then calls Register to write the entries and Open to pick them up, and
// calls Open again when entries were added or removed behind the object. Reads and writes go
// through the keys that Open found.
class DeviceKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.InstallLibrary("Fleetbridge32.dll");
        m_env.InstallLibrary("Spanbridge.dll");
        m_env.WriteDriverIni("DefaultDirectory", "PresentPath", "C:\\KVX");
    }
    void Register()
    {
        // ASSERT_EQ needs a function returning void, and when it fails it leaves only this helper,
        // not the test that called it.
        ASSERT_EQ(1, CLegacyEntries(m_msgBox).RegisterLegacyDevice(""));
        ASSERT_EQ(1, CDeviceEntries(m_msgBox).CreateDeviceEntries());
    }

    CConfigEnvironment m_env;
    CScriptedMessageBox m_msgBox;
};

}  // namespace

TEST_F(DeviceKeysTest, AnInstallationIsCompleteOnlyWithAllThreeEntries)
{
    CDeviceKeys keys;
    keys.Open();
    EXPECT_FALSE(keys.Has0404());
    EXPECT_FALSE(keys.IsComplete());
    const SDEVICE_INFO none = keys.ReadDeviceInfo();
    // With nothing registered the texts stay empty, but the language is 1 rather than 0.
    EXPECT_EQ("", none.strVendor);
    EXPECT_EQ(1U, none.ulLanguage);

    Register();
    keys.Open();
    EXPECT_TRUE(keys.IsComplete());
    const SDEVICE_INFO info = keys.ReadDeviceInfo();
    EXPECT_EQ("Zel Technologies", info.strVendor);
    EXPECT_EQ("KVX ZV", info.strName);
    EXPECT_EQ("C:\\KVX\\Bridgecfg.exe", info.strConfigApplication);
    EXPECT_EQ(m_env.Path("system32") + "\\Fleetbridge32.dll", info.strFunctionLibrary);
    EXPECT_EQ("3.21.7", info.strProductVersion);
    EXPECT_EQ(0U, info.ulDeviceId);  // only the legacy entry carries DeviceId
    EXPECT_EQ(0U, info.ulLogging);
    EXPECT_EQ(1U, info.ulLanguage);  // never written

    // A write through the key reference shows in the next ReadDeviceInfo without another Open.
    keys.Key0404().SetDword("Language", 4);
    EXPECT_EQ(4U, keys.ReadDeviceInfo().ulLanguage);

    // A legacy tree under the other vendor name is not the adapter's.
    CLegacyEntries(m_msgBox).RemoveLegacyDevice(CLegacyEntries::kLegacyVendor, CLegacyEntries::kDeviceName);
    // The 04.04 entry is still there, so one missing entry is enough to make the installation
    // incomplete.
    keys.Open();
    EXPECT_TRUE(keys.Has0404());
    EXPECT_FALSE(keys.HasLegacy());
    EXPECT_FALSE(keys.IsComplete());
}

TEST_F(DeviceKeysTest, LoggingUpdateReachesAllThreeEntries)
{
    Register();
    CDeviceKeys keys;
    keys.Open();
    keys.UpdateLogging(0x80000009U);
    for (plat::CRegKey* pKey : {&keys.Key0404(), &keys.KeyLegacy(), &keys.Key0500()}) {
        uint32_t ulValue = 0;
        EXPECT_TRUE(pKey->QueryDword("Logging", ulValue)) << pKey->Path();
        EXPECT_EQ(0x80000009U, ulValue) << pKey->Path();
    }
    // The same update also sets the two debug texts in the vendor INI.
    EXPECT_EQ("1", IniText("VendorInformation", "DebugLevel"));
    EXPECT_EQ("1", IniText("VendorInformation", "DebugMode"));
}

TEST_F(DeviceKeysTest, BluetoothPortIsReadWithinTheCallersBuffer)
{
    Register();
    CDeviceKeys keys;
    keys.Open();
    std::string strValue;
    ASSERT_TRUE(keys.ReadBTCommPort(strValue, 128));
    EXPECT_EQ("None", strValue);
    const std::string strLong = std::string(121, 'K') + ",COM12";  // 127 characters and the zero
    keys.WriteBTCommPort(strLong);
    EXPECT_TRUE(keys.ReadBTCommPort(strValue, 128));
    EXPECT_EQ(strLong, strValue);
    // One more character makes 128 and the zero 129, which no longer fits in 128, so the read
    // fails.
    keys.WriteBTCommPort(strLong + "3");
    EXPECT_FALSE(keys.ReadBTCommPort(strValue, 128));
    EXPECT_EQ(strLong, strValue);  // left as it was
}
