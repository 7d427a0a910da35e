// The legacy vendor/device layout: registration, the free-number walk,
// removal and the look-up of the main dialog.
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "config/core/LegacyEntries.h"

using namespace configtest;

namespace {

// Checks how CLegacyEntries writes, finds and removes the numbered Vendor and Device keys below
// the legacy root. The helpers build key paths, plant vendors and devices straight in the registry
// and read their names back, so a test can set up a tree, call the class once or more and compare
// what is left. Vendors and devices are recognised by their Name value; the number in the key only
// has to be free. An environment must be alive before the registry is touched.
const char* const kRoot = "Software\\PassThruSupport";
const char* const kHalden = "Halden Group Technology, Inc.";

// Builds the values a registered device should hold. The paths assume that the driver INI names
// C:\KVX as its install folder, so a caller has to write PresentPath first. The Vendor value is
// the Halden name for both kinds of device, even where the vendor key above a CorvidQ device is
// called Zel Technologies.
std::vector<SExpectedValue> ExpectedLegacy(const std::string& strSystem, bool bCorvid, const std::string& strVersion)
{
    std::vector<SExpectedValue> v = {
        Text("LoggingDirectory", "C:\\KVX\\Logs"),
        Text("ConfigApplication", "C:\\KVX\\Bridgecfg.exe"),
        Dword("DeviceId", 100),
        Text("Name", bCorvid ? "CorvidQ" : "KVX ZV"),
        Text("ProtocolsSupported", "CAN, ISO9141, ISO14230, ISO15765"),
        Text("APIVersion", "03.05"),
        Text("ProductVersion", strVersion),
        Text("Vendor", kHalden),
    };
    if (bCorvid) {
        v.push_back(Text("CommPort", "COM1"));
        v.push_back(Text("Corvid Type", "RS232"));
    }
    v.push_back(Dword("Logging", 0));
    v.push_back(Dword("LoggingSizeMaxKB", 524288));
    v.push_back(Text("FunctionLibrary", strSystem + "\\Spanbridge.dll"));
    return v;
}

std::string VendorPath(uint32_t ulNumber)
{
    return std::string(kRoot) + "\\Vendor" + std::to_string(ulNumber);
}

// DevicePath(2, 1) gives Software\PassThruSupport\Vendor2\Devices\Device1.
std::string DevicePath(uint32_t ulVendor, uint32_t ulDevice)
{
    return VendorPath(ulVendor) + "\\Devices\\Device" + std::to_string(ulDevice);
}

// Plants a vendor without any device. Its Id of 99 differs from the 10 that registration gives to
// a vendor it makes itself.
void MakeVendor(uint32_t ulNumber, const std::string& strName)
{
    plat::CRegKey key;
    ASSERT_TRUE(key.Create(plat::RegRoot::LocalMachine, VendorPath(ulNumber)));
    key.SetString("Name", strName);
    key.SetDword("Id", 99);
}

// Creating the device key also creates the Devices key above it, so no test has to make that level
// by hand.
void MakeDevice(uint32_t ulVendor, uint32_t ulDevice, const std::string& strName)
{
    plat::CRegKey key;
    ASSERT_TRUE(key.Create(plat::RegRoot::LocalMachine, DevicePath(ulVendor, ulDevice)));
    key.SetString("Name", strName);
}

std::string NameOf(const std::string& strPath)
{
    plat::CRegKey key;
    std::string strName;
    if (!key.Open(plat::RegRoot::LocalMachine, strPath) || !key.QueryString("Name", strName)) {
        return "<none>";
    }
    return strName;
}

class LegacyEntriesTest : public ::testing::Test {
protected:
    // Registration asks this library for the product version; without it every registration here
    // would show an error box and write 1.00.
    void SetUp() override { m_env.InstallLibrary("Spanbridge.dll"); }

    CConfigEnvironment m_env;
    CScriptedMessageBox m_msgBox;
    // Built from m_msgBox and therefore declared after it: members are constructed in the order of
    // declaration.
    CLegacyEntries m_legacy{m_msgBox};
};

}  // namespace

