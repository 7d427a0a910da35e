// The channel base class and the write pump against the recording fake device.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include "TestChannel.h"
#include "platform/Time.h"
#include "support/StatusNames.h"

using fw2test::CTestChannel;
using fw2test::LastErrorText;
using fw2test::SReadBuffers;
using fw2test::STestMsg;
using kvxtest::CFakeDevice;

namespace {

// Runs channels built on the protocol base class against a fake device that records its calls, and
// checks both the status codes and what reaches the device. Writes go from a channel's transmit
// ring through a pump to the device; reads drain a receive ring that the tests fill by injecting
// messages. The pump and its database are static state shared by the channels, so an entry left
// behind would be seen by the next test; destroying a channel disconnects it and takes its entry
// out. Tests that need a fixed order block the device's write, queue messages and then unblock it.
class ChannelTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_device.ReleaseAll();
        // The tick source is set through a free function and outlives the fixture, so a test that
        // ends early between setting and resetting it would leave the clock standing for later
        // tests.
        plat::SetTickSourceForTest(nullptr);
    }
    // The device writes seen so far, as (connection index, first data byte).
    std::vector<std::pair<uint32_t, uint8_t>> Writes() const
    {
        std::vector<std::pair<uint32_t, uint8_t>> vec;
        for (const auto& call : m_device.CallsOf("vWriteMsgs")) {
            // An empty message is listed as byte 0 instead of indexing an empty vector. Only the
            // first message of a call is looked at, and it is read unchecked, so every recorded
            // write must carry at least one message.
            vec.emplace_back(call.vecArgs[0], call.vecMsgs[0].vecData.empty() ? 0 : call.vecMsgs[0].vecData[0]);
        }
        return vec;
    }
    bool WaitForWrites(size_t n)
    {
        // Polls every 10 ms, at most 500 times, so a missing write costs about five seconds before
        // the test fails.
        for (int i = 0; i < 500 && m_device.CountOf("vWriteMsgs") < n; ++i) {
            plat::SleepMs(10);
        }
        // Counted afresh, so a write that arrives during the last sleep still counts. More than n
        // writes also pass; tests that need an exact number check it themselves.
        return m_device.CountOf("vWriteMsgs") >= n;
    }

    // A fixture member, so it outlives the channels declared in a test body, which still call it
    // when they are destroyed.
    CFakeDevice m_device;
};

TEST_F(ChannelTest, ConnectAndDisconnectGoThroughTheDeviceAndThePump)
{
    CTestChannel channel(&m_device);
    // The fake device hands out 17 as its connection index. The same 17 must come back from
    // GetDeviceChannel and later as the first argument of the disconnect, which shows that the
    // device's own index is used.
    m_device.QueueOutValue("vConnectProtocol", 17);
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
    EXPECT_TRUE(channel.IsConnected());
    EXPECT_EQ(channel.GetDeviceChannel(), 17u);
    EXPECT_EQ(channel.GetProtocolID(), static_cast<uint32_t>(CAN));
    EXPECT_NE(channel.RxRing(), nullptr);
    EXPECT_TRUE(channel.HasPeriodicTable());
    EXPECT_NE(channel.GetLogicalChannelList(), nullptr);
    EXPECT_TRUE(CTestChannel::PumpHasKey(channel.GetPumpKey()));
    EXPECT_TRUE(CProtocolBase::IsWritePumpRunning());
    auto connects = m_device.CallsOf("vConnectProtocol");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].vecArgs[0], static_cast<uint32_t>(CAN));

    // A second connect changes nothing.
    EXPECT_STATUS(ERR_CHANNEL_IN_USE, channel.Connect(CAN));
    EXPECT_EQ(m_device.CountOf("vConnectProtocol"), 1u);

    // This is the only channel in the pump database, so its disconnect must both remove the entry
    // and stop the pump.
    ASSERT_STATUS(STATUS_NOERROR, channel.vDisconnect(false));
    auto disconnects = m_device.CallsOf("vDisconnectProtocol");
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].vecArgs[0], 17u);
    EXPECT_FALSE(channel.IsConnected());
    EXPECT_EQ(CTestChannel::PumpEntryCount(), 0u);
    EXPECT_FALSE(CProtocolBase::IsWritePumpRunning());

    EXPECT_STATUS(ERR_FAILED, channel.vDisconnect(false));
    EXPECT_EQ(LastErrorText(), "ProtocolBase : Protocol never connected");

    // Connected again: new rings, new pump.
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
    EXPECT_NE(channel.RxRing(), nullptr);
    EXPECT_TRUE(CProtocolBase::IsWritePumpRunning());
}

