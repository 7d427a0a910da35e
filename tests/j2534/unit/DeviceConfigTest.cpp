// The device configuration: the device key in the registry and the recorder
// INI, each test with a registry and a Windows folder of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "J2534TestSupport.h"
#include "j2534/DeviceConfig.h"

namespace {

using j2534test::kDeviceKeyPath;
using j2534test::WriteDeviceKey;
using j2534test::WriteIni;

// Checks how CDeviceConfig fills an SDEVICE_CONFIG from the registry device key and from the
// recorder INI, and how it writes one back. A test prepares keys or INI values with the support
// helpers, calls the reader or writer, and compares the fields or what then stands in the
// registry. Results are small numbers: 0 is success, 1 a wrong kind or no key, 2 a null pointer, 3
// a failed write and 4 an unusable required value. The structure lives through the whole test, so
// repeated reads either zero it first or rely on the reader to overwrite old values.
class DeviceConfigTest : public ::testing::Test {
protected:
    DeviceConfigTest() : m_pConfig(std::make_unique<SDEVICE_CONFIG>())
    {
        std::memset(m_pConfig.get(), 0, sizeof(SDEVICE_CONFIG));
        // The registry reader accepts kind 2 and refuses kind 1, so code that zeroes the structure
        // must set the kind again before the next read.
        m_pConfig->lConfigKind = 2;
    }
    uint32_t Read() { return CDeviceConfig().ReadDeviceConfig(m_pConfig.get()); }

    j2534test::CTestEnvironment m_env;
    std::unique_ptr<SDEVICE_CONFIG> m_pConfig;
};

TEST_F(DeviceConfigTest, ReadsTheDeviceKey)
{
    WriteDeviceKey(kDeviceKeyPath, "KVX ZV", "Zel Technologies", 0x8000000F, "C:\\Logs");
    plat::CRegKey key;
    // The key is opened again to add the two optional values, which WriteDeviceKey does not
    // supply; without them both fields read as 0.
    ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine, kDeviceKeyPath));
    key.SetDword("LoggingSizeMaxKB", 512);
    key.SetDword("CANDefaultBaudRate", 250000);

    ASSERT_EQ(Read(), 0u);
    EXPECT_STREQ(m_pConfig->Vendor, "Zel Technologies");
    EXPECT_STREQ(m_pConfig->Name, "KVX ZV");
    EXPECT_STREQ(m_pConfig->ConfigApplication, "C:\\Program Files\\Bridgecfg.exe");
    EXPECT_STREQ(m_pConfig->FunctionLibrary, "C:\\Windows\\Passbridge.dll");
    EXPECT_STREQ(m_pConfig->APIVersion, "05.00");
    EXPECT_STREQ(m_pConfig->ProductVersion, "3.06");
    EXPECT_STREQ(m_pConfig->LoggingDirectory, "C:\\Logs");
    EXPECT_EQ(m_pConfig->Logging, 0x8000000Fu);
    EXPECT_EQ(m_pConfig->LoggingSizeMaxKB, 512u);
    EXPECT_EQ(m_pConfig->CANDefaultBaudRate, 250000u);
}

TEST_F(DeviceConfigTest, OptionalValuesDefaultToZero)
{
    WriteDeviceKey(kDeviceKeyPath, "KVX ZV", "Zel Technologies", 3, "C:\\Logs");
    // A stale value shows that the reader stores 0 for a missing optional value instead of leaving
    // the field alone.
    m_pConfig->LoggingSizeMaxKB = 77;
    ASSERT_EQ(Read(), 0u);
    EXPECT_EQ(m_pConfig->LoggingSizeMaxKB, 0u);
    EXPECT_EQ(m_pConfig->CANDefaultBaudRate, 0u);
}

TEST_F(DeviceConfigTest, RefusesKindNullAndMissingKey)
{
    EXPECT_EQ(CDeviceConfig().ReadDeviceConfig(nullptr), 2u);
    // The kind is right and only the key is missing. The read further down has the key but the
    // wrong kind, so the two reasons for result 1 are tested apart.
    EXPECT_EQ(Read(), 1u) << "no device key";
    WriteDeviceKey(kDeviceKeyPath, "KVX ZV", "Zel Technologies", 3, "C:\\Logs");
    m_pConfig->lConfigKind = 1;
    EXPECT_EQ(Read(), 1u) << "another configuration kind";
}

