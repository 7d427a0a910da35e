// The channel base and manager of the mailbox build, against a recording
// device: which channels hand their records to the client's callback and
// which keep queuing, the receive switch and the missing callback, writes
// that reach the device on the caller's thread, reads through an overflowed
// ring, and the FD codes the manager holds but never creates.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DeliveryRecorder.h"
#include "common/rp1210/ProtocolManager.h"
#include "protocols/CANRules.h"
#include "protocols/rp1210/CAN.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/ChannelClassList.h"
#include "protocols/rp1210/FTCAN.h"
#include "protocols/rp1210/J1708.h"
#include "rp1210/FakeRp1210Device.h"
#include "rp1210/Rp1210TestSupport.h"
#include "support/StatusNames.h"

using rp1210test::CFakeDevice;
using rp1210test::CMsg;
using rp1210test::CTestChannel;

namespace {

using Bytes = std::vector<uint8_t>;

using mailboxlayertest::CDeliveryRecorder;
using mailboxlayertest::SDelivered;

std::vector<SDelivered> Delivered()
{
    return CDeliveryRecorder::Delivered();
}

// A channel class of the CAN family as the manager makes it.
struct SClass {
    const char* pszCase;
    std::function<CProtocolBase*()> fnCreate;
    uint32_t ulCode;
    uint32_t ulRate;
    bool bToCallback;
};

const SClass kClasses[] = {
    {"CAN", [] { return new CCAN(nullptr, nullptr, nullptr); }, 5, 500000, true},
    {"CAN channel 2", [] { return new CCAN(nullptr, nullptr, nullptr); }, 0x9001, 500000, true},
    {"fault-tolerant CAN", [] { return new CFTCAN(nullptr, nullptr, nullptr); }, 0x9480, 125000, false},
};

class MailboxChannelBase : public rp1210test::CFakeDeviceTest {
protected:
    void SetUp() override
    {
        CFakeDeviceTest::SetUp();
        CDeliveryRecorder::Clear();
    }
    void TearDown() override
    {
        if (m_pChannel != nullptr && m_pChannel->IsConnected()) {
            m_pChannel->vDisconnect(false);
        }
        m_pChannel.reset();
        CFakeDeviceTest::TearDown();
    }

    // The class connected with the client's callback (or none), every frame
    // let in, echo on.
    uint32_t Open(const SClass& cls, PROTOCOL_RX_CALLBACK pfnCallback)
    {
        m_pChannel.reset(cls.fnCreate());
        m_pChannel->SetClientCallback(pfnCallback);
        const uint32_t ulConnect =
            m_pChannel->vConnect(cls.ulCode, CANRULES_ID_BOTH, cls.ulRate, 0, 0, pfnCallback, nullptr);
        if (ulConnect != STATUS_NOERROR) {
            return ulConnect;
        }
        CMsg all(cls.ulCode, {0, 0, 0, 0, 0, 0, 0, 0, 0});
        uint32_t ulFilterID = 0;
        const uint32_t ulFilter = m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, all.Get(), nullptr, &ulFilterID);
        if (ulFilter != STATUS_NOERROR) {
            return ulFilter;
        }
        SCONFIG stLoopback = {CANFAMILY_PARAM_LOOPBACK, 1};
        SCONFIG_LIST stList = {1, &stLoopback};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr, true);
    }
    // A frame of identifier 0x7E8 as the device hands it over; an echo of
    // the channel's own message when bEcho.
    static void Inject(uint32_t ulCode, uint8_t ucByte, bool bEcho)
    {
        CMsg frame(ulCode, {0, 0, 0x07, 0xE8, ucByte}, 0, bEcho ? uint32_t{TX_MSG_TYPE} : 0u);
        frame.Get()->ulTimeStamp = 0x01020304;
        CFakeDevice::Current()->Inject(1, *frame.Get());
    }
    uint32_t ReadCount()
    {
        CMsg msg(0, {}, 0, 0, 64);
        uint32_t ulCount = 1;
        m_pChannel->vReadMsgs(msg.Get(), &ulCount, 0);
        return ulCount;
    }

    std::unique_ptr<CProtocolBase> m_pChannel;
};

}  // namespace

