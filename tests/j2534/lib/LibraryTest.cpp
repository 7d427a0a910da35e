// The J2534 library loaded by path, as a diagnostic application loads it: its
// exports, its state right after loading, the trace log that the
// configuration asks for, and the device-open flag shared between processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "J2534TestSupport.h"
#include "common/J2534Defs.h"
#include "platform/PlatformDefs.h"
#include "platform/Process.h"
#include "platform/SharedFlag.h"
#include "support/PeExportNames.h"
#include "support/StatusNames.h"

// A few process-wide helpers of the library (made at load or at first use)
// live until the process ends and are never freed; once the library is really
// unloaded, leak detection sees them as lost. The unload test unloads on
// purpose with an open device, whose records the application never closed.
KVX_EXPORT const char* __lsan_default_suppressions()
{
    return "leak:PassbridgeLibraryTest\nleak:LibraryTest.cpp\nleak:UnloadLibTest.cpp\nleak:call_init\n";
}

namespace {

using j2534test::ReadAll;
using j2534test::WaitFor;

using FnGetLastError = int32_t (*)(char*);
using FnOpen = int32_t (*)(void*, uint32_t*);
using FnGetNextDevice = int32_t (*)(SDEVICE*);
using FnGetVersionStr = int32_t (*)(char*, int32_t);

const char* const kExports[] = {
    "PassThruOpen",
    "PassThruClose",
    "PassThruConnect",
    "PassThruDisconnect",
    "PassThruReadMsgs",
    "PassThruStartPeriodicMsg",
    "PassThruStopPeriodicMsg",
    "PassThruStartMsgFilter",
    "PassThruStopMsgFilter",
    "PassThruSetProgrammingVoltage",
    "PassThruReadVersion",
    "PassThruGetLastError",
    "PassThruIoctl",
    "PassThruQueueMsgs",
    "PassThruScanForDevices",
    "PassThruGetNextDevice",
    "PassThruLogicalConnect",
    "PassThruLogicalDisconnect",
    "PassThruSelect",
    "PassThruReadJWSerialNum",
    "PassThruWriteJWString",
    "PassThruReadJWString",
    "GetVersionStr",
    "PassThruReadSerialNum",
    "PassThruReadHWVersion",
    "PassThruReadBLVersion",
};

class PassbridgeLibraryTest : public ::testing::Test {
protected:
    void Load() { ASSERT_TRUE(m_library.Load(PASSBRIDGE_PATH)) << m_library.Error(); }
    template <typename Fn>
    Fn Export(const char* pszName)
    {
        void* pSymbol = m_library.Symbol(pszName);
        EXPECT_NE(pSymbol, nullptr) << pszName;
        return reinterpret_cast<Fn>(pSymbol);
    }
    std::string LastError()
    {
        char szText[80] = {0};
        EXPECT_STATUS(STATUS_NOERROR, Export<FnGetLastError>("PassThruGetLastError")(szText));
        return szText;
    }
    void WriteConfig(uint32_t ulLogging, const std::string& strLoggingDirectory)
    {
        j2534test::WriteDeviceKey(j2534test::kDeviceKeyPath, "KVX ZV", "Zel Technologies", ulLogging,
                                  strLoggingDirectory);
        plat::CRegKey key;
        ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine, j2534test::kDeviceKeyPath));
        key.SetString("FunctionLibrary", PASSBRIDGE_PATH);
    }

    j2534test::CTestEnvironment m_env;  // before the library: its settings are read at load
    plat::CLibrary m_library;
};

TEST_F(PassbridgeLibraryTest, StartupStateAfterLoad)
{
    Load();
    EXPECT_EQ(LastError(), "CPassbridgeApp: Initialized at startup");
    EXPECT_EQ(LastError(), "CPassbridgeApp: Initialized at startup") << "reading does not change the text";
    char szVersion[8] = {0};
    EXPECT_EQ(Export<FnGetVersionStr>("GetVersionStr")(szVersion, sizeof(szVersion)), 0);
    EXPECT_STREQ(szVersion, "3.06");
    EXPECT_EQ(plat::GetFileProductVersion(PASSBRIDGE_PATH), "3.06");
}

