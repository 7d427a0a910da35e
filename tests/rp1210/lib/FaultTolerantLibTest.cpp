// Fault-tolerant CAN clients through the loaded library against the
// simulator: an "FTCAN" client's frames both ways on the bus of pins 1 and 9
// and its CAN filters, a UDS exchange of an "FTCAN:Protocol=ISO15765" client
// (sent without the padding flag) and the raw single frames it reads through
// a pass filter, the message-receive switch of both, and what an
// application's RP1210_Ioctl reaches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "platform/Time.h"
#include "rp1210/RP1210Codes.h"
#include "sim/UdsNode.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SCanFrame;
using kvxsim::SCanPort;

using namespace fleetbridgelibtest::command;

constexpr int16_t kReceiveSwitch = 18;  // Set_Message_Receive
constexpr int32_t kGetConfig = 1;       // GET_CONFIG
constexpr int32_t kSetConfig = 2;       // SET_CONFIG
constexpr int32_t kReadStats = 0x10000;
constexpr uint32_t kDataRate = 0x01;   // DATA_RATE
constexpr uint32_t kBlockSize = 0x1E;  // ISO15765_BS
constexpr uint32_t kWftMax = 0x25;     // ISO15765_WFT_MAX

constexpr const char* kFtCan = "FTCAN";
constexpr const char* kFtIso = "FTCAN:Protocol=ISO15765";
constexpr size_t kTimeStampSize = 4;

constexpr uint32_t kTester = 0x7E0;
constexpr uint32_t kEcu = 0x7E8;
constexpr uint32_t kRawId = 0x7E9;  // a node without flow control: raw single frames

const SCanPort kFtBus(0, 1, 9);      // fault-tolerant channel 1
const SCanPort kDualWire(0, 6, 14);  // CAN channel 1: another bus

bool IsClientId(int16_t nResult)
{
    return nResult >= 0 && nResult < 128;
}