TEST_F(ChannelTest, RefusedConnectLeavesNoRingEntryOrPump)
{
    CTestChannel channel(&m_device);
    // The device's own code must come back unchanged, and nothing set up for the connection may
    // remain.
    m_device.SetResult("vConnectProtocol", ERR_PIN_INVALID);
    EXPECT_STATUS(ERR_PIN_INVALID, channel.Connect(CAN));
    EXPECT_FALSE(channel.IsConnected());
    EXPECT_EQ(channel.RxRing(), nullptr);
    EXPECT_EQ(channel.TxRing(), nullptr);
    EXPECT_EQ(CTestChannel::PumpEntryCount(), 0u);
    EXPECT_FALSE(CProtocolBase::IsWritePumpRunning());
}

TEST_F(ChannelTest, DeviceErrorOnDisconnectKeepsTheChannelUnlessToldToGoOn)
{
    auto pChannel = std::make_unique<CTestChannel>(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, pChannel->Connect(CAN));
    m_device.SetResult("vDisconnectProtocol", ERR_FAILED);
    // With false, a refusal by the device ends the disconnect: the channel stays connected and
    // keeps its pump entry, so its key remains valid.
    EXPECT_STATUS(ERR_FAILED, pChannel->vDisconnect(false));
    EXPECT_TRUE(pChannel->IsConnected());
    EXPECT_TRUE(CTestChannel::PumpHasKey(pChannel->GetPumpKey()));

    // Destroying it disconnects it all the same.
    pChannel.reset();
    // The first call is the refused one above, the second comes from the destruction.
    EXPECT_EQ(m_device.CountOf("vDisconnectProtocol"), 2u);
    EXPECT_EQ(CTestChannel::PumpEntryCount(), 0u);
    EXPECT_FALSE(CProtocolBase::IsWritePumpRunning());
}

TEST_F(ChannelTest, OperationsWithoutTheirTableAnswerTheirCodes)
{
    // This channel is never connected, so it has no filter, periodic, repeat or logical channel
    // table. Each operation must answer its own code instead of reaching into a table that is not
    // there.
    CTestChannel channel(&m_device);
    uint32_t ulId = 1;
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, channel.vStopMsgFilter(1));
    EXPECT_STATUS(ERR_INVALID_MSG_ID, channel.vStopPeriodicMsg(1));
    EXPECT_STATUS(ERR_INVALID_MSG_ID, channel.vStopPeriodicMsg(1, CAN, 1));
    EXPECT_STATUS(ERR_INVALID_MSG_ID, channel.vIoctl(0x8005, &ulId, &ulId));
    EXPECT_STATUS(ERR_INVALID_MSG_ID, channel.vIoctl(0x8006, &ulId, nullptr));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, channel.vLogicalChannelDisConnect(5));
    // The fourth argument names a logical channel. The call must fail on that id, not on the null
    // pointers beside it.
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, channel.vIoctl(GET_CONFIG, nullptr, nullptr, 5));
    EXPECT_STATUS(ERR_FAILED, channel.IoctlRepeatMsg(0x8007, nullptr, nullptr));
}

TEST_F(ChannelTest, IoctlGoesToTheDeviceWithTheConnectionIndex)
{
    CTestChannel channel(&m_device);
    m_device.QueueOutValue("vConnectProtocol", 9);
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
    m_device.SetResult("vIoctl", ERR_INVALID_IOCTL_VALUE);
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, channel.vIoctl(SET_CONFIG, nullptr, nullptr));
    auto calls = m_device.CallsOf("vIoctl");
    ASSERT_EQ(calls.size(), 1u);
    // The device must see the index 9 that it handed out, not the protocol id or the pump key,
    // followed by the unchanged ioctl id.
    EXPECT_EQ(calls[0].vecArgs, (std::vector<uint32_t>{9, SET_CONFIG}));
}

