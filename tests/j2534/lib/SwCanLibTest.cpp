// Single-wire CAN through the exports of the built libpassbridge.so against
// the adapter simulator: the connect on pin 1, high-voltage frames both
// ways, the speed mode with its indications and the adapter's rate, a
// trigger frame on the bus that switches the speed, and a UDS exchange over
// an ISO 15765 logical channel on the single wire at either speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "LibChannelFixture.h"
#include "LogicalChannelFixture.h"

namespace {

using devicetest::Bytes;
using kvxsim::SCanFrame;
using kvxsim::SCanPort;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

// Drives one single-wire channel of the loaded library and checks the outcome on two sides: the
// status codes and messages that the API returns, and the requests and frames that the adapter
// simulator recorded. ConnectChannel comes before any other channel call, because it stores the
// channel id that SetConfig, ReadOne and the tests use. A speed change is proved by the rate
// request that reaches the adapter and by an indication read from the channel. The recorded
// requests are cleared before such a change, so that the rate sent at connect cannot be taken for
// it.
constexpr uint32_t kSwCanPs = 0x8008;
constexpr uint8_t kServerOpen = 0xFA;
constexpr uint8_t kIoControl = 19;
constexpr uint8_t kTypeSwCan = 3;
constexpr uint8_t kTypeSwIso15765 = 7;
constexpr uint8_t kSubRate = 1;
constexpr uint32_t kParamSpeedMode = 0x8071;
constexpr uint32_t kSetHsTrigger = 0x8012;
// The flag for sending and the status for receiving are different bits: a frame written with 0x400
// asks for high voltage, and one that arrived at high voltage reads back with 0x10000.
constexpr uint32_t kHighVoltageTx = 0x400;
constexpr uint32_t kHighVoltageRx = 0x10000;
constexpr uint32_t kHighSpeedRx = 0x20000;
constexpr uint32_t kNormalSpeedRx = 0x40000;
// Upper limit of a wait in milliseconds; ReadOne divides it into reads of 50 ms, so it tries at
// most 40 times.
constexpr uint32_t kWaitMs = 2000;

const SCanPort kSingleWire(0, 1, 0);

// A single-wire message with its own data buffer.
struct SSwMsg {
    std::array<uint8_t, 16> aucData{};
    // Its pucDataBuffer points into aucData of the same object, so a plain member-wise copy would
    // leave the copy writing into its source.
    PASSTHRU_MSG stMsg{};

