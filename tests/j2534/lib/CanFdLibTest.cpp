// CAN FD through the exports of the built libpassbridge.so against the
// adapter simulator: a CAN FD channel connected with its pins and data-phase
// rate, its configuration, CAN FD frames on the simulated bus, and a UDS
// exchange over an ISO 15765 logical channel on it with a transmit data
// length of 64.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "LibChannelFixture.h"
#include "sim/UdsNode.h"

namespace {

using devicetest::Bytes;

using FnLogicalConnect = int32_t (*)(uint32_t, uint32_t, uint32_t, void*, uint32_t*);

// The same bit is written in ulTxFlags to ask for the CAN FD format and tested in ulRxStatus to
// recognise it, so one constant serves both directions.
constexpr uint32_t kFdFormat = 0x100000;
constexpr uint32_t kFdBrs = 0x80000;
constexpr uint32_t kParamDataRate = 0x01;
constexpr uint32_t kParamDataPhaseRate = 0x805C;
constexpr uint32_t kParamTxDataLength = 0x805D;
constexpr uint8_t kTypeCanFd = 6;
constexpr uint8_t kTypeIso15765Fd = 10;
constexpr uint32_t kWaitMs = 3000;
constexpr uint8_t kIoControl = 19;

// A message with its own buffer.
struct SMsg {
    // Backs stMsg.pucDataBuffer, so it must not be resized or replaced once the constructor has
    // taken its address.
    std::vector<uint8_t> vecData;
    PASSTHRU_MSG stMsg{};

    // SMsg(0, {}) makes a receive message: a data size of 0 with a buffer of 4128 bytes.
    SMsg(uint32_t ulProtocolID, const Bytes& vecBytes, uint32_t ulTxFlags = 0, size_t nBuffer = 4128)
        : vecData(vecBytes)
    {
        // Resizing may move the storage, so it has to come before data() is taken below. The max
        // keeps a message longer than nBuffer whole.
        vecData.resize(std::max(nBuffer, vecBytes.size()));
        stMsg.ulProtocolID = ulProtocolID;
        stMsg.ulTxFlags = ulTxFlags;
        stMsg.ulDataSize = static_cast<uint32_t>(vecBytes.size());
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecData.size());
        stMsg.pucDataBuffer = vecData.data();
    }
    // A copy's pucDataBuffer would still point into the source's vector.
    SMsg(const SMsg&) = delete;
    SMsg& operator=(const SMsg&) = delete;
    // The length comes from stMsg, which a read updates, so only the delivered bytes are returned.
    // ulDataSize must not exceed the buffer.
    Bytes Data() const { return Bytes(vecData.begin(), vecData.begin() + stMsg.ulDataSize); }
};

// The first argument is taken by value, so callers can reuse their prefix, as the UDS steps do
// with the identifier.
Bytes Cat(Bytes vec, const Bytes& vecMore)
{
    vec.insert(vec.end(), vecMore.begin(), vecMore.end());
    return vec;
}

class CanFdLibTest : public j2534libtest::LibChannelFixture {
protected:
    void SetUp() override
    {
        LibChannelFixture::SetUp();
        LogicalConnect = Export<FnLogicalConnect>("PassThruLogicalConnect");
    }
    void TearDown() override
    {
        // Takes the node off the simulated bus before the base fixture is torn down; TearDown also
        // runs when an ASSERT has ended the test early.
        m_sim.SetCanNode(nullptr);
        LibChannelFixture::TearDown();
    }
    // A CAN FD channel on pins 6 and 14 at 500 kbit/s, data phase 2 Mbit/s.
    int32_t ConnectCanFd(uint32_t* pulChannelID, std::vector<uint32_t> vecResources = {6, 14, 2000000})
    {
        // The count follows the list, so {6, 14} really passes two words and no data-phase rate.
        // The structure only points at the parameter's storage, which lives until the call
        // returns.
        RESOURCE_STRUCT stResource{1, static_cast<uint32_t>(vecResources.size()), vecResources.data()};
        return Connect(m_ulDeviceID, CAN_FD_PS, 0, 500000, stResource, pulChannelID);
    }
    // The frames on the bus with ulId from nFrom on.
    std::vector<kvxsim::SCanFrame> FramesOf(uint32_t ulId, size_t nFrom) const
    {
        std::vector<kvxsim::SCanFrame> vecFrames;
        for (const kvxsim::SCanFrame& frame : m_sim.CanTraffic()) {
            // An identifier recurs from one step to the next, so the index is what keeps frames of
            // earlier steps out.
            if (frame.nIndex >= nFrom && frame.ulId == ulId) {
                vecFrames.push_back(frame);
            }
        }
        return vecFrames;
    }

