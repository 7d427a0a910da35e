// J1850 VPW and PWM through the exports of the built libpassbridge.so,
// loaded by path as an application loads it, against the adapter simulator
// with its J1850 vehicle nodes on the simulated lines: the connect pins and
// rates and the server they open, requests and answers (with the CRC that
// the adapter adds and removes), the VPW break indication, the message and
// filter checks before anything reaches the adapter, the parameter tables
// (what goes to the adapter, what stays in the channel), loopback echoes,
// the PWM node address and functional-address table deciding which answers
// come through, and periodic messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "LibChannelFixture.h"
#include "protocols/J1850Rules.h"
#include "sim/J1850PwmNode.h"
#include "sim/J1850VpwNode.h"
#include "support/FirmwareRequests.h"

namespace {

using devicetest::Bytes;
using kvxsim::ESerialKind;
using kvxsim::SSerialMessage;

// Expected as the first data byte of the server open request, which is how the connect test tells
// the two link types apart.
constexpr uint8_t kTypeJ1850Vpw = 11;
constexpr uint8_t kTypeJ1850Pwm = 12;
constexpr uint32_t kConnectorJ1962 = 1;
// Upper bound for waiting on the simulated line. Reads from the channel use Drain's own, shorter
// timeout instead.
constexpr uint32_t kWaitMs = 2000;

// A PASSTHRU_MSG with its own data buffer.
struct SJ1850Msg {
    // Room for the longest message sent here, the 4129-byte refusal case. The constructor copies
    // without a length check, so test data must stay within this size.
    std::array<uint8_t, 4200> aucData{};
    PASSTHRU_MSG stMsg{};

    // stMsg points into aucData of the same object, so pass the object on in place: a copy would
    // still point at the buffer of its source. With empty vecBytes it serves as a receive buffer.
    SJ1850Msg(uint32_t ulProtocolID, const Bytes& vecBytes, uint32_t ulTxFlags = 0)
    {
        stMsg.ulProtocolID = ulProtocolID;
        stMsg.ulTxFlags = ulTxFlags;
        stMsg.pucDataBuffer = aucData.data();
        // The full capacity, not the length of the message, so that a read may fill the whole
        // array.
        stMsg.ulDataBufferSize = static_cast<uint32_t>(aucData.size());
        std::copy(vecBytes.begin(), vecBytes.end(), aucData.begin());
        stMsg.ulDataSize = static_cast<uint32_t>(vecBytes.size());
    }
    Bytes Data() const
    {
        // The length is whatever the library wrote into ulDataSize; the clamp keeps the copy
        // inside the array even if that is larger than the buffer.
        return Bytes(aucData.begin(), aucData.begin() + std::min<size_t>(stMsg.ulDataSize, aucData.size()));
    }
};

// A received message: its status and its bytes.
struct SReceived {
    uint32_t ulRxStatus = 0;
    Bytes vecData;
    // Lets a whole drained sequence be compared in one EXPECT_EQ, so a missing, extra or reordered
    // message fails as well as a wrong byte.
    bool operator==(const SReceived& other) const { return ulRxStatus == other.ulRxStatus && vecData == other.vecData; }
};

// gtest finds this by argument lookup and uses it when a comparison fails, so the status is shown
// in hex beside the bytes.
void PrintTo(const SReceived& received, std::ostream* pOut)
{
    *pOut << "status 0x" << std::hex << received.ulRxStatus << " " << ::testing::PrintToString(received.vecData);
}

// The wire bytes of a message without its CRC.
Bytes WithoutCrc(const Bytes& vecWire)
{
    // Taking one off end() of an empty vector would be invalid, hence the check. For example 68 6A
    // F1 01 00 17 becomes 68 6A F1 01 00.
    return vecWire.empty() ? vecWire : Bytes(vecWire.begin(), vecWire.end() - 1);
}

// Holds one channel at a time. ConnectVpw or ConnectPwm must run before AddFilter, Send or Drain,
// because those take the channel id and the protocol id from the members that connecting fills in.
class J1850LibTest : public j2534libtest::LibChannelFixture {
protected:
    void SetUp() override
    {
        LibChannelFixture::SetUp();
        // Clearing first leaves the fixture's two nodes as the ones that answer, so a test can
        // steer them through its pointers.
        m_sim.ClearSerialNodes();
        m_sim.AddSerialNode(m_pVpwNode);
        m_sim.AddSerialNode(m_pPwmNode);
    }
    void TearDown() override
    {
        m_sim.ClearSerialNodes();
        LibChannelFixture::TearDown();
    }

