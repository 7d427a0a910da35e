// The J2534 device entries, the vendor INI and the logging update.
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "config/core/DeviceEntries.h"
#include "config/core/VendorIni.h"

using namespace configtest;

namespace {

// Runs the registration, removal, look-up, logging and Bluetooth updates of CDeviceEntries and
// compares the registry and INI contents they leave behind. A registration takes its folders from
// the driver INI and its version from the family library, then writes a 04.04 entry, a 05.00 entry
// and the vendor INI; ExpectedEntry builds the value lists to compare with. The other operations
// work on entries that a test has registered or created beforehand. Each CConfigEnvironment
// redirects settings shared by the whole process, so the one constructed last is in effect.
const char* const kKey0404 = "Software\\PassThruSupport.04.04\\Zel Technologies - KVX ZV";
const char* const kKey0500 = "Software\\PassThruSupport.05.00\\Zel Technologies - KVX ZV";

// A device entry's values in the order written: the 04.04 entry has the
// protocols and BTCommPort, the 05.00 entry neither. With a size text the
// first LoggingSizeMaxKB keeps its place and is overwritten at the end.
std::vector<SExpectedValue> ExpectedEntry(bool b0404, const std::string& strSystem, const std::string& strInstall,
                                          const std::string& strLogFolder, bool bSize, const std::string& strVersion)
{
    // The order of the pushes is part of the expectation: ExpectValues compares the names in the
    // order first written wherever the registry keeps it.
    std::vector<SExpectedValue> v = {Text("APIVersion", b0404 ? "04.04" : "05.00")};
    if (bSize) {
        // 524288 KB is 512 times 1024 KB, or 512 MB. The same figure is expected when the driver
        // INI says 2048, because the final write replaces the content while the value keeps this
        // early place.
        v.push_back(Dword("LoggingSizeMaxKB", 524288));
    }
    v.push_back(Text("LoggingDirectory", strLogFolder));
    v.push_back(Text("ConfigApplication", strInstall + "\\Bridgecfg.exe"));
    v.push_back(Text("FunctionLibrary", strSystem + (b0404 ? "\\Fleetbridge32.dll" : "\\Passbridge.dll")));
    if (b0404) {
        // These names follow the writing order and are neither sorted nor grouped by protocol. The
        // values expected as 4 and as 2 come after the whole run of ones, so a new name has to go
        // where the registration writes it.
        for (const char* pszName : {"CAN",          "CAN_CH1",         "CAN_CH2",        "CAN_CH3",
                                    "CAN_CH4",      "CAN_CH5",         "ISO14230",       "ISO9141",
                                    "ISO14230_PS",  "ISO9141_PS",      "J1850PWM",       "J1850VPW",
                                    "ISO15765",     "ISO15765_CH1",    "ISO15765_CH2",   "ISO15765_CH3",
                                    "ISO15765_CH4", "ISO15765_CH5",    "J1708_PS",       "J1708_CH1",
                                    "SW_CAN_PS",    "SW_ISO15765_PS",  "SW_CAN_CAN_CH1", "SW_CAN_ISO15765_CH1",
                                    "FT_CAN_PS",    "FT_ISO15765_PS",  "FT_CAN_CH1",     "FT_ISO15765_CH1",
                                    "FT_CAN_CH2",   "FT_ISO15765_CH2", "FD_CAN_CH1",     "FD_ISO15765_CH1",
                                    "FD_CAN_CH2",   "FD_ISO15765_CH2", "FD_CAN_CH3",     "FD_ISO15765_CH3",
                                    "J1939_CH1",    "J1939_CH2",       "J1939_CH3",      "J1939_CH4",
                                    "J1939_CH5",    "GM_UART_PS"}) {
            v.push_back(Dword(pszName, 1));
        }
        for (const char* pszName : {"CAN_PS", "ISO15765_PS", "J1939_PS"}) {
            v.push_back(Dword(pszName, 4));
        }
        for (const char* pszName : {"FD_CAN_PS", "FD_ISO15765_PS"}) {
            v.push_back(Dword(pszName, 2));
        }
        v.push_back(Text("BTCommPort", "None"));
    }
    // A size text switches logging on with the top bit and the three lowest bits; without one the
    // mask is 0.
    v.push_back(Dword("Logging", bSize ? 0x80000007U : 0U));
    // Without a size text nothing was written early, so the value first appears here, behind
    // Logging.
    if (!bSize) {
        v.push_back(Dword("LoggingSizeMaxKB", 524288));
    }
    v.push_back(Text("Name", "KVX ZV"));
    v.push_back(Text("ProductVersion", strVersion));
    v.push_back(Text("Vendor", "Zel Technologies"));
    return v;
}

class DeviceEntriesTest : public ::testing::Test {
protected:
    CConfigEnvironment m_env;
    CScriptedMessageBox m_msgBox;
    // Initialised with m_msgBox, so it has to stay declared after it; m_env comes first so that
    // the settings are redirected before either exists.
    CDeviceEntries m_entries{m_msgBox};
};

}  // namespace

