// GM UART through the exports of the built libpassbridge.so against the
// adapter simulator: the channel on pin 9 or pin 1, its parameters in the
// adapter, and a request to the simulated controller with its answer.
#include <gtest/gtest.h>

#include <vector>

#include "LibChannelFixture.h"
#include "sim/GmUartNode.h"
#include "support/TestMsg.h"

namespace {

constexpr uint32_t kGmUartPs = 0x8009;
constexpr uint8_t kTypeGmUart = 26;

class GmUartLibTest : public j2534libtest::LibChannelFixture {
protected:
    void SetUp() override
    {
        LibChannelFixture::SetUp();
        m_sim.SetSerialNodes();
    }
    int32_t ConnectGm(std::vector<uint32_t> vecPins, uint32_t ulBaudRate, uint32_t* pulChannelID, uint32_t ulFlags = 0)
    {
        RESOURCE_STRUCT stResource{1, static_cast<uint32_t>(vecPins.size()), vecPins.data()};
        return Connect(m_ulDeviceID, kGmUartPs, ulFlags, ulBaudRate, stResource, pulChannelID);
    }
};

TEST_F(GmUartLibTest, ARequestToTheControllerIsAnswered)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectGm({9}, 8192, &ulChannel)) << LastError();
    EXPECT_EQ(Servers(kTypeGmUart).size(), 1u);
    fw1test::CMsg zero(kGmUartPs, {0});
    uint32_t ulFilter = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(ulChannel, PASS_FILTER, zero.Get(), zero.Get(), &ulFilter));
    const std::vector<uint8_t> vecRequest = kvxsim::CGmUartNode::Frame(kvxsim::CGmUartNode::kDeviceId, {0x01});
    fw1test::CMsg request(kGmUartPs, vecRequest);
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, QueueMsgs(ulChannel, request.Get(), &ulCount)) << LastError();
    std::vector<uint8_t> vecData(300);
    fw1test::CMsg answer(0, vecData);
    for (int i = 0; i < 50; ++i) {
        ulCount = 1;
        const int32_t lResult = ReadMsgs(ulChannel, answer.Get(), &ulCount, 100);
        if (lResult == STATUS_NOERROR && ulCount == 1) {
            break;
        }
    }
    ASSERT_EQ(ulCount, 1u);
    EXPECT_EQ(answer.Get()->ulProtocolID, kGmUartPs);
    const std::vector<uint8_t> vecGot(answer.Get()->pucDataBuffer,
                                      answer.Get()->pucDataBuffer + answer.Get()->ulDataSize);
    EXPECT_EQ(vecGot, kvxsim::CGmUartNode::Respond(vecRequest));
    EXPECT_STATUS(STATUS_NOERROR, Disconnect(ulChannel));
}

}  // namespace
