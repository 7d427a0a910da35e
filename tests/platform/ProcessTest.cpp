#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ChildOutput.h"
#include "TempFolder.h"
#include "platform/Process.h"
#include "platform/Time.h"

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

namespace {

// The exit code of a program that CChildProcess::Stop ended: by SIGTERM, or
// on Windows the console break's (asked, or killed where no console is shared).
#if defined(_WIN32)
const int kStoppedExitCode = static_cast<int>(0xC000013Au);
#else
const int kStoppedExitCode = 128 + 15;
#endif

// The exit code of a program that was asked to end and was killed when it did
// not: by SIGKILL, or on Windows the same code as above.
#if defined(_WIN32)
const int kKilledExitCode = static_cast<int>(0xC000013Au);
#else
const int kKilledExitCode = 128 + 9;
#endif

// How a program that CChildProcess::Stop asked learns it was asked.
#if defined(_WIN32)
const char* const kStopCause = "stop request";
#else
const char* const kStopCause = "signal 15";
#endif

std::string FileLines(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return OutputLines(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

}  // namespace

TEST(Process, RunProcessCollectsOutputExitCodeAndTimeOut)
{
    plat::SProcessResult r = plat::RunProcess({KVX_CHILD_PROGRAM_PATH, "exit", "3", "out", "err"}, 10000);
    ASSERT_TRUE(r.bStarted);
    EXPECT_FALSE(r.bTimedOut);
    EXPECT_EQ(r.iExitCode, 3);
    EXPECT_NE(OutputLines(r.strOutput).find("out\n"), std::string::npos) << r.strOutput;
    EXPECT_NE(OutputLines(r.strOutput).find("err\n"), std::string::npos) << r.strOutput;

    // Arguments pass through untouched: no shell between, and on Windows
    // quotes, trailing backslashes and empty ones survive the command line.
    r = plat::RunProcess({KVX_CHILD_PROGRAM_PATH, "args", "a b", "$HOME", "*", "say \"hi\"", "end\\", ""}, 10000);
    EXPECT_EQ(r.strOutput, "a b|$HOME|*|say \"hi\"|end\\||");

    r = plat::RunProcess({KVX_CHILD_PROGRAM_PATH, "sleep", "20"}, 100);
    EXPECT_TRUE(r.bStarted);
    EXPECT_TRUE(r.bTimedOut);

    r = plat::RunProcess({"/nonexistent/program"}, 1000);
    EXPECT_FALSE(r.bStarted);
    EXPECT_FALSE(plat::RunProcess({}, 1000).bStarted);
}

// A program that ends while one it started keeps the output open for ten
// more seconds: the call answers once the program itself ended, with what it
// wrote and its exit code, not only when the time is up.
TEST(Process, RunProcessEndsWithTheProgramNotWithItsOutput)
{
    plat::SProcessResult r = plat::RunProcess({KVX_CHILD_PROGRAM_PATH, "leave", "4", "early"}, 8000);
    ASSERT_TRUE(r.bStarted);
    EXPECT_FALSE(r.bTimedOut);
    EXPECT_EQ(r.iExitCode, 4);
    EXPECT_EQ(OutputLines(r.strOutput), "early\n");
}

TEST(Process, ChildProcessStopsAndWaits)
{
    plat::CChildProcess child;
    ASSERT_TRUE(child.Start({KVX_CHILD_PROGRAM_PATH, "sleep", "20"}));
    EXPECT_TRUE(child.IsRunning());
    int iExit = 0;
    EXPECT_FALSE(child.Wait(20, &iExit));
    EXPECT_EQ(child.Stop(2000), kStoppedExitCode);
    EXPECT_FALSE(child.IsRunning());

    ASSERT_TRUE(child.Start({KVX_CHILD_PROGRAM_PATH, "exit", "4", "", ""}));
    EXPECT_TRUE(child.Wait(10000, &iExit));
    EXPECT_EQ(iExit, 4);
    EXPECT_FALSE(child.Start({"/nonexistent/program"}));
}

// A program that watches its stop request ends by itself when it is stopped,
// with its own exit code, and learns how it was asked (on Windows through the
// request, as no console break reaches a program without a console); one that
// lingers past the time is killed all the same.
TEST(Process, ChildProcessStopAsksAProgramThatWatches)
{
    struct SCase {
        const char* pszLingerSeconds;
        uint32_t ulStopMs;
        int iExitCode;
    };
    const SCase kCases[] = {
        {"0", 20000, 7},
        {"20", 500, kKilledExitCode},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszLingerSeconds);
        CTempFolder folder;
        const std::string strFile = folder.Str() + "/serving";
        plat::CChildProcess child;
        ASSERT_TRUE(child.Start({KVX_CHILD_PROGRAM_PATH, "serve", "7", strFile, c.pszLingerSeconds}));
        for (int i = 0; i < 400 && FileLines(strFile) != "ready\n" && child.IsRunning(); ++i) {
            plat::SleepMs(50);
        }
        ASSERT_EQ(FileLines(strFile), "ready\n");
        EXPECT_EQ(child.Stop(c.ulStopMs), c.iExitCode);
        if (c.iExitCode == 7) {
            EXPECT_EQ(FileLines(strFile), std::string("ready\n") + kStopCause + "\n");
        }
    }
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
    // The same file, in the system's own form of its path.
    const std::string strModule = plat::GetModulePath(reinterpret_cast<const void*>(pAdd));
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::equivalent(strModule, KVX_TEST_MODULE_PATH, ec)) << strModule;
    EXPECT_EQ(std::filesystem::path(strModule).filename(), std::filesystem::path(KVX_TEST_MODULE_PATH).filename());
    EXPECT_EQ(plat::GetFileProductVersion(KVX_TEST_MODULE_PATH), "9.8.7-test");
    lib.Unload();
    EXPECT_FALSE(lib.IsLoaded());
}

// A system library by its bare name, found by the loader's own search: the
// C runtime's mathematics (cos) on Windows, libm elsewhere.
TEST(Process, LibraryLoadsBySystemName)
{
    plat::CLibrary lib;
#if defined(_WIN32)
    ASSERT_TRUE(lib.Load("msvcrt.dll")) << lib.Error();
#else
    if (!lib.Load("libm.so.6")) {
        GTEST_SKIP() << lib.Error();
    }
#endif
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