TEST_F(ChannelTest, RepeatMessagesRunUntilTheChannelEnds)
{
    CTestChannel channel(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
    STestMsg message({0, 0, 7, 0xDF, 0x01, 0x00});
    STestMsg mask({0xFF});
    STestMsg pattern({0x7F});
    SREPEAT_MSG_REQUEST stRequest = {100, 0, message.stMsg, mask.stMsg, pattern.stMsg};
    uint32_t ulRepeatID = 0;
    ASSERT_STATUS(STATUS_NOERROR, channel.vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulRepeatID));
    EXPECT_EQ(ulRepeatID, 1u);
    // Starts at 9 so that the 1 expected below can only have been written by the query.
    uint32_t ulStatus = 9;
    EXPECT_STATUS(STATUS_NOERROR, channel.vIoctl(PROTOCOLBASE_IOCTL_QUERY_REPEAT, &ulRepeatID, &ulStatus));
    EXPECT_EQ(ulStatus, 1u);
    // Only id 1 was handed out, so a stop for 7 has to be refused.
    const uint32_t ulUnknown = 7;
    EXPECT_STATUS(ERR_INVALID_MSG_ID,
                  channel.vIoctl(PROTOCOLBASE_IOCTL_STOP_REPEAT, const_cast<uint32_t*>(&ulUnknown), nullptr));
    EXPECT_EQ(LastErrorText(), "ProtocolBase : Repeat message failed ");
    // The disconnect ends the repeat table before the periodic table it runs in.
    EXPECT_STATUS(STATUS_NOERROR, channel.vDisconnect(false));
    // One periodic start shows that the repeat message runs as a periodic message of the device;
    // no slot may stay active after the disconnect.
    EXPECT_EQ(m_device.CountOf("vStartPeriodic"), 1u);
    EXPECT_TRUE(m_device.ActivePeriodicSlots().empty());
}

// ---- Reading --------------------------------------------------------------------

struct SReadCase {
    const char* pszName;
    uint32_t ulWaiting;  // messages in the ring
    // Serves both as the count passed to the read and as the number of buffers prepared for it.
    uint32_t ulAsked;
    // In milliseconds; 0 means take what is there and do not wait.
    uint32_t ulTimeout;
    uint32_t ulResult;
    // The count expected after the read, which can be below ulAsked even when the read succeeds.
    uint32_t ulCount;
};

TEST_F(ChannelTest, ReadAnswersByWhatWaitsAndTheTimeOut)
{
    // The time-out decides how a shortfall is answered: 2 waiting of 5 asked is a success without
    // a wait but ERR_TIMEOUT with one, and the 2 messages are delivered either way. An empty ring
    // answers ERR_BUFFER_EMPTY in both cases. An overflow is reported even though both messages
    // asked for are delivered.
    const SReadCase aCases[] = {
        {"empty ring, no wait", 0, 1, 0, ERR_BUFFER_EMPTY, 0},
        {"empty ring, short wait", 0, 1, 20, ERR_BUFFER_EMPTY, 0},
        {"fewer than asked, no wait", 2, 5, 0, STATUS_NOERROR, 2},
        {"fewer than asked, wait", 2, 5, 100, ERR_TIMEOUT, 2},
        {"as many as asked", 3, 3, 100, STATUS_NOERROR, 3},
        {"more than asked", 4, 3, 0, STATUS_NOERROR, 3},
        {"ring overflowed", PROTOCOLBASE_RING_MESSAGES + 1, 2, 0, ERR_BUFFER_OVERFLOW, 2},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // A new channel for each case, because a case can leave messages behind: 4 waiting and 3
        // read leaves one, which would spoil the next case.
        CTestChannel channel(&m_device);
        ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
        for (uint32_t i = 0; i < c.ulWaiting; ++i) {
            // The fifth byte numbers the message. It wraps after 255, which does not matter
            // because no case reads back more than three messages from the start of the ring.
            channel.Inject(STestMsg({0x00, 0x00, 0x07, 0xE8, static_cast<uint8_t>(i)}).stMsg);
        }
        SReadBuffers buffers(c.ulAsked, 16);
        uint32_t ulCount = c.ulAsked;
        EXPECT_STATUS(c.ulResult, channel.vReadMsgs(buffers.vecMsgs.data(), &ulCount, c.ulTimeout));
        EXPECT_EQ(ulCount, c.ulCount);
        // The oldest messages come first; after an overflow the first one was dropped.
        const uint8_t ucFirst = c.ulWaiting > PROTOCOLBASE_RING_MESSAGES ? 1 : 0;
        for (uint32_t i = 0; i < ulCount; ++i) {
            EXPECT_EQ(buffers.Data(i), (std::vector<uint8_t>{0, 0, 7, 0xE8, static_cast<uint8_t>(ucFirst + i)}));
        }
    }
}

