// The application object of the RP1210 library: what it takes from the
// vendor INI at load (log mask, trace-log path and folder), the state of the
// client table at load, and the per-bus records that the clients share.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "rp1210/DeviceConfig.h"
#include "rp1210/FleetbridgeApp.h"
#include "tests/device/SimTestSupport.h"

namespace {

using CNamedEventPtr = plat::CNamedEvent*;

struct SLogMaskCase {
    int32_t lLevel;
    int32_t lMode;
    uint32_t ulMask;
};

TEST(FleetbridgeAppLogMask, DebugLevelAndModeGiveTheLogMask)
{
    // Level 1 gives 9, level 2 adds bit 1 for 11, and level 3 adds bit 2 for 15; level 4 gives the
    // same as 3, and levels outside 1 to 4 give 0. Only mode 1 adds the append bit, and only to a
    // mask that is not 0: level 5 with mode 1 stays 0.
    const SLogMaskCase cases[] = {
        {0, 0, 0},
        {1, 0, 9},
        {2, 0, 11},
        {3, 0, 15},
        {4, 0, 15},
        {5, 0, 0},
        {-1, 0, 0},
        {2, 1, 11 | RP1210_LOG_APPEND},
        {4, 1, 15 | RP1210_LOG_APPEND},
        {5, 1, 0},
        {0, 1, 0},
        {2, 2, 11},
    };
    for (const SLogMaskCase& c : cases) {
        EXPECT_EQ(CDeviceConfig::LogMask(c.lLevel, c.lMode), c.ulMask)
            << "DebugLevel " << c.lLevel << " DebugMode " << c.lMode;
    }
}

// A folder of the test's own as the Windows folder, and the global trace-log
// path put back after each case.
class FleetbridgeAppIni : public ::testing::Test {
protected:
    // Constructing a CFleetbridgeApp can set the global path, which would otherwise stay pointed
    // at this test's folder for the tests that follow.
    void TearDown() override { g_strTraceLogFile = m_strSavedTraceLogFile; }
    // The assertion ends only this helper, not the test that calls it; a failed write marks the
    // test as failed but its remaining steps still run. The values must be written before the
    // CFleetbridgeApp is constructed, since it reads them then.
    void WriteIni(const char* pszKey, const std::string& strValue)
    {
        ASSERT_TRUE(plat::WriteProfileText("VendorInformation", pszKey, strValue.c_str(), "Fleetbridge.ini"));
    }

