// The data-logging thread of the application object: its answers to the
// recorder's eight named events, signalled from this process and from another
// one, the device's data logging, and the recorder's own process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "J2534TestSupport.h"
#include "j2534/Globals.h"
#include "j2534/J2534Main.h"
#include "platform/Process.h"
#include "support/FakeDevice.h"

namespace {

using j2534test::CountOf;
using j2534test::ReadAll;
using j2534test::WaitFor;
using j2534test::WriteIni;

// Drives the data-logging thread of CPassbridgeApp through its events and checks the outcome in
// g_DataLog, in the CSV file and in the calls a fake device has recorded. The fixture writes an
// INI for one adapter; a test then starts the thread and signals events one by one, waiting for
// the taken counter to rise before it looks at results. The last two tests form a pair: the parent
// prepares the INI and starts this same program as a child whose command line names the recorder,
// so that the child acts on the stand-alone events.
constexpr uint32_t kClose = 0;
constexpr uint32_t kStop = 1;
constexpr uint32_t kPause = 2;
constexpr uint32_t kStart = 3;
// The stand-alone indexes lie four above their application counterparts: Stop 1 + 4 = 5, Start 3 +
// 4 = 7.
constexpr uint32_t kStandAloneStop = 5;
constexpr uint32_t kStandAloneStart = 7;
constexpr const char* kChildSetting = "KVX_J2534_RECORDER_CHILD";

class DataLoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pEnv = std::make_unique<j2534test::CTestEnvironment>();
        m_strDataLog = m_pEnv->Path("data.csv");
        WriteIni("Devices", "NumDevices", "1");
        WriteIni("Device0", "Name", "KVX ZV");
        WriteIni("Device0", "FileName", m_strDataLog);
    }
    void TearDown() override
    {
        // m_fake is a member of the fixture, not a heap object, so the global is cleared before
        // the application object unloads and finds no device there.
        g_pDevice = nullptr;
        m_pApp.reset();
        EXPECT_FALSE(g_DataLog.IsOpen()) << "unload closes the data log";
        // Goes last because the data log lies at a path this environment gave out.
        m_pEnv.reset();
    }
    void StartApp()
    {
        m_pApp = std::make_unique<CPassbridgeApp>();
        ASSERT_TRUE(m_pApp->StartDataLoggingThread());
    }
    // Signals one event and waits until the thread has taken it.
    void Signal(uint32_t ulIndex)
    {
        // The counter is read before Set. Read afterwards, it could already include this event,
        // and the wait for a higher value would then run into its time-out.
        const uint32_t ulTaken = m_pApp->DataLogEventsTaken();
        m_pApp->m_hDataLogEvents[ulIndex]->Set();
        ASSERT_TRUE(WaitFor([&] { return m_pApp->DataLogEventsTaken() > ulTaken; })) << "event " << ulIndex;
    }
    // An opening leaves one such header in the file, so the count tells appending from truncating:
    // two openings give 2 when appended and 1 when truncated.
    size_t Blocks() { return CountOf(ReadAll(m_strDataLog), "Opening Log File"); }
    size_t DeviceLogging(uint32_t ulOn)
    {
        size_t nCount = 0;
        for (const auto& call : m_fake.CallsOf("vSetDataLogging")) {
            // The first argument is the switch: 1 counts the calls that turn logging on, 0 those
            // that turn it off.
            nCount += call.vecArgs.at(0) == ulOn ? 1u : 0u;
        }
        return nCount;
    }

    std::unique_ptr<j2534test::CTestEnvironment> m_pEnv;
    std::unique_ptr<CPassbridgeApp> m_pApp;
    std::string m_strDataLog;
    kvxtest::CFakeDevice m_fake;
};

TEST_F(DataLoggingTest, StartOpensOnceStopClosesAndTheNextStartBeginsANewFile)
{
    StartApp();
    g_pDevice = &m_fake;
    EXPECT_FALSE(m_pApp->m_bRecorderProcess);
    EXPECT_EQ(m_pApp->m_ulLastDataLogEvent.load(), kStop) << "the thread begins after a Stop";

    Signal(kStart);
    EXPECT_TRUE(g_DataLog.IsOpen());
    EXPECT_EQ(m_pApp->m_strDataLogFile, m_strDataLog);
    EXPECT_EQ(DeviceLogging(1), 1u);
    ASSERT_TRUE(g_DataLog.WriteLine("Channel 1", "CAN", 1, 10, "0x7E8", "first session"));

    // The thread still takes this event, so Signal returns, but the last event is already Start
    // and the device is not called again.
    Signal(kStart);
    EXPECT_EQ(DeviceLogging(1), 1u) << "the same event twice acts once";

    Signal(kStop);
    EXPECT_FALSE(g_DataLog.IsOpen());
    EXPECT_EQ(DeviceLogging(0), 1u);
    EXPECT_EQ(Blocks(), 1u);

    Signal(kStart);
    EXPECT_TRUE(g_DataLog.IsOpen());
    // Closed directly instead of through a Stop event, so the device counts and the last event
    // stay as the Start left them while the file is read.
    g_DataLog.Close();
    EXPECT_EQ(Blocks(), 1u) << "a Start after Stop truncates";
    EXPECT_EQ(ReadAll(m_strDataLog).find("first session"), std::string::npos);
}

