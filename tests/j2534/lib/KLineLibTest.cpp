// K-line sessions through the exports of the built libpassbridge.so, loaded
// by path as an application loads it, against the adapter simulator and its
// K-line engine controller: connect pins, flags and rates; fast and
// five-baud initialisation with their answers, short output buffers and
// silence; a KWP 2000 request and its response; the parameters that reach
// the adapter and those that stay in the channel; the no-checksum flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "LibChannelFixture.h"

namespace {

using devicetest::Bytes;

constexpr uint8_t kServerOpen = 0xFA;
constexpr uint8_t kInitialize = 1;
constexpr uint8_t kUninitialize = 3;
constexpr uint8_t kWrite = 5;
constexpr uint8_t kIoControl = 19;
constexpr uint8_t kFiveBaudInit = 23;
constexpr uint8_t kFastInit = 25;
constexpr uint8_t kTypeIso9141 = 1;
constexpr uint8_t kTypeIso14230 = 2;
// The first payload byte of a kIoControl request that sets parameters.
constexpr uint8_t kIoSetConfig = 2;
constexpr uint32_t kConnectorJ1962 = 1;
constexpr uint32_t kNoChecksum = 0x200;
constexpr uint32_t kKLineOnly = 0x1000;
constexpr uint32_t kParamP1Max = 0x07;
constexpr uint32_t kParamP2Max = 0x09;
constexpr uint32_t kParamDataRate = 0x01;
constexpr uint32_t kWaitMs = 3000;

// The engine controller's addresses, the tester's and its answers.
constexpr uint8_t kEcu = 0x10;
constexpr uint8_t kTester = 0xF1;
const Bytes kStartCommunication = {0xC1, kEcu, kTester, 0x81};
// All four messages are written without a checksum. The low six bits of the first byte count the
// bytes after the two addresses: 0x83 announces C1 EF 8F, and 0x86 below announces six bytes.
const Bytes kStartCommunicationAnswer = {0x83, kTester, kEcu, 0xC1, 0xEF, 0x8F};
const Bytes kReadLocalId01 = {0x82, kEcu, kTester, 0x21, 0x01};
const Bytes kReadLocalId01Answer = {0x86, kTester, kEcu, 0x61, 0x01, 0x12, 0x34, 0x56, 0x78};

// The sum of all bytes modulo 256. For kStartCommunication, C1 + 10 + F1 + 81 is 0x243, so the
// checksum is 0x43.
uint8_t Checksum(const Bytes& vecBytes)
{
    uint8_t ucSum = 0;
    for (uint8_t uc : vecBytes) {
        ucSum = static_cast<uint8_t>(ucSum + uc);
    }
    return ucSum;
}

// Takes its argument by value, so the message constants above can be passed and stay as they are.
// The sum is taken before the byte is appended.
Bytes WithChecksum(Bytes vecBytes)
{
    vecBytes.push_back(Checksum(vecBytes));
    return vecBytes;
}

// A PASSTHRU_MSG with its own data buffer.
struct SKLineMsg {
    std::array<uint8_t, 300> aucData{};
    PASSTHRU_MSG stMsg{};

    // ulBufferSize is only what the library is told; the array has 300 bytes whatever it says. A
    // test can thus claim a short buffer and still look behind its end. vecBytes must not be
    // longer than the array, as the copy has no bound of its own.
    SKLineMsg(uint32_t ulProtocolID, const Bytes& vecBytes, uint32_t ulBufferSize = 300)
    {
        stMsg.ulProtocolID = ulProtocolID;
        std::copy(vecBytes.begin(), vecBytes.end(), aucData.begin());
        stMsg.ulDataSize = static_cast<uint32_t>(vecBytes.size());
        stMsg.pucDataBuffer = aucData.data();
        stMsg.ulDataBufferSize = ulBufferSize;
    }
    // pucDataBuffer points into this object's own array. A copied object would still point at the
    // array of the one it was copied from.
    SKLineMsg(const SKLineMsg&) = delete;
    SKLineMsg& operator=(const SKLineMsg&) = delete;

