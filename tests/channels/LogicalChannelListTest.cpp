// The logical-channel list: descriptors and adapter filters, address rules,
// per-entry queues, periodic messages and configuration parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "TestChannel.h"
#include "common/LogicalChannelList.h"
#include "common/PeriodicMsg.h"
#include "common/ProtocolManager.h"
#include "common/TraceLogFile.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"

using fw2test::CTestChannel;
using fw2test::LastErrorText;
using fw2test::SReadBuffers;
using fw2test::STestMsg;
using kvxtest::CFakeDevice;

namespace {

// Differs from the connections the logical channels get (42, 43, 100 + id), so a call sent on the
// wrong connection shows up in the recorded arguments.
constexpr uint32_t kPhysicalDeviceChannel = 7;

// Copies at most five bytes per address into a zeroed descriptor, so a four-byte address such as
// kEcu leaves the fifth byte 0.
ISO15765_CHANNEL_DESCRIPTOR Descriptor(std::vector<uint8_t> vecLocal, std::vector<uint8_t> vecRemote,
                                       uint32_t ulLocalFlags = 0, uint32_t ulRemoteFlags = 0)
{
    ISO15765_CHANNEL_DESCRIPTOR stDesc = {};
    std::memcpy(stDesc.aucLocalAddress, vecLocal.data(), std::min<size_t>(5, vecLocal.size()));
    std::memcpy(stDesc.aucRemoteAddress, vecRemote.data(), std::min<size_t>(5, vecRemote.size()));
    stDesc.ulLocalTxFlags = ulLocalFlags;
    stDesc.ulRemoteTxFlags = ulRemoteFlags;
    return stDesc;
}

// A CAN id as four bytes, high byte first: 0x7E0 here and 0x7E8 below.
const std::vector<uint8_t> kTester = {0x00, 0x00, 0x07, 0xE0};
const std::vector<uint8_t> kEcu = {0x00, 0x00, 0x07, 0xE8};

// Each test gets a fresh fake device, periodic table and list, so ids and recorded calls start
// anew. The list is held by pointer so that a test can end it early with reset and look at what
// its destructor did.
class ListTest : public ::testing::Test {
protected:
    ListTest()
        : m_periodic(&m_device, kPhysicalDeviceChannel, &g_TraceLog),
          m_pList(std::make_unique<CLogicalChannelList>(&m_device, kPhysicalDeviceChannel, &m_periodic, &g_TraceLog))
    {
    }

    // A logical ISO 15765 channel: local = the ECU's address, remote = the tester's.
    uint32_t CreateIso(uint32_t ulChannelID, const ISO15765_CHANNEL_DESCRIPTOR& stDesc, uint32_t ulDeviceChannel = 0)
    {
        // The list takes the id by pointer, so a copy is passed; the tests go on using the number
        // they chose.
        uint32_t ulId = ulChannelID;
        // A device channel of 0 selects the default: id 3 goes to connection 103.
        return m_pList->CreateLogicalChannel(&stDesc, 0x8005, &ulId,
                                             ulDeviceChannel != 0 ? ulDeviceChannel : 100 + ulChannelID);
    }
    // Same as CreateIso for protocols that need another descriptor or none; the connection is
    // again 100 plus the id.
    uint32_t CreateOther(uint32_t ulChannelID, uint32_t ulProtocolID, const void* pvDescriptor = nullptr)
    {
        uint32_t ulId = ulChannelID;
        return m_pList->CreateLogicalChannel(pvDescriptor, ulProtocolID, &ulId, 100 + ulChannelID);
    }