Bytes Id(uint32_t ulId)
{
    return {static_cast<uint8_t>(ulId >> 24), static_cast<uint8_t>(ulId >> 16), static_cast<uint8_t>(ulId >> 8),
            static_cast<uint8_t>(ulId)};
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 9-byte CAN filter record of command 5: type, mask, pattern.
Bytes CanFilterRecord(uint8_t ucType, uint32_t ulMask, uint32_t ulPattern)
{
    return Cat(Cat({ucType}, Id(ulMask)), Id(ulPattern));
}
// A 13-byte flow-control entry: receive on the engine controller's id, flow
// control on the tester's, block size and STmin.
Bytes FlowControlEntry13()
{
    return Cat(Cat(Cat({0x00}, Id(kEcu)), Cat({0x00}, Id(kTester))), {0x00, 0, 0});
}
// A pass entry of command 9: type 0, mask, pattern.
Bytes PassEntry(uint32_t ulPattern)
{
    return Cat(Cat(Cat({0x00}, Id(0xFFFFFFFF)), Cat({0x00}, Id(ulPattern))), {0x00});
}
// An ISO 15765 read record after its time stamp (echo off): indication,
// type 0, identifier, extended address, payload.
Bytes IsoBody(uint8_t ucIndication, uint32_t ulId, const Bytes& vecPayload)
{
    return Cat(Cat({ucIndication, 0x00}, Id(ulId)), Cat({0x00}, vecPayload));
}

SCanFrame NodeFrame(const SCanPort& port, uint32_t ulId, Bytes vecData)
{
    SCanFrame frame;
    frame.port = port;
    frame.ulId = ulId;
    frame.vData = std::move(vecData);
    return frame;
}

// A parameter list as an application lays it out: 12 bytes, the count at
// offset 0 and the pointer to the 8-byte entries at offset 4.
class CConfigList {
public:
    CConfigList(uint32_t ulParameter, uint32_t ulValue) : m_aulEntry{ulParameter, ulValue}
    {
        const uint32_t ulCount = 1;
        uint32_t* pEntry = m_aulEntry;
        std::memcpy(m_aucList, &ulCount, sizeof(ulCount));
        std::memcpy(m_aucList + 4, &pEntry, sizeof(pEntry));
    }
    void* List() { return m_aucList; }
    uint32_t Value() const { return m_aulEntry[1]; }

private:
    uint32_t m_aulEntry[2];
    uint8_t m_aucList[12] = {};
};

class FaultTolerantLib : public fleetbridgelibtest::FleetbridgeLibFixture {
protected:
    void SetUp() override
    {
        FleetbridgeLibFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_sim.SetUdsNode();
    }

    int16_t ConnectClient(const char* pszProtocol)
    {
        const int16_t nClient = Connect(pszProtocol);
        EXPECT_TRUE(IsClientId(nClient)) << pszProtocol << ": " << nClient;
        return nClient;
    }
    int16_t Command(int16_t nCommand, int16_t nClient, Bytes vecBytes)
    {
        return SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()),
                           static_cast<int16_t>(vecBytes.size()));
    }
    int16_t Send(int16_t nClient, Bytes vecMessage)
    {
        return SendMessage(nClient, reinterpret_cast<char*>(vecMessage.data()), static_cast<int16_t>(vecMessage.size()),
                           0, 0);
    }
    // Reads until nCount records came or the wait ran out; each record
    // without its time stamp.
    std::vector<Bytes> Read(int16_t nClient, size_t nCount, uint32_t ulWaitMs = 10000)
    {
        std::vector<Bytes> vecRecords;
        devicetest::WaitUntil(
            [&]() {
                std::vector<char> vBuffer(4096);
                const int16_t nRead = ReadMessage(nClient, vBuffer.data(), static_cast<int16_t>(vBuffer.size()), 0);
                if (nRead > static_cast<int16_t>(kTimeStampSize)) {
                    vecRecords.emplace_back(vBuffer.begin() + kTimeStampSize, vBuffer.begin() + nRead);
                } else {
                    EXPECT_GE(nRead, 0) << "a read failed";
                }
                return vecRecords.size() >= nCount;
            },
            ulWaitMs);
        return vecRecords;
    }
    size_t NextTrafficIndex() const
    {
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }
    // The next frame that the adapter sent on the fault-tolerant bus from
    // traffic index nFrom on with identifier ulId.
    bool AdapterFrame(uint32_t ulId, size_t nFrom, SCanFrame* pFrame)
    {
        return m_sim.WaitForCanFrame(
            [ulId](const SCanFrame& f) {
                return f.ucServerId != 0 && f.ulId == ulId && f.port.ucPinA == kFtBus.ucPinA &&
                       f.port.ucPinB == kFtBus.ucPinB;
            },
            10000, pFrame, nFrom);
    }
};

}  // namespace