    Bytes Data() const
    {
        // After ERR_BUFFER_TOO_SMALL ulDataSize holds the size of the whole answer, which can
        // exceed the claimed buffer. The limit here is the array, not the claimed size, so for a
        // cut answer the result includes bytes that were never filled.
        const uint32_t ulSize = std::min<uint32_t>(stMsg.ulDataSize, static_cast<uint32_t>(aucData.size()));
        return Bytes(aucData.begin(), aucData.begin() + ulSize);
    }
};

class KLineLibTest : public j2534libtest::LibChannelFixture {
protected:
    void SetUp() override
    {
        LibChannelFixture::SetUp();
        // Done before a test connects, so that the controller is already there for the first
        // initialisation.
        m_sim.SetSerialNodes();  // the engine controller on every K-line
    }
    void TearDown() override
    {
        m_sim.ClearSerialNodes();
        LibChannelFixture::TearDown();
    }
    int32_t ConnectKLine(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, std::vector<uint32_t> vecPins)
    {
        // The other helpers build their messages with this protocol and use the one stored channel
        // ID. A test that connects again has to disconnect first, or the ID of the earlier channel
        // is lost.
        m_ulProtocolID = ulProtocolID;
        // stResource points into vecPins, which is this call's own copy. The order of the pins is
        // kept, and it matters: {15, 7} is refused where {7, 15} is accepted.
        RESOURCE_STRUCT stResource{kConnectorJ1962, static_cast<uint32_t>(vecPins.size()), vecPins.data()};
        return Connect(m_ulDeviceID, ulProtocolID, ulFlags, ulBaudRate, stResource, &m_ulChannelID);
    }
    // A filter that passes every message.
    void PassAll()
    {
        // A zero mask byte clears the byte it is compared with, so the zero pattern matches
        // whatever the first byte of a message is.
        SKLineMsg mask(m_ulProtocolID, {0x00});
        SKLineMsg pattern(m_ulProtocolID, {0x00});
        uint32_t ulFilterID = 0;
        // ASSERT leaves only this helper; the calling test is marked as failed but runs on.
        ASSERT_STATUS(STATUS_NOERROR, StartFilter(m_ulChannelID, PASS_FILTER, &mask.stMsg, &pattern.stMsg, &ulFilterID))
            << LastError();
    }
    int32_t FastInit(const Bytes& vecRequest, SKLineMsg* pAnswer)
    {
        SKLineMsg request(m_ulProtocolID, vecRequest);
        // The answer comes back through the ioctl's output message and not through the read queue.
        // A null pAnswer is handed on as a null output.
        return Ioctl(m_ulChannelID, FAST_INIT, &request.stMsg, pAnswer != nullptr ? &pAnswer->stMsg : nullptr);
    }
    int32_t Write(const Bytes& vecBytes)
    {
        SKLineMsg msg(m_ulProtocolID, vecBytes);
        uint32_t ulCount = 1;
        return QueueMsgs(m_ulChannelID, &msg.stMsg, &ulCount);
    }
    // Every message that arrives until a read with 200 ms brings nothing.
    std::vector<PASSTHRU_MSG> ReadAll(std::vector<Bytes>* pvecData)
    {
        std::vector<PASSTHRU_MSG> vecMsgs;
        // Ends at the first read that fails or brings nothing, whatever the status was. Data is
        // appended to pvecData, so callers clear it before a second call to keep its indices in
        // step with the returned messages.
        for (;;) {
            SKLineMsg msg(m_ulProtocolID, {});
            uint32_t ulCount = 1;
            if (ReadMsgs(m_ulChannelID, &msg.stMsg, &ulCount, 200) != STATUS_NOERROR || ulCount != 1) {
                return vecMsgs;
            }
            // The stored copy keeps a pointer to the buffer of msg, which is gone after this pass.
            // Only its plain fields may be used later; the bytes are in pvecData under the same
            // index.
            vecMsgs.push_back(msg.stMsg);
            pvecData->push_back(msg.Data());
        }
    }
    // The first received message (neither an echo nor a start-of-message
    // indication) within the wait, or nothing.
    Bytes ReadAnswer()
    {
        // The deadline is checked before each read, so the whole wait can run over by about one
        // read of 100 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            SKLineMsg msg(m_ulProtocolID, {});
            uint32_t ulCount = 1;
            const int32_t lResult = ReadMsgs(m_ulChannelID, &msg.stMsg, &ulCount, 100);
            // An empty buffer or a timeout is normal while the controller has not answered yet.
            // Another error ends the wait at once and is reported, instead of looking like
            // silence.
            if (lResult != STATUS_NOERROR && lResult != ERR_BUFFER_EMPTY && lResult != ERR_TIMEOUT) {
                ADD_FAILURE() << "read answered " << lResult;
                return {};
            }
            if (ulCount == 1 && (msg.stMsg.ulRxStatus & (TX_MSG_TYPE | START_OF_MESSAGE)) == 0) {
                return msg.Data();
            }
        }
        return {};
    }
    // The data of the requests of one command to servers of one type (to
    // the servers listed, once they are closed).
    std::vector<Bytes> SentTo(uint8_t ucCommand, uint8_t ucType, std::vector<uint8_t> vecServers = {}) const
    {
        std::vector<Bytes> vecData;
        // Without a list the servers open at this moment are taken. After a disconnect there are
        // none, so a caller who wants the closing requests must save the list while the channel is
        // open.
        if (vecServers.empty()) {
            vecServers = Servers(ucType);
        }
        for (const kvxsim::SRequest& request : Sent(ucCommand)) {
            // Requests to open a server are returned without a look at their destination, so for
            // kServerOpen ucType has no effect.
            if (ucCommand == kServerOpen ||
                std::find(vecServers.begin(), vecServers.end(), request.ucDest) != vecServers.end()) {
                vecData.push_back(request.vData);
            }
        }
        return vecData;
    }

