// The vehicle-Ethernet transport classes (CTCP_CLIENT_LOGICAL,
// CTCP_SERVER_LOGICAL, CUDP_LOGICAL) against the recording fake device: size
// rules in both directions, the first-message-only TCP write, the socket-state
// ioctls and the queue that the device's relay fills.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "protocols/TCP_CLIENT_LOGICAL.h"
#include "protocols/TCP_SERVER_LOGICAL.h"
#include "protocols/UDP_LOGICAL.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"

namespace {

using kvxtest::STestMsg;

// Drives a transport channel from both ends. A test connects it, pushes messages in through the
// receive callback that the fake device holds, then reads them back or queries the channel by
// ioctl. Outgoing requests are judged by the calls the device recorded, so a check can tell a
// request refused in the channel from one that travelled on. Connect comes before Deliver, which
// needs the callback to be set. The last-error text is read straight after the failing call,
// before a later failure can replace it.
std::string LastErrorText()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// One fixture serves the three classes because they share the constructor and the v-methods used
// here. The differences between them lie in the protocol ids, sizes and expected statuses that the
// tests pass in.
template <class TChannel>
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override { m_pChannel = std::make_unique<TChannel>(&m_device, &g_TraceLog, nullptr); }
    // The channel is destroyed while the device it points to still exists; only then does the
    // device release what it holds.
    void TearDown() override
    {
        m_pChannel.reset();
        m_device.ReleaseAll();
    }
    // The resource names connector 1 with zero pins and a null pin list, as these channels are
    // addressed by protocol id and descriptor rather than by pins.
    uint32_t Connect(uint32_t ulProtocolID)
    {
        RESOURCE_STRUCT stResource = {1, 0, nullptr};
        return m_pChannel->vConnect(ulProtocolID, 0, 0, stResource, nullptr, nullptr, m_aucDescriptor);
    }
    // The message is taken by value so that the callback gets a writable copy which lives until
    // the call returns. A failed ASSERT here leaves only Deliver, not the calling test.
    void Deliver(STestMsg msg)
    {
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&msg.stMsg, m_device.RxChannel());
    }
    uint32_t Ioctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
    {
        return m_pChannel->vIoctl(ulIoctlID, pInput, pOutput);
    }

    kvxtest::CFakeDevice m_device;
    std::unique_ptr<TChannel> m_pChannel;
    uint8_t m_aucDescriptor[8] = {};
};

using TcpClientTest = TransportTest<CTCP_CLIENT_LOGICAL>;
using TcpServerTest = TransportTest<CTCP_SERVER_LOGICAL>;
using UdpTest = TransportTest<CUDP_LOGICAL>;

TEST_F(TcpClientTest, WriteSendsOnlyTheFirstMessageAndCountsItsBytes)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x12001));
    // The vector stays in scope to keep the message bytes alive, since the array below copies only
    // the PASSTHRU_MSG structures.
    std::vector<STestMsg> vecMsgs = {STestMsg({1, 2, 3, 4, 5}, 0, 0x8206), STestMsg({6, 7}, 0, 0x8206)};
    PASSTHRU_MSG astMsgs[2] = {vecMsgs[0].stMsg, vecMsgs[1].stMsg};
    // The count goes in as messages and comes back as bytes: 2 in, 5 out. A result of 2 would mean
    // messages, and 7 would mean that the second message was sent as well.
    uint32_t ulCount = 2;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(astMsgs, &ulCount, 0, 0));
    EXPECT_EQ(5u, ulCount) << "the count reads back as the bytes handed on";
    // The write was made with a zero timeout and may return before the device sees the data, so
    // the test waits for the call to arrive before it counts the records.
    ASSERT_TRUE(m_device.WaitForCalls("vWriteMsgs", 1, 5000));
    EXPECT_EQ(1u, m_device.CallsOf("vWriteMsgs").size());

    struct SCase {
        const char* pszName;
        STestMsg msg;
        uint32_t ulStatus;
    };
    // Each row breaks one rule and keeps the other fields acceptable, so the status can be traced
    // to a single check. The wrong protocol id has a status of its own, while size and flags share
    // ERR_INVALID_MSG.
    const SCase aCases[] = {
        {"other protocol", STestMsg({1}, 0, 0x8207), ERR_MSG_PROTOCOL_ID},
        {"empty", STestMsg({}, 0, 0x8206), ERR_INVALID_MSG},
        {"TxFlags", STestMsg({1}, 0, 0x8206, 0x40), ERR_INVALID_MSG},
    };
    for (const SCase& c : aCases) {
        STestMsg msg = c.msg;
        // The count is both input and output, so it is set again for each case. A refused write
        // must bring it back to 0.
        ulCount = 1;
        EXPECT_STATUS(c.ulStatus, m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 0)) << c.pszName;
        EXPECT_EQ(0u, ulCount) << c.pszName;
    }
}

