// The checks of loading, in the order they answer, and the calls on a
// mailbox handle that the wrapper did not hand out.
#include <gtest/gtest.h>

#include "TxLinkFixture.h"

namespace mailboxtxtest {
namespace {

constexpr uint8_t kCan = MBX_PROTOCOL_CAN1;
// What makes this link J1939 is the family text passed to Connect in SetUp, not the CAN2 number.
constexpr uint8_t kJ1939 = MBX_PROTOCOL_CAN2;

class LoadChecksTest : public CTxLinkTest {
protected:
    void SetUp() override
    {
        CTxLinkTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this test
        // the links would be connected on a half-built fixture.
        if (!HasFatalFailure()) {
            ASSERT_TRUE(Connect(kCan, "CAN:Channel=1,Baud=500", "CAN"));
            ASSERT_TRUE(Connect(kJ1939, "J1939:Channel=2,Baud=500", "J1939"));
        }
    }
};

TEST_F(LoadChecksTest, RefusedDescriptorsLoadNothing)
{
    struct SCase {
        const char* pszCase;
        // Changes a descriptor that would otherwise load, so the refusal comes from the change
        // alone. J1939 cases about later checks also set 29 bits, or the identifier size would
        // answer first.
        std::function<void(MailBoxDesc&)> fnChange;
        int32_t lExpected;
    };
    const SCase aCases[] = {
        {"link not initialised", [](MailBoxDesc& d) { d.Protocol = MBX_PROTOCOL_CAN3; }, MBX_ERR_LINK_NOT_INITIALISED},
        {"no data link number", [](MailBoxDesc& d) { d.Protocol = 200; }, MBX_ERR_LINK_NOT_INITIALISED},
        {"Remote-Data 2", [](MailBoxDesc& d) { d.RemoteData = 2; }, MBX_ERR_REMOTE_DATA},
        {"CAN 9 bytes", [](MailBoxDesc& d) { d.DataCnt = 9; }, MBX_ERR_DATA_COUNT},
        {"CAN 16-bit", [](MailBoxDesc& d) { d.BitIdSz = 16; }, MBX_ERR_ID_SIZE},
        {"J1939 11-bit", [](MailBoxDesc& d) { d.Protocol = kJ1939; }, MBX_ERR_ID_SIZE},
        {"J1939 1786 bytes",
         [](MailBoxDesc& d) {
             d.Protocol = kJ1939;
             d.BitIdSz = 29;
             // One byte over the J1939 transport limit of 255 packets of 7 bytes, 1785.
             d.DataCnt = 1786;
         },
         MBX_ERR_DATA_COUNT},
        // Before anything goes to the adapter (the claim among it).
        {"bResidentOrRelease 2",
         [](MailBoxDesc& d) {
             d.Protocol = kJ1939;
             d.BitIdSz = 29;
             // Too long for one 8-byte frame, so together with ExtPtr and TransType 2 this asks
             // for transport, which begins with an address claim.
             d.DataCnt = 20;
             d.ExtPtr = 1;
             d.TransType = 2;
             d.bResidentOrRelease = 2;
         },
         MBX_ERR_NOT_SUPPORTED},
    };
    // Longer than the largest DataCnt in the table, 1786, so a raised count still lies inside the
    // buffer.
    const Bytes vecData(1800, 0x55);
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        // Both marks are taken before the load, so traffic of the connects and of earlier cases is
        // not counted.
        const size_t nRequests = m_sim.Requests().size();
        const size_t nStart = NextCanIndex();
        MailBoxDesc stDesc = CanDesc(kCan, 11, 0x123, {1}, 1);
        stDesc.vpData = Keep(vecData);
        c.fnChange(stDesc);
        EXPECT_EQ(LoadMailBox(kHandle, &stDesc), c.lExpected);
        // CanDesc zeroes the descriptor, so a handle that is still null was not written by the
        // refused load.
        EXPECT_EQ(static_cast<MailboxRecord*>(stDesc.hMailBox), nullptr) << "no handle written";
        EXPECT_TRUE(StaysQuiet(0x123, nStart, 50));
        // Read after the 50 ms wait, so a late request counts too. StaysQuiet watches only 0x123
        // and would not see an address claim, which has another identifier.
        EXPECT_EQ(m_sim.Requests().size(), nRequests) << "nothing asked of the adapter";
    }
    // Every slot stayed free: sixteen mailboxes load, the seventeenth finds none.
    std::vector<MailBoxDesc> vecLoaded;
    // A slot kept by a refused case would make one of these loads fail. The address of back() is
    // taken anew each round because push_back may move the elements.
    for (int i = 0; i < 16; ++i) {
        vecLoaded.push_back(CanDesc(kCan, 11, 0x400 + static_cast<uint32_t>(i), {1}, 0));
        ASSERT_EQ(LoadMailBox(kHandle, &vecLoaded.back()), MBX_SUCCESS) << i;
    }
    // A full table gives the same answer as an unconnected link, so a caller cannot tell the two
    // apart by the code.
    MailBoxDesc stSeventeenth = CanDesc(kCan, 11, 0x410, {1}, 0);
    EXPECT_EQ(LoadMailBox(kHandle, &stSeventeenth), MBX_ERR_LINK_NOT_INITIALISED);
}

TEST_F(LoadChecksTest, NullDescriptorsClosedHandlesAndTheOtherForm)
{
    EXPECT_EQ(LoadMailBox(kHandle, nullptr), MBX_ERR_NULL_MAILBOX);
    EXPECT_EQ(LoadMailBoxExt(kHandle, nullptr), MBX_ERR_NULL_MAILBOX);
    MailBoxDesc stDesc = CanDesc(kCan, 11, 0x123, {1}, 0);
    EXPECT_EQ(LoadMailBox(2, &stDesc), MBX_ERR_INVALID_HANDLE);
    MailBoxDescExt stExt = ExtDesc(kCan, 11, 0x123, {1}, 0);
    EXPECT_EQ(LoadMailBoxExt(kHandle, &stExt), MBX_ERR_UNKNOWN_MAILBOX) << "CAN numbers have plain mailboxes";
    EXPECT_EQ(static_cast<MailboxRecordExt*>(stExt.hMailBox), nullptr);
    EXPECT_EQ(TransmitMailBox(kHandle, nullptr), MBX_ERR_NULL_MAILBOX);
    EXPECT_EQ(UpdateTransmitMailBox(kHandle, nullptr, 0), MBX_ERR_NULL_MAILBOX);
    EXPECT_EQ(UnloadMailBox(kHandle, nullptr), MBX_ERR_NULL_MAILBOX);
    ASSERT_EQ(LoadMailBox(kHandle, &stDesc), MBX_SUCCESS);
    // The mailbox is real and only the wrapper handle is wrong. The unload with handle 0 must
    // leave the mailbox loaded, which the last transmit shows.
    EXPECT_EQ(TransmitMailBox(3, stDesc.hMailBox), MBX_ERR_INVALID_HANDLE);
    EXPECT_EQ(UnloadMailBox(0, stDesc.hMailBox), MBX_ERR_INVALID_HANDLE);
    EXPECT_EQ(TransmitMailBox(kHandle, stDesc.hMailBox), MBX_SUCCESS) << "still loaded";
}

// Handles the wrapper never handed out are never read through (an address
// that cannot be read, and a plain handle given to the extended calls):
// TransmitMailBox and UpdateTransmitMailBox answer MBX_ERR_UNKNOWN_MAILBOX,
// UnloadMailBox leaves them alone and answers MBX_SUCCESS.
TEST_F(LoadChecksTest, HandlesNotHandedOutAreNeverRead)
{
    // Not null, so the null check does not catch it; a call that read through it would crash the
    // test instead of answering.
    MailboxRecord* pUnreadable = reinterpret_cast<MailboxRecord*>(static_cast<uintptr_t>(0x10));
    MailboxRecordExt* pUnreadableExt = reinterpret_cast<MailboxRecordExt*>(static_cast<uintptr_t>(0x10));
    EXPECT_EQ(TransmitMailBox(kHandle, pUnreadable), MBX_ERR_UNKNOWN_MAILBOX);
    EXPECT_EQ(UpdateTransmitMailBox(kHandle, pUnreadable, 0xFF), MBX_ERR_UNKNOWN_MAILBOX);
    EXPECT_EQ(UnloadMailBox(kHandle, pUnreadable), MBX_SUCCESS);
    EXPECT_EQ(TransmitMailBoxExt(kHandle, pUnreadableExt), MBX_ERR_UNKNOWN_MAILBOX);
    EXPECT_EQ(UpdateTransmitMailBoxExt(kHandle, pUnreadableExt, 0xFF), MBX_ERR_UNKNOWN_MAILBOX);
    EXPECT_EQ(UnloadMailBoxExt(kHandle, pUnreadableExt), MBX_SUCCESS);

    MailBoxDesc stDesc = CanDesc(kCan, 11, 0x123, {1}, 0);
    ASSERT_EQ(LoadMailBox(kHandle, &stDesc), MBX_SUCCESS);
    // This address is readable, so no crash would reveal a mix-up of the two forms; only the
    // answers and the later plain transmit do.
    MailboxRecordExt* pPlainAsExt = reinterpret_cast<MailboxRecordExt*>(stDesc.hMailBox);
    EXPECT_EQ(TransmitMailBoxExt(kHandle, pPlainAsExt), MBX_ERR_UNKNOWN_MAILBOX);
    EXPECT_EQ(UnloadMailBoxExt(kHandle, pPlainAsExt), MBX_SUCCESS);
    EXPECT_EQ(TransmitMailBox(kHandle, stDesc.hMailBox), MBX_SUCCESS) << "the extended unload left it alone";

    // A receive mailbox's handle is no transmit mailbox.
    MailBoxDesc stReceive = CanDesc(kCan, 11, 0x7E8, {}, 0);
    // CanDesc sets RemoteData to 1 for transmit; 0 makes this a receive mailbox.
    stReceive.RemoteData = 0;
    stReceive.MboxIdMsk = 0x7FF;
    ASSERT_EQ(LoadMailBox(kHandle, &stReceive), MBX_SUCCESS);
    EXPECT_EQ(TransmitMailBox(kHandle, stReceive.hMailBox), MBX_ERR_UNKNOWN_MAILBOX);
    EXPECT_EQ(UpdateTransmitMailBox(kHandle, stReceive.hMailBox, 0x40), MBX_ERR_UNKNOWN_MAILBOX);
    EXPECT_EQ(UnloadMailBox(kHandle, stReceive.hMailBox), MBX_SUCCESS);
}

}  // namespace
}  // namespace mailboxtxtest