    uint32_t m_ulProtocolID = ISO14230;
    uint32_t m_ulChannelID = 0;
};

// ---- A whole session --------------------------------------------------------------------

TEST_F(KLineLibTest, Iso14230SessionWithFastInitAndAReadDataByLocalIdentifier)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectKLine(ISO14230, 0, 10400, {7, 15})) << LastError();
    // Saved now for the uninitialise check at the end, when the server is no longer listed.
    const std::vector<uint8_t> vecServers = Servers(kTypeIso14230);
    ASSERT_EQ(vecServers.size(), 1u);
    const std::vector<Bytes> vecInit = SentTo(kInitialize, kTypeIso14230);
    ASSERT_EQ(vecInit.size(), 1u);
    // The last two bytes hold the rate, high byte first: 0x28A0 is 10400. The fourth byte carries
    // the connect flags and is zero here.
    EXPECT_EQ(vecInit[0], (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0xA0})) << "no flags, 10400 baud";
    PassAll();

    SKLineMsg answer(ISO14230, {});
    ASSERT_STATUS(STATUS_NOERROR, FastInit(kStartCommunication, &answer)) << LastError();
    EXPECT_EQ(answer.Data(), kStartCommunicationAnswer);
    EXPECT_EQ(SentTo(kFastInit, kTypeIso14230).size(), 1u);

    ASSERT_STATUS(STATUS_NOERROR, Write(kReadLocalId01)) << LastError();
    // The filter was already passing everything during the fast init, so this would read the
    // start-communication answer first if it had been queued as well.
    EXPECT_EQ(ReadAnswer(), kReadLocalId01Answer);

    ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID)) << LastError();
    EXPECT_EQ(SentTo(kUninitialize, kTypeIso14230, vecServers).size(), 1u);
    EXPECT_TRUE(Servers(kTypeIso14230).empty());
}