    FnLogicalConnect LogicalConnect = nullptr;
};

TEST_F(CanFdLibTest, ConnectTakesTheDataPhaseRateAsTheThirdResourceWord)
{
    uint32_t ulChannelID = 0;
    EXPECT_STATUS(ERR_INVALID_BAUDRATE, ConnectCanFd(&ulChannelID, {6, 14}));
    EXPECT_STATUS(ERR_INVALID_BAUDRATE, ConnectCanFd(&ulChannelID, {6, 14, 250000}));
    // The rate here is one that the default connect uses, which leaves the pins as the reason for
    // the refusal.
    EXPECT_STATUS(ERR_PIN_INVALID, ConnectCanFd(&ulChannelID, {3, 11, 2000000}));
    EXPECT_TRUE(Servers(kTypeCanFd).empty()) << "a refused connect opens nothing in the adapter";

    ASSERT_STATUS(STATUS_NOERROR, ConnectCanFd(&ulChannelID)) << LastError();
    ASSERT_EQ(Servers(kTypeCanFd).size(), 1u);
    EXPECT_EQ(GetConfig(ulChannelID, kParamDataPhaseRate), 2000000u);
    EXPECT_EQ(GetConfig(ulChannelID, kParamDataRate), 500000u);
    // The rate that the connect refused as ERR_INVALID_BAUDRATE is refused here with a different
    // status, ERR_NOT_SUPPORTED.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(ulChannelID, kParamDataPhaseRate, 250000));
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulChannelID, kParamDataPhaseRate, 4000000)) << LastError();
    EXPECT_EQ(GetConfig(ulChannelID, kParamDataPhaseRate), 4000000u);
    EXPECT_STATUS(STATUS_NOERROR, Disconnect(ulChannelID));
}

// A vendor alias reaches the adapter as the request of its standard
// parameter; the application's list keeps the alias.
TEST_F(CanFdLibTest, VendorAliasesReachTheAdapterAsTheirStandardRequests)
{
    uint32_t ulChannelID = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectCanFd(&ulChannelID)) << LastError();
    struct SCase {
        uint32_t ulAlias;
        uint32_t ulValue;
        Bytes vecRequest;  // the IO_Control data: sub-command and value
    };
    // The rate goes out as four bytes, high byte first: 4000000 is 0x003D0900, hence 00 3D 09 00
    // after sub-command 7. The second parameter's value takes a single byte.
    const SCase aCases[] = {
        {0x10010, 4000000, {7, 0x00, 0x3D, 0x09, 0x00}},  // data-phase rate
        {0x10012, 3, {8, 3}},                             // 0x805E
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.ulAlias);
        // Drops the requests of the connect and of the previous case, so that the count of one
        // below belongs to this SET_CONFIG alone.
        m_sim.ClearRequests();
        SCONFIG stConfig{c.ulAlias, c.ulValue};
        SCONFIG_LIST stList{1, &stConfig};
        ASSERT_STATUS(STATUS_NOERROR, Ioctl(ulChannelID, SET_CONFIG, &stList, nullptr)) << LastError();
        // The translation to the standard parameter must not show in the caller's own list.
        EXPECT_EQ(stConfig.ulParameter, c.ulAlias);
        const auto vecSent = Sent(kIoControl);
        ASSERT_EQ(vecSent.size(), 1u);
        EXPECT_EQ(vecSent[0].vData, c.vecRequest);
    }
    // Reading through the standard parameters shows that alias and standard name share one stored
    // value.
    EXPECT_EQ(GetConfig(ulChannelID, kParamDataPhaseRate), 4000000u);
    EXPECT_EQ(GetConfig(ulChannelID, 0x805E), 3u);
}

