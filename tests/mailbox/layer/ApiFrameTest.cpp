// The frame of the layer's functions in the mailbox build: the bounded wait
// for the API mutex (ERR_DLL_NOT_INITIALIZED when it runs out, for every
// function, RP1210_ReadVersion included), the versions that build reports,
// and the trace log that carries the wrapper's name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "common/LogCall.h"
#include "common/TraceLogFile.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "rp1210/ErrorText.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Main.h"
#include "rp1210/TraceLogAccess.h"
#include "tests/device/SimTestSupport.h"

namespace {

// The wait of the tests that let it run out: long enough to tell a wait
// from none, short enough for a table of calls.
constexpr uint32_t kShortWaitMs = 40;

// Holds the API mutex on a thread of its own until released; then, still
// holding it, runs one call of the layer (the mutex is recursive) and lets go.
class CMutexHolder {
public:
    explicit CMutexHolder(std::function<int16_t()> fnWhileHeld) : m_fnWhileHeld(std::move(fnWhileHeld))
    {
        std::promise<void> held;
        std::future<void> heldFuture = held.get_future();
        m_thread = std::thread([this, &held] {
            theApp.m_hAPIMutex->Lock();
            held.set_value();
            m_release.get_future().wait();
            m_nResultWhileHeld = m_fnWhileHeld();
            theApp.m_hAPIMutex->Unlock();
        });
        heldFuture.wait();
    }
    ~CMutexHolder() { Release(); }
    CMutexHolder(const CMutexHolder&) = delete;
    CMutexHolder& operator=(const CMutexHolder&) = delete;

    // Lets the holder run its call and go; its result.
    int16_t Release()
    {
        if (m_thread.joinable()) {
            m_release.set_value();
            m_thread.join();
        }
        return m_nResultWhileHeld;
    }

private:
    std::function<int16_t()> m_fnWhileHeld;
    std::promise<void> m_release;
    std::thread m_thread;
    int16_t m_nResultWhileHeld = -1;
};

int16_t ReadVersionTexts(std::string* pstrTexts = nullptr)
{
    char szDllMajor[16] = {0}, szDllMinor[16] = {0}, szApiMajor[16] = {0}, szApiMinor[16] = {0};
    const int16_t nResult = ReadVersion(szDllMajor, szDllMinor, szApiMajor, szApiMinor);
    if (pstrTexts != nullptr) {
        *pstrTexts = std::string(szDllMajor) + "," + szDllMinor + "," + szApiMajor + "," + szApiMinor;
    }
    return nResult;
}

class ApiMutexWait : public ::testing::Test {
protected:
    void TearDown() override { CRP1210Frame::ResetApiMutexWaitForTest(); }
};

TEST_F(ApiMutexWait, TheBuildWaitsTenSecondsUnlessATestSetsItsOwnWait)
{
    EXPECT_EQ(CRP1210Frame::ApiMutexWaitMs(), 10000u);
    CRP1210Frame::SetApiMutexWaitForTest(kShortWaitMs);
    EXPECT_EQ(CRP1210Frame::ApiMutexWaitMs(), kShortWaitMs);
    CRP1210Frame::ResetApiMutexWaitForTest();
    EXPECT_EQ(CRP1210Frame::ApiMutexWaitMs(), 10000u);
}

struct SWaitCase {
    const char* pszCall;
    std::function<int16_t()> fnCall;
};

// Every function of the layer, while another thread holds the mutex past
// the wait, answers ERR_DLL_NOT_INITIALIZED after waiting (not at once) and
// touches nothing; the holder itself gets through (recursive), and once it
// lets go the functions answer again.
TEST_F(ApiMutexWait, EveryFunctionGivesUpWhenTheWaitRunsOut)
{
    static char szText[RP1210_ERROR_TEXT_SIZE + 256];
    static char szMessage[] = {0x05, 0x10, 0x20};
    static char szCommand[] = {1};
    static char szJ1708[] = "J1708";
    static int32_t lSubError = 0;
    const SWaitCase cases[] = {
        {"RP1210_ReadVersion", [] { return ReadVersionTexts(); }},
        {"RP1210_GetErrorMsg", [] { return RP1210_GetErrorMsg(ERR_HARDWARE_NOT_RESPONDING, szText); }},
        {"RP1210_GetLastErrorMsg",
         [] { return RP1210_GetLastErrorMsg(ERR_HARDWARE_NOT_RESPONDING, &lSubError, szText); }},
        {"RP1210_ClientConnect", [] { return ClientConnect(nullptr, 1, szJ1708, 0, 0, 0, nullptr); }},
        {"RP1210_ClientDisconnect", [] { return RP1210_ClientDisconnect(0); }},
        {"RP1210_SendMessage", [] { return RP1210_SendMessage(0, szMessage, sizeof(szMessage), 0, 0); }},
        {"RP1210_ReadMessage", [] { return RP1210_ReadMessage(0, szText, 100, 0); }},
        {"RP1210_SendCommand", [] { return SendCommand(16, 0, szCommand, sizeof(szCommand), nullptr); }},
        {"RP1210_GetHardwareStatus", [] { return RP1210_GetHardwareStatus(0, szText, 64, 0); }},
        {"RP1210_GetHardwareStatusEx", [] { return RP1210_GetHardwareStatusEx(0, szText); }},
        {"RP1210_ReadDetailedVersion",
         [] { return ReadDetailedVersion(0, 1, szText, szText + 64, szText + 128, szText + 192); }},
        {"RP1210_Ioctl", [] { return RP1210_Ioctl(0, SET_CONFIG, nullptr, nullptr); }},
    };
    CRP1210Frame::SetApiMutexWaitForTest(kShortWaitMs);
    CMutexHolder holder([] { return ReadVersionTexts(); });
    for (const SWaitCase& c : cases) {
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_EQ(c.fnCall(), ERR_DLL_NOT_INITIALIZED) << c.pszCall;
        EXPECT_GE(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(kShortWaitMs))
            << c.pszCall << " gave up without waiting";
    }
    EXPECT_EQ(theApp.m_ulClientCount.load(), 0u) << "the refused connect left no client";
    EXPECT_EQ(ClientChannel(0), nullptr);

    EXPECT_EQ(holder.Release(), RP1210_NO_ERRORS) << "the holder's own call passes the recursive mutex";
    EXPECT_EQ(ReadVersionTexts(), RP1210_NO_ERRORS) << "released: the functions answer again";
    EXPECT_EQ(RP1210_GetErrorMsg(ERR_HARDWARE_NOT_RESPONDING, szText), RP1210_NO_ERRORS);
}

// A wait that the holder ends in time is no refusal.
TEST_F(ApiMutexWait, ACallThatGetsTheMutexWithinTheWaitGoesOn)
{
    CRP1210Frame::SetApiMutexWaitForTest(60000);
    CMutexHolder holder([] { return RP1210_NO_ERRORS; });
    std::future<int16_t> call = std::async(std::launch::async, [] { return ReadVersionTexts(); });
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(kShortWaitMs)), std::future_status::timeout)
        << "it waits for the holder";
    holder.Release();
    EXPECT_EQ(call.get(), RP1210_NO_ERRORS);
}

