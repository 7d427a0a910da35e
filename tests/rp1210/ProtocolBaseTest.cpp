// The RP1210 build's channel base: the device's life across the channels,
// reads and writes that a disconnect aborts, full and overflowed rings.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "FakeRp1210Device.h"
#include "Rp1210TestSupport.h"
#include "support/StatusNames.h"

using rp1210test::CFakeDevice;
using rp1210test::CMsg;
using rp1210test::CTestChannel;

namespace {

constexpr uint32_t kCanPs = 0x8004;
constexpr uint32_t kJ1939Ps = 0x800C;

// The tests steer the fake device through its static script and read back the order of calls from
// the log it keeps there. The script outlives the devices, so it can still be asked after one was
// deleted.
class Rp1210ProtocolBase : public rp1210test::CFakeDeviceTest {
protected:
    static CFakeDevice::SScript& Script() { return CFakeDevice::Script(); }
    // Reads up to ulWanted messages into 64-byte buffers.
    static uint32_t Read(CTestChannel& channel, uint32_t ulWanted, uint32_t ulTimeout, uint32_t* pulRead)
    {
        // The records handed to the channel are copies of the structures only; their data pointers
        // lead into these messages, which must therefore live until the read returns. Holding them
        // by pointer keeps each in place while the vector grows.
        std::vector<std::unique_ptr<CMsg>> vecMsgs;
        std::vector<PASSTHRU_MSG> vecRecords;
        for (uint32_t i = 0; i < ulWanted; ++i) {
            vecMsgs.push_back(std::make_unique<CMsg>(0, std::vector<uint8_t>{}, 0, 0, 64));
            vecRecords.push_back(*vecMsgs.back()->Get());
        }
        *pulRead = ulWanted;
        // pulRead goes in as the number wanted and comes back as the number read.
        return channel.vReadMsgs(vecRecords.data(), pulRead, ulTimeout);
    }
    static void InjectTo(uint32_t ulConnection, uint8_t ucByte)
    {
        // The last byte tells injected messages apart; the protocol id is kCanPs whatever the
        // target connection is.
        CMsg msg(kCanPs, {0x00, 0x00, 0x07, 0xE8, ucByte});
        CFakeDevice::Current()->Inject(ulConnection, *msg.Get());
    }
};

}  // namespace

TEST_F(Rp1210ProtocolBase, FirstConnectOpensTheDeviceAndTheLastDisconnectClosesAndDeletesIt)
{
    auto pFirst = std::make_unique<CTestChannel>();
    ASSERT_STATUS(STATUS_NOERROR, pFirst->Connect(kCanPs));
    ASSERT_NE(g_pDevice, nullptr);
    EXPECT_EQ(Script().Calls().at(0), "open 1 None") << "port type 1 and the configured port text";
    EXPECT_EQ(pFirst->GetBlockTimeout(), uint32_t{PROTOCOLBASE_NO_BLOCK_TIMEOUT});
    EXPECT_EQ(pFirst->GetRxEnabled(), 1u);

    auto pSecond = std::make_unique<CTestChannel>();
    ASSERT_STATUS(STATUS_NOERROR, pSecond->Connect(kJ1939Ps));
    EXPECT_EQ(Script().nCreated, 1) << "the second client reuses the device";

    ASSERT_STATUS(STATUS_NOERROR, pFirst->vDisconnect(false));
    // With the first object gone as well, only the second client can be what keeps the device
    // open.
    pFirst.reset();
    EXPECT_EQ(Script().nDeleted, 0) << "a client is left";
    // IndexOf answers -1 for a call that is not in the log.
    EXPECT_EQ(Script().IndexOf("close"), -1);

    // No other channel object exists now, so this disconnect closes the device although pSecond
    // itself still stands.
    ASSERT_STATUS(STATUS_NOERROR, pSecond->vDisconnect(false));
    EXPECT_EQ(Script().nDeleted, 1);
    EXPECT_NE(Script().IndexOf("close"), -1);
    EXPECT_EQ(g_pDevice, nullptr);
}