    devicetest::CTestFolder m_folder;
    // Saved while the fixture is constructed, before a test body clears or changes the path.
    std::string m_strSavedTraceLogFile = g_strTraceLogFile;
};

// Level and mode are text because they go into the INI as written; the expected masks match those
// that LogMask gives for the same numbers.
struct SIniCase {
    const char* pszLevel;
    const char* pszMode;
    uint32_t ulMask;
    bool bTraceLog;
};

TEST_F(FleetbridgeAppIni, TraceLogPathAndFolderFollowTheLogMask)
{
    const SIniCase cases[] = {
        {"2", "1", 11 | RP1210_LOG_APPEND, true},
        {"1", "0", 9, true},
        {"4", "0", 15, true},
        {"5", "1", 0, false},
        {"0", "1", 0, false},
    };
    int iCase = 0;
    for (const SIniCase& c : cases) {
        SCOPED_TRACE(std::string("DebugLevel ") + c.pszLevel + " DebugMode " + c.pszMode);
        // A folder of its own per case: only a case with a trace log creates it.
        const std::string strFolder = m_folder.Path("traces" + std::to_string(iCase++));
        const std::string strDebugFile = strFolder + "\\RP1210.csv";
        WriteIni("DebugFile", strDebugFile);
        WriteIni("DebugLevel", c.pszLevel);
        WriteIni("DebugMode", c.pszMode);
        // Without this, a case that sets no path would still see the path of the case before it.
        g_strTraceLogFile.clear();

        CFleetbridgeApp app;
        EXPECT_EQ(app.m_stConfig.ulLogMask, c.ulMask);
        EXPECT_EQ(std::filesystem::is_directory(strFolder), c.bTraceLog) << "one level of DebugFile's folder";
        if (c.bTraceLog) {
            // The process id keeps processes that load the same library with the same INI from
            // sharing one trace log.
            EXPECT_EQ(g_strTraceLogFile,
                      strDebugFile + "_" + app.m_strLibraryName + "_" + std::to_string(plat::GetProcessId()) + ".csv");
        } else {
            EXPECT_EQ(g_strTraceLogFile, "");
        }
    }
}

TEST_F(FleetbridgeAppIni, TraceLogNameJoinsDebugFileLibraryAndProcess)
{
    // The parts are joined with underscores and the extension of DebugFile is not removed, so .csv
    // appears in the middle of the name as well as at its end.
    EXPECT_EQ(CFleetbridgeApp::TraceLogPath("C:\\Logs\\RP1210.csv", "Fleetbridge.dll", 4242),
              "C:\\Logs\\RP1210.csv_Fleetbridge.dll_4242.csv");
}

TEST_F(FleetbridgeAppIni, MissingVendorIniGivesTheDefaults)
{
    g_strTraceLogFile.clear();
    // No INI has been written into the test's folder, so every setting read here falls back to its
    // default. The path was cleared first to show that the constructor leaves it empty.
    CFleetbridgeApp app;
    EXPECT_EQ(app.m_stConfig.ulLogMask, 0u);
    EXPECT_EQ(app.m_stConfig.DebugFileSize, 1024u);
    EXPECT_STREQ(app.m_stConfig.szPortName, "None");
    EXPECT_EQ(g_strTraceLogFile, "") << "no trace log without a vendor INI";
    EXPECT_FALSE(app.m_strLibraryName.empty());
    EXPECT_EQ(app.m_strLibraryName.find_first_of("\\/"), std::string::npos) << "the file name alone";
}

TEST_F(FleetbridgeAppIni, FreshObjectHasNoClientsAMutexAndTheRecordersEvents)
{
    WriteIni("DebugFileSize", "77");
    CFleetbridgeApp app;
    EXPECT_EQ(app.m_stConfig.DebugFileSize, 77u);
    // The loop stops at the first wrong slot, so a table that was not initialised gives one
    // message and not one for each slot.
    for (uint32_t i = 0; i < RP1210_CLIENT_SLOTS; ++i) {
        ASSERT_EQ(app.m_ulClientProtocol[i], RP1210_NEVER_CONNECTED) << "client " << i;
        ASSERT_EQ(app.m_szClientProtocol[i][0], '\0') << "client " << i;
    }
    EXPECT_EQ(app.m_ulClientCount.load(), 0u);
    EXPECT_EQ(app.m_nClientDeviceID, 0u);
    EXPECT_EQ(app.m_bDisallowConnections, 0u);
    ASSERT_NE(app.m_hAPIMutex, nullptr);
    EXPECT_FALSE(app.m_bRecorderProcess) << "the test program is not the recorder";

    // The recorder program waits on the same named event that the last
    // client's disconnect signals.
    plat::CNamedEvent recorderSide(CFleetbridgeApp::DataLogEventName(CFleetbridgeApp::kRoleClose));
    ASSERT_TRUE(recorderSide.IsValid());
    EXPECT_EQ(recorderSide.Name(), "DataLoggingCloseEventKVX ZV");
    app.SignalDataLogClose();
    CNamedEventPtr apEvents[] = {&recorderSide};
    // The wait returns 0, the index of the signalled event, which shows that the application and
    // this second object reach the same event by its name.
    EXPECT_EQ(plat::CNamedEvent::WaitAny(apEvents, 1, 5000, nullptr), 0);
}

TEST_F(FleetbridgeAppIni, RecorderIniNamesTheDataLogOfThisLibrary)
{
    const auto writeRecorder = [](const char* pszSection, const char* pszKey, const char* pszValue) {
        ASSERT_TRUE(plat::WriteProfileText(pszSection, pszKey, pszValue, "Orvane.ini"));
    };
    writeRecorder("Installation", "Directory", "D:\\Rec");
    writeRecorder("Devices", "NumDevices", "1");
    // A section for another adapter, whose MaxKB of 64 must not be taken over. The expected size
    // of 1024 shows that sections are matched by their Name and that the default applies when none
    // fits.
    writeRecorder("Device0", "Name", "Other adapter");
    writeRecorder("Device0", "MaxKB", "64");
    const struct {
        bool bRecorderProcess;
        const char* pszFileName;
    } cases[] = {{false, "D:\\Rec\\Logs\\Orvane-Fleetbridge.dll.csv"}, {true, "D:\\Rec\\Logs\\Orvane-KVX ZV.csv"}};
    CFleetbridgeApp app;
    // A fixed name keeps the expected path independent of the module that runs the test. Without a
    // matching section the file name is built from the recorder's directory, Logs and this name,
    // or from the adapter's name in the recorder process.
    app.m_strLibraryName = "Fleetbridge.dll";
    for (const auto& c : cases) {
        app.m_bRecorderProcess = c.bRecorderProcess;
        const SDATA_LOG_SETTINGS settings = app.ReadDataLogSettings();
        EXPECT_EQ(settings.strFileName, c.pszFileName) << "no section names the adapter";
        EXPECT_EQ(settings.ulMaxKB, 1024u);
        EXPECT_FALSE(settings.bAppend);
    }

    // The adapter's own section; MaxKB 0 is the default size.
    writeRecorder("Device0", "Name", "KVX ZV");
    writeRecorder("Device0", "FileName", "D:\\kvx.csv");
    writeRecorder("Device0", "MaxKB", "0");
    writeRecorder("Device0", "Append", "1");
    app.m_bRecorderProcess = false;
    // The application object was constructed before these entries were written and still returns
    // them, so the recorder INI is read on each call and not once at load. A FileName given in the
    // section is used as it stands, without the Logs folder.
    const SDATA_LOG_SETTINGS settings = app.ReadDataLogSettings();
    EXPECT_EQ(settings.strFileName, "D:\\kvx.csv");
    EXPECT_EQ(settings.ulMaxKB, 1024u);
    EXPECT_TRUE(settings.bAppend);
}

// ---- Per-bus records --------------------------------------------------------

class FleetbridgeAppBus : public ::testing::Test {
protected:
    // Declared before m_pApp so that the application object is constructed with the test's folder
    // already in place and is destroyed before the folder goes.
    devicetest::CTestFolder m_folder;
    std::unique_ptr<CFleetbridgeApp> m_pApp = std::make_unique<CFleetbridgeApp>();
};

TEST_F(FleetbridgeAppBus, EachProtocolIdCountsOnItsBus)
{
    CFleetbridgeApp& app = *m_pApp;
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t* pulClients;
        uint32_t* pulBaud;
        uint32_t* pulDataBaud;
    };
    // The addresses are compared, not the values, because callers change the counts and rates
    // through the record. Ids of different protocols on one bus must lead to the same fields: 5,
    // 6, 0x9000 and 0x9700 all give the first CAN bus. The data rate is set for CAN FD buses only,
    // and 0x9284, one past the fourth CAN channel, has no record at all.
    const SCase cases[] = {
        {5, &app.m_ulCANClients[0], &app.m_ulCANBaud[0], nullptr},
        {6, &app.m_ulCANClients[0], &app.m_ulCANBaud[0], nullptr},
        {0x9000, &app.m_ulCANClients[0], &app.m_ulCANBaud[0], nullptr},
        {0x9700, &app.m_ulCANClients[0], &app.m_ulCANBaud[0], nullptr},
        {0x9001, &app.m_ulCANClients[1], &app.m_ulCANBaud[1], nullptr},
        {0x9281, &app.m_ulCANClients[1], &app.m_ulCANBaud[1], nullptr},
        {0x9702, &app.m_ulCANClients[2], &app.m_ulCANBaud[2], nullptr},
        {0x9283, &app.m_ulCANClients[3], &app.m_ulCANBaud[3], nullptr},
        {0x9300, &app.m_ulSWCANClients[0], &app.m_ulSWCANBaud[0], nullptr},
        {0x9380, &app.m_ulSWCANClients[0], &app.m_ulSWCANBaud[0], nullptr},
        {0x9480, &app.m_ulFTCANClients[0], &app.m_ulFTCANBaud[0], nullptr},
        {0x9500, &app.m_ulFTCANClients[0], &app.m_ulFTCANBaud[0], nullptr},
        {0x9481, &app.m_ulFTCANClients[1], &app.m_ulFTCANBaud[1], nullptr},
        {0x9501, &app.m_ulFTCANClients[1], &app.m_ulFTCANBaud[1], nullptr},
        {0x9880, &app.m_ulCANFDClients[0], &app.m_ulCANFDBaud[0], &app.m_ulCANFDDataBaud[0]},
        {0x9901, &app.m_ulCANFDClients[1], &app.m_ulCANFDBaud[1], &app.m_ulCANFDDataBaud[1]},
        {0x10003, &app.m_ulCANFDClients[2], &app.m_ulCANFDBaud[2], &app.m_ulCANFDDataBaud[2]},
        {0x9780, &app.m_ulJ1708Clients, &app.m_ulJ1708Baud, nullptr},
        {1, &app.m_ulJ1850VPWClients, &app.m_ulJ1850VPWBaud, nullptr},
        {2, &app.m_ulJ1850PWMClients, &app.m_ulJ1850PWMBaud, nullptr},
        {3, nullptr, nullptr, nullptr},
        {4, nullptr, nullptr, nullptr},
        {0x10102, nullptr, nullptr, nullptr},
        {0x9004, nullptr, nullptr, nullptr},
        {0x9284, nullptr, nullptr, nullptr},
    };
    for (const SCase& c : cases) {
        const CFleetbridgeApp::SBusRecord record = app.BusRecord(c.ulProtocolID);
        EXPECT_EQ(record.pulClients, c.pulClients) << std::hex << "protocol 0x" << c.ulProtocolID;
        EXPECT_EQ(record.pulBaud, c.pulBaud) << std::hex << "protocol 0x" << c.ulProtocolID;
        EXPECT_EQ(record.pulDataBaud, c.pulDataBaud) << std::hex << "protocol 0x" << c.ulProtocolID;
    }
}