TEST_F(TcpClientTest, ReceivedBytesAreWaitingUntilRead)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x12001));
    Deliver(STestMsg({1, 2, 3}, 0, 0x8206));
    Deliver(STestMsg({4, 5}, 0, 0x8206));
    SCONFIG stConfig = {ETHERNET_TRANSPORT_PARAM_BYTES_WAITING, 0};
    SCONFIG_LIST stList = {1, &stConfig};
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(GET_CONFIG, &stList, nullptr));
    // The two deliveries add up, 3 + 2 = 5, so the parameter counts bytes over the whole queue and
    // not messages.
    EXPECT_EQ(5u, stConfig.ulValue);

    // The buffer offers 16 bytes, more than the 5 waiting, and starts with protocol id 0, so the
    // 0x8206 checked below must have been written by the read.
    STestMsg read(std::vector<uint8_t>(16, 0), 0, 0);
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vReadMsgs(&read.stMsg, &ulCount, 0));
    EXPECT_EQ(0x8206u, read.stMsg.ulProtocolID);
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(GET_CONFIG, &stList, nullptr));
    // This holds whether the read returns one delivery or joins both: 3 bytes taken leave 2, and 5
    // taken leave 0.
    EXPECT_EQ(5u - read.stMsg.ulDataSize, stConfig.ulValue);
    SCONFIG stOther = {1, 0};  // DATA_RATE
    SCONFIG_LIST stOtherList = {1, &stOther};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(GET_CONFIG, &stOtherList, nullptr));
}

TEST_F(TcpServerTest, ReceiveAndSendSizesAreThoseOfTheServer)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x12005));
    Deliver(STestMsg(std::vector<uint8_t>(5, 1), 0, 0x8207));
    // Had the first record been kept too, the sum would be 5 + 4128 = 4133, so the expected 4128
    // shows both that the short one went and that the long one stayed.
    Deliver(STestMsg(std::vector<uint8_t>(4128, 2), 0, 0x8207));
    SCONFIG stConfig = {ETHERNET_TRANSPORT_PARAM_BYTES_WAITING, 0};
    SCONFIG_LIST stList = {1, &stConfig};
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(GET_CONFIG, &stList, nullptr));
    EXPECT_EQ(4128u, stConfig.ulValue) << "the 5-byte record was dropped";

    STestMsg shortMsg(std::vector<uint8_t>(5, 0), 0, 0x8207);
    uint32_t ulCount = 1;
    // Five bytes are refused on sending as well, although the TCP client accepts a message of that
    // size.
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vWriteMsgs(&shortMsg.stMsg, &ulCount, 0, 0));
    uint32_t ulState = 0;
    EXPECT_STATUS(STATUS_NOERROR, Ioctl(ETHERNET_TRANSPORT_IOCTL_LISTENING_STATE, nullptr, &ulState));
    EXPECT_STATUS(STATUS_NOERROR, Ioctl(ETHERNET_TRANSPORT_IOCTL_SOCKET_STATE, nullptr, &ulState));
}

