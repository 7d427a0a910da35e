// The control channel against a router played byte by byte, for what the
// simulator does not send: frames of other types between the replies.
#include <gtest/gtest.h>

#include <thread>

#include "DeviceTestSupport.h"
#include "common/TraceLogFile.h"
#include "device/DeviceNextGen.h"
#include "device/RouterManagerThread.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;

class RawRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_listener.Listen("127.0.0.1", 0));
        plat::SetSetting("KVX_ROUTER_PORT", std::to_string(m_listener.LocalPort()));
    }
    void TearDown() override
    {
        if (m_peer.joinable()) {
            m_peer.join();
        }
        CRouterManagerThread::Shutdown();
    }
    // Accepts one connection, reads the 14-byte discovery request and sends
    // the chunks, 20 ms apart.
    void Serve(std::vector<Bytes> vecChunks)
    {
        m_peer = std::thread([this, vecChunks] {
            std::unique_ptr<plat::CTcpSocket> pConnection = m_listener.Accept(5000);
            if (!pConnection) {
                return;
            }
            uint8_t aucRequest[14];
            m_nRequest = pConnection->RecvAll(aucRequest, sizeof(aucRequest), 5000);
            for (const Bytes& vecChunk : vecChunks) {
                pConnection->SendAll(vecChunk.data(), vecChunk.size());
                plat::SleepMs(20);
            }
            // Hold the connection until the device has closed it.
            uint8_t ucByte = 0;
            while (pConnection->Recv(&ucByte, 1, 5000) > 0) {
            }
        });
    }

    devicetest::CTestFolder m_folder;
    plat::CTcpSocket m_listener;
    std::thread m_peer;
    size_t m_nRequest = 0;
};

TEST_F(RawRouterTest, FramesOfOtherTypesAreSkippedWhole)
{
    // 0x12 with a payload that looks like a reply, then the discovery reply:
    // status 0 and no records.
    Serve({{0x12, 0x00, 0x04, 0x10, 0x00, 0x01, 0x00, 0x27}, {0x10, 0x00, 0x01, 0x00, 0x11}});
    CDeviceNextGen device(nullptr, nullptr);
    std::vector<SDISCOVERED_DEVICE> vecDevices(2);
    EXPECT_STATUS(STATUS_NOERROR, device.vDiscoverDevices(1, 0, vecDevices));
    EXPECT_TRUE(vecDevices.empty());
    EXPECT_EQ(m_nRequest, 14u);
}

}  // namespace
