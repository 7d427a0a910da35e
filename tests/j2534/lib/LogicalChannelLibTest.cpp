// ISO 15765 logical channels through the exports of the built
// libpassbridge.so against the adapter simulator: PassThruLogicalConnect with
// good and bad descriptors, the ten channels of one physical channel,
// PassThruLogicalDisconnect, single-frame requests and answers on the
// simulated bus, sister channels on one physical channel, and PassThruSelect.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LibChannelFixture.h"
#include "sim/ObdNode.h"

namespace {

using devicetest::Bytes;
using kvxsim::SRequest;

using FnLogicalConnect = int32_t (*)(uint32_t, uint32_t, uint32_t, void*, uint32_t*);
using FnLogicalDisconnect = int32_t (*)(uint32_t);
using FnSelect = int32_t (*)(SCHANNELSET*, uint32_t, uint32_t);

// Command bytes that SentToIso compares with the ucCommand of each recorded request.
constexpr uint8_t kStartFilter = 13;
constexpr uint8_t kStopFilter = 15;
constexpr uint8_t kIoControl = 19;
// First data byte of the kIoControl request that carries WFT_MAX; the value itself is the byte
// after it.
constexpr uint8_t kIsoWftMaxSub = 9;
constexpr uint8_t kTypeIso15765 = 8;
constexpr uint32_t kParamLoopback = 0x31;
constexpr uint32_t kParamWftMax = 0x25;
constexpr uint32_t kParamBS_TX = 0x22;
constexpr uint32_t kLogicalJ1939 = 0x8200;
constexpr uint32_t kLogicalIPv4 = 0x8203;
// Upper limit for reads and selects that are expected to succeed; the cases that expect nothing
// pass 0 or 20 instead.
constexpr uint32_t kWaitMs = 2000;

// Splits each identifier into four bytes, highest first: 0x7E8 is shifted by 24, 16, 8 and 0 and
// gives 00 00 07 E8. That is also the order of the first four data bytes of a message. Address
// bytes that the loop does not reach stay zero from the value initialisation.
ISO15765_CHANNEL_DESCRIPTOR Descriptor(uint32_t ulLocal, uint32_t ulRemote, uint32_t ulLocalFlags = 0,
                                       uint32_t ulRemoteFlags = 0)
{
    ISO15765_CHANNEL_DESCRIPTOR stDescriptor{};
    stDescriptor.ulLocalTxFlags = ulLocalFlags;
    stDescriptor.ulRemoteTxFlags = ulRemoteFlags;
    for (int i = 0; i < 4; ++i) {
        stDescriptor.aucLocalAddress[i] = static_cast<uint8_t>(ulLocal >> (24 - 8 * i));
        stDescriptor.aucRemoteAddress[i] = static_cast<uint8_t>(ulRemote >> (24 - 8 * i));
    }
    return stDescriptor;
}

// A logical-channel message with its own buffer.
struct SIsoMsg {
    std::vector<uint8_t> vecData;
    PASSTHRU_MSG stMsg{};

    // ulDataSize is the length of the message and ulDataBufferSize the room behind it. Six bytes
    // give 6 and 64; the default arguments give an empty message with 64 bytes of room, ready for
    // a read.
    explicit SIsoMsg(const Bytes& vecBytes = {}, size_t nBuffer = 64) : vecData(vecBytes)
    {
        // Must come before data() is taken below, because growing the vector can move its storage.
        vecData.resize(std::max(nBuffer, vecBytes.size()));
        stMsg.ulProtocolID = ISO15765_LOGICAL;
        stMsg.ulDataSize = static_cast<uint32_t>(vecBytes.size());
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecData.size());
        stMsg.pucDataBuffer = vecData.data();
    }
    // A copy would have its own vecData while stMsg.pucDataBuffer still pointed into the source
    // object, so copying is forbidden.
    SIsoMsg(const SIsoMsg&) = delete;
    SIsoMsg& operator=(const SIsoMsg&) = delete;
    Bytes Data() const
    {
        // ulDataSize may have been rewritten by a read, so it is capped before it becomes an
        // iterator offset. The cap equals the default nBuffer, which the messages in these tests
        // use; a smaller buffer would need a smaller cap.
        return Bytes(vecData.begin(), vecData.begin() + std::min<std::ptrdiff_t>(stMsg.ulDataSize, 64));
    }
};