// The CAN codes hand received frames and echoes to the
// client's callback, on the thread that dispatches them, and queue nothing;
// the fault-tolerant classes keep their queue and never call it.
TEST_F(MailboxChannelBase, CallbackCodesDeliverToTheClientAndTheOthersQueue)
{
    for (const SClass& cls : kClasses) {
        SCOPED_TRACE(cls.pszCase);
        CDeliveryRecorder::Clear();
        ASSERT_STATUS(STATUS_NOERROR, Open(cls, &CDeliveryRecorder::Record));
        Inject(cls.ulCode, 0x55, false);
        Inject(cls.ulCode, 0x66, true);
        const std::vector<SDelivered> vecSeen = Delivered();
        if (!cls.bToCallback) {
            EXPECT_TRUE(vecSeen.empty());
            EXPECT_EQ(ReadCount(), 1u) << "the received frame is queued";
            EXPECT_EQ(ReadCount(), 1u) << "and so is the echo";
        } else {
            ASSERT_EQ(vecSeen.size(), 2u);
            const Bytes vecReceived = {0x01, 0x02, 0x03, 0x04, 0, 0, 0x07, 0xE8, 0x55};
            const Bytes vecEcho = {0x01, 0x02, 0x03, 0x04, 1, 0, 0x07, 0xE8, 0x66};
            EXPECT_EQ(vecSeen[0].vecRecord, vecReceived) << "time stamp, echo byte 0, type, identifier, data";
            EXPECT_EQ(vecSeen[1].vecRecord, vecEcho) << "the echo byte is 1";
            for (const SDelivered& seen : vecSeen) {
                EXPECT_EQ(seen.ulProtocolID, cls.ulCode);
                EXPECT_EQ(seen.ulDataSize, seen.vecRecord.size());
                EXPECT_EQ(seen.ulTimeStamp, 0x01020304u);
                EXPECT_EQ(seen.pChannel, m_pChannel.get());
                EXPECT_EQ(seen.thread, std::this_thread::get_id())
                    << "called by the dispatch, here the injecting thread";
            }
            EXPECT_EQ(ReadCount(), 0u) << "nothing was queued";
        }
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    }
}

// With the receive switch off nothing reaches the callback; a channel
// connected without a callback drops what it would deliver and queues
// nothing either.
TEST_F(MailboxChannelBase, ReceiveSwitchAndMissingCallbackDropTheRecords)
{
    ASSERT_STATUS(STATUS_NOERROR, Open(kClasses[0], &CDeliveryRecorder::Record));
    m_pChannel->SetRxEnabled(0);
    Inject(5, 0x11, false);
    EXPECT_TRUE(Delivered().empty());
    m_pChannel->SetRxEnabled(1);
    Inject(5, 0x12, false);
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_EQ(Delivered()[0].vecRecord.back(), 0x12);
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));

    ASSERT_STATUS(STATUS_NOERROR, Open(kClasses[0], nullptr));
    Inject(5, 0x13, false);
    EXPECT_EQ(Delivered().size(), 1u);
    EXPECT_EQ(ReadCount(), 0u);
}

namespace {

// A device that notes the thread of every write.
class CThreadDevice : public CFakeDevice {
public:
    static std::vector<std::thread::id>& WriteThreads()
    {
        static auto* s_pThreads = new std::vector<std::thread::id>();
        return *s_pThreads;
    }
    uint32_t vWriteMsgs(uint32_t ulConnection, PASSTHRU_MSG* pMsg, uint32_t* pulCount) override
    {
        {
            std::lock_guard<std::mutex> guard(Script().lock);
            WriteThreads().push_back(std::this_thread::get_id());
        }
        return CFakeDevice::vWriteMsgs(ulConnection, pMsg, pulCount);
    }
};

class MailboxChannelWrites : public rp1210test::CFakeDeviceTest {
protected:
    void SetUp() override
    {
        CFakeDeviceTest::SetUp();
        CThreadDevice::WriteThreads().clear();
        CProtocolBase::SetDeviceFactory(
            [](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CThreadDevice(); });
    }
    static std::vector<std::thread::id> WriteThreads()
    {
        std::lock_guard<std::mutex> guard(CFakeDevice::Script().lock);
        return CThreadDevice::WriteThreads();
    }
};

}  // namespace

// Each message reaches the device before the write answers, on the caller's
// thread; a blocking write answers as soon as the device has it, and a
// device error ends the write with ERR_FAILED and its last-error text.
TEST_F(MailboxChannelWrites, MessagesReachTheDeviceOnTheCallersThread)
{
    CTestChannel channel;
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(5));
    struct SCase {
        const char* pszCase;
        uint32_t ulTimeout;
    };
    const SCase aCases[] = {{"non-blocking", 0}, {"blocking", 5000}};
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        const size_t nBefore = WriteThreads().size();
        CMsg msg(5, {0, 0, 0x07, 0xE0, 0x3E});
        uint32_t ulCount = 1;
        ASSERT_STATUS(STATUS_NOERROR, channel.vWriteMsgs(msg.Get(), &ulCount, c.ulTimeout));
        EXPECT_EQ(ulCount, 1u);
        const std::vector<std::thread::id> vecThreads = WriteThreads();
        ASSERT_EQ(vecThreads.size(), nBefore + 1) << "written before the call answered";
        EXPECT_EQ(vecThreads.back(), std::this_thread::get_id());
    }

    CFakeDevice::Script().ulWriteResult = ERR_DEVICE_NOT_CONNECTED;
    CMsg msg(5, {0, 0, 0x07, 0xE0, 0x3E});
    uint32_t ulCount = 1;
    EXPECT_STATUS(ERR_FAILED, channel.vWriteMsgs(msg.Get(), &ulCount, 0));
    EXPECT_EQ(ulCount, 0u);
    EXPECT_EQ(rp1210test::LastErrorText(), "ProtocolBase : Circular buffer error");
    CFakeDevice::Script().ulWriteResult = STATUS_NOERROR;
    ASSERT_STATUS(STATUS_NOERROR, channel.vDisconnect(false));
}