    // The order of these members matters: they are destroyed in reverse, and the list, which stops
    // its remaining filters on the device when it ends, must go before the device and the periodic
    // table.
    CFakeDevice m_device;
    CPeriodicMsg m_periodic;
    std::unique_ptr<CLogicalChannelList> m_pList;
};

// Follows a filter through its life: started when the channel is created, stopped by a disconnect
// or, failing that, by the end of the list. The recorded messages are mask, pattern and flow
// control, in that order.
TEST_F(ListTest, IsoChannelBecomesAFlowControlFilterOnItsOwnConnection)
{
    ASSERT_STATUS(STATUS_NOERROR, CreateIso(3, Descriptor(kEcu, kTester), 42));
    auto starts = m_device.CallsOf("vStartFilter");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].vecArgs, (std::vector<uint32_t>{42, FLOW_CONTROL_FILTER}));
    // The mask is all ones and as long as the address, so every address byte has to match.
    EXPECT_EQ(starts[0].vecMsgs[0].vecData, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(starts[0].vecMsgs[1].vecData, kEcu);
    EXPECT_EQ(starts[0].vecMsgs[2].vecData, kTester);
    EXPECT_EQ(starts[0].vecMsgs[0].stMsg.ulProtocolID, 0x8005u);
    LOGICAL_CHANNEL_ENTRY stEntry;
    ASSERT_TRUE(m_pList->GetEntry(3, &stEntry));
    EXPECT_EQ(stEntry.ulDeviceChannel, 42u);
    EXPECT_EQ(stEntry.ulFilterID, 0u);  // the fake's first slot

    // Extended addressing: five bytes on the side that asks for it.
    ASSERT_STATUS(STATUS_NOERROR,
                  CreateIso(4, Descriptor({0, 0, 7, 0xE9, 0x11}, {0, 0, 7, 0xE1, 0x22}, 0x80, 0x80), 43));
    // The device was not cleared, so its record now holds both starts and index 1 is the second
    // channel.
    starts = m_device.CallsOf("vStartFilter");
    EXPECT_EQ(starts[1].vecMsgs[0].vecData, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(starts[1].vecMsgs[2].vecData, (std::vector<uint8_t>{0, 0, 7, 0xE1, 0x22}));

    // The stop must go to connection 42, the one that the filter was started on, and not to the
    // physical connection 7.
    ASSERT_STATUS(STATUS_NOERROR, m_pList->DisconnectLogicalChannel(3));
    auto stops = m_device.CallsOf("vStopFilter");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].vecArgs, (std::vector<uint32_t>{42, 0, 0}));
    EXPECT_FALSE(m_pList->IsValidLogicalChannel(3));
    // The first disconnect released the entry, so the same id is now unknown.
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, m_pList->DisconnectLogicalChannel(3));

    // The list's end stops the filters left, each on its own connection.
    m_pList.reset();
    stops = m_device.CallsOf("vStopFilter");
    // Two stops in all: channel 3 was stopped by its disconnect and is not stopped again, so only
    // channel 4 is left for the destructor.
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[1].vecArgs[0], 43u);
}

// A descriptor as an application lays it out, byte by byte: the two flag
// words at 0 and 4, the local address at 8, the remote address at 13.
struct SDescriptorBytes {
    // Two words of four bytes and two addresses of five make 18 bytes without padding.
    uint8_t aucBytes[18];
    // Both vectors must hold at least five bytes, because memcpy reads five from each without a
    // check.
    SDescriptorBytes(uint32_t ulLocalFlags, uint32_t ulRemoteFlags, const std::vector<uint8_t>& vecLocal,
                     const std::vector<uint8_t>& vecRemote)
    {
        std::memcpy(aucBytes + 0, &ulLocalFlags, 4);
        std::memcpy(aucBytes + 4, &ulRemoteFlags, 4);
        std::memcpy(aucBytes + 8, vecLocal.data(), 5);
        std::memcpy(aucBytes + 13, vecRemote.data(), 5);
    }
};

// The addresses are given with all five bytes in each case; the two counts say how many of them
// the filter may use, which is 5 with flag 0x80 on that side and 4 without it.
struct SLayoutCase {
    const char* pszName;
    uint32_t ulLocalFlags;
    uint32_t ulRemoteFlags;
    std::vector<uint8_t> vecLocal;
    std::vector<uint8_t> vecRemote;
    size_t nLocalBytes;
    size_t nRemoteBytes;
};

