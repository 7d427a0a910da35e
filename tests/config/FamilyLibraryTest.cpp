// The family library as the utility calls it, against the stand-in: version
// queries, the one-shot vendor commands and the firmware reads.
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "config/core/ConfigPaths.h"
#include "config/core/FamilyLibrary.h"
#include "config/core/VendorCommand.h"

using namespace configtest;

namespace {

class FamilyLibraryTest : public ::testing::Test {
protected:
    CConfigEnvironment m_env;
};

// Gives each result a name, so that a failed comparison prints words instead of a number. The
// switch has no default, which lets a compiler warn when a new enumerator is not handled; the
// question mark covers a value outside the list.
const char* ResultName(EVendorCommandResult eResult)
{
    switch (eResult) {
    case EVendorCommandResult::Done:
        return "Done";
    case EVendorCommandResult::LibraryMissing:
        return "LibraryMissing";
    case EVendorCommandResult::FunctionMissing:
        return "FunctionMissing";
    case EVendorCommandResult::OpenFailed:
        return "OpenFailed";
    case EVendorCommandResult::CommandFailed:
        return "CommandFailed";
    }
    return "?";
}

}  // namespace

TEST_F(FamilyLibraryTest, VersionQueryLoadsTheLibraryByPathAndAsksWithCapacity79)
{
    m_env.InstallLibrary("Fleetbridge32.dll");
    plat::SetSetting("KVX_FAMILY_VERSION", "5.4.3 build 2");
    std::string strVersion;
    ASSERT_EQ(EVersionQuery::Done, CFamilyLibrary::QueryVersion(CConfigPaths::FamilyLibraryPath(), strVersion));
    EXPECT_EQ("5.4.3 build 2", strVersion);
    // This one call is the whole log: the version is read without opening the adapter.
    EXPECT_EQ(std::vector<std::string>{"GetVersionStr 79"}, m_env.FamilyCalls());

    // A text longer than the capacity is cut, never overrun.
    plat::SetSetting("KVX_FAMILY_VERSION", std::string(200, 'v'));
    // From 200 characters 79 come back, so the capacity counts the characters of the text without
    // a closing zero.
    ASSERT_EQ(EVersionQuery::Done, CFamilyLibrary::QueryVersion(CConfigPaths::FamilyLibraryPath(), strVersion));
    EXPECT_EQ(std::string(79, 'v'), strVersion);

    // The forced status stays set for the query after this one as well. That query still ends as
    // LibraryMissing, because a library that cannot be loaded is never asked.
    plat::SetSetting("KVX_FAMILY_VERSION_STATUS", "3");
    EXPECT_EQ(EVersionQuery::TooSmall, CFamilyLibrary::QueryVersion(CConfigPaths::FamilyLibraryPath(), strVersion));
    EXPECT_EQ(EVersionQuery::LibraryMissing,
              CFamilyLibrary::QueryVersion(CConfigPaths::InSystemFolder("Absent.dll"), strVersion));
}