// An overflowed receive ring is read through: the read delivers what the
// ring holds and answers ERR_BUFFER_OVERFLOW after it; the next read finds
// the ring empty and the overflow answered.
TEST_F(MailboxChannelBase, ReadThroughAnOverflowedRingDeliversThenAnswersTheOverflow)
{
    CTestChannel channel;
    ASSERT_STATUS(STATUS_NOERROR, channel.Connect(0x8004, 0, 2));
    for (uint8_t ucByte = 1; ucByte <= 3; ++ucByte) {
        CMsg frame(0x8004, {0, 0, 0x07, 0xE8, ucByte});
        CFakeDevice::Current()->Inject(1, *frame.Get());
    }
    std::vector<std::unique_ptr<CMsg>> vecMsgs;
    std::vector<PASSTHRU_MSG> vecRecords;
    for (int i = 0; i < 4; ++i) {
        vecMsgs.push_back(std::make_unique<CMsg>(0, Bytes{}, 0, 0, 64));
        vecRecords.push_back(*vecMsgs.back()->Get());
    }
    uint32_t ulCount = 4;
    EXPECT_STATUS(ERR_BUFFER_OVERFLOW, channel.vReadMsgs(vecRecords.data(), &ulCount, 0));
    ASSERT_EQ(ulCount, 2u) << "the two queued before the overflow";
    EXPECT_EQ(vecRecords[0].pucDataBuffer[4], 1);
    EXPECT_EQ(vecRecords[1].pucDataBuffer[4], 2);
    ulCount = 4;
    EXPECT_STATUS(STATUS_NOERROR, channel.vReadMsgs(vecRecords.data(), &ulCount, 0));
    EXPECT_EQ(ulCount, 0u);
    ASSERT_STATUS(STATUS_NOERROR, channel.vDisconnect(false));
}

// The CAN FD and ISO 15765 FD codes answer as objects that cannot be made;
// their neighbours are made as before.
TEST(MailboxProtocolManager, FdCodesAreNotServed)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulStatus;
    };
    const SCase aCases[] = {
        {0x8011, ERR_FAILED},     {0x9880, ERR_FAILED},     {0x9881, ERR_FAILED},
        {0x9882, ERR_FAILED},     {0x8012, ERR_FAILED},     {0x9900, ERR_FAILED},
        {0x9901, ERR_FAILED},     {0x9902, ERR_FAILED},     {0x9883, ERR_INVALID_PROTOCOL_ID},
        {0x9000, STATUS_NOERROR}, {0x9280, STATUS_NOERROR}, {0x9700, STATUS_NOERROR},
        {0x9480, STATUS_NOERROR},
    };
    CProtocolManager manager(nullptr, nullptr, ChannelClassList());
    for (const SCase& c : aCases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        uint32_t ulClientID = PROTOCOL_MANAGER_SLOTS;
        EXPECT_STATUS(c.ulStatus, manager.CreateProtocolObject(c.ulProtocolID, nullptr, &ulClientID));
        if (c.ulStatus == ERR_FAILED) {
            EXPECT_EQ(rp1210test::LastErrorText(), "Prot Manager : Cannot create Protocol Object");
            EXPECT_EQ(manager.FindFreeChannel(), 0u) << "no place taken";
        }
        if (c.ulStatus == STATUS_NOERROR) {
            EXPECT_STATUS(STATUS_NOERROR, manager.DeleteProtocolObj(ulClientID));
        }
    }
}

// A read record may carry at most the build's 4128 message bytes: the J1708
// echo of 4123 bytes (time stamp and echo byte before it) is delivered, one
// byte more is dropped.
TEST_F(MailboxChannelBase, RecordsLongerThanTheMessageDataLimitAreDropped)
{
    CJ1708 channel(nullptr, nullptr, nullptr);
    channel.SetClientCallback(&CDeliveryRecorder::Record);
    ASSERT_STATUS(STATUS_NOERROR, channel.vConnect(0x9780, 0, 9600, 0, 0, nullptr, nullptr));
    SCONFIG stLoopback = {RP1210J1708_PARAM_LOOPBACK, 1};
    SCONFIG_LIST stList = {1, &stLoopback};
    ASSERT_STATUS(STATUS_NOERROR, channel.vIoctl(SET_CONFIG, &stList, nullptr, true));
    for (const size_t nSize : {size_t{4123}, size_t{4124}}) {
        CMsg echo(0x9780, Bytes(nSize, 0x80), 0, TX_MSG_TYPE);
        CFakeDevice::Current()->Inject(1, *echo.Get());
    }
    const std::vector<SDelivered> vecSeen = Delivered();
    ASSERT_EQ(vecSeen.size(), 1u);
    EXPECT_EQ(vecSeen[0].ulDataSize, 4128u);
    ASSERT_STATUS(STATUS_NOERROR, channel.vDisconnect(false));
}