TEST_F(LegacyEntriesTest, OnACleanMachineEachWriterMakesVendor1AndDevice1)
{
    struct SCase {
        bool bCorvid;
        const char* pszVendor;
    };
    // On a clean machine the two writers name the vendor key differently, Halden for the KVX ZV
    // device and Zel Technologies for CorvidQ.
    for (const SCase& c : {SCase{false, kHalden}, SCase{true, "Zel Technologies"}}) {
        SCOPED_TRACE(c.pszVendor);
        CConfigEnvironment env;
        env.InstallLibrary("Spanbridge.dll");
        env.WriteDriverIni("DefaultDirectory", "PresentPath", "C:\\KVX");
        CScriptedMessageBox msgBox;
        CLegacyEntries legacy(msgBox);
        EXPECT_EQ(1, c.bCorvid ? legacy.RegisterLegacyCorvid("") : legacy.RegisterLegacyDevice(""));
        EXPECT_TRUE(msgBox.Shown().empty());
        ExpectValues(VendorPath(1), {Text("Name", c.pszVendor), Dword("Id", 10)});
        ExpectValues(DevicePath(1, 1), ExpectedLegacy(env.Path("system32"), c.bCorvid, "3.21.7"));
    }
}

// The size text counts only when the driver INI names a log folder.
TEST_F(LegacyEntriesTest, TheFirstLoggingSizeNeedsANamedLogFolder)
{
    // So far the INI has a size but no log folder. Which value was written first shows whether the
    // size text counted: LoggingDirectory first means it did not.
    m_env.WriteDriverIni("DefaultDirectory", "PresentPath", "C:\\KVX");
    m_env.WriteDriverIni("Logging", "MaxKBSize", "4096");
    ASSERT_EQ(1, m_legacy.RegisterLegacyDevice(""));
    plat::CRegKey key;
    ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine, DevicePath(1, 1)));
    std::string strFirst;
    ASSERT_TRUE(key.EnumValue(0, strFirst));
    // Value 0 is the first one written only on a registry that keeps the written order, so
    // elsewhere the name is not compared.
    if (RegistryKeepsWrittenOrder()) {
        EXPECT_EQ("LoggingDirectory", strFirst);
    }

    m_env.WriteDriverIni("Logging", "PresentPath", "D:\\L");
    // Now the folder is named too, and LoggingSizeMaxKB comes first. The second registration ends
    // up in Device1 again and does not add a Device2.
    ASSERT_EQ(1, m_legacy.RegisterLegacyDevice(""));
    ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine, DevicePath(1, 1)));
    ASSERT_TRUE(key.EnumValue(0, strFirst));
    if (RegistryKeepsWrittenOrder()) {
        EXPECT_EQ("LoggingSizeMaxKB", strFirst);
    }
    std::string strFolder;
    EXPECT_TRUE(key.QueryString("LoggingDirectory", strFolder));
    EXPECT_EQ("D:\\L", strFolder);
}

TEST_F(LegacyEntriesTest, MissingOrRefusingLibraryKeepsVersionOneAndSaysWhy)
{
    struct SCase {
        bool bInstall;
        const char* pszStatus;
        const char* pszMessage;
    };
    // Two ways to get no version: the library is absent, or it is there and answers with status 2.
    for (const SCase& c :
         {SCase{false, "", "Driver not installed properly"}, SCase{true, "2", "strVersion too small"}}) {
        SCOPED_TRACE(c.pszMessage);
        CConfigEnvironment env;
        if (c.bInstall) {
            env.InstallLibrary("Spanbridge.dll");
        }
        plat::SetSetting("KVX_FAMILY_VERSION_STATUS", c.pszStatus);
        CScriptedMessageBox msgBox;
        // The return value is 1 here as well and the entry is written. Only the message box and
        // the version 1.00 show that something went wrong.
        EXPECT_EQ(1, CLegacyEntries(msgBox).RegisterLegacyDevice(""));
        // Has to be fatal, because the lines below index the first box.
        ASSERT_EQ(1U, msgBox.Shown().size());
        EXPECT_EQ(c.pszMessage, msgBox.Shown()[0].strText);
        EXPECT_EQ("Error", msgBox.Shown()[0].strCaption);
        plat::CRegKey key;
        ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine, DevicePath(1, 1)));
        std::string strVersion;
        EXPECT_TRUE(key.QueryString("ProductVersion", strVersion));
        EXPECT_EQ("1.00", strVersion);
    }
}