// The device closes with the last channel object, whichever disconnected
// last: here the first disconnects while it still stands, the second goes
// connected, and the first object goes after it.
TEST_F(Rp1210ProtocolBase, LastChannelObjectClosesTheDeviceEvenWhenItDisconnectedFirst)
{
    auto pFirst = std::make_unique<CTestChannel>();
    // Both objects exist before either connects, because here it is the objects that decide how
    // long the device lives, not the connections.
    auto pSecond = std::make_unique<CTestChannel>();
    ASSERT_STATUS(STATUS_NOERROR, pFirst->Connect(kCanPs));
    ASSERT_STATUS(STATUS_NOERROR, pSecond->Connect(kJ1939Ps));
    ASSERT_STATUS(STATUS_NOERROR, pFirst->vDisconnect(false));
    // Destroyed without a disconnect. The remaining object is no longer connected, yet it still
    // keeps the device open.
    pSecond.reset();
    EXPECT_EQ(Script().IndexOf("close"), -1) << "an object is left";
    pFirst.reset();
    EXPECT_EQ(Script().nDeleted, 1);
    EXPECT_NE(Script().IndexOf("close"), -1);
    EXPECT_EQ(g_pDevice, nullptr);
}

TEST_F(Rp1210ProtocolBase, LastDisconnectStopsFiltersAndPeriodicMessagesBeforeItClosesTheDevice)
{
    CTestChannel channel;
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(kCanPs));
    CMsg mask(kCanPs, {0xFF, 0xFF, 0xFF, 0xFF});
    CMsg pattern(kCanPs, {0x00, 0x00, 0x07, 0xE8});
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR,
                  channel.vStartMsgFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulFilterID));
    CMsg periodic(kCanPs, {0x00, 0x00, 0x07, 0xDF, 0x02, 0x3E, 0x00});
    // The start value 0xFF makes sure that the id 0 expected below was really written.
    uint32_t ulPeriodicID = 0xFF;
    ASSERT_STATUS(STATUS_NOERROR, channel.vStartPeriodicMsg(periodic.Get(), &ulPeriodicID, 2000));
    EXPECT_EQ(ulPeriodicID, 0u);

    ASSERT_STATUS(STATUS_NOERROR, channel.vDisconnect(false));
    const int nClose = Script().IndexOf("close");
    ASSERT_NE(nClose, -1);
    EXPECT_LT(Script().IndexOf("stopfilter " + std::to_string(ulFilterID)), nClose);
    // Needed beside the order check: a missing call gives -1, which is also less than nClose and
    // would pass there.
    EXPECT_NE(Script().IndexOf("stopfilter " + std::to_string(ulFilterID)), -1);
    EXPECT_LT(Script().IndexOf("stopperiodic 1"), nClose);
    // The logged stop carries 1 while the channel handed out id 0, so the two numbers must not be
    // mixed up.
    EXPECT_NE(Script().IndexOf("stopperiodic 1"), -1);
    // The disconnect also drops both tables, although the channel object lives on.
    EXPECT_FALSE(channel.HasFilterTable());
    EXPECT_FALSE(channel.HasPeriodicTable());
}

TEST_F(Rp1210ProtocolBase, FailedDeviceSetUpLeavesNoDeviceAndNoConnection)
{
    // Each row fails one step later than the one before: creating the device, opening it,
    // connecting the protocol. Connect must pass on the status of the step that failed.
    const struct {
        const char* pszName;
        bool bFactoryFails;
        uint32_t ulOpenResult;
        uint32_t ulConnectResult;
        uint32_t ulExpected;
    } aCases[] = {
        {"device not created", true, STATUS_NOERROR, STATUS_NOERROR, ERR_INVALID_DEVICE_ID},
        {"open refused", false, ERR_DEVICE_NOT_CONNECTED, STATUS_NOERROR, ERR_DEVICE_NOT_CONNECTED},
        {"protocol connect refused", false, STATUS_NOERROR, ERR_INVALID_PROTOCOL_ID, ERR_INVALID_PROTOCOL_ID},
    };
    for (const auto& c : aCases) {
        // The script keeps its values from row to row, so all three are set each time; otherwise
        // the refused open would also spoil the last row.
        Script().bFactoryFails = c.bFactoryFails;
        Script().ulOpenResult = c.ulOpenResult;
        Script().ulConnectResult = c.ulConnectResult;
        const int nCreatedBefore = Script().nCreated;
        CTestChannel channel;
        EXPECT_STATUS(c.ulExpected, channel.Connect(kCanPs)) << c.pszName;
        EXPECT_FALSE(channel.IsConnected()) << c.pszName;
        EXPECT_EQ(g_pDevice, nullptr) << c.pszName;
        // Checked while the channel object still exists, so the failed Connect itself has to
        // delete the device and not the destructor. The counts run on over the rows, and each of
        // the last two rows adds one to both.
        EXPECT_EQ(Script().nDeleted, Script().nCreated) << c.pszName;
        if (!c.bFactoryFails) {
            EXPECT_EQ(Script().nCreated, nCreatedBefore + 1) << c.pszName;
        }
    }
}

