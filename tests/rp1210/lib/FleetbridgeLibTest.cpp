// libfleetbridge.so loaded as an RP1210 application loads it: what its
// application object reads from the vendor INI at load, and the exports that
// answer without a client (error texts, versions, the refusals of the
// client exports).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "FleetbridgeLibFixture.h"
#include "rp1210/RP1210Codes.h"

namespace {

using fleetbridgelibtest::FleetbridgeLibFixture;

// Checks the library's answers that need no connected client. The tests call the export pointers
// that the fixture holds and compare both the return code and the caller's buffers, which are
// filled beforehand so that a missing or unwanted write shows. The last test instead rewrites the
// fixture's INI map and reloads the library for each case, judging the settings by whether a
// folder appears on disk.
constexpr int16_t kNoSubError = -1;

// The longest text expected here has 63 characters, so 80 bytes hold it with its terminator.
constexpr size_t kTextSize = 80;

TEST_F(FleetbridgeLibFixture, ErrorTextsOfBothExportsTranslateTheCallersCode)
{
    // A fatal check, because a call through a null export pointer would crash the whole test
    // program.
    ASSERT_NE(GetErrorMsg, nullptr);
    ASSERT_NE(GetLastErrorMsg, nullptr);
    const char* const kNonstandard = "Another application already has the baud rate set non-standard.";
    // Result and text are separate expectations: a code that is not found still gets a text. 0 and
    // 127 give "indicates no error", the other unfound codes "Undefined error".
    struct {
        int16_t nCode;
        int16_t nResult;
        const char* pszText;
    } const cases[] = {
        {ERR_HARDWARE_NOT_RESPONDING, RP1210_NO_ERRORS,
         "indicates that the device hardware interface is not responding."},
        {ERR_CAN_BAUD_SET_NONSTANDARD, RP1210_NO_ERRORS, kNonstandard},
        {ERR_J1708_BAUD_SET_NONSTANDARD, RP1210_NO_ERRORS, kNonstandard},
        {0, ERR_CODE_NOT_FOUND, "indicates no error"},
        {127, ERR_CODE_NOT_FOUND, "indicates no error"},
        {ERR_TXMESSAGE_STATUS, ERR_CODE_NOT_FOUND, "Undefined error"},
        {ERR_J1850_BAUD_SET_NONSTANDARD, ERR_CODE_NOT_FOUND, "Undefined error"},
        {1000, ERR_CODE_NOT_FOUND, "Undefined error"},
        {-5, ERR_CODE_NOT_FOUND, "Undefined error"},
    };
    for (const auto& c : cases) {
        char szText[kTextSize];
        // The fill leaves no terminator in the buffer, so a match needs both the text and its end
        // written by this call.
        std::memset(szText, 'x', sizeof(szText));
        EXPECT_EQ(GetErrorMsg(c.nCode, szText), c.nResult) << "code " << c.nCode;
        EXPECT_STREQ(szText, c.pszText) << "code " << c.nCode;

        std::memset(szText, 'x', sizeof(szText));
        // Any start value other than -1 would do; it proves that the export overwrites the
        // sub-error.
        int32_t lSubError = 77;
        EXPECT_EQ(GetLastErrorMsg(c.nCode, &lSubError, szText), c.nResult) << "code " << c.nCode;
        EXPECT_STREQ(szText, c.pszText) << "code " << c.nCode;
        EXPECT_EQ(lSubError, kNoSubError) << "code " << c.nCode;
    }
    int32_t lSubError = 77;
    EXPECT_EQ(GetErrorMsg(ERR_HARDWARE_NOT_RESPONDING, nullptr), ERR_INVALID_COMMAND);
    EXPECT_EQ(GetLastErrorMsg(ERR_HARDWARE_NOT_RESPONDING, &lSubError, nullptr), ERR_INVALID_COMMAND);
    EXPECT_EQ(lSubError, kNoSubError) << "set also when the export refuses";
}

TEST_F(FleetbridgeLibFixture, ReadVersionGivesTheLibraryAndApiVersions)
{
    ASSERT_NE(ReadVersion, nullptr);
    char szDllMajor[8] = {0}, szDllMinor[8] = {0}, szApiMajor[8] = {0}, szApiMinor[8] = {0};
    ReadVersion(szDllMajor, szDllMinor, szApiMajor, szApiMinor);
    EXPECT_STREQ(szDllMajor, "3");
    EXPECT_STREQ(szDllMinor, "5") << "the minor version without its leading 0";
    EXPECT_STREQ(szApiMajor, "5");
    EXPECT_STREQ(szApiMinor, "0");

    // One buffer stands in for all three outputs, so a write through any of them would change the
    // "-".
    char szUntouched[8] = "-";
    ReadVersion(szUntouched, szUntouched, nullptr, szUntouched);
    EXPECT_STREQ(szUntouched, "-") << "nothing is written when a buffer is missing";
}

TEST_F(FleetbridgeLibFixture, ClientExportsRefuseClientsThatDoNotExist)
{
    ASSERT_NE(ClientDisconnect, nullptr);
    // Ids on both sides of the 0 to 127 range, with no client connected by this test.
    const int16_t anClientIDs[] = {0, 1, 127, 128, 200, -1};
    for (int16_t nClientID : anClientIDs) {
        SCOPED_TRACE("client " + std::to_string(nClientID));
        char acInfo[256] = {0};
        char acApi[16] = {0}, acDll[16] = {0}, acFirmware[80] = {0};
        EXPECT_EQ(ClientDisconnect(nClientID), ERR_INVALID_CLIENT_ID);
        EXPECT_EQ(GetHardwareStatus(nClientID, acInfo, 64, 0), ERR_INVALID_CLIENT_ID);
        EXPECT_EQ(GetHardwareStatusEx(nClientID, acInfo), ERR_INVALID_CLIENT_ID);
        EXPECT_EQ(ReadDetailedVersion(nClientID, acApi, acDll, acFirmware), ERR_INVALID_CLIENT_ID);
        EXPECT_EQ(ReadSerialNumber(nClientID, acFirmware), ERR_INVALID_CLIENT_ID);
        // Both pointers are null, yet the client error is expected: here the id is judged first,
        // unlike the missing buffers below.
        EXPECT_EQ(Ioctl(nClientID, 1, nullptr, nullptr), ERR_INVALID_CLIENT_ID);
    }
    // A missing buffer is refused before the client.
    char acText[80] = {0};
    EXPECT_EQ(GetHardwareStatus(0, nullptr, 64, 0), ERR_INVALID_COMMAND);
    EXPECT_EQ(GetHardwareStatusEx(0, nullptr), ERR_INVALID_COMMAND);
    EXPECT_EQ(ReadDetailedVersion(0, acText, nullptr, acText), ERR_INVALID_COMMAND);
    EXPECT_EQ(ReadSerialNumber(0, nullptr), ERR_INVALID_COMMAND);
}

TEST_F(FleetbridgeLibFixture, EachLoadReadsTheVendorIniAgain)
{
    // The level decides, not the mode: level 1 makes the folder with mode 0, level 5 makes none
    // with mode 1.
    struct {
        const char* pszLevel;
        const char* pszMode;
        bool bTraceFolder;
    } const cases[] = {{"2", "1", true}, {"5", "1", false}, {"1", "0", true}, {"0", "0", false}};
    // Numbers a separate folder for each case, so one left by traces0 cannot satisfy the check for
    // traces1.
    int iCase = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("DebugLevel ") + c.pszLevel + " DebugMode " + c.pszMode);
        // Unloading comes first because a library still loaded would not go through its load step
        // again and would keep the previous case's settings.
        UnloadLibrary();
        // The folder of DebugFile is made at load when the level asks for a
        // trace log (one level of it).
        const std::string strFolder = m_folder.Path("traces" + std::to_string(iCase++));
        // The folder check passes only if the library takes the part before the backslash as the
        // directory.
        m_mapVendorIni["DebugFile"] = strFolder + "\\RP1210.csv";
        m_mapVendorIni["DebugLevel"] = c.pszLevel;
        m_mapVendorIni["DebugMode"] = c.pszMode;
        WriteVendorIni();
        LoadLibrary();
        EXPECT_EQ(std::filesystem::is_directory(strFolder), c.bTraceFolder);
    }
}

}  // namespace