    // The bytes must fit the 16 of aucData, as the copy does not check. The data size follows the
    // given bytes and the buffer size stays 16: a five-byte frame gives 5 and 16. Messages meant
    // for reading are built from 16 zero bytes.
    explicit SSwMsg(const Bytes& vecBytes = {}, uint32_t ulTxFlags = 0)
    {
        std::copy(vecBytes.begin(), vecBytes.end(), aucData.begin());
        stMsg.ulProtocolID = kSwCanPs;
        stMsg.ulTxFlags = ulTxFlags;
        stMsg.ulDataSize = static_cast<uint32_t>(vecBytes.size());
        stMsg.pucDataBuffer = aucData.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(aucData.size());
    }
    SSwMsg(const SSwMsg& other) : aucData(other.aucData), stMsg(other.stMsg) { stMsg.pucDataBuffer = aucData.data(); }
    SSwMsg& operator=(const SSwMsg&) = delete;
    // The size comes from the last call that filled the message; the limit of 16 keeps a larger
    // reported size from reading past the array.
    Bytes Data() const { return Bytes(aucData.begin(), aucData.begin() + std::min<uint32_t>(stMsg.ulDataSize, 16)); }
};

class SwCanLibTest : public j2534libtest::LogicalChannelFixture {
protected:
    void ConnectChannel()
    {
        uint32_t ulPin = 1;
        RESOURCE_STRUCT stResource{1, 1, &ulPin};
        ASSERT_STATUS(STATUS_NOERROR, Connect(m_ulDeviceID, kSwCanPs, 0, 33333, stResource, &m_ulChannelID))
            << LastError();
        // An all-zero mask ignores every bit of the four ID bytes, so one message can serve as
        // both mask and pattern and any ID passes. Under J2534 a channel without a pass filter
        // delivers no received frames, and the reads below would find nothing.
        SSwMsg mask({0, 0, 0, 0});
        uint32_t ulFilterID = 0;
        ASSERT_STATUS(STATUS_NOERROR, StartFilter(m_ulChannelID, PASS_FILTER, &mask.stMsg, &mask.stMsg, &ulFilterID))
            << LastError();
    }
    int32_t SetConfig(uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig{ulParameter, ulValue};
        SCONFIG_LIST stList{1, &stConfig};
        return Ioctl(m_ulChannelID, SET_CONFIG, &stList, nullptr);
    }
    // The next message that a read brings within the wait (the channel's
    // own worker may need the API between two reads).
    bool ReadOne(SSwMsg* pMsg)
    {
        for (uint32_t ulWaited = 0; ulWaited < kWaitMs; ulWaited += 50) {
            // Set again for each try, because the call takes the wanted number in it and writes
            // back the number it read.
            uint32_t ulCount = 1;
            if (ReadMsgs(m_ulChannelID, &pMsg->stMsg, &ulCount, 50) == STATUS_NOERROR && ulCount == 1) {
                return true;
            }
        }
        return false;
    }
    uint8_t SwCanServer() const
    {
        const std::vector<uint8_t> vecIds = Servers(kTypeSwCan);
        // Zero stands for no open single-wire server; with several, the first one counts.
        return vecIds.empty() ? 0 : vecIds[0];
    }
    // The rate that the adapter was last told for the single-wire server.
    bool WaitForRate(uint32_t ulRate)
    {
        SRequest request;
        // The rate follows the sub-command with its most significant byte first: 83333 is
        // 0x00014585 and gives 01 00 01 45 85, and 33333 is 0x00008235 and gives 01 00 00 82 35.
        const Bytes vecExpected{kSubRate, static_cast<uint8_t>(ulRate >> 24), static_cast<uint8_t>(ulRate >> 16),
                                static_cast<uint8_t>(ulRate >> 8), static_cast<uint8_t>(ulRate)};
        return m_sim.WaitForRequest(SRequestFilter(kIoControl, SwCanServer(), kSubRate), kWaitMs, &request) &&
               request.vData == vecExpected;
    }

    // Writes the request on the logical channel and reads until its answer
    // (what neither is sent nor a first-frame indication); empty when none
    // came.
    Bytes Exchange(uint32_t ulIso, const Bytes& vecRequest)
    {
        // A refused write ends in the same empty result as a missing answer, so the caller's
        // comparison with the expected bytes fails in both cases.
        if (Write(ulIso, vecRequest) != STATUS_NOERROR) {
            return {};
        }
        // Ten reads leave room for the echo and the indications ahead of the answer, and keep the
        // loop finite if only those arrive.
        for (int i = 0; i < 10; ++i) {
            j2534libtest::SIsoMsg read({}, j2534libtest::kReadBuffer);
            uint32_t ulCount = 1;
            if (ReadMsgs(ulIso, &read.stMsg, &ulCount, kWaitMs) != STATUS_NOERROR || ulCount == 0) {
                return {};
            }
            if ((read.stMsg.ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS | START_OF_MESSAGE)) == 0) {
                return read.Data();
            }
        }
        return {};
    }

    uint32_t m_ulChannelID = 0;
};