    // Returns the status instead of asserting it, so that refused connects can be tested too. It
    // stores the channel id but leaves m_ulProtocolID alone; a test that goes on to send or filter
    // should use ConnectVpw or ConnectPwm.
    int32_t ConnectOn(uint32_t ulProtocolID, std::vector<uint32_t> vecPins, uint32_t ulBaudRate)
    {
        // The structure borrows the pin array; vecPins is taken by value and stays alive until
        // Connect returns.
        RESOURCE_STRUCT stResource{kConnectorJ1962, static_cast<uint32_t>(vecPins.size()), vecPins.data()};
        return Connect(m_ulDeviceID, ulProtocolID, 0, ulBaudRate, stResource, &m_ulChannelID);
    }
    void ConnectVpw(uint32_t ulBaudRate = 10400)
    {
        // AddFilter, Send and Drain stamp this protocol on their messages, so it has to match the
        // channel being opened.
        m_ulProtocolID = J1850VPW;
        ASSERT_STATUS(STATUS_NOERROR, ConnectOn(J1850VPW, {2}, ulBaudRate)) << LastError();
    }
    void ConnectPwm(uint32_t ulBaudRate = 41600)
    {
        m_ulProtocolID = J1850PWM;
        // The order of the pins matters: {10, 2} is refused with ERR_PIN_INVALID in
        // WrongPinsAndRatesOpenNothing.
        ASSERT_STATUS(STATUS_NOERROR, ConnectOn(J1850PWM, {2, 10}, ulBaudRate)) << LastError();
    }
    // The filter id is dropped, so a filter added here cannot be stopped on its own by the test.
    int32_t AddFilter(uint32_t ulType, const Bytes& vecMask, const Bytes& vecPattern)
    {
        SJ1850Msg mask(m_ulProtocolID, vecMask);
        SJ1850Msg pattern(m_ulProtocolID, vecPattern);
        uint32_t ulFilterID = 0;
        return StartFilter(m_ulChannelID, ulType, &mask.stMsg, &pattern.stMsg, &ulFilterID);
    }
    // A ulProtocolID of 0 means the protocol of the connected channel; another value builds a
    // message that deliberately does not match it.
    int32_t Send(const Bytes& vecBytes, uint32_t ulTxFlags = 0, uint32_t ulProtocolID = 0)
    {
        auto pMsg = std::make_unique<SJ1850Msg>(ulProtocolID != 0 ? ulProtocolID : m_ulProtocolID, vecBytes, ulTxFlags);
        uint32_t ulCount = 1;
        return QueueMsgs(m_ulChannelID, &pMsg->stMsg, &ulCount);
    }
    // Everything that arrives until a read with ulTimeout brings nothing.
    std::vector<SReceived> Drain(uint32_t ulTimeout = 300)
    {
        // Reads one message per call. Two waiting messages therefore take three reads, the last of
        // which finds nothing and ends the loop.
        std::vector<SReceived> vecAll;
        for (;;) {
            auto pMsg = std::make_unique<SJ1850Msg>(m_ulProtocolID, Bytes{});
            uint32_t ulCount = 1;
            // A failed read ends the loop just like silence does, so an error shows up in the
            // tests as missing messages rather than as a status.
            if (ReadMsgs(m_ulChannelID, &pMsg->stMsg, &ulCount, ulTimeout) != STATUS_NOERROR || ulCount == 0) {
                return vecAll;
            }
            vecAll.push_back({pMsg->stMsg.ulRxStatus, pMsg->Data()});
        }
    }
    // The next message the tester put on a line, from the traffic index nFrom.
    bool WaitForSent(const Bytes& vecWithoutCrc, size_t nFrom = 0, SSerialMessage* pFound = nullptr)
    {
        // A nonzero server id marks what the tester sent; the answers of the nodes carry 0. The
        // last byte is left out of the comparison, so a test that cares about the CRC must look at
        // pFound.
        return m_sim.WaitForSerialMessage(
            [&](const SSerialMessage& message) {
                return message.ucServerId != 0 && WithoutCrc(message.vBytes) == vecWithoutCrc;
            },
            kWaitMs, pFound, nFrom);
    }