TEST_F(Rp1210ProtocolBase, ConnectWhileConnectedAndDisconnectWhileNotAreRefused)
{
    CTestChannel channel;
    // A channel that never connected refuses the disconnect and leaves its reason in the last
    // error text.
    EXPECT_STATUS(ERR_FAILED, channel.vDisconnect(false));
    EXPECT_EQ(rp1210test::LastErrorText(), "ProtocolBase : Protocol never connected");
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(kCanPs));
    EXPECT_STATUS(ERR_CHANNEL_IN_USE, channel.Connect(kCanPs));
}

TEST_F(Rp1210ProtocolBase, ReadWaitingOnAnEmptyRingIsAbortedByADisconnectOnAnotherThread)
{
    CTestChannel channel;
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(kCanPs));
    std::promise<void> started;
    auto read = std::async(std::launch::async, [&] {
        started.set_value();
        uint32_t ulRead = 0;
        // The read's own timeout of 60 seconds is longer than the 30 seconds allowed below, so a
        // result in time cannot come from the timeout.
        return Read(channel, 1, 60000, &ulRead);
    });
    started.get_future().wait();
    // The promise only says that the thread has started; the pause gives it time to get into the
    // wait on the empty ring.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_STATUS(STATUS_NOERROR, channel.vDisconnect(false));
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read was not woken";
    EXPECT_STATUS(ERR_WAIT_ABORTED, read.get());
}

TEST_F(Rp1210ProtocolBase, BlockingWriteIsAbortedByADisconnectOnAnotherThread)
{
    CTestChannel channel;
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(kCanPs));
    Script().bHoldWrites = true;  // the device sits on the message
    auto write = std::async(std::launch::async, [&] {
        CMsg msg(kCanPs, {0x00, 0x00, 0x07, 0xE0, 0x01});
        uint32_t ulCount = 1;
        return channel.vWriteMsgs(msg.Get(), &ulCount, 60000);
    });
    // Once the device write has started, the message has left the ring, so the writer is waiting
    // for the device's result and not for room.
    ASSERT_TRUE(rp1210test::WaitUntil([] { return Script().nWritesStarted.load() == 1; }));
    // The pump stays in the device write; the disconnect must not wait for it.
    auto disconnect = std::async(std::launch::async, [&] { return channel.vDisconnect(false); });
    ASSERT_EQ(write.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the write was not woken";
    EXPECT_STATUS(ERR_WAIT_ABORTED, write.get());
    // Released only after the write has answered, so its result cannot come from the device
    // finishing the message. The pump can then leave the device call.
    Script().writeRelease.Set();
    EXPECT_STATUS(STATUS_NOERROR, disconnect.get());
}

TEST_F(Rp1210ProtocolBase, NonBlockingWriteThatMeetsAFullRingStopsWithTheCountWritten)
{
    CTestChannel channel;
    // The second argument limits the transmit ring to two messages; the third, used in the
    // overflow test, limits the receive ring.
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(kCanPs, 2));
    Script().bHoldWrites = true;
    // The pump takes the first message into the device and holds it there;
    // the ring then holds two more before it is full.
    CMsg first(kCanPs, {0x00, 0x00, 0x07, 0xE0, 0x00});
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, channel.vWriteMsgs(first.Get(), &ulCount, 0));
    // Without this wait the first message could still sit in the ring and take one of its two
    // places, and the count below would be 1 instead of 2.
    ASSERT_TRUE(rp1210test::WaitUntil([] { return Script().nWritesStarted.load() == 1; }));

    PASSTHRU_MSG astMsgs[3];
    std::vector<std::unique_ptr<CMsg>> vecMsgs;
    for (uint8_t i = 0; i < 3; ++i) {
        vecMsgs.push_back(std::make_unique<CMsg>(kCanPs, std::vector<uint8_t>{0x00, 0x00, 0x07, 0xE0, i}));
        // Copies the structure but not the data, so vecMsgs has to outlive the write.
        astMsgs[i] = *vecMsgs.back()->Get();
    }
    ulCount = 3;
    EXPECT_STATUS(ERR_BUFFER_FULL, channel.vWriteMsgs(astMsgs, &ulCount, 0));
    // The count goes in as 3 and comes back as 2: the messages before the full ring stay queued,
    // only the third is left over.
    EXPECT_EQ(ulCount, 2u);
    EXPECT_EQ(astMsgs[0].ulRxStatus, 1u) << "a non-blocking write marks its records";
    // Frees the pump from the device call before the channel is destroyed at the end of the test.
    Script().writeRelease.Set();
}