// Each required value missing, of another type, or too long for its field.
TEST_F(DeviceConfigTest, RequiredValuesMustBeThereWithTheirType)
{
    // Each row changes one value of an otherwise complete key. The LoggingDirectory rows mark the
    // limit: 1023 characters and the terminating null take 1024 bytes and are read, while 1024
    // characters would take 1025 and give 4. An optional value of the wrong type is no error and
    // reads as 0.
    const struct {
        const char* pszCase;
        std::function<void(plat::CRegKey&)> fnSpoil;
        uint32_t ulExpected;
    } kCases[] = {
        {"no Logging", [](plat::CRegKey& k) { k.DeleteValue("Logging"); }, 4},
        {"Logging as text", [](plat::CRegKey& k) { k.SetString("Logging", "3"); }, 4},
        {"no FunctionLibrary", [](plat::CRegKey& k) { k.DeleteValue("FunctionLibrary"); }, 4},
        {"APIVersion as number", [](plat::CRegKey& k) { k.SetDword("APIVersion", 5); }, 4},
        {"LoggingDirectory too long", [](plat::CRegKey& k) { k.SetString("LoggingDirectory", std::string(1024, 'd')); },
         4},
        {"LoggingDirectory just fits",
         [](plat::CRegKey& k) { k.SetString("LoggingDirectory", std::string(1023, 'd')); }, 0},
        {"optional size as text", [](plat::CRegKey& k) { k.SetString("LoggingSizeMaxKB", "100"); }, 0},
    };
    for (const auto& c : kCases) {
        plat::CRegKey root;
        ASSERT_TRUE(root.Create(plat::RegRoot::LocalMachine, "Software"));
        // The whole tree goes before each row, so that nothing an earlier row removed or retyped
        // reaches this one.
        root.DeleteSubKeyTree("PassThruSupport.05.00");
        WriteDeviceKey(kDeviceKeyPath, "KVX ZV", "Zel Technologies", 3, "C:\\Logs");
        plat::CRegKey key;
        ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine, kDeviceKeyPath));
        c.fnSpoil(key);
        std::memset(m_pConfig.get(), 0, sizeof(SDEVICE_CONFIG));
        m_pConfig->lConfigKind = 2;
        EXPECT_EQ(Read(), c.ulExpected) << c.pszCase;
        EXPECT_EQ(m_pConfig->LoggingSizeMaxKB, 0u) << c.pszCase;
    }
}

TEST_F(DeviceConfigTest, FindsTheAdapterByExactNameAndVendor)
{
    const std::string strBase = "Software\\PassThruSupport.05.00\\";
    // Only C and D match: A has another vendor and B differs in letter case alone. The four
    // logging directories differ, so the one that is read shows which subkey was taken.
    WriteDeviceKey(strBase + "A Other - KVX ZV", "KVX ZV", "Other Vendor", 1, "C:\\A");
    WriteDeviceKey(strBase + "B Case - kvx zv", "kvx zv", "Zel Technologies", 2, "C:\\B");
    WriteDeviceKey(strBase + "C Zel - KVX ZV", "KVX ZV", "Zel Technologies", 3, "C:\\C");
    WriteDeviceKey(strBase + "D Zel - KVX ZV", "KVX ZV", "Zel Technologies", 4, "C:\\D");
    ASSERT_EQ(Read(), 0u);
    EXPECT_STREQ(m_pConfig->LoggingDirectory, "C:\\C") << "the first subkey of that name and vendor";
}

TEST_F(DeviceConfigTest, FallsBackToTheWow6432NodeKey)
{
    // The key exists only below WOW6432Node, so the search under the plain Software path finds
    // nothing and has to go on there.
    WriteDeviceKey("Software\\WOW6432Node\\PassThruSupport.05.00\\Zel - KVX ZV", "KVX ZV", "Zel Technologies", 5,
                   "C:\\Wow");
    ASSERT_EQ(Read(), 0u);
    EXPECT_STREQ(m_pConfig->LoggingDirectory, "C:\\Wow");
}

