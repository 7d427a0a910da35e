// Single-wire CAN and single-wire ISO 15765 clients through the loaded
// library against the simulator's single-wire bus (pin 1) and its scripted
// engine controller: frames both ways with and without echo, the CAN
// filters and broadcast list, a UDS exchange with both flow-control entry
// forms and the transmit-done records, raw single frames through a pass
// filter, the one parameter an application reaches, and the receive switch.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "platform/Time.h"
#include "rp1210/RP1210Codes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SCanFrame;
using kvxsim::SCanPort;

using namespace fleetbridgelibtest::command;

constexpr int16_t kMessageReceive = 18;  // Set_Message_Receive
constexpr int32_t kGetConfig = 1;        // GET_CONFIG
constexpr int32_t kSetConfig = 2;        // SET_CONFIG
constexpr uint32_t kBlockSize = 0x1E;    // ISO15765_BS
constexpr uint32_t kWftMax = 0x25;       // ISO15765_WFT_MAX

constexpr uint32_t kTester = 0x7E0;
constexpr uint32_t kEcu = 0x7E8;
constexpr uint32_t kRawId = 0x7E9;  // a node without flow control: raw single frames only

// Read-record indications.
constexpr uint8_t kComplete = 0;
constexpr uint8_t kConfirmation = 1;

const SCanPort kSingleWire(0, 1, 0);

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

// A 9-byte CAN filter record of command 5: type, mask, header.
Bytes CanRecord(uint8_t ucType, uint32_t ulMask, uint32_t ulHeader)
{
    return Cat(Cat({ucType}, Id(ulMask)), Id(ulHeader));
}
// Flow-control entries: receive on the engine controller's id, flow control
// on the tester's, BS and STmin; the 15-byte form adds STMIN_TX and is the
// one whose timing values the channel takes.
Bytes FlowControlEntry13(uint8_t ucBlockSize, uint8_t ucSTmin)
{
    return Cat(Cat(Cat({0x00}, Id(kEcu)), Cat({0x00}, Id(kTester))), {0x00, ucBlockSize, ucSTmin});
}
Bytes FlowControlEntry15(uint8_t ucBlockSize, uint8_t ucSTmin, uint16_t usSTminTx)
{
    return Cat(FlowControlEntry13(ucBlockSize, ucSTmin),
               {static_cast<uint8_t>(usSTminTx >> 8), static_cast<uint8_t>(usSTminTx)});
}
// A pass entry of command 9: type 0, mask, its extended address, pattern, its extended address.
Bytes PassEntry(uint32_t ulMask, uint32_t ulPattern)
{
    return Cat(Cat(Cat({0x00}, Id(ulMask)), Cat({0x00}, Id(ulPattern))), {0x00});
}
// A single-wire ISO 15765 read record after its time stamp, echo off:
// indication, type 0, identifier, the filler (a copy of the first data byte
// of the message), payload.
Bytes Body(uint8_t ucIndication, uint32_t ulId, uint8_t ucFiller, const Bytes& vecPayload)
{
    return Cat(Cat({ucIndication, 0x00}, Id(ulId)), Cat({ucFiller}, vecPayload));
}

// An SCONFIG_LIST as an application lays it out: the count, then the
// 64-bit pointer to parameter/value pairs.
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

class SingleWireLib : public fleetbridgelibtest::FleetbridgeLibFixture {
protected:
    void SetUp() override
    {
        FleetbridgeLibFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_sim.SetUdsNode();
    }