// A transmit indication or echo as a read delivered it.
struct STxSide {
    // Its pucDataBuffer pointed into the SIsoMsg of that one read, which is destroyed before a
    // test looks at the record. Take the bytes from vecData and just the plain fields from here.
    PASSTHRU_MSG stMsg;
    Bytes vecData;
};

class LogicalChannelLibTest : public j2534libtest::LibChannelFixture {
protected:
    void SetUp() override
    {
        // Has to run first: it loads the library, and Export looks symbols up through that loaded
        // library.
        LibChannelFixture::SetUp();
        LogicalConnect = Export<FnLogicalConnect>("PassThruLogicalConnect");
        LogicalDisconnect = Export<FnLogicalDisconnect>("PassThruLogicalDisconnect");
        Select = Export<FnSelect>("PassThruSelect");
    }
    void TearDown() override
    {
        m_sim.SetCanNode(nullptr);
        LibChannelFixture::TearDown();
    }
    // A CAN channel on pins 6 and 14 at 500 kbit/s.
    uint32_t ConnectCan(uint32_t ulFlags = 0)
    {
        // stResource holds a bare pointer to these pins, so the vector must live until Connect
        // returns.
        std::vector<uint32_t> vecPins{6, 14};
        RESOURCE_STRUCT stResource{1, 2, vecPins.data()};
        uint32_t ulChannelID = 0;
        // ASSERT macros need a void function, so a failure is recorded here and the id is returned
        // regardless. Tests that depend on the id compare it with 0 themselves.
        EXPECT_STATUS(STATUS_NOERROR, Connect(m_ulDeviceID, CAN, ulFlags, 500000, stResource, &ulChannelID))
            << LastError();
        return ulChannelID;
    }
    // For connects that must succeed. Tests of refused connects call LogicalConnect directly,
    // since a refusal here would count as a test failure.
    uint32_t OpenLogical(uint32_t ulPhysical, uint32_t ulLocal, uint32_t ulRemote)
    {
        ISO15765_CHANNEL_DESCRIPTOR stDescriptor = Descriptor(ulLocal, ulRemote);
        uint32_t ulChannelID = 0;
        EXPECT_STATUS(STATUS_NOERROR, LogicalConnect(ulPhysical, ISO15765_LOGICAL, 0, &stDescriptor, &ulChannelID))
            << LastError();
        return ulChannelID;
    }
    // vecBytes starts with the four address bytes, followed by the payload. The status is returned
    // unchecked, so the same helper serves writes that must be refused. ulHandle comes back in the
    // transmit indication, which lets a test match the two.
    int32_t Write(uint32_t ulChannelID, const Bytes& vecBytes, uint32_t ulHandle = 0)
    {
        SIsoMsg msg(vecBytes);
        msg.stMsg.ulMsgHandle = ulHandle;
        uint32_t ulCount = 1;
        return QueueMsgs(ulChannelID, &msg.stMsg, &ulCount);
    }
    // Reads until a message that is not a transmit indication or echo
    // arrives, or a read with ulTimeout brings nothing; the others go to
    // *pvecTxSide when given.
    std::vector<Bytes> ReadReceived(uint32_t ulChannelID, uint32_t ulTimeout,
                                    std::vector<STxSide>* pvecTxSide = nullptr)
    {
        // Ends up with one message at most, because the loop returns at the first received one. A
        // size of 1 therefore shows that something arrived, not that nothing follows it.
        std::vector<Bytes> vecReceived;
        for (;;) {
            // A fresh message for each pass restores the full buffer size and a zero data size
            // after the previous read changed them.
            SIsoMsg msg;
            uint32_t ulCount = 1;
            // ulTimeout applies to each read anew, so indications and echoes arriving in between
            // can stretch the total wait beyond it.
            const int32_t lStatus = ReadMsgs(ulChannelID, &msg.stMsg, &ulCount, ulTimeout);
            // An error status ends the loop just as an empty buffer does; the caller sees an empty
            // result in both cases and not the code.
            if (lStatus != STATUS_NOERROR || ulCount == 0) {
                return vecReceived;
            }
            EXPECT_EQ(msg.stMsg.ulProtocolID, static_cast<uint32_t>(ISO15765_LOGICAL));
            // Either bit marks the message as belonging to this channel's own sending: TX_MSG_TYPE
            // for an echo, TX_INDICATION_SUCCESS for an indication.
            if ((msg.stMsg.ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS)) != 0) {
                if (pvecTxSide != nullptr) {
                    pvecTxSide->push_back({msg.stMsg, msg.Data()});
                }
                continue;
            }
            vecReceived.push_back(msg.Data());
            return vecReceived;
        }
    }
    std::vector<SRequest> SentToIso(uint8_t ucCommand) const
    {
        std::vector<SRequest> vecSent;
        // The server ids are taken at the moment of the call, so a request sent to a server that
        // has closed since then is not found. Call this while the server in question is still
        // open.
        const std::vector<uint8_t> vecServers = Servers(kTypeIso15765);
        for (const SRequest& request : Sent(ucCommand)) {
            if (std::find(vecServers.begin(), vecServers.end(), request.ucDest) != vecServers.end()) {
                vecSent.push_back(request);
            }
        }
        return vecSent;
    }

    FnLogicalConnect LogicalConnect = nullptr;
    FnLogicalDisconnect LogicalDisconnect = nullptr;
    FnSelect Select = nullptr;
};