TEST_F(DeviceConfigTest, WriteUpdatesTheMatchingKeyOrCreatesOne)
{
    std::strcpy(m_pConfig->Vendor, "Zel Technologies");
    std::strcpy(m_pConfig->Name, "KVX ZV");
    std::strcpy(m_pConfig->FunctionLibrary, "C:\\new\\Passbridge.dll");
    std::strcpy(m_pConfig->ConfigApplication, "C:\\cfg.exe");
    // The field itself holds 300 characters; the cut to 255 checked below happens on writing.
    std::strcpy(m_pConfig->LoggingDirectory, std::string(300, 'L').c_str());
    std::strcpy(m_pConfig->APIVersion, "05.00");
    std::strcpy(m_pConfig->ProductVersion, "3.06");
    m_pConfig->Logging = 7;
    m_pConfig->CAN = 1;
    EXPECT_EQ(CDeviceConfig().WriteDeviceConfig(nullptr), 2u);

    // No device key yet: created as "<Vendor> - <Name>".
    ASSERT_EQ(CDeviceConfig().WriteDeviceConfig(m_pConfig.get()), 0u);
    plat::CRegKey created;
    ASSERT_TRUE(created.Open(plat::RegRoot::LocalMachine, kDeviceKeyPath));
    std::string strValue;
    ASSERT_TRUE(created.QueryString("LoggingDirectory", strValue));
    EXPECT_EQ(strValue, std::string(255, 'L')) << "texts are written with at most 255 characters";
    uint32_t ulValue = 0;
    ASSERT_TRUE(created.QueryDword("CAN", ulValue));
    EXPECT_EQ(ulValue, 1u);

    // A matching subkey of another name receives the values.
    plat::CRegKey root;
    // The key just created is removed, so that the only candidate left is one whose subkey name
    // does not follow the vendor and name pattern. It can be found only through the Name and
    // Vendor values inside it.
    ASSERT_TRUE(root.Open(plat::RegRoot::LocalMachine, "Software"));
    root.DeleteSubKeyTree("PassThruSupport.05.00");
    WriteDeviceKey("Software\\PassThruSupport.05.00\\Renamed", "KVX ZV", "Zel Technologies", 1, "C:\\Old");
    m_pConfig->Logging = 9;
    ASSERT_EQ(CDeviceConfig().WriteDeviceConfig(m_pConfig.get()), 0u);
    // Zeroed so that the fields compared below come from the registry and are not left over from
    // the write.
    std::memset(m_pConfig.get(), 0, sizeof(SDEVICE_CONFIG));
    m_pConfig->lConfigKind = 2;
    ASSERT_EQ(Read(), 0u);
    EXPECT_EQ(m_pConfig->Logging, 9u);
    EXPECT_STREQ(m_pConfig->FunctionLibrary, "C:\\new\\Passbridge.dll");
    plat::CRegKey parent;
    ASSERT_TRUE(parent.Open(plat::RegRoot::LocalMachine, "Software\\PassThruSupport.05.00"));
    std::string strSecond;
    // Subkeys are counted from 0, so index 1 would be a second one next to Renamed.
    EXPECT_FALSE(parent.EnumSubKey(1, strSecond)) << "no second subkey was created";
}

// A device key whose values cannot be written is reported, not answered
// with success. The values file of the key is blocked by a folder of that name.
TEST_F(DeviceConfigTest, WriteThatWritesNothingIsNotASuccess)
{
    plat::CRegKey key;
    ASSERT_TRUE(key.Create(plat::RegRoot::LocalMachine, kDeviceKeyPath));
    // Rebuilds the folder of the device key as a registry kept in files lays it out: root folder,
    // hive, then the key names in lower case. If no such folder exists, the write cannot be
    // blocked this way and the test is skipped.
    const std::filesystem::path keyFolder = std::filesystem::path(plat::RegistryRootFolder()) / "HKEY_LOCAL_MACHINE" /
                                            "software" / "passthrusupport.05.00" / "zel technologies - kvx zv";
    if (!std::filesystem::is_directory(keyFolder)) {
        GTEST_SKIP() << "no values file of the key to block: the system registry, or a stand-in that keeps its "
                        "keys elsewhere";
    }
    // A folder now holds the name the values file needs, so that file cannot be opened for
    // writing. The inner folder keeps it from being empty, so a plain remove cannot clear it away
    // either.
    std::filesystem::create_directories(keyFolder / "@values" / "blocked");
    std::strcpy(m_pConfig->Vendor, "Zel Technologies");
    std::strcpy(m_pConfig->Name, "KVX ZV");
    // The key itself exists and matches the vendor and name pattern, so the result 3 stands for
    // the values that could not be stored.
    EXPECT_EQ(CDeviceConfig().WriteDeviceConfig(m_pConfig.get()), 3u);
}

TEST_F(DeviceConfigTest, DeviceListHasOneRecordPerSubkey)
{
    const std::string strBase = "Software\\PassThruSupport.05.00\\";
    WriteDeviceKey(strBase + "First", "KVX ZV", "Zel Technologies", 1, "C:\\A");
    WriteDeviceKey(strBase + "Second", "Other", "Other Vendor", 1, "C:\\B");
    // Room for one record against two subkeys. The 99 in the count shows that the call sets it and
    // does not merely leave it alone.
    SDEVICE astDevices[1] = {};
    uint32_t ulCount = 99;
    EXPECT_EQ(CDeviceConfig().ReadDeviceListFromRegistry(astDevices, 1, &ulCount), 0u);
    EXPECT_EQ(ulCount, 1u) << "never more records than the caller has room for";
    // The record carries the name of the subkey, not its Name value, which is KVX ZV.
    EXPECT_STREQ(astDevices[0].szDeviceName, "First");
    EXPECT_EQ(astDevices[0].ulDeviceConnectSpeed, 100000u);
    EXPECT_EQ(astDevices[0].ulDeviceSignalQuality, 100u);
}

