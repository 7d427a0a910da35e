// CAN traffic through the exports of the built libpassbridge.so, loaded by
// path as an application loads it, against the adapter simulator and its
// simulated CAN buses: the connectors and pin pairs of the CAN channel, its
// flags and rates; filters in the adapter and in the library; writes, echoes
// and both forms of the transmit confirmation; reads; periodic messages;
// the clearing ioctls; another client's frames; a disconnect against a
// waiting reader; the adapter going away during traffic; malformed receive
// events.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LibChannelFixture.h"

namespace {

using devicetest::Bytes;
using kvxsim::SCanFrame;
using kvxsim::SCanPort;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

using j2534libtest::FnClose;

constexpr uint8_t kServerOpen = 0xFA;
constexpr uint8_t kStartPeriodic = 7;
constexpr uint8_t kStopPeriodic = 9;
constexpr uint8_t kStopAllPeriodic = 11;
constexpr uint8_t kStartFilter = 13;
constexpr uint8_t kIoControl = 19;
constexpr uint8_t kReceiveEvent = 0xEF;
constexpr uint8_t kTypeCan = 4;
constexpr uint32_t kRateDetect = 0xFFFFFFFFu;
constexpr uint32_t kParamDataRate = 1;
constexpr uint32_t kParamLoopback = 0x31;
constexpr uint32_t kConnectorJ1962 = 1;
constexpr uint32_t kConnectorJ1939 = 0x10003;
constexpr uint32_t kWaitMs = 2000;

// A PASSTHRU_MSG with its own data buffer; bytes 0..3 are the identifier.
struct SCanMsg {
    std::array<uint8_t, 16> aucData{};
    PASSTHRU_MSG stMsg{};

    SCanMsg() { Reset(); }
    SCanMsg(uint32_t ulId, const Bytes& vecPayload, uint32_t ulTxFlags = 0)
    {
        Reset();
        const Bytes vecId = Be32(ulId);
        std::copy(vecId.begin(), vecId.end(), aucData.begin());
        std::copy(vecPayload.begin(), vecPayload.end(), aucData.begin() + 4);
        stMsg.ulTxFlags = ulTxFlags;
        stMsg.ulDataSize = static_cast<uint32_t>(4 + vecPayload.size());
    }
    SCanMsg(const SCanMsg& other) : aucData(other.aucData), stMsg(other.stMsg) { stMsg.pucDataBuffer = aucData.data(); }
    SCanMsg& operator=(const SCanMsg&) = delete;

    void Reset()
    {
        stMsg = PASSTHRU_MSG{};
        stMsg.ulProtocolID = CAN;
        stMsg.pucDataBuffer = aucData.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(aucData.size());
    }
    Bytes Data() const
    {
        const uint32_t ulSize = std::min(stMsg.ulDataSize, stMsg.ulDataBufferSize);
        return Bytes(aucData.begin(), aucData.begin() + ulSize);
    }
    static Bytes Be32(uint32_t ulValue)
    {
        return {static_cast<uint8_t>(ulValue >> 24), static_cast<uint8_t>(ulValue >> 16),
                static_cast<uint8_t>(ulValue >> 8), static_cast<uint8_t>(ulValue)};
    }
};

// The bytes of a frame as a read delivers them: identifier, then data.
Bytes FrameBytes(uint32_t ulId, const Bytes& vecPayload)
{
    Bytes vecBytes = SCanMsg::Be32(ulId);
    vecBytes.insert(vecBytes.end(), vecPayload.begin(), vecPayload.end());
    return vecBytes;
}

// A vehicle frame on a port.
SCanFrame VehicleFrame(uint32_t ulId, const Bytes& vecPayload, bool b29Bit = false, const SCanPort& port = SCanPort())
{
    SCanFrame frame;
    frame.port = port;
    frame.ulId = ulId;
    frame.b29Bit = b29Bit;
    frame.vData = vecPayload;
    return frame;
}

// A CAN receive event as the firmware sends it: two spare bytes, the flag
// byte, a time stamp, the frame.
Bytes CanEvent(uint8_t ucFlag, const Bytes& vecFrame)
{
    Bytes vecEvent = {0x00, 0x00, ucFlag, 0x00, 0x00, 0x12, 0x34};
    vecEvent.insert(vecEvent.end(), vecFrame.begin(), vecFrame.end());
    return vecEvent;
}

// What a read delivered, one entry a message.
struct SReadResult {
    int32_t lStatus = 0;
    std::vector<PASSTHRU_MSG> vecMsgs;
    std::vector<Bytes> vecData;
};

class CanTrafficLibTest : public j2534libtest::LibChannelFixture {
protected:
    void TearDown() override
    {
        m_sim.SetCanNode(nullptr);
        LibChannelFixture::TearDown();
    }