TEST_F(LogicalChannelLibTest, ConnectStartsTheFlowControlFilterAndSetsWftMax)
{
    // The base SetUp clears the recorded requests after opening the device, so the lists checked
    // below start with this connect.
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulLogical = OpenLogical(ulCan, 0x7E8, 0x7E0);
    ASSERT_NE(ulLogical, 0u);
    EXPECT_NE(ulLogical, ulCan);
    EXPECT_EQ(Servers(kTypeIso15765).size(), 1u);

    // The filter of the descriptor: pattern the local address, flow control
    // the remote one.
    const std::vector<SRequest> vecFilters = SentToIso(kStartFilter);
    ASSERT_EQ(vecFilters.size(), 1u);
    const Bytes& vecFilter = vecFilters[0].vData;
    const Bytes vecPattern{0x00, 0x00, 0x07, 0xE8};
    const Bytes vecFlowControl{0x00, 0x00, 0x07, 0xE0};
    // The four bytes are searched for anywhere in the request, so the test does not depend on
    // where the firmware layout puts them.
    EXPECT_NE(std::search(vecFilter.begin(), vecFilter.end(), vecPattern.begin(), vecPattern.end()), vecFilter.end());
    EXPECT_NE(std::search(vecFilter.begin(), vecFilter.end(), vecFlowControl.begin(), vecFlowControl.end()),
              vecFilter.end());
    // WFT_MAX 5 reached the server, with the flow-control filter's handle,
    // and stands in the channel.
    const std::vector<SRequest> vecControls = SentToIso(kIoControl);
    ASSERT_FALSE(vecControls.empty());
    EXPECT_EQ(vecControls[0].vData.size(), 3u);
    // Looks at the first control request sent to the server, so a new request sent ahead of
    // WFT_MAX would fail here. Of the third byte, the size check above proves its presence and not
    // its value.
    EXPECT_EQ(Bytes(vecControls[0].vData.begin(), vecControls[0].vData.begin() + 2), (Bytes{kIsoWftMaxSub, 5}));
    EXPECT_EQ(GetConfig(ulLogical, kParamWftMax), 5u);
    EXPECT_EQ(GetConfig(ulLogical, kParamBS_TX), 0xFFFFu);
}