// Takes over the environment and the zeroed structure of the base fixture. The INI tests judge a
// read by the fields alone, since ReadIni passes no result on.
class RecorderIniTest : public DeviceConfigTest {
protected:
    void ReadIni() { CDeviceConfig().ReadRecorderIni(m_pConfig.get()); }
};

TEST_F(RecorderIniTest, DefaultsWithoutAnIni)
{
    ReadIni();
    // The Name field was zeroed by the fixture, so the adapter name in the default file path does
    // not come from there.
    EXPECT_STREQ(m_pConfig->Directory, "C:\\Halden Group Products\\Orvane");
    EXPECT_STREQ(m_pConfig->FileName, "C:\\Halden Group Products\\Orvane\\Logs\\Orvane-KVX ZV.csv");
    EXPECT_EQ(m_pConfig->MaxKB, 1024u);
    EXPECT_EQ(m_pConfig->Append, 0u);
}

TEST_F(RecorderIniTest, TakesTheSectionNamedForTheAdapter)
{
    WriteIni("Installation", "Directory", "D:\\Rec");
    // A count of 3 covers Device0 to Device2. Device0 names another adapter and Device1 does not
    // exist, and neither may end the search before Device2.
    WriteIni("Devices", "NumDevices", "3");
    WriteIni("Device0", "Name", "Other");
    WriteIni("Device0", "FileName", "D:\\other.csv");
    WriteIni("Device2", "Name", "KVX ZV");
    WriteIni("Device2", "FileName", "D:\\kvx.csv");
    WriteIni("Device2", "MaxKB", "64");
    WriteIni("Device2", "Append", "2");
    ReadIni();
    EXPECT_STREQ(m_pConfig->Directory, "D:\\Rec");
    EXPECT_STREQ(m_pConfig->FileName, "D:\\kvx.csv");
    EXPECT_EQ(m_pConfig->MaxKB, 64u);
    // Append is a yes or no value: the 2 in the INI is stored as 1.
    EXPECT_EQ(m_pConfig->Append, 1u);
}

TEST_F(RecorderIniTest, BadOrMissingValuesTakeTheirDefaults)
{
    // A MaxKB of zero, text or nothing gives 1024. A count of 0, text or -1 means that no section
    // is read, so size, append and file name all take their defaults even though Device0 is filled
    // in. The upper size 0x3FFFFF is 4194303 KB, or 4294966272 bytes, the largest whole KB count
    // whose byte size still fits in 32 bits.
    const struct {
        const char* pszNumDevices;
        const char* pszMaxKB;
        const char* pszAppend;
        uint32_t ulMaxKB;
        uint32_t ulAppend;
        bool bDefaultFile;
    } kCases[] = {
        {"1", "0", "0", 1024, 0, false},
        {"1", "abc", "1", 1024, 1, false},
        {"1", "", "", 1024, 0, false},
        {"0", "64", "1", 1024, 0, true},
        {"abc", "64", "1", 1024, 0, true},
        {"-1", "64", "1", 1024, 0, true},
        // Damaged counts and sizes are held to what the recorder and the trim can mean.
        {"2000000000", "64", "1", 64, 1, false},
        {"1", "99999999999", "0", 0x3FFFFF, 0, false},
    };
    for (const auto& c : kCases) {
        // Every row writes all the values again, but the structure is not zeroed, so the reader
        // must replace what the previous row left in it.
        WriteIni("Devices", "NumDevices", c.pszNumDevices);
        WriteIni("Device0", "Name", "KVX ZV");
        WriteIni("Device0", "MaxKB", c.pszMaxKB);
        WriteIni("Device0", "Append", c.pszAppend);
        WriteIni("Device0", "FileName", "E:\\mine.csv");
        ReadIni();
        EXPECT_EQ(m_pConfig->MaxKB, c.ulMaxKB) << c.pszNumDevices << "/" << c.pszMaxKB;
        EXPECT_EQ(m_pConfig->Append, c.ulAppend) << c.pszNumDevices << "/" << c.pszAppend;
        // Compares two yes or no answers: a file name other than the one in the section is
        // expected exactly in the rows that read no section.
        EXPECT_EQ(std::string(m_pConfig->FileName) != "E:\\mine.csv", c.bDefaultFile) << c.pszNumDevices;
    }
}

TEST_F(RecorderIniTest, DeviceCountIsBounded)
{
    // Sections past the bound are not read, however large the count.
    WriteIni("Devices", "NumDevices", "1000000");
    // Section 300 lies well inside the stated count of 1000000, yet the default path comes back,
    // so at most the sections 0 to 299 are searched.
    WriteIni("Device300", "Name", "KVX ZV");
    WriteIni("Device300", "FileName", "E:\\far.csv");
    ReadIni();
    EXPECT_STREQ(m_pConfig->FileName, "C:\\Halden Group Products\\Orvane\\Logs\\Orvane-KVX ZV.csv");
}

}  // namespace