// The driver INI decides the folders and whether logging starts on; the
// values land in both entries in their order, the protocols only in 04.04.
TEST_F(DeviceEntriesTest, RegistrationWritesBothEntriesInOrderFromTheDriverIni)
{
    // A null text means that the INI key is not written at all, which is how the defaults are
    // reached.
    struct SCase {
        const char* pszName;
        const char* pszInstall;
        const char* pszLogFolder;
        const char* pszSize;
        std::string strExpectedLogFolder;
        bool bExpectSize;
    };
    // The presence of a size text counts, not its content: "many" switches logging on just as 2048
    // does. With no install folder the default log folder is the empty text plus \Logs.
    const SCase cases[] = {
        {"all named", "C:\\KVX", "D:\\Logs", "2048", "D:\\Logs", true},
        {"size not a number still switches logging on", "C:\\KVX", "D:\\Logs", "many", "D:\\Logs", true},
        {"no size: logging off", "C:\\KVX", "D:\\Logs", nullptr, "D:\\Logs", false},
        {"no log folder: install folder + Logs", "C:\\KVX", nullptr, nullptr, "C:\\KVX\\Logs", false},
        {"nothing named", nullptr, nullptr, nullptr, "\\Logs", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Points the process settings at a new folder, and its destructor does not point them
        // back, so the fixture's own m_env is out of use from here on.
        CConfigEnvironment env;
        // The registration needs this library for ProductVersion and writes nothing without it.
        env.InstallLibrary("Fleetbridge32.dll");
        if (c.pszInstall != nullptr) {
            env.WriteDriverIni("DefaultDirectory", "PresentPath", c.pszInstall);
        }
        if (c.pszLogFolder != nullptr) {
            env.WriteDriverIni("Logging", "PresentPath", c.pszLogFolder);
        }
        if (c.pszSize != nullptr) {
            env.WriteDriverIni("Logging", "MaxKBSize", c.pszSize);
        }
        CScriptedMessageBox msgBox;
        // 1 reports success, and a successful registration shows no message box.
        EXPECT_EQ(1, CDeviceEntries(msgBox).CreateDeviceEntries());
        EXPECT_TRUE(msgBox.Shown().empty());
        // Building a std::string from a null pointer is undefined, so a missing folder becomes an
        // empty text first.
        const std::string strInstall = c.pszInstall != nullptr ? c.pszInstall : "";
        ExpectValues(kKey0404, ExpectedEntry(true, env.Path("system32"), strInstall, c.strExpectedLogFolder,
                                             c.bExpectSize, "3.21.7"));
        ExpectValues(kKey0500, ExpectedEntry(false, env.Path("system32"), strInstall, c.strExpectedLogFolder,
                                             c.bExpectSize, "3.21.7"));
        EXPECT_EQ(c.strExpectedLogFolder + "\\RP1210KVXZV.csv", IniText("VendorInformation", "DebugFile"));
        // Level and mode are 0 in every case, even where the entries get the mask 0x80000007: the
        // registration does not derive them from the mask as UpdateLogging does.
        EXPECT_EQ("0", IniText("VendorInformation", "DebugLevel"));
        EXPECT_EQ("0", IniText("VendorInformation", "DebugMode"));
    }
}

// Without the family library, or with a version it cannot hand out, nothing
// is written and the box says why.
TEST_F(DeviceEntriesTest, RegistrationStopsWhenTheFamilyLibraryFails)
{
    struct SCase {
        const char* pszName;
        const char* pszStandIn;  // null: no library in the system folder
        const char* pszVersionStatus;
        const char* pszMessage;
    };
    const SCase cases[] = {
        {"no library", nullptr, "", "Driver not installed properly"},
        {"no GetVersionStr", FAMILY_STANDIN_PARTIAL_PATH, "", "Driver not installed properly"},
        {"version refused", FAMILY_STANDIN_PATH, "1", "strVersion too small"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CConfigEnvironment env;
        if (c.pszStandIn != nullptr) {
            env.InstallLibrary("Fleetbridge32.dll", c.pszStandIn);
        }
        // Has to follow the construction of env, whose constructor clears this very setting. The
        // next case's constructor clears it again.
        plat::SetSetting("KVX_FAMILY_VERSION_STATUS", c.pszVersionStatus);
        CScriptedMessageBox msgBox;
        EXPECT_EQ(0, CDeviceEntries(msgBox).CreateDeviceEntries());
        // Stops the test if no box was shown, as the next lines read the first one.
        ASSERT_EQ(1U, msgBox.Shown().size());
        EXPECT_EQ(c.pszMessage, msgBox.Shown()[0].strText);
        EXPECT_EQ("Error", msgBox.Shown()[0].strCaption);
        // Looks for the root and not just the entry, so a registration that fails must not leave
        // an empty root behind either.
        EXPECT_FALSE(KeyExists("Software\\PassThruSupport.04.04"));
        EXPECT_FALSE(KeyExists("Software\\PassThruSupport.05.00"));
        // "<absent>" is the default that IniText passes to the profile read, so it stands for a
        // key that does not exist.
        EXPECT_EQ("<absent>", IniText("VendorInformation", "DebugFile"));
    }
}

// The library is taken from the system folder by its full path: one of the
// same name elsewhere (the current directory, the program's folder) is not
// used.
TEST_F(DeviceEntriesTest, RegistrationLoadsTheFamilyLibraryOnlyFromTheSystemFolder)
{
    m_env.InstallLibrary("Fleetbridge32.dll", FAMILY_STANDIN_PATH, "program");
    const auto previous = std::filesystem::current_path();
    // Makes the copy reachable by its bare file name, so a load without the full path could pick
    // it up.
    std::filesystem::current_path(m_env.Path("program"));
    const int iResult = m_entries.CreateDeviceEntries();
    // The current directory belongs to the whole process, so it goes back before any check can
    // fail. Windows also refuses to delete a folder that is some process's current directory,
    // which would hinder the clean-up of m_env.
    std::filesystem::current_path(previous);
    EXPECT_EQ(0, iResult);
    EXPECT_FALSE(KeyExists(kKey0404));
    EXPECT_TRUE(m_env.FamilyCalls().empty());
}

TEST_F(DeviceEntriesTest, UnderWow64TheEntriesGoToTheWow6432NodeAndTheLibraryToSysWow64)
{
    plat::SetSetting("KVX_WOW64", "1");
    m_env.InstallLibrary("Fleetbridge32.dll", FAMILY_STANDIN_PATH, "syswow64");
    const int iResult = m_entries.CreateDeviceEntries();
    // Back to 0 before the first assertion can leave the test. The checks below therefore spell
    // out the WOW6432Node path themselves.
    plat::SetSetting("KVX_WOW64", "0");
    ASSERT_EQ(1, iResult);
    plat::CRegKey key;
    ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine,
                         "Software\\WOW6432Node\\PassThruSupport.04.04\\Zel Technologies - KVX ZV"));
    std::string strLibrary;
    EXPECT_TRUE(key.QueryString("FunctionLibrary", strLibrary));
    EXPECT_EQ(m_env.Path("syswow64") + "\\Fleetbridge32.dll", strLibrary);
    EXPECT_TRUE(KeyExists("Software\\WOW6432Node\\PassThruSupport.05.00\\Zel Technologies - KVX ZV"));
    EXPECT_FALSE(KeyExists("Software\\PassThruSupport.04.04"));
    // The look-up finds it by the WOW6432Node path too.
    plat::CRegKey found;
    // The setting is already 0 here, so the look-up reaches the WOW6432Node path without being
    // told that it runs under WOW64.
    EXPECT_TRUE(CDeviceEntries::FindDeviceKey(EApiVersion::V0404, found));
}

