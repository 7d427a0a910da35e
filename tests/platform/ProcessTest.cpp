#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"
#include "platform/Process.h"

TEST(Process, SettingsAndPaths)
{
    const std::string strName = UniqueName("KVX_TEST_SETTING");
    EXPECT_EQ(plat::GetSetting(strName.c_str(), "fallback"), "fallback");
    ASSERT_TRUE(plat::SetSetting(strName.c_str(), ""));
    EXPECT_EQ(plat::GetSetting(strName.c_str(), "fallback"), "fallback") << "empty counts as unset";
    ASSERT_TRUE(plat::SetSetting(strName.c_str(), "value"));
    EXPECT_EQ(plat::GetSetting(strName.c_str(), "fallback"), "value");

#if defined(_WIN32)
    // The Windows form is the native one: backslashes stay.
    EXPECT_EQ(plat::NativePath("C:\\dir\\sub\\J2534KVXZV.csv"), "C:\\dir\\sub\\J2534KVXZV.csv");
#else
    EXPECT_EQ(plat::NativePath("C:\\dir\\sub\\J2534KVXZV.csv"), "C:/dir/sub/J2534KVXZV.csv");
#endif
    EXPECT_EQ(plat::NativePath("/already/native"), "/already/native");
}

// The name that the loader looks for is the one the build gave the library
// made from the target kvx_platform_test_module.
TEST(Process, LibraryFileNameIsTheBuiltLibrarysName)
{
    const std::string strBuilt = std::filesystem::path(KVX_TEST_MODULE_PATH).filename().string();
    EXPECT_EQ(plat::LibraryFileName("kvx_platform_test_module"), strBuilt);
}

TEST(Process, CommandLineAndModulePathNameThisProgram)
{
    const std::string strExe = plat::GetModulePath(reinterpret_cast<const void*>(&plat::GetProcessId));
    ASSERT_FALSE(strExe.empty());
    EXPECT_NE(strExe.find("test_platform"), std::string::npos) << strExe;
    EXPECT_NE(plat::GetProcessCommandLine().find("test_platform"), std::string::npos);
    EXPECT_NE(plat::GetProcessId(), 0u);
    EXPECT_EQ(plat::GetModulePath(nullptr), "");
}

TEST(Process, ProductVersionMarker)
{
    CTempFolder folder;
    struct SCase {
        const char* pszName;
        std::string strContent;
        std::string strVersion;
    };
    const std::string strLong(99, '9');
    const std::string strBig(200000, 'x');
    const SCase kCases[] = {
        {"plain",
         std::string("\x7f"
                     "ELF junk KVX-PRODUCT-VERSION:5.00.12") +
             std::string(1, '\0') + "tail",
         "5.00.12"},
        {"none", "no marker here", ""},
        {"too_long", "KVX-PRODUCT-VERSION:" + strLong + std::string(1, '\0'), ""},
        {"at_end_without_nul", "KVX-PRODUCT-VERSION:1.2", "1.2"},
        {"across_block_border", strBig + "KVX-PRODUCT-VERSION:7.7.7" + std::string(1, '\0'), "7.7.7"},
    };
    for (const SCase& c : kCases) {
        const std::string strPath = folder.Str() + "/" + c.pszName;
        std::ofstream(strPath, std::ios::binary) << c.strContent;
        EXPECT_EQ(plat::GetFileProductVersion(strPath), c.strVersion) << c.pszName;
    }
    EXPECT_EQ(plat::GetFileProductVersion(folder.Str() + "/missing"), "");
}