// The checks before the device is asked for anything; they hold whatever the
// device layer serves.
TEST_F(LogicalChannelLibTest, RefusedConnectsAnswerTheirCodesAndLeaveNoChannel)
{
    const uint32_t ulCan = ConnectCan();
    ISO15765_CHANNEL_DESCRIPTOR stGood = Descriptor(0x7E9, 0x7E1);
    // Differs from a usable descriptor in its local flags alone; the address pair is free, so
    // ERR_INVALID_FLAGS can't be confused with ERR_NOT_UNIQUE.
    ISO15765_CHANNEL_DESCRIPTOR stBadFlags = Descriptor(0x7EA, 0x7E2, ISO15765_FRAME_PAD);
    struct SCase {
        const char* pszName;
        uint32_t ulPhysical;
        uint32_t ulProtocolID;
        uint32_t ulFlags;
        void* pDescriptor;
        uint32_t ulResult;
    };
    // The second row breaks two rules to fix the order of the checks: flags 2 alone answers
    // ERR_INVALID_FLAGS, but together with IPv4 on CAN the protocol pairing is reported first.
    const SCase aCases[] = {
        {"flags 2", ulCan, ISO15765_LOGICAL, 2, &stGood, ERR_INVALID_FLAGS},
        {"pairing before flags", ulCan, kLogicalIPv4, 2, &stGood, ERR_LOG_CHAN_NOT_ALLOWED},
        {"IPv4 on CAN", ulCan, kLogicalIPv4, 0, &stGood, ERR_LOG_CHAN_NOT_ALLOWED},
        {"J1939 with a descriptor", ulCan, kLogicalJ1939, 0x10000, &stGood, ERR_NULL_REQUIRED},
        {"no descriptor", ulCan, ISO15765_LOGICAL, 0, nullptr, ERR_NULL_PARAMETER},
        {"unknown logical protocol", ulCan, 0x300, 0, &stGood, ERR_INVALID_PROTOCOL_ID},
        {"no such channel", 77, ISO15765_LOGICAL, 0, &stGood, ERR_INVALID_CHANNEL_ID},
        {"descriptor flags", ulCan, ISO15765_LOGICAL, 0, &stBadFlags, ERR_INVALID_FLAGS},
    };
    for (const SCase& c : aCases) {
        // Cleared for each row, so that the filter check at the end of the loop speaks of this
        // connect alone.
        m_sim.ClearRequests();
        uint32_t ulChannelID = 0;
        EXPECT_STATUS(c.ulResult, LogicalConnect(c.ulPhysical, c.ulProtocolID, c.ulFlags, c.pDescriptor, &ulChannelID))
            << c.pszName;
        // A refused connect may still have written an id. Where it did, neither kind of disconnect
        // may accept that id; where it stayed 0 there is nothing to try.
        if (ulChannelID != 0) {
            // The id that the manager handed out names no channel again.
            EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, LogicalDisconnect(ulChannelID)) << c.pszName;
            EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, Disconnect(ulChannelID)) << c.pszName;
        }
        EXPECT_TRUE(SentToIso(kStartFilter).empty()) << c.pszName;
    }
    EXPECT_TRUE(Servers(kTypeIso15765).empty()) << "no logical channel stays";
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, LogicalDisconnect(ulCan)) << "a physical channel";
}

TEST_F(LogicalChannelLibTest, ConnectsAgainstChannelsInUseAreRefused)
{
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulLogical = OpenLogical(ulCan, 0x7E8, 0x7E0);
    ISO15765_CHANNEL_DESCRIPTOR stGood = Descriptor(0x7E9, 0x7E1);
    // Shares the local address with the open channel but not the remote one, and stSameRemote does
    // the reverse. Each address must be unique by itself, not just the pair.
    ISO15765_CHANNEL_DESCRIPTOR stSameLocal = Descriptor(0x7E8, 0x7E1);
    ISO15765_CHANNEL_DESCRIPTOR stSameRemote = Descriptor(0x7E9, 0x7E0);
    uint32_t ulChannelID = 0;
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, LogicalConnect(ulLogical, ISO15765_LOGICAL, 0, &stGood, &ulChannelID))
        << "a logical channel as the physical one";
    EXPECT_STATUS(ERR_NOT_UNIQUE, LogicalConnect(ulCan, ISO15765_LOGICAL, 0, &stSameLocal, &ulChannelID));
    EXPECT_STATUS(ERR_NOT_UNIQUE, LogicalConnect(ulCan, ISO15765_LOGICAL, 0, &stSameRemote, &ulChannelID));
    EXPECT_EQ(Servers(kTypeIso15765).size(), 1u) << "only the first logical channel's server stays";
    // The same pair as stGood, which was refused above because of its physical id. Its success
    // shows that the refused connects left neither address reserved.
    EXPECT_NE(OpenLogical(ulCan, 0x7E9, 0x7E1), 0u);
}