    // The data of the IO_Control requests sent since the last clear.
    std::vector<Bytes> IoControls() const
    {
        // Keeps the order of sending, so comparing the list checks both the number of requests and
        // their sequence.
        std::vector<Bytes> vecData;
        for (const kvxsim::SRequest& request : Sent(fwreq::kIoControl)) {
            vecData.push_back(request.vData);
        }
        return vecData;
    }
    // The functional-address ioctls; the clear takes no addresses.
    int32_t TableIoctl(uint32_t ulIoctlID, Bytes vecAddresses)
    {
        // The callers may pass addresses for the clear as well; they are replaced by a null input
        // below.
        SBYTE_ARRAY stAddresses{static_cast<uint32_t>(vecAddresses.size()), vecAddresses.data()};
        return Ioctl(m_ulChannelID, ulIoctlID, ulIoctlID == CLEAR_FUNCT_MSG_LOOKUP_TABLE ? nullptr : &stAddresses,
                     nullptr);
    }

    // Shared with the simulator, so a test can change a node's behaviour while it is on the line,
    // as the break test does.
    std::shared_ptr<kvxsim::CJ1850VpwNode> m_pVpwNode = std::make_shared<kvxsim::CJ1850VpwNode>();
    std::shared_ptr<kvxsim::CJ1850PwmNode> m_pPwmNode = std::make_shared<kvxsim::CJ1850PwmNode>();
    // Overwritten by the next successful connect, so a test that connects again disconnects the
    // old channel first.
    uint32_t m_ulChannelID = 0;
    uint32_t m_ulProtocolID = 0;
};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(J1850LibTest, EachLinkOpensItsServerAtTheConnectRate)
{
    struct SCase {
        uint32_t ulProtocolID;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint8_t ucType;
    };
    const SCase aCases[] = {
        {J1850VPW, {2}, 10400, kTypeJ1850Vpw},
        {J1850VPW, {2}, 41666, kTypeJ1850Vpw},
        {J1850PWM, {2, 10}, 41600, kTypeJ1850Pwm},
        {J1850PWM, {2, 10}, 83333, kTypeJ1850Pwm},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "protocol " << c.ulProtocolID << " at " << c.ulBaudRate);
        // Forgets the requests of the previous case; the counts of one below would otherwise add
        // up over the loop.
        m_sim.ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, ConnectOn(c.ulProtocolID, c.vecPins, c.ulBaudRate)) << LastError();
        const auto vecOpens = Sent(fwreq::kServerOpen);
        ASSERT_EQ(vecOpens.size(), 1u);
        EXPECT_EQ(vecOpens[0].vData.at(0), c.ucType);
        const auto vecInits = Sent(fwreq::kInitialize);
        ASSERT_EQ(vecInits.size(), 1u);
        // The rate goes out as four bytes, highest first: 10400 is 0x28A0, so the bytes are 00 00
        // 28 A0.
        const Bytes vecRate{static_cast<uint8_t>(c.ulBaudRate >> 24), static_cast<uint8_t>(c.ulBaudRate >> 16),
                            static_cast<uint8_t>(c.ulBaudRate >> 8), static_cast<uint8_t>(c.ulBaudRate)};
        EXPECT_EQ(vecInits[0].vData, (Bytes{0, 0, 0, 0, vecRate[0], vecRate[1], vecRate[2], vecRate[3]}));
        EXPECT_EQ(GetConfig(m_ulChannelID, J1850RULES_PARAM_DATA_RATE), c.ulBaudRate);
        EXPECT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID));
    }
}