    int16_t Command(int16_t nCommand, int16_t nClient, Bytes vecBytes)
    {
        return SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()),
                           static_cast<int16_t>(vecBytes.size()));
    }
    int16_t Send(int16_t nClient, Bytes vecRecord)
    {
        return SendMessage(nClient, reinterpret_cast<char*>(vecRecord.data()), static_cast<int16_t>(vecRecord.size()),
                           0, 0);
    }
    // An ISO 15765 request in the send layout: type 0, the tester's id, a
    // filler byte, the payload.
    int16_t SendRequest(int16_t nClient, const Bytes& vecPayload)
    {
        return Send(nClient, Cat(Cat({0x00}, Id(kTester)), Cat({0x00}, vecPayload)));
    }
    // Reads until nCount records came or the wait ran out; each record
    // without its time stamp.
    std::vector<Bytes> Read(int16_t nClient, size_t nCount)
    {
        std::vector<Bytes> vecRecords;
        devicetest::WaitUntil(
            [&]() {
                std::vector<char> vBuffer(4200);
                const int16_t nRead = ReadMessage(nClient, vBuffer.data(), static_cast<int16_t>(vBuffer.size()), 0);
                if (nRead >= 4) {
                    vecRecords.emplace_back(vBuffer.begin() + 4, vBuffer.begin() + nRead);
                } else {
                    EXPECT_GE(nRead, 0) << "a read failed";
                }
                return vecRecords.size() >= nCount;
            },
            10000);
        return vecRecords;
    }
    // What waits now, after the adapter has had its time (nothing is expected).
    size_t CountQueued(int16_t nClient)
    {
        plat::SleepMs(300);
        size_t nCount = 0;
        std::vector<char> vBuffer(4200);
        while (ReadMessage(nClient, vBuffer.data(), static_cast<int16_t>(vBuffer.size()), 0) > 0) {
            ++nCount;
        }
        return nCount;
    }
    bool Inject(uint32_t ulId, bool b29Bit, const Bytes& vecData)
    {
        SCanFrame frame;
        frame.port = kSingleWire;
        frame.ulId = ulId;
        frame.b29Bit = b29Bit;
        frame.vData = vecData;
        return m_sim.InjectCanFrame(frame);
    }
    size_t NextTrafficIndex() const
    {
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }
    // A single-wire ISO 15765 client with a flow-control entry and a pass
    // filter on the engine controller's answers.
    int16_t ConnectIsoClient(const Bytes& vecFlowControl)
    {
        const int16_t nClient = Connect("SWCAN:Protocol=ISO15765");
        EXPECT_TRUE(IsClientId(nClient)) << nClient;
        if (IsClientId(nClient)) {
            EXPECT_EQ(Command(kFlowControl, nClient, vecFlowControl), RP1210_NO_ERRORS);
            EXPECT_EQ(Command(kPassFilters, nClient, PassEntry(0xFFFFFFFF, kEcu)), RP1210_NO_ERRORS);
        }
        return nClient;
    }
};

}  // namespace

// 11- and 29-bit frames go on the single-wire bus; the node's frames that a
// command-5 record passes are read in the CAN layout, with the echo byte
// and the own frames' echoes while echo is on.
TEST_F(SingleWireLib, CanFramesBothWaysThroughItsFiltersWithAndWithoutEcho)
{
    const int16_t nClient = Connect("SWCAN");
    ASSERT_TRUE(IsClientId(nClient)) << nClient;
    ASSERT_EQ(Command(kCanFilters, nClient, Cat(CanRecord(0, 0x7FF, kEcu), CanRecord(1, 0x1FFFFFFF, 0x18DAF110))),
              RP1210_NO_ERRORS);
    struct SCase {
        bool bEcho;
        Bytes vecSend;
        uint32_t ulSentId;
        bool b29Bit;
        Bytes vecSentData;
    };
    const SCase aCases[] = {
        {false, {0x00, 0x06, 0x41, 0x02, 0x01, 0x0C}, 0x641, false, {0x02, 0x01, 0x0C}},
        {true, {0x01, 0x18, 0xEF, 0x12, 0x34, 0x03}, 0x18EF1234, true, {0x03}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.bEcho ? "echo on" : "echo off");
        ASSERT_EQ(Command(kEcho, nClient, {static_cast<uint8_t>(c.bEcho ? 1 : 0)}), RP1210_NO_ERRORS);
        const size_t nFrom = NextTrafficIndex();
        ASSERT_EQ(Send(nClient, c.vecSend), RP1210_NO_ERRORS);
        SCanFrame frame;
        ASSERT_TRUE(
            m_sim.WaitForCanFrame([&](const SCanFrame& f) { return f.ulId == c.ulSentId; }, 5000, &frame, nFrom));
        EXPECT_EQ(frame.port.ucPinA, 1) << "the single-wire bus";
        EXPECT_EQ(frame.b29Bit, c.b29Bit);
        EXPECT_EQ(frame.vData, c.vecSentData);
        const Bytes vecEcho = c.bEcho ? Bytes{1} : Bytes{};
        const Bytes vecReceived = c.bEcho ? Bytes{0} : Bytes{};
        std::vector<Bytes> vecExpected;
        if (c.bEcho) {
            vecExpected.push_back(Cat(vecEcho, c.vecSend));
        }
        ASSERT_TRUE(Inject(kRawId, false, {0x01}));  // passes no record
        ASSERT_TRUE(Inject(kEcu, false, {0x03, 0x41, 0x0C, 0x00}));
        ASSERT_TRUE(Inject(0x18DAF110, true, {0x02, 0x50}));
        vecExpected.push_back(Cat(vecReceived, {0x00, 0x07, 0xE8, 0x03, 0x41, 0x0C, 0x00}));
        vecExpected.push_back(Cat(vecReceived, {0x01, 0x18, 0xDA, 0xF1, 0x10, 0x02, 0x50}));
        EXPECT_EQ(Read(nClient, vecExpected.size()), vecExpected);
        EXPECT_EQ(CountQueued(nClient), 0u);
    }
}