// Works on raw bytes instead of the struct: a moved or padded member would change both sides of a
// test built with Descriptor() alike and go unnoticed there, but it fails here.
TEST_F(ListTest, DescriptorIsReadAtTheOffsetsThatApplicationsUse)
{
    // The unused fifth bytes, such as 0x77 and 0x66, are not zero, so one that slips into a
    // four-byte filter is seen. The cases also use distinct addresses, because earlier channels
    // stay connected while later ones are created.
    const SLayoutCase aCases[] = {
        {"29-bit, extended addressing",
         0x180,
         0x1C0,
         {0x18, 0xDA, 0xF1, 0x10, 0x3A},
         {0x18, 0xDA, 0x10, 0xF1, 0x5B},
         5,
         5},
        {"11-bit, padded transmit", 0, 0x40, {0, 0, 7, 0xE8, 0x77}, {0, 0, 7, 0xE0, 0x66}, 4, 4},
        {"extended addressing on the local side only", 0x80, 0x40, {0, 0, 7, 0xE9, 0x01}, {0, 0, 7, 0xE1, 0x02}, 5, 4},
    };
    uint32_t ulId = 1;
    for (const SLayoutCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const SDescriptorBytes desc(c.ulLocalFlags, c.ulRemoteFlags, c.vecLocal, c.vecRemote);
        // The expected address is cut to the bytes that count: {0, 0, 7, 0xE8, 0x77} with a count
        // of 4 becomes {0, 0, 7, 0xE8}.
        const std::vector<uint8_t> vecLocal(c.vecLocal.begin(),
                                            c.vecLocal.begin() + static_cast<std::ptrdiff_t>(c.nLocalBytes));
        const std::vector<uint8_t> vecRemote(c.vecRemote.begin(),
                                             c.vecRemote.begin() + static_cast<std::ptrdiff_t>(c.nRemoteBytes));
        // Drops the calls of the previous case, so that exactly one filter start is expected
        // below.
        m_device.ClearCalls();
        uint32_t ulChannel = ulId;
        ASSERT_STATUS(STATUS_NOERROR, m_pList->CreateLogicalChannel(desc.aucBytes, 0x8005, &ulChannel, 100 + ulId));

        // The adapter's flow-control filter: mask and pattern of the local
        // side, flow control of the remote side.
        const auto starts = m_device.CallsOf("vStartFilter");
        ASSERT_EQ(starts.size(), 1u);
        ASSERT_EQ(starts[0].vecMsgs.size(), 3u);
        // Mask and pattern carry the local flags and the flow control message the remote ones;
        // most cases have different flags on the two sides, so swapped words would fail.
        EXPECT_EQ(starts[0].vecMsgs[0].stMsg.ulTxFlags, c.ulLocalFlags);
        EXPECT_EQ(starts[0].vecMsgs[0].vecData, std::vector<uint8_t>(c.nLocalBytes, 0xFF));
        EXPECT_EQ(starts[0].vecMsgs[1].stMsg.ulTxFlags, c.ulLocalFlags);
        EXPECT_EQ(starts[0].vecMsgs[1].vecData, vecLocal);
        EXPECT_EQ(starts[0].vecMsgs[2].stMsg.ulTxFlags, c.ulRemoteFlags);
        EXPECT_EQ(starts[0].vecMsgs[2].vecData, vecRemote);

        LOGICAL_CHANNEL_ENTRY stEntry;
        ASSERT_TRUE(m_pList->GetEntry(ulId, &stEntry));
        EXPECT_EQ(stEntry.ulLocalTxFlags, c.ulLocalFlags);
        EXPECT_EQ(stEntry.ulRemoteTxFlags, c.ulRemoteFlags);
        // Only the bytes in use are compared, as the expected vectors were cut to the same counts.
        EXPECT_EQ(std::vector<uint8_t>(stEntry.ucLocalAddress, stEntry.ucLocalAddress + c.nLocalBytes), vecLocal);
        EXPECT_EQ(std::vector<uint8_t>(stEntry.ucRemoteAddress, stEntry.ucRemoteAddress + c.nRemoteBytes), vecRemote);

        // The logical channel keeps the same descriptor for its flow control.
        CTestChannel logical(&m_device);
        ASSERT_STATUS(STATUS_NOERROR, logical.vLogicalChannelFlowControl(
                                          reinterpret_cast<const ISO15765_CHANNEL_DESCRIPTOR*>(desc.aucBytes)));
        const ISO15765_CHANNEL_DESCRIPTOR& stKept = logical.FlowControlDescriptor();
        EXPECT_EQ(stKept.ulLocalTxFlags, c.ulLocalFlags);
        EXPECT_EQ(stKept.ulRemoteTxFlags, c.ulRemoteFlags);
        // Here all five bytes are compared, since the channel keeps the descriptor whole even
        // where the filter uses only four.
        EXPECT_EQ(std::vector<uint8_t>(stKept.aucLocalAddress, stKept.aucLocalAddress + 5), c.vecLocal);
        EXPECT_EQ(std::vector<uint8_t>(stKept.aucRemoteAddress, stKept.aucRemoteAddress + 5), c.vecRemote);
        ++ulId;
    }
}

// One pair of descriptor flags and the answer that creating a channel with them must give.
struct SFlagCase {
    uint32_t ulLocal;
    uint32_t ulRemote;
    uint32_t ulResult;
};

// The two sides have different allowed sets: 0x40 is refused on the local side but accepted on the
// remote one.
TEST_F(ListTest, DescriptorFlagsOutsideTheAllowedSetsAnswerErrInvalidFlags)
{
    const SFlagCase aCases[] = {
        {0x40, 0, ERR_INVALID_FLAGS},  {0, 0x40, STATUS_NOERROR},   {0x180, 0x1C0, STATUS_NOERROR},
        {0, 0x200, ERR_INVALID_FLAGS}, {0x1, 0, ERR_INVALID_FLAGS}, {0x100, 0x100, STATUS_NOERROR},
    };
    uint32_t ulId = 1;
    for (const auto& c : aCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ulLocal << "/" << c.ulRemote);
        m_device.ClearCalls();
        EXPECT_STATUS(c.ulResult, CreateIso(ulId, Descriptor(kEcu, kTester, c.ulLocal, c.ulRemote)));
        // A refused descriptor must not reach the adapter, so no filter start is recorded for it.
        EXPECT_EQ(m_device.CountOf("vStartFilter"), c.ulResult == STATUS_NOERROR ? 1u : 0u);
        if (c.ulResult == STATUS_NOERROR) {
            // All cases use the same two addresses, so a channel left connected would make the
            // next valid case fail as not unique.
            ASSERT_STATUS(STATUS_NOERROR, m_pList->DisconnectLogicalChannel(ulId));
        }
        ++ulId;
    }
}

// A descriptor to be tried against channel 1, which stays connected throughout, and the answer
// expected.
struct SAddressCase {
    const char* pszName;
    ISO15765_CHANNEL_DESCRIPTOR stDesc;
    uint32_t ulResult;
};

