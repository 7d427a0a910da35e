/*
 * Checks reading, listing, writing and deleting entries of INI files through the plat profile
 * calls. SetUp first points KVX_WINDOWS_DIR at a temporary folder and then writes Orvane.ini
 * there, so a bare file name leads to that folder. Reads of single values go mostly through Read,
 * which also checks the returned count and the end of the buffer. The expected values rest on the
 * exact text SetUp writes, including its blanks, quotes and repeated section.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "TempFolder.h"
#include "platform/Process.h"
#include "platform/Profile.h"

namespace {

// Each test gets its own folder and a newly written file, so what the write test changes does not
// reach the others.
class Profile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(plat::SetSetting("KVX_WINDOWS_DIR", m_folder.Str()));
        // Binary mode keeps the line ends exactly as spelled here. The stream is a temporary that
        // closes at the end of the statement, so the file is complete before a test reads it.
        std::ofstream(m_folder.Path() / "Orvane.ini", std::ios::binary)
            << "; recorder settings\r\n"
               "[Installation]\r\n"
               "Directory = C:\\Halden Group Products\\Orvane  \r\n"
               "Quoted=\"  spaced  \"\r\n"
               "Single='x'\r\n"
               "Mismatched=\"x'\r\n"
               "Empty=\r\n"
               "Number= -42abc\r\n"
               "Hex=0x1F\r\n"
               "Eq=a=b\r\n"
               "\r\n"
               "[Logging]\r\n"
               "MaxKB=2048\r\n"
               "[installation]\r\n"
               "Directory=second section of the same name is ignored\r\n";
    }

    // Reads one value and returns exactly as many characters as the call reported. The count
    // leaves out the terminator, which is why it must equal strlen.
    std::string Read(const char* pszSection, const char* pszKey, const char* pszDefault, uint32_t ulSize = 260,
                     uint32_t* pulCount = nullptr)
    {
        // One byte more than the call is told about: the '#' in it must survive.
        std::vector<char> buffer(ulSize + 1, '#');
        const uint32_t ulCount =
            plat::ReadProfileText(pszSection, pszKey, pszDefault, buffer.data(), ulSize, "Orvane.ini");
        if (pulCount) {
            *pulCount = ulCount;
        }
        EXPECT_EQ(buffer[ulSize], '#') << "wrote past the buffer";
        // With size 0 there is no room for a terminator, so strlen would have nothing to stop at.
        if (ulSize > 0) {
            EXPECT_EQ(std::strlen(buffer.data()), ulCount);
        }
        return std::string(buffer.data(), ulCount);
    }

    CTempFolder m_folder;
};

}  // namespace

TEST_F(Profile, ValuesDefaultsAndCase)
{
    EXPECT_EQ(plat::GetWindowsFolder(), m_folder.Str());
    struct SCase {
        const char* pszSection;
        const char* pszKey;
        const char* pszDefault;
        const char* pszExpected;
    };
    // Names match without regard to case or outer blanks. One matching pair of quotes is removed
    // and the blanks inside stay, while an unmatched pair is kept. A key with an empty value gives
    // the empty text, not the default. A default loses its trailing blanks, and a null one counts
    // as empty. Only the first equals sign separates, so Eq gives a=b.
    const SCase kCases[] = {
        {"Installation", "Directory", "dflt", "C:\\Halden Group Products\\Orvane"},
        {"INSTALLATION", "directory", "dflt", "C:\\Halden Group Products\\Orvane"},
        {"  Installation ", " Directory", "dflt", "C:\\Halden Group Products\\Orvane"},
        {"Installation", "Quoted", "", "  spaced  "},
        {"Installation", "Single", "", "x"},
        {"Installation", "Mismatched", "", "\"x'"},
        {"Installation", "Empty", "dflt", ""},
        {"Installation", "Eq", "", "a=b"},
        {"Installation", "Missing", "dflt", "dflt"},
        {"Installation", "Missing", "trailing   ", "trailing"},
        {"Installation", "Missing", nullptr, ""},
        {"Nowhere", "Directory", "C:\\Halden Group Products\\Orvane", "C:\\Halden Group Products\\Orvane"},
        {"Logging", "MaxKB", "1024", "2048"},
        {"Logging", "Directory", "dflt", "dflt"},
    };
    for (const SCase& c : kCases) {
        EXPECT_EQ(Read(c.pszSection, c.pszKey, c.pszDefault), c.pszExpected) << "[" << c.pszSection << "] " << c.pszKey;
    }

    char szBuffer[16];
    // A missing file gives the default, here four characters.
    EXPECT_EQ(plat::ReadProfileText("Installation", "Directory", "dflt", szBuffer, sizeof(szBuffer), "missing.ini"),
              4u);
    EXPECT_STREQ(szBuffer, "dflt");
    // A bare name matches the file without regard to case.
    EXPECT_EQ(plat::ReadProfileText("Logging", "MaxKB", "", szBuffer, sizeof(szBuffer), "ORVANE.INI"), 4u);
    EXPECT_STREQ(szBuffer, "2048");
}

TEST_F(Profile, ResultsAreCutToTheBuffer)
{
    struct SCase {
        const char* pszKey;
        const char* pszDefault;
        uint32_t ulSize;
        uint32_t ulCount;
        const char* pszExpected;
    };
    // The directory has 31 characters. Size 32 just holds it with its terminator, while size 31
    // returns 30 and loses the last letter. Size 1 has room only for the terminator. Defaults are
    // cut in the same way.
    const SCase kCases[] = {
        {"Directory", "", 8, 7, "C:\\Halde"},
        {"Directory", "", 1, 0, ""},
        {"Directory", "", 33, 31, "C:\\Halden Group Products\\Orvane"},
        {"Directory", "", 32, 31, "C:\\Halden Group Products\\Orvane"},
        {"Directory", "", 31, 30, "C:\\Halden Group Products\\Orvan"},
        {"Missing", "longer default", 5, 4, "long"},
    };
    for (const SCase& c : kCases) {
        // No row expects 99, so a count that was not stored would show.
        uint32_t ulCount = 99;
        const std::string strValue = Read("Installation", c.pszKey, c.pszDefault, c.ulSize, &ulCount);
        EXPECT_EQ(ulCount, c.ulCount) << c.pszKey << " size " << c.ulSize;
        // The expected text is cut to the expected count too: with size 8 the first row compares
        // the seven characters C:\Hald.
        EXPECT_EQ(strValue, std::string(c.pszExpected).substr(0, c.ulCount));
    }
    EXPECT_EQ(plat::ReadProfileText("Installation", "Directory", "", nullptr, 0, "Orvane.ini"), 0u);
}

TEST_F(Profile, ListsOfSectionsAndKeys)
{
    char szBuffer[64];
    // Without section and key the call lists the section names, each with its terminator, and one
    // more terminator ends the list. The count leaves out that last one: 13 + 8 + 13 = 34, so 35
    // characters are compared. The repeated section is listed too, in its own spelling.
    uint32_t ulCount = plat::ReadProfileText(nullptr, nullptr, "", szBuffer, sizeof(szBuffer), "Orvane.ini");
    EXPECT_EQ(std::string(szBuffer, ulCount + 1), std::string("Installation\0Logging\0installation\0", 35));
    // A section without a key lists its key names. MaxKB and its terminator count 6.
    ulCount = plat::ReadProfileText("logging", nullptr, "", szBuffer, sizeof(szBuffer), "Orvane.ini");
    EXPECT_EQ(std::string(szBuffer, ulCount + 1), std::string("MaxKB\0\0", 7));
    // Cut: the list ends with two terminators and answers size - 2.
    ulCount = plat::ReadProfileText(nullptr, nullptr, "", szBuffer, 10, "Orvane.ini");
    EXPECT_EQ(ulCount, 8u);
    EXPECT_EQ(std::string(szBuffer, 10), std::string("Installa\0\0", 10));
}

TEST_F(Profile, NumbersAndDefaults)
{
    struct SCase {
        const char* pszKey;
        int32_t lDefault;
        int32_t lExpected;
    };
    // Reading stops at the first character that is not part of the number, so -42abc gives -42,
    // and 0x1F is read as hexadecimal. Text without a number gives 0, while an empty or missing
    // value gives the default.
    const SCase kCases[] = {
        {"Number", 5, -42}, {"Hex", 5, 31}, {"Directory", 5, 0}, {"Empty", 5, 5}, {"Missing", 1024, 1024},
    };
    for (const SCase& c : kCases) {
        EXPECT_EQ(plat::ReadProfileInt("Installation", c.pszKey, c.lDefault, "Orvane.ini"), c.lExpected) << c.pszKey;
    }
}

TEST_F(Profile, WriteReplacesAddsAndDeletes)
{
    // The four writes replace a value despite other case, add a key, add a section, and delete a
    // key by passing a null value.
    ASSERT_TRUE(plat::WriteProfileText("LOGGING", "maxkb", "4096", "Orvane.ini"));
    ASSERT_TRUE(plat::WriteProfileText("Logging", "NewKey", "new", "Orvane.ini"));
    ASSERT_TRUE(plat::WriteProfileText("Fresh", "Key", " padded ", "Orvane.ini"));
    ASSERT_TRUE(plat::WriteProfileText("Installation", "Quoted", nullptr, "Orvane.ini"));
    EXPECT_EQ(Read("Logging", "MaxKB", ""), "4096");
    EXPECT_EQ(Read("Logging", "NewKey", ""), "new");
    EXPECT_EQ(Read("Fresh", "Key", ""), "padded");
    EXPECT_EQ(Read("Installation", "Quoted", "gone"), "gone");
    EXPECT_EQ(Read("Installation", "Directory", ""), "C:\\Halden Group Products\\Orvane") << "the rest is kept";

    // A null key deletes the whole section, but only the first of that name. The later one, hidden
    // until now, then answers the read.
    ASSERT_TRUE(plat::WriteProfileText("Installation", nullptr, nullptr, "Orvane.ini"));
    EXPECT_EQ(Read("Installation", "Directory", "gone"), "second section of the same name is ignored");

    // A new file in the Windows folder, and a file named by path.
    ASSERT_TRUE(plat::WriteProfileText("S", "K", "V", "new.ini"));
    // The folder sub does not exist yet, so the write has to create it.
    const std::string strPath = m_folder.Str() + "/sub/other.ini";
    ASSERT_TRUE(plat::WriteProfileText("S", "K", "W", strPath.c_str()));
    char szBuffer[8];
    plat::ReadProfileText("s", "k", "", szBuffer, sizeof(szBuffer), "new.ini");
    EXPECT_STREQ(szBuffer, "V");
    // Both files use the same section and key, so the different values show that the two are kept
    // apart.
    plat::ReadProfileText("s", "k", "", szBuffer, sizeof(szBuffer), strPath.c_str());
    EXPECT_STREQ(szBuffer, "W");
    EXPECT_FALSE(plat::WriteProfileText(nullptr, "K", "V", "new.ini"));
}