TEST_F(J1850LibTest, WrongPinsAndRatesOpenNothing)
{
    struct SCase {
        const char* pszName;
        uint32_t ulProtocolID;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        int32_t lResult;
    };
    // Each rate error uses a value near the other link's rates: 41600 * 2 is 83200, close to the
    // fast PWM rate but no VPW rate.
    const SCase aCases[] = {
        {"VPW on two pins", J1850VPW, {2, 10}, 10400, ERR_PIN_INVALID},
        {"VPW at a PWM rate", J1850VPW, {2}, 41600 * 2, ERR_INVALID_BAUDRATE},
        {"PWM with reversed pins", J1850PWM, {10, 2}, 41600, ERR_PIN_INVALID},
        {"PWM at a VPW rate", J1850PWM, {2, 10}, 10416, ERR_INVALID_BAUDRATE},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_STATUS(c.lResult, ConnectOn(c.ulProtocolID, c.vecPins, c.ulBaudRate));
    }
    // Checked once after the loop, so it covers every refused connect in the table.
    EXPECT_TRUE(Sent(fwreq::kServerOpen).empty());
    EXPECT_TRUE(Sent(fwreq::kInitialize).empty());
}

// ---- VPW -------------------------------------------------------------------------------

TEST_F(J1850LibTest, AVpwRequestGoesOutWithItsCrcAndTheAnswerComesBackWithout)
{
    m_sim.SetSerialNodes();  // the simulator's own nodes answer
    ConnectVpw();
    // Compares the first two bytes in full, and the expected answer starts with 48 6B.
    ASSERT_STATUS(STATUS_NOERROR, AddFilter(PASS_FILTER, {0xFF, 0xFF}, {0x48, 0x6B})) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Send({0x68, 0x6A, 0xF1, 0x01, 0x00})) << LastError();
    SSerialMessage sent;
    ASSERT_TRUE(WaitForSent({0x68, 0x6A, 0xF1, 0x01, 0x00}, 0, &sent));
    EXPECT_EQ(sent.vBytes.back(), 0x17) << "the adapter adds the CRC";
    EXPECT_EQ(sent.line.eKind, ESerialKind::J1850Vpw);
    // Nine bytes and no tenth: the CRC that the node's answer has on the line must be gone by the
    // time it is read.
    const std::vector<SReceived> vecExpected{{0, {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xB8, 0x10}}};
    EXPECT_EQ(Drain(), vecExpected);
}

TEST_F(J1850LibTest, ABreakPassesEveryFilterAndPutsTheRateBackToNormalSpeed)
{
    // Starts at the high rate on purpose, so that the fall to the break rate can be seen at the
    // end.
    ConnectVpw(41600);
    // Passes nothing the node answers.
    ASSERT_STATUS(STATUS_NOERROR, AddFilter(PASS_FILTER, {0xFF}, {0x00})) << LastError();
    // Must come before the request, since the break is put ahead of the answer which that request
    // triggers.
    m_pVpwNode->BreakBeforeNextAnswer();
    ASSERT_STATUS(STATUS_NOERROR, Send({0x68, 0x6A, 0xF1, 0x01, 0x0C})) << LastError();
    // Just the break, with no data bytes. The answer behind it is held back by the filter, as its
    // first byte is not 0x00.
    const std::vector<SReceived> vecExpected{{RX_BREAK, {}}};
    EXPECT_EQ(Drain(), vecExpected);
    EXPECT_EQ(GetConfig(m_ulChannelID, J1850RULES_PARAM_DATA_RATE), static_cast<uint32_t>(J1850RULES_VPW_BREAK_RATE));
}