TEST_F(ListTest, AddressesMustBeUniqueAmongEntriesInUse)
{
    ASSERT_STATUS(STATUS_NOERROR, CreateIso(1, Descriptor(kEcu, kTester)));
    // Uniqueness is checked across the two sides, so a new local address may not be a remote one
    // in use, nor the reverse. Address bytes alone do not decide it: the same four bytes are a
    // different address with the 29-bit flag 0x100 or with an extended fifth byte. Free entries do
    // not take part, so an all-zero address is no clash.
    const SAddressCase aCases[] = {
        {"local equals a remote in use", Descriptor(kTester, {0, 0, 7, 0xDF}), ERR_NOT_UNIQUE},
        {"remote equals a local in use", Descriptor({0, 0, 7, 0xE9}, kEcu), ERR_NOT_UNIQUE},
        {"same addresses as 29-bit", Descriptor(kEcu, kTester, 0x100, 0x100), STATUS_NOERROR},
        {"same bytes with extended addressing", Descriptor({0, 0, 7, 0xE8, 1}, {0, 0, 7, 0xE0, 2}, 0x80, 0x80),
         STATUS_NOERROR},
        {"zero addresses while free entries exist", Descriptor({0, 0, 0, 0}, {0, 0, 0, 1}), STATUS_NOERROR},
        {"distinct addresses", Descriptor({0, 0, 7, 0xE9}, {0, 0, 7, 0xE1}), STATUS_NOERROR},
    };
    uint32_t ulId = 10;
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_STATUS(c.ulResult, CreateIso(ulId, c.stDesc));
        if (c.ulResult == STATUS_NOERROR) {
            // Removes the channel again, so that each case is compared with channel 1 alone.
            ASSERT_STATUS(STATUS_NOERROR, m_pList->DisconnectLogicalChannel(ulId));
        }
        ++ulId;
    }
}

// The limit of ten is shared by all protocols, while 0x8203 and 0x8204 each allow a single channel
// within it.
TEST_F(ListTest, TenEntriesAtMostAndOneIPChannelOfEachKind)
{
    const uint8_t aucIPv4[20] = {};
    ASSERT_STATUS(STATUS_NOERROR, CreateOther(1, 0x8203, aucIPv4));
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, CreateOther(2, 0x8203, aucIPv4));
    const uint8_t aucIPv6[20] = {};
    // Id 2 can be used now because the refused attempt above did not take an entry.
    ASSERT_STATUS(STATUS_NOERROR, CreateOther(2, 0x8204, aucIPv6));
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, CreateOther(3, 0x8204, aucIPv6));
    for (uint32_t ulId = 3; ulId <= 10; ++ulId) {
        // Ids 3 to 10 add eight entries to the two IP channels, which makes ten. The protocol
        // cycles through four ids: channel 3 gets 0x9703 and channel 4 gets 0x9700.
        ASSERT_STATUS(STATUS_NOERROR, CreateOther(ulId, 0x9700 + (ulId % 4))) << ulId;
    }
    EXPECT_TRUE(m_pList->IsFull());
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, CreateOther(11, 0x800C));
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, CreateIso(11, Descriptor({0, 0, 7, 0xE9}, {0, 0, 7, 0xE1})));
    // None of the channels created here has a flow-control filter, and the ISO 15765 one was
    // refused before the adapter was asked.
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 0u);
    PASSTHRU_MSG stMsg = STestMsg(kTester, 0x8005).stMsg;
    uint32_t ulMsgID = 0;
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, m_pList->StartPerioidic(&stMsg, &ulMsgID, 100, 3));
}

// A port belongs to one channel at a time in the whole process, not just in one list; it is
// released by a disconnect or when the list ends.
TEST_F(ListTest, UdpSourcePortsAreUniqueAcrossLists)
{
    // For these protocols the descriptor passed to the list is simply a pointer to the 16-bit
    // port.
    const uint16_t usPort = 5000;
    ASSERT_STATUS(STATUS_NOERROR, CreateOther(1, 0x12000, &usPort));
    // A different protocol id does not help: 0x12000 and 0x12003 draw on the same ports.
    EXPECT_STATUS(ERR_NOT_UNIQUE, CreateOther(2, 0x12003, &usPort));
    {
        // A second list on another connection, created without a periodic table. It is refused the
        // port although its own entries are all free, and the block ends it before the test goes
        // on.
        CLogicalChannelList other(&m_device, 8, nullptr, &g_TraceLog);
        uint32_t ulId = 5;
        EXPECT_STATUS(ERR_NOT_UNIQUE, other.CreateLogicalChannel(&usPort, 0x12000, &ulId, 9));
    }
    ASSERT_STATUS(STATUS_NOERROR, m_pList->DisconnectLogicalChannel(1));
    // Succeeds only if the disconnect gave port 5000 back. Channel 2 then holds it until the reset
    // below.
    ASSERT_STATUS(STATUS_NOERROR, CreateOther(2, 0x12000, &usPort));
    // A list that ends gives its ports back.
    m_pList.reset();
    CLogicalChannelList next(&m_device, 8, nullptr, &g_TraceLog);
    uint32_t ulId = 5;
    EXPECT_STATUS(STATUS_NOERROR, next.CreateLogicalChannel(&usPort, 0x12000, &ulId, 9));
}

