// A J1939 client through the loaded library against the simulator's J1939
// server and bus: address protection with the claim on the bus, a contender
// that takes the address, release and the release at disconnect; sends of
// single frames and of transport messages, a node's multi-packet answer, the
// filter records, echo, the broadcast list, the receive switch, the rates,
// and a raw-frame client whose frames are its own 29-bit identifiers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "platform/Process.h"
#include "rp1210/RP1210Codes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SCanFrame;
using kvxsim::SCanPort;

using namespace fleetbridgelibtest::command;

constexpr int16_t kJ1939Filters = 4;     // Set_Message_Filtering_For_J1939
constexpr int16_t kMessageReceive = 18;  // Set_Message_Receive
constexpr int16_t kProtectAddress = 19;  // Protect_J1939_Address
constexpr int16_t kJ1939Broadcast = 22;  // Set_Broadcast_For_J1939
constexpr int16_t kReleaseAddress = 31;  // Release_J1939_Address

constexpr const char* kJ1939 = "J1939:Channel=1,Baud=250";
constexpr size_t kTimeStampSize = 4;
constexpr uint8_t kOwnAddress = 0x80;
constexpr uint8_t kNodeAddress = 0x00;  // the simulator's engine controller
// Our NAME (byte 0 the least significant) and a contender's that precedes it.
constexpr std::array<uint8_t, 8> kOwnName = {0x01, 0x00, 0x20, 0x00, 0x00, 0x81, 0x00, 0xA0};
constexpr std::array<uint8_t, 8> kLowerName = {0x01, 0x00, 0x20, 0x00, 0x00, 0x81, 0x00, 0x20};
// The data bytes of the IO_Control requests of the J1939 server.
constexpr uint8_t kClaimRequest = 0x08;
constexpr uint8_t kReleaseRequest = 0x09;
const SCanPort kChannel1Bus(0, 6, 14);
// The host program whose receive queue every send empties, and the setting
// that lets the child test below run.
constexpr const char* kQueueFlushingHost = "Allison_DOC.exe";
constexpr const char* kHostChildSetting = "KVX_J1939_HOST_CHILD";

bool IsClientId(int16_t nResult)
{
    return nResult >= 0 && nResult < 128;
}

// The 29-bit identifier of a J1939 message.
uint32_t J1939Id(uint8_t ucPriority, uint32_t ulPgn, uint8_t ucDest, uint8_t ucSource)
{
    const bool bPdu1 = ((ulPgn >> 8) & 0xFF) < 240;
    const uint32_t ulPs = bPdu1 ? ucDest : (ulPgn & 0xFF);
    return (static_cast<uint32_t>(ucPriority) << 26) | ((ulPgn & 0x3FF00) << 8) | (ulPs << 8) | ucSource;
}

// A send buffer: PGN (least significant first), how/priority, source,
// destination, data.
Bytes SendBuffer(uint32_t ulPgn, uint8_t ucHow, uint8_t ucSource, uint8_t ucDest, const Bytes& vecData)
{
    Bytes vecBuffer = {static_cast<uint8_t>(ulPgn & 0xFF),
                       static_cast<uint8_t>((ulPgn >> 8) & 0xFF),
                       static_cast<uint8_t>((ulPgn >> 16) & 0x03),
                       ucHow,
                       ucSource,
                       ucDest};
    vecBuffer.insert(vecBuffer.end(), vecData.begin(), vecData.end());
    return vecBuffer;
}

Bytes Counting(size_t nCount)
{
    Bytes vecData(nCount);
    for (size_t i = 0; i < nCount; ++i) {
        vecData[i] = static_cast<uint8_t>(i + 1);
    }
    return vecData;
}

Bytes WithoutTimeStamp(const Bytes& vecRecord)
{
    return vecRecord.size() < kTimeStampSize ? Bytes() : Bytes(vecRecord.begin() + kTimeStampSize, vecRecord.end());
}