// Uses two values to show both sides: BTCommPort belongs to the registration's own list and
// returns to None, while Language is not in that list and survives.
TEST_F(DeviceEntriesTest, RegistrationTwiceResetsTheBluetoothChoiceAndKeepsOtherValues)
{
    m_env.InstallLibrary("Fleetbridge32.dll");
    ASSERT_EQ(1, m_entries.CreateDeviceEntries());
    plat::CRegKey key;
    ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine, kKey0404));
    key.SetString("BTCommPort", "KVX ZV 1234,COM5");
    key.SetDword("Language", 3);
    ASSERT_EQ(1, m_entries.CreateDeviceEntries());
    // "None" holds no comma, so it comes back whole as the device name.
    EXPECT_EQ("None", CDeviceEntries::ConfiguredBluetoothDevice(key));
    uint32_t ulLanguage = 0;
    EXPECT_TRUE(key.QueryDword("Language", ulLanguage));
    EXPECT_EQ(3U, ulLanguage);
}

TEST_F(DeviceEntriesTest, RemovalDeletesTheEntriesAndEmptiedRootsOnly)
{
    m_env.InstallLibrary("Fleetbridge32.dll");
    ASSERT_EQ(1, m_entries.CreateDeviceEntries());
    plat::CRegKey other;
    // A foreign entry beside the 05.00 one keeps that root from becoming empty, so the root has to
    // stay while the 04.04 root goes.
    ASSERT_TRUE(other.Create(plat::RegRoot::LocalMachine, "Software\\PassThruSupport.05.00\\Other - Tool"));
    m_entries.RemoveDeviceEntries();
    EXPECT_FALSE(KeyExists("Software\\PassThruSupport.04.04"));
    EXPECT_FALSE(KeyExists(kKey0500));
    EXPECT_TRUE(KeyExists("Software\\PassThruSupport.05.00\\Other - Tool"));

    // Only the 05.00 entry: the 04.04 root is made by the open and goes again.
    CConfigEnvironment env;
    plat::CRegKey only;
    // Here no foreign entry holds the 05.00 root, so removing its single entry must take the root
    // away as well.
    ASSERT_TRUE(only.Create(plat::RegRoot::LocalMachine, kKey0500));
    CDeviceEntries(m_msgBox).RemoveDeviceEntries();
    EXPECT_FALSE(KeyExists("Software\\PassThruSupport.05.00"));
    EXPECT_FALSE(KeyExists("Software\\PassThruSupport.04.04"));
}