    int32_t ConnectOn(uint32_t ulConnector, std::vector<uint32_t> vecPins, uint32_t ulFlags, uint32_t ulBaudRate,
                      uint32_t* pulChannelID)
    {
        RESOURCE_STRUCT stResource{ulConnector, static_cast<uint32_t>(vecPins.size()), vecPins.data()};
        return Connect(m_ulDeviceID, CAN, ulFlags, ulBaudRate, stResource, pulChannelID);
    }
    // A channel on pins 6 and 14 at 500 kbit/s.
    void ConnectChannel(uint32_t ulFlags = 0)
    {
        ASSERT_STATUS(STATUS_NOERROR, ConnectOn(kConnectorJ1962, {6, 14}, ulFlags, 500000, &m_ulChannelID))
            << LastError();
    }
    uint32_t AddFilter(uint32_t ulType, const Bytes& vecMask, const Bytes& vecPattern, uint32_t ulTxFlags = 0)
    {
        SCanMsg mask;
        SCanMsg pattern;
        std::copy(vecMask.begin(), vecMask.end(), mask.aucData.begin());
        std::copy(vecPattern.begin(), vecPattern.end(), pattern.aucData.begin());
        mask.stMsg.ulDataSize = static_cast<uint32_t>(vecMask.size());
        pattern.stMsg.ulDataSize = static_cast<uint32_t>(vecPattern.size());
        mask.stMsg.ulTxFlags = ulTxFlags;
        pattern.stMsg.ulTxFlags = ulTxFlags;
        uint32_t ulFilterID = 0;
        EXPECT_STATUS(STATUS_NOERROR, StartFilter(m_ulChannelID, ulType, &mask.stMsg, &pattern.stMsg, &ulFilterID))
            << LastError();
        return ulFilterID;
    }
    // A filter that passes every frame of both widths.
    void PassAll()
    {
        AddFilter(PASS_FILTER, {0, 0, 0, 0}, {0, 0, 0, 0});
        AddFilter(PASS_FILTER, {0, 0, 0, 0}, {0, 0, 0, 0}, CAN_29BIT_ID);
    }
    int32_t SetConfig(uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig{ulParameter, ulValue};
        SCONFIG_LIST stList{1, &stConfig};
        return Ioctl(m_ulChannelID, SET_CONFIG, &stList, nullptr);
    }
    uint32_t GetConfig(uint32_t ulParameter)
    {
        SCONFIG stConfig{ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList{1, &stConfig};
        EXPECT_STATUS(STATUS_NOERROR, Ioctl(m_ulChannelID, GET_CONFIG, &stList, nullptr)) << LastError();
        return stConfig.ulValue;
    }
    int32_t Queue(std::vector<SCanMsg>& vecMsgs)
    {
        std::vector<PASSTHRU_MSG> vecRaw;
        for (SCanMsg& msg : vecMsgs) {
            vecRaw.push_back(msg.stMsg);
        }
        uint32_t ulCount = static_cast<uint32_t>(vecRaw.size());
        return QueueMsgs(m_ulChannelID, vecRaw.data(), &ulCount);
    }
    // One read of up to nWanted messages of nBufferSize data bytes each.
    SReadResult Read(size_t nWanted, uint32_t ulTimeout, uint32_t ulBufferSize = 16)
    {
        std::vector<SCanMsg> vecBuffers(nWanted);
        std::vector<PASSTHRU_MSG> vecRaw;
        for (SCanMsg& msg : vecBuffers) {
            msg.stMsg.ulDataBufferSize = ulBufferSize;
            vecRaw.push_back(msg.stMsg);
        }
        uint32_t ulCount = static_cast<uint32_t>(nWanted);
        SReadResult result;
        result.lStatus = ReadMsgs(m_ulChannelID, vecRaw.data(), &ulCount, ulTimeout);
        for (uint32_t i = 0; i < ulCount && i < nWanted; ++i) {
            result.vecMsgs.push_back(vecRaw[i]);
            const uint32_t ulSize = std::min(vecRaw[i].ulDataSize, ulBufferSize);
            result.vecData.emplace_back(vecRaw[i].pucDataBuffer, vecRaw[i].pucDataBuffer + ulSize);
        }
        return result;
    }
    // Everything that arrives until a read with ulTimeout brings nothing.
    std::vector<Bytes> Drain(uint32_t ulTimeout = 100)
    {
        std::vector<Bytes> vecAll;
        for (;;) {
            const SReadResult result = Read(8, ulTimeout);
            vecAll.insert(vecAll.end(), result.vecData.begin(), result.vecData.end());
            if (result.vecMsgs.empty()) {
                return vecAll;
            }
        }
    }
    uint8_t CanServer() const
    {
        const std::vector<uint8_t> vecIds = Servers(kTypeCan);
        return vecIds.empty() ? 0 : vecIds[0];
    }
    // Frames that the adapter's periodic messages put on the bus since nFrom.
    size_t PeriodicCount(uint32_t ulId, size_t nFrom) const
    {
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        return static_cast<size_t>(std::count_if(vecTraffic.begin(), vecTraffic.end(), [&](const SCanFrame& f) {
            return f.bPeriodic && f.ulId == ulId && f.nIndex >= nFrom;
        }));
    }
    void LoseAdapterDuringTraffic(bool bDisconnectEvent);
    void WriteInBothConfirmationForms(uint32_t ulLoopback);
    size_t NextTrafficIndex() const
    {
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }

    uint32_t m_ulChannelID = 0;
};

// Every connector and pin pair that the CAN channel takes opens the CAN
// server of its bus, and vehicle frames on those pins are read; any other
// pair is refused before the adapter hears of it.
TEST_F(CanTrafficLibTest, EachConnectorAndPinPairReachesItsOwnBus)
{
    const struct {
        uint32_t ulConnector;
        uint32_t ulPinA;
        uint32_t ulPinB;
        uint8_t ucChannel;  // the adapter's CAN channel
        SCanPort busPort;   // where that channel sits on the J1962 side
    } kAccepted[] = {
        {kConnectorJ1962, 6, 14, 1, SCanPort(0, 6, 14)},   {kConnectorJ1962, 3, 11, 2, SCanPort(0, 3, 11)},
        {kConnectorJ1962, 12, 13, 3, SCanPort(0, 12, 13)}, {kConnectorJ1962, 2, 10, 4, SCanPort(0, 2, 10)},
        {kConnectorJ1962, 1, 9, 5, SCanPort(0, 1, 9)},     {kConnectorJ1939, 3, 4, 1, SCanPort(0, 6, 14)},
        {kConnectorJ1939, 8, 9, 2, SCanPort(0, 3, 11)},    {kConnectorJ1939, 6, 7, 3, SCanPort(0, 12, 13)},
        {kConnectorJ1939, 3, 11, 4, SCanPort(0, 2, 10)},
    };
    for (const auto& c : kAccepted) {
        SCOPED_TRACE(std::to_string(c.ulConnector) + " pins " + std::to_string(c.ulPinA) + "/" +
                     std::to_string(c.ulPinB));
        m_sim.ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, ConnectOn(c.ulConnector, {c.ulPinA, c.ulPinB}, 0, 500000, &m_ulChannelID))
            << LastError();
        const std::vector<SRequest> vecOpens = Sent(kServerOpen);
        ASSERT_EQ(vecOpens.size(), 1u);
        EXPECT_EQ(vecOpens[0].vData, (Bytes{kTypeCan, c.ucChannel, 1}));
        PassAll();
        ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E8, {0x02, 0x41, c.ucChannel}, false, c.busPort)));
        const SReadResult result = Read(1, kWaitMs);
        EXPECT_STATUS(STATUS_NOERROR, result.lStatus);
        ASSERT_EQ(result.vecData.size(), 1u);
        EXPECT_EQ(result.vecData[0], FrameBytes(0x7E8, {0x02, 0x41, c.ucChannel}));
        ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID)) << LastError();
    }

    const struct {
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
    } kRefused[] = {
        {kConnectorJ1962, {14, 6}},     // the pins in the other order
        {kConnectorJ1962, {6, 13}},     // no CAN pair
        {kConnectorJ1962, {6}},         // one pin
        {kConnectorJ1962, {6, 14, 3}},  // three pins
        {kConnectorJ1939, {6, 14}},     // a J1962 pair on the J1939 cable
        {0x10004, {6, 14}},             // a connector without CAN rows
        {2, {6, 14}},                   // an unknown connector
    };
    m_sim.ClearRequests();
    for (const auto& c : kRefused) {
        SCOPED_TRACE(std::to_string(c.ulConnector) + " with " + std::to_string(c.vecPins.size()) + " pins");
        uint32_t ulChannelID = 0;
        EXPECT_STATUS(ERR_PIN_INVALID, ConnectOn(c.ulConnector, c.vecPins, 0, 500000, &ulChannelID));
    }
    EXPECT_TRUE(Sent(kServerOpen).empty());
}