TEST_F(SwCanLibTest, ConnectOnPinOneOpensTheSingleWireServerAndHighVoltageFramesPassBothWays)
{
    ConnectChannel();
    const std::vector<SRequest> vecOpens = Sent(kServerOpen);
    ASSERT_EQ(vecOpens.size(), 1u);
    EXPECT_EQ(vecOpens[0].vData[0], kTypeSwCan);

    SCanFrame frame;
    frame.port = kSingleWire;
    frame.ulId = 0x100;
    frame.bHighVoltage = true;
    frame.vData = {0x01, 0x02};
    ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    SSwMsg received(Bytes(16, 0));
    ASSERT_TRUE(ReadOne(&received));
    EXPECT_EQ(received.stMsg.ulRxStatus, kHighVoltageRx);
    // Four ID bytes, most significant first, stand before the payload: ID 0x100 with data 01 02
    // becomes 00 00 01 00 01 02.
    EXPECT_EQ(received.Data(), (Bytes{0, 0, 0x01, 0x00, 0x01, 0x02}));

    SSwMsg wakeUp({0, 0, 0x06, 0x21, 0xAA}, kHighVoltageTx);
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, QueueMsgs(m_ulChannelID, &wakeUp.stMsg, &ulCount)) << LastError();
    bool bOnBus = false;
    // Queuing returns before the frame is known to be on the bus, so the traffic is searched again
    // after each read. What the read brings does not matter; it lets time pass and frees the API
    // for the worker in between.
    for (int i = 0; i < 200 && !bOnBus; ++i) {
        for (const SCanFrame& sent : m_sim.CanTraffic()) {
            bOnBus = bOnBus || (sent.ulId == 0x621 && sent.bHighVoltage && sent.port.ucPinA == 1);
        }
        if (!bOnBus) {
            SSwMsg ignored(Bytes(16, 0));
            ReadOne(&ignored);
        }
    }
    EXPECT_TRUE(bOnBus) << "the wake-up frame goes on the single wire at high voltage";
    uint32_t ulPin = 9;
    RESOURCE_STRUCT stTwoPins{1, 1, &ulPin};
    uint32_t ulOther = 0;
    // The first channel is closed before the second connect, so that pin 9 is all that differs
    // from the connect that succeeded.
    ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID)) << LastError();
    EXPECT_STATUS(ERR_PIN_INVALID, Connect(m_ulDeviceID, kSwCanPs, 0, 33333, stTwoPins, &ulOther));
}

TEST_F(SwCanLibTest, SpeedModeSwitchesTheAdaptersRateAndQueuesItsIndication)
{
    ConnectChannel();
    m_sim.ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(kParamSpeedMode, 1)) << LastError();
    EXPECT_TRUE(WaitForRate(83333));
    SSwMsg indication(Bytes(16, 0));
    ASSERT_TRUE(ReadOne(&indication));
    EXPECT_EQ(indication.stMsg.ulRxStatus, kHighSpeedRx);
    EXPECT_EQ(indication.stMsg.ulProtocolID, kSwCanPs);
    // The indication carries no data, not even an ID; only its receive status tells which speed
    // was taken.
    EXPECT_EQ(indication.stMsg.ulDataSize, 0u);

    m_sim.ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(kParamSpeedMode, 0)) << LastError();
    EXPECT_TRUE(WaitForRate(33333));
    ASSERT_TRUE(ReadOne(&indication));
    EXPECT_EQ(indication.stMsg.ulRxStatus, kNormalSpeedRx);
}

TEST_F(SwCanLibTest, TriggerFrameOnTheBusSwitchesToHighSpeed)
{
    ConnectChannel();
    SSwMsg trigger({0, 0, 0x01, 0x01, 0xFE, 0x02});
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulChannelID, kSetHsTrigger, &trigger.stMsg, nullptr)) << LastError();
    // Cleared after the trigger is set, so a rate request seen later was caused by the injected
    // frame.
    m_sim.ClearRequests();

    SCanFrame frame;
    frame.port = kSingleWire;
    frame.ulId = 0x101;
    frame.vData = {0xFE, 0x02};
    ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    SSwMsg first(Bytes(16, 0));
    ASSERT_TRUE(ReadOne(&first));
    SSwMsg second(Bytes(16, 0));
    ASSERT_TRUE(ReadOne(&second));
    // The frame passes the filter; the indication comes when the worker
    // has switched, which may be before or after.
    const uint32_t ulStatuses[] = {first.stMsg.ulRxStatus, second.stMsg.ulRxStatus};
    // Both statuses must occur, in either order: 0x20000 for the indication and 0 for the plain
    // trigger frame.
    EXPECT_NE(std::find(std::begin(ulStatuses), std::end(ulStatuses), kHighSpeedRx), std::end(ulStatuses));
    EXPECT_NE(std::find(std::begin(ulStatuses), std::end(ulStatuses), 0u), std::end(ulStatuses));
    EXPECT_TRUE(WaitForRate(83333));
    // The start value is neither speed mode, so reading 1 shows that GET_CONFIG wrote it.
    SCONFIG stConfig{kParamSpeedMode, 0xDEAD};
    SCONFIG_LIST stList{1, &stConfig};
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulChannelID, GET_CONFIG, &stList, nullptr));
    EXPECT_EQ(stConfig.ulValue, 1u);
}