TEST_F(TcpClientTest, SocketStateTakesNoInputAndGoesToTheDevice)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x12004));
    uint32_t ulState = 0;
    uint32_t ulInput = 1;
    EXPECT_STATUS(ERR_NULL_REQUIRED, Ioctl(ETHERNET_TRANSPORT_IOCTL_SOCKET_STATE, &ulInput, &ulState));
    EXPECT_EQ("pInput must be NULL", LastErrorText());
    EXPECT_STATUS(ERR_NULL_PARAMETER, Ioctl(ETHERNET_TRANSPORT_IOCTL_SOCKET_STATE, nullptr, nullptr));
    // Both refusals above were decided in the channel. This must be checked before the valid call
    // below, which adds the first record.
    EXPECT_TRUE(m_device.CallsOf("vIoctl").empty());
    EXPECT_STATUS(STATUS_NOERROR, Ioctl(ETHERNET_TRANSPORT_IOCTL_SOCKET_STATE, nullptr, &ulState));
    ASSERT_EQ(1u, m_device.CallsOf("vIoctl").size());
    EXPECT_EQ(static_cast<uint32_t>(ETHERNET_TRANSPORT_IOCTL_SOCKET_STATE), m_device.CallsOf("vIoctl")[0].vecArgs[1]);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(ETHERNET_TRANSPORT_IOCTL_LISTENING_STATE, nullptr, &ulState))
        << "a client has no listening socket";
}

TEST_F(TcpClientTest, FailedConnectLeavesTheChannelGuarded)
{
    // The failure is set before connecting, so the device refuses the connection and its status
    // comes back through vConnect unchanged.
    m_device.SetResult("vConnectProtocol", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, Connect(0x12001));
    uint32_t ulState = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, Ioctl(ETHERNET_TRANSPORT_IOCTL_SOCKET_STATE, nullptr, &ulState));
    STestMsg read(std::vector<uint8_t>(16, 0), 0, 0);
    uint32_t ulCount = 1;
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vReadMsgs(&read.stMsg, &ulCount, 0));
    // The protocol id is the right one for a client, so the refusal comes from the missing
    // connection and not from the message check.
    STestMsg msg({1}, 0, 0x8206);
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 0));
}

TEST_F(UdpTest, WholeArrayIsCheckedAndNoConfigurationServed)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x12000));
    // The first message is acceptable, the second is one byte over what a UDP datagram can carry
    // on IPv4: 65535 - 20 - 8 = 65507.
    std::vector<STestMsg> vecMsgs = {STestMsg(std::vector<uint8_t>(6, 1), 0, 0x8205),
                                     STestMsg(std::vector<uint8_t>(65508, 2), 0, 0x8205)};
    PASSTHRU_MSG astMsgs[2] = {vecMsgs[0].stMsg, vecMsgs[1].stMsg};
    uint32_t ulCount = 2;
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vWriteMsgs(astMsgs, &ulCount, 0, 0)) << "the second is too long";
    // Unlike the TCP client, which sends the first message and ignores the rest, one bad entry
    // here holds back the good one before it too.
    EXPECT_TRUE(m_device.CallsOf("vWriteMsgs").empty());

    SCONFIG stConfig = {ETHERNET_TRANSPORT_PARAM_BYTES_WAITING, 0};
    SCONFIG_LIST stList = {1, &stConfig};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(GET_CONFIG, &stList, nullptr));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(SET_CONFIG, &stList, nullptr));
    uint32_t ulState = 0;
    EXPECT_STATUS(STATUS_NOERROR, Ioctl(ETHERNET_TRANSPORT_IOCTL_LISTENING_STATE, nullptr, &ulState));
    PASSTHRU_MSG stMask{};
    uint32_t ulFilter = 0;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vStartMsgFilter(PASS_FILTER, &stMask, &stMask, nullptr, &ulFilter));

    // The short datagram goes first on purpose: if it were queued, the single read below would
    // return 5 bytes instead of 6.
    Deliver(STestMsg(std::vector<uint8_t>(5, 1), 0, 0x8205));
    Deliver(STestMsg(std::vector<uint8_t>(6, 3), 0, 0x8205));
    STestMsg read(std::vector<uint8_t>(64, 0), 0, 0);
    ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vReadMsgs(&read.stMsg, &ulCount, 0));
    ASSERT_EQ(1u, ulCount);
    EXPECT_EQ(6u, read.stMsg.ulDataSize) << "the 5-byte datagram was dropped";
}

}  // namespace
