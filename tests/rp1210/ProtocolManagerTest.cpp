// The RP1210 build's channel manager: client ids 0..127 and the protocol-id
// table, and the NULL and ISO 15765 channels it creates.
#include <gtest/gtest.h>

#include <string>

#include "FakeRp1210Device.h"
#include "Rp1210TestSupport.h"
#include "common/DataLogFile.h"
#include "common/rp1210/ProtocolManager.h"
#include "protocols/rp1210/CAN.h"
#include "protocols/rp1210/ChannelClassList.h"
#include "protocols/rp1210/ISO15765.h"
#include "protocols/rp1210/NULL.h"
#include "support/StatusNames.h"

using rp1210test::CFakeDevice;
using rp1210test::CMsg;

namespace {

// Google Test builds a new fixture for each test, so each test starts with its own manager and an
// empty client table. The tests read the manager's m_lProtocolID and m_pProtocolObj tables
// directly.
class Rp1210ProtocolManager : public rp1210test::CFakeDeviceTest {
protected:
    // Hands back the manager's status unchecked, so that refused creations can be tested too; the
    // client id comes back through the pointer.
    uint32_t Create(uint32_t ulProtocolID, uint32_t* pulClientID)
    {
        return m_manager.CreateProtocolObject(ulProtocolID, nullptr, pulClientID);
    }

    CProtocolManager m_manager{nullptr, nullptr, ChannelClassList()};
};

}  // namespace

TEST_F(Rp1210ProtocolManager, ProtocolIdsAnswerByTheirRows)
{
    const struct {
        uint32_t ulProtocolID;
        uint32_t ulExpected;
    } aCases[] = {
        // Classes that are not part of the library yet, and the rows that are never served.
        {0x01, ERR_FAILED},
        {0x02, ERR_FAILED},
        {0x8002, ERR_FAILED},
        {0x8003, ERR_FAILED},
        {0x9700, ERR_FAILED},
        {0x9703, ERR_FAILED},
        {0x9780, ERR_FAILED},
        {0x9882, ERR_FAILED},
        {0x9902, ERR_FAILED},
        {0x07, ERR_FAILED},
        {0x0A, ERR_FAILED},
        {0x8009, ERR_FAILED},
        {0x800A, ERR_FAILED},
        {0x800B, ERR_FAILED},
        {0x10000, ERR_FAILED},
        // Not protocols of this library.
        {0x00, ERR_INVALID_PROTOCOL_ID},
        {0x9004, ERR_INVALID_PROTOCOL_ID},
        {0x9704, ERR_INVALID_PROTOCOL_ID},
        {0x9284, ERR_INVALID_PROTOCOL_ID},
        {0x9301, ERR_INVALID_PROTOCOL_ID},
        {0x9482, ERR_INVALID_PROTOCOL_ID},
        {0x9883, ERR_INVALID_PROTOCOL_ID},
        {0x9903, ERR_INVALID_PROTOCOL_ID},
        {0x10001, ERR_INVALID_PROTOCOL_ID},
        {0x10101, ERR_INVALID_PROTOCOL_ID},
        {0x200, ERR_INVALID_PROTOCOL_ID},
        {0x8006, ERR_INVALID_PROTOCOL_ID},
        // The NULL channel.
        {NULL_PROTOCOL_ID, STATUS_NOERROR},
        // The ISO 15765 channel.
        {0x9283, STATUS_NOERROR},
        // The CAN channel.
        {0x05, STATUS_NOERROR},
        {0x8004, STATUS_NOERROR},
        {0x9003, STATUS_NOERROR},
        // The single-wire CAN channel (a CCAN variant).
        {0x8008, STATUS_NOERROR},
        {0x9300, STATUS_NOERROR},
        // The single-wire ISO 15765 channel (a CISO15765 variant).
        {0x8007, STATUS_NOERROR},
        {0x9380, STATUS_NOERROR},
        // The fault-tolerant channels (variants of the two above).
        {0x9481, STATUS_NOERROR},
        {0x9501, STATUS_NOERROR},
    };
    // Created channels are not deleted between rows. The 11 rows that succeed therefore hold 11
    // slots by the end, far below the table's 128.
    for (const auto& c : aCases) {
        // Cleared for each row: otherwise the text of an earlier ERR_FAILED row would still be
        // there and would satisfy the check below.
        SetLastErrorText("%s", "");
        // 0xFFFF lies outside the ids 0..127, so an output that was never written can be told from
        // client id 0.
        uint32_t ulClientID = 0xFFFF;
        EXPECT_STATUS(c.ulExpected, Create(c.ulProtocolID, &ulClientID)) << "protocol 0x" << std::hex << c.ulProtocolID;
        if (c.ulExpected == ERR_FAILED) {
            EXPECT_EQ(rp1210test::LastErrorText(), "Prot Manager : Cannot create Protocol Object");
        }
        if (c.ulExpected != STATUS_NOERROR) {
            EXPECT_EQ(ulClientID, 0xFFFFu) << "protocol 0x" << std::hex << c.ulProtocolID;
        } else {
            // The slot keeps the id exactly as the client asked for it, so 0x8004 and 0x9003 stay
            // distinct although both are CAN. The table is signed, hence the cast.
            EXPECT_EQ(m_manager.m_lProtocolID[ulClientID], static_cast<int32_t>(c.ulProtocolID));
            CProtocolBase* pObject = m_manager.m_pProtocolObj[ulClientID];
            // The conditional operator binds more loosely than ||, so both casts after the colon
            // belong to the ids other than NULL_PROTOCOL_ID. Either class satisfies those rows;
            // which of the two serves an id is not checked. An empty slot fails as well, because
            // dynamic_cast of a null pointer gives null.
            EXPECT_TRUE(c.ulProtocolID == NULL_PROTOCOL_ID
                            ? dynamic_cast<CNULL*>(pObject) != nullptr
                            : dynamic_cast<CISO15765*>(pObject) != nullptr || dynamic_cast<CCAN*>(pObject) != nullptr)
                << "protocol 0x" << std::hex << c.ulProtocolID;
        }
    }
}