TEST(Process, RunProcessCollectsOutputExitCodeAndTimeOut)
{
    plat::SProcessResult r = plat::RunProcess({"sh", "-c", "echo out; echo err 1>&2; exit 3"}, 5000);
    ASSERT_TRUE(r.bStarted);
    EXPECT_FALSE(r.bTimedOut);
    EXPECT_EQ(r.iExitCode, 3);
    EXPECT_NE(r.strOutput.find("out\n"), std::string::npos);
    EXPECT_NE(r.strOutput.find("err\n"), std::string::npos);

    // Arguments pass through untouched: no shell between.
    r = plat::RunProcess({"printf", "%s|", "a b", "$HOME", "*"}, 5000);
    EXPECT_EQ(r.strOutput, "a b|$HOME|*|");

    r = plat::RunProcess({"sleep", "20"}, 100);
    EXPECT_TRUE(r.bStarted);
    EXPECT_TRUE(r.bTimedOut);

    r = plat::RunProcess({"/nonexistent/program"}, 1000);
    EXPECT_FALSE(r.bStarted);
    EXPECT_FALSE(plat::RunProcess({}, 1000).bStarted);
}

// A program that ends while one it started keeps the output open: the call
// answers once the program itself ended, with what it wrote and its exit
// code, not only when the time is up.
TEST(Process, RunProcessEndsWithTheProgramNotWithItsOutput)
{
    plat::SProcessResult r = plat::RunProcess({"sh", "-c", "(sleep 5; echo late) & echo early; exit 4"}, 3000);
    ASSERT_TRUE(r.bStarted);
    EXPECT_FALSE(r.bTimedOut);
    EXPECT_EQ(r.iExitCode, 4);
    EXPECT_EQ(r.strOutput, "early\n");
}

TEST(Process, ChildProcessStopsAndWaits)
{
    plat::CChildProcess child;
    ASSERT_TRUE(child.Start({"sleep", "20"}));
    EXPECT_TRUE(child.IsRunning());
    int iExit = 0;
    EXPECT_FALSE(child.Wait(20, &iExit));
    EXPECT_EQ(child.Stop(2000), 128 + 15);  // ended by SIGTERM
    EXPECT_FALSE(child.IsRunning());

    ASSERT_TRUE(child.Start({"sh", "-c", "exit 4"}));
    EXPECT_TRUE(child.Wait(5000, &iExit));
    EXPECT_EQ(iExit, 4);
    EXPECT_FALSE(child.Start({"/nonexistent/program"}));
}

TEST(Process, LibraryLoadFailsWithText)
{
    plat::CLibrary lib;
    EXPECT_FALSE(lib.Load("/nonexistent/libnothing.so"));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_FALSE(lib.Error().empty());
    EXPECT_EQ(lib.Symbol("anything"), nullptr);
}

// A library loaded by path: its exports, its path and its embedded version.
TEST(Process, LibraryByPathWithVersion)
{
    plat::CLibrary lib;
    ASSERT_TRUE(lib.Load(KVX_TEST_MODULE_PATH)) << lib.Error();
    using AddFn = int (*)(int, int);
    auto pAdd = reinterpret_cast<AddFn>(lib.Symbol("KvxTestModuleAdd"));
    ASSERT_NE(pAdd, nullptr);
    EXPECT_EQ(pAdd(2, 3), 5);
    EXPECT_EQ(plat::GetModulePath(reinterpret_cast<const void*>(pAdd)), KVX_TEST_MODULE_PATH);
    EXPECT_EQ(plat::GetFileProductVersion(KVX_TEST_MODULE_PATH), "9.8.7-test");
    lib.Unload();
    EXPECT_FALSE(lib.IsLoaded());
}

TEST(Process, LibraryLoadsBySystemName)
{
    plat::CLibrary lib;
    if (!lib.Load("libm.so.6")) {
        GTEST_SKIP() << lib.Error();
    }
    EXPECT_NE(lib.Symbol("cos"), nullptr);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
    lib.Unload();
    EXPECT_FALSE(lib.IsLoaded());
}

TEST(Process, SystemFacts)
{
    EXPECT_FALSE(plat::GetCpuBrand().empty());
    EXPECT_GT(plat::GetInstalledMemoryKB(), 1024u);
    const std::string strOs = plat::GetOsName();
    EXPECT_FALSE(strOs.empty());
    EXPECT_EQ(strOs.find('"'), std::string::npos);
}