TEST_F(FleetbridgeAppBus, LastClientToLeaveABusClearsItsRates)
{
    CFleetbridgeApp& app = *m_pApp;
    // CAN channel 2: a CAN, an ISO 15765 and a J1939 client at 500 kbit/s.
    app.m_ulCANBaud[1] = 500000;
    // The count of 3 includes the J1939 client, which is also counted in m_ulJ1939Clients.
    // Removing 0x9701 lowers both, to 2 and 0; after 0x9001 one client is left and the rate stays,
    // and 0x9281 brings the count to 0 and clears it.
    app.m_ulCANClients[1] = 3;
    app.m_ulJ1939Clients[1] = 1;
    app.RemoveClientFromBus(0x9701);
    EXPECT_EQ(app.m_ulJ1939Clients[1], 0u);
    EXPECT_EQ(app.m_ulCANClients[1], 2u);
    app.RemoveClientFromBus(0x9001);
    EXPECT_EQ(app.m_ulCANBaud[1], 500000u) << "a client is left on the bus";
    app.RemoveClientFromBus(0x9281);
    EXPECT_EQ(app.m_ulCANClients[1], 0u);
    EXPECT_EQ(app.m_ulCANBaud[1], 0u);

    // CAN FD channel 1 with an ISO 15765 FD client: both rates go.
    app.m_ulCANFDBaud[0] = 500000;
    app.m_ulCANFDDataBaud[0] = 2000000;
    app.m_ulCANFDClients[0] = 1;
    app.m_ulISO15765FDClients[0] = 1;
    app.RemoveClientFromBus(0x9900);
    EXPECT_EQ(app.m_ulISO15765FDClients[0], 0u);
    EXPECT_EQ(app.m_ulCANFDClients[0], 0u);
    EXPECT_EQ(app.m_ulCANFDBaud[0], 0u);
    EXPECT_EQ(app.m_ulCANFDDataBaud[0], 0u);

    // A bus without clients stays at 0; the other buses are untouched.
    app.m_ulJ1708Baud = 9600;
    app.m_ulJ1708Clients = 1;
    // The count is already 0 and unsigned, so lowering it once more would wrap to 0xFFFFFFFF and
    // the bus would look occupied from then on.
    app.RemoveClientFromBus(0x9001);
    EXPECT_EQ(app.m_ulCANClients[1], 0u);
    EXPECT_EQ(app.m_ulJ1708Clients, 1u);
    EXPECT_EQ(app.m_ulJ1708Baud, 9600u);
}

}  // namespace