TEST_F(J1850LibTest, MessagesTheChannelRefusesNeverReachTheAdapter)
{
    struct SCase {
        const char* pszName;
        uint32_t ulProtocolID;
        Bytes vecBytes;
        uint32_t ulTxFlags;
        int32_t lResult;
    };
    // ulProtocolID is the protocol of the message, not of the channel, which is why the third case
    // carries PWM on a VPW channel. In the last case the third byte, 0xF1, is not the channel's
    // node address 0xF0.
    const SCase aCases[] = {
        {"VPW: 4129 bytes", J1850VPW, Bytes(4129, 0x68), 0, ERR_INVALID_MSG},
        {"VPW: TxFlags", J1850VPW, {0x68, 0x6A, 0xF1, 0x01, 0x00}, 0x40, ERR_INVALID_MSG},
        {"VPW: a PWM message", J1850PWM, {0x68, 0x6A, 0xF1, 0x01, 0x00}, 0, ERR_MSG_PROTOCOL_ID},
        {"PWM: two bytes", J1850PWM, {0x61, 0x6A}, 0, ERR_INVALID_MSG},
        {"PWM: eleven bytes", J1850PWM, Bytes{0x61, 0x6A, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, ERR_INVALID_MSG},
        {"PWM: another source", J1850PWM, {0x61, 0x6A, 0xF1, 0x01, 0x00}, 0, ERR_INVALID_MSG},
    };
    uint32_t ulConnected = 0;
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // The link is taken from the first letter of the case name, so a new case must start with
        // V for VPW; any other letter connects PWM.
        const uint32_t ulLink = c.pszName[0] == 'V' ? J1850VPW : J1850PWM;
        // Reconnects just when the link changes, so cases of the same link should stand together
        // in the table. Zero means that nothing is connected yet.
        if (ulConnected != ulLink) {
            if (ulConnected != 0) {
                ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID));
            }
            ulLink == J1850VPW ? ConnectVpw() : ConnectPwm();
            ulConnected = ulLink;
        }
        m_sim.ClearRequests();
        EXPECT_STATUS(c.lResult, Send(c.vecBytes, c.ulTxFlags, c.ulProtocolID));
        EXPECT_TRUE(Sent(fwreq::kWrite).empty());
    }
}

TEST_F(J1850LibTest, AVpwPeriodicMessageGoesOnTheLineUntilStopped)
{
    ConnectVpw();
    SJ1850Msg msg(J1850VPW, {0x68, 0x6A, 0xF1, 0x3F});
    uint32_t ulMsgID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(m_ulChannelID, &msg.stMsg, &ulMsgID, 100)) << LastError();
    SSerialMessage first;
    ASSERT_TRUE(WaitForSent({0x68, 0x6A, 0xF1, 0x3F}, 0, &first));
    // Searching from the index after the first hit keeps the same transmission from being counted
    // as the repeat.
    ASSERT_TRUE(WaitForSent({0x68, 0x6A, 0xF1, 0x3F}, first.nIndex + 1)) << "it repeats";
    // One start request for several transmissions: the adapter does the repeating, not the
    // library.
    EXPECT_EQ(Sent(fwreq::kStartPeriodic).size(), 1u);
    ASSERT_STATUS(STATUS_NOERROR, StopPeriodic(m_ulChannelID, ulMsgID));
    EXPECT_EQ(Sent(fwreq::kStopPeriodic).size(), 1u);

    SJ1850Msg flagged(J1850VPW, {0x68, 0x6A, 0xF1, 0x3F}, 0x40);
    EXPECT_STATUS(ERR_INVALID_MSG, StartPeriodic(m_ulChannelID, &flagged.stMsg, &ulMsgID, 100));
    // Still the one start from above, since the requests were not cleared; the flagged message was
    // refused before the adapter.
    EXPECT_EQ(Sent(fwreq::kStartPeriodic).size(), 1u);
}

// ---- Configuration -------------------------------------------------------------------------

