// The layer's functions in the mailbox build on the simulated adapter:
// RP1210_ReadDetailedVersion with six arguments (a temporary "J1708" client
// while none is connected, opened and closed on the adapter), the connect
// that reads no AutoBaudCANByDefault, and the first connect's trace lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/TraceLogFile.h"
#include "device/ConnectionRows.h"
#include "device/RouterManagerThread.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Main.h"
#include "rp1210/TraceLogAccess.h"
#include "sim/AdapterSim.h"
#include "tests/device/SimTestSupport.h"

namespace {

constexpr uint8_t kServerOpen = 0xFA;   // the adapter's Server_Open request
constexpr uint8_t kServerClose = 0xF8;  // Server_Close
constexpr uint8_t kNoClient = 0xFF;     // the simulator's client id while no host is registered
constexpr uint32_t kWaitMs = 5000;

class ApiAdapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        ASSERT_TRUE(kvxsim::ParseAdapterList("usb:COM5,bt:KVXBT01", m_vecAdapters));
        m_sim.SetAdapters(m_vecAdapters);
    }
    void TearDown() override
    {
        DisconnectAllClients();
        CloseRP1210TraceLog();
        g_strTraceLogFile = m_strSavedTraceLogFile;
        theApp.m_stConfig.ulLogMask = m_ulSavedLogMask;
        CRouterManagerThread::Shutdown();
    }

    static int16_t Connect(const char* pszProtocol) { return ClientConnect(nullptr, 1, pszProtocol, 0, 0, 0, nullptr); }
    // The server types that the host opened and closed since the requests
    // were last cleared, in order: +type for an open, -1 for a close.
    std::vector<int> ServerRequests() const
    {
        std::vector<int> vecSeen;
        for (const kvxsim::SRequest& request : m_sim.Requests()) {
            if (request.ucCommand == kServerOpen && !request.vData.empty()) {
                vecSeen.push_back(request.vData[0]);
            } else if (request.ucCommand == kServerClose) {
                vecSeen.push_back(-1);
            }
        }
        return vecSeen;
    }
    bool J1708ServerOpen() const
    {
        for (const kvxsim::SServerInfo& server : m_sim.OpenServers()) {
            if (server.ucType == SERVER_TYPE_J1708) {
                return true;
            }
        }
        return false;
    }

    devicetest::CTestFolder m_folder;  // first: the settings point into it before anything reads them
    kvxsim::CAdapterSim m_sim;
    std::vector<kvxsim::SAdapterConfig> m_vecAdapters;
    std::string m_strSavedTraceLogFile = g_strTraceLogFile;
    uint32_t m_ulSavedLogMask = theApp.m_stConfig.ulLogMask;
};

struct SVersionTexts {
    char szApi[64] = {0};
    char szDll[64] = {0};
    char szFirmware[128] = {0};
    char szHardware[128] = {0};
};

int16_t ReadVersions(int16_t nClientID, SVersionTexts* pTexts)
{
    return ReadDetailedVersion(nClientID, 1, pTexts->szApi, pTexts->szDll, pTexts->szFirmware, pTexts->szHardware);
}

// With no client, the versions come through a "J1708" client of their own
// that is gone again when the call returns: its server opened and closed on
// the adapter, no client left in the layer, the adapter released.
TEST_F(ApiAdapter, DetailedVersionWithoutAClientUsesATemporaryJ1708Client)
{
    SVersionTexts texts;
    ASSERT_EQ(ReadVersions(0, &texts), RP1210_NO_ERRORS);
    EXPECT_STREQ(texts.szApi, "5.0");
    EXPECT_STREQ(texts.szDll, "3.05");
    EXPECT_NE(std::string(texts.szFirmware).find(m_vecAdapters.at(0).strFirmwareVersion), std::string::npos)
        << texts.szFirmware;
    EXPECT_NE(std::string(texts.szHardware).find(m_vecAdapters.at(0).strHardwareVersion), std::string::npos)
        << texts.szHardware;

    const std::vector<int> vecServers = ServerRequests();
    ASSERT_FALSE(vecServers.empty());
    EXPECT_NE(std::find(vecServers.begin(), vecServers.end(), int{SERVER_TYPE_J1708}), vecServers.end())
        << "the temporary client's server opened";
    EXPECT_EQ(vecServers.back(), -1) << "closed again";
    EXPECT_FALSE(J1708ServerOpen());
    EXPECT_EQ(RP1210ClientCount(), 0u);
    EXPECT_EQ(ClientChannel(0), nullptr);
    EXPECT_TRUE(devicetest::WaitUntil([&] { return m_sim.ClientId() == kNoClient; }, kWaitMs))
        << "the last client's disconnect released the adapter";

    // Once more: the temporary client's id was freed for it.
    m_sim.ClearRequests();
    SVersionTexts again;
    EXPECT_EQ(ReadVersions(0, &again), RP1210_NO_ERRORS);
    EXPECT_STREQ(again.szFirmware, texts.szFirmware);
    EXPECT_EQ(RP1210ClientCount(), 0u);
}