// The flags and rates of a connect: refused ones leave nothing on the
// adapter; accepted ones carry traffic.
TEST_F(CanTrafficLibTest, ConnectFlagsAndRates)
{
    const struct {
        uint32_t ulFlags;
        uint32_t ulBaudRate;
        int32_t lExpected;
    } kCases[] = {
        {0, 500000, STATUS_NOERROR},         {0x100, 250000, STATUS_NOERROR},      {0x800, 125000, STATUS_NOERROR},
        {0x900, 95238, STATUS_NOERROR},      {0, 95200, STATUS_NOERROR},           {0x200, 500000, ERR_INVALID_FLAGS},
        {0x1000, 500000, ERR_INVALID_FLAGS}, {0x10000, 500000, ERR_INVALID_FLAGS}, {0x20000, 500000, ERR_INVALID_FLAGS},
        {0, 600000, ERR_INVALID_BAUDRATE},   {0, 0, ERR_INVALID_BAUDRATE},         {0, 1000000, ERR_INVALID_BAUDRATE},
        {0x200, 600000, ERR_INVALID_FLAGS},  // the flags are judged first
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("flags " + std::to_string(c.ulFlags) + " rate " + std::to_string(c.ulBaudRate));
        m_sim.ClearRequests();
        const int32_t lStatus = ConnectOn(kConnectorJ1962, {6, 14}, c.ulFlags, c.ulBaudRate, &m_ulChannelID);
        EXPECT_STATUS(c.lExpected, lStatus);
        if (lStatus != STATUS_NOERROR) {
            EXPECT_TRUE(Sent(kServerOpen).empty());
            continue;
        }
        EXPECT_EQ(GetConfig(kParamDataRate), c.ulBaudRate);
        PassAll();
        // Both identifier widths reach every channel of the CAN family.
        ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x18DAF110, {0x01}, true)));
        ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E8, {0x02})));
        const SReadResult result = Read(2, kWaitMs);
        EXPECT_STATUS(STATUS_NOERROR, result.lStatus);
        ASSERT_EQ(result.vecMsgs.size(), 2u);
        EXPECT_EQ(result.vecMsgs[0].ulRxStatus, static_cast<uint32_t>(CAN_29BIT_ID));
        EXPECT_EQ(result.vecMsgs[1].ulRxStatus, 0u);
        ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID)) << LastError();
    }

    // Autobaud: the adapter finds the bus's rate and the frames flow.
    m_sim.SetCanBusRate(SCanPort(0, 6, 14), 250000);
    ASSERT_STATUS(STATUS_NOERROR, ConnectOn(kConnectorJ1962, {6, 14}, 0, kRateDetect, &m_ulChannelID)) << LastError();
    PassAll();
    ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E8, {0x03})));
    const SReadResult result = Read(1, kWaitMs);
    EXPECT_STATUS(STATUS_NOERROR, result.lStatus);
    EXPECT_EQ(result.vecData.size(), 1u);
}

// One case of the filter table: the filters, and which of the frames pass.
struct SFilterCase {
    const char* pszName;
    struct SFilter {
        uint32_t ulType;
        Bytes vecMask;
        Bytes vecPattern;
        uint32_t ulTxFlags;
    };
    std::vector<SFilter> vecFilters;
    std::vector<size_t> vecPassing;  // indexes into kFilterFrames
};

struct SFilterFrame {
    uint32_t ulId;
    bool b29Bit;
    Bytes vecPayload;
};

const SFilterFrame kFilterFrames[] = {
    {0x7E8, false, {0x02, 0x41, 0x00}},      // 0
    {0x7E9, false, {0x02, 0x41, 0x0D}},      // 1
    {0x7E3, false, {0x10, 0x22}},            // 2
    {0x123, false, {}},                      // 3
    {0x18DAF110, true, {0x03, 0x41, 0x0C}},  // 4
    {0x18DAF1F1, true, {0x03, 0x7F, 0x22}},  // 5
    {0x000007E8, true, {0x02, 0x41, 0x00}},  // 6: the numeric id of frame 0, 29 bits wide
};