TEST_F(DataLoggingTest, StartAfterStopAppendsWhenTheIniSaysSo)
{
    // Without this setting the same Start, Stop, Start leaves one header; with it the second Start
    // keeps the first block, which makes two.
    WriteIni("Device0", "Append", "1");
    StartApp();
    Signal(kStart);
    Signal(kStop);
    Signal(kStart);
    ASSERT_TRUE(g_DataLog.IsOpen());
    g_DataLog.Close();
    EXPECT_EQ(Blocks(), 2u);
}

TEST_F(DataLoggingTest, StartAfterPauseAlwaysAppends)
{
    StartApp();
    Signal(kStart);
    // The INI has no Append here, so the second block can only come from the Pause: after a Stop
    // the same INI would truncate.
    Signal(kPause);
    EXPECT_FALSE(g_DataLog.IsOpen());
    Signal(kStart);
    ASSERT_TRUE(g_DataLog.IsOpen());
    g_DataLog.Close();
    EXPECT_EQ(Blocks(), 2u);
}

TEST_F(DataLoggingTest, PauseWithoutOpenLogStillSwitchesTheDeviceOff)
{
    StartApp();
    g_pDevice = &m_fake;
    // The thread begins with Stop as its last event, so Pause counts as a change and reaches the
    // device although no log was ever opened.
    Signal(kPause);
    EXPECT_EQ(DeviceLogging(0), 1u);
    EXPECT_EQ(m_pApp->m_ulLastDataLogEvent.load(), kPause);
}

TEST_F(DataLoggingTest, EventOfTheOtherSetIsOnlyRecorded)
{
    StartApp();
    g_pDevice = &m_fake;
    Signal(kStandAloneStop);
    EXPECT_EQ(m_pApp->m_ulLastDataLogEvent.load(), kStandAloneStop);
    // The last event is now 5, which is not of the application set, so this Start only replaces it
    // with 3. Neither event reaches the device, hence the zero calls below.
    Signal(kStart);
    EXPECT_FALSE(g_DataLog.IsOpen()) << "a Start after an event of the other set opens nothing";
    EXPECT_EQ(m_pApp->m_ulLastDataLogEvent.load(), kStart);
    EXPECT_EQ(m_fake.CountOf("vSetDataLogging"), 0u);
}

TEST_F(DataLoggingTest, CloseEndsTheThreadAndLeavesTheLogOpen)
{
    StartApp();
    Signal(kStart);
    Signal(kClose);
    // Signal returns once the event is counted, which can be shortly before the thread has ended,
    // so its end needs a wait of its own.
    EXPECT_TRUE(WaitFor([&] { return !m_pApp->IsDataLoggingThreadRunning(); }));
    EXPECT_EQ(m_pApp->m_ulLastDataLogEvent.load(), kStart) << "Close does not change the last event";
    EXPECT_TRUE(g_DataLog.IsOpen()) << "closed at unload";
}

TEST_F(DataLoggingTest, EventsSignalledByAnotherProcess)
{
#ifdef KVX_SIGNAL_EVENT_PATH
    StartApp();
    const std::string strStart = CPassbridgeApp::DataLogEventName(kStart);
    EXPECT_EQ(strStart, "DataLoggingStartEventKVX ZV");
    plat::SProcessResult result = plat::RunProcess({KVX_SIGNAL_EVENT_PATH, strStart}, 5000);
    ASSERT_TRUE(result.bStarted);
    ASSERT_EQ(result.iExitCode, 0) << result.strOutput;
    // Signal cannot be used because the event is set in the helper process. The thread has taken
    // nothing before, so the counter must reach exactly 1.
    ASSERT_TRUE(WaitFor([&] { return m_pApp->DataLogEventsTaken() == 1; }));
    EXPECT_TRUE(g_DataLog.IsOpen());

    result = plat::RunProcess({KVX_SIGNAL_EVENT_PATH, CPassbridgeApp::DataLogEventName(kClose)}, 5000);
    ASSERT_EQ(result.iExitCode, 0) << result.strOutput;
    EXPECT_TRUE(WaitFor([&] { return !m_pApp->IsDataLoggingThreadRunning(); }));
#else
    FAIL() << "the build gives no path of the event-signalling helper";
#endif
}

