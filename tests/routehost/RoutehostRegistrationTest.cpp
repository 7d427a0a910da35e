// The registration switches write and remove Routehost's identities.
#include <gtest/gtest.h>

#include <filesystem>

#include "RoutehostTestSupport.h"
#include "platform/LocalServer.h"
#include "platform/Registry.h"
#include "routehost/RoutehostModule.h"

namespace {

using rhtest::CRoutehostEnvironment;

const std::string kClasses = "Software\\Classes\\";
const std::string kClsid = "{72985842-BED4-44B8-A3B0-256B091D7FBA}";

// One registry value that registration must write; a key with several values has one row for each.
struct SExpectedValue {
    const char* pszKey;    // below Software\Classes
    const char* pszValue;  // "" the default value
    const char* pszText;   // null: the program's path
    // Unregistration is checked by key and not by value, so rows that name the same key must agree
    // here, as the two AppID rows do.
    bool bStays;           // unregistration leaves it
};

// The table is walked twice: after registration each row's value is compared, after unregistration
// each row's key must be gone or still there.
const SExpectedValue kExpected[] = {
    {"CLSID\\{72985842-BED4-44B8-A3B0-256B091D7FBA}", "", "Zel_RouterManager Class", false},
    {"CLSID\\{72985842-BED4-44B8-A3B0-256B091D7FBA}\\LocalServer32", "", nullptr, false},
    {"CLSID\\{72985842-BED4-44B8-A3B0-256B091D7FBA}\\LocalServer32", "AppID", "{998FB30C-F5AE-41b8-B7C9-A8D1CA5E0010}",
     false},
    {"CLSID\\{72985842-BED4-44B8-A3B0-256B091D7FBA}\\ProgID", "", "Routehost.Zel_RouterManager.1", false},
    {"CLSID\\{72985842-BED4-44B8-A3B0-256B091D7FBA}\\VersionIndependentProgID", "", "Routehost.Zel_RouterManager",
     false},
    {"CLSID\\{72985842-BED4-44B8-A3B0-256B091D7FBA}\\TypeLib", "", "{E87FCCBE-FF31-413C-AD97-D103998C2A58}", false},
    {"Routehost.Zel_RouterManager.1", "", "Zel_RouterManager Class", false},
    {"Routehost.Zel_RouterManager.1\\CLSID", "", "{72985842-BED4-44B8-A3B0-256B091D7FBA}", false},
    {"Routehost.Zel_RouterManager", "", "Zel_RouterManager Class", false},
    {"Routehost.Zel_RouterManager\\CLSID", "", "{72985842-BED4-44B8-A3B0-256B091D7FBA}", false},
    {"Routehost.Zel_RouterManager\\CurVer", "", "Routehost.Zel_RouterManager.1", false},
    {"AppID\\{998FB30C-F5AE-41b8-B7C9-A8D1CA5E0010}", "", "Routehost", true},
    {"AppID\\{998FB30C-F5AE-41b8-B7C9-A8D1CA5E0010}", "RunAs", "Interactive User", true},
    {"AppID\\Routehost.EXE", "AppID", "{998FB30C-F5AE-41b8-B7C9-A8D1CA5E0010}", false},
    {"Interface\\{60EDCEED-C2E9-499B-A49C-F3CE8AFF24DE}", "", "IZel_RouterManager", false},
    {"Interface\\{60EDCEED-C2E9-499B-A49C-F3CE8AFF24DE}\\TypeLib", "", "{E87FCCBE-FF31-413C-AD97-D103998C2A58}", false},
    // What the automation marshaller needs to carry the dual interface.
    {"Interface\\{60EDCEED-C2E9-499B-A49C-F3CE8AFF24DE}\\TypeLib", "Version", "1.0", false},
    {"Interface\\{60EDCEED-C2E9-499B-A49C-F3CE8AFF24DE}\\ProxyStubClsid32", "",
     "{00020424-0000-0000-C000-000000000046}", false},
    {"TypeLib\\{E87FCCBE-FF31-413C-AD97-D103998C2A58}\\1.0", "", "Routehost 1.0 Type Library", false},
    // The type library's locale 0x409 and the program's platform (win64 for
    // a 64-bit program) name the key of its file; the language-neutral
    // locale names it too.
    {sizeof(void*) == 8 ? "TypeLib\\{E87FCCBE-FF31-413C-AD97-D103998C2A58}\\1.0\\409\\win64"
                        : "TypeLib\\{E87FCCBE-FF31-413C-AD97-D103998C2A58}\\1.0\\409\\win32",
     "", nullptr, false},
    {sizeof(void*) == 8 ? "TypeLib\\{E87FCCBE-FF31-413C-AD97-D103998C2A58}\\1.0\\0\\win64"
                        : "TypeLib\\{E87FCCBE-FF31-413C-AD97-D103998C2A58}\\1.0\\0\\win32",
     "", nullptr, false},
};

// Keys that unregistration leaves: parents that other programs share.
const char* const kSharedParents[] = {"CLSID", "AppID", "Interface", "TypeLib"};

// A key counts as existing when it can be opened, whatever values it holds; the path is relative
// to Software\Classes in the given root.
bool KeyExists(plat::RegRoot eRoot, const std::string& strPath)
{
    plat::CRegKey key;
    return key.Open(eRoot, kClasses + strPath);
}

struct SSwitchCase {
    const char* pszName;
    const char* pszRegister;
    const char* pszUnregister;
    plat::RegRoot eRoot;   // where the switches write
    plat::RegRoot eOther;  // left alone
};

// GoogleTest finds this overload by argument-dependent lookup and prints the two switches instead
// of the raw bytes of the structure.
void PrintTo(const SSwitchCase& c, std::ostream* pStream)
{
    *pStream << c.pszRegister << " / " << c.pszUnregister;
}

// WithParamInterface adds just the parameter, because the environment class already brings the
// GoogleTest fixture; TestWithParam would bring a second one.
class CRegistrationTest : public CRoutehostEnvironment, public ::testing::WithParamInterface<SSwitchCase> {};

// Registers through the real program, compares the registry with the table, registers again over a
// planted key, then unregisters and looks at what is left. The switches run in a separate process,
// so the registry is the sole evidence besides exit code and output.
TEST_P(CRegistrationTest, WritesAndRemovesTheIdentities)
{
    const SSwitchCase& c = GetParam();
    const plat::SProcessResult reg = rhtest::RunRoutehost(c.pszRegister);
    ASSERT_TRUE(reg.bStarted);
    ASSERT_EQ(reg.iExitCode, 0) << reg.strOutput;

    for (const SExpectedValue& expected : kExpected) {
        plat::CRegKey key;
        ASSERT_TRUE(key.Open(c.eRoot, kClasses + expected.pszKey)) << expected.pszKey;
        std::string strText;
        ASSERT_TRUE(key.QueryString(expected.pszValue, strText)) << expected.pszKey << " " << expected.pszValue;
        if (expected.pszText != nullptr) {
            EXPECT_EQ(strText, expected.pszText) << expected.pszKey;
        } else {
            // The comparison asks whether both paths name the same file, so a different spelling
            // of the program's path still passes.
            EXPECT_TRUE(std::filesystem::equivalent(strText, rhtest::RoutehostPath())) << strText;
        }
        // The switches must write to one root alone: a per-user registration leaves the machine's
        // classes untouched, and the reverse.
        EXPECT_FALSE(KeyExists(c.eOther, expected.pszKey)) << expected.pszKey;
    }
    // This key is checked for existence alone, so it has no row in the table, where each row needs
    // a value.
    EXPECT_TRUE(KeyExists(c.eRoot, "CLSID\\" + kClsid + "\\Programmable"));
    std::string strProgram;
    // The lookup takes no root, so it must find the program whether the machine's or the user's
    // classes were written.
    ASSERT_TRUE(plat::FindLocalServerProgram(kClsid, strProgram));
    EXPECT_TRUE(std::filesystem::equivalent(strProgram, rhtest::RoutehostPath()));

    // A second registration writes the class key afresh.
    {
        // The planted key is in neither the table nor the program's own set. If the second
        // registration merely overwrote its values, Stray would survive. The block ends the key
        // object before the program runs again.
        plat::CRegKey stray;
        ASSERT_TRUE(stray.Create(c.eRoot, kClasses + "CLSID\\" + kClsid + "\\Stray"));
    }
    ASSERT_EQ(rhtest::RunRoutehost(c.pszRegister).iExitCode, 0);
    EXPECT_FALSE(KeyExists(c.eRoot, "CLSID\\" + kClsid + "\\Stray"));
    // The fresh class key must be filled again and not just emptied.
    EXPECT_TRUE(KeyExists(c.eRoot, "CLSID\\" + kClsid + "\\Programmable"));

    const plat::SProcessResult unreg = rhtest::RunRoutehost(c.pszUnregister);
    ASSERT_EQ(unreg.iExitCode, 0) << unreg.strOutput;
    for (const SExpectedValue& expected : kExpected) {
        // For the LocalServer32 rows the key must be gone, while the AppID key with the RunAs
        // value must still open.
        EXPECT_EQ(KeyExists(c.eRoot, expected.pszKey), expected.bStays) << expected.pszKey;
    }
    // Removing a parent here would take the registrations of other programs with it.
    for (const char* pszParent : kSharedParents) {
        EXPECT_TRUE(KeyExists(c.eRoot, pszParent)) << pszParent;
    }
    // Just the return value counts here; strProgram may still hold the path from the earlier
    // lookup.
    EXPECT_FALSE(plat::FindLocalServerProgram(kClsid, strProgram));
}

// The cases cover both marks, mixed letter case and both roots. In each, eOther is the root that
// eRoot is not, which the check for untouched classes relies on.
INSTANTIATE_TEST_SUITE_P(Switches, CRegistrationTest,
                         ::testing::Values(SSwitchCase{"Slash", "/RegServer", "/UnregServer",
                                                       plat::RegRoot::LocalMachine, plat::RegRoot::CurrentUser},
                                           SSwitchCase{"DashAnyCase", "-regserver", "-UNREGSERVER",
                                                       plat::RegRoot::LocalMachine, plat::RegRoot::CurrentUser},
                                           SSwitchCase{"PerUser", "-RegServerPerUser", "/unregserverperuser",
                                                       plat::RegRoot::CurrentUser, plat::RegRoot::LocalMachine}),
                         [](const ::testing::TestParamInfo<SSwitchCase>& paramInfo) {
                             // The name becomes the last part of the test's name, as in
                             // Switches/CRegistrationTest.WritesAndRemovesTheIdentities/PerUser,
                             // so it must be unique and hold just letters, digits or underscores.
                             return std::string(paramInfo.param.pszName);
                         });

// The registration names the program itself as the file of the type library
// (TypeLib\{libid}\1.0\409\win64 or win32): the program must hold that library, with
// the dual interface's methods at their dispatch ids.
TEST(RoutehostTypeLibrary, TheProgramHoldsTheLibraryOfItsDualInterface)
{
#if !defined(_WIN32)
    // The skip returns from the test at run time; the code below is still compiled on other
    // platforms.
    GTEST_SKIP() << "programs carry no type library outside Windows";
#endif
    plat::STypeLibraryInterface info;
    ASSERT_TRUE(
        plat::ReadTypeLibraryInterface(rhtest::RoutehostPath(), "{60EDCEED-C2E9-499B-A49C-F3CE8AFF24DE}", info));
    // Library id and version must agree with the registered TypeLib key, whose path ends in this
    // id and 1.0; a mismatch would make the registration point to a library that the program does
    // not hold.
    EXPECT_EQ(info.strLibid, "{E87FCCBE-FF31-413C-AD97-D103998C2A58}");
    EXPECT_EQ(info.usMajor, 1);
    EXPECT_EQ(info.usMinor, 0);
    EXPECT_TRUE(info.bDual);
    // The count is asserted and not just expected, because the loop below indexes two elements.
    ASSERT_EQ(info.vMethods.size(), 2u);
    // The order matters, since entry i is compared with method i of the library.
    const struct {
        uint32_t ulDispId;
        const char* pszName;
        const char* pszHelp;
    } kMethods[] = {{1, "Start", "Start Manager"}, {2, "Stop", "Stop Router Manager"}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(info.vMethods[i].ulDispId, kMethods[i].ulDispId) << i;
        EXPECT_EQ(info.vMethods[i].strName, kMethods[i].pszName) << i;
        EXPECT_EQ(info.vMethods[i].strHelp, kMethods[i].pszHelp) << i;
    }
    // Another interface is not in it.
    EXPECT_FALSE(
        plat::ReadTypeLibraryInterface(rhtest::RoutehostPath(), "{00020400-0000-0000-C000-000000000046}", info));
}

// A switch needs one mark, a dash or a slash, and its complete name in any letter case. Thus
// RegServer without a mark, --RegServer with two and /RegServe cut short all fall back to running
// the server.
TEST(RoutehostCommandLine, SwitchesNeedTheirMarkAndTheWholeName)
{
    using EAction = CRoutehostModule::EAction;
    // Two rows hold two arguments: -Embedding is passed over and the switch after it still counts,
    // and of two switches the first decides, so -unregserverperuser wins over the /RegServer that
    // follows.
    const struct {
        std::vector<std::string> vArgs;
        EAction eAction;
    } cases[] = {
        {{}, EAction::RunServer},
        {{"-Embedding"}, EAction::RunServer},
        {{"RegServer"}, EAction::RunServer},
        {{"--RegServer"}, EAction::RunServer},
        {{"/RegServe"}, EAction::RunServer},
        {{"/REGSERVER"}, EAction::RegServer},
        {{"-Embedding", "-UnregServer"}, EAction::UnregServer},
        {{"/RegServerPerUser"}, EAction::RegServerPerUser},
        {{"-unregserverperuser", "/RegServer"}, EAction::UnregServerPerUser},
    };
    for (const auto& c : cases) {
        // The message names the last argument; the empty row needs its own text because back() on
        // an empty vector is undefined.
        EXPECT_EQ(CRoutehostModule::ParseCommandLine(c.vArgs), c.eAction)
            << (c.vArgs.empty() ? std::string("(none)") : c.vArgs.back());
    }
}

}  // namespace