// The adapter and the library judge the same filters alike: what the
// adapter reports after its filters, and what reaches the library past the
// adapter's filters (raw events), is read the same.
TEST_F(CanTrafficLibTest, PassAndBlockFiltersAgreeInTheAdapterAndTheLibrary)
{
    const std::vector<SFilterCase> kCases = {
        {"no filter", {}, {}},
        {"exact 11-bit id", {{PASS_FILTER, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8}, 0}}, {0}},
        {"11-bit range", {{PASS_FILTER, {0xFF, 0xFF, 0xFF, 0xF0}, {0, 0, 0x07, 0xE0}, 0}}, {0, 1, 2}},
        {"range less a blocked id",
         {{PASS_FILTER, {0xFF, 0xFF, 0xFF, 0xF0}, {0, 0, 0x07, 0xE0}, 0},
          {BLOCK_FILTER, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE3}, 0}},
         {0, 1}},
        {"block only", {{BLOCK_FILTER, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE3}, 0}}, {}},
        {"id and first data byte",
         {{PASS_FILTER, {0xFF, 0xFF, 0xFF, 0xF0, 0xFF}, {0, 0, 0x07, 0xE0, 0x02}, 0}},
         {0, 1}},
        {"29-bit range", {{PASS_FILTER, {0xFF, 0xFF, 0xFF, 0x00}, {0x18, 0xDA, 0xF1, 0x00}, CAN_29BIT_ID}}, {4, 5}},
        {"29-bit exact id of an 11-bit frame",
         {{PASS_FILTER, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8}, CAN_29BIT_ID}},
         {6}},
        {"data bytes only",
         {{PASS_FILTER, {0, 0, 0, 0, 0, 0xFF}, {0, 0, 0, 0, 0, 0x41}, 0},
          {PASS_FILTER, {0, 0, 0, 0, 0, 0xFF}, {0, 0, 0, 0, 0, 0x41}, CAN_29BIT_ID},
          {BLOCK_FILTER, {0, 0, 0, 0, 0, 0, 0xFF}, {0, 0, 0, 0, 0, 0, 0x0D}, 0}},
         {0, 4, 6}},
    };
    ConnectChannel();
    const uint8_t ucServer = CanServer();
    ASSERT_NE(ucServer, 0);
    for (const SFilterCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulChannelID, CLEAR_MSG_FILTERS, nullptr, nullptr));
        ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulChannelID, CLEAR_RX_QUEUE, nullptr, nullptr));
        const size_t nStartsBefore = Sent(kStartFilter).size();
        for (const SFilterCase::SFilter& f : c.vecFilters) {
            AddFilter(f.ulType, f.vecMask, f.vecPattern, f.ulTxFlags);
        }
        EXPECT_EQ(Sent(kStartFilter).size(), nStartsBefore + c.vecFilters.size()) << "every filter goes to the adapter";
        std::vector<Bytes> vecExpected;
        for (size_t n : c.vecPassing) {
            vecExpected.push_back(FrameBytes(kFilterFrames[n].ulId, kFilterFrames[n].vecPayload));
        }
        for (const SFilterFrame& f : kFilterFrames) {
            ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(f.ulId, f.vecPayload, f.b29Bit)));
        }
        EXPECT_EQ(Drain(), vecExpected) << "through the adapter's filters";
        for (const SFilterFrame& f : kFilterFrames) {
            ASSERT_TRUE(m_sim.SendEvent(ucServer, CanEvent(f.b29Bit ? 0x04 : 0x00, FrameBytes(f.ulId, f.vecPayload))));
        }
        EXPECT_EQ(Drain(), vecExpected) << "the library's filters alone";
    }

    // A filter that stops is gone in both.
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulChannelID, CLEAR_MSG_FILTERS, nullptr, nullptr));
    const uint32_t ulFilterID = AddFilter(PASS_FILTER, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8});
    ASSERT_STATUS(STATUS_NOERROR, StopFilter(m_ulChannelID, ulFilterID));
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, StopFilter(m_ulChannelID, ulFilterID));
    ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E8, {0x01})));
    ASSERT_TRUE(m_sim.SendEvent(ucServer, CanEvent(0x00, FrameBytes(0x7E8, {0x01}))));
    EXPECT_TRUE(Drain().empty());
}

// Queues frames of both identifier widths with each form of the adapter's
// transmit confirmation (an event of its own, or in the Write reply): each
// reaches the bus once as written, and the application reads it back as a
// transmitted frame, once, exactly when loopback is on.
void CanTrafficLibTest::WriteInBothConfirmationForms(uint32_t ulLoopback)
{
    for (const bool bConfirmInReply : {false, true}) {
        SCOPED_TRACE(bConfirmInReply ? "confirmed in the reply" : "confirmed by an event");
        m_sim.SetConfirmInWriteReply(bConfirmInReply);
        const size_t nFrom = NextTrafficIndex();
        std::vector<SCanMsg> vecMsgs = {SCanMsg(0x7DF, {0x02, 0x01, 0x00}),
                                        SCanMsg(0x18DB33F1, {0x02, 0x01, 0x0D}, CAN_29BIT_ID), SCanMsg(0x000, {})};
        ASSERT_STATUS(STATUS_NOERROR, Queue(vecMsgs)) << LastError();
        for (const SCanMsg& msg : vecMsgs) {
            const uint32_t ulId = (static_cast<uint32_t>(msg.aucData[0]) << 24) |
                                  (static_cast<uint32_t>(msg.aucData[1]) << 16) |
                                  (static_cast<uint32_t>(msg.aucData[2]) << 8) | msg.aucData[3];
            SCanFrame frame;
            ASSERT_TRUE(m_sim.WaitForCanFrame([&](const SCanFrame& f) { return f.ulId == ulId && f.ucServerId != 0; },
                                              kWaitMs, &frame, nFrom))
                << std::hex << ulId;
            EXPECT_EQ(frame.b29Bit, msg.stMsg.ulTxFlags == CAN_29BIT_ID);
            EXPECT_EQ(frame.vData, Bytes(msg.aucData.begin() + 4, msg.aucData.begin() + msg.stMsg.ulDataSize));
        }
        // The echoes are queued by the receive thread after the frames went out.
        std::vector<Bytes> vecEchoes;
        for (SReadResult result = Read(8, 300); !result.vecMsgs.empty(); result = Read(8, 100)) {
            for (size_t i = 0; i < result.vecMsgs.size() && vecEchoes.size() < vecMsgs.size(); ++i) {
                EXPECT_EQ(result.vecMsgs[i].ulRxStatus & TX_MSG_TYPE, static_cast<uint32_t>(TX_MSG_TYPE));
                EXPECT_EQ(result.vecMsgs[i].ulRxStatus & CAN_29BIT_ID, vecMsgs[vecEchoes.size()].stMsg.ulTxFlags);
                vecEchoes.push_back(result.vecData[i]);
            }
        }
        std::vector<Bytes> vecExpected;
        for (size_t i = 0; ulLoopback != 0 && i < vecMsgs.size(); ++i) {
            vecExpected.push_back(vecMsgs[i].Data());
        }
        EXPECT_EQ(vecEchoes, vecExpected);
        size_t nOnBus = 0;
        for (const SCanFrame& frame : m_sim.CanTraffic()) {
            nOnBus += frame.nIndex >= nFrom && frame.ucServerId != 0 ? 1 : 0;
        }
        EXPECT_EQ(nOnBus, vecMsgs.size()) << "each frame goes out once";
    }
}

