// The CAN channel class on the device and the simulated adapter: the
// receive dispatch hands the adapter's events to the channel's callback as
// the channel expects them, its filters and writes reach the adapter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "DeviceTestSupport.h"
#include "common/DataLogFile.h"
#include "common/J2534Defs.h"
#include "common/TraceLogFile.h"
#include "device/DeviceNextGen.h"
#include "device/RouterManagerThread.h"
#include "device/XRB_Driver.h"
#include "protocols/CAN.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;
using fwreq::kStartFilter;
using fwreq::kWrite;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

// A message together with the bytes it points to. The pointer is into vecData: a move keeps it
// valid because the vector's storage moves along, but a copy would still point at the source's
// bytes.
struct SMsg {
    PASSTHRU_MSG stMsg{};
    Bytes vecData;

    explicit SMsg(Bytes vecBytes, uint32_t ulRxStatus = 0) : vecData(std::move(vecBytes))
    {
        stMsg.ulProtocolID = CAN;
        stMsg.ulRxStatus = ulRxStatus;
        stMsg.ulDataSize = static_cast<uint32_t>(vecData.size());
        stMsg.pucDataBuffer = vecData.data();
        // On a read this is the room the channel may fill, so ReadOne starts with 64 bytes.
        stMsg.ulDataBufferSize = stMsg.ulDataSize;
    }
};

// Puts a CCAN channel on top of the base fixture's open device, connected at 500000 on pins 6 and
// 14. Tests act through the channel and watch the simulator's record of requests, or send events
// to the server id and read them back through the channel.
class DeviceNextGenCanChannelTest : public devicetest::COpenDeviceTest {
protected:
    void SetUp() override
    {
        COpenDeviceTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so the pointer is
        // checked here before it is used.
        ASSERT_NE(m_pDevice, nullptr);
        m_pChannel = std::make_unique<CCAN>(m_pDevice.get(), &m_trace, &m_dataLog);
        uint32_t aulPins[2] = {6, 14};
        const RESOURCE_STRUCT stResource = {1, 2, aulPins};
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(CAN, 0, 500000, stResource, nullptr, nullptr, nullptr));
        // The channel's connection is the device's first and has index 1. Its server id addresses
        // the simulator's events and picks this channel's requests out of the record; 0 would mean
        // that no server is held.
        m_ucServer = m_pDevice->Connection(1).u1ServerId;
        ASSERT_NE(m_ucServer, 0);
    }
    void TearDown() override
    {
        m_pChannel.reset();  // before the device it uses
        COpenDeviceTest::TearDown();
    }
    // Reads one message, waiting at most ulTimeoutMs; empty data when none came.
    SMsg ReadOne(uint32_t ulTimeoutMs)
    {
        SMsg msg(Bytes(64, 0));
        // Goes in as the number of messages wanted and comes back as the number read.
        uint32_t ulCount = 1;
        const uint32_t ulResult = m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, ulTimeoutMs);
        // Cuts the 64 bytes down to the message's length, or to nothing on an error or time-out.
        // Shrinking a vector does not move its storage, so the pointer in stMsg stays good.
        msg.vecData.resize(ulResult == STATUS_NOERROR && ulCount == 1 ? msg.stMsg.ulDataSize : 0);
        return msg;
    }

    CDataLogFile m_dataLog;
    std::unique_ptr<CCAN> m_pChannel;
    uint8_t m_ucServer = 0;
};

TEST_F(DeviceNextGenCanChannelTest, FramesThatPassTheFilterAreReadAndEchoesWithoutLoopbackAreNot)
{
    const size_t nFrom = m_sim.Requests().size();
    // With all eleven id bits in the mask 0x7FF, 0x7E8 matches the pattern and 0x7E9 does not.
    const SMsg mask({0x00, 0x00, 0x07, 0xFF});
    const SMsg pattern({0x00, 0x00, 0x07, 0xE8});
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR,
                  m_pChannel->vStartMsgFilter(PASS_FILTER, &mask.stMsg, &pattern.stMsg, nullptr, &ulFilterID));
    SRequest start;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kStartFilter, m_ucServer), 3000, &start, nFrom));
    // The request carries the pattern ahead of the mask, the reverse of their order in the call.
    EXPECT_EQ(start.vData, (Bytes{0x01, 0x00, 0x04, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xFF}));

    const Bytes vecFrame = {0x00, 0x00, 0x07, 0xE8, 0x03, 0x41, 0x0D, 0x20};
    // Seven bytes precede the frame in an event, and the last four are the time stamp. The stamps
    // 1, 2 and 3 tell the three events apart; the 0x03 in the third byte marks this one as an
    // echo.
    Bytes vecEcho = {0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01};
    vecEcho.insert(vecEcho.end(), vecFrame.begin(), vecFrame.end());
    Bytes vecOther = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x07, 0xE9, 0x01};
    Bytes vecPassed = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
    vecPassed.insert(vecPassed.end(), vecFrame.begin(), vecFrame.end());
    // The two events that must stay out go first: had one been let through, the read below would
    // return it instead of the third.
    ASSERT_TRUE(m_sim.SendEvent(m_ucServer, vecEcho));
    ASSERT_TRUE(m_sim.SendEvent(m_ucServer, vecOther));
    ASSERT_TRUE(m_sim.SendEvent(m_ucServer, vecPassed));

    const SMsg read = ReadOne(3000);
    ASSERT_EQ(read.vecData, vecFrame) << "the echo (loopback off) and the blocked frame stay out";
    EXPECT_EQ(read.stMsg.ulProtocolID, static_cast<uint32_t>(CAN));
    EXPECT_EQ(read.stMsg.ulRxStatus, 0u);
    EXPECT_EQ(read.stMsg.ulTimeStamp, 3u);
    // Reading the third event showed that the first two were already dealt with, so an empty queue
    // can be checked without waiting.
    EXPECT_TRUE(ReadOne(0).vecData.empty());
}

