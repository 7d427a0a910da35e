// A client of the mailbox build connected with its receive callback, against
// the simulator through the layer's functions: received frames and echoes
// reach the callback on the device's receive thread with their read records,
// and RP1210_ReadMessage finds nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeliveryRecorder.h"
#include "device/RouterManagerThread.h"
#include "platform/NamedEvent.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Main.h"
#include "sim/AdapterSim.h"
#include "tests/device/SimTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWaitMs = 10000;
constexpr int16_t kPassAll = 3;
constexpr int16_t kEcho = 16;

using mailboxlayertest::CDeliveryRecorder;
using mailboxlayertest::SDelivered;

std::vector<SDelivered> Delivered()
{
    return CDeliveryRecorder::Delivered();
}

class MailboxClientCallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        std::vector<kvxsim::SAdapterConfig> vecAdapters;
        ASSERT_TRUE(kvxsim::ParseAdapterList("usb:COM5", vecAdapters));
        m_sim.SetAdapters(vecAdapters);
        // The recorder's events in the namespace of this test alone.
        for (uint32_t i = 0; i < RP1210_DATA_LOG_EVENTS; ++i) {
            theApp.m_hDataLogEvents[i] = std::make_unique<plat::CNamedEvent>(CFleetbridgeApp::DataLogEventName(i));
        }
    }
    void TearDown() override
    {
        DisconnectAllClients();
        CRouterManagerThread::Shutdown();
    }

    static int16_t Command(int16_t nCommand, int16_t nClient, Bytes vecBytes)
    {
        return RP1210_SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()),
                                  static_cast<int16_t>(vecBytes.size()));
    }

    devicetest::CTestFolder m_folder;  // first: the settings point into it before anything reads them
    kvxsim::CAdapterSim m_sim;
};

}  // namespace

TEST_F(MailboxClientCallback, CanFramesAndEchoesReachTheCallbackAndNothingIsQueued)
{
    const std::string strProtocol = "CAN:Channel=1,Baud=500";
    const int16_t nClient = ClientConnect(nullptr, 1, strProtocol.c_str(), 0, 0, 0, &CDeliveryRecorder::Record);
    ASSERT_TRUE(nClient >= 0 && nClient < 128) << "connect answered " << nClient;
    ASSERT_EQ(Command(kPassAll, nClient, {}), RP1210_NO_ERRORS);
    ASSERT_EQ(Command(kEcho, nClient, {1}), RP1210_NO_ERRORS);

    kvxsim::SCanFrame frame;
    frame.ulId = 0x123;
    frame.vData = {0xAA, 0xBB};
    ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    ASSERT_TRUE(devicetest::WaitUntil([] { return !Delivered().empty(); }, kWaitMs));

    Bytes vecMessage = {0x00, 0x07, 0xE0, 0x3E, 0x00};
    ASSERT_EQ(RP1210_SendMessage(nClient, reinterpret_cast<char*>(vecMessage.data()),
                                 static_cast<int16_t>(vecMessage.size()), 0, 0),
              RP1210_NO_ERRORS);
    ASSERT_TRUE(devicetest::WaitUntil([] { return Delivered().size() >= 2; }, kWaitMs));

    const std::vector<SDelivered> vecSeen = Delivered();
    ASSERT_EQ(vecSeen.size(), 2u);
    struct SExpected {
        const char* pszCase;
        Bytes vecAfterTimeStamp;  // echo byte, type, identifier, data
    };
    const SExpected aExpected[] = {
        {"received", {0x00, 0x00, 0x01, 0x23, 0xAA, 0xBB}},
        {"echo", {0x01, 0x00, 0x07, 0xE0, 0x3E, 0x00}},
    };
    for (size_t i = 0; i < vecSeen.size(); ++i) {
        SCOPED_TRACE(aExpected[i].pszCase);
        const SDelivered& seen = vecSeen[i];
        EXPECT_EQ(seen.ulProtocolID, 0x9000u);
        ASSERT_EQ(seen.ulDataSize, seen.vecRecord.size());
        ASSERT_GT(seen.vecRecord.size(), 4u);
        EXPECT_EQ(Bytes(seen.vecRecord.begin() + 4, seen.vecRecord.end()), aExpected[i].vecAfterTimeStamp);
        EXPECT_NE(seen.thread, std::this_thread::get_id()) << "delivered on the device's receive thread";
    }

    char achBuffer[2048] = {};
    EXPECT_EQ(RP1210_ReadMessage(nClient, achBuffer, static_cast<int16_t>(sizeof(achBuffer)), 0), 0);
}