// "FTCAN" sends 11- and 29-bit frames on the bus of pins 1 and 9, and reads
// back what its CAN filter passes from that bus alone.
TEST_F(FaultTolerantLib, FramesBothWaysAndFiltersOnTheFaultTolerantBus)
{
    const int16_t nClient = ConnectClient(kFtCan);
    ASSERT_TRUE(IsClientId(nClient));
    struct SSend {
        Bytes vecMessage;
        uint32_t ulId;
        bool b29Bit;
        Bytes vecData;
    };
    for (const SSend& s : {SSend{{0x00, 0x07, 0xDF, 0x02, 0x01, 0x00}, 0x7DF, false, {0x02, 0x01, 0x00}},
                           SSend{{0x01, 0x18, 0xDB, 0x33, 0xF1, 0x3E}, 0x18DB33F1, true, {0x3E}}}) {
        const size_t nFrom = NextTrafficIndex();
        ASSERT_EQ(Send(nClient, s.vecMessage), RP1210_NO_ERRORS);
        SCanFrame frame;
        ASSERT_TRUE(AdapterFrame(s.ulId, nFrom, &frame)) << std::hex << s.ulId;
        EXPECT_EQ(frame.b29Bit, s.b29Bit);
        EXPECT_EQ(frame.vData, s.vecData);
    }

    ASSERT_EQ(Command(kCanFilters, nClient, CanFilterRecord(0, 0x7FF, kEcu)), RP1210_NO_ERRORS);
    ASSERT_TRUE(m_sim.InjectCanFrame(NodeFrame(kFtBus, kRawId, {0x01})));      // not passed
    ASSERT_TRUE(m_sim.InjectCanFrame(NodeFrame(kDualWire, kEcu, {0x02})));     // another bus
    ASSERT_TRUE(m_sim.InjectCanFrame(NodeFrame(kFtBus, kEcu, {0x03, 0x41})));  // passed
    std::vector<Bytes> vecRecords = Read(nClient, 1);
    ASSERT_EQ(vecRecords.size(), 1u);
    EXPECT_EQ(vecRecords[0], (Bytes{0x00, 0x07, 0xE8, 0x03, 0x41}));
    EXPECT_TRUE(Read(nClient, 1, 300).empty()) << "nothing else passed";
}

// A UDS request and its multi-frame answer over the fault-tolerant bus: the
// adapter sends the request unpadded (the channel gives no padding flag),
// and the client reads the confirmation, the first-frame indication and the
// whole answer that command 9's pass entry lets in. A raw single frame that
// command 9 passes is read as an ISO 15765 record.
TEST_F(FaultTolerantLib, UdsExchangeWithoutPaddingAndRawSingleFrames)
{
    const int16_t nClient = ConnectClient(kFtIso);
    ASSERT_TRUE(IsClientId(nClient));
    ASSERT_EQ(Command(kFlowControl, nClient, FlowControlEntry13()), RP1210_NO_ERRORS);
    // The engine controller's complete answers and the raw node's frames.
    ASSERT_EQ(Command(kPassFilters, nClient, Cat(PassEntry(kEcu), PassEntry(kRawId))), RP1210_NO_ERRORS);

    const size_t nFrom = NextTrafficIndex();
    Bytes vecRequest = Cat(Cat({0x00}, Id(kTester)), {0x00, 0x22, 0xF1, 0x90});
    ASSERT_EQ(Send(nClient, vecRequest), RP1210_NO_ERRORS);
    SCanFrame frame;
    ASSERT_TRUE(AdapterFrame(kTester, nFrom, &frame));
    EXPECT_EQ(frame.vData, (Bytes{0x03, 0x22, 0xF1, 0x90})) << "a single frame without padding";

    const std::vector<Bytes> vecRecords = Read(nClient, 3);
    ASSERT_EQ(vecRecords.size(), 3u);
    EXPECT_EQ(vecRecords[0], IsoBody(1, kTester, {0x00})) << "the confirmation";
    EXPECT_EQ(vecRecords[1], IsoBody(2, kEcu, {})) << "the first-frame indication";
    const std::string strVin = kvxsim::CUdsNode::kVin;
    EXPECT_EQ(vecRecords[2], IsoBody(0, kEcu, Cat({0x62, 0xF1, 0x90}, Bytes(strVin.begin(), strVin.end()))));

    ASSERT_TRUE(m_sim.InjectCanFrame(NodeFrame(kFtBus, kRawId, {0x02, 0x7E, 0x00, 0xAA})));
    const std::vector<Bytes> vecRaw = Read(nClient, 1);
    ASSERT_EQ(vecRaw.size(), 1u);
    EXPECT_EQ(vecRaw[0], IsoBody(0, kRawId, {0x7E, 0x00}));
}

