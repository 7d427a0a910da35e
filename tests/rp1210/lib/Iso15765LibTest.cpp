// ISO 15765 clients through the loaded library against the simulator's
// scripted engine controller: the flow-control command with and without its
// timing values, a multi-frame request with its confirmation (and echo), the
// first-frame indication and the complete long answer, raw single frames that
// a pass filter lets through in mixed format, clearing the flow control, and
// the ISO 15765 baud command.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "rp1210/RP1210Codes.h"
#include "sim/UdsNode.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SCanFrame;

using namespace fleetbridgelibtest::command;

constexpr int32_t kGetConfig = 1;   // GET_CONFIG
constexpr uint32_t kWftMax = 0x25;  // ISO15765_WFT_MAX

constexpr uint8_t kIsoServerType = 8;  // the adapter's ISO 15765 server

constexpr uint32_t kTester = 0x7E0;
constexpr uint32_t kEcu = 0x7E8;
constexpr uint32_t kRawId = 0x7E9;  // a vehicle node without flow control: raw single frames only

// Read-record indications.
constexpr uint8_t kComplete = 0;
constexpr uint8_t kConfirmation = 1;
constexpr uint8_t kFirstFrame = 2;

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

// A flow-control entry: receive on the engine controller's id, flow control
// on the tester's, block size and STmin; the 15-byte form adds STMIN_TX and
// is the only one whose timing values the channel takes.
Bytes FlowControlEntry13(uint8_t ucBlockSize, uint8_t ucSTmin)
{
    return Cat(Cat(Cat({0x00}, Id(kEcu)), Cat({0x00}, Id(kTester))), {0x00, ucBlockSize, ucSTmin});
}
Bytes FlowControlEntry15(uint8_t ucBlockSize, uint8_t ucSTmin, uint16_t usSTminTx)
{
    return Cat(FlowControlEntry13(ucBlockSize, ucSTmin),
               {static_cast<uint8_t>(usSTminTx >> 8), static_cast<uint8_t>(usSTminTx)});
}
// A pass entry of command 9: type 0, mask, pattern.
Bytes PassEntry(uint32_t ulMask, uint32_t ulPattern)
{
    return Cat(Cat(Cat({0x00}, Id(ulMask)), Cat({0x00}, Id(ulPattern))), {0x00});
}
// A read record's body after its time stamp, echo off: indication, type 0,
// identifier, extended address, payload.
Bytes Body(uint8_t ucIndication, uint32_t ulId, const Bytes& vecPayload)
{
    return Cat(Cat({ucIndication, 0x00}, Id(ulId)), Cat({0x00}, vecPayload));
}