TEST_F(CanTrafficLibTest, WritesReachTheBusWithoutEchoesWhileLoopbackIsOff)
{
    ConnectChannel();
    PassAll();
    EXPECT_EQ(GetConfig(kParamLoopback), 0u);
    WriteInBothConfirmationForms(0);
}

TEST_F(CanTrafficLibTest, LoopbackEchoesEachWriteOnce)
{
    ConnectChannel();
    PassAll();
    const int32_t lStatus = SetConfig(kParamLoopback, 1);
    ASSERT_STATUS(STATUS_NOERROR, lStatus) << LastError();
    EXPECT_EQ(GetConfig(kParamLoopback), 1u);
    WriteInBothConfirmationForms(1);
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(kParamLoopback, 0)) << LastError();
    WriteInBothConfirmationForms(0);
}

// Messages the channel cannot send are refused before anything is queued.
TEST_F(CanTrafficLibTest, WritesThatNoCanFrameCarriesAreRefused)
{
    ConnectChannel();
    const struct {
        const char* pszName;
        uint32_t ulProtocolID;
        uint32_t ulDataSize;
        uint32_t ulTxFlags;
        uint32_t ulId;
        int32_t lExpected;
    } kCases[] = {
        {"shorter than an id", CAN, 3, 0, 0x7DF, ERR_INVALID_MSG},
        {"nine data bytes", CAN, 13, 0, 0x7DF, ERR_INVALID_MSG},
        {"11-bit id above 0x7FF", CAN, 4, 0, 0x800, ERR_INVALID_MSG},
        {"29-bit id above 0x1FFFFFFF", CAN, 4, CAN_29BIT_ID, 0x20000000, ERR_INVALID_MSG},
        {"another protocol", ISO15765, 4, 0, 0x7DF, ERR_MSG_PROTOCOL_ID},
    };
    const size_t nFrom = NextTrafficIndex();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::vector<SCanMsg> vecMsgs = {SCanMsg(0x7E0, {0x01}), SCanMsg(c.ulId, {}, c.ulTxFlags)};
        vecMsgs[1].stMsg.ulProtocolID = c.ulProtocolID;
        vecMsgs[1].stMsg.ulDataSize = c.ulDataSize;
        EXPECT_STATUS(c.lExpected, Queue(vecMsgs));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(NextTrafficIndex(), nFrom) << "not even the good first message of a refused batch goes out";
}

// Reads: with and without a time-out, batches smaller than asked for, and
// messages larger than the caller's buffer.
TEST_F(CanTrafficLibTest, ReadsWithTimeOutsPartialBatchesAndSmallBuffers)
{
    ConnectChannel();
    PassAll();
    SReadResult result = Read(4, 0);
    EXPECT_STATUS(ERR_BUFFER_EMPTY, result.lStatus);
    result = Read(4, 30);
    EXPECT_STATUS(ERR_BUFFER_EMPTY, result.lStatus);
    EXPECT_TRUE(result.vecMsgs.empty());

    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E8, {i, 1, 2, 3, 4, 5, 6, 7})));
    }
    // A read that waits for more than came: the three it got, ERR_TIMEOUT.
    result = Read(5, 500);
    EXPECT_STATUS(ERR_TIMEOUT, result.lStatus);
    ASSERT_EQ(result.vecMsgs.size(), 3u);
    for (uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result.vecData[i], FrameBytes(0x7E8, {i, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(result.vecMsgs[i].ulProtocolID, static_cast<uint32_t>(CAN));
        EXPECT_EQ(result.vecMsgs[i].ulRxStatus, 0u);
    }

    // Without a time-out, fewer than asked is no error; a smaller batch
    // leaves the rest for the next read.
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E9, {i})));
    }
    result = Read(2, kWaitMs);
    EXPECT_STATUS(STATUS_NOERROR, result.lStatus);
    ASSERT_EQ(result.vecMsgs.size(), 2u);
    EXPECT_EQ(result.vecData[1], FrameBytes(0x7E9, {1}));
    ASSERT_TRUE(j2534test::WaitFor([&] {
        result = Read(4, 0);
        return !result.vecMsgs.empty();
    }));
    EXPECT_STATUS(STATUS_NOERROR, result.lStatus);
    ASSERT_EQ(result.vecMsgs.size(), 1u);
    EXPECT_EQ(result.vecData[0], FrameBytes(0x7E9, {2}));

    // A buffer smaller than the frame: the frame is taken, cut to the buffer,
    // its full size told; the next frame is the next read's.
    ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7EA, {1, 2, 3, 4, 5, 6, 7, 8})));
    ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7EB, {9})));
    ASSERT_TRUE(j2534test::WaitFor([&] {
        result = Read(1, 0, 6);
        return !result.vecMsgs.empty();
    }));
    EXPECT_STATUS(ERR_BUFFER_TOO_SMALL, result.lStatus);
    ASSERT_EQ(result.vecMsgs.size(), 1u);
    EXPECT_EQ(result.vecMsgs[0].ulDataSize, 12u);
    EXPECT_EQ(result.vecData[0], (Bytes{0, 0, 0x07, 0xEA, 1, 2}));
    result = Read(1, kWaitMs);
    EXPECT_STATUS(STATUS_NOERROR, result.lStatus);
    ASSERT_EQ(result.vecMsgs.size(), 1u);
    EXPECT_EQ(result.vecData[0], FrameBytes(0x7EB, {9}));
}

// A receive queue that overflows keeps the newest frames: the read that
// finds it so answers ERR_BUFFER_OVERFLOW with the oldest frame kept, and
// the rest follow in order.
TEST_F(CanTrafficLibTest, ReceiveQueueOverflowKeepsTheNewestFrames)
{
    constexpr uint16_t kQueueSize = 4128;  // the channel's receive queue, in messages
    constexpr uint16_t kExtra = 8;
    ConnectChannel();
    PassAll();
    for (uint16_t i = 0; i < kQueueSize + kExtra; ++i) {
        ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E8, {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)})));
    }
    // The last event is taken from the link long after the sends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SReadResult result = Read(1, 0);
    EXPECT_STATUS(ERR_BUFFER_OVERFLOW, result.lStatus);
    ASSERT_EQ(result.vecData.size(), 1u);
    EXPECT_EQ(result.vecData[0], FrameBytes(0x7E8, {0, kExtra}));
    result = Read(kQueueSize, 0);
    EXPECT_STATUS(STATUS_NOERROR, result.lStatus);
    ASSERT_EQ(result.vecData.size(), kQueueSize - 1u);
    const uint16_t usLast = kQueueSize + kExtra - 1;
    EXPECT_EQ(result.vecData.back(),
              FrameBytes(0x7E8, {static_cast<uint8_t>(usLast >> 8), static_cast<uint8_t>(usLast)}));
    EXPECT_STATUS(ERR_BUFFER_EMPTY, Read(1, 0).lStatus);
}