// Each entry alone: its status, the IO_Control it sends (none when empty),
// and what GET_CONFIG answers afterwards.
struct SConfigCase {
    uint32_t ulParameter;
    uint32_t ulValue;
    int32_t lResult;
    // The parameter number followed by its value: four bytes, highest first, for a rate, and one
    // byte for the others that are sent.
    Bytes vecIoControl;
    // After a refused value this is the value set by an earlier row, so the order of the rows
    // matters.
    uint32_t ulAfter;
};

TEST_F(J1850LibTest, TheParameterTablesSayWhatGoesToTheAdapter)
{
    // Two kinds of refusal: 9600 gives ERR_NOT_SUPPORTED, while 600000 gives
    // ERR_INVALID_IOCTL_VALUE. Both must leave 41600 in place, which is 0xA280 in the first row.
    const SConfigCase aVpw[] = {
        {J1850RULES_PARAM_DATA_RATE, 41600, STATUS_NOERROR, {1, 0x00, 0x00, 0xA2, 0x80}, 41600},
        {J1850RULES_PARAM_DATA_RATE, 9600, ERR_NOT_SUPPORTED, {}, 41600},
        {J1850RULES_PARAM_DATA_RATE, 600000, ERR_INVALID_IOCTL_VALUE, {}, 41600},
        {J1850RULES_PARAM_LOOPBACK, 1, STATUS_NOERROR, {2, 1}, 1},
        {J1850RULES_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE, {}, 1},
    };
    // 0x1F0 would turn into the valid address 0xF0 if it were cut to a byte, so it must be refused
    // and 0xF2 kept. The network line is accepted but sends nothing, as it stays in the channel.
    const SConfigCase aPwm[] = {
        {J1850RULES_PARAM_DATA_RATE, 83300, STATUS_NOERROR, {1, 0x00, 0x01, 0x45, 0x64}, 83300},
        {J1850RULES_PARAM_NODE_ADDRESS, 0xF1, STATUS_NOERROR, {3, 0xF1}, 0xF1},
        {J1850RULES_PARAM_NODE_ADDRESS, 0xF2, STATUS_NOERROR, {3, 0xF2}, 0xF2},
        {J1850RULES_PARAM_NODE_ADDRESS, 0x1F0, ERR_INVALID_IOCTL_VALUE, {}, 0xF2},
        {J1850RULES_PARAM_NETWORK_LINE, 1, STATUS_NOERROR, {}, 1},
        {J1850RULES_PARAM_NETWORK_LINE, 3, ERR_INVALID_IOCTL_VALUE, {}, 1},
        {J1850RULES_PARAM_LOOPBACK, 1, STATUS_NOERROR, {2, 1}, 1},
    };
    const auto run = [this](const SConfigCase* pCases, size_t nCases) {
        for (size_t i = 0; i < nCases; ++i) {
            const SConfigCase& c = pCases[i];
            SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulParameter << " = " << c.ulValue);
            m_sim.ClearRequests();
            EXPECT_STATUS(c.lResult, SetConfig(m_ulChannelID, c.ulParameter, c.ulValue)) << LastError();
            // An empty vecIoControl means no request at all, which differs from one request with
            // empty data.
            const std::vector<Bytes> vecExpected =
                c.vecIoControl.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.vecIoControl};
            EXPECT_EQ(IoControls(), vecExpected);
            EXPECT_EQ(GetConfig(m_ulChannelID, c.ulParameter), c.ulAfter);
        }
    };
    ConnectVpw();
    run(aVpw, sizeof(aVpw) / sizeof(aVpw[0]));
    ASSERT_STATUS(STATUS_NOERROR, Disconnect(m_ulChannelID));
    ConnectPwm();
    run(aPwm, sizeof(aPwm) / sizeof(aPwm[0]));
}