TEST_F(DeviceEntriesTest, FindDeviceKeyWantsTheNameAndTheVendor)
{
    struct SCase {
        const char* pszName;
        const char* pszVendor;
        bool bFound;
    };
    const SCase cases[] = {
        {"KVX ZV", "Zel Technologies", true},
        {"KVX ZV", "Other", false},
        {"kvx zv", "Zel Technologies", false},
        {"Other", "Zel Technologies", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszName) + " / " + c.pszVendor);
        CConfigEnvironment env;
        plat::CRegKey key;
        // The key's own name is arbitrary, because the match rests on the Name and Vendor values
        // inside it, both compared with their case.
        ASSERT_TRUE(key.Create(plat::RegRoot::LocalMachine, "Software\\PassThruSupport.05.00\\Any Name"));
        key.SetString("Name", c.pszName);
        key.SetString("Vendor", c.pszVendor);
        plat::CRegKey found;
        EXPECT_EQ(c.bFound, CDeviceEntries::FindDeviceKey(EApiVersion::V0500, found));
        plat::CRegKey none;
        // The match lies under the 05.00 root, so a look-up for 04.04 must not return it.
        EXPECT_FALSE(CDeviceEntries::FindDeviceKey(EApiVersion::V0404, none));
    }
}

TEST(LoggingMaskTest, DebugLevelAndModeFollowTheMaskBits)
{
    struct SCase {
        uint32_t ulMask;
        const char* pszLevel;
        const char* pszMode;
    };
    // The highest level wins: bit 0x4 gives 4, otherwise 0x2 gives 2, otherwise 0x1 or 0x8 gives
    // 1. So 0x6 is level 4 and 0x3 is level 2. The top bit alone decides the mode, which makes
    // 0x80000009 level 1 with mode 1, and 0x10 touches neither.
    const SCase cases[] = {
        {0x0, "0", "0"},        {0x1, "1", "0"},        {0x8, "1", "0"},        {0x2, "2", "0"},
        {0x3, "2", "0"},        {0x4, "4", "0"},        {0x6, "4", "0"},        {0xF, "4", "0"},
        {0x80000009, "1", "1"}, {0x80000001, "1", "1"}, {0x80000000, "0", "1"}, {0x80000007, "4", "1"},
        {0x00000010, "0", "0"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.ulMask);
        EXPECT_EQ(c.pszLevel, CVendorIni::DebugLevelText(c.ulMask));
        EXPECT_EQ(c.pszMode, CVendorIni::DebugModeText(c.ulMask));
    }
}