TEST_F(ChannelTest, ReadThatWaitsDeliversMessagesArrivingDuringTheWait)
{
    CTestChannel channel(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
    std::thread sender([&] {
        // The delay lets the read below start waiting on an empty ring. The two messages come in
        // separate calls, so the read must go on waiting after the first.
        plat::SleepMs(30);
        channel.Inject(STestMsg({1, 2, 3, 4}).stMsg);
        channel.Inject(STestMsg({5, 6, 7, 8}).stMsg);
    });
    SReadBuffers buffers(2, 8);
    uint32_t ulCount = 2;
    // The 5000 ms are far above the sender's delay, so a slow machine does not cause a time-out.
    // This is an EXPECT because an ASSERT would return past the join, and destroying a joinable
    // std::thread terminates the program.
    EXPECT_STATUS(STATUS_NOERROR, channel.vReadMsgs(buffers.vecMsgs.data(), &ulCount, 5000));
    sender.join();
    EXPECT_EQ(ulCount, 2u);
    EXPECT_EQ(buffers.Data(1), (std::vector<uint8_t>{5, 6, 7, 8}));
}

TEST_F(ChannelTest, TooSmallBufferTakesTheMessageCutsItAndAnswersErrBufferTooSmall)
{
    CTestChannel channel(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
    const std::vector<uint8_t> vec12 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int i = 0; i < 3; ++i) {
        channel.Inject(STestMsg(vec12).stMsg);
    }
    // The second record of the batch is too small: the whole batch counts.
    SReadBuffers buffers({12, 8, 12});
    uint32_t ulCount = 3;
    EXPECT_STATUS(ERR_BUFFER_TOO_SMALL, channel.vReadMsgs(buffers.vecMsgs.data(), &ulCount, 0));
    EXPECT_EQ(ulCount, 3u);
    // The size still tells the full 12 bytes while the buffer holds 8, so a caller can see that 4
    // bytes were cut off.
    EXPECT_EQ(buffers.vecMsgs[1].ulDataSize, 12u);
    EXPECT_EQ(buffers.vecMsgs[1].ulDataBufferSize, 8u);
    EXPECT_EQ(buffers.Data(1), std::vector<uint8_t>(vec12.begin(), vec12.begin() + 8));
    // Nothing is left behind for a second read.
    SReadBuffers again(1, 16);
    ulCount = 1;
    EXPECT_STATUS(ERR_BUFFER_EMPTY, channel.vReadMsgs(again.vecMsgs.data(), &ulCount, 0));

    // The logical form reads without the size check.
    channel.Inject(STestMsg(vec12).stMsg);
    SReadBuffers small(1, 4);
    ulCount = 1;
    // The fourth argument selects the logical form. Here 12 bytes for a 4-byte buffer are a
    // success, where the plain form above answered ERR_BUFFER_TOO_SMALL.
    EXPECT_STATUS(STATUS_NOERROR, channel.vReadMsgs(small.vecMsgs.data(), &ulCount, 0, 3));
    EXPECT_EQ(ulCount, 1u);
}

TEST_F(ChannelTest, TcpChannelReadsBytes)
{
    CTestChannel channel(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(0x12001));
    // Each byte holds its own position, so the comparison at the end shows that the pieces of 60
    // and 40 bytes were joined in order.
    std::vector<uint8_t> vecBytes(100);
    for (size_t i = 0; i < vecBytes.size(); ++i)
        vecBytes[i] = static_cast<uint8_t>(i);
    channel.InjectBytes(std::vector<uint8_t>(vecBytes.begin(), vecBytes.begin() + 60));
    channel.InjectBytes(std::vector<uint8_t>(vecBytes.begin() + 60, vecBytes.end()));

    SReadBuffers small(1, 50);
    // On this channel the count is in bytes, not messages: 100 bytes are asked for with a single
    // record.
    uint32_t ulCount = 100;
    EXPECT_STATUS(ERR_BUFFER_TOO_SMALL, channel.vReadMsgs(small.vecMsgs.data(), &ulCount, 0));
    // Unlike a message read, a buffer that is too small takes nothing: the count becomes 0 and the
    // next read still finds all 100 bytes.
    EXPECT_EQ(ulCount, 0u);

    SReadBuffers buffer(1, 100);
    ulCount = 100;
    EXPECT_STATUS(STATUS_NOERROR, channel.vReadMsgs(buffer.vecMsgs.data(), &ulCount, 0));
    EXPECT_EQ(ulCount, 100u);
    // The record carries this id and not the 0x12001 given to Connect.
    EXPECT_EQ(buffer.vecMsgs[0].ulProtocolID, 0x8206u);
    EXPECT_EQ(buffer.vecMsgs[0].ulDataSize, 100u);
    EXPECT_EQ(buffer.vecMsgs[0].ulExtraDataIndex, 100u);
    EXPECT_EQ(buffer.Data(0), vecBytes);

    // The ring has been drained by now, so the read must answer for the lost link and not with
    // ERR_BUFFER_EMPTY.
    m_device.SetBoolResult("vIsEthernetLinkup", false);
    ulCount = 10;
    EXPECT_STATUS(ERR_LINK_DOWN, channel.vReadMsgs(buffer.vecMsgs.data(), &ulCount, 0));
}

// ---- Writing and the pump ---------------------------------------------------------

TEST_F(ChannelTest, WriteWithoutTimeOutQueuesForThePump)
{
    CTestChannel channel(&m_device);
    m_device.QueueOutValue("vConnectProtocol", 4);
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
    std::vector<STestMsg> msgs = {STestMsg({0, 0, 7, 0xE0, 1}), STestMsg({0, 0, 7, 0xE0, 2}),
                                  STestMsg({0, 0, 7, 0xE0, 3})};
    std::vector<PASSTHRU_MSG> vecMsgs;
    for (auto& m : msgs)
        vecMsgs.push_back(m.stMsg);
    uint32_t ulCount = 3;
    EXPECT_STATUS(STATUS_NOERROR, channel.vWriteMsgs(vecMsgs.data(), &ulCount, 0, 1));
    EXPECT_EQ(ulCount, 3u);
    for (const auto& msg : vecMsgs) {
        EXPECT_EQ(msg.ulRxStatus, 1u);  // sent without waiting for the adapter
    }
    // Success above only means that the messages were queued, so the recorded calls may be read
    // only after the pump has sent them.
    ASSERT_TRUE(WaitForWrites(3));
    auto calls = m_device.CallsOf("vWriteMsgs");
    // Three messages queued in one call reach the device as three calls, in the order they were
    // given.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].vecArgs[0], 4u);
        EXPECT_EQ(calls[i].vecMsgs[0].vecData, (std::vector<uint8_t>{0, 0, 7, 0xE0, static_cast<uint8_t>(i + 1)}));
        EXPECT_EQ(calls[i].vecMsgs[0].stMsg.ulRxStatus, 1u);
    }
    // A count of zero is a success, not an error.
    ulCount = 0;
    EXPECT_STATUS(STATUS_NOERROR, channel.vWriteMsgs(vecMsgs.data(), &ulCount, 0, 1));
}