// Periodic messages run in the adapter at their interval until stopped or
// cleared; the interval is checked.
TEST_F(CanTrafficLibTest, PeriodicMessagesReachTheBusAtTheirInterval)
{
    ConnectChannel();
    SCanMsg fast(0x7DF, {0x02, 0x3E, 0x00});
    SCanMsg slow(0x18DB33F1, {0x02, 0x3E, 0x80}, CAN_29BIT_ID);
    uint32_t ulBadID = 0;
    EXPECT_STATUS(ERR_INVALID_TIME_INTERVAL, StartPeriodic(m_ulChannelID, &fast.stMsg, &ulBadID, 4));
    EXPECT_STATUS(ERR_INVALID_TIME_INTERVAL, StartPeriodic(m_ulChannelID, &fast.stMsg, &ulBadID, 65536));
    const size_t nFrom = NextTrafficIndex();
    uint32_t ulFastID = 0;
    uint32_t ulSlowID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(m_ulChannelID, &fast.stMsg, &ulFastID, 20)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(m_ulChannelID, &slow.stMsg, &ulSlowID, 100)) << LastError();
    EXPECT_NE(ulFastID, ulSlowID);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Nominally 30 and 6: the bounds allow for a busy machine.
    const size_t nFast = PeriodicCount(0x7DF, nFrom);
    const size_t nSlow = PeriodicCount(0x18DB33F1, nFrom);
    EXPECT_GE(nFast, 8u);
    EXPECT_LE(nFast, 60u);
    EXPECT_GE(nSlow, 2u);
    EXPECT_LE(nSlow, 12u);
    EXPECT_GT(nFast, nSlow);
    SCanFrame frame;
    ASSERT_TRUE(m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.ulId == 0x18DB33F1; }, kWaitMs, &frame, nFrom));
    EXPECT_TRUE(frame.b29Bit);
    EXPECT_EQ(frame.vData, (Bytes{0x02, 0x3E, 0x80}));

    // Stopping one leaves the other running.
    ASSERT_STATUS(STATUS_NOERROR, StopPeriodic(m_ulChannelID, ulFastID)) << LastError();
    EXPECT_STATUS(ERR_INVALID_MSG_ID, StopPeriodic(m_ulChannelID, ulFastID));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t nMark = NextTrafficIndex();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(PeriodicCount(0x7DF, nMark), 0u);
    EXPECT_GE(PeriodicCount(0x18DB33F1, nMark), 1u);
    EXPECT_FALSE(Sent(kStopPeriodic).empty());

    // CLEAR_PERIODIC_MSGS ends the rest, in the adapter too.
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(m_ulChannelID, &fast.stMsg, &ulFastID, 20)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulChannelID, CLEAR_PERIODIC_MSGS, nullptr, nullptr)) << LastError();
    EXPECT_EQ(Sent(kStartPeriodic).size(), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    nMark = NextTrafficIndex();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(PeriodicCount(0x7DF, nMark), 0u);
    EXPECT_EQ(PeriodicCount(0x18DB33F1, nMark), 0u);
    EXPECT_STATUS(ERR_INVALID_MSG_ID, StopPeriodic(m_ulChannelID, ulSlowID));
    EXPECT_GE(Sent(kStopPeriodic).size() + Sent(kStopAllPeriodic).size(), 2u);
}

// GET_CONFIG and SET_CONFIG against the adapter: accepted values go to the
// adapter and are kept; refused ones, by the channel or by the adapter,
// leave the old value.
TEST_F(CanTrafficLibTest, ConfigurationIsKeptOnlyWhenTheAdapterTakesIt)
{
    ConnectChannel();
    EXPECT_EQ(GetConfig(kParamDataRate), 500000u);
    EXPECT_EQ(GetConfig(kParamLoopback), 0u);
    EXPECT_EQ(GetConfig(0x805E), 0u);

    const struct {
        uint32_t ulParameter;
        uint32_t ulValue;
        int32_t lExpected;
    } kRefused[] = {
        {kParamDataRate, 600000, ERR_NOT_SUPPORTED},
        {kParamDataRate, 1000001, ERR_INVALID_IOCTL_VALUE},
        {kParamDataRate, 4, ERR_INVALID_IOCTL_VALUE},
        {kParamLoopback, 2, ERR_INVALID_IOCTL_VALUE},
        {0x805E, 1, ERR_INVALID_IOCTL_VALUE},
        {0x20, 0, ERR_NOT_SUPPORTED},
        {0x10003, 0, ERR_NOT_SUPPORTED},  // only inside the recorder program
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(std::to_string(c.ulParameter) + " = " + std::to_string(c.ulValue));
        m_sim.ClearRequests();
        EXPECT_STATUS(c.lExpected, SetConfig(c.ulParameter, c.ulValue));
        EXPECT_TRUE(Sent(kIoControl).empty()) << "refused before the adapter";
    }
    SCONFIG stConfig{kParamDataRate, 0};
    SCONFIG_LIST stEmpty{0, &stConfig};
    EXPECT_STATUS(ERR_FAILED, Ioctl(m_ulChannelID, GET_CONFIG, &stEmpty, nullptr));
    EXPECT_STATUS(ERR_NULL_PARAMETER, Ioctl(m_ulChannelID, SET_CONFIG, nullptr, nullptr));

    // Values that the adapter refuses are not kept.
    m_sim.AddFault(kvxsim::SFault(SRequestFilter(kIoControl), kvxsim::EFault::ErrorReply, 3));
    EXPECT_NE(SetConfig(kParamDataRate, 125000), STATUS_NOERROR);
    EXPECT_NE(SetConfig(kParamLoopback, 1), STATUS_NOERROR);
    EXPECT_NE(SetConfig(0x805E, 3), STATUS_NOERROR);
    EXPECT_EQ(GetConfig(kParamDataRate), 500000u);
    EXPECT_EQ(GetConfig(kParamLoopback), 0u);
    EXPECT_EQ(GetConfig(0x805E), 0u);
    m_sim.ClearFaults();

    // Values that it takes are sent and kept.
    m_sim.ClearRequests();
    const int32_t lStatus = SetConfig(kParamDataRate, 250000);
    ASSERT_STATUS(STATUS_NOERROR, lStatus) << LastError();
    SRequest request;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kIoControl, CanServer(), 1), kWaitMs, &request));
    EXPECT_EQ(request.vData, (Bytes{1, 0x00, 0x03, 0xD0, 0x90}));
    EXPECT_EQ(GetConfig(kParamDataRate), 250000u);
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(kParamLoopback, 1)) << LastError();
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kIoControl, CanServer(), 2), kWaitMs, &request));
    EXPECT_EQ(request.vData, (Bytes{2, 1}));
    EXPECT_EQ(GetConfig(kParamLoopback), 1u);
}