TEST_F(DeviceNextGenCanChannelTest, WriteQueuedWithoutTimeOutGoesOutWithoutAWait)
{
    // Keeps the adapter's reply back, so a write that waited for it could not return success at
    // once.
    m_sim.AddFault(kvxsim::SFault(SRequestFilter(kWrite), kvxsim::EFault::HoldReply));
    const size_t nFrom = m_sim.Requests().size();
    SMsg msg({0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00});
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0));
    SRequest write;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kWrite, m_ucServer), 3000, &write, nFrom));
    // One zero byte goes ahead of the message's own seven bytes.
    EXPECT_EQ(write.vData, (Bytes{0x00, 0x00, 0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00}));
    EXPECT_NE(write.ucSequence, 0) << "sent in a sequence slot, its reply counted";
    // The request can be on record before its reply counts as held, so this polls up to 500 times
    // at 2 ms, about a second.
    for (int i = 0; i < 500 && m_sim.HeldReplyCount() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(m_sim.HeldReplyCount(), 1u);
    EXPECT_EQ(m_pDevice->Driver()->OutstandingNoWait(), 1u) << "the write did not wait for its reply";
    // Lets the outstanding reply through before the channel and the device are torn down.
    m_sim.ReleaseHeldReplies();
}

// SET_CONFIG reaches the adapter as one IO_Control of the CAN server per
// parameter; the channel keeps a value only when the adapter took it, and
// once loopback is on, the channel reads back what it writes.
TEST_F(DeviceNextGenCanChannelTest, SetConfigGoesToTheCanServerAndLoopbackBringsTheEchoBack)
{
    constexpr uint8_t kIoControl = 19;
    // The expected bytes are the adapter's own number for the parameter and then the value, high
    // byte first: 250000 is 0x0003D090, so DATA_RATE goes out as 1, 0x00, 0x03, 0xD0, 0x90.
    const struct {
        uint32_t ulParameter;
        uint32_t ulValue;
        Bytes vecRequest;
    } kCases[] = {
        {0x01, 250000, {1, 0x00, 0x03, 0xD0, 0x90}},  // DATA_RATE
        {0x805E, 3, {8, 3}},
        {0x31, 1, {2, 1}},  // loopback, left on for the write below
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.ulParameter);
        // Taken anew for each case; otherwise the wait below could match the IO_Control of the
        // case before.
        const size_t nFrom = m_sim.Requests().size();
        SCONFIG stConfig{c.ulParameter, c.ulValue};
        SCONFIG_LIST stList{1, &stConfig};
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr));
        SRequest request;
        ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kIoControl, m_ucServer), 3000, &request, nFrom));
        EXPECT_EQ(request.vData, c.vecRequest);
        // Starts at 0, which is none of the values set, so a GET_CONFIG that wrote nothing would
        // fail the comparison.
        SCONFIG stGet{c.ulParameter, 0};
        SCONFIG_LIST stGetList{1, &stGet};
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(GET_CONFIG, &stGetList, nullptr));
        EXPECT_EQ(stGet.ulValue, c.ulValue);
    }
    // The rate set through the channel also arrived in the device's own record of connection 1.
    EXPECT_EQ(m_pDevice->ConnectionState(1).ulBaudRate, 250000u);

    SMsg msg({0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00});
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 1000));
    const SMsg echo = ReadOne(3000);
    EXPECT_EQ(echo.vecData, msg.vecData);
    // Masked, since the echo may carry other status bits as well.
    EXPECT_EQ(echo.stMsg.ulRxStatus & TX_MSG_TYPE, TX_MSG_TYPE);

    // Makes the adapter refuse the next IO_Control, the one that would turn loopback off.
    m_sim.AddFault(kvxsim::SFault(SRequestFilter(kIoControl), kvxsim::EFault::ErrorReply));
    SCONFIG stOff{0x31, 0};
    SCONFIG_LIST stOffList{1, &stOff};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, &stOffList, nullptr));
    SCONFIG stGet{0x31, 0};
    SCONFIG_LIST stGetList{1, &stGet};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(GET_CONFIG, &stGetList, nullptr));
    EXPECT_EQ(stGet.ulValue, 1u) << "the refused value is not kept";
}

// The CAN server keeps no parameters to report: GET_CONFIG handed to the
// device is refused, not answered with an untouched list.
TEST_F(DeviceNextGenCanChannelTest, GetConfigHandedToTheDeviceIsRefusedWithoutARequest)
{
    const size_t nFrom = m_sim.Requests().size();
    SCONFIG stGet{0x01, 0};
    SCONFIG_LIST stGetList{1, &stGet};
    // Goes straight to the device with connection index 1, past the channel, which answers
    // GET_CONFIG itself in the test above.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pDevice->vIoctl(1, GET_CONFIG, &stGetList, nullptr));
    EXPECT_EQ(stGet.ulValue, 0u);
    EXPECT_EQ(m_sim.Requests().size(), nFrom);
}

}  // namespace
