// K-line clients through the loaded library against the simulator's K-line
// engine controller: an ISO 14230 client's fast initialisation through
// RP1210_Ioctl with and without an output array, a KWP 2000 request and its
// answer read with the header-byte count, echo and the receive switch,
// the parameters an application may set, the extra length of command 46,
// the pass-all command and a broadcast list; an ISO 9141 client's five-baud
// initialisation, its W0, and its echo records. The byte arrays and
// parameter lists are laid out as an application lays them out: 12 bytes,
// the count at offset 0 and the pointer at offset 4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "rp1210/RP1210Codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int16_t kKLineLength = 46;   // Set_KLine_Config
constexpr int16_t kKwpBroadcast = 41;  // Set_Broadcast_For_ISO14230
constexpr int16_t kReceive = 18;       // Set_Message_Receive

constexpr int32_t kGetConfig = 1;
constexpr int32_t kSetConfig = 2;
constexpr int32_t kFiveBaudInit = 4;
constexpr int32_t kFastInit = 5;

constexpr uint32_t kDataRate = 0x01;
constexpr uint32_t kP1Max = 0x07;
constexpr uint32_t kW5 = 0x12;
constexpr uint32_t kW0 = 0x19;

constexpr uint8_t kFastInitCommand = 25;  // the adapter's fast-init request

constexpr uint32_t kWaitMs = 5000;

// The engine controller (0x10, functional 0x33) and the tester (0xF1).
const Bytes kStartCommunication = {0xC1, 0x33, 0xF1, 0x81};
const Bytes kStartCommunicationAnswer = {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F};
const Bytes kReadLocalId01 = {0x82, 0x10, 0xF1, 0x21, 0x01};
const Bytes kReadLocalId01Answer = {0x86, 0xF1, 0x10, 0x61, 0x01, 0x12, 0x34, 0x56, 0x78};
const Bytes kObdRequest = {0x68, 0x6A, 0xF1, 0x01, 0x0C};
const Bytes kObdAnswer = {0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1A, 0xF8};