// The free vendor number is the smallest that no key carries, also when the
// keys enumerate as Vendor1, Vendor10, Vendor11, Vendor2 ...; no other
// vendor's key is touched.
TEST_F(LegacyEntriesTest, NewVendorTakesTheSmallestFreeNumberWhateverTheEnumerationOrder)
{
    struct SCase {
        const char* pszName;
        std::vector<uint32_t> vExisting;
        uint32_t ulExpected;
    };
    // The sets are chosen to defeat simpler rules. With 1 to 11 the second key in text order is
    // Vendor10, so a walk that expects number 2 there would wrongly take 2 as free. With 1 to 10
    // and 12 there are eleven keys, and counting them and adding one would give 12, which is
    // taken; the free number is 11.
    const SCase cases[] = {
        {"1 and 2", {1, 2}, 3},
        {"only 2", {2}, 1},
        {"1 to 11", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12},
        {"1 to 12 without 5", {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12}, 5},
        {"1 to 10 and 12", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}, 11},
        {"2 to 11", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CConfigEnvironment env;
        env.InstallLibrary("Spanbridge.dll");
        for (const uint32_t ulNumber : c.vExisting) {
            // None of the planted vendors has the Halden name, so registration cannot reuse one
            // and must make a new key.
            MakeVendor(ulNumber, "Vendor number " + std::to_string(ulNumber));
            MakeDevice(ulNumber, 1, "Tool " + std::to_string(ulNumber));
        }
        CScriptedMessageBox msgBox;
        EXPECT_EQ(1, CLegacyEntries(msgBox).RegisterLegacyDevice(""));
        EXPECT_EQ(kHalden, NameOf(VendorPath(c.ulExpected)));
        EXPECT_EQ("KVX ZV", NameOf(DevicePath(c.ulExpected, 1)));
        // Reading all names back shows that no planted vendor or device was overwritten.
        for (const uint32_t ulNumber : c.vExisting) {
            EXPECT_EQ("Vendor number " + std::to_string(ulNumber), NameOf(VendorPath(ulNumber)));
            EXPECT_EQ("Tool " + std::to_string(ulNumber), NameOf(DevicePath(ulNumber, 1)));
        }
    }
}

TEST_F(LegacyEntriesTest, NewDeviceUnderTheVendorTakesTheSmallestFreeNumber)
{
    // The vendor is found by its name under number 3, although 1 and 2 are free; no second Halden
    // vendor is made.
    MakeVendor(3, kHalden);
    // Devices 1 to 11 with a gap at 4. Device10 and Device11 again come before Device2 in text
    // order.
    for (uint32_t ulDevice = 1; ulDevice <= 11; ++ulDevice) {
        if (ulDevice != 4) {
            MakeDevice(3, ulDevice, "Tool " + std::to_string(ulDevice));
        }
    }
    ASSERT_EQ(1, m_legacy.RegisterLegacyDevice(""));
    EXPECT_EQ("KVX ZV", NameOf(DevicePath(3, 4)));
    for (uint32_t ulDevice = 1; ulDevice <= 11; ++ulDevice) {
        if (ulDevice != 4) {
            EXPECT_EQ("Tool " + std::to_string(ulDevice), NameOf(DevicePath(3, ulDevice)));
        }
    }
    plat::CRegKey devices;
    ASSERT_TRUE(devices.Open(plat::RegRoot::LocalMachine, VendorPath(3) + "\\Devices"));
    // Registration has filled the gap at 4, so 1 to 11 are all taken and the next free number is
    // 12.
    EXPECT_EQ(12U, CLegacyEntries::FreeKeyNumber(devices, "Device"));
}

// With a name, registration updates that device but writes "KVX ZV" into it.
TEST_F(LegacyEntriesTest, RegistrationWithANameUpdatesThatDevice)
{
    MakeVendor(1, kHalden);
    MakeDevice(1, 1, "Old Tool");
    MakeDevice(1, 2, "Mine");
    // The name only serves to find the key. "Mine" is Device2, which is renamed, so afterwards no
    // device called "Mine" is left.
    ASSERT_EQ(1, m_legacy.RegisterLegacyDevice("Mine"));
    EXPECT_EQ("Old Tool", NameOf(DevicePath(1, 1)));
    EXPECT_EQ("KVX ZV", NameOf(DevicePath(1, 2)));
    EXPECT_FALSE(KeyExists(DevicePath(1, 3)));
}