// CLEAR_RX_QUEUE drops what was read from the bus but not yet by the
// application; CLEAR_TX_QUEUE drops what is queued but not yet sent.
TEST_F(CanTrafficLibTest, ClearingTheQueues)
{
    ConnectChannel();
    PassAll();
    for (uint8_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E8, {i})));
    }
    ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E8, {0xFF})));
    SReadResult result = Read(1, kWaitMs);
    ASSERT_EQ(result.vecMsgs.size(), 1u);
    // The other four came in the same burst; give them time to be queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulChannelID, CLEAR_RX_QUEUE, nullptr, nullptr));
    EXPECT_STATUS(ERR_BUFFER_EMPTY, Read(8, 0).lStatus);

    // Messages queued one call at a time go out as the write pump takes
    // them; those still queued when the queue is cleared never reach the
    // bus, and nothing queued before the clear goes out after a message
    // queued after it.
    const size_t nFrom = NextTrafficIndex();
    for (uint8_t i = 0; i < 8; ++i) {
        std::vector<SCanMsg> vecOne = {SCanMsg(0x7E0, {i})};
        ASSERT_STATUS(STATUS_NOERROR, Queue(vecOne)) << LastError();
    }
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulChannelID, CLEAR_TX_QUEUE, nullptr, nullptr));
    std::vector<SCanMsg> vecAfter = {SCanMsg(0x7E1, {0x01})};
    ASSERT_STATUS(STATUS_NOERROR, Queue(vecAfter));
    ASSERT_TRUE(m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.ulId == 0x7E1; }, kWaitMs, nullptr, nFrom));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Bytes> vecSent;
    bool bAfterSeen = false;
    for (const SCanFrame& frame : m_sim.CanTraffic()) {
        if (frame.nIndex < nFrom) {
            continue;
        }
        if (frame.ulId == 0x7E1) {
            bAfterSeen = true;
        } else if (frame.ulId == 0x7E0) {
            EXPECT_FALSE(bAfterSeen) << "a cleared message went out after a later one";
            vecSent.push_back(frame.vData);
        }
    }
    // In order, each once: a prefix of what was queued.
    for (size_t i = 0; i < vecSent.size(); ++i) {
        EXPECT_EQ(vecSent[i], Bytes{static_cast<uint8_t>(i)});
    }
}

// Frames of a node on another adapter wired to our bus are read; frames
// that another application sends through this adapter come with the
// other-client bit and the CAN channel drops them.
TEST_F(CanTrafficLibTest, FramesOfOtherNodesAndOtherClientsOnTheBus)
{
    ASSERT_TRUE(m_sim.JoinCanPorts(SCanPort(0, 3, 11), SCanPort(1, 6, 14)));
    ASSERT_STATUS(STATUS_NOERROR, ConnectOn(kConnectorJ1962, {3, 11}, 0, 500000, &m_ulChannelID)) << LastError();
    PassAll();
    ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E8, {0x01}, false, SCanPort(1, 6, 14))));
    SReadResult result = Read(1, kWaitMs);
    ASSERT_EQ(result.vecData.size(), 1u);
    EXPECT_EQ(result.vecData[0], FrameBytes(0x7E8, {0x01}));
    // Our frames reach the joined bus.
    const size_t nFrom = NextTrafficIndex();
    std::vector<SCanMsg> vecMsgs = {SCanMsg(0x7E0, {0x02})};
    ASSERT_STATUS(STATUS_NOERROR, Queue(vecMsgs));
    SCanFrame frame;
    ASSERT_TRUE(m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.ulId == 0x7E0; }, kWaitMs, &frame, nFrom));
    EXPECT_EQ(frame.port.ucPinA, 3);

    SCanFrame other = VehicleFrame(0x7E0, {0x03}, false, SCanPort(0, 3, 11));
    other.bOtherClient = true;
    ASSERT_TRUE(m_sim.InjectCanFrame(other));
    ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E8, {0x04}, false, SCanPort(1, 6, 14))));
    const std::vector<Bytes> vecRead = Drain();
    EXPECT_EQ(vecRead, (std::vector<Bytes>{FrameBytes(0x7E8, {0x04})})) << "another client's frame is not read";
    // The same with the bit set by the adapter directly, also on a confirmation.
    ASSERT_TRUE(m_sim.SendEvent(CanServer(), CanEvent(0x43, FrameBytes(0x7E0, {0x05}))));
    ASSERT_TRUE(m_sim.SendEvent(CanServer(), CanEvent(0x40, FrameBytes(0x7E0, {0x06}))));
    ASSERT_TRUE(m_sim.SendEvent(CanServer(), CanEvent(0x00, FrameBytes(0x7E8, {0x07}))));
    const SReadResult last = Read(8, 300);
    EXPECT_EQ(last.vecData, (std::vector<Bytes>{FrameBytes(0x7E8, {0x07})}));
}