// Entries 1 and 2 differ only in the last address byte, so a message in the wrong queue would show
// in the counts.
TEST_F(ListTest, ReceivedMessagesGoToTheEntryWithTheMatchingAddress)
{
    ASSERT_STATUS(STATUS_NOERROR, CreateIso(1, Descriptor(kEcu, kTester)));
    ASSERT_STATUS(STATUS_NOERROR, CreateIso(2, Descriptor({0, 0, 7, 0xE9}, {0, 0, 7, 0xE1})));

    STestMsg forOne({0, 0, 7, 0xE8, 0x62, 0xF1, 0x90}, 0x8005);
    // An arbitrary mark, to see that the receive status passes through the queue to the reader.
    forOne.stMsg.ulRxStatus = 0x55;
    EXPECT_STATUS(STATUS_NOERROR, m_pList->WriteToLogicalChannel(&forOne.stMsg, true));
    STestMsg unknown({0, 0, 0, 0, 1}, 0x8005);
    EXPECT_STATUS(ERR_INVALID_MSG, m_pList->WriteToLogicalChannel(&unknown.stMsg, true));  // free entries take nothing
    // The address matches entry 1, so it is the protocol id alone that gets this message refused.
    STestMsg wrongProtocol({0, 0, 7, 0xE8}, CAN);
    EXPECT_STATUS(ERR_INVALID_MSG, m_pList->WriteToLogicalChannel(&wrongProtocol.stMsg, true));
    // With false as the second argument the remote address, here 0x7E0 of entry 1, is accepted.
    // The message does not join the receive queue: the count below is still 1.
    STestMsg indication({0, 0, 7, 0xE0, 0x22}, 0x9281);
    EXPECT_STATUS(STATUS_NOERROR, m_pList->WriteToLogicalChannel(&indication.stMsg, false));

    uint32_t ulCount = 0;
    EXPECT_STATUS(STATUS_NOERROR, m_pList->GetRxCountOnLogicalChannel(1, &ulCount));
    EXPECT_EQ(ulCount, 1u);
    // An empty queue is reported by the status, not by STATUS_NOERROR with a count of 0.
    EXPECT_STATUS(ERR_BUFFER_EMPTY, m_pList->GetRxCountOnLogicalChannel(2, &ulCount));

    SReadBuffers buffers(2, 16);
    // The count goes in as the number of records offered and comes back as the number used, so it
    // is set again before each read.
    ulCount = 2;
    EXPECT_STATUS(ERR_BUFFER_EMPTY, m_pList->ReadFromLogicalChannel(2, &ulCount, buffers.vecMsgs.data()));
    ulCount = 2;
    EXPECT_STATUS(STATUS_NOERROR, m_pList->ReadFromLogicalChannel(1, &ulCount, buffers.vecMsgs.data()));
    EXPECT_EQ(ulCount, 1u);
    // The message was written with protocol 0x8005; the reader gets 0x200 in its place.
    EXPECT_EQ(buffers.vecMsgs[0].ulProtocolID, 0x200u);
    EXPECT_EQ(buffers.vecMsgs[0].ulRxStatus, 0x55u);
    EXPECT_EQ(buffers.vecMsgs[0].ulDataBufferSize, 16u);  // the caller's size stays
    EXPECT_EQ(buffers.Data(0), (std::vector<uint8_t>{0, 0, 7, 0xE8, 0x62, 0xF1, 0x90}));

    // An id that no entry holds is an error, and the count is not touched.
    ulCount = 2;
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, m_pList->ReadFromLogicalChannel(9, &ulCount, buffers.vecMsgs.data()));
    EXPECT_EQ(ulCount, 2u);
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pList->ReadFromLogicalChannel(1, &ulCount, nullptr));
}