// ---- Connect -----------------------------------------------------------------------------

TEST_F(KLineLibTest, ConnectFlagsReachTheAdapterAsTheKLineByte)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulFlags;
        std::vector<uint32_t> vecPins;
        uint8_t ucType;
        uint8_t ucKLineByte;
    };
    // kKLineOnly gives bit 0 of the byte and kNoChecksum bit 1, so both together give 3. With
    // kKLineOnly pin 7 stands alone; without it the pair 7 and 15 is needed.
    const SCase aCases[] = {
        {ISO9141, 0, {7, 15}, kTypeIso9141, 0},
        {ISO9141, kKLineOnly, {7}, kTypeIso9141, 1},
        {ISO14230, kNoChecksum, {7, 15}, kTypeIso14230, 2},
        {ISO14230, kNoChecksum | kKLineOnly, {7}, kTypeIso14230, 3},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "protocol " << c.ulProtocolID << " flags 0x" << std::hex << c.ulFlags);
        m_sim.ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, ConnectKLine(c.ulProtocolID, c.ulFlags, 10400, c.vecPins)) << LastError();
        const std::vector<Bytes> vecInit = SentTo(kInitialize, c.ucType);
        ASSERT_EQ(vecInit.size(), 1u);
        // Guards the index below: a shorter payload ends the test here instead of being read past
        // its end.
        ASSERT_GE(vecInit[0].size(), 4u);
        EXPECT_EQ(vecInit[0][3], c.ucKLineByte);
        ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID)) << LastError();
    }
}

TEST_F(KLineLibTest, PinsAndRatesTheChannelRefusesNeverReachTheAdapter)
{
    // Each row differs from an accepted connect in one respect: a pin too many for K-line only, a
    // pin missing, the pins in the wrong order, and a rate one off from 10400.
    const struct {
        uint32_t ulFlags;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint32_t ulResult;
    } aCases[] = {
        {kKLineOnly, {7, 15}, 10400, ERR_PIN_INVALID},
        {0, {7}, 10400, ERR_PIN_INVALID},
        {0, {15, 7}, 10400, ERR_PIN_INVALID},
        {0, {7, 15}, 10401, ERR_INVALID_BAUDRATE},
    };
    for (const auto& c : aCases) {
        EXPECT_STATUS(c.ulResult, ConnectKLine(ISO14230, c.ulFlags, c.ulBaudRate, c.vecPins));
    }
    // The log is not cleared between the rows, so this one check covers all four: each was refused
    // before a server was opened.
    EXPECT_TRUE(Sent(kServerOpen).empty());
}

// ---- Parameters ----------------------------------------------------------------------------

TEST_F(KLineLibTest, TimingThatTheAdapterUsesIsSentAndTheRestStaysInTheChannel)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectKLine(ISO14230, 0, 10400, {7, 15})) << LastError();
    // Drops what the connect has sent, so that the counts below belong to SetConfig alone.
    m_sim.ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(m_ulChannelID, kParamP2Max, 200)) << LastError();
    EXPECT_TRUE(SentTo(kIoControl, kTypeIso14230).empty()) << "P2_MAX stays in the channel";
    EXPECT_EQ(GetConfig(m_ulChannelID, kParamP2Max), 200u);
    // Cut to 16 bits, 0x10005 would be 5 and would look like a valid time. It has to be refused
    // whole, with the earlier 200 left in place.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(m_ulChannelID, kParamP2Max, 0x10005));
    EXPECT_EQ(GetConfig(m_ulChannelID, kParamP2Max), 200u) << "not cut to 16 bits";

    ASSERT_STATUS(STATUS_NOERROR, SetConfig(m_ulChannelID, kParamP1Max, 30)) << LastError();
    const std::vector<Bytes> vecIo = SentTo(kIoControl, kTypeIso14230);
    // Exactly one request, the one for P1_MAX; the two attempts on P2_MAX before it have added
    // none.
    ASSERT_EQ(vecIo.size(), 1u);
    ASSERT_FALSE(vecIo[0].empty());
    EXPECT_EQ(vecIo[0][0], kIoSetConfig);
    EXPECT_EQ(GetConfig(m_ulChannelID, kParamP1Max), 30u);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(m_ulChannelID, kParamDataRate, 10401));
    ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID));
}