// A broadcast message of command 21 goes on the single-wire bus at its
// interval until the list is destroyed.
TEST_F(SingleWireLib, BroadcastListRunsOnTheSingleWireBus)
{
    const int16_t nClient = Connect("SWCAN");
    ASSERT_TRUE(IsClientId(nClient)) << nClient;
    const size_t nStart = NextTrafficIndex();
    Bytes vecAdd = {1, 0x32, 0x00, 0x05, 0x00, 0x00, 0x01, 0x00, 0x01, 0x3E};
    ASSERT_EQ(Command(kCanBroadcast, nClient, vecAdd), RP1210_NO_ERRORS);
    size_t nFrom = nStart;
    for (int i = 0; i < 3; ++i) {
        SCanFrame frame;
        ASSERT_TRUE(m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.bPeriodic && f.ulId == 0x100; }, 5000,
                                          &frame, nFrom));
        EXPECT_EQ(frame.port.ucPinA, 1);
        EXPECT_EQ(frame.vData, (Bytes{0x01, 0x3E}));
        nFrom = frame.nIndex + 1;
    }
    ASSERT_EQ(Command(kCanBroadcast, nClient, {3}), RP1210_NO_ERRORS);
    const size_t nAfter = NextTrafficIndex();
    plat::SleepMs(300);
    for (const SCanFrame& f : m_sim.CanTraffic()) {
        EXPECT_FALSE(f.nIndex >= nAfter && f.bPeriodic) << "a periodic frame after the list went";
    }
}