TEST_F(LegacyEntriesTest, CorvidSwitchTurnsTheKvxDeviceIntoTheCorvidEntry)
{
    m_env.WriteDriverIni("DefaultDirectory", "PresentPath", "C:\\KVX");
    // A foreign vendor holds number 1, which pushes the Halden vendor to Vendor2 and its device to
    // Device1 below that.
    MakeVendor(1, "Someone Else");
    ASSERT_EQ(1, m_legacy.RegisterLegacyDevice(""));
    // The Halden vendor already exists with the KVX ZV device, so the CorvidQ entry takes over
    // that place and no Zel Technologies vendor is needed.
    ASSERT_EQ(1, m_legacy.RegisterLegacyCorvid(""));
    plat::CRegKey device;
    ASSERT_TRUE(device.Open(plat::RegRoot::LocalMachine, DevicePath(2, 1)));
    // Only the text values are compared; the loop passes over the numbers.
    for (const SExpectedValue& value : ExpectedLegacy(m_env.Path("system32"), true, "3.21.7")) {
        if (!value.bDword) {
            std::string strValue;
            EXPECT_TRUE(device.QueryString(value.strName, strValue)) << value.strName;
            EXPECT_EQ(value.strText, strValue) << value.strName;
        }
    }
    // A Device2 would mean that the entry had been added beside the old one instead of replacing
    // it.
    EXPECT_FALSE(KeyExists(DevicePath(2, 2)));
    // Again: the CorvidQ device is removed first and made anew.
    ASSERT_EQ(1, m_legacy.RegisterLegacyCorvid(""));
    EXPECT_EQ("CorvidQ", NameOf(DevicePath(2, 1)));
    EXPECT_EQ(kHalden, NameOf(VendorPath(2)));
}

TEST_F(LegacyEntriesTest, RemovalTakesDevicesThenEmptiedVendorsAndTheRootOnlyWhenNothingIsLeft)
{
    // Both vendor names carry a KVX ZV device; the Halden vendor keeps another one.
    MakeVendor(1, "Zel Technologies");
    MakeDevice(1, 1, "KVX ZV");
    MakeVendor(2, kHalden);
    MakeDevice(2, 1, "KVX ZV");
    MakeDevice(2, 2, "Other");
    MakeVendor(150, "Far Vendor");  // numbered above 100
    // Vendor name and device name must both match: this call leaves the KVX ZV device under the
    // Halden vendor for the next one.
    m_legacy.RemoveLegacyDevice("Zel Technologies", "KVX ZV");
    m_legacy.RemoveLegacyDevice(kHalden, "KVX ZV");
    EXPECT_FALSE(KeyExists(VendorPath(1)));
    EXPECT_FALSE(KeyExists(DevicePath(2, 1)));
    // The remaining device keeps its number 2; removal does not close the gap at 1.
    EXPECT_EQ("Other", NameOf(DevicePath(2, 2)));

    // This takes the last device of Vendor2, and the vendor goes with it. Vendor150 has no device
    // at this point and still stays, so a vendor is dropped when its own last device is removed,
    // not merely for being empty.
    m_legacy.RemoveLegacyDevice(kHalden, "Other");
    EXPECT_FALSE(KeyExists(VendorPath(2)));
    // Another vendor's key remains, whatever its number: the root stays.
    EXPECT_EQ("Far Vendor", NameOf(VendorPath(150)));

    // Both devices lie above 100, so neither the search for the device nor the check for remaining
    // ones may stop at that number.
    MakeDevice(150, 101, "KVX ZV");
    MakeDevice(150, 102, "Spare");  // a device numbered above 100 keeps its vendor
    m_legacy.RemoveLegacyDevice("Far Vendor", "KVX ZV");
    EXPECT_FALSE(KeyExists(DevicePath(150, 101)));
    EXPECT_EQ("Spare", NameOf(DevicePath(150, 102)));

    // The last device takes its vendor along, and as no other vendor is left the root goes too.
    m_legacy.RemoveLegacyDevice("Far Vendor", "Spare");
    EXPECT_FALSE(KeyExists(kRoot));
}

TEST_F(LegacyEntriesTest, FindLegacyDeviceKeyWantsTheHaldenVendorAndAKnownName)
{
    struct SCase {
        const char* pszVendor;
        const char* pszDevice;
        bool bFound;
    };
    // Each refused case differs from a found one in a single name, first the device and then the
    // vendor, so both conditions are tested separately.
    const SCase cases[] = {
        {kHalden, "KVX ZV", true},
        {kHalden, "CorvidQ", true},
        {kHalden, "Other", false},
        {"Zel Technologies", "KVX ZV", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszVendor) + " / " + c.pszDevice);
        CConfigEnvironment env;
        MakeVendor(1, c.pszVendor);
        MakeDevice(1, 1, c.pszDevice);
        plat::CRegKey key;
        EXPECT_EQ(c.bFound, CLegacyEntries::FindLegacyDeviceKey(key));
    }
    // Without any legacy tree the look-up simply returns false.
    CConfigEnvironment empty;
    plat::CRegKey key;
    EXPECT_FALSE(CLegacyEntries::FindLegacyDeviceKey(key));
}