// ---- Initialisation ------------------------------------------------------------------------

TEST_F(KLineLibTest, FiveBaudInitOnIso9141HandsBackTheKeyBytes)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectKLine(ISO9141, 0, 10400, {7, 15})) << LastError();
    uint8_t ucAddress = 0x33;
    std::array<uint8_t, 8> aucKeys{};
    SBYTE_ARRAY stInput{1, &ucAddress};
    SBYTE_ARRAY stOutput{static_cast<uint32_t>(aucKeys.size()), aucKeys.data()};
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulChannelID, FIVE_BAUD_INIT, &stInput, &stOutput)) << LastError();
    // The count went in as 8, the room offered, and comes back as the number of key bytes written.
    ASSERT_EQ(stOutput.ulNumOfBytes, 2u);
    EXPECT_EQ(aucKeys[0], 0x08);
    EXPECT_EQ(aucKeys[1], 0x08);
    const std::vector<Bytes> vecSent = SentTo(kFiveBaudInit, kTypeIso9141);
    ASSERT_EQ(vecSent.size(), 1u);
    EXPECT_EQ(vecSent[0], (Bytes{0x33}));

    // Woken up: the ISO 9141-2 header form is answered.
    PassAll();
    ASSERT_STATUS(STATUS_NOERROR, Write({0x68, 0x6A, kTester, 0x01, 0x0C})) << LastError();
    EXPECT_EQ(ReadAnswer(), (Bytes{0x48, 0x6B, kEcu, 0x41, 0x0C, 0x1A, 0xF8}));

    // The init takes exactly one address byte. The key array only lends its memory here; the count
    // of 2 is what is refused.
    SBYTE_ARRAY stTwo{2, aucKeys.data()};
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Ioctl(m_ulChannelID, FIVE_BAUD_INIT, &stTwo, &stOutput));
    EXPECT_STATUS(ERR_NULL_PARAMETER, Ioctl(m_ulChannelID, FIVE_BAUD_INIT, &stInput, nullptr));
    ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID));
}

// Five-baud init hands back as many key bytes as fit; fast init refuses a
// short answer buffer but keeps the part that fits.
TEST_F(KLineLibTest, ShortOutputBuffers)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectKLine(ISO9141, 0, 10400, {7, 15})) << LastError();
    uint8_t ucAddress = 0x10;
    // Two bytes stand behind a claimed count of one, so a second key byte written anyway would
    // show up as a non-zero aucKey[1].
    std::array<uint8_t, 2> aucKey{};
    SBYTE_ARRAY stInput{1, &ucAddress};
    SBYTE_ARRAY stOneByte{1, aucKey.data()};
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(m_ulChannelID, FIVE_BAUD_INIT, &stInput, &stOneByte)) << LastError();
    EXPECT_EQ(stOneByte.ulNumOfBytes, 1u);
    EXPECT_EQ(aucKey[0], 0xEF);
    EXPECT_EQ(aucKey[1], 0x00) << "nothing past the caller's count";
    ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID));

    ASSERT_STATUS(STATUS_NOERROR, ConnectKLine(ISO14230, 0, 10400, {7, 15})) << LastError();
    // Claims three bytes for an answer of six. The array behind it is zeroed and larger, so the
    // fourth byte tells whether the library kept to the claimed size.
    SKLineMsg shortAnswer(ISO14230, {}, 3);
    EXPECT_STATUS(ERR_BUFFER_TOO_SMALL, FastInit(kStartCommunication, &shortAnswer));
    EXPECT_EQ(shortAnswer.stMsg.ulDataSize, kStartCommunicationAnswer.size()) << "the size of the whole answer";
    EXPECT_EQ(Bytes(shortAnswer.aucData.begin(), shortAnswer.aucData.begin() + 4), (Bytes{0x83, kTester, kEcu, 0x00}))
        << "the part that fits, nothing more";
    ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID));
}