// A reader waiting in PassThruReadMsgs holds the API: a disconnect meanwhile
// answers ERR_CONCURRENT_API_CALL and leaves the channel; once the read has
// returned it goes through.
TEST_F(CanTrafficLibTest, DisconnectWhileAReaderWaits)
{
    ConnectChannel();
    PassAll();
    std::atomic<int32_t> lReadStatus{-1};
    std::atomic<uint32_t> ulReadCount{0};
    std::thread reader([&] {
        SCanMsg msg;
        uint32_t ulCount = 1;
        int32_t lStatus = ERR_CONCURRENT_API_CALL;
        // The polling below may hold the API at the moment the read starts.
        while (lStatus == ERR_CONCURRENT_API_CALL) {
            ulCount = 1;
            lStatus = ReadMsgs(m_ulChannelID, &msg.stMsg, &ulCount, 3000);
        }
        lReadStatus = lStatus;
        ulReadCount = ulCount;
    });
    SCONFIG stConfig{kParamDataRate, 0};
    SCONFIG_LIST stList{1, &stConfig};
    const bool bBlocked = j2534test::WaitFor(
        [&] { return Ioctl(m_ulChannelID, GET_CONFIG, &stList, nullptr) == ERR_CONCURRENT_API_CALL; }, kWaitMs);
    EXPECT_TRUE(bBlocked) << "the reader holds the API while it waits";
    if (bBlocked) {
        EXPECT_STATUS(ERR_CONCURRENT_API_CALL, Disconnect(m_ulChannelID));
    }
    // A frame ends the wait.
    ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E8, {0x01})));
    reader.join();
    EXPECT_STATUS(STATUS_NOERROR, lReadStatus.load());
    EXPECT_EQ(ulReadCount.load(), 1u);
    ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID)) << LastError();
    uint32_t ulCount = 1;
    SCanMsg msg;
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, ReadMsgs(m_ulChannelID, &msg.stMsg, &ulCount, 0));
}

// The adapter goes away while frames flow both ways and a reader waits: the
// reader comes back, and every call then answers ERR_DEVICE_NOT_CONNECTED.
void CanTrafficLibTest::LoseAdapterDuringTraffic(bool bDisconnectEvent)
{
    ConnectChannel();
    PassAll();
    SCanMsg periodic(0x7DF, {0x02, 0x3E, 0x00});
    uint32_t ulPeriodicID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(m_ulChannelID, &periodic.stMsg, &ulPeriodicID, 10));
    m_sim.SetCanNode([](const SCanFrame& frame) {
        std::vector<SCanFrame> vecAnswer;
        if (frame.ulId == 0x7DF) {
            vecAnswer.push_back(VehicleFrame(0x7E8, {0x02, 0x7E, 0x00}));
        }
        return vecAnswer;
    });
    std::atomic<int32_t> lLast{-1};
    std::atomic<uint32_t> ulFrames{0};
    std::thread reader([&] {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < tEnd) {
            std::array<SCanMsg, 8> aMsgs;
            std::array<PASSTHRU_MSG, 8> aRaw{};
            for (size_t i = 0; i < aMsgs.size(); ++i) {
                aRaw[i] = aMsgs[i].stMsg;
            }
            uint32_t ulCount = 8;
            const int32_t lStatus = ReadMsgs(m_ulChannelID, aRaw.data(), &ulCount, 50);
            ulFrames += ulCount;
            lLast = lStatus;
            if (lStatus == ERR_DEVICE_NOT_CONNECTED) {
                return;
            }
        }
    });
    const bool bFlowing = j2534test::WaitFor([&] { return ulFrames.load() >= 10; }, kWaitMs);
    EXPECT_TRUE(bFlowing) << "the node's answers are read";
    if (bDisconnectEvent) {
        EXPECT_TRUE(m_sim.SendDisconnect());
    } else {
        EXPECT_TRUE(m_sim.DropConnection());
    }
    reader.join();
    m_sim.SetCanNode(nullptr);
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, lLast.load());
    std::vector<SCanMsg> vecMsgs = {SCanMsg(0x7E0, {0x01})};
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, Queue(vecMsgs));
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, StopPeriodic(m_ulChannelID, ulPeriodicID));
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, Disconnect(m_ulChannelID));
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, Export<FnClose>("PassThruClose")(m_ulDeviceID));
    m_ulDeviceID = 0;
}

TEST_F(CanTrafficLibTest, AdapterDisconnectEventDuringTraffic)
{
    LoseAdapterDuringTraffic(true);
}

TEST_F(CanTrafficLibTest, ConnectionDroppedDuringTraffic)
{
    LoseAdapterDuringTraffic(false);
}

// Receive events whose sizes lie are dropped; the frames after them are read
// and the adapter stays connected.
TEST_F(CanTrafficLibTest, MalformedReceiveEventsAreDroppedWithoutHarm)
{
    ConnectChannel();
    PassAll();
    const uint8_t ucServer = CanServer();
    const uint8_t ucClient = m_sim.ClientId();
    const std::vector<std::pair<const char*, Bytes>> kEvents = {
        {"empty record", {0x01}},
        {"head cut", {0x01, 0x00, 0x00, 0x00}},
        {"frame shorter than an id", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xE8}},
        {"nine data bytes", {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"segment of an event never opened", {0x03, 0x77, 0x00, 0x00, 0x00, 0x00, 0x07, 0xE8}},
        {"opening that promises 4 GB", {0x02, 0x55, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"segment past the promised length",
         {0x03, 0x55, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"opening that promises 2 bytes", {0x02, 0x56, 0x00, 0x00, 0x00, 0x02}},
        {"segment longer than promised", {0x03, 0x56, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0xE8, 0x01}},
        {"unknown record", {0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xE8}},
    };
    for (const auto& event : kEvents) {
        SCOPED_TRACE(event.first);
        ASSERT_TRUE(m_sim.SendMessage(kReceiveEvent, 0, ucServer, ucClient, event.second));
    }
    // Events are handled in order: once this one is read, the bad ones were seen.
    ASSERT_TRUE(m_sim.SendEvent(ucServer, CanEvent(0x00, FrameBytes(0x7E8, {0x02, 0x41, 0x00}))));
    const std::vector<Bytes> vecRead = Drain(300);
    EXPECT_EQ(vecRead, (std::vector<Bytes>{FrameBytes(0x7E8, {0x02, 0x41, 0x00})}));
    // The link and the channel go on.
    ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(0x7E9, {0x01})));
    const SReadResult result = Read(1, kWaitMs);
    EXPECT_STATUS(STATUS_NOERROR, result.lStatus);
    std::vector<SCanMsg> vecMsgs = {SCanMsg(0x7E0, {0x01})};
    EXPECT_STATUS(STATUS_NOERROR, Queue(vecMsgs));
    EXPECT_TRUE(m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.ulId == 0x7E0; }, kWaitMs));
}

}  // namespace