// Each one-shot command opens, sends (command, 0, 0) and closes; a failure
// sends nothing after it and still closes an opened adapter.
TEST_F(FamilyLibraryTest, OneShotCommandsRunInOrderAndReportHowTheyEnded)
{
    struct SCase {
        const char* pszName;
        const char* pszStandIn;  // null: no library
        const char* pszOpen;
        const char* pszCommand;
        uint32_t ulCommand;
        EVendorCommandResult eExpected;
        // The complete log, not a part of it. It is empty where Run gives up before the open: a
        // missing command function is noticed first, so no adapter is opened in vain.
        std::vector<std::string> vCalls;
    };
    const SCase cases[] = {
        {"discovery on",
         FAMILY_STANDIN_PATH,
         "",
         "",
         CFamilyLibrary::kDiscoveryOn,
         EVendorCommandResult::Done,
         {"PassThruOpen null", "ZelPassThruCommand 2 0 0", "PassThruClose 7"}},
        {"discovery off",
         FAMILY_STANDIN_PATH,
         "",
         "",
         CFamilyLibrary::kDiscoveryOff,
         EVendorCommandResult::Done,
         {"PassThruOpen null", "ZelPassThruCommand 3 0 0", "PassThruClose 7"}},
        {"QFM on",
         FAMILY_STANDIN_PATH,
         "",
         "",
         CFamilyLibrary::kQfmOn,
         EVendorCommandResult::Done,
         {"PassThruOpen null", "ZelPassThruCommand 4 0 0", "PassThruClose 7"}},
        {"QFM off refused",
         FAMILY_STANDIN_PATH,
         "",
         "7",
         CFamilyLibrary::kQfmOff,
         EVendorCommandResult::CommandFailed,
         {"PassThruOpen null", "ZelPassThruCommand 5 0 0", "PassThruClose 7"}},
        {"ERR_DEVICE_NOT_CONNECTED at open",
         FAMILY_STANDIN_PATH,
         "8",
         "",
         CFamilyLibrary::kQfmOn,
         EVendorCommandResult::OpenFailed,
         {"PassThruOpen null"}},
        {"no command function",
         FAMILY_STANDIN_PARTIAL_PATH,
         "",
         "",
         CFamilyLibrary::kQfmOn,
         EVendorCommandResult::FunctionMissing,
         {}},
        {"no library", nullptr, "", "", CFamilyLibrary::kQfmOn, EVendorCommandResult::LibraryMissing, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A new environment for each case, since the expected log holds only that case's calls and
        // the last case needs a system folder without the library.
        CConfigEnvironment env;
        if (c.pszStandIn != nullptr) {
            env.InstallLibrary("Fleetbridge32.dll", c.pszStandIn);
        }
        plat::SetSetting("KVX_FAMILY_OPEN", c.pszOpen);
        plat::SetSetting("KVX_FAMILY_COMMAND", c.pszCommand);
        EXPECT_STREQ(ResultName(c.eExpected),
                     ResultName(CVendorCommand::Run(CConfigPaths::FamilyLibraryPath(), c.ulCommand)));
        EXPECT_EQ(c.vCalls, env.FamilyCalls());
    }
}

TEST_F(FamilyLibraryTest, FirmwareReadsFillTheirTextsAndMissingFunctionsAreNotCalled)
{
    m_env.InstallLibrary("Fleetbridge32.dll");
    CFamilyLibrary library;
    ASSERT_TRUE(library.Load(CConfigPaths::FamilyLibraryPath()));
    uint32_t ulDeviceId = 0;
    // The id is returned through the argument; the reads below have to carry this 7.
    ASSERT_EQ(0, library.PassThruOpen(ulDeviceId));
    EXPECT_EQ(7U, ulDeviceId);
    std::string strFirmware;
    std::string strLibrary;
    std::string strApi;
    EXPECT_EQ(0, library.ReadVersion(ulDeviceId, strFirmware, strLibrary, strApi));
    EXPECT_EQ("FW 1.2.3", strFirmware);
    EXPECT_EQ("LIB 4.5.6", strLibrary);
    EXPECT_EQ("04.04", strApi);
    std::string strText;
    plat::SetSetting("KVX_FAMILY_READ_BL", "9");
    // The status 9 is passed on unchanged and the text is filled all the same, so success must be
    // judged by the return value and not by the text.
    EXPECT_EQ(9, library.ReadBLVersion(ulDeviceId, strText));
    EXPECT_EQ("BL 7.8", strText);
    plat::SetSetting("KVX_FAMILY_HW", "");
    EXPECT_EQ(0, library.ReadHWVersion(ulDeviceId, strText));
    EXPECT_EQ("HW C", strText);
    // Command takes no device id. The log below shows the command number, 0 for on and 1 for off,
    // followed by two zeros.
    EXPECT_EQ(0, library.Command(CFamilyLibrary::kLocateOn));
    EXPECT_EQ(0, library.Command(CFamilyLibrary::kLocateOff));
    library.PassThruClose(ulDeviceId);
    EXPECT_EQ((std::vector<std::string>{"PassThruOpen null", "PassThruReadVersion 7", "PassThruReadBLVersion 7",
                                        "PassThruReadHWVersion 7", "ZelPassThruCommand 0 0 0",
                                        "ZelPassThruCommand 1 0 0", "PassThruClose 7"}),
              m_env.FamilyCalls());

    m_env.InstallLibrary("Partial.dll", FAMILY_STANDIN_PARTIAL_PATH);
    CFamilyLibrary partial;
    // Load succeeds although functions are missing. HasCommandFunctions tells beforehand, and a
    // call to an absent function returns kMissingFunction.
    ASSERT_TRUE(partial.Load(CConfigPaths::InSystemFolder("Partial.dll")));
    EXPECT_FALSE(partial.HasCommandFunctions());
    EXPECT_EQ(CFamilyLibrary::kMissingFunction, partial.Command(CFamilyLibrary::kQfmOn));
    EXPECT_EQ(CFamilyLibrary::kMissingFunction, partial.GetVersionStr(strText));
}

TEST(VendorCommandTextTest, NotFoundTextNamesTheAdapterThreeTimes)
{
    const std::string strText = CVendorCommand::NotFoundText();
    // Position 0 means the text starts with this sentence, which holds two of the three names.
    EXPECT_EQ(0U, strText.find("Could not find KVX ZV. Please power cycle the KVX ZV and try again.\n\n"));
    EXPECT_NE(std::string::npos, strText.find("1) KVX ZV is connected to your PC and is powered.\n"));
    // A placeholder left in the text would mean that a name was not filled in.
    EXPECT_EQ(std::string::npos, strText.find("%s"));
}