TEST_F(KLineLibTest, InitialisationsThatNoEcuAnswersFail)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectKLine(ISO14230, 0, 10400, {7, 15})) << LastError();
    uint8_t ucAddress = 0x55;  // nobody's address
    std::array<uint8_t, 8> aucKeys{};
    SBYTE_ARRAY stInput{1, &ucAddress};
    SBYTE_ARRAY stOutput{static_cast<uint32_t>(aucKeys.size()), aucKeys.data()};
    EXPECT_STATUS(ERR_FAILED, Ioctl(m_ulChannelID, FIVE_BAUD_INIT, &stInput, &stOutput));
    SKLineMsg answer(ISO14230, {});
    // A well-formed request whose target address 0x55 belongs to no node, so the missing answer is
    // the only cause of the failure.
    EXPECT_STATUS(ERR_FAILED, FastInit({0xC1, 0x55, kTester, 0x81}, &answer));
    // The line stays usable.
    EXPECT_STATUS(STATUS_NOERROR, FastInit(kStartCommunication, &answer)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID));
}

TEST_F(KLineLibTest, WithoutChecksumTheApplicationGivesAndGetsTheChecksumByte)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectKLine(ISO14230, kNoChecksum, 10400, {7, 15})) << LastError();
    PassAll();
    SKLineMsg answer(ISO14230, {});
    // With kNoChecksum the bytes pass unchanged both ways: the request is C1 10 F1 81 43, and the
    // answer ends in its own checksum 0xC3.
    ASSERT_STATUS(STATUS_NOERROR, FastInit(WithChecksum(kStartCommunication), &answer)) << LastError();
    EXPECT_EQ(answer.Data(), WithChecksum(kStartCommunicationAnswer));

    EXPECT_STATUS(ERR_INVALID_MSG, Write(kReadLocalId01)) << "the checksum byte is missing";
    ASSERT_STATUS(STATUS_NOERROR, Write(WithChecksum(kReadLocalId01))) << LastError();
    // The refused write must not have reached the line; the answer read here belongs to the
    // complete request.
    EXPECT_EQ(ReadAnswer(), WithChecksum(kReadLocalId01Answer));
    ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID));
}

// ---- Traffic on the line ---------------------------------------------------------------------