class J1939LibTest : public fleetbridgelibtest::FleetbridgeLibFixture {
protected:
    // A connected client that lets every message in; bRawFrames: the
    // application packetizes itself.
    int16_t OpenClient(bool bRawFrames = false, const char* pszProtocol = kJ1939)
    {
        std::string strProtocol = pszProtocol;
        const int16_t nClient = ClientConnect(nullptr, 1, &strProtocol[0], 0, 0, bRawFrames ? 1 : 0);
        EXPECT_TRUE(IsClientId(nClient)) << "connect answered " << nClient;
        EXPECT_EQ(Command(kPassAll, nClient, {}), RP1210_NO_ERRORS);
        return nClient;
    }
    int16_t Command(int16_t nCommand, int16_t nClient, Bytes vecBytes)
    {
        return SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()),
                           static_cast<int16_t>(vecBytes.size()));
    }
    // Protect_J1939_Address: the address, the NAME and the mode byte.
    int16_t Protect(int16_t nClient, uint8_t ucAddress, const std::array<uint8_t, 8>& aucName = kOwnName)
    {
        Bytes vecBytes = {ucAddress};
        vecBytes.insert(vecBytes.end(), aucName.begin(), aucName.end());
        vecBytes.push_back(0);
        return Command(kProtectAddress, nClient, vecBytes);
    }
    int16_t Send(int16_t nClient, Bytes vecMessage)
    {
        return SendMessage(nClient, reinterpret_cast<char*>(vecMessage.data()), static_cast<int16_t>(vecMessage.size()),
                           0, 0);
    }
    int16_t Read(int16_t nClient, Bytes* pvecRecord)
    {
        Bytes vecBuffer(2048, 0);
        const int16_t nRead =
            ReadMessage(nClient, reinterpret_cast<char*>(vecBuffer.data()), static_cast<int16_t>(vecBuffer.size()), 0);
        vecBuffer.resize(nRead > 0 ? static_cast<size_t>(nRead) : 0);
        *pvecRecord = vecBuffer;
        return nRead;
    }
    // Waits for the next record; its bytes behind the time stamp.
    Bytes ReadNext(int16_t nClient)
    {
        Bytes vecRecord;
        devicetest::WaitUntil([&]() { return Read(nClient, &vecRecord) != 0; }, 10000);
        return WithoutTimeStamp(vecRecord);
    }
    // The next record of a message with that PGN (records of others are
    // passed over), or an empty one.
    Bytes ReadNextOfPgn(int16_t nClient, uint32_t ulPgn)
    {
        Bytes vecRecord;
        devicetest::WaitUntil(
            [&]() {
                vecRecord = ReadNext(nClient);
                return vecRecord.size() < 3 ||
                       (vecRecord[0] | (vecRecord[1] << 8) | ((vecRecord[2] & 3) << 16)) == static_cast<int>(ulPgn);
            },
            10000);
        return vecRecord;
    }
    void Inject(uint32_t ulId, const Bytes& vecData)
    {
        SCanFrame frame;
        frame.port = kChannel1Bus;
        frame.ulId = ulId;
        frame.b29Bit = true;
        frame.vData = vecData;
        ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    }
    size_t NextTrafficIndex() const
    {
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }
    // The next frame of the adapter with that identifier from nFrom on.
    bool WaitForAdapterFrame(uint32_t ulId, size_t nFrom, SCanFrame* pFrame = nullptr)
    {
        return m_sim.WaitForCanFrame([ulId](const SCanFrame& f) { return f.ucServerId != 0 && f.ulId == ulId; }, 10000,
                                     pFrame, nFrom);
    }
    // What a client reads right after a send, when a node's message was
    // queued for it before the send (a second client tells when it was).
    Bytes ReadAfterSend()
    {
        const int16_t nClient = OpenClient();
        const int16_t nWitness = OpenClient();
        Inject(J1939Id(6, 0xFEF1, 0xFF, 0x17), {0x01});
        Inject(J1939Id(6, 0xFEF1, 0xFF, 0x17), {0xFF});
        EXPECT_EQ(ReadNext(nWitness), (Bytes{0xF1, 0xFE, 0x00, 6, 0x17, 0xFF, 0x01}));
        EXPECT_EQ(ReadNext(nWitness), (Bytes{0xF1, 0xFE, 0x00, 6, 0x17, 0xFF, 0xFF}));
        EXPECT_EQ(Send(nClient, SendBuffer(0xFEF1, 6, kOwnAddress, 0xFF, {0x3E})), RP1210_NO_ERRORS);
        Bytes vecRecord;
        Read(nClient, &vecRecord);
        return WithoutTimeStamp(vecRecord);
    }
    // The claim of our address with our NAME, from nFrom on.
    bool WaitForOwnClaim(size_t nFrom)
    {
        SCanFrame frame;
        return WaitForAdapterFrame(J1939Id(6, 0xEE00, 0xFF, kOwnAddress), nFrom, &frame) &&
               frame.vData == Bytes(kOwnName.begin(), kOwnName.end());
    }
};

}  // namespace