TEST_F(ChannelTest, WriteWithTimeOutWaitsForTheDevicesAnswer)
{
    CTestChannel channel(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
    STestMsg msg({0, 0, 7, 0xE0, 1});
    uint32_t ulCount = 1;
    EXPECT_STATUS(STATUS_NOERROR, channel.vWriteMsgs(&msg.stMsg, &ulCount, 2000, 1));
    EXPECT_EQ(ulCount, 1u);
    // The timed write has waited for the device, so the status is 0, where a write without
    // time-out leaves 1.
    EXPECT_EQ(msg.stMsg.ulRxStatus, 0u);
    EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 1u);  // sent before the call returned

    // The device's refusal is the write's result.
    m_device.SetResult("vWriteMsgs", ERR_INVALID_MSG);
    ulCount = 1;
    EXPECT_STATUS(ERR_INVALID_MSG, channel.vWriteMsgs(&msg.stMsg, &ulCount, 2000, 1));

    // An adapter that does not answer in time: ERR_TIMEOUT, and the count stays.
    m_device.SetResult("vWriteMsgs", STATUS_NOERROR);
    m_device.Block("vWriteMsgs");
    ulCount = 1;
    EXPECT_STATUS(ERR_TIMEOUT, channel.vWriteMsgs(&msg.stMsg, &ulCount, 100, 1));
    EXPECT_EQ(ulCount, 1u);
    // The pump is still inside the blocked device call and is let go before the channel is
    // destroyed.
    m_device.Unblock("vWriteMsgs");
}