class Iso15765Lib : public fleetbridgelibtest::FleetbridgeLibFixture {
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
    // A client whose flow-control entry is vecFlowControl and whose pass
    // filter takes the engine controller's complete answers.
    int16_t ConnectToEcu(const char* pszProtocol, const Bytes& vecFlowControl)
    {
        const int16_t nClient = Connect(pszProtocol);
        EXPECT_TRUE(IsClientId(nClient)) << pszProtocol << ": " << nClient;
        if (IsClientId(nClient)) {
            EXPECT_EQ(Command(kFlowControl, nClient, vecFlowControl), RP1210_NO_ERRORS);
            EXPECT_EQ(Command(kPassFilters, nClient, PassEntry(0xFFFFFFFF, kEcu)), RP1210_NO_ERRORS);
        }
        return nClient;
    }
    // A request in the send layout: type 0, the tester's id, a filler
    // extended address, the payload.
    int16_t Send(int16_t nClient, const Bytes& vecPayload)
    {
        Bytes vecRecord = Cat(Cat({0x00}, Id(kTester)), Cat({0x00}, vecPayload));
        return SendMessage(nClient, reinterpret_cast<char*>(vecRecord.data()), static_cast<int16_t>(vecRecord.size()),
                           0, 0);
    }
    // Reads until nCount records came or the wait ran out; each record
    // without its time stamp.
    std::vector<Bytes> Read(int16_t nClient, size_t nCount)
    {
        std::vector<Bytes> vecRecords;
        devicetest::WaitUntil(
            [&]() {
                std::vector<char> vBuffer(4096);
                const int16_t nRead = ReadMessage(nClient, vBuffer.data(), static_cast<int16_t>(vBuffer.size()), 0);
                if (nRead > 4) {
                    vecRecords.emplace_back(vBuffer.begin() + 4, vBuffer.begin() + nRead);
                } else {
                    EXPECT_GE(nRead, 0) << "a read failed";
                }
                return vecRecords.size() >= nCount;
            },
            10000);
        return vecRecords;
    }
    // The first flow-control frame that the adapter sent for a long answer
    // from traffic index nFrom on: 30 BS STmin.
    Bytes AdapterFlowControl(size_t nFrom)
    {
        SCanFrame found;
        const bool bFound = m_sim.WaitForCanFrame(
            [](const SCanFrame& f) {
                return f.ucServerId != 0 && f.ulId == kTester && !f.vData.empty() && (f.vData[0] & 0xF0) == 0x30;
            },
            5000, &found, nFrom);
        return bFound && found.vData.size() >= 3 ? Bytes(found.vData.begin(), found.vData.begin() + 3) : Bytes();
    }
    // The link settings that the channel's ISO 15765 server holds for its
    // newest flow-control filter.
    kvxsim::SLinkSettings ServerLink(uint8_t ucChannel = 1) const
    {
        for (const kvxsim::SServerInfo& server : m_sim.OpenServers(0)) {
            if (server.ucType == kIsoServerType && server.ucChannel == ucChannel && !server.mapLinks.empty()) {
                return server.mapLinks.rbegin()->second;
            }
        }
        ADD_FAILURE() << "no flow-control link on the ISO 15765 server";
        return {};
    }
    size_t NextTrafficIndex() const
    {
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }
    // ISO15765_WFT_MAX as the application reads it with RP1210_Ioctl.
    uint32_t WaitFrameLimit(int16_t nClient)
    {
        uint32_t aulConfig[2] = {kWftMax, 0xDEADBEEF};
        uint8_t aucList[12] = {};  // count at 0, pointer at 4
        const uint32_t ulCount = 1;
        void* pConfig = aulConfig;
        std::memcpy(aucList, &ulCount, sizeof(ulCount));
        std::memcpy(aucList + 4, &pConfig, sizeof(pConfig));
        EXPECT_EQ(Ioctl(nClient, kGetConfig, aucList, nullptr), RP1210_NO_ERRORS);
        return aulConfig[1];
    }
    // The long identifier: the client reads the confirmation of its request,
    // the first-frame indication and the whole answer.
    void ExpectLongAnswer(int16_t nClient)
    {
        ASSERT_EQ(Send(nClient, {0x22, 0xF1, 0xA0}), RP1210_NO_ERRORS);
        const std::vector<Bytes> vecRecords = Read(nClient, 3);
        ASSERT_EQ(vecRecords.size(), 3u);
        EXPECT_EQ(vecRecords[0], Body(kConfirmation, kTester, {0x00}));
        EXPECT_EQ(vecRecords[1], Body(kFirstFrame, kEcu, {})) << "the first-frame indication ends after the address";
        Bytes vecAnswer = {0x62, 0xF1, 0xA0};
        for (size_t i = 0; i < kvxsim::CUdsNode::kLongDidSize; ++i) {
            vecAnswer.push_back(static_cast<uint8_t>(i));
        }
        EXPECT_EQ(vecRecords[2], Body(kComplete, kEcu, vecAnswer));
    }
};

}  // namespace