// Command 19 has the adapter claim the address on the bus; from then on the
// address sends transport messages. A contender whose NAME precedes ours
// takes the address, and the next long send answers
// ERR_ADDRESS_NEVER_CLAIMED.
TEST_F(J1939LibTest, AProtectedAddressIsClaimedOnTheBusUntilAContenderTakesIt)
{
    const int16_t nClient = OpenClient();
    const Bytes vecLong = SendBuffer(0xFEF1, 0x86, kOwnAddress, 0xFF, Counting(17));
    EXPECT_EQ(Send(nClient, vecLong), ERR_ADDRESS_NEVER_CLAIMED) << "before any protection";

    const size_t nStart = NextTrafficIndex();
    ASSERT_EQ(Protect(nClient, kOwnAddress), RP1210_NO_ERRORS);
    EXPECT_TRUE(WaitForOwnClaim(nStart)) << "the claim went on the bus";
    EXPECT_EQ(Protect(nClient, kOwnAddress), ERR_ADDRESS_CLAIM_FAILED) << "the same address twice";
    EXPECT_EQ(Send(nClient, vecLong), RP1210_NO_ERRORS);

    ASSERT_TRUE(m_sim.ClaimJ1939Address(kChannel1Bus, kOwnAddress, kLowerName));
    EXPECT_TRUE(devicetest::WaitUntil([&]() { return Send(nClient, vecLong) == ERR_ADDRESS_NEVER_CLAIMED; }, 10000))
        << "the lost address no longer sends long messages";
    EXPECT_EQ(Send(nClient, SendBuffer(0xFEF1, 6, kOwnAddress, 0xFF, Counting(8))), RP1210_NO_ERRORS)
        << "single frames need no protection";
}

// Command 31 gives the address up: long sends answer
// ERR_ADDRESS_NEVER_CLAIMED again, and the address can be protected anew.
TEST_F(J1939LibTest, AReleasedAddressSendsNoLongMessages)
{
    const int16_t nClient = OpenClient();
    const Bytes vecLong = SendBuffer(0xFEF1, 0x86, kOwnAddress, 0xFF, Counting(17));
    ASSERT_EQ(Protect(nClient, kOwnAddress), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(nClient, vecLong), RP1210_NO_ERRORS);

    ASSERT_EQ(Command(kReleaseAddress, nClient, {kOwnAddress}), RP1210_NO_ERRORS);
    EXPECT_EQ(Send(nClient, vecLong), ERR_ADDRESS_NEVER_CLAIMED);
    EXPECT_EQ(Command(kReleaseAddress, nClient, {0x33}), RP1210_NO_ERRORS) << "an address never protected";
    const size_t nStart = NextTrafficIndex();
    ASSERT_EQ(Protect(nClient, kOwnAddress), RP1210_NO_ERRORS);
    EXPECT_TRUE(WaitForOwnClaim(nStart));
    EXPECT_EQ(Send(nClient, vecLong), RP1210_NO_ERRORS);
}

// A disconnect releases the held addresses with the adapter's release
// request; it never claims them anew with an empty NAME.
TEST_F(J1939LibTest, DisconnectReleasesTheProtectedAddresses)
{
    const int16_t nClient = OpenClient();
    ASSERT_EQ(Protect(nClient, kOwnAddress), RP1210_NO_ERRORS);
    ASSERT_EQ(Protect(nClient, 0x81), RP1210_NO_ERRORS);
    const size_t nFrom = m_sim.Requests().empty() ? 0 : m_sim.Requests().back().nIndex + 1;

    ASSERT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    std::vector<uint8_t> vecReleased;
    std::vector<std::vector<uint8_t>> vecClaims;
    for (const kvxsim::SRequest& request : m_sim.Requests()) {
        if (request.nIndex < nFrom || request.vData.size() < 2) {
            continue;
        }
        if (request.vData[0] == kReleaseRequest && request.vData.size() == 10) {
            vecReleased.push_back(request.vData[1]);
        }
        if (request.vData[0] == kClaimRequest && request.vData.size() == 10) {
            vecClaims.push_back(request.vData);
        }
    }
    EXPECT_EQ(vecReleased, (std::vector<uint8_t>{kOwnAddress, 0x81}));
    EXPECT_TRUE(vecClaims.empty()) << "no claim with an empty NAME";
}