// Frames of every CAN FD length leave with the format and bit-rate switch
// that their flags ask for.
TEST_F(CanFdLibTest, FdFramesReachTheBusInTheirFormat)
{
    uint32_t ulChannelID = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectCanFd(&ulChannelID)) << LastError();
    struct SCase {
        uint32_t ulTxFlags;
        size_t nData;
    };
    // The last two cases have the same length and differ only in their flags, so the format cannot
    // have been derived from the data size.
    const SCase aCases[] = {
        {kFdFormat | kFdBrs, 64},
        {kFdFormat, 12},
        {kFdFormat | kFdBrs, 8},
        {0, 8},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.ulTxFlags << std::dec << ", " << c.nData << " bytes");
        // Each case sends the same identifier; waiting from this index on keeps the previous
        // case's frame from matching.
        const size_t nFrom = m_sim.CanTraffic().size();
        // The identifier leads the data, high byte first, and counts in ulDataSize: 64 data bytes
        // make a message of 68. The frame on the bus holds the 64 alone.
        Bytes vecFrame{0x00, 0x00, 0x07, 0xE1};
        for (size_t i = 0; i < c.nData; ++i) {
            vecFrame.push_back(static_cast<uint8_t>(i));
        }
        SMsg msg(CAN_FD_PS, vecFrame, c.ulTxFlags);
        uint32_t ulCount = 1;
        ASSERT_STATUS(STATUS_NOERROR, QueueMsgs(ulChannelID, &msg.stMsg, &ulCount)) << LastError();
        kvxsim::SCanFrame found;
        ASSERT_TRUE(m_sim.WaitForCanFrame([](const kvxsim::SCanFrame& frame) { return frame.ulId == 0x7E1; }, kWaitMs,
                                          &found, nFrom));
        EXPECT_EQ(found.vData.size(), c.nData);
        EXPECT_EQ(found.bFdFormat, (c.ulTxFlags & kFdFormat) != 0);
        EXPECT_EQ(found.bBitRateSwitch, (c.ulTxFlags & kFdBrs) != 0);
    }
}

// Vehicle frames reach the application with the receive-status bits of
// their format: CAN FD, bit-rate switch, or neither.
TEST_F(CanFdLibTest, ReceivedFramesCarryTheirFormatInTheStatus)
{
    uint32_t ulChannelID = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectCanFd(&ulChannelID)) << LastError();
    // A mask of four zero bytes compares nothing, so one message can be both mask and pattern and
    // pass each 11-bit identifier used here.
    SMsg zero(CAN_FD_PS, {0, 0, 0, 0});
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(ulChannelID, PASS_FILTER, &zero.stMsg, &zero.stMsg, &ulFilterID))
        << LastError();
    struct SCase {
        bool bFd;
        bool bBrs;
        size_t nData;
    };
    const SCase aCases[] = {{true, true, 64}, {true, false, 20}, {false, false, 8}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "FD " << c.bFd << ", BRS " << c.bBrs << ", " << c.nData << " bytes");
        kvxsim::SCanFrame frame;
        frame.ulId = 0x7E8;
        frame.bFdFormat = c.bFd;
        frame.bBitRateSwitch = c.bBrs;
        frame.vData.assign(c.nData, 0x5A);
        ASSERT_TRUE(m_sim.InjectCanFrame(frame));
        // Protocol 0 goes in, so the CAN_FD_PS checked below must have been filled in by the read.
        SMsg read(0, {});
        uint32_t ulCount = 1;
        ASSERT_STATUS(STATUS_NOERROR, ReadMsgs(ulChannelID, &read.stMsg, &ulCount, kWaitMs)) << LastError();
        ASSERT_EQ(ulCount, 1u);
        EXPECT_EQ(read.stMsg.ulProtocolID, static_cast<uint32_t>(CAN_FD_PS));
        EXPECT_EQ(read.stMsg.ulDataSize, 4 + c.nData);
        EXPECT_EQ((read.stMsg.ulRxStatus & kFdFormat) != 0, c.bFd);
        EXPECT_EQ((read.stMsg.ulRxStatus & kFdBrs) != 0, c.bBrs);
    }
}