TEST(ApiVersions, ReadVersionWritesTheMailboxLibrarysVersionsAndRefusesANullText)
{
    std::string strTexts;
    EXPECT_EQ(ReadVersionTexts(&strTexts), RP1210_NO_ERRORS);
    EXPECT_EQ(strTexts, "1,2,5,0");

    char szText[16] = "untouched";
    char* const apszTexts[4] = {szText, szText, szText, szText};
    for (int iNull = 0; iNull < 4; ++iNull) {
        char* apsz[4] = {apszTexts[0], apszTexts[1], apszTexts[2], apszTexts[3]};
        apsz[iNull] = nullptr;
        EXPECT_EQ(ReadVersion(apsz[0], apsz[1], apsz[2], apsz[3]), ERR_INVALID_COMMAND) << "null text " << iNull;
        EXPECT_STREQ(szText, "untouched") << "null text " << iNull;
    }
}

// The vendor INI of a folder of the test's own; the global trace-log path
// and the layer's log settings put back after each case.
class ApiTraceLog : public ::testing::Test {
protected:
    void TearDown() override
    {
        CloseRP1210TraceLog();
        g_strTraceLogFile = m_strSavedTraceLogFile;
        theApp.m_stConfig.ulLogMask = m_ulSavedLogMask;
    }
    void WriteIni(const char* pszKey, const std::string& strValue)
    {
        ASSERT_TRUE(plat::WriteProfileText("VendorInformation", pszKey, strValue.c_str(), "Fleetbridge.ini"));
    }

    devicetest::CTestFolder m_folder;
    std::string m_strSavedTraceLogFile = g_strTraceLogFile;
    uint32_t m_ulSavedLogMask = theApp.m_stConfig.ulLogMask;
};

TEST_F(ApiTraceLog, TraceLogNameCarriesTheWrapperBetweenDebugFileAndLibrary)
{
    EXPECT_EQ(CFleetbridgeApp::TraceLogPath("C:\\Logs\\RP1210.csv", "Mailbridge.dll", 4242),
              "C:\\Logs\\RP1210.csv_Farro_Wrapper_Mailbridge.dll_4242.csv");

    const std::string strDebugFile = m_folder.Path("traces") + "\\RP1210.csv";
    WriteIni("DebugFile", strDebugFile);
    WriteIni("DebugLevel", "2");
    CFleetbridgeApp app;
    EXPECT_EQ(RP1210TraceLogPath(), strDebugFile + "_Farro_Wrapper_" + app.m_strLibraryName + "_" +
                                        std::to_string(plat::GetProcessId()) + ".csv");
}

// What the wrapper uses: the path, the client count, and an open and close
// of the log with the layer's settings that leaves an open log alone.
TEST_F(ApiTraceLog, TheWrapperOpensAndClosesTheLayersTraceLog)
{
    g_strTraceLogFile.clear();
    EXPECT_FALSE(OpenRP1210TraceLog()) << "no path: no log";
    EXPECT_FALSE(g_TraceLog.IsOpen());

    const std::string strPath = m_folder.Path("wrapper.csv");
    g_strTraceLogFile = strPath;
    theApp.m_stConfig.ulLogMask = 11;
    EXPECT_EQ(RP1210TraceLogPath(), strPath);
    EXPECT_EQ(RP1210ClientCount(), 0u);
    ASSERT_TRUE(OpenRP1210TraceLog());
    LogMainTrace("Kvx32", "Name()", TRACE_COMMENT, "%s", "first line");
    EXPECT_TRUE(OpenRP1210TraceLog()) << "an open log stays as it is";
    LogMainTrace("Kvx32", "Name()", TRACE_COMMENT, "%s", "second line");
    CloseRP1210TraceLog();
    EXPECT_FALSE(g_TraceLog.IsOpen());
    CloseRP1210TraceLog();

    const std::string strTrace = devicetest::ReadFile(plat::NativePath(strPath));
    const size_t nFirst = strTrace.find("first line");
    ASSERT_NE(nFirst, std::string::npos) << strTrace;
    EXPECT_NE(strTrace.find("second line", nFirst), std::string::npos) << "the second open did not start anew";
    EXPECT_EQ(strTrace.find("Opening Log File", strTrace.find("Opening Log File") + 1), std::string::npos)
        << "opened once";
}

}  // namespace