// Single frames go out as they are; a message of more than 8 data bytes
// goes by the transport protocol: a broadcast announcement when how/priority
// bit 7 sends it to the global address, a connection to a node otherwise.
TEST_F(J1939LibTest, SendsReachTheBusAsFramesOrTransportMessages)
{
    struct SCase {
        const char* pszCase;
        Bytes vecMessage;
        uint32_t ulFirstId;  // the first frame of the adapter that it brings
        Bytes vecFirstData;  // that frame's data (transport: its first bytes)
    };
    const SCase aCases[] = {
        {"8 bytes to the node", SendBuffer(0xEF00, 6, kOwnAddress, kNodeAddress, Counting(8)),
         J1939Id(6, 0xEF00, kNodeAddress, kOwnAddress), Counting(8)},
        {"a PDU2 single frame",
         SendBuffer(0xFEF1, 3, kOwnAddress, 0x21, {0xAA}),
         J1939Id(3, 0xFEF1, 0xFF, kOwnAddress),
         {0xAA}},
        {"17 bytes, bit 7: broadcast",
         SendBuffer(0xFEF1, 0x86, kOwnAddress, 0x21, Counting(17)),
         J1939Id(7, 0xEC00, 0xFF, kOwnAddress),
         {0x20, 17, 0, 3}},
        {"17 bytes to the node",
         SendBuffer(0xEF00, 6, kOwnAddress, kNodeAddress, Counting(17)),
         J1939Id(7, 0xEC00, kNodeAddress, kOwnAddress),
         {0x10, 17, 0, 3}},
    };
    const int16_t nClient = OpenClient();
    ASSERT_EQ(Protect(nClient, kOwnAddress), RP1210_NO_ERRORS);
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        const size_t nStart = NextTrafficIndex();
        ASSERT_EQ(Send(nClient, c.vecMessage), RP1210_NO_ERRORS);
        SCanFrame frame;
        ASSERT_TRUE(WaitForAdapterFrame(c.ulFirstId, nStart, &frame));
        ASSERT_GE(frame.vData.size(), c.vecFirstData.size());
        EXPECT_EQ(Bytes(frame.vData.begin(), frame.vData.begin() + static_cast<long>(c.vecFirstData.size())),
                  c.vecFirstData);
    }
}

// A node's frames and its transport answers read as RP1210 records: PGN
// with the PDU specific byte only for a PDU2 PGN, how/priority with bit 7
// for a long message to everyone, source, destination, data.
TEST_F(J1939LibTest, NodeMessagesAreReadInTheRecordLayout)
{
    m_sim.SetUdsNode();
    const int16_t nClient = OpenClient();
    ASSERT_EQ(Protect(nClient, kOwnAddress), RP1210_NO_ERRORS);

    // The node claims its own address on the bus as well: only the PGNs
    // looked for count.
    Inject(J1939Id(3, 0xEF00, kOwnAddress, 0x17), {0x01, 0x02});
    EXPECT_EQ(ReadNextOfPgn(nClient, 0xEF00), (Bytes{0x00, 0xEF, 0x00, 3, 0x17, kOwnAddress, 0x01, 0x02})) << "PDU1";
    Inject(J1939Id(6, 0xFEF1, 0xFF, 0x17), Counting(8));
    Bytes vecExpected = {0xF1, 0xFE, 0x00, 6, 0x17, 0xFF};
    const Bytes vecEight = Counting(8);
    vecExpected.insert(vecExpected.end(), vecEight.begin(), vecEight.end());
    EXPECT_EQ(ReadNextOfPgn(nClient, 0xFEF1), vecExpected) << "PDU2";

    // A request for the vehicle identification to everyone: the node answers
    // with a broadcast of 17 bytes.
    ASSERT_EQ(Send(nClient, SendBuffer(0xEA00, 6, kOwnAddress, 0xFF, {0xEC, 0xFE, 0x00})), RP1210_NO_ERRORS);
    const Bytes vecAnswer = ReadNextOfPgn(nClient, 0xFEEC);
    ASSERT_EQ(vecAnswer.size(), 6u + 17u);
    EXPECT_EQ(Bytes(vecAnswer.begin(), vecAnswer.begin() + 6), (Bytes{0xEC, 0xFE, 0x00, 0x87, kNodeAddress, 0xFF}))
        << "the transport's priority 7 with bit 7: more than 8 bytes to everyone";
    EXPECT_EQ(std::string(vecAnswer.begin() + 6, vecAnswer.end()), "KVXSIM0ZV12345678");
}