// Select over the physical CAN channel, whose traffic needs no logical
// channel: the same id twice counts once.
TEST_F(LogicalChannelLibTest, SelectWaitsForTheThresholdOfDistinctChannels)
{
    const uint32_t ulCan = ConnectCan();
    // Four zero bytes serve as both mask and pattern, so the filter passes any identifier. J2534
    // blocks received CAN messages until a filter lets them through. The protocol is overwritten
    // because SIsoMsg presets the logical one.
    SIsoMsg mask({0, 0, 0, 0});
    mask.stMsg.ulProtocolID = CAN;
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(ulCan, PASS_FILTER, &mask.stMsg, &mask.stMsg, &ulFilterID))
        << LastError();
    uint32_t aulList[2] = {ulCan, ulCan};
    SCHANNELSET stSet{1, 1, aulList};
    for (uint32_t ulTimeout : {0u, 20u}) {
        // Select writes the number of ready channels back into ulChannelCount, so the set is
        // rebuilt before each call; otherwise the next one would start with a count of 0.
        stSet = {1, 1, aulList};
        EXPECT_STATUS(ERR_BUFFER_EMPTY, Select(&stSet, 1, ulTimeout)) << ulTimeout;
        EXPECT_EQ(stSet.ulChannelCount, 0u);
    }
    kvxsim::SCanFrame frame;
    frame.ulId = 0x123;
    frame.vData = {1, 2, 3};
    ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    stSet = {1, 1, aulList};
    ASSERT_STATUS(STATUS_NOERROR, Select(&stSet, 1, kWaitMs)) << LastError();
    EXPECT_EQ(stSet.ulChannelCount, 1u);
    EXPECT_EQ(aulList[0], ulCan);

    aulList[1] = ulCan;
    // Two entries and a threshold of 2, but both name ulCan. That is one distinct channel, so the
    // threshold is never reached and the call times out with a count of 1. The injected frame has
    // not been read, which is why the channel still counts as ready.
    stSet = {2, 2, aulList};
    EXPECT_STATUS(ERR_TIMEOUT, Select(&stSet, 1, 20));
    EXPECT_EQ(stSet.ulChannelCount, 1u);
    stSet = {2, 2, aulList};
    EXPECT_STATUS(STATUS_NOERROR, Select(&stSet, 1, 0)) << "one pass without a time-out";
    EXPECT_EQ(stSet.ulChannelCount, 1u);
}

TEST_F(LogicalChannelLibTest, TenChannelsOnOnePhysicalChannelAndNotAnEleventh)
{
    const uint32_t ulCan = ConnectCan();
    std::vector<uint32_t> vecLogical;
    for (uint32_t i = 0; i < 10; ++i) {
        // The pairs run from 0x700/0x600 to 0x709/0x609. The eleventh, 0x70A/0x60A, repeats
        // neither address, so its refusal comes from the limit and not from ERR_NOT_UNIQUE.
        vecLogical.push_back(OpenLogical(ulCan, 0x700 + i, 0x600 + i));
        ASSERT_NE(vecLogical.back(), 0u) << i;
    }
    ISO15765_CHANNEL_DESCRIPTOR stEleventh = Descriptor(0x70A, 0x60A);
    uint32_t ulChannelID = 0;
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, LogicalConnect(ulCan, ISO15765_LOGICAL, 0, &stEleventh, &ulChannelID));
    // One goes; the eleventh descriptor then gets its place.
    ASSERT_STATUS(STATUS_NOERROR, LogicalDisconnect(vecLogical[3])) << LastError();
    EXPECT_NE(OpenLogical(ulCan, 0x70A, 0x60A), 0u);
}