// Command 18 stops the delivery of received messages and starts it again,
// on both kinds of client.
TEST_F(FaultTolerantLib, ReceiveSwitchStopsAndRestartsDelivery)
{
    struct SKind {
        const char* pszProtocol;
        int16_t nFilterCommand;
        Bytes vecFilter;
        Bytes vecFrame;   // a frame of kRawId on the bus
        Bytes vecRecord;  // its read record after the time stamp
    };
    const SKind aKinds[] = {
        {kFtCan,
         kCanFilters,
         CanFilterRecord(0, 0x7FF, kRawId),
         {0x02, 0x7E, 0x00},
         {0x00, 0x07, 0xE9, 0x02, 0x7E, 0x00}},
        {kFtIso, kPassFilters, PassEntry(kRawId), {0x02, 0x7E, 0x00}, IsoBody(0, kRawId, {0x7E, 0x00})},
    };
    for (const SKind& kind : aKinds) {
        SCOPED_TRACE(kind.pszProtocol);
        const int16_t nClient = ConnectClient(kind.pszProtocol);
        ASSERT_TRUE(IsClientId(nClient));
        ASSERT_EQ(Command(kind.nFilterCommand, nClient, kind.vecFilter), RP1210_NO_ERRORS);
        ASSERT_EQ(Command(kReceiveSwitch, nClient, {0}), RP1210_NO_ERRORS);
        ASSERT_TRUE(m_sim.InjectCanFrame(NodeFrame(kFtBus, kRawId, kind.vecFrame)));
        // The frame has reached the adapter's servers once a later one is
        // on the bus; switched off, the client reads neither.
        ASSERT_TRUE(m_sim.InjectCanFrame(NodeFrame(kFtBus, 0x123, {0x00})));
        plat::SleepMs(300);
        EXPECT_TRUE(Read(nClient, 1, 300).empty()) << "delivery stopped";

        ASSERT_EQ(Command(kReceiveSwitch, nClient, {1}), RP1210_NO_ERRORS);
        ASSERT_TRUE(m_sim.InjectCanFrame(NodeFrame(kFtBus, kRawId, kind.vecFrame)));
        const std::vector<Bytes> vecRecords = Read(nClient, 1);
        ASSERT_EQ(vecRecords.size(), 1u) << "delivery restarted";
        EXPECT_EQ(vecRecords[0], kind.vecRecord);
        EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
}

// An application's RP1210_Ioctl: the fault-tolerant ISO 15765 client serves
// ISO15765_WFT_MAX alone, the fault-tolerant CAN client nothing (no bus
// statistics either).
TEST_F(FaultTolerantLib, ApplicationIoctlReachesTheWaitFrameLimitOnly)
{
    const int16_t nIso = ConnectClient(kFtIso);
    const int16_t nCan = ConnectClient(kFtCan);
    ASSERT_FALSE(HasFailure());
    struct SCase {
        int16_t nClient;
        int32_t nIoctlID;
        uint32_t ulParameter;
        int16_t nResult;
    };
    const SCase aCases[] = {
        {nIso, kSetConfig, kWftMax, RP1210_NO_ERRORS},
        {nIso, kSetConfig, kBlockSize, ERR_COMMAND_NOT_SUPPORTED},
        {nIso, kGetConfig, kBlockSize, ERR_COMMAND_NOT_SUPPORTED},
        {nIso, kReadStats, 1, ERR_COMMAND_NOT_SUPPORTED},
        {nCan, kGetConfig, kDataRate, ERR_COMMAND_NOT_SUPPORTED},
        {nCan, kReadStats, 1, ERR_COMMAND_NOT_SUPPORTED},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(testing::Message() << "client " << c.nClient << " ioctl " << c.nIoctlID << " parameter "
                                        << c.ulParameter);
        CConfigList list(c.ulParameter, 3);
        EXPECT_EQ(Ioctl(c.nClient, c.nIoctlID, list.List(), nullptr), c.nResult);
    }
    CConfigList read(kWftMax, 0xDEADBEEF);
    ASSERT_EQ(Ioctl(nIso, kGetConfig, read.List(), nullptr), RP1210_NO_ERRORS);
    EXPECT_EQ(read.Value(), 3u);
}