// Command 4 filters on the PGN, the source or the destination; a message
// of the bus passes only the filter it matches.
TEST_F(J1939LibTest, FilterRecordsSelectByPgnSourceAndDestination)
{
    struct SCase {
        const char* pszCase;
        Bytes vecRecord;      // flags, PGN (3), priority, source, destination
        uint32_t ulPassedId;  // passes the filter
        uint32_t ulOtherId;   // does not
    };
    const SCase aCases[] = {
        {"PGN", {0x01, 0xF1, 0xFE, 0x00, 0, 0, 0}, J1939Id(6, 0xFEF1, 0xFF, 0x17), J1939Id(6, 0xFEF2, 0xFF, 0x17)},
        {"source", {0x04, 0, 0, 0, 0, 0x17, 0}, J1939Id(6, 0xFEF1, 0xFF, 0x17), J1939Id(6, 0xFEF1, 0xFF, 0x18)},
        {"destination",
         {0x08, 0, 0, 0, 0, 0, kOwnAddress},
         J1939Id(6, 0xEF00, kOwnAddress, 0x17),
         J1939Id(6, 0xEF00, 0x81, 0x17)},
    };
    const int16_t nClient = OpenClient();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        ASSERT_EQ(Command(kDiscardAll, nClient, {}), RP1210_NO_ERRORS);
        ASSERT_EQ(Command(kJ1939Filters, nClient, c.vecRecord), RP1210_NO_ERRORS);
        Inject(c.ulOtherId, {0x0E});
        Inject(c.ulPassedId, {0x0F});
        const Bytes vecRecord = ReadNext(nClient);
        ASSERT_EQ(vecRecord.size(), 7u);
        EXPECT_EQ(vecRecord[4], static_cast<uint8_t>(c.ulPassedId & 0xFF));
        EXPECT_EQ(vecRecord[6], 0x0F) << "only the matching message";
        Bytes vecMore;
        EXPECT_EQ(Read(nClient, &vecMore), 0);
    }
    EXPECT_EQ(Command(kJ1939Filters, nClient, {0x01, 0x00, 0x00, 0x02, 0, 0, 0}), ERR_INVALID_COMMAND)
        << "a PGN beyond 0x1FFFF";
}

// Echo on: the client's own message comes back with echo byte 1 and a
// node's with 0; echo off: neither has the byte and no echo comes.
TEST_F(J1939LibTest, EchoAddsTheEchoByte)
{
    const int16_t nClient = OpenClient();
    ASSERT_EQ(Command(kEcho, nClient, {1}), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(nClient, SendBuffer(0xFEF1, 6, kOwnAddress, 0xFF, {0x3E})), RP1210_NO_ERRORS);
    EXPECT_EQ(ReadNext(nClient), (Bytes{1, 0xF1, 0xFE, 0x00, 6, kOwnAddress, 0xFF, 0x3E})) << "the echo";
    Inject(J1939Id(6, 0xFEF1, 0xFF, 0x17), {0x3F});
    EXPECT_EQ(ReadNext(nClient), (Bytes{0, 0xF1, 0xFE, 0x00, 6, 0x17, 0xFF, 0x3F})) << "a node's message";

    ASSERT_EQ(Command(kEcho, nClient, {0}), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(nClient, SendBuffer(0xFEF1, 6, kOwnAddress, 0xFF, {0x40})), RP1210_NO_ERRORS);
    Inject(J1939Id(6, 0xFEF1, 0xFF, 0x17), {0x41});
    Bytes vecRecord = ReadNext(nClient);
    // The adapter's echo of the message sent with echo on may come in after
    // echo went off (its event and the command cross).
    if (vecRecord.size() == 8 && vecRecord[0] == 1) {
        vecRecord = ReadNext(nClient);
    }
    EXPECT_EQ(vecRecord, (Bytes{0xF1, 0xFE, 0x00, 6, 0x17, 0xFF, 0x41}));
}