TEST_F(J1850LibTest, WithLoopbackTheChannelReadsWhatItSent)
{
    ConnectVpw();
    // Neither the request (0x68) nor the answer (0x48) starts with 0x00, so whatever is read has
    // got past the filter as an echo.
    ASSERT_STATUS(STATUS_NOERROR, AddFilter(PASS_FILTER, {0xFF}, {0x00})) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(m_ulChannelID, J1850RULES_PARAM_LOOPBACK, 1)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Send({0x68, 0x6A, 0xF1, 0x01, 0x00})) << LastError();
    const std::vector<SReceived> vecEcho{{TX_MSG_TYPE, {0x68, 0x6A, 0xF1, 0x01, 0x00}}};
    EXPECT_EQ(Drain(), vecEcho) << "the echo, and not the answer that the filter blocks";

    // The same request with loopback off must bring nothing, which ties the echo above to the
    // parameter.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(m_ulChannelID, J1850RULES_PARAM_LOOPBACK, 0)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Send({0x68, 0x6A, 0xF1, 0x01, 0x00})) << LastError();
    EXPECT_TRUE(Drain().empty());
}

// ---- PWM -------------------------------------------------------------------------------

// A physical request to the node from each source address in turn: the
// answer comes back only to the node address that the adapter has.
TEST_F(J1850LibTest, EveryNodeAddressReachesTheAdapterAndItsAnswersComeThrough)
{
    ConnectPwm();
    // A zero mask compares no bits, so the filter passes everything and the node address alone
    // decides what is read.
    ASSERT_STATUS(STATUS_NOERROR, AddFilter(PASS_FILTER, {0x00}, {0x00})) << LastError();
    // 0xF0 comes last because the failing change below expects it to be the address still in
    // force.
    for (uint8_t ucNode : {uint8_t{0xF1}, uint8_t{0xF2}, uint8_t{0xF0}}) {
        SCOPED_TRACE(static_cast<int>(ucNode));
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(m_ulChannelID, J1850RULES_PARAM_NODE_ADDRESS, ucNode)) << LastError();
        // The third byte is the source address; the node answers with it in second place, as C4 F1
        // 10 for the source 0xF1.
        ASSERT_STATUS(STATUS_NOERROR, Send({0xC4, 0x10, ucNode, 0x01, 0x0C})) << LastError();
        const std::vector<SReceived> vecAnswer{{0, {0xC4, ucNode, 0x10, 0x41, 0x0C, 0x1A, 0xF8}}};
        EXPECT_EQ(Drain(), vecAnswer);
    }
    // A node address the adapter refuses is not the channel's either: writes
    // still carry the one the adapter has, and its answers still come.
    m_sim.AddFault(kvxsim::SFault(kvxsim::SRequestFilter(fwreq::kIoControl, -1, 3), kvxsim::EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, SetConfig(m_ulChannelID, J1850RULES_PARAM_NODE_ADDRESS, 0xF5));
    EXPECT_EQ(GetConfig(m_ulChannelID, J1850RULES_PARAM_NODE_ADDRESS), 0xF0u);
    // Refused because the channel still holds 0xF0. Had it taken over 0xF5 despite the error
    // reply, this write would pass and the next one would fail.
    EXPECT_STATUS(ERR_INVALID_MSG, Send({0xC4, 0x10, 0xF5, 0x01, 0x0C}));
    ASSERT_STATUS(STATUS_NOERROR, Send({0xC4, 0x10, 0xF0, 0x01, 0x0C})) << LastError();
    EXPECT_EQ(Drain().size(), 1u);
}

