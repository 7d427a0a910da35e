// A client's life through the loaded library, on the simulated adapter: the
// adapter's texts and the status records while it is connected, its
// disconnect, the trace log that the first client opens and the last one
// closes, and the unload of a library whose clients are still connected.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FleetbridgeLibFixture.h"
#include "platform/Process.h"
#include "rp1210/RP1210Codes.h"

namespace {

using fleetbridgelibtest::FleetbridgeLibFixture;

constexpr uint32_t kWaitMs = 5000;
constexpr const char* kFirmware = "5.00.12";
constexpr uint8_t kNoClient = 0xFF;  // the simulator's client id while none is registered

class ClientLifetimeLib : public FleetbridgeLibFixture {
protected:
    void SetUp() override
    {
        m_mapVendorIni["DebugFile"] = m_folder.Path("logs") + "\\RP1210.csv";
        m_mapVendorIni["DebugLevel"] = "2";
        FleetbridgeLibFixture::SetUp();
    }
    // The trace log of this process, as the vendor INI names it.
    std::string TraceLogPath() const
    {
        return plat::NativePath(m_folder.Path("logs") + "\\RP1210.csv_" + plat::LibraryFileName("fleetbridge") + "_" +
                                std::to_string(plat::GetProcessId()) + ".csv");
    }
};

TEST_F(ClientLifetimeLib, AdapterTextsAndStatusRecordsOfAConnectedClient)
{
    const int16_t nClient = Connect("NULL");
    ASSERT_EQ(nClient, 0);

    char szSerial[80] = {0};
    ASSERT_EQ(ReadSerialNumber(nClient, szSerial), RP1210_NO_ERRORS);
    EXPECT_EQ(szSerial, m_vecAdapters.at(0).strSerialNumber);
    char szApi[16] = {0}, szDll[16] = {0}, szFirmware[80] = {0};
    ASSERT_EQ(ReadDetailedVersion(nClient, szApi, szDll, szFirmware), RP1210_NO_ERRORS);
    EXPECT_STREQ(szApi, "5.0");
    EXPECT_STREQ(szDll, "3.05");
    EXPECT_NE(std::string(szFirmware).find(kFirmware), std::string::npos) << szFirmware;

    struct {
        int16_t nSize;
        int16_t nExpected;
    } const sizes[] = {
        {15, ERR_INVALID_COMMAND}, {16, RP1210_NO_ERRORS}, {64, RP1210_NO_ERRORS}, {66, ERR_INVALID_COMMAND}};
    for (const auto& s : sizes) {
        uint8_t aucInfo[80];
        std::memset(aucInfo, 0xEE, sizeof(aucInfo));
        EXPECT_EQ(GetHardwareStatus(nClient, reinterpret_cast<char*>(aucInfo), s.nSize, 0), s.nExpected)
            << "size " << s.nSize;
        if (s.nExpected == RP1210_NO_ERRORS) {
            EXPECT_EQ(aucInfo[0], 0x05);
            EXPECT_EQ(aucInfo[1], 1) << "one client";
            EXPECT_EQ(aucInfo[s.nSize - 1], 0) << "size " << s.nSize;
            EXPECT_EQ(aucInfo[s.nSize], 0xEE) << "size " << s.nSize << ": nothing past the size";
        }
    }
    uint8_t aucEx[256];
    ASSERT_EQ(GetHardwareStatusEx(nClient, reinterpret_cast<char*>(aucEx)), RP1210_NO_ERRORS);
    EXPECT_EQ(aucEx[0], 0x35);
    EXPECT_EQ(aucEx[1], 1);
    EXPECT_EQ(aucEx[2], 4);
}

TEST_F(ClientLifetimeLib, DisconnectedClientAnswersDisconnectedUntilItsIdIsTakenAgain)
{
    ASSERT_EQ(Connect("NULL"), 0);
    ASSERT_EQ(Connect("NULL"), 1);
    EXPECT_EQ(ClientDisconnect(0), RP1210_NO_ERRORS);
    EXPECT_EQ(ClientDisconnect(0), ERR_CLIENT_DISCONNECTED);
    EXPECT_EQ(ClientDisconnect(2), ERR_INVALID_CLIENT_ID) << "never connected";
    char szSerial[80] = {0};
    EXPECT_EQ(ReadSerialNumber(0, szSerial), ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(ReadSerialNumber(1, szSerial), RP1210_NO_ERRORS) << "the other client stays";

    EXPECT_EQ(Connect("NULL"), 0) << "the lowest free id again";
    EXPECT_EQ(ClientDisconnect(0), RP1210_NO_ERRORS);
    EXPECT_EQ(ClientDisconnect(1), RP1210_NO_ERRORS);
}

TEST_F(ClientLifetimeLib, FirstClientOpensTheTraceLogAndTheLastOneClosesIt)
{
    ASSERT_EQ(Connect("NULL"), 0);
    ASSERT_EQ(Connect("NULL"), 1);
    ASSERT_EQ(ClientDisconnect(0), RP1210_NO_ERRORS);
    ASSERT_EQ(ClientDisconnect(1), RP1210_NO_ERRORS);
    const std::string strTrace = devicetest::ReadFile(TraceLogPath());
    const size_t nOpening = strTrace.find("Opening Log File");
    const size_t nClosing = strTrace.find("Closing Log File");
    ASSERT_NE(nOpening, std::string::npos) << TraceLogPath();
    ASSERT_NE(nClosing, std::string::npos);
    EXPECT_EQ(strTrace.find("Opening Log File", nOpening + 1), std::string::npos) << "opened once for two clients";
    EXPECT_EQ(strTrace.find("Closing Log File", nClosing + 1), std::string::npos);
    // 65794: the "NULL" protocol. The second disconnect still wrote its
    // lines: the first one left the log open.
    const size_t nSecondStart = strTrace.find("Start Protocol 65794 ClientID 1");
    ASSERT_NE(nSecondStart, std::string::npos);
    EXPECT_LT(strTrace.find("Start Protocol 65794 ClientID 0"), nSecondStart);
    const size_t nLastReturned = strTrace.rfind("returned 0x00");
    EXPECT_GT(nLastReturned, nSecondStart);
    EXPECT_LT(nLastReturned, nClosing) << "the last disconnect's own line comes before the log closes";
}

TEST_F(ClientLifetimeLib, UnloadDisconnectsTheClientsAndReleasesTheAdapter)
{
    ASSERT_EQ(Connect("NULL"), 0);
    ASSERT_EQ(Connect("NULL"), 1);
    ASSERT_TRUE(devicetest::WaitUntil([&] { return m_sim.ClientId() != kNoClient; }, kWaitMs))
        << "the library registered with the adapter";
    UnloadLibrary();
    EXPECT_TRUE(devicetest::WaitUntil([&] { return m_sim.ClientId() == kNoClient; }, kWaitMs))
        << "the client is unregistered at unload";
    const std::string strTrace = devicetest::ReadFile(TraceLogPath());
    EXPECT_NE(strTrace.find("Closing Log File"), std::string::npos) << "the last client closed the trace log";
}

// Unloaded twice while its clients are connected (the router-manager thread
// runs), the library unloads and is loaded and used again by the same
// process each time: the adapter takes the new registration.
TEST_F(ClientLifetimeLib, LoadsAgainAfterAnUnloadWithConnectedClients)
{
    for (int iRound = 0; iRound < 2; ++iRound) {
        SCOPED_TRACE(iRound);
        ASSERT_EQ(Connect("NULL"), 0);
        ASSERT_TRUE(devicetest::WaitUntil([&] { return m_sim.ClientId() != kNoClient; }, kWaitMs))
            << "the library registered with the adapter";
        UnloadLibrary();
        ASSERT_TRUE(devicetest::WaitUntil([&] { return m_sim.ClientId() == kNoClient; }, kWaitMs))
            << "the client is unregistered at unload";
        LoadLibrary();
    }
    ASSERT_EQ(Connect("NULL"), 0) << "the first client of the library loaded again";
    EXPECT_TRUE(devicetest::WaitUntil([&] { return m_sim.ClientId() != kNoClient; }, kWaitMs));
    EXPECT_EQ(ClientDisconnect(0), 0);
}

}  // namespace