TEST_F(LogicalChannelLibTest, DisconnectStopsTheFilterAndTheIdGoes)
{
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulFirst = OpenLogical(ulCan, 0x7E8, 0x7E0);
    const uint32_t ulSecond = OpenLogical(ulCan, 0x7E9, 0x7E1);
    const uint32_t ulThird = OpenLogical(ulCan, 0x7EA, 0x7E2);

    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, LogicalDisconnect(ulCan)) << "a physical channel";
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, Disconnect(ulFirst)) << "a logical channel through PassThruDisconnect";
    m_sim.ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, LogicalDisconnect(ulFirst)) << LastError();
    // ulSecond and ulThird are still connected here. SentToIso finds the stop request only while
    // the server that received it is open.
    EXPECT_EQ(SentToIso(kStopFilter).size(), 1u);
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, LogicalDisconnect(ulFirst));

    // The physical channel takes its logical channels with it.
    ASSERT_STATUS(STATUS_NOERROR, Disconnect(ulCan)) << LastError();
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, LogicalDisconnect(ulSecond));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, LogicalDisconnect(ulThird));
    EXPECT_TRUE(Servers(kTypeIso15765).empty());
}

TEST_F(LogicalChannelLibTest, SingleFrameRequestIsAnsweredOnTheChannelOfItsAddress)
{
    // The node plays the vehicle: without it nothing on the simulated bus would answer the
    // request.
    m_sim.SetCanNode(kvxsim::CObdNode::Make());
    const uint32_t ulCan = ConnectCan();
    // Loopback of the physical channel reaches its logical channels.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulCan, kParamLoopback, 1)) << LastError();
    const uint32_t ulEngine = OpenLogical(ulCan, 0x7E8, 0x7E0);
    const uint32_t ulSister = OpenLogical(ulCan, 0x7E9, 0x7E1);

    // Four address bytes and the payload 01 00. Two payload bytes fit in a single frame, so no
    // flow control is involved.
    ASSERT_STATUS(STATUS_NOERROR, Write(ulEngine, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x00}, 42)) << LastError();
    std::vector<STxSide> vecTxSide;
    const std::vector<Bytes> vecReceived = ReadReceived(ulEngine, kWaitMs, &vecTxSide);
    ASSERT_EQ(vecReceived.size(), 1u);
    ASSERT_GE(vecReceived[0].size(), 6u);
    // An OBD answer repeats the service with 0x40 added, so 01 00 comes back as 41 00 from 0x7E8.
    // The bytes after these depend on the node and are not compared.
    EXPECT_EQ(Bytes(vecReceived[0].begin(), vecReceived[0].begin() + 6), (Bytes{0x00, 0x00, 0x07, 0xE8, 0x41, 0x00}));
    // Its transmit indication (handle 42, no data) and its echo came first.
    ASSERT_EQ(vecTxSide.size(), 2u);
    EXPECT_EQ(vecTxSide[0].stMsg.ulMsgHandle, 42u);
    EXPECT_EQ(vecTxSide[0].stMsg.ulDataSize, 0u);
    EXPECT_NE(vecTxSide[0].stMsg.ulRxStatus & TX_INDICATION_SUCCESS, 0u);
    EXPECT_EQ(vecTxSide[1].vecData, (Bytes{0x00, 0x00, 0x07, 0xE0, 0x01, 0x00})) << "the echo is the whole message";
    EXPECT_NE(vecTxSide[1].stMsg.ulRxStatus & TX_MSG_TYPE, 0u);

    // The sister channel saw the same server traffic and keeps none of it.
    std::vector<STxSide> vecSisterTx;
    // Runs after ulEngine has delivered its answer, so a single pass without waiting is used. The
    // empty vecSisterTx shows that the indication and echo of the other channel's write did not
    // land here either.
    EXPECT_TRUE(ReadReceived(ulSister, 0, &vecSisterTx).empty());
    EXPECT_TRUE(vecSisterTx.empty());
}