// The byte after the address numbers the messages 0, 1, 2 and later 3, so each read can tell which
// of them it got and which are still queued.
TEST_F(ListTest, ReadIntoSmallOrMissingBuffers)
{
    ASSERT_STATUS(STATUS_NOERROR, CreateIso(1, Descriptor(kEcu, kTester)));
    for (uint8_t i = 0; i < 3; ++i) {
        STestMsg msg({0, 0, 7, 0xE8, i, 2, 3, 4}, 0x8005);
        ASSERT_STATUS(STATUS_NOERROR, m_pList->WriteToLogicalChannel(&msg.stMsg, true));
    }
    // A record without a data buffer is logged and passed over: the message
    // goes to the next record, the count is that of the records visited,
    // and the read answers STATUS_NOERROR.
    CLogTestFolder folder;
    const std::string strTrace = folder.File("trace.csv");
    ASSERT_TRUE(g_TraceLog.Open(strTrace, TRACE_ERROR, "", 0));
    // Three buffer sizes; the 0 in the middle gives a record without a data buffer.
    SReadBuffers buffers({16, 0, 16});
    // A mark that must survive, which proves that the skipped record is not written to.
    buffers.vecMsgs[1].ulDataSize = 0x5A;
    uint32_t ulCount = 3;
    EXPECT_STATUS(STATUS_NOERROR, m_pList->ReadFromLogicalChannel(1, &ulCount, buffers.vecMsgs.data()));
    // Two messages were delivered, but the skipped record counts as visited. A caller cannot take
    // this count as the number of messages.
    EXPECT_EQ(ulCount, 3u);
    EXPECT_EQ(buffers.Data(0)[4], 0);
    EXPECT_EQ(buffers.vecMsgs[1].ulDataSize, 0x5Au) << "the skipped record is left as it was";
    EXPECT_EQ(buffers.vecMsgs[1].ulProtocolID, 0u);
    // Record 2 holds message 1, so skipping record 1 lost nothing; message 2 is still queued.
    EXPECT_EQ(buffers.Data(2)[4], 1);
    // Only records without a buffer: nothing is taken, the message stays
    // queued for the next read.
    ulCount = 1;
    EXPECT_STATUS(STATUS_NOERROR, m_pList->ReadFromLogicalChannel(1, &ulCount, &buffers.vecMsgs[1]));
    EXPECT_EQ(ulCount, 1u);
    // The trace is closed before it is read back, so that the file is complete.
    ASSERT_TRUE(g_TraceLog.Close());
    uint32_t ulWaiting = 0;
    EXPECT_STATUS(STATUS_NOERROR, m_pList->GetRxCountOnLogicalChannel(1, &ulWaiting));
    EXPECT_EQ(ulWaiting, 1u);
    const std::string strLog = ReadAll(strTrace);
    size_t nLines = 0;
    // Counts the log lines by their text. Each of the two reads above met one record without a
    // buffer, hence two lines.
    for (size_t n = strLog.find(", Invalide Msg pointer  "); n != std::string::npos;
         n = strLog.find(", Invalide Msg pointer  ", n + 1)) {
        ++nLines;
    }
    EXPECT_EQ(nLines, 2u) << strLog;

    // A buffer too small: the message is taken, cut, and the read answers
    // ERR_BUFFER_TOO_SMALL.
    STestMsg last({0, 0, 7, 0xE8, 3, 2, 3, 4}, 0x8005);
    ASSERT_STATUS(STATUS_NOERROR, m_pList->WriteToLogicalChannel(&last.stMsg, true));
    // The vector type is spelled out because SReadBuffers can also be built from a count and a
    // size, as in buffers(2, 16); here 5 and 16 are the sizes of two buffers.
    SReadBuffers small(std::vector<uint32_t>{5, 16});
    ulCount = 2;
    EXPECT_STATUS(ERR_BUFFER_TOO_SMALL, m_pList->ReadFromLogicalChannel(1, &ulCount, small.vecMsgs.data()));
    // The queue holds messages 2 and 3 and two records are offered, but the read ends at the
    // message that did not fit.
    EXPECT_EQ(ulCount, 1u);
    // The size reports the full 8 bytes of the message although only 5 were stored, so a caller
    // can tell how large a buffer was needed.
    EXPECT_EQ(small.vecMsgs[0].ulDataSize, 8u);
    EXPECT_EQ(small.Data(0), (std::vector<uint8_t>{0, 0, 7, 0xE8, 2}));
    ulCount = 1;
    EXPECT_STATUS(STATUS_NOERROR, m_pList->ReadFromLogicalChannel(1, &ulCount, &small.vecMsgs[1]));
    // The next read starts with message 3: the cut message has left the queue, and its last three
    // bytes cannot be read any more.
    EXPECT_EQ(small.Data(1)[4], 3);
}

// Clears the transmit side first and finds the received message still there, then clears the
// receive side and finds it gone.
TEST_F(ListTest, ClearIoctlsEmptyTheirQueue)
{
    ASSERT_STATUS(STATUS_NOERROR, CreateIso(1, Descriptor(kEcu, kTester)));
    STestMsg msg({0, 0, 7, 0xE8, 1}, 0x8005);
    ASSERT_STATUS(STATUS_NOERROR, m_pList->WriteToLogicalChannel(&msg.stMsg, true));
    EXPECT_STATUS(STATUS_NOERROR, m_pList->vIoctl(1, LOGICAL_IOCTL_CLEAR_TX, nullptr, nullptr));
    uint32_t ulCount = 0;
    EXPECT_STATUS(STATUS_NOERROR, m_pList->GetRxCountOnLogicalChannel(1, &ulCount));
    EXPECT_STATUS(STATUS_NOERROR, m_pList->vIoctl(1, LOGICAL_IOCTL_CLEAR_RX, nullptr, nullptr));
    EXPECT_STATUS(ERR_BUFFER_EMPTY, m_pList->GetRxCountOnLogicalChannel(1, &ulCount));
}