TEST_F(ChannelTest, FullTransmitRingAnswersErrBufferFullAndCountsWhatWasQueued)
{
    CTestChannel channel(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
    // Keep the pump in its first device write while the ring fills up.
    m_device.Block("vWriteMsgs");
    STestMsg first({9});
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, channel.vWriteMsgs(&first.stMsg, &ulCount, 0, 1));
    // Waits until the pump has taken the first message out of the ring. Otherwise that message
    // might still hold a place and the free places counted below would be one off.
    ASSERT_TRUE(m_device.WaitForCalls("vWriteMsgs", 1));
    STestMsg fill({1});
    // Fills the ring directly, one message short of its capacity, so that exactly one place stays
    // free. The length written is the one data byte plus the record overhead.
    for (uint32_t i = 0; i + 1 < PROTOCOLBASE_RING_MESSAGES; ++i) {
        ASSERT_TRUE(channel.TxRing()->Write(&fill.stMsg, 1 + CIRC_BUFFER_RECORD_OVERHEAD));
    }
    STestMsg two({2});
    std::vector<PASSTHRU_MSG> vecMsgs(2, two.stMsg);
    ulCount = 2;
    EXPECT_STATUS(ERR_BUFFER_FULL, channel.vWriteMsgs(vecMsgs.data(), &ulCount, 0, 1));
    EXPECT_EQ(ulCount, 1u);  // the first found the last free place
    ulCount = 2;
    // ERR_BUFFER_FULL with an unchanged count means that nothing was queued, not that everything
    // was. A caller cannot read the count alone as the number accepted.
    EXPECT_STATUS(ERR_BUFFER_FULL, channel.vWriteMsgs(vecMsgs.data(), &ulCount, 0, 1));
    EXPECT_EQ(ulCount, 2u);  // nothing queued: the caller's count stays
    // Emptied before the pump is released, so that it does not go on to send all the filler
    // messages.
    channel.TxRing()->Clear();
    m_device.Unblock("vWriteMsgs");
}

TEST_F(ChannelTest, IsMsgSentAnswersTheAskingChannelsOwnResult)
{
    CTestChannel channelA(&m_device);
    CTestChannel channelB(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, channelA.Connect(CAN));
    ASSERT_STATUS(STATUS_NOERROR, channelB.Connect(0x8008));
    const uint32_t ulIndexA = channelA.GetDeviceChannel();
    // Decides by connection index, so A's message fails and B's succeeds in whichever order the
    // pump sends them.
    m_device.SetHook("vWriteMsgs", [ulIndexA](kvxtest::SDeviceCall& call) {
        return call.vecArgs[0] == ulIndexA ? ERR_INVALID_MSG : STATUS_NOERROR;
    });
    uint32_t ulTimeout = 2000;
    // Both channels are marked as pending before either writes. The time-out goes in by pointer,
    // so it is set again before each call.
    ASSERT_STATUS(STATUS_NOERROR, CProtocolBase::SetMsgPending(channelA.GetPumpKey(), &ulTimeout));
    ulTimeout = 2000;
    ASSERT_STATUS(STATUS_NOERROR, CProtocolBase::SetMsgPending(channelB.GetPumpKey(), &ulTimeout));
    STestMsg msg({1, 2, 3});
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, channelA.vWriteMsgs(&msg.stMsg, &ulCount, 0, 1));
    ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, channelB.vWriteMsgs(&msg.stMsg, &ulCount, 0, 2));
    // Both answers exist before either is asked for. A single result shared by the channels would
    // hold just the later one, and one of the two checks below would fail.
    ASSERT_TRUE(WaitForWrites(2));
    // Whichever went last, each channel hears about its own message.
    ulTimeout = 2000;
    EXPECT_STATUS(ERR_INVALID_MSG, CProtocolBase::IsMsgSent(channelA.GetPumpKey(), &ulTimeout));
    ulTimeout = 2000;
    EXPECT_STATUS(STATUS_NOERROR, CProtocolBase::IsMsgSent(channelB.GetPumpKey(), &ulTimeout));
}