bool IsClientId(int16_t nResult)
{
    return nResult >= 0 && nResult < 128;
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A count and a pointer as an application lays them out.
class CCountedRecord {
public:
    CCountedRecord(uint32_t ulCount, void* pData)
    {
        std::memcpy(m_aucRecord, &ulCount, sizeof(ulCount));
        std::memcpy(m_aucRecord + 4, &pData, sizeof(pData));
    }
    void* Get() { return m_aucRecord; }
    uint32_t Count() const
    {
        uint32_t ulCount = 0;
        std::memcpy(&ulCount, m_aucRecord, sizeof(ulCount));
        return ulCount;
    }

private:
    uint8_t m_aucRecord[12] = {};
};

// A byte array with its bytes.
struct SByteArray {
    Bytes vecBytes;
    CCountedRecord record;
    explicit SByteArray(Bytes vecIn)
        : vecBytes(std::move(vecIn)), record(static_cast<uint32_t>(vecBytes.size()), vecBytes.data())
    {
    }
    Bytes Filled() const { return Bytes(vecBytes.begin(), vecBytes.begin() + record.Count()); }
};

// A parameter list of one entry with its entry.
struct SOneParameter {
    uint32_t aulEntry[2];
    CCountedRecord record;
    SOneParameter(uint32_t ulParameter, uint32_t ulValue) : aulEntry{ulParameter, ulValue}, record(1, aulEntry) {}
};

class KLineLib : public fleetbridgelibtest::FleetbridgeLibFixture {
protected:
    void SetUp() override
    {
        FleetbridgeLibFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_sim.SetSerialNodes();
    }
    void TearDown() override
    {
        m_sim.ClearSerialNodes();
        FleetbridgeLibFixture::TearDown();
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
    // A message in the send layout: the header-byte count, then the message.
    int16_t Send(int16_t nClient, uint8_t ucHeaderBytes, const Bytes& vecMsg)
    {
        Bytes vecRecord = Cat({ucHeaderBytes}, vecMsg);
        return SendMessage(nClient, reinterpret_cast<char*>(vecRecord.data()), static_cast<int16_t>(vecRecord.size()),
                           0, 0);
    }
    // Every record read until a record ending in vecLast came or the wait
    // ran out, each without its time stamp.
    std::vector<Bytes> ReadUntil(int16_t nClient, const Bytes& vecLast)
    {
        std::vector<Bytes> vecRecords;
        devicetest::WaitUntil(
            [&]() {
                std::vector<char> vBuffer(2048);
                const int16_t nRead = ReadMessage(nClient, vBuffer.data(), static_cast<int16_t>(vBuffer.size()), 0);
                EXPECT_GE(nRead, 0) << "a read failed";
                if (nRead > 0) {
                    EXPECT_GT(nRead, 5) << "no record without a message (no start-of-message indication)";
                    vecRecords.emplace_back(vBuffer.begin() + 4, vBuffer.begin() + nRead);
                }
                const Bytes& vecBack = vecRecords.empty() ? Bytes() : vecRecords.back();
                return vecBack.size() >= vecLast.size() &&
                       std::equal(vecLast.begin(), vecLast.end(), vecBack.end() - static_cast<long>(vecLast.size()));
            },
            kWaitMs);
        return vecRecords;
    }
    // True when nothing is read within a short while.
    bool ReadsNothing(int16_t nClient)
    {
        bool bRead = false;
        devicetest::WaitUntil(
            [&]() {
                std::vector<char> vBuffer(2048);
                bRead = ReadMessage(nClient, vBuffer.data(), static_cast<int16_t>(vBuffer.size()), 0) != 0;
                return bRead;
            },
            300);
        return !bRead;
    }
    int16_t SetParameter(int16_t nClient, uint32_t ulParameter, uint32_t ulValue)
    {
        SOneParameter list(ulParameter, ulValue);
        return Ioctl(nClient, kSetConfig, list.record.Get(), nullptr);
    }
    int16_t GetParameter(int16_t nClient, uint32_t ulParameter, uint32_t* pulValue)
    {
        SOneParameter list(ulParameter, 0xDEADBEEF);
        const int16_t nResult = Ioctl(nClient, kGetConfig, list.record.Get(), nullptr);
        *pulValue = list.aulEntry[1];
        return nResult;
    }
    // The fast-init requests that reached the adapter.
    std::vector<Bytes> FastInitRequests() const
    {
        std::vector<Bytes> vecRequests;
        for (const kvxsim::SRequest& request : m_sim.Requests()) {
            if (request.ucCommand == kFastInitCommand) {
                vecRequests.push_back(request.vData);
            }
        }
        return vecRequests;
    }
    // The KWP 2000 exchange of a woken engine controller: the request is
    // read back as echo [1, 3, ...] and the answer as [0, 3, ...].
    void ExpectLocalIdExchange(int16_t nClient)
    {
        ASSERT_EQ(Send(nClient, 3, kReadLocalId01), RP1210_NO_ERRORS);
        const std::vector<Bytes> vecRecords = ReadUntil(nClient, kReadLocalId01Answer);
        EXPECT_EQ(vecRecords,
                  (std::vector<Bytes>{Cat({0x01, 0x03}, kReadLocalId01), Cat({0x00, 0x03}, kReadLocalId01Answer)}));
    }
};

}  // namespace

// ---- ISO 14230 --------------------------------------------------------------------------

// The request loses its header-byte count on the way; with an output array
// the answer comes back in it, without one the adapter still wakes the
// engine controller.
TEST_F(KLineLib, FastInitWithAnOutputArrayHandsBackTheAnswer)
{
    const int16_t nClient = ConnectClient("ISO14230");
    ASSERT_TRUE(IsClientId(nClient));
    SByteArray input(Cat({0x03}, kStartCommunication));
    SByteArray output(Bytes(16, 0xEE));
    ASSERT_EQ(Ioctl(nClient, kFastInit, input.record.Get(), output.record.Get()), RP1210_NO_ERRORS);
    EXPECT_EQ(output.Filled(), kStartCommunicationAnswer);
    EXPECT_EQ(FastInitRequests(), std::vector<Bytes>{kStartCommunication});

    ASSERT_EQ(Command(fleetbridgelibtest::command::kPassAll, nClient, {}), RP1210_NO_ERRORS);
    ASSERT_EQ(Command(fleetbridgelibtest::command::kEcho, nClient, {1}), RP1210_NO_ERRORS);
    ExpectLocalIdExchange(nClient);

    SByteArray badCount(Cat({0x05}, kStartCommunication));
    EXPECT_EQ(Ioctl(nClient, kFastInit, badCount.record.Get(), output.record.Get()), ERR_COMMAND_NOT_SUPPORTED)
        << "refused before the adapter";
    EXPECT_EQ(FastInitRequests().size(), 1u);
    EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
}

TEST_F(KLineLib, FastInitWithoutAnOutputArrayStillWakesTheEngineController)
{
    const int16_t nClient = ConnectClient("ISO14230");
    ASSERT_TRUE(IsClientId(nClient));
    ASSERT_EQ(Command(fleetbridgelibtest::command::kPassAll, nClient, {}), RP1210_NO_ERRORS);
    ASSERT_EQ(Command(fleetbridgelibtest::command::kEcho, nClient, {1}), RP1210_NO_ERRORS);
    SByteArray input(Cat({0x03}, kStartCommunication));
    ASSERT_EQ(Ioctl(nClient, kFastInit, input.record.Get(), nullptr), RP1210_NO_ERRORS);
    EXPECT_EQ(FastInitRequests(), std::vector<Bytes>{kStartCommunication});
    ExpectLocalIdExchange(nClient);
}

// Nothing is read before a filter; pass-all lets the answer through; the
// receive switch stops and restarts delivery.
TEST_F(KLineLib, PassAllAndTheReceiveSwitchGovernWhatIsRead)
{
    const int16_t nClient = ConnectClient("ISO14230");
    ASSERT_TRUE(IsClientId(nClient));
    SByteArray input(Cat({0x03}, kStartCommunication));
    ASSERT_EQ(Ioctl(nClient, kFastInit, input.record.Get(), nullptr), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(nClient, 3, kReadLocalId01), RP1210_NO_ERRORS);
    ASSERT_TRUE(m_sim.WaitForSerialMessage(
        [](const kvxsim::SSerialMessage& m) { return m.ucServerId == 0 && m.vBytes.size() > 3; }, kWaitMs));
    EXPECT_TRUE(ReadsNothing(nClient)) << "no filter yet";

    ASSERT_EQ(Command(fleetbridgelibtest::command::kPassAll, nClient, {}), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(nClient, 3, kReadLocalId01), RP1210_NO_ERRORS);
    EXPECT_EQ(ReadUntil(nClient, kReadLocalId01Answer), std::vector<Bytes>{Cat({0x03}, kReadLocalId01Answer)});

    ASSERT_EQ(Command(kReceive, nClient, {0}), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(nClient, 3, kReadLocalId01), RP1210_NO_ERRORS);
    EXPECT_TRUE(ReadsNothing(nClient)) << "receive is off";
    ASSERT_EQ(Command(kReceive, nClient, {1}), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(nClient, 3, kReadLocalId01), RP1210_NO_ERRORS);
    EXPECT_EQ(ReadUntil(nClient, kReadLocalId01Answer), std::vector<Bytes>{Cat({0x03}, kReadLocalId01Answer)});
}

// An application sets the timing it may touch; the data rate is the
// layer's. The ISO 9141 client's W0 is its own value beside W5.
TEST_F(KLineLib, ApplicationParametersAreTheTimingValues)
{
    const int16_t nKwp = ConnectClient("ISO14230");
    const int16_t nIso = ConnectClient("ISO9141");
    ASSERT_FALSE(HasFailure());
    struct SCase {
        int16_t nClient;
        uint32_t ulParameter;
        uint32_t ulValue;
        int16_t nResult;
    };
    const SCase aCases[] = {
        {nKwp, kP1Max, 30, RP1210_NO_ERRORS},
        {nKwp, kDataRate, 10400, ERR_COMMAND_NOT_SUPPORTED},
        {nKwp, kW0, 250, ERR_COMMAND_NOT_SUPPORTED},
        {nIso, kW0, 250, RP1210_NO_ERRORS},
        {nIso, kDataRate, 10400, ERR_COMMAND_NOT_SUPPORTED},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "client " << c.nClient << " parameter 0x" << std::hex << c.ulParameter);
        EXPECT_EQ(SetParameter(c.nClient, c.ulParameter, c.ulValue), c.nResult);
        uint32_t ulValue = 0;
        EXPECT_EQ(GetParameter(c.nClient, c.ulParameter, &ulValue), c.nResult);
        if (c.nResult == RP1210_NO_ERRORS) {
            EXPECT_EQ(ulValue, c.ulValue);
        }
    }
    uint32_t ulW5 = 0;
    ASSERT_EQ(GetParameter(nIso, kW5, &ulW5), RP1210_NO_ERRORS);
    EXPECT_EQ(ulW5, 300u) << "W0 is kept apart from W5";
}