// A UDS exchange on the single-wire bus with each flow-control entry form: a
// ten-byte request (two frames) reads its transmit-done record and the
// answer; with echo on the echo record comes before the 13-byte
// transmit-done record. The 15-byte entry also sets the wait-frame limit.
TEST_F(SingleWireLib, UdsExchangeWithBothFlowControlFormsAndTheTransmitDoneRecords)
{
    struct SForm {
        const char* pszName;
        Bytes vecEntry;
        uint32_t ulWftMax;
    };
    for (const SForm& form : {SForm{"13-byte entry", FlowControlEntry13(2, 1), 0},
                              SForm{"15-byte entry", FlowControlEntry15(2, 1, 5), 5}}) {
        SCOPED_TRACE(form.pszName);
        const int16_t nClient = ConnectIsoClient(form.vecEntry);
        ASSERT_FALSE(HasFailure());
        CConfigList wft(kWftMax, 0xDEAD);
        ASSERT_EQ(Ioctl(nClient, kGetConfig, wft.List(), nullptr), RP1210_NO_ERRORS);
        EXPECT_EQ(wft.Value(), form.ulWftMax);

        const Bytes vecRequest = {0x2E, 0xF1, 0x99, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        ASSERT_EQ(SendRequest(nClient, vecRequest), RP1210_NO_ERRORS);
        std::vector<Bytes> vecRecords = Read(nClient, 2);
        ASSERT_EQ(vecRecords.size(), 2u);
        // The adapter reports the transmission by the address alone: no data
        // byte for the filler to copy.
        EXPECT_EQ(vecRecords[0], Body(kConfirmation, kTester, 0x00, {0x00})) << "the 12-byte transmit-done record";
        EXPECT_EQ(vecRecords[1], Body(kComplete, kEcu, 0x6E, {0x6E, 0xF1, 0x99}));

        ASSERT_EQ(Command(kEcho, nClient, {1}), RP1210_NO_ERRORS);
        ASSERT_EQ(SendRequest(nClient, {0x3E, 0x00}), RP1210_NO_ERRORS);
        vecRecords = Read(nClient, 3);
        ASSERT_EQ(vecRecords.size(), 3u);
        EXPECT_EQ(vecRecords[0], Cat({1}, Body(kComplete, kTester, 0x3E, {0x3E, 0x00}))) << "the echo record";
        EXPECT_EQ(vecRecords[1], Cat({0}, Body(kConfirmation, kTester, 0x3E, {0x00})))
            << "the 13-byte transmit-done record";
        EXPECT_EQ(vecRecords[2], Cat({0}, Body(kComplete, kEcu, 0x7E, {0x7E, 0x00})));
        EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
}

// A node's raw single frame that a command-9 pass entry lets through reads
// as an ISO 15765 record of its payload; a frame that is no single frame is
// dropped.
TEST_F(SingleWireLib, RawSingleFrameThroughAPassFilterReadsAsAMessage)
{
    const int16_t nClient = Connect("SWCAN:Protocol=ISO15765");
    ASSERT_TRUE(IsClientId(nClient)) << nClient;
    ASSERT_EQ(Command(kPassFilters, nClient, PassEntry(0xFFFFFFFF, kRawId)), RP1210_NO_ERRORS);
    ASSERT_TRUE(Inject(kRawId, false, {0x09, 0x50, 0x03}));  // no single frame
    ASSERT_TRUE(Inject(kRawId, false, {0x02, 0x50, 0x03, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    const std::vector<Bytes> vecRecords = Read(nClient, 1);
    ASSERT_EQ(vecRecords.size(), 1u);
    EXPECT_EQ(vecRecords[0], Body(kComplete, kRawId, 0x50, {0x50, 0x03}));
    EXPECT_EQ(CountQueued(nClient), 0u);
}

// RP1210_Ioctl reaches ISO15765_WFT_MAX of a single-wire ISO 15765 client
// and nothing else, and nothing at all of a single-wire CAN client.
TEST_F(SingleWireLib, AnApplicationReachesTheWaitFrameLimitOnly)
{
    const int16_t nIso = Connect("SWCAN:Protocol=ISO15765");
    const int16_t nCan = Connect("SWCAN");
    ASSERT_TRUE(IsClientId(nIso) && IsClientId(nCan)) << nIso << " " << nCan;
    struct SCase {
        int16_t nClient;
        int32_t nIoctlID;
        uint32_t ulParameter;
        int16_t nResult;
    };
    const SCase aCases[] = {
        {nIso, kSetConfig, kWftMax, RP1210_NO_ERRORS},
        {nIso, kGetConfig, kWftMax, RP1210_NO_ERRORS},
        {nIso, kSetConfig, kBlockSize, ERR_COMMAND_NOT_SUPPORTED},
        {nIso, kGetConfig, kBlockSize, ERR_COMMAND_NOT_SUPPORTED},
        {nCan, kGetConfig, 1, ERR_COMMAND_NOT_SUPPORTED},
        {nCan, kSetConfig, kWftMax, ERR_COMMAND_NOT_SUPPORTED},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(testing::Message() << "client " << c.nClient << " ioctl " << c.nIoctlID << " parameter "
                                        << c.ulParameter);
        CConfigList list(c.ulParameter, 3);
        EXPECT_EQ(Ioctl(c.nClient, c.nIoctlID, list.List(), nullptr), c.nResult);
        if (c.nResult == RP1210_NO_ERRORS) {
            EXPECT_EQ(list.Value(), 3u);
        }
    }
}

// Command 18 stops the delivery of both kinds of client and starts it again.
TEST_F(SingleWireLib, TheReceiveSwitchStopsAndRestartsDelivery)
{
    struct SKind {
        const char* pszProtocol;
        int16_t nFilterCommand;
        Bytes vecFilter;
    };
    for (const SKind& kind : {SKind{"SWCAN", kCanFilters, CanRecord(0, 0x7FF, kRawId)},
                              SKind{"SWCAN:Protocol=ISO15765", kPassFilters, PassEntry(0xFFFFFFFF, kRawId)}}) {
        SCOPED_TRACE(kind.pszProtocol);
        const int16_t nClient = Connect(kind.pszProtocol);
        ASSERT_TRUE(IsClientId(nClient)) << nClient;
        ASSERT_EQ(Command(kind.nFilterCommand, nClient, kind.vecFilter), RP1210_NO_ERRORS);
        ASSERT_EQ(Command(kMessageReceive, nClient, {0}), RP1210_NO_ERRORS);
        ASSERT_TRUE(Inject(kRawId, false, {0x01, 0x11}));
        EXPECT_EQ(CountQueued(nClient), 0u) << "delivery stopped";
        ASSERT_EQ(Command(kMessageReceive, nClient, {1}), RP1210_NO_ERRORS);
        ASSERT_TRUE(Inject(kRawId, false, {0x01, 0x22}));
        const std::vector<Bytes> vecRecords = Read(nClient, 1);
        ASSERT_EQ(vecRecords.size(), 1u);
        EXPECT_EQ(vecRecords[0].back(), 0x22) << "the frame after the restart";
        EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
}