TEST_F(ChannelTest, TimedWriteWaitsForMessagesQueuedBeforeIt)
{
    CTestChannel channel(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
    // The queued message fails in the device, the timed one succeeds: the
    // timed write must answer for its own message.
    m_device.SetHook("vWriteMsgs", [](kvxtest::SDeviceCall& call) {
        return call.vecMsgs[0].vecData[0] == 0xAA ? ERR_INVALID_MSG : STATUS_NOERROR;
    });
    // Holds the first 0xAA in the device, so the second 0xAA and the timed message line up behind
    // it in the ring.
    m_device.Block("vWriteMsgs");
    STestMsg queued({0xAA});
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, channel.vWriteMsgs(&queued.stMsg, &ulCount, 0, 1));
    ASSERT_TRUE(m_device.WaitForCalls("vWriteMsgs", 1));
    STestMsg queued2({0xAA});
    ASSERT_STATUS(STATUS_NOERROR, channel.vWriteMsgs(&queued2.stMsg, &ulCount, 0, 1));
    // The timed write blocks this thread, so another one has to release the device. The 50 ms give
    // the timed message time to be queued while the others are still unsent.
    std::thread releaser([&] {
        plat::SleepMs(50);
        m_device.Unblock("vWriteMsgs");
    });
    STestMsg timed({0xBB});
    ulCount = 1;
    // Two failures come before this message. Taking the first answer that arrives would return
    // ERR_INVALID_MSG here.
    EXPECT_STATUS(STATUS_NOERROR, channel.vWriteMsgs(&timed.stMsg, &ulCount, 5000, 1));
    releaser.join();
    // The timed message must also be the last one sent, as it was queued last.
    EXPECT_EQ(Writes().back().second, 0xBB);
}

TEST_F(ChannelTest, PumpTakesOneMessagePerChannelPerWalk)
{
    CTestChannel a(&m_device), b(&m_device), c(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, a.Connect(CAN));
    ASSERT_STATUS(STATUS_NOERROR, b.Connect(0x8008));
    ASSERT_STATUS(STATUS_NOERROR, c.Connect(1));
    m_device.Block("vWriteMsgs");
    // Three messages per channel, tagged channel*16 + n.
    std::vector<CTestChannel*> channels = {&a, &b, &c};
    for (size_t ch = 0; ch < channels.size(); ++ch) {
        for (uint8_t n = 0; n < 3; ++n) {
            STestMsg msg({static_cast<uint8_t>(ch * 16 + n)});
            uint32_t ulCount = 1;
            ASSERT_STATUS(STATUS_NOERROR, channels[ch]->vWriteMsgs(&msg.stMsg, &ulCount, 0, 1));
        }
        // Once the pump is held in a write for the first channel, everything queued afterwards
        // stays waiting. Without this step the pump could send messages before the other channels
        // have any.
        if (ch == 0) {
            ASSERT_TRUE(m_device.WaitForCalls("vWriteMsgs", 1));
        }
    }
    m_device.Unblock("vWriteMsgs");
    ASSERT_TRUE(WaitForWrites(9));
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 9u);
    // Each group of three writes is one round. Round 1, for example, must hold the tags 1, 17 and
    // 33 in some order; 33 is channel 33 / 16 = 2 and message 33 % 16 = 1.
    for (size_t round = 0; round < 3; ++round) {
        std::set<uint32_t> setChannels;
        for (size_t i = 0; i < 3; ++i) {
            const uint8_t ucTag = writes[round * 3 + i].second;
            setChannels.insert(ucTag / 16);
            EXPECT_EQ(ucTag % 16, round) << "message out of order in round " << round;
        }
        // Fewer than three different channels would mean that one was served twice while another
        // waited.
        EXPECT_EQ(setChannels.size(), 3u) << "round " << round << " did not serve every channel once";
    }
}

TEST_F(ChannelTest, PumpDoesNotHoldTheDatabaseDuringADeviceWrite)
{
    CTestChannel a(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, a.Connect(CAN));
    m_device.Block("vWriteMsgs");
    STestMsg msg({1});
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, a.vWriteMsgs(&msg.stMsg, &ulCount, 0, 1));
    ASSERT_TRUE(m_device.WaitForCalls("vWriteMsgs", 1));
    // The device write is under way: the database is free for API calls.
    ASSERT_EQ(CTestChannel::PumpLock()->Wait(0), plat::WaitResult::Signaled);
    // The successful wait took the lock, so it is given back here; b needs it to enter its own
    // pump entry.
    CTestChannel::PumpLock()->Set();
    CTestChannel b(&m_device);
    EXPECT_STATUS(STATUS_NOERROR, b.Connect(0x8008));
    EXPECT_STATUS(STATUS_NOERROR, b.vDisconnect(false));
    // A blocked call is seen by WaitForCalls but is not yet in this count, so 0 proves that b
    // connected and disconnected while the write was still under way.
    EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 0u);  // still blocked
    m_device.Unblock("vWriteMsgs");
    EXPECT_TRUE(WaitForWrites(1));
}