// A UDS exchange over the ISO 15765 logical channel of the single-wire
// physical channel: segmented both ways on the single wire, at normal speed
// and again once the physical channel has switched the bus to high speed.
TEST_F(SwCanLibTest, UdsExchangeOverTheSingleWireIsoLogicalChannelAtEitherSpeed)
{
    m_sim.SetUdsNode();
    ConnectChannel();
    const uint32_t ulIso = OpenLogical(m_ulChannelID, 0x7E8, 0x7E0);
    ASSERT_NE(ulIso, 0u);
    ASSERT_EQ(Servers(kTypeSwIso15765).size(), 1u);

    Bytes vecData;
    for (size_t i = 0; i < 40; ++i) {
        // The values run from 0 to 195 without a repeat, so a lost or swapped segment changes the
        // data read back.
        vecData.push_back(static_cast<uint8_t>(i * 5));
    }
    const Bytes vecId{0x00, 0x00, 0x07, 0xE0};
    const Bytes vecAnswerId{0x00, 0x00, 0x07, 0xE8};
    for (uint32_t ulSpeedMode : {0u, 1u}) {
        SCOPED_TRACE(ulSpeedMode != 0 ? "high speed" : "normal speed");
        if (ulSpeedMode != 0) {
            m_sim.ClearRequests();
            ASSERT_STATUS(STATUS_NOERROR, SetConfig(kParamSpeedMode, 1)) << LastError();
            EXPECT_TRUE(WaitForRate(83333));
        }
        // Frames recorded up to here belong to the connect or to the previous speed and are left
        // out of this round's count.
        const size_t nFrom = m_sim.CanTraffic().size();
        Bytes vecWrite = vecId;
        vecWrite.insert(vecWrite.end(), {0x2E, 0x01, 0x02});
        vecWrite.insert(vecWrite.end(), vecData.begin(), vecData.end());
        // A positive UDS answer repeats the service id plus 0x40: 0x2E is answered by 0x6E, and
        // 0x22 below by 0x62 with the data just written.
        EXPECT_EQ(Exchange(ulIso, vecWrite), (Bytes{0x00, 0x00, 0x07, 0xE8, 0x6E, 0x01, 0x02}));
        Bytes vecRead = vecId;
        vecRead.insert(vecRead.end(), {0x22, 0x01, 0x02});
        Bytes vecExpected = vecAnswerId;
        vecExpected.insert(vecExpected.end(), {0x62, 0x01, 0x02});
        vecExpected.insert(vecExpected.end(), vecData.begin(), vecData.end());
        EXPECT_EQ(Exchange(ulIso, vecRead), vecExpected);
        size_t nOnWire = 0;
        for (const SCanFrame& frame : m_sim.CanTraffic()) {
            if (frame.nIndex >= nFrom && (frame.ulId == 0x7E0 || frame.ulId == 0x7E8)) {
                EXPECT_EQ(frame.port.ucPinA, 1u) << "on the single wire";
                ++nOnWire;
            }
        }
        // Two requests and two answers in single frames would make four, so a higher count needs
        // segmentation. The 43-byte write request alone takes a first frame with 6 bytes and six
        // consecutive frames with up to 7 each.
        EXPECT_GT(nOnWire, 4u) << "segmented both ways";
    }
    EXPECT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID)) << LastError();
    // Only the physical channel was disconnected; the logical channel's server has to go with it.
    EXPECT_TRUE(Servers(kTypeSwIso15765).empty());
}

}  // namespace