TEST_F(Rp1210ProtocolManager, ClientIdsStartAtZeroAndFreedIdsAreTakenAgain)
{
    uint32_t ulFirst = 0xFFFF;
    uint32_t ulSecond = 0xFFFF;
    ASSERT_STATUS(STATUS_NOERROR, Create(NULL_PROTOCOL_ID, &ulFirst));
    ASSERT_STATUS(STATUS_NOERROR, Create(NULL_PROTOCOL_ID, &ulSecond));
    EXPECT_EQ(ulFirst, 0u);
    EXPECT_EQ(ulSecond, 1u) << "no limit on how often a protocol is created";
    // Slot 1 stays in use, so the next creation can show whether the freed slot 0 is preferred to
    // the untouched slot 2.
    ASSERT_STATUS(STATUS_NOERROR, m_manager.DeleteProtocolObj(0));
    EXPECT_FALSE(m_manager.IsValidChannel(0));
    uint32_t ulThird = 0xFFFF;
    ASSERT_STATUS(STATUS_NOERROR, Create(NULL_PROTOCOL_ID, &ulThird));
    EXPECT_EQ(ulThird, 0u);
    // Id 2 was never handed out, because the third channel went into slot 0. The next line tries
    // the first index behind the table, which gets the same answer.
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, m_manager.DeleteProtocolObj(2)) << "a free slot";
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, m_manager.DeleteProtocolObj(PROTOCOL_MANAGER_SLOTS));
}