// Both connect forms, and channel 2, reach the engine controller: a 15-byte flow-control
// entry, a WriteDataByIdentifier of ten bytes (two frames on the bus) with
// its confirmation and answer, then a long answer whose flow control the
// adapter sends with the entry's block size and STmin.
TEST_F(Iso15765Lib, MultiFrameRequestAndLongAnswerThroughBothConnectForms)
{
    struct SForm {
        const char* pszProtocol;
        uint8_t ucChannel;
    };
    for (const SForm& form : {SForm{"ISO15765:Channel=1,Baud=500000", 1}, SForm{"ISO15765", 1},
                              SForm{"ISO15765:Channel=2,Baud=500000", 2}}) {
        const char* pszProtocol = form.pszProtocol;
        SCOPED_TRACE(pszProtocol);
        const int16_t nClient = ConnectToEcu(pszProtocol, FlowControlEntry15(4, 1, 20));
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(WaitFrameLimit(nClient), 5u) << "the 15-byte entry sets ISO15765_WFT_MAX to 5";
        const kvxsim::SLinkSettings link = ServerLink(form.ucChannel);
        EXPECT_EQ(link.ucBs, 4);
        EXPECT_EQ(link.ucStMin, 1);
        EXPECT_EQ(link.usStMinTx, 0x8014) << "STMIN_TX goes to the adapter with bit 15 set";
        EXPECT_EQ(link.ucWftMax, 5);

        ASSERT_EQ(Send(nClient, {0x2E, 0xF1, 0x99, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), RP1210_NO_ERRORS);
        std::vector<Bytes> vecRecords = Read(nClient, 2);
        ASSERT_EQ(vecRecords.size(), 2u);
        EXPECT_EQ(vecRecords[0], Body(kConfirmation, kTester, {0x00})) << "the 12-byte confirmation";
        EXPECT_EQ(vecRecords[1], Body(kComplete, kEcu, {0x6E, 0xF1, 0x99}));

        const size_t nFrom = NextTrafficIndex();
        ExpectLongAnswer(nClient);
        EXPECT_EQ(AdapterFlowControl(nFrom), Bytes({0x30, 4, 1}));
        EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
}

// "ISO15765:" takes its Baud= value in bit/s: 500 is a rate no channel runs.
TEST_F(Iso15765Lib, BaudOfTheIsoFormIsInBitsPerSecond)
{
    EXPECT_EQ(Connect("ISO15765:Channel=1,Baud=500"), ERR_INVALID_PROTOCOL);
    const int16_t nClient = Connect("ISO15765:Channel=1,Baud=500000");
    EXPECT_TRUE(IsClientId(nClient)) << nClient;
}

// A 13-byte entry starts the flow control but takes none of its timing
// values: the adapter's flow control keeps its own block size and STmin,
// and the wait-frame limit is not set.
TEST_F(Iso15765Lib, ThirteenByteEntryTakesNoTimingValues)
{
    const int16_t nClient = ConnectToEcu("ISO15765:Channel=1,Baud=500000", FlowControlEntry13(9, 9));
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(WaitFrameLimit(nClient), 0u);
    const kvxsim::SLinkSettings link = ServerLink();
    EXPECT_EQ(link.ucBs, 0);
    EXPECT_EQ(link.usStMinTx, 0xFFFF);
    EXPECT_EQ(link.ucWftMax, 0);
    const size_t nFrom = NextTrafficIndex();
    ExpectLongAnswer(nClient);
    EXPECT_EQ(AdapterFlowControl(nFrom), Bytes({0x30, 0, 0}));
}

// With echo on the client reads its own request first (echo 1), then the
// 13-byte confirmation (echo 0), then the answer with echo byte 0.
TEST_F(Iso15765Lib, EchoRecordComesBeforeTheConfirmation)
{
    const int16_t nClient = ConnectToEcu("ISO15765:Channel=1,Baud=500000", FlowControlEntry15(0, 0, 0));
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Command(kEcho, nClient, {1}), RP1210_NO_ERRORS);
    const Bytes vecRequest = {0x2E, 0xF1, 0x98, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_EQ(Send(nClient, vecRequest), RP1210_NO_ERRORS);
    const std::vector<Bytes> vecRecords = Read(nClient, 3);
    ASSERT_EQ(vecRecords.size(), 3u);
    EXPECT_EQ(vecRecords[0], Cat({1}, Body(kComplete, kTester, vecRequest))) << "the echo";
    EXPECT_EQ(vecRecords[1], Cat({0}, Body(kConfirmation, kTester, {0x00}))) << "the 13-byte confirmation";
    EXPECT_EQ(vecRecords[2], Cat({0}, Body(kComplete, kEcu, {0x6E, 0xF1, 0x98})));
}

// Command 9 installs pass filters on the channel's CAN frames: a raw single
// frame that one passes reaches the client as an ISO 15765 record with
// exactly its length byte's payload; a malformed one is dropped.
TEST_F(Iso15765Lib, RawSingleFramesThroughPassFilters)
{
    const int16_t nClient = Connect("ISO15765:Channel=1,Baud=500000");
    ASSERT_TRUE(IsClientId(nClient)) << nClient;
    ASSERT_EQ(Command(kPassFilters, nClient, PassEntry(0xFFFFFFFF, kRawId)), RP1210_NO_ERRORS);
    SCanFrame frame;
    frame.ulId = 0x123;
    frame.vData = {0x02, 0x55, 0x66};
    ASSERT_TRUE(m_sim.InjectCanFrame(frame)) << "no pass filter takes it";
    frame.ulId = kRawId;
    frame.vData = {0x07, 0x01, 0x02};
    ASSERT_TRUE(m_sim.InjectCanFrame(frame)) << "shorter than its length byte";
    frame.vData = {0x03, 0x41, 0x00, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    const std::vector<Bytes> vecRecords = Read(nClient, 1);
    ASSERT_EQ(vecRecords.size(), 1u);
    EXPECT_EQ(vecRecords[0], Body(kComplete, kRawId, {0x41, 0x00, 0xFF}));
}

// Command 35 stops the flow control (a long request is refused until a new
// entry comes) but leaves command 9's pass filters.
TEST_F(Iso15765Lib, ClearingFlowControlLeavesThePassFilters)
{
    const int16_t nClient = ConnectToEcu("ISO15765:Channel=1,Baud=500000", FlowControlEntry15(0, 0, 0));
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Command(kPassFilters, nClient, PassEntry(0xFFFFFFFF, kRawId)), RP1210_NO_ERRORS);
    EXPECT_EQ(Command(kClearFlowControl, nClient, {0x00}), ERR_INVALID_COMMAND) << "it takes no argument";
    ASSERT_EQ(Command(kClearFlowControl, nClient, {}), RP1210_NO_ERRORS);

    const Bytes vecLong = {0x2E, 0xF1, 0x97, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_NE(Send(nClient, vecLong), RP1210_NO_ERRORS) << "a multi-frame request needs flow control";
    SCanFrame frame;
    frame.ulId = kRawId;
    frame.vData = {0x02, 0x7E, 0x00};
    ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    std::vector<Bytes> vecRecords = Read(nClient, 1);
    ASSERT_EQ(vecRecords.size(), 1u);
    EXPECT_EQ(vecRecords[0], Body(kComplete, kRawId, {0x7E, 0x00}));

    ASSERT_EQ(Command(kFlowControl, nClient, FlowControlEntry13(0, 0)), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(nClient, vecLong), RP1210_NO_ERRORS);
    vecRecords = Read(nClient, 2);
    ASSERT_EQ(vecRecords.size(), 2u);
    EXPECT_EQ(vecRecords[1], Body(kComplete, kEcu, {0x6E, 0xF1, 0x97}));
}

// Command 38: the rate codes, and the bus's recorded rate that the extended
// hardware status shows for CAN channel 1; another rate while a second
// client shares the bus is a conflict.
TEST_F(Iso15765Lib, IsoBaudCommandChangesTheBusRate)
{
    struct SBaudCase {
        uint8_t ucCode;
        int16_t nResult;
        uint32_t ulRate;  // the bus's rate afterwards
    };
    const SBaudCase aCases[] = {
        {4, RP1210_NO_ERRORS, 125000},  {5, RP1210_NO_ERRORS, 250000},     {8, RP1210_NO_ERRORS, 666000},
        {7, RP1210_NO_ERRORS, 1000000}, {3, ERR_INVALID_COMMAND, 1000000}, {6, RP1210_NO_ERRORS, 500000},
    };
    const int16_t nClient = Connect("ISO15765:Channel=1,Baud=500000");
    ASSERT_TRUE(IsClientId(nClient)) << nClient;
    auto busRate = [&]() {
        uint8_t aucStatus[256] = {};
        EXPECT_EQ(GetHardwareStatusEx(nClient, reinterpret_cast<char*>(aucStatus)), RP1210_NO_ERRORS);
        return static_cast<uint32_t>(aucStatus[65]) | static_cast<uint32_t>(aucStatus[66]) << 8 |
               static_cast<uint32_t>(aucStatus[67]) << 16 | static_cast<uint32_t>(aucStatus[68]) << 24;
    };
    for (const SBaudCase& c : aCases) {
        SCOPED_TRACE(static_cast<int>(c.ucCode));
        EXPECT_EQ(Command(kIsoBaud, nClient, {0x00, c.ucCode}), c.nResult);
        EXPECT_EQ(busRate(), c.ulRate);
    }
    EXPECT_EQ(Command(kIsoBaud, nClient, {0x05}), ERR_INVALID_COMMAND) << "two bytes";

    const int16_t nSecond = Connect("ISO15765:Channel=1,Baud=500000");
    ASSERT_TRUE(IsClientId(nSecond)) << nSecond;
    EXPECT_EQ(Command(kIsoBaud, nSecond, {0x00, 4}), ERR_ISO15765_BAUD_SET_NONSTANDARD);
    EXPECT_EQ(Command(kIsoBaud, nSecond, {0x00, 6}), RP1210_NO_ERRORS) << "the bus's own rate";
    EXPECT_EQ(busRate(), 500000u);
}