TEST_F(KLineLibTest, StartOfMessageIndicationsEchoesAndPeriodicMessages)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectKLine(ISO14230, 0, 10400, {7, 15})) << LastError();
    // The line of the channel: where its first message goes.
    SKLineMsg answer(ISO14230, {});
    ASSERT_STATUS(STATUS_NOERROR, FastInit(kStartCommunication, &answer)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Write(kReadLocalId01)) << LastError();
    kvxsim::SSerialMessage sent;
    // Finds the first message that came from a server, not from a node, to learn which simulated
    // line the channel uses. Injected messages must go to that same line to be received.
    ASSERT_TRUE(
        m_sim.WaitForSerialMessage([](const kvxsim::SSerialMessage& m) { return m.ucServerId != 0; }, kWaitMs, &sent));
    std::vector<Bytes> vecData;
    // Empties the queue, including what the request above has caused, so that the exact counts
    // below see only the injected messages.
    ReadAll(&vecData);  // no filter yet: nothing but indications

    // A node's message with its start-of-message indication.
    kvxsim::SSerialMessage node;
    node.line = sent.line;
    // An injected message needs its checksum as on a real line. Here 81 + F1 + 10 + 7E is 0x200,
    // so the byte added is 0x00.
    node.vBytes = WithChecksum({0x81, kTester, kEcu, 0x7E});
    node.eIndication = kvxsim::ESerialIndication::StartOfMessage;
    m_sim.InjectSerialMessage(node);
    vecData.clear();
    std::vector<PASSTHRU_MSG> vecMsgs = ReadAll(&vecData);
    // The indication gets past the missing filter while the message itself is dropped.
    ASSERT_EQ(vecMsgs.size(), 1u) << "without a filter only the indication";
    EXPECT_EQ(vecMsgs[0].ulRxStatus & START_OF_MESSAGE, static_cast<uint32_t>(START_OF_MESSAGE));
    EXPECT_EQ(vecMsgs[0].ulDataSize, 0u);

    PassAll();
    m_sim.InjectSerialMessage(node);
    vecData.clear();
    vecMsgs = ReadAll(&vecData);
    // The indication comes first and empty, then the message, which is why the data is looked up
    // at index 1.
    ASSERT_EQ(vecMsgs.size(), 2u);
    EXPECT_EQ(vecMsgs[0].ulRxStatus & START_OF_MESSAGE, static_cast<uint32_t>(START_OF_MESSAGE));
    EXPECT_EQ(vecData[1], (Bytes{0x81, kTester, kEcu, 0x7E})) << "the checksum removed";

    // With this parameter set, a sent message is also read back, marked with TX_MSG_TYPE.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(m_ulChannelID, 0x31, 1)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Write(kReadLocalId01)) << LastError();
    vecData.clear();
    vecMsgs = ReadAll(&vecData);
    // Start-of-message indications may be mixed in, so the whole list is searched and neither
    // position nor count is fixed. The TX_MSG_TYPE bit separates the echo from the answer.
    bool bEcho = false;
    bool bAnswer = false;
    for (size_t i = 0; i < vecMsgs.size(); ++i) {
        bEcho = bEcho || ((vecMsgs[i].ulRxStatus & TX_MSG_TYPE) != 0 && vecData[i] == kReadLocalId01);
        bAnswer = bAnswer || ((vecMsgs[i].ulRxStatus & TX_MSG_TYPE) == 0 && vecData[i] == kReadLocalId01Answer);
    }
    EXPECT_TRUE(bEcho) << "loopback: the request comes back as an echo";
    EXPECT_TRUE(bAnswer);

    // TesterPresent every 100 ms; a periodic message with another transmit flag is refused.
    const Bytes kTesterPresent = {0x81, kEcu, kTester, 0x3E};
    SKLineMsg periodic(ISO14230, kTesterPresent);
    uint32_t ulPeriodicID = 0;
    periodic.stMsg.ulTxFlags = 0x40;
    EXPECT_STATUS(ERR_INVALID_MSG, StartPeriodic(m_ulChannelID, &periodic.stMsg, &ulPeriodicID, 100));
    periodic.stMsg.ulTxFlags = 0;
    // Earlier requests are dropped from the record, so the search can start at index 0 and finds
    // only periodic traffic.
    m_sim.ClearSerialTraffic();
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(m_ulChannelID, &periodic.stMsg, &ulPeriodicID, 100)) << LastError();
    // The application gives the message without a checksum, but on the line it has one: 81 + 10 +
    // F1 + 3E is 0x1C0, so it ends in 0xC0.
    const Bytes vecOnLine = WithChecksum(kTesterPresent);
    size_t nSeen = 0;
    for (int i = 0; i < 2; ++i) {
        kvxsim::SSerialMessage found;
        ASSERT_TRUE(m_sim.WaitForSerialMessage(
            [&](const kvxsim::SSerialMessage& m) { return m.ucServerId != 0 && m.vBytes == vecOnLine; }, kWaitMs,
            &found, nSeen))
            << "periodic message " << i;
        // The next search starts behind the message just found; otherwise the second pass would
        // find the same one and prove no repetition. The 100 ms spacing itself is not measured.
        nSeen = found.nIndex + 1;
    }
    ASSERT_STATUS(STATUS_NOERROR, StopPeriodic(m_ulChannelID, ulPeriodicID)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID));
}

}  // namespace