TEST_F(DataLoggingTest, UnloadStopsAWaitingThread)
{
    StartApp();
    EXPECT_TRUE(m_pApp->IsDataLoggingThreadRunning());
    // No event has been signalled, so the thread is still waiting for one, and the stop has to
    // wake it within the given time.
    EXPECT_TRUE(m_pApp->StopDataLoggingThread(5000));
    EXPECT_FALSE(m_pApp->IsDataLoggingThreadRunning());
}

// The recorder's own process (its program path, from the INI, on the command
// line) acts on the stand-alone set. Runs in a child process started by the
// test below, whose command line carries the program path.
TEST(DataLoggingRecorder, DISABLED_Child)
{
    // The DISABLED_ prefix keeps this test out of ordinary runs. The setting also covers a run
    // with disabled tests switched on, where the command line would not name the recorder and the
    // first assertion would fail.
    if (plat::GetSetting(kChildSetting, "").empty()) {
        GTEST_SKIP() << "runs only as the child of RecorderProcessUsesTheStandAloneSet";
    }
    auto pApp = std::make_unique<CPassbridgeApp>();
    ASSERT_TRUE(pApp->m_bRecorderProcess);
    ASSERT_TRUE(pApp->StartDataLoggingThread());
    EXPECT_EQ(pApp->m_ulLastDataLogEvent.load(), kStandAloneStop);
    auto signal = [&](uint32_t ulIndex) {
        const uint32_t ulTaken = pApp->DataLogEventsTaken();
        pApp->m_hDataLogEvents[ulIndex]->Set();
        return WaitFor([&] { return pApp->DataLogEventsTaken() > ulTaken; });
    };
    ASSERT_TRUE(signal(kStart));
    EXPECT_FALSE(g_DataLog.IsOpen()) << "the application set is not the recorder's";
    // The foreign Start above became the last event, so a stand-alone Stop is needed to get back
    // into this set before its Start can open the log.
    ASSERT_TRUE(signal(kStandAloneStop));
    ASSERT_TRUE(signal(kStandAloneStart));
    EXPECT_TRUE(g_DataLog.IsOpen());
    pApp.reset();
    EXPECT_FALSE(g_DataLog.IsOpen());
}

TEST(DataLoggingRecorder, RecorderProcessUsesTheStandAloneSet)
{
    j2534test::CTestEnvironment env;
    WriteIni("Installation", "Directory", "C:\\Halden\\Orvane");
    WriteIni("Devices", "NumDevices", "1");
    WriteIni("Device0", "Name", "KVX ZV");
    WriteIni("Device0", "FileName", env.Path("recorder.csv"));
    // Set before the child starts, so the child finds it and does not skip itself.
    plat::SetSetting(kChildSetting, "1");
    // The address of a function linked into this program leads to the path of the running test
    // program, which is then started again as the child.
    const std::string strSelf = plat::GetModulePath(reinterpret_cast<const void*>(&ReadAll));
    // The last argument is the INI directory followed by the program name, which is how the child
    // is recognised as the recorder. The filter selects only the child test, so this test does not
    // start itself again.
    const plat::SProcessResult result =
        plat::RunProcess({strSelf, "--gtest_filter=DataLoggingRecorder.DISABLED_Child",
                          "--gtest_also_run_disabled_tests", "C:\\Halden\\Orvane\\Orvane.exe"},
                         30000);
    // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
    // setting to later tests.
    plat::SetSetting(kChildSetting, "");
    ASSERT_TRUE(result.bStarted);
    EXPECT_EQ(result.iExitCode, 0) << result.strOutput;
    // Exit code 0 is not enough: a skipped test, or a filter that matches nothing, also ends with
    // 0. This text shows that the child test really ran and passed.
    EXPECT_NE(result.strOutput.find("[  PASSED  ] 1 test"), std::string::npos) << result.strOutput;
    EXPECT_NE(ReadAll(env.Path("recorder.csv")).find("Opening Log File"), std::string::npos);
}

}  // namespace