TEST_F(LogicalChannelLibTest, SelectReportsTheChannelsThatHoldMessages)
{
    m_sim.SetCanNode(kvxsim::CObdNode::Make());
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulEngine = OpenLogical(ulCan, 0x7E8, 0x7E0);
    const uint32_t ulSister = OpenLogical(ulCan, 0x7E9, 0x7E1);
    // The idle channel stands first on purpose: when ulEngine becomes ready, Select has to move it
    // to the front of the list.
    uint32_t aulList[2] = {ulSister, ulEngine};
    SCHANNELSET stSet{2, 1, aulList};

    // Nothing received: one pass, then the same after a short wait.
    for (uint32_t ulTimeout : {0u, 20u}) {
        stSet = {2, 1, aulList};
        EXPECT_STATUS(ERR_BUFFER_EMPTY, Select(&stSet, 1, ulTimeout)) << ulTimeout;
        EXPECT_EQ(stSet.ulChannelCount, 0u);
    }

    ASSERT_STATUS(STATUS_NOERROR, Write(ulEngine, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x00})) << LastError();
    stSet = {2, 1, aulList};
    ASSERT_STATUS(STATUS_NOERROR, Select(&stSet, 1, kWaitMs)) << LastError();
    ASSERT_EQ(stSet.ulChannelCount, 1u);
    EXPECT_EQ(aulList[0], ulEngine);

    // Two wanted, one ready: the time-out answers with the ready one.
    aulList[0] = ulSister;
    aulList[1] = ulEngine;
    stSet = {2, 2, aulList};
    EXPECT_STATUS(ERR_TIMEOUT, Select(&stSet, 1, 20));
    ASSERT_EQ(stSet.ulChannelCount, 1u);
    EXPECT_EQ(aulList[0], ulEngine);
    // Without a time-out the one pass is an answer of its own.
    aulList[0] = ulSister;
    aulList[1] = ulEngine;
    stSet = {2, 2, aulList};
    EXPECT_STATUS(STATUS_NOERROR, Select(&stSet, 1, 0));
    EXPECT_EQ(stSet.ulChannelCount, 1u);

    // ulEngine alone would meet the threshold of 1, yet the unknown id 55 beside it makes the
    // whole call fail.
    uint32_t aulBad[2] = {ulEngine, 55};
    SCHANNELSET stBad{2, 1, aulBad};
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, Select(&stBad, 1, 0));
    // An id of 0 has a code of its own, ERR_NULL_PARAMETER, unlike other ids that name no channel.
    aulBad[1] = 0;
    stBad = {2, 1, aulBad};
    EXPECT_STATUS(ERR_NULL_PARAMETER, Select(&stBad, 1, 0));
}

TEST_F(LogicalChannelLibTest, LogicalChannelRefusesFiltersAndMultiFrameWritesToOtherAddresses)
{
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulLogical = OpenLogical(ulCan, 0x7E8, 0x7E0);
    SIsoMsg mask({0, 0, 0, 0});
    uint32_t ulFilterID = 0;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, StartFilter(ulLogical, PASS_FILTER, &mask.stMsg, &mask.stMsg, &ulFilterID));
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, StopFilter(ulLogical, 0));
    Bytes vecLong{0x00, 0x00, 0x07, 0xE1};
    // Twelve bytes are four of address and eight of payload, one more than the seven that fit in a
    // single frame on classic CAN. The write thus needs flow control, and the channel has that for
    // 0x7E0 but not for 0x7E1.
    vecLong.resize(12, 0x22);
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, Write(ulLogical, vecLong));
    SIsoMsg periodic(vecLong);
    uint32_t ulMsgID = 0;
    // The same bytes as in the refused write, but as a periodic message they answer
    // ERR_INVALID_MSG instead of ERR_NO_FLOW_CONTROL.
    EXPECT_STATUS(ERR_INVALID_MSG, StartPeriodic(ulLogical, &periodic.stMsg, &ulMsgID, 100));
}

}  // namespace