TEST_F(J1850LibTest, TheFunctionalTableLetsTheFunctionalAnswersThrough)
{
    ConnectPwm();
    ASSERT_STATUS(STATUS_NOERROR, AddFilter(PASS_FILTER, {0x00}, {0x00})) << LastError();
    const Bytes vecRequest{0x61, 0x6A, 0xF0, 0x01, 0x00};
    const std::vector<SReceived> vecAnswer{{0, {0x41, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xB8, 0x10}}};
    struct SStep {
        const char* pszName;
        uint32_t ulIoctlID;
        Bytes vecIoControl;
        bool bAnswered;
    };
    // The steps build on each other: the delete needs the first add, and the clear needs the
    // second one, or the missing answer would prove nothing.
    const SStep aSteps[] = {
        {"add 0x6B", ADD_TO_FUNCT_MSG_LOOKUP_TABLE, {6, 0x6B}, true},
        {"delete 0x6B", DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, {7, 0x6B}, false},
        {"add it again", ADD_TO_FUNCT_MSG_LOOKUP_TABLE, {6, 0x6B}, true},
        {"clear", CLEAR_FUNCT_MSG_LOOKUP_TABLE, {5}, false},
    };
    for (const auto& c : aSteps) {
        SCOPED_TRACE(c.pszName);
        m_sim.ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, TableIoctl(c.ulIoctlID, {0x6B})) << LastError();
        EXPECT_EQ(IoControls(), std::vector<Bytes>{c.vecIoControl});
        ASSERT_STATUS(STATUS_NOERROR, Send(vecRequest)) << LastError();
        // The filter passes everything, so an empty result here comes from the table.
        EXPECT_EQ(Drain(), c.bAnswered ? vecAnswer : std::vector<SReceived>{});
    }
    m_sim.ClearRequests();
    EXPECT_STATUS(ERR_NULL_PARAMETER, Ioctl(m_ulChannelID, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr));
    EXPECT_TRUE(IoControls().empty());
}

TEST_F(J1850LibTest, APwmAnswerComesThroughToTheNodeAddressOnly)
{
    ConnectPwm();
    ASSERT_STATUS(STATUS_NOERROR, AddFilter(PASS_FILTER, {0x00}, {0x00})) << LastError();
    // Physical: answered to the tester's node address 0xF0.
    ASSERT_STATUS(STATUS_NOERROR, Send({0xC4, 0x10, 0xF0, 0x01, 0x0C})) << LastError();
    SSerialMessage sent;
    ASSERT_TRUE(WaitForSent({0xC4, 0x10, 0xF0, 0x01, 0x0C}, 0, &sent));
    EXPECT_EQ(sent.line.eKind, ESerialKind::J1850Pwm);
    const std::vector<SReceived> vecPhysical{{0, {0xC4, 0xF0, 0x10, 0x41, 0x0C, 0x1A, 0xF8}}};
    EXPECT_EQ(Drain(), vecPhysical);

    // Functional: the answer goes to 0x6B, which the adapter's empty table
    // keeps away from the channel.
    ASSERT_STATUS(STATUS_NOERROR, Send({0x61, 0x6A, 0xF0, 0x01, 0x00})) << LastError();
    // Waits until the node's answer is on the line. Without this, the empty read below could also
    // mean that the node had not answered.
    ASSERT_TRUE(m_sim.WaitForSerialMessage(
        [](const SSerialMessage& message) { return message.ucServerId == 0 && message.vBytes.at(1) == 0x6B; },
        kWaitMs));
    EXPECT_TRUE(Drain().empty());
}

TEST_F(J1850LibTest, PwmFilterPatternsAreCheckedBeforeTheAdapter)
{
    ConnectPwm();
    m_sim.ClearRequests();
    // One byte over the limit; the filter of ten bytes at the end of the test is accepted.
    EXPECT_STATUS(ERR_INVALID_MSG, AddFilter(PASS_FILTER, Bytes(11, 0), Bytes(11, 0)));
    // The interface refuses a flow-control filter before the channel sees it.
    EXPECT_STATUS(ERR_FILTER_TYPE_NOT_SUPPORTED, AddFilter(FLOW_CONTROL_FILTER, {0}, {0}));
    // Has to stand before the accepted filter, which does send a start request.
    EXPECT_TRUE(Sent(fwreq::kStartFilter).empty());
    EXPECT_STATUS(STATUS_NOERROR, AddFilter(BLOCK_FILTER, Bytes(10, 0), Bytes(10, 0))) << LastError();
    EXPECT_EQ(Sent(fwreq::kStartFilter).size(), 1u);
}

}  // namespace