// Command 46 with 0 lets messages grow by one byte: the shortest message
// is then refused; with 1 it is taken again.
TEST_F(KLineLib, TheKLineCommandMovesTheLengthRule)
{
    const int16_t nClient = ConnectClient("ISO14230");
    ASSERT_TRUE(IsClientId(nClient));
    const Bytes kShortest = {0x41, 0x3E};  // format byte with its length, one data byte
    EXPECT_EQ(Send(nClient, 1, kShortest), RP1210_NO_ERRORS);
    ASSERT_EQ(Command(kKLineLength, nClient, {0}), RP1210_NO_ERRORS);
    EXPECT_EQ(Send(nClient, 1, kShortest), ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(Send(nClient, 1, {0x41, 0x3E, 0x00}), RP1210_NO_ERRORS);
    ASSERT_EQ(Command(kKLineLength, nClient, {1}), RP1210_NO_ERRORS);
    EXPECT_EQ(Send(nClient, 1, kShortest), RP1210_NO_ERRORS);
    EXPECT_EQ(Command(kKLineLength, nClient, {2}), ERR_INVALID_COMMAND);
}

// A broadcast entry goes on the line again and again, without its
// header-byte count.
TEST_F(KLineLib, BroadcastListSendsItsMessageRepeatedly)
{
    const int16_t nClient = ConnectClient("ISO14230");
    ASSERT_TRUE(IsClientId(nClient));
    const Bytes kTesterPresent = {0x81, 0x10, 0xF1, 0x3E};
    const Bytes vecEntry = Cat({0x03}, kTesterPresent);
    Bytes vecAdd = Cat({0x01, 100, 0x00, static_cast<uint8_t>(vecEntry.size()), 0x00}, vecEntry);
    // The library writes the entry's index into byte 0.
    ASSERT_EQ(SendCommand(kKwpBroadcast, nClient, reinterpret_cast<char*>(vecAdd.data()),
                          static_cast<int16_t>(vecAdd.size())),
              RP1210_NO_ERRORS);
    const uint8_t ucIndex = vecAdd[0];
    const auto isTesterPresent = [&](const kvxsim::SSerialMessage& m) {
        return m.ucServerId != 0 && m.vBytes.size() == kTesterPresent.size() + 1 &&
               std::equal(kTesterPresent.begin(), kTesterPresent.end(), m.vBytes.begin());
    };
    kvxsim::SSerialMessage first;
    ASSERT_TRUE(m_sim.WaitForSerialMessage(isTesterPresent, kWaitMs, &first));
    EXPECT_TRUE(m_sim.WaitForSerialMessage(isTesterPresent, kWaitMs, nullptr, first.nIndex + 1))
        << "sent again at its interval";
    EXPECT_EQ(Command(kKwpBroadcast, nClient, {0x04, ucIndex}), RP1210_NO_ERRORS);
}

// ---- ISO 9141 ----------------------------------------------------------------------------

// Five-baud initialisation hands back the key bytes; the woken controller's
// answer and the echo of the request carry the byte 1 before the message.
TEST_F(KLineLib, Iso9141FiveBaudInitAndEchoRecords)
{
    const int16_t nClient = ConnectClient("ISO9141");
    ASSERT_TRUE(IsClientId(nClient));
    SByteArray address({0x33});
    SByteArray keys(Bytes(8, 0xEE));
    ASSERT_EQ(Ioctl(nClient, kFiveBaudInit, address.record.Get(), keys.record.Get()), RP1210_NO_ERRORS);
    EXPECT_EQ(keys.Filled(), (Bytes{0x08, 0x08}));

    ASSERT_EQ(Command(fleetbridgelibtest::command::kPassAll, nClient, {}), RP1210_NO_ERRORS);
    ASSERT_EQ(Command(fleetbridgelibtest::command::kEcho, nClient, {1}), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(nClient, 3, kObdRequest), RP1210_NO_ERRORS);
    EXPECT_EQ(ReadUntil(nClient, kObdAnswer),
              (std::vector<Bytes>{Cat({0x01, 0x01}, kObdRequest), Cat({0x00, 0x01}, kObdAnswer)}));

    ASSERT_EQ(Command(fleetbridgelibtest::command::kEcho, nClient, {0}), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(nClient, 3, kObdRequest), RP1210_NO_ERRORS);
    EXPECT_EQ(ReadUntil(nClient, kObdAnswer), std::vector<Bytes>{Cat({0x01}, kObdAnswer)});

    SByteArray twoAddresses({0x33, 0x10});
    EXPECT_EQ(Ioctl(nClient, kFiveBaudInit, twoAddresses.record.Get(), keys.record.Get()), ERR_COMMAND_NOT_SUPPORTED);
    EXPECT_EQ(Ioctl(nClient, kFastInit, address.record.Get(), keys.record.Get()), ERR_COMMAND_NOT_SUPPORTED)
        << "no fast initialisation for an ISO 9141 client";
}