TEST_F(DeviceEntriesTest, LoggingUpdateWritesEveryOpenKeyAndTheVendorIni)
{
    plat::CRegKey key0404;
    plat::CRegKey keyLegacy;
    plat::CRegKey key0500;  // stays closed: skipped
    ASSERT_TRUE(key0404.Create(plat::RegRoot::LocalMachine, kKey0404));
    ASSERT_TRUE(keyLegacy.Create(plat::RegRoot::LocalMachine, "Software\\PassThruSupport\\Vendor1\\Devices\\Device1"));
    CDeviceEntries::UpdateLogging(0x80000001U, &key0404, &keyLegacy, &key0500);
    for (plat::CRegKey* pKey : {&key0404, &keyLegacy}) {
        uint32_t ulValue = 0;
        EXPECT_TRUE(pKey->QueryDword("Logging", ulValue)) << pKey->Path();
        // This is 0x80000001 in decimal; the top bit has to survive as part of an unsigned value.
        EXPECT_EQ(2147483649U, ulValue) << pKey->Path();
    }
    // A closed key is passed over and not created on the way.
    EXPECT_FALSE(KeyExists(kKey0500));
    EXPECT_EQ("1", IniText("VendorInformation", "DebugLevel"));
    EXPECT_EQ("1", IniText("VendorInformation", "DebugMode"));

    // Null pointers are skipped just like closed keys. The mask is 15, the four lowest bits: 0x4
    // among them gives level 4, and without the top bit the mode falls back to 0.
    CDeviceEntries::UpdateLogging(CDeviceEntries::kLoggingSwitchedOn, &key0404, nullptr, nullptr);
    uint32_t ulValue = 0;
    EXPECT_TRUE(key0404.QueryDword("Logging", ulValue));
    EXPECT_EQ(15U, ulValue);
    EXPECT_EQ("4", IniText("VendorInformation", "DebugLevel"));
    EXPECT_EQ("0", IniText("VendorInformation", "DebugMode"));
}