// One ioctl call on the list. vecValues holds the parameter values expected afterwards, by
// position, whether the call succeeds or is refused.
struct SIoctlCase {
    const char* pszName;
    uint32_t ulChannelID;
    uint32_t ulIoctlID;
    std::vector<SCONFIG> vecConfig;
    uint32_t ulResult;
    std::vector<uint32_t> vecValues;  // after the call
};

// The cases run in order on one channel and build on each other: the defaults must be read before
// block size 8 is set, and the read-back needs that set.
TEST_F(ListTest, IoctlAndConfigurationParameters)
{
    ASSERT_STATUS(STATUS_NOERROR, CreateIso(1, Descriptor(kEcu, kTester)));
    // Parameter 3 in the defaults case is accepted, but its value stays at the caller's 9, while
    // an unknown one such as 0x99 fails the call. 0xFFFF can be set for 0x22 but not for 0x25, and
    // 256 is out of range for 0x1F.
    const SIoctlCase aCases[] = {
        {"unknown logical id", 9, GET_CONFIG, {{0x1E, 0}}, ERR_INVALID_CHANNEL_ID, {0}},
        {"unsupported ioctl", 1, 3, {}, ERR_NOT_SUPPORTED, {}},
        {"clear periodic does nothing", 1, 9, {}, STATUS_NOERROR, {}},
        {"defaults", 1, GET_CONFIG, {{0x1E, 9}, {0x22, 9}, {0x23, 9}, {3, 9}}, STATUS_NOERROR, {0, 0xFFFF, 0xFFFF, 9}},
        {"unknown parameter", 1, GET_CONFIG, {{0x99, 9}}, ERR_NOT_SUPPORTED, {9}},
        {"set block size", 1, SET_CONFIG, {{0x1E, 8}, {0x22, 0xFFFF}}, STATUS_NOERROR, {8, 0xFFFF}},
        {"read it back", 1, GET_CONFIG, {{0x1E, 0}, {0x22, 0}}, STATUS_NOERROR, {8, 0xFFFF}},
        {"value out of range", 1, SET_CONFIG, {{0x1F, 256}}, ERR_INVALID_IOCTL_VALUE, {256}},
        {"0xFFFF only for the TX values", 1, SET_CONFIG, {{0x25, 0xFFFF}}, ERR_INVALID_IOCTL_VALUE, {0xFFFF}},
        {"unknown parameter to set", 1, SET_CONFIG, {{0x31, 1}}, ERR_NOT_SUPPORTED, {1}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // A copy, because reading a parameter writes into the list and the table is const. stList
        // points into it, so it has to live until the values are checked.
        std::vector<SCONFIG> vecConfig = c.vecConfig;
        SCONFIG_LIST stList = {static_cast<uint32_t>(vecConfig.size()), vecConfig.data()};
        EXPECT_STATUS(c.ulResult, m_pList->vIoctl(c.ulChannelID, c.ulIoctlID, &stList, nullptr));
        for (size_t i = 0; i < c.vecValues.size(); ++i) {
            EXPECT_EQ(vecConfig[i].ulValue, c.vecValues[i]) << i;
        }
    }
    // Accepted parameters went to the adapter one at a time, on the physical connection.
    auto ioctls = m_device.CallsOf("vIoctl");
    // The two calls come from the one accepted set with its two parameters. Refused sets and all
    // reads leave the adapter alone.
    ASSERT_EQ(ioctls.size(), 2u);
    EXPECT_EQ(ioctls[0].vecArgs, (std::vector<uint32_t>{kPhysicalDeviceChannel, SET_CONFIG}));

    // A list without parameters is an error with a text of its own, unlike a missing list, which
    // answers ERR_NULL_PARAMETER.
    SCONFIG_LIST stEmpty = {0, nullptr};
    EXPECT_STATUS(ERR_FAILED, m_pList->vIoctl(1, GET_CONFIG, &stEmpty, nullptr));
    EXPECT_EQ(LastErrorText(), "ISO15765 : Invalid NumOfParams value");
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pList->vIoctl(1, SET_CONFIG, nullptr, nullptr));
    SCONFIG stOne = {0x1E, 0};
    SCONFIG_LIST stList = {1, &stOne};
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, m_pList->GetConfig(&stList, 9));
}