TEST_F(Rp1210ProtocolBase, OverflowedReceiveRingIsReportedOnceAndEmptied)
{
    CTestChannel channel;
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(kCanPs, 0, 2));
    // The ring holds two, so the third message overflows it.
    for (uint8_t i = 0; i < 3; ++i) {
        InjectTo(channel.GetDeviceChannel(), i);
    }
    uint32_t ulRead = 0;
    EXPECT_STATUS(ERR_BUFFER_OVERFLOW, Read(channel, 5, 0, &ulRead));
    EXPECT_EQ(ulRead, 0u) << "the queued messages are dropped with the overflow";
    // The first read cleared the overflow along with the ring. An empty ring with timeout 0 then
    // gives success and a count of 0.
    EXPECT_STATUS(STATUS_NOERROR, Read(channel, 5, 0, &ulRead));
    EXPECT_EQ(ulRead, 0u);

    // One more message shows that the ring takes messages again after an overflow.
    InjectTo(channel.GetDeviceChannel(), 7);
    EXPECT_STATUS(STATUS_NOERROR, Read(channel, 5, 0, &ulRead)) << "a short read is not an error";
    EXPECT_EQ(ulRead, 1u);
}

TEST_F(Rp1210ProtocolBase, DefaultReceiveRingHolds8192Messages)
{
    CTestChannel channel;
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(kCanPs));
    for (uint32_t i = 0; i < PROTOCOLBASE_DEFAULT_QUEUE_SIZE; ++i) {
        // The cast wraps every 256 messages, which does no harm because only the counts are
        // checked.
        InjectTo(channel.GetDeviceChannel(), static_cast<uint8_t>(i));
    }
    uint32_t ulRead = 0;
    // An overflow would be reported by this read, so its success proves that the full default size
    // fits.
    EXPECT_STATUS(STATUS_NOERROR, Read(channel, 1, 0, &ulRead)) << "8192 messages fit";
    EXPECT_EQ(ulRead, 1u);
    // The read left 8191 messages, so this one fills the ring again and the next no longer fits.
    InjectTo(channel.GetDeviceChannel(), 1);
    InjectTo(channel.GetDeviceChannel(), 2);  // the 8193rd
    EXPECT_STATUS(ERR_BUFFER_OVERFLOW, Read(channel, 1, 0, &ulRead));
}

TEST_F(Rp1210ProtocolBase, RepeatIoctlsAndOtherIoctlsReachTheirTargets)
{
    CTestChannel channel;
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(kCanPs));
    uint32_t ulStatus = 0;
    uint32_t ulID = 1;
    // The id is refused although the device is connected: no repeat was started on this channel,
    // so there is nothing to ask about.
    EXPECT_STATUS(ERR_INVALID_MSG_ID, channel.vIoctl(PROTOCOLBASE_IOCTL_QUERY_REPEAT, &ulID, &ulStatus, true))
        << "no repeat table yet";
    SCONFIG stConfig = {1, 250000};
    EXPECT_STATUS(STATUS_NOERROR, channel.vIoctl(SET_CONFIG, &stConfig, nullptr, false));
    // The log writes the ioctl id in hex; SET_CONFIG is 2, so this entry shows that the call was
    // passed on to the device.
    EXPECT_NE(Script().IndexOf("ioctl 0x2"), -1);
}

TEST_F(Rp1210ProtocolBase, BlockingWriteAnswersTheDevicesResultForItsRecord)
{
    const struct {
        uint32_t ulDeviceResult;
    } aCases[] = {{STATUS_NOERROR}, {ERR_DEVICE_NOT_CONNECTED}, {ERR_FAILED}};
    // One channel serves all rows, so a failed write must not stop the next one from reaching the
    // device.
    CTestChannel channel;
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(kCanPs));
    size_t nWrites = 0;
    for (const auto& c : aCases) {
        Script().ulWriteResult = c.ulDeviceResult;
        CMsg msg(kCanPs, {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03});
        uint32_t ulCount = 1;
        // The timeout is not zero, so the call waits for the device and returns its result instead
        // of the success of queueing.
        EXPECT_STATUS(c.ulDeviceResult, channel.vWriteMsgs(msg.Get(), &ulCount, 5000));
        EXPECT_EQ(msg.Get()->ulRxStatus, 0u) << "a blocking write marks its records 0";
        // The device keeps the writes of earlier rows, so the expected size grows through 1, 2 and
        // 3, also for the rows whose result is an error.
        ASSERT_EQ(CFakeDevice::Current()->Writes().size(), ++nWrites);
        EXPECT_EQ(CFakeDevice::Current()->Writes().back(), msg.Bytes()) << "the record's bytes reach the device";
    }
}