TEST(VendorIniTest, DevicesListsGainTheBluetoothDeviceOnce)
{
    struct SCase {
        const char* pszBefore;
        const char* pszAfter;
    };
    // An empty list stays empty, so a section without devices does not gain one. In "1,160,2" the
    // device is found in the middle and the list is left as it is.
    const SCase cases[] = {
        {"", ""}, {"1", "1,160"}, {"1,2", "1,2,160"}, {"1,160", "1,160"}, {"1,160,2", "1,160,2"}, {"160", "160,160"},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(c.pszAfter, CVendorIni::WithBluetoothDevice(c.pszBefore)) << c.pszBefore;
    }
}

TEST_F(DeviceEntriesTest, BluetoothChoiceWritesTheKeyTheDevicesListsAndDevice160)
{
    const char* const pszIni = "Fleetbridge.ini";
    // The sections cover the edges of the walk: 0 is the first, 999 the last one updated and 1000
    // lies past it. Section 7 already lists the device, and the gaps between the numbers must not
    // end the walk.
    plat::WriteProfileText("VendorInformation", "Devices", "1,2", pszIni);
    plat::WriteProfileText("ProtocolInformation0", "Devices", "1", pszIni);
    plat::WriteProfileText("ProtocolInformation1", "Protocol", "J1939", pszIni);  // no Devices
    plat::WriteProfileText("ProtocolInformation7", "Devices", "1,160", pszIni);
    plat::WriteProfileText("ProtocolInformation999", "Devices", "2", pszIni);
    plat::WriteProfileText("ProtocolInformation1000", "Devices", "2", pszIni);  // beyond the range
    plat::CRegKey key;
    ASSERT_TRUE(key.Create(plat::RegRoot::LocalMachine, kKey0404));

    for (int iRound = 0; iRound < 2; ++iRound) {  // a second choice adds nothing twice
        // The choice is one text, device name and port parted by a comma. It is kept whole in
        // DeviceParams and goes into the key's BTCommPort.
        CDeviceEntries::StoreBluetoothChoice(key, "KVX ZV 0042,COM7");
        EXPECT_EQ("1,2,160", IniText("VendorInformation", "Devices"));
        EXPECT_EQ("1,160", IniText("ProtocolInformation0", "Devices"));
        // The section exists but has no Devices key, and the update must not create one.
        EXPECT_EQ("<absent>", IniText("ProtocolInformation1", "Devices"));
        EXPECT_EQ("1,160", IniText("ProtocolInformation7", "Devices"));
        EXPECT_EQ("2,160", IniText("ProtocolInformation999", "Devices"));
        EXPECT_EQ("2", IniText("ProtocolInformation1000", "Devices"));
    }
    // DeviceID repeats the number that was added to the lists above, which is how an entry there
    // refers to this section.
    const std::pair<const char*, const char*> device160[] = {
        {"DeviceID", "160"},
        {"DeviceDescription", "KVX ZV Bluetooth, Wireless"},
        {"DeviceName", "KVX ZV Bluetooth"},
        {"DeviceParams", "KVX ZV 0042,COM7"},
        {"MultiCANChannels", "4"},
        {"MultiJ1939Channels", "4"},
        {"MultiISO15765Channels", "4"},
    };
    for (const auto& entry : device160) {
        EXPECT_EQ(entry.second, IniText("DeviceInformation160", entry.first)) << entry.first;
    }
    // Only the name is returned; the comma and the port COM7 behind it are cut off.
    EXPECT_EQ("KVX ZV 0042", CDeviceEntries::ConfiguredBluetoothDevice(key));
    // A name holding a comma is cut at the last one.
    key.SetString("BTCommPort", "KVX ZV, spare,COM9");
    EXPECT_EQ("KVX ZV, spare", CDeviceEntries::ConfiguredBluetoothDevice(key));
}