// Command 18 off: nothing is queued; on again: messages come in again. A
// second client on the bus tells when the adapter's messages were handed
// to both.
TEST_F(J1939LibTest, TheReceiveSwitchStopsAndRestartsDelivery)
{
    const int16_t nClient = OpenClient();
    const int16_t nWitness = OpenClient();
    ASSERT_EQ(Command(kMessageReceive, nClient, {0}), RP1210_NO_ERRORS);
    Inject(J1939Id(6, 0xFEF1, 0xFF, 0x17), {0x01});
    Inject(J1939Id(6, 0xFEF1, 0xFF, 0x17), {0xFF});
    // The adapter's messages reach the clients one after the other: once
    // the witness has the second, both clients had the first.
    EXPECT_EQ(ReadNext(nWitness), (Bytes{0xF1, 0xFE, 0x00, 6, 0x17, 0xFF, 0x01}));
    EXPECT_EQ(ReadNext(nWitness), (Bytes{0xF1, 0xFE, 0x00, 6, 0x17, 0xFF, 0xFF}));

    ASSERT_EQ(Command(kMessageReceive, nClient, {1}), RP1210_NO_ERRORS);
    Inject(J1939Id(6, 0xFEF1, 0xFF, 0x17), {0x02});
    EXPECT_EQ(ReadNext(nClient), (Bytes{0xF1, 0xFE, 0x00, 6, 0x17, 0xFF, 0x02})) << "the first was never queued";
}