TEST_F(PassbridgeLibraryTest, ExportsAreExactlyTheTable)
{
    std::set<std::string> setFound;
#if defined(_WIN32)
    const std::optional<std::set<std::string>> names = kvxtest::PeExportNames(PASSBRIDGE_PATH);
    ASSERT_TRUE(names.has_value()) << "no export table read from " << PASSBRIDGE_PATH;
    setFound = *names;
#else
    const plat::SProcessResult result = plat::RunProcess({"nm", "-D", "--defined-only", PASSBRIDGE_PATH}, 30000);
    ASSERT_TRUE(result.bStarted);
    ASSERT_EQ(result.iExitCode, 0) << result.strOutput;
    std::istringstream lines(result.strOutput);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        std::istringstream fields(strLine);
        std::string strAddress, strType, strName;
        if (fields >> strAddress >> strType >> strName) {
            setFound.insert(strName);
        }
    }
#endif
    const std::set<std::string> setExpected(std::begin(kExports), std::end(kExports));
    EXPECT_EQ(setFound, setExpected);
}

TEST_F(PassbridgeLibraryTest, OpenWithoutConfigurationAnswersErrFailed)
{
    Load();
    uint32_t ulDeviceID = 0;
    EXPECT_STATUS(ERR_FAILED, Export<FnOpen>("PassThruOpen")(const_cast<char*>("KVX ZV"), &ulDeviceID));
    EXPECT_EQ(LastError(), "Main : Registry not available or incorrect entries");
}

// Logging 3 (errors and comments): the first discovery call opens the trace
// log in the configured folder, which start-up created; unload closes it.
TEST_F(PassbridgeLibraryTest, ConfiguredTraceLogIsWrittenFromTheFirstCall)
{
    const std::string strFolder = m_env.Path("trace");
    WriteConfig(3, strFolder);
    Load();
    EXPECT_TRUE(std::filesystem::is_directory(strFolder));
    // Called from this thread, which lives on: unloading still really unloads
    // the library, and its clean-up closes the log.
    SDEVICE stDevice{};
    EXPECT_STATUS(ERR_BUFFER_EMPTY, Export<FnGetNextDevice>("PassThruGetNextDevice")(&stDevice));
    m_library.Unload();

    const std::string strLog = ReadAll(strFolder + "/J2534KVXZV.csv");
    EXPECT_EQ(strLog.rfind("Opening Log File. Current time is ", 0), 0u) << strLog;
    EXPECT_NE(strLog.find(std::string(PASSBRIDGE_PATH) + " Version 3.06"), std::string::npos);
    auto line = [](const char* pszLevel, const char* pszText) {
        std::string strText = pszText;
        strText.resize(std::max<size_t>(strText.size(), 80), ' ');
        return "J2534Main.cpp       , PassThruGetNextDevice()       , " + std::string(pszLevel) + ", " + strText + ", ";
    };
    EXPECT_NE(strLog.find(line("COMMENT", "Start")), std::string::npos) << strLog;
    EXPECT_NE(strLog.find(line("ERROR", "returned 0x10")), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("j2534_device_count"), std::string::npos) << "DATA lines are off";
    EXPECT_NE(strLog.find("Closing Log File."), std::string::npos);
}

TEST_F(PassbridgeLibraryTest, NoTraceLogWhenLoggingIsOff)
{
    const std::string strFolder = m_env.Path("trace");
    WriteConfig(0, strFolder);
    Load();
    SDEVICE stDevice{};
    EXPECT_STATUS(ERR_BUFFER_EMPTY, Export<FnGetNextDevice>("PassThruGetNextDevice")(&stDevice));
    m_library.Unload();
    EXPECT_FALSE(std::filesystem::exists(strFolder));
}

TEST_F(PassbridgeLibraryTest, OpenAnswersErrDeviceInUseWhileAnotherProcessHasTheAdapter)
{
#ifdef KVX_FLAG_HOLDER_PATH
    WriteConfig(0, m_env.Path("trace"));
    Load();
    const std::string strFlag = plat::CSharedFlag::DefaultName();
    plat::CChildProcess holder;
    ASSERT_TRUE(holder.Start({KVX_FLAG_HOLDER_PATH, strFlag, "30"}));
    plat::CSharedFlag flag(strFlag);
    ASSERT_TRUE(WaitFor([&] { return flag.Get() == 1; }, 10000));
    uint32_t ulDeviceID = 0;
    EXPECT_STATUS(ERR_DEVICE_IN_USE, Export<FnOpen>("PassThruOpen")(const_cast<char*>("KVX ZV"), &ulDeviceID));
    EXPECT_EQ(LastError(), "Device is currently open.");
    holder.Stop(5000);
#else
    FAIL() << "the build gives no path of the flag-holding helper";
#endif
}

}  // namespace