TEST_F(ChannelTest, PumpKeysStayUniqueWhenTheClockStands)
{
    // With the clock fixed at 5000, keys taken from the time alone would be equal for all three
    // channels.
    plat::SetTickSourceForTest([] { return uint64_t{5000}; });
    CTestChannel a(&m_device), b(&m_device), c(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, a.Connect(CAN));
    ASSERT_STATUS(STATUS_NOERROR, b.Connect(0x8008));
    ASSERT_STATUS(STATUS_NOERROR, c.Connect(1));
    plat::SetTickSourceForTest(nullptr);
    EXPECT_EQ(CTestChannel::PumpEntryCount(), 3u);
    EXPECT_EQ(std::set<uint32_t>({a.GetPumpKey(), b.GetPumpKey(), c.GetPumpKey()}).size(), 3u);
    // Every channel's message reaches the device on its own connection.
    for (CTestChannel* p : {&a, &b, &c}) {
        // The message carries the index of the connection it belongs to, so a write on the wrong
        // connection shows up below as a pair of unequal numbers.
        STestMsg msg({static_cast<uint8_t>(p->GetDeviceChannel())});
        uint32_t ulCount = 1;
        ASSERT_STATUS(STATUS_NOERROR, p->vWriteMsgs(&msg.stMsg, &ulCount, 0, 1));
    }
    ASSERT_TRUE(WaitForWrites(3));
    std::set<uint32_t> setIndexes;
    for (const auto& w : Writes()) {
        EXPECT_EQ(w.first, w.second);
        setIndexes.insert(w.first);
    }
    EXPECT_EQ(setIndexes, (std::set<uint32_t>{a.GetDeviceChannel(), b.GetDeviceChannel(), c.GetDeviceChannel()}));
}

TEST_F(ChannelTest, PumpDatabaseThatCannotBeLockedIsNotTakenForEmpty)
{
    CTestChannel channel(&m_device);
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(CAN));
    // The test holds the lock itself, so the calls below cannot get it.
    ASSERT_EQ(CTestChannel::PumpLock()->Wait(1000), plat::WaitResult::Signaled);
    // False here means "not known to be empty". Answering true would let the pump be stopped while
    // a channel is still connected.
    EXPECT_FALSE(CProtocolBase::IsEmptyPumpDatabase());  // waits out the lock's 3000 ms
    // False tells that the entry was not removed; it must still be there once the lock is free.
    EXPECT_FALSE(CProtocolBase::DeleteFromPumpDatabase(channel.GetPumpKey(), false));
    CTestChannel::PumpLock()->Set();
    EXPECT_TRUE(CProtocolBase::IsWritePumpRunning());
    EXPECT_TRUE(CTestChannel::PumpHasKey(channel.GetPumpKey()));
}

TEST_F(ChannelTest, PumpDatabaseAndPumpBasics)
{
    CTestChannel channel(&m_device);              // creates the pump's events
    EXPECT_TRUE(CProtocolBase::StopWritePump());  // none runs
    EXPECT_TRUE(CProtocolBase::IsEmptyPumpDatabase());
    // Removing a key that is not in the database is a success, in contrast to SetMsgPending below,
    // which needs the entry.
    EXPECT_TRUE(CProtocolBase::DeleteFromPumpDatabase(12345, false));
    EXPECT_FALSE(CProtocolBase::AddToPumpDatabase(nullptr, nullptr));
    uint32_t ulTimeout = 10;
    EXPECT_STATUS(ERR_FAILED, CProtocolBase::SetMsgPending(12345, &ulTimeout));
    EXPECT_EQ(LastErrorText(), "ProtocolBase : Referenced Data not found");
    ASSERT_TRUE(CProtocolBase::StartWritePump());
    ASSERT_TRUE(CProtocolBase::StartWritePump());  // no second pump
    EXPECT_TRUE(CProtocolBase::IsWritePumpRunning());
    // One stop ends the pump although start was called twice: the calls are not counted.
    EXPECT_TRUE(CProtocolBase::StopWritePump());
    EXPECT_FALSE(CProtocolBase::IsWritePumpRunning());
}

}  // namespace