// Command 22 adds a message to the broadcast list: the adapter sends it at
// its interval, to its destination also for a raw-frame client; the view
// gives it back, and the remove ends the entry.
TEST_F(J1939LibTest, ABroadcastListEntryRunsOnTheBus)
{
    // The broadcast list keeps messages of 12 bytes in the adapter's form
    // at most: 7 data bytes.
    const Bytes vecMessage = SendBuffer(0xEF00, 3, kOwnAddress, 0x21, Counting(7));
    const uint32_t ulId = J1939Id(3, 0xEF00, 0x21, kOwnAddress);
    for (bool bRawFrames : {false, true}) {
        SCOPED_TRACE(bRawFrames ? "raw frames" : "J1939 messages");
        const int16_t nClient = OpenClient(bRawFrames);
        Bytes vecAdd = {1, 100, 0, static_cast<uint8_t>(vecMessage.size()), 0};
        vecAdd.insert(vecAdd.end(), vecMessage.begin(), vecMessage.end());
        const size_t nStart = NextTrafficIndex();
        ASSERT_EQ(SendCommand(kJ1939Broadcast, nClient, reinterpret_cast<char*>(vecAdd.data()),
                              static_cast<int16_t>(vecAdd.size())),
                  RP1210_NO_ERRORS);
        const uint8_t ucEntry = vecAdd[0];  // the entry's index
        SCanFrame first;
        ASSERT_TRUE(WaitForAdapterFrame(ulId, nStart, &first));
        EXPECT_EQ(first.vData, Counting(7));
        EXPECT_TRUE(WaitForAdapterFrame(ulId, first.nIndex + 1)) << "again at its interval";

        Bytes vecView(64, 0);
        vecView[0] = 2;
        vecView[1] = ucEntry;
        EXPECT_EQ(SendCommand(kJ1939Broadcast, nClient, reinterpret_cast<char*>(vecView.data()), 2), RP1210_NO_ERRORS);
        EXPECT_EQ(vecView[1] | (vecView[2] << 8), 100) << "the interval";

        Bytes vecRemove = {4, ucEntry};
        EXPECT_EQ(Command(kJ1939Broadcast, nClient, vecRemove), RP1210_NO_ERRORS);
        Bytes vecViewAgain = {2, ucEntry};
        EXPECT_EQ(Command(kJ1939Broadcast, nClient, vecViewAgain), ERR_INVALID_COMMAND) << "the entry is gone";
        EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
}

// With the packetizing argument the client's messages are its own 29-bit
// frames on the bus (the destination in the PDU specific byte of a PDU1
// PGN), and a node's frames read with the destination taken back out; a
// destination filter judges them.
TEST_F(J1939LibTest, ARawFrameClientSendsAndReadsItsOwnFrames)
{
    const int16_t nClient = OpenClient(true);
    const size_t nStart = NextTrafficIndex();
    ASSERT_EQ(Send(nClient, {0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21, 0x01, 0x02, 0x03}), RP1210_NO_ERRORS);
    SCanFrame frame;
    ASSERT_TRUE(WaitForAdapterFrame(0x18EF21F9, nStart, &frame));
    EXPECT_TRUE(frame.b29Bit);
    EXPECT_EQ(frame.vData, (Bytes{0x01, 0x02, 0x03}));

    Inject(J1939Id(6, 0xEF00, 0xF9, 0x21), {0x04});
    EXPECT_EQ(ReadNext(nClient), (Bytes{0x00, 0xEF, 0x00, 6, 0x21, 0xF9, 0x04}));
    Inject(J1939Id(6, 0xFEF1, 0xFF, 0x21), {0x05});
    EXPECT_EQ(ReadNext(nClient), (Bytes{0xF1, 0xFE, 0x00, 6, 0x21, 0xFF, 0x05}));

    ASSERT_EQ(Command(kDiscardAll, nClient, {}), RP1210_NO_ERRORS);
    ASSERT_EQ(Command(kJ1939Filters, nClient, {0x08, 0, 0, 0, 0, 0, 0xF9}), RP1210_NO_ERRORS);
    Inject(J1939Id(6, 0xEF00, 0xFA, 0x21), {0x06});
    Inject(J1939Id(6, 0xEF00, 0xF9, 0x21), {0x07});
    EXPECT_EQ(ReadNext(nClient), (Bytes{0x00, 0xEF, 0x00, 6, 0x21, 0xF9, 0x07})) << "only the frame to 0xF9";
}

// The J1939 rates: 666 kbit/s connects, 800 kbit/s does not.
TEST_F(J1939LibTest, ConnectTakesTheJ1939RatesOnly)
{
    const int16_t nClient = Connect("J1939:Channel=1,Baud=666");
    EXPECT_TRUE(IsClientId(nClient)) << nClient;
    EXPECT_FALSE(IsClientId(Connect("J1939:Channel=2,Baud=800")));
}

// Run as the host program whose queue every send empties: the messages
// queued before the send are gone. Started by the test below under that
// program's name.
TEST_F(J1939LibTest, DISABLED_HostProgramChild)
{
    if (plat::GetSetting(kHostChildSetting, "").empty()) {
        GTEST_SKIP() << "runs only as the child of TheQueueFlushingHostLosesItsQueueOnEverySend";
    }
    EXPECT_EQ(ReadAfterSend(), Bytes()) << "the queue was emptied by the send";
}

// Any other program keeps its queue over a send; the host program of that
// name (this test program started again under it) loses it.
TEST_F(J1939LibTest, TheQueueFlushingHostLosesItsQueueOnEverySend)
{
    EXPECT_EQ(ReadAfterSend(), (Bytes{0xF1, 0xFE, 0x00, 6, 0x17, 0xFF, 0x01})) << "this program keeps its queue";

    const std::string strSelf = plat::GetModulePath(reinterpret_cast<const void*>(&SendBuffer));
    const std::filesystem::path host = m_folder.Path(kQueueFlushingHost);
    std::filesystem::copy_file(strSelf, host);  // a copy, not a link: Windows links only with a privilege
    plat::SetSetting(kHostChildSetting, "1");
    const plat::SProcessResult result = plat::RunProcess(
        {host.string(), "--gtest_filter=J1939LibTest.DISABLED_HostProgramChild", "--gtest_also_run_disabled_tests"},
        60000);
    plat::SetSetting(kHostChildSetting, "");
    ASSERT_TRUE(result.bStarted);
    EXPECT_EQ(result.iExitCode, 0) << result.strOutput;
    EXPECT_NE(result.strOutput.find("[  PASSED  ] 1 test"), std::string::npos) << result.strOutput;
}