// A periodic message is tied to a logical channel by its leading address bytes, and the channel's
// entry remembers the id while the message runs.
TEST_F(ListTest, PeriodicMessagesNeedTheChannelsRemoteAddress)
{
    ASSERT_STATUS(STATUS_NOERROR, CreateIso(1, Descriptor(kEcu, kTester)));
    // The first four bytes are kTester, the remote address of channel 1; the rest is data.
    STestMsg request({0, 0, 7, 0xE0, 0x3E, 0x80}, 0x8005);
    uint32_t ulMsgID = 0;
    EXPECT_STATUS(STATUS_NOERROR, m_pList->StartPerioidic(&request.stMsg, &ulMsgID, 2000, 1));
    EXPECT_EQ(ulMsgID, 1u);
    LOGICAL_CHANNEL_ENTRY stEntry;
    ASSERT_TRUE(m_pList->GetEntry(1, &stEntry));
    EXPECT_EQ(stEntry.ulPeriodicID, 1u);
    auto starts = m_device.CallsOf("vStartPeriodic");
    ASSERT_EQ(starts.size(), 1u);
    // The message runs on the physical connection 7 and not on channel 1's own connection 101;
    // 2000 is the interval passed above.
    EXPECT_EQ(starts[0].vecArgs, (std::vector<uint32_t>{kPhysicalDeviceChannel, 2000}));

    STestMsg other({0, 0, 7, 0xDF, 0x3E}, 0x8005);
    // Address 0x7DF is not the remote address of channel 1. An id that no entry holds, as in the
    // next call, gets the same answer.
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, m_pList->StartPerioidic(&other.stMsg, &ulMsgID, 2000, 1));
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, m_pList->StartPerioidic(&request.stMsg, &ulMsgID, 2000, 2));

    // The mismatched pair stops nothing: the entry still holds the message, as the next call shows
    // by stopping it.
    EXPECT_STATUS(ERR_INVALID_MSG, m_pList->StopPeriodic(1, 2));
    EXPECT_STATUS(STATUS_NOERROR, m_pList->StopPeriodic(1, 1));
    ASSERT_TRUE(m_pList->GetEntry(1, &stEntry));
    // The entry must be back at the no-id value, so that it no longer points to a stopped message.
    EXPECT_EQ(stEntry.ulPeriodicID, LOGICAL_NO_ID);

    // Without a periodic table a list cannot start a message, even for an address that would be
    // valid, and it has no id to stop.
    CLogicalChannelList noTable(&m_device, 8, nullptr, &g_TraceLog);
    EXPECT_STATUS(ERR_FAILED, noTable.StartPerioidic(&request.stMsg, &ulMsgID, 100, 1));
    EXPECT_STATUS(ERR_INVALID_MSG_ID, noTable.StopPeriodic(1, 1));
}

// Through the channel: the physical channel records a logical channel that the
// manager created and connected, with that channel's own connection index.
TEST(LogicalThroughChannel, EntryKeepsTheLogicalChannelsConnectionIndex)
{
    // Declared first, so that it outlives the channels that hold its address.
    CFakeDevice device;
    auto pPhysical = std::make_unique<CTestChannel>(&device);
    // The fake hands out this value as the connection index of the next connect, so it has to be
    // queued before Connect.
    device.QueueOutValue("vConnectProtocol", 1);
    ASSERT_STATUS(STATUS_NOERROR, pPhysical->Connect(CAN));
    // Channel ids and connection indexes out of step: a logical channel with
    // id 2 whose connection index is 5.
    auto* pLogical = new CTestChannel(&device);
    // Registers the channel by hand under id 2. From here the manager's table holds the only
    // lasting pointer to it, and DeleteProtocolObj removes it at the end.
    g_ProtocolManager.m_pProtocolObj[2] = pLogical;
    g_ProtocolManager.m_enProtocolID[2] = 0x9281;
    device.QueueOutValue("vConnectProtocol", 5);
    ASSERT_STATUS(STATUS_NOERROR, pLogical->Connect(0x9281));

    ISO15765_CHANNEL_DESCRIPTOR stDesc = Descriptor(kEcu, kTester);
    uint32_t ulId = 2;
    ASSERT_STATUS(STATUS_NOERROR, pPhysical->vLogicalChannelConnect(&stDesc, 0x9281, &ulId));
    auto starts = device.CallsOf("vStartFilter");
    ASSERT_EQ(starts.size(), 1u);
    // 5 is the logical channel's own connection; 2 would mean that the id was used in its place,
    // and 1 that the filter went to the physical connection.
    EXPECT_EQ(starts[0].vecArgs[0], 5u);

    // The manager has no channel under id 3, so there is no connection index to record.
    uint32_t ulUnknown = 3;
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, pPhysical->vLogicalChannelConnect(&stDesc, 0x9281, &ulUnknown));

    SCONFIG stConfig = {0x1E, 0};
    SCONFIG_LIST stList = {1, &stConfig};
    // The last argument names the logical channel, which routes the call to the list's entry
    // instead of the physical channel.
    EXPECT_STATUS(STATUS_NOERROR, pPhysical->vIoctl(GET_CONFIG, &stList, nullptr, 2));
    EXPECT_STATUS(STATUS_NOERROR, pPhysical->vLogicalChannelDisConnect(2));
    EXPECT_EQ(device.CallsOf("vStopFilter")[0].vecArgs[0], 5u);

    // The manager is global, so its slot has to be cleared here: it would otherwise keep a channel
    // whose device ends with this test.
    EXPECT_STATUS(STATUS_NOERROR, g_ProtocolManager.DeleteProtocolObj(2));
    pPhysical.reset();
}

}  // namespace
