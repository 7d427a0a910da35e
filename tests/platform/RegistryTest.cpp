/*
 * Exercises CRegKey: creating and opening keys, typed values, enumeration and deletion. SetUp
 * names a new temporary folder in KVX_REGISTRY_ROOT before each test; outside Windows that folder
 * holds the registry as files. Several tests write through one handle and read through another, so
 * that the result comes from the store and not from the handle. The setting may also change while
 * the program runs, and the next Open or Create then works in the other folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"
#include "platform/Process.h"
#include "platform/Registry.h"

using plat::CRegKey;
using plat::RegRoot;
using plat::RegType;

namespace {

class Registry : public ::testing::Test {
protected:
    // This must come before any key is opened, since the setting decides which registry the
    // handles work in.
    void SetUp() override { ASSERT_TRUE(plat::SetSetting("KVX_REGISTRY_ROOT", m_root.Str())); }

    CTempFolder m_root;
};

const char* const kBase = "Software\\PassThruSupport.05.00";

}  // namespace

TEST_F(Registry, TypedValuesRoundTripThroughFiles)
{
#if defined(_WIN32)
    EXPECT_EQ(plat::RegistryRootFolder(), "") << "the system registry keeps the values";
#else
    EXPECT_EQ(plat::RegistryRootFolder(), m_root.Str());
#endif
    struct SCase {
        const char* pszName;
        std::string strValue;
    };
    // The empty name stands for the key's default value. The fourth row carries tabs, line ends
    // and percent signs, which have a meaning of their own in the values file. Its %25 and %41
    // must come back as written and not as the characters they could encode.
    const SCase kStrings[] = {
        {"Name", "KVX ZV"},
        {"", "default value"},
        {"FunctionLibrary", "C:\\Program Files\\Zel\\Passbridge.dll"},
        {"odd\tname\nwith=%25 and \\ [brackets]", std::string("tab\there\nnewline\r%41 ") + "\xC3\xA9"},
        {"Empty", ""},
    };
    {
        // The inner scope closes this handle before the values are read back.
        CRegKey key;
        ASSERT_TRUE(key.Create(RegRoot::LocalMachine, std::string(kBase) + "\\KVX ZV"));
        for (const SCase& c : kStrings) {
            ASSERT_TRUE(key.SetString(c.pszName, c.strValue)) << c.pszName;
        }
        // The top bit is set to show that the value stays unsigned, and the uneven bytes make the
        // byte order visible in the raw query below.
        ASSERT_TRUE(key.SetDword("Logging", 0x80000003u));
        ASSERT_TRUE(key.SetDword("Zero", 0));
    }
    CRegKey key;  // a fresh handle reads what the files hold
    ASSERT_TRUE(key.Open(RegRoot::LocalMachine, std::string(kBase) + "\\KVX ZV"));
    for (const SCase& c : kStrings) {
        std::string strValue;
        ASSERT_TRUE(key.QueryString(c.pszName, strValue)) << c.pszName;
        EXPECT_EQ(strValue, c.strValue) << c.pszName;
    }
    uint32_t ulValue = 0;
    ASSERT_TRUE(key.QueryDword("Logging", ulValue));
    EXPECT_EQ(ulValue, 0x80000003u);
    // ulValue still holds the previous result, so reading 0 shows that the output was really
    // written.
    ASSERT_TRUE(key.QueryDword("Zero", ulValue));
    EXPECT_EQ(ulValue, 0u);

    // Raw query: a string ends with its terminator; a dword is 4 bytes, low first.
    RegType eType = RegType::None;
    std::vector<uint8_t> data;
    ASSERT_TRUE(key.QueryValue("Name", eType, data));
    EXPECT_EQ(eType, RegType::String);
    // Six characters and the terminator make seven bytes.
    EXPECT_EQ(data, (std::vector<uint8_t>{'K', 'V', 'X', ' ', 'Z', 'V', 0}));
    ASSERT_TRUE(key.QueryValue("Logging", eType, data));
    EXPECT_EQ(eType, RegType::Dword);
    EXPECT_EQ(data, (std::vector<uint8_t>{3, 0, 0, 0x80}));

    // Wrong type or missing: false, and the output is left alone.
    ulValue = 77;
    EXPECT_FALSE(key.QueryDword("Name", ulValue));
    EXPECT_EQ(ulValue, 77u);
    std::string strValue = "untouched";
    EXPECT_FALSE(key.QueryString("Logging", strValue));
    EXPECT_FALSE(key.QueryString("Missing", strValue));
    EXPECT_EQ(strValue, "untouched");
}

TEST_F(Registry, KeyAndValueNamesIgnoreCase)
{
    CRegKey key;
    ASSERT_TRUE(key.Create(RegRoot::LocalMachine, "SOFTWARE\\PassThruSupport.05.00\\Dev"));
    ASSERT_TRUE(key.SetString("Vendor", "Zel Technologies"));
    ASSERT_TRUE(key.SetString("VENDOR", "replaced"));  // the same value

    CRegKey other;
    ASSERT_TRUE(other.Open(RegRoot::LocalMachine, "software\\passthrusupport.05.00\\DEV"));
    std::string strValue;
    ASSERT_TRUE(other.QueryString("vendor", strValue));
    EXPECT_EQ(strValue, "replaced");
    // Path gives the spelling used to open the key, while enumeration below gives the one it was
    // created with.
    EXPECT_EQ(other.Path(), "software\\passthrusupport.05.00\\DEV");

    // The name keeps the case it was created with.
    CRegKey parent;
    ASSERT_TRUE(parent.Open(RegRoot::LocalMachine, "Software\\PASSTHRUSUPPORT.05.00"));
    std::string strName;
    ASSERT_TRUE(parent.EnumSubKey(0, strName));
    EXPECT_EQ(strName, "Dev");

    EXPECT_TRUE(other.DeleteValue("VeNdOr"));
    EXPECT_FALSE(other.QueryString("Vendor", strValue));
    // Deleting a value that is already gone gives false.
    EXPECT_FALSE(other.DeleteValue("Vendor"));
}

TEST_F(Registry, EnumerationIsSortedAndStable)
{
    // The names are created out of order. The last one has characters that file systems treat
    // specially; the slash must stay part of one key name and not start a new level.
    const char* const kNames[] = {"zeta", "Alpha", "beta 2", "Beta 1", "x/y:z*?"};
    {
        CRegKey base;
        ASSERT_TRUE(base.Create(RegRoot::LocalMachine, kBase));
        for (const char* pszName : kNames) {
            CRegKey sub;
            ASSERT_TRUE(sub.Create(RegRoot::LocalMachine, std::string(kBase) + "\\" + pszName));
        }
        ASSERT_TRUE(base.SetString("NotAKey", "values are not listed as keys"));
    }
    CRegKey base;
    ASSERT_TRUE(base.Open(RegRoot::LocalMachine, kBase));
    std::vector<std::string> vFirst;
    std::string strName;
    // EnumSubKey gives false at the first index past the end, which ends the loop. Indexes run
    // from 0 without gaps.
    for (uint32_t ul = 0; base.EnumSubKey(ul, strName); ++ul) {
        vFirst.push_back(strName);
    }
    const std::vector<std::string> vExpected = {"Alpha", "Beta 1", "beta 2", "x/y:z*?", "zeta"};
    EXPECT_EQ(vFirst, vExpected);
    EXPECT_FALSE(base.EnumSubKey(static_cast<uint32_t>(vExpected.size()), strName));

    // Each listed name must open its key again, the one with special characters included.
    for (uint32_t ul = 0; ul < vFirst.size(); ++ul) {
        CRegKey sub;
        ASSERT_TRUE(base.OpenSubKey(vFirst[ul], sub)) << vFirst[ul];
        EXPECT_TRUE(sub.SetDword("Index", ul));
    }
    // Deleting by another spelling removes "Beta 1" at index 1. The later names move up, so index
    // 1 now gives "beta 2".
    ASSERT_TRUE(base.DeleteSubKeyTree("BETA 1"));
    ASSERT_TRUE(base.EnumSubKey(1, strName));
    EXPECT_EQ(strName, "beta 2");
    EXPECT_FALSE(base.DeleteSubKeyTree("Beta 1"));
}

TEST_F(Registry, MissingKeysAndRootsAreApart)
{
    CRegKey key;
    EXPECT_FALSE(key.Open(RegRoot::LocalMachine, "Software\\Nothing"));
    EXPECT_FALSE(key.IsOpen());
    // Calls on a handle that is not open give false.
    EXPECT_FALSE(key.SetString("a", "b"));
    std::string strName;
    EXPECT_FALSE(key.EnumSubKey(0, strName));

    // Create also makes the missing levels on the way to the key.
    ASSERT_TRUE(key.Create(RegRoot::CurrentUser, "Software\\Only\\User"));
    EXPECT_TRUE(key.IsOpen());
    CRegKey machine;
    // The same path under the other root must not be found.
    EXPECT_FALSE(machine.Open(RegRoot::LocalMachine, "Software\\Only\\User"));
    CRegKey sub;
    EXPECT_FALSE(key.OpenSubKey("none", sub));
    key.Close();
    EXPECT_FALSE(key.IsOpen());
}

// Programs that name different folders never meet in one registry, and a
// folder made again under an old name starts with an empty one.
TEST_F(Registry, EachFolderHoldsARegistryOfItsOwn)
{
    // Opens the path with a handle of its own, in whichever folder the setting names at the time
    // of the call.
    const auto Exists = [](const char* pszPath) {
        CRegKey key;
        return key.Open(RegRoot::LocalMachine, pszPath);
    };
    CRegKey key;
    ASSERT_TRUE(key.Create(RegRoot::LocalMachine, "Software\\Mine"));
    ASSERT_TRUE(key.SetString("Where", "first"));

    CTempFolder other;
    ASSERT_TRUE(plat::SetSetting("KVX_REGISTRY_ROOT", other.Str()));
    EXPECT_FALSE(Exists("Software\\Mine"));
    // The handle is still open on the first folder's key; Create moves it to the new one.
    ASSERT_TRUE(key.Create(RegRoot::LocalMachine, "Software\\Other"));

    ASSERT_TRUE(plat::SetSetting("KVX_REGISTRY_ROOT", m_root.Str()));
    EXPECT_FALSE(Exists("Software\\Other"));
    ASSERT_TRUE(key.Open(RegRoot::LocalMachine, "Software\\Mine"));
    std::string strWhere;
    EXPECT_TRUE(key.QueryString("Where", strWhere));
    EXPECT_EQ(strWhere, "first");

    // The folder is removed while the setting names the first one. Nothing remembered for its path
    // may outlive it, or the old key would be found again below.
    std::filesystem::remove_all(other.Path());
    std::filesystem::create_directories(other.Path());
    ASSERT_TRUE(plat::SetSetting("KVX_REGISTRY_ROOT", other.Str()));
    EXPECT_FALSE(Exists("Software\\Other"));
}

TEST_F(Registry, DamagedValuesFileIsSurvived)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the system registry keeps no values file that could be damaged";
#endif
    CRegKey key;
    ASSERT_TRUE(key.Create(RegRoot::LocalMachine, "Software\\Damaged"));
    ASSERT_TRUE(key.SetString("Good", "yes"));
    // Append lines a crash or a hand edit might leave behind.
    std::filesystem::path file;
    // The file is found by its name, so the test does not depend on how key paths are laid out as
    // folders.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.Path())) {
        if (entry.path().filename() == "@values") {
            file = entry.path();
        }
    }
    ASSERT_FALSE(file.empty());
    // The first line has no fields and the second a percent escape that is not hexadecimal. The
    // third is well formed: type 4, a dword, with its value in decimal.
    std::ofstream(file, std::ios::app) << "garbage without tabs\n1\tbad%zzname\tx\n4\tNumber\t12\n";
    std::string strValue;
    EXPECT_TRUE(key.QueryString("Good", strValue));
    EXPECT_EQ(strValue, "yes");
    uint32_t ulValue = 0;
    // The handle was opened before the line was added, so the query must see the file as it is
    // now. The damaged lines before it must be passed over and not end the reading.
    EXPECT_TRUE(key.QueryDword("Number", ulValue));
    EXPECT_EQ(ulValue, 12u);
    // Writing must work as well while the damaged lines are in the file.
    EXPECT_TRUE(key.SetDword("Number", 13));
    EXPECT_TRUE(key.QueryDword("Number", ulValue));
    EXPECT_EQ(ulValue, 13u);
}

// These keys can be opened although the test creates nothing.
TEST_F(Registry, SystemValuesComeFromTheMachine)
{
    CRegKey cpu;
    ASSERT_TRUE(cpu.Open(RegRoot::LocalMachine, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"));
    uint32_t ulMhz = 0;
    // The speed differs between machines, so only its presence is checked.
    EXPECT_TRUE(cpu.QueryDword("~MHz", ulMhz));
    CRegKey os;
    ASSERT_TRUE(os.Open(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));
    std::string strName;
    ASSERT_TRUE(os.QueryString("ProductName", strName));
    EXPECT_EQ(strName, plat::GetOsName());
    EXPECT_FALSE(os.QueryString("Other", strName));
}