// With a client connected the versions come through it: no other server is
// opened, the client stays, and a null text (hardware too) is refused.
TEST_F(ApiAdapter, DetailedVersionThroughAConnectedClient)
{
    const int16_t nClient = Connect("CAN");
    ASSERT_GE(nClient, 0);
    ASSERT_LT(nClient, 128);
    m_sim.ClearRequests();

    SVersionTexts texts;
    ASSERT_EQ(ReadVersions(nClient, &texts), RP1210_NO_ERRORS);
    EXPECT_NE(std::string(texts.szHardware).find(m_vecAdapters.at(0).strHardwareVersion), std::string::npos)
        << texts.szHardware;
    EXPECT_TRUE(ServerRequests().empty()) << "no temporary client";
    EXPECT_EQ(RP1210ClientCount(), 1u);
    EXPECT_NE(ClientChannel(nClient), nullptr);

    EXPECT_EQ(ReadDetailedVersion(nClient, 1, texts.szApi, texts.szDll, texts.szFirmware, nullptr),
              ERR_INVALID_COMMAND);
    EXPECT_EQ(ReadDetailedVersion(nClient, 1, texts.szApi, nullptr, texts.szFirmware, texts.szHardware),
              ERR_INVALID_COMMAND);
    EXPECT_EQ(ReadVersions(static_cast<int16_t>(nClient + 1), &texts), ERR_INVALID_CLIENT_ID);
}

// A temporary client that cannot connect (an unknown device id) answers
// ERR_INVALID_CLIENT_ID and leaves nothing behind.
TEST_F(ApiAdapter, DetailedVersionWhoseTemporaryClientFailsAnswersInvalidClient)
{
    SVersionTexts texts;
    EXPECT_EQ(ReadDetailedVersion(0, 7, texts.szApi, texts.szDll, texts.szFirmware, texts.szHardware),
              ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(RP1210ClientCount(), 0u);
    EXPECT_TRUE(ServerRequests().empty());
}

// The mailbox build reads no AutoBaudCANByDefault: a value that the RP1210
// library refuses (136) is not even looked at, and "CAN" connects at its
// fixed rate. The first connect describes the process without the 64-bit
// line.
TEST_F(ApiAdapter, ConnectReadsNoAutoBaudSettingAndWritesNo64BitLine)
{
    ASSERT_TRUE(plat::WriteProfileText("VendorInformation", "AutoBaudCANByDefault", "yes", "Fleetbridge.ini"));
    const std::string strTracePath = m_folder.Path("layer.csv");
    g_strTraceLogFile = strTracePath;
    theApp.m_stConfig.ulLogMask = 11;

    const int16_t nClient = Connect("CAN");
    ASSERT_GE(nClient, 0) << "connected";
    ASSERT_LT(nClient, 128);
    EXPECT_EQ(theApp.m_ulCANBaud[0], 250000u) << "the fixed default rate, no autobaud";
    ASSERT_EQ(RP1210_ClientDisconnect(nClient), RP1210_NO_ERRORS);

    const std::string strTrace = devicetest::ReadFile(plat::NativePath(strTracePath));
    EXPECT_NE(strTrace.find("WOW64"), std::string::npos) << strTrace;
    EXPECT_EQ(strTrace.find("This is a 64-bit DLL."), std::string::npos);
    EXPECT_EQ(strTrace.find("AutoBaudCANByDefault"), std::string::npos);
}

}  // namespace