TEST_F(Rp1210ProtocolManager, FullTableRefusesTheNextClientAndStaysAsItIs)
{
    for (uint32_t i = 0; i < PROTOCOL_MANAGER_SLOTS; ++i) {
        uint32_t ulClientID = 0;
        // ASSERT rather than EXPECT: the checks below mean nothing unless the table is really
        // full.
        ASSERT_STATUS(STATUS_NOERROR, Create(NULL_PROTOCOL_ID, &ulClientID));
        ASSERT_EQ(ulClientID, i);
    }
    // With no slot free the search answers the slot count, which is not a usable index; a caller
    // has to compare before it indexes the tables.
    EXPECT_EQ(m_manager.FindFreeChannel(), uint32_t{PROTOCOL_MANAGER_SLOTS});
    // Taken once the table is full, so an equal count after the refused creation means that no
    // extra object stayed alive.
    const uint32_t ulObjectsBefore = CProtocolBase::m_ulInstanceCount;
    uint32_t ulClientID = 0xFFFF;
    EXPECT_STATUS(ERR_FAILED, Create(NULL_PROTOCOL_ID, &ulClientID));
    EXPECT_EQ(rp1210test::LastErrorText(), "Prot Mansger : Cannot create new channel");
    EXPECT_EQ(ulClientID, 0xFFFFu);
    EXPECT_EQ(CProtocolBase::m_ulInstanceCount, ulObjectsBefore) << "the refused object is destroyed";
    EXPECT_FALSE(m_manager.IsValidChannel(PROTOCOL_MANAGER_SLOTS));

    // ClearChannelSlot only empties the slot: the object is the caller's.
    std::unique_ptr<CProtocolBase> pTaken(m_manager.m_pProtocolObj[5]);
    // pTaken already owns the object and destroys it at the end of the test. Without this call the
    // table would still point at it then.
    m_manager.ClearChannelSlot(5);
    EXPECT_FALSE(m_manager.IsValidChannel(5));
    EXPECT_EQ(m_manager.FindFreeChannel(), 5u);
}

// The NULL channel against a clean fake.
class Rp1210NULL : public rp1210test::CFakeDeviceTest {};

TEST_F(Rp1210NULL, ConnectConnectsProtocol10102AndDropsWhatArrives)
{
    auto pChannel = std::make_unique<CNULL>(nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, pChannel->vConnect(NULL_PROTOCOL_ID, 0, 0, 0, 0, nullptr, nullptr));
    // The whole list is compared, so the order counts and an additional device call during the
    // connect would fail the test.
    EXPECT_EQ(CFakeDevice::Script().Calls(), (std::vector<std::string>{"open 1 None", "connect 0x10102"}));
    CMsg msg(NULL_PROTOCOL_ID, {1, 2, 3});
    CFakeDevice::Current()->Inject(pChannel->GetDeviceChannel(), *msg.Get());
    CMsg record(0, {}, 0, 0, 16);
    // In and out: one record is asked for, and the count comes back as 0. An empty read still
    // answers STATUS_NOERROR.
    uint32_t ulCount = 1;
    EXPECT_STATUS(STATUS_NOERROR, pChannel->vReadMsgs(record.Get(), &ulCount, 0));
    EXPECT_EQ(ulCount, 0u) << "nothing is ever queued";

    pChannel.reset();  // a connected NULL channel disconnects itself
    // IndexOf gives -1 for a call that was not made. The channel opened the device in its connect,
    // so its destruction has to close it and leave g_pDevice null.
    EXPECT_NE(CFakeDevice::Script().IndexOf("disconnect 1"), -1);
    EXPECT_NE(CFakeDevice::Script().IndexOf("close"), -1);
    EXPECT_EQ(g_pDevice, nullptr);
}

TEST_F(Rp1210NULL, DestroyingAnUnconnectedChannelIsRefusedQuietly)
{
    SetLastErrorText("%s", "");
    auto pChannel = std::make_unique<CNULL>(nullptr, nullptr);
    // The destructor leaves its refusal in the error text, and since no connect opened the device,
    // no device call may appear.
    pChannel.reset();
    EXPECT_EQ(rp1210test::LastErrorText(), "ProtocolBase : Protocol never connected");
    EXPECT_TRUE(CFakeDevice::Script().Calls().empty());
}

TEST_F(Rp1210NULL, KeepsTheDataLoggerThatTheOtherChannelsSet)
{
    CDataLogFile dataLog;
    CProtocolBase::m_pDataLog = &dataLog;
    // Both constructor arguments are null, yet the shared static logger pointer must not be
    // overwritten with null.
    CNULL channel(nullptr, nullptr);
    EXPECT_EQ(CProtocolBase::m_pDataLog, &dataLog);
    // The pointer is static and outlives dataLog; left set, it would dangle in the tests that
    // follow.
    CProtocolBase::m_pDataLog = nullptr;
}