// The item the issue names: a UDS exchange over an ISO 15765 logical
// channel on CAN FD with a transmit data length of 64.
TEST_F(CanFdLibTest, UdsExchangeOverAnIsoFdLogicalChannelWithTxDl64)
{
    m_sim.SetUdsNode();
    uint32_t ulCanFd = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectCanFd(&ulCanFd)) << LastError();
    ISO15765_CHANNEL_DESCRIPTOR stDescriptor{};
    // The addresses are seen from the tester: local 0x7E8 is where answers arrive, remote 0x7E0 is
    // where requests go. The identifier sits in the low bytes, and the upper two stay zero.
    stDescriptor.aucLocalAddress[2] = 0x07;
    stDescriptor.aucLocalAddress[3] = 0xE8;
    stDescriptor.aucRemoteAddress[2] = 0x07;
    stDescriptor.aucRemoteAddress[3] = 0xE0;
    uint32_t ulIso = 0;
    ASSERT_STATUS(STATUS_NOERROR, LogicalConnect(ulCanFd, ISO15765_LOGICAL, 0, &stDescriptor, &ulIso)) << LastError();
    ASSERT_EQ(Servers(kTypeIso15765Fd).size(), 1u);
    // Set before the first request, because the check for a 64-byte first frame depends on it.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIso, kParamTxDataLength, 64)) << LastError();
    EXPECT_EQ(GetConfig(ulIso, kParamTxDataLength), 64u);

    // A write of 100 data bytes and the read-back of what it wrote.
    Bytes vecData;
    for (size_t i = 0; i < 100; ++i) {
        // The cast wraps: i = 85 gives 255 and i = 86 gives 2, so the pattern does not simply
        // count up.
        vecData.push_back(static_cast<uint8_t>(i * 3));
    }
    const Bytes vecId{0x00, 0x00, 0x07, 0xE0};
    const Bytes vecAnswerId{0x00, 0x00, 0x07, 0xE8};
    struct SStep {
        Bytes vecRequest;
        Bytes vecAnswer;
    };
    // The order matters: the second step expects the 100 bytes that the first one wrote.
    const SStep aSteps[] = {
        {Cat({0x2E, 0x01, 0x02}, vecData), {0x6E, 0x01, 0x02}},
        {{0x22, 0x01, 0x02}, Cat({0x62, 0x01, 0x02}, vecData)},
    };
    for (const SStep& step : aSteps) {
        const size_t nFrom = m_sim.CanTraffic().size();
        SMsg request(ISO15765_LOGICAL, Cat(vecId, step.vecRequest), kFdFormat | kFdBrs);
        uint32_t ulCount = 1;
        ASSERT_STATUS(STATUS_NOERROR, QueueMsgs(ulIso, &request.stMsg, &ulCount)) << LastError();
        Bytes vecAnswer;
        size_t nIndications = 0;
        // Indications come on the same channel as the answer, so reads go on until a data message
        // appears, ten at most. A failed read leaves vecAnswer empty, and the comparison after the
        // loop reports it.
        for (int i = 0; i < 10 && vecAnswer.empty(); ++i) {
            SMsg read(0, {});
            ulCount = 1;
            if (ReadMsgs(ulIso, &read.stMsg, &ulCount, kWaitMs) != STATUS_NOERROR || ulCount == 0) {
                break;
            }
            if ((read.stMsg.ulRxStatus & TX_INDICATION_SUCCESS) != 0) {
                ++nIndications;
                EXPECT_EQ(read.stMsg.ulDataSize, 0u) << "an indication carries no data";
            }
            // Passes over transmit echoes, transmit indications and start-of-message notices; what
            // remains is the complete answer.
            if ((read.stMsg.ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS | START_OF_MESSAGE)) == 0) {
                vecAnswer = read.Data();
                EXPECT_EQ(read.stMsg.ulRxStatus & (kFdFormat | kFdBrs), kFdFormat | kFdBrs)
                    << "the answer came in CAN FD frames with the bit-rate switch";
            }
        }
        EXPECT_EQ(vecAnswer, Cat(vecAnswerId, step.vecAnswer));
        // The loop stops at the answer, so an indication that came after it would not be counted
        // and this would fail.
        EXPECT_EQ(nIndications, 1u) << "one transmit indication before the answer";
        // The request went out in CAN FD frames of 64 bytes.
        const auto vecRequestFrames = FramesOf(0x7E0, nFrom);
        // Guards the indexing below. Element 0 is the request's first frame, as the list keeps the
        // order of the bus traffic.
        ASSERT_FALSE(vecRequestFrames.empty());
        EXPECT_TRUE(vecRequestFrames[0].bFdFormat);
        // A 64-byte CAN FD single frame spends 2 bytes on its length header and carries up to 62.
        // The write has 3 + 100 = 103 bytes and needs a first frame; the 3-byte read request fits
        // a single frame and is not checked for length.
        if (step.vecRequest.size() > 62) {
            EXPECT_EQ(vecRequestFrames[0].vData.size(), 64u) << "the first frame fills the transmit data length";
        }
    }
    // Only the CAN FD channel is disconnected; this has to succeed while the logical channel on it
    // is still open.
    EXPECT_STATUS(STATUS_NOERROR, Disconnect(ulCanFd));
}

}  // namespace
