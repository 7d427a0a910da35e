// The serial-line channels that the RP1210 library holds without creating
// them (CCD, DIAG-H, GM UART, J2818, SCI), made by the tests: against the
// RP1210 device and the simulator for what reaches a line (the SCI links, the
// DIAG-H, GM UART and J2818 lines after their pins, the device's refusals),
// and against the fake device for the rules the classes share.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210DeviceSim.h"
#include "Rp1210TestSupport.h"
#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "protocols/rp1210/CCD.h"
#include "protocols/rp1210/DIAGH.h"
#include "protocols/rp1210/GMUART.h"
#include "protocols/rp1210/J2818.h"
#include "protocols/rp1210/SCI.h"
#include "sim/AdapterSim.h"
#include "sim/DiagHNode.h"
#include "sim/GmUartNode.h"
#include "sim/J2818Ecu.h"
#include "sim/SciNode.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CMsg;
using Bytes = std::vector<uint8_t>;
using kvxsim::ESerialKind;

// Upper limit in milliseconds for a wait on something that arrives by itself, a received message
// or traffic on a line. A wait that succeeds ends early, so only a failing test spends all of it.
constexpr uint32_t kWaitMs = 5000;
constexpr uint8_t kIoControl = 19;  // a server's IO_Control request
constexpr uint32_t kParamDataRate = 0x01;
// Used only to prove that it is refused: the channels take their loopback switch under
// SERIALCHANNEL_PARAM_LOOPBACK instead.
constexpr uint32_t kParamJ2534Loopback = 0x31;
constexpr uint32_t kParamP1Max = 0x07;
constexpr uint32_t kParamT1Max = 0x1A;
constexpr uint32_t kParamT3Max = 0x24;
constexpr uint32_t kParamUebT5Max = 0x802D;
constexpr uint32_t kJ2818 = J2818RULES_PROTOCOL_ID;

using FnMakeChannel = std::function<std::unique_ptr<CSerialLineChannel>()>;

// Gives a factory rather than a channel, so that the constant class table further down can name
// the classes without constructing a channel. Each call of the result makes a new, unconnected
// one.
template <class T>
FnMakeChannel Maker()
{
    return [] { return std::make_unique<T>(nullptr, nullptr); };
}

// What the tests do with a channel of any of the classes.
class CChannelDriver {
public:
    // Owned here and held by the base class, so one set of helpers serves every class. The
    // fixtures must release it in their TearDown: as a member it would otherwise live until the
    // fixture's destructor, after the device side was torn down.
    std::unique_ptr<CSerialLineChannel> m_pChannel;

    // Hands back the status instead of asserting it, because many tests want a refusal. Mind the
    // order: rate before flags here, flags before rate in vConnect.
    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulBaudRate, uint32_t ulFlags = 0)
    {
        return m_pChannel->vConnect(ulProtocolID, ulFlags, ulBaudRate, 0, 0, nullptr, nullptr);
    }
    // Sends a list of one parameter that lives on the stack for this call only. bInternal is the
    // caller flag of vIoctl; tests that act as an application pass false.
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue, bool bInternal = true)
    {
        SCONFIG stConfig = {ulParameter, ulValue};
        SCONFIG_LIST stList = {1, &stConfig};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr, bInternal);
    }
    uint32_t GetConfig(uint32_t ulParameter, uint32_t* pulValue, bool bInternal = true)
    {
        // The odd start value exposes a read that reports success without writing anything. It is
        // also what the caller gets after a refused read, so the value means something only when
        // the status is STATUS_NOERROR.
        SCONFIG stConfig = {ulParameter, 0xDEAD};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr, bInternal);
        *pulValue = stConfig.ulValue;
        return ulResult;
    }
    uint32_t Send(uint32_t ulProtocolID, const Bytes& vecData, uint32_t ulTxFlags = 0)
    {
        // Writes a single message with timeout 0 and drops the returned count. The status tells
        // only whether the channel took the message; whether it reached a line is checked apart,
        // with SeenOnLine or ReadOne.
        CMsg msg(ulProtocolID, vecData, ulTxFlags);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0);
    }
    // A pass filter of one byte with mask 0: every message of a byte or more.
    uint32_t PassAll(uint32_t ulProtocolID, uint32_t ulType = PASS_FILTER)
    {
        // One message serves as mask and pattern: with mask 0 the comparison is 0 == 0 whatever
        // the first byte is. The protocol id of this message is checked by the channel, which the
        // tests use to provoke ERR_MSG_PROTOCOL_ID. The filter id is dropped, so the filter stays
        // for as long as the channel does.
        CMsg zero(ulProtocolID, {0});
        uint32_t ulFilterID = 0;
        return m_pChannel->vStartMsgFilter(ulType, zero.Get(), zero.Get(), nullptr, &ulFilterID);
    }
    // The next message read within kWaitMs; false when none came.
    bool ReadOne(Bytes* pvecData, uint32_t* pulRxStatus = nullptr, uint32_t* pulProtocolID = nullptr)
    {
        // Roomier than the longest message the tests get accepted, 4128 bytes on an SCI link.
        Bytes vecBuffer(4200);
        PASSTHRU_MSG stMsg = {};
        const bool bRead = rp1210test::WaitUntil(
            [&] {
                // Set up anew for every poll, since a read may have changed the message, its
                // buffer size included.
                stMsg = PASSTHRU_MSG();
                stMsg.pucDataBuffer = vecBuffer.data();
                stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
                uint32_t ulCount = 1;
                // Both conditions are needed: an empty queue also answers STATUS_NOERROR, with a
                // count of 0. The read itself has timeout 0; the waiting is done by WaitUntil
                // around it.
                return m_pChannel->vReadMsgs(&stMsg, &ulCount, 0) == STATUS_NOERROR && ulCount == 1;
            },
            kWaitMs);
        // When nothing came, the caller's variables keep their former values, so the result has to
        // be asserted before they are compared.
        if (bRead) {
            pvecData->assign(vecBuffer.begin(), vecBuffer.begin() + stMsg.ulDataSize);
            if (pulRxStatus != nullptr) {
                *pulRxStatus = stMsg.ulRxStatus;
            }
            if (pulProtocolID != nullptr) {
                *pulProtocolID = stMsg.ulProtocolID;
            }
        }
        return bRead;
    }
};

// ---- Against the RP1210 device and the simulator -------------------------------------

class CSerialLineSimTest : public rp1210test::CRp1210SimTest, public CChannelDriver {
protected:
    void SetUp() override
    {
        // The base brings up the simulator first. A fatal failure in there only returns from that
        // function, so it is checked before going on. The default factory then makes channels open
        // the RP1210 device instead of a fake, at the simulator's port, and the serial nodes are
        // added last because Sim() needs the running simulator.
        CRp1210SimTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        CProtocolBase::RestoreDefaultDeviceFactory();
        CProtocolBase::SetDevicePort(rp1210test::kDiscoverPort);
        Sim().SetSerialNodes();
    }
    void TearDown() override
    {
        // The channel goes first, so that it closes its connection while the simulator is still
        // there to answer.
        m_pChannel.reset();
        CRp1210SimTest::TearDown();
    }
    template <class T>
    T& Make()
    {
        m_pChannel.reset();  // the last channel closes the device before the next opens it
        // The reset above cannot be left to this assignment: make_unique runs before the
        // assignment frees the old channel, so both would exist for a moment. The reference
        // returned below is valid until the next Make.
        m_pChannel = std::make_unique<T>(nullptr, nullptr);
        return static_cast<T&>(*m_pChannel);
    }
    // A message that a server put on a line of the kind, from index nFrom.
    bool SeenOnLine(ESerialKind eKind, const Bytes& vecBytes, size_t nFrom = 0)
    {
        // Kind, sender and bytes must all match; traffic with server id 0 does not count even when
        // its bytes are the same. Passing the traffic size taken before a write as nFrom leaves
        // out everything recorded earlier.
        return Sim().WaitForSerialMessage(
            [&](const kvxsim::SSerialMessage& message) {
                return message.line.eKind == eKind && message.ucServerId != 0 && message.vBytes == vecBytes;
            },
            kWaitMs, nullptr, nFrom);
    }
    // The data of the IO_Control requests the servers got.
    std::vector<Bytes> IoControls() const
    {
        // Covers what was recorded since the last ClearRequests, without the command byte. Tests
        // clear the record first when earlier steps could have added to it.
        std::vector<Bytes> vecData;
        for (const kvxsim::SRequest& request : m_sim.Requests()) {
            if (request.ucCommand == kIoControl) {
                vecData.push_back(request.vData);
            }
        }
        return vecData;
    }
};

// The connect rate picks nothing: the protocol id is the link, whose
// controller answers under that id.
TEST_F(CSerialLineSimTest, EachSciLinkCarriesItsRequestsAndAnswers)
{
    struct SCase {
        uint32_t ulLink;
        uint32_t ulRate;
        ESerialKind eKind;
    };
    // Links of one family connect at different rates on purpose: 7812 and 7813 are the two
    // roundings of 7812.5 baud, and the B links take 62500 and 125000. The line kind expected
    // follows the link alone.
    const SCase aCases[] = {
        {SCI_A_ENGINE, 7812, ESerialKind::SciAEngine},
        {SCI_A_TRANS, 7813, ESerialKind::SciATrans},
        {SCI_B_ENGINE, 62500, ESerialKind::SciBEngine},
        {SCI_B_TRANS, 125000, ESerialKind::SciBTrans},
    };
    const Bytes vecRequest = {0x14};
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "link " << c.ulLink);
        // A new channel for each link, so no filter or queued message of the round before can
        // satisfy the checks.
        Make<CSCI>();
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.ulLink, c.ulRate)) << rp1210test::LastError();
        uint32_t ulValue = 0;
        // Read before anything is configured, so 50 is what the connect itself left in place.
        ASSERT_STATUS(STATUS_NOERROR, GetConfig(kParamT3Max, &ulValue));
        EXPECT_EQ(ulValue, 50u) << "T3_MAX after connect";
        ASSERT_STATUS(STATUS_NOERROR, PassAll(c.ulLink));
        // Taken right before the write, so that only traffic from this request on is searched.
        const size_t nFrom = Sim().SerialTraffic().size();
        ASSERT_STATUS(STATUS_NOERROR, Send(c.ulLink, vecRequest));
        EXPECT_TRUE(SeenOnLine(c.eKind, vecRequest, nFrom));
        Bytes vecRead;
        uint32_t ulProtocolID = 0;
        ASSERT_TRUE(ReadOne(&vecRead, nullptr, &ulProtocolID));
        // The expected answer comes from the simulator's own node, so the two cannot drift apart.
        // Loopback was not switched on, so the answer must be the first message; a queued echo of
        // 0x14 would be read in its place and fail here.
        EXPECT_EQ(vecRead, kvxsim::CSciNode::Respond(vecRequest)) << "queued as received, without record bytes";
        EXPECT_EQ(ulProtocolID, c.ulLink);
    }
    Make<CSCI>();
    EXPECT_STATUS(ERR_INVALID_BAUDRATE, Connect(SCI_A_ENGINE, 9600));
    EXPECT_FALSE(m_pChannel->IsConnected());
}

TEST_F(CSerialLineSimTest, AnSciWriteTakesOneMessageOfTheLinksIdAndSize)
{
    Make<CSCI>();
    ASSERT_STATUS(STATUS_NOERROR, Connect(SCI_B_ENGINE, 62500)) << rp1210test::LastError();
    CMsg first(SCI_B_ENGINE, {0x10});
    CMsg second(SCI_B_ENGINE, {0x11});
    // Copies of the structures only: their data pointers still lead to the buffers of first and
    // second, which must outlive the write. Each message would be valid alone, so the count of two
    // is the only ground for refusal.
    PASSTHRU_MSG astTwo[2] = {*first.Get(), *second.Get()};
    uint32_t ulCount = 2;
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, m_pChannel->vWriteMsgs(astTwo, &ulCount, 0));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Send(SCI_A_ENGINE, {0x10})) << "the channel's link, not the J2534 form's id";
    // One byte over the limit; the last write of this test sends exactly 4128 bytes and is taken.
    EXPECT_STATUS(ERR_INVALID_MSG, Send(SCI_B_ENGINE, Bytes(4129, 0x55)));
    EXPECT_STATUS(ERR_INVALID_MSG, Send(SCI_B_ENGINE, {0x10}, 0x200)) << "no SCI transmit flag";
    // Has to stand before the write below, which is accepted and may put traffic on the line.
    EXPECT_TRUE(Sim().SerialTraffic().empty()) << "nothing refused reaches the line";
    EXPECT_STATUS(STATUS_NOERROR, Send(SCI_B_ENGINE, Bytes(4128, 0x55), SCI_MODE | SCI_TX_VOLTAGE));
}

// An application's ioctl meets the class's own table: parameters by their
// rows (loopback under LOOPBACK), what the table lacks refused before the
// device sees it.
TEST_F(CSerialLineSimTest, SciParametersAreTheClassesWhoeverAsks)
{
    Make<CSCI>();
    ASSERT_STATUS(STATUS_NOERROR, Connect(SCI_A_ENGINE, 7812)) << rp1210test::LastError();
    const bool bApplication = false;
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(kParamT3Max, 70, bApplication));
    // Two kinds of refusal follow. 0x10000 is one more than 16 bits hold, a bad value for a
    // parameter the class knows, hence ERR_INVALID_IOCTL_VALUE. The two after it answer
    // ERR_NOT_SUPPORTED. T1_MAX and the rate are read back afterwards to show that a refusal
    // changes nothing.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(kParamT1Max, 0x10000, bApplication));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(kParamDataRate, 9600, bApplication));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(kParamJ2534Loopback, 1, bApplication));
    uint32_t ulValue = 0;
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(kParamT3Max, &ulValue, bApplication));
    EXPECT_EQ(ulValue, 70u);
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(kParamT1Max, &ulValue, bApplication));
    EXPECT_EQ(ulValue, 20u) << "left as connected";
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(kParamDataRate, &ulValue, bApplication));
    EXPECT_EQ(ulValue, 7812u) << "a refused rate is not kept";

    // Forgets what the connect and the settings above sent, so that the empty list below speaks
    // for the two refused ioctls alone. The second one is sent as internal, to show that the
    // caller flag opens no way around the table.
    m_sim.ClearRequests();
    SBYTE_ARRAY stInput = {};
    SBYTE_ARRAY stOutput = {};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(FIVE_BAUD_INIT, &stInput, &stOutput, bApplication));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(SCIRULES_IOCTL_VENDOR_10000, nullptr, nullptr, true));
    EXPECT_TRUE(IoControls().empty()) << "the device never saw them";

    // No filter is started in this test, so the controller's answer to 0x20 cannot be queued and
    // the echo is the one message to be read. TX_MSG_TYPE in its receive status marks it as an
    // echo.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(SERIALCHANNEL_PARAM_LOOPBACK, 1, bApplication));
    ASSERT_STATUS(STATUS_NOERROR, Send(SCI_A_ENGINE, {0x20}));
    Bytes vecRead;
    uint32_t ulRxStatus = 0;
    ASSERT_TRUE(ReadOne(&vecRead, &ulRxStatus)) << "the echo, without any filter";
    EXPECT_EQ(vecRead, Bytes{0x20});
    EXPECT_NE(ulRxStatus & TX_MSG_TYPE, 0u);
}

TEST_F(CSerialLineSimTest, DiagHWaitsForItsPinAndThenReachesTheController)
{
    Make<CDIAGH>();
    // 9615 is close to 9600 but still refused: the rate must match exactly. The same channel
    // object can be connected after the refusal.
    EXPECT_STATUS(ERR_INVALID_BAUDRATE, Connect(DIAGH_PS, 9615));
    ASSERT_STATUS(STATUS_NOERROR, Connect(DIAGH_PS, 10400)) << rp1210test::LastError();
    const Bytes vecRequest =
        kvxsim::CDiagHNode::Frame({kvxsim::CDiagHNode::kRequestType, 0, kvxsim::CDiagHNode::kReadCommand, 0x10});
    uint32_t ulValue = 0;
    // Until the pins are chosen, writing, reading or setting a parameter and starting a filter all
    // meet ERR_PIN_INVALID. J1962_PINS itself has to be exempt, or the channel could never leave
    // this state.
    EXPECT_STATUS(ERR_PIN_INVALID, Send(DIAGH_PS, vecRequest));
    EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(kParamP1Max, &ulValue));
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(kParamP1Max, 20));
    EXPECT_STATUS(ERR_PIN_INVALID, PassAll(DIAGH_PS));
    // The high byte of the word is the first pin and the low byte the second, 0 for none: 0x0900
    // is pin 9 alone, 0x0E00 pin 14 alone. A refused word leaves the choice open, but once 0x0E00
    // is taken even 0x0100, a pin this class accepts elsewhere, is refused.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, 0x0900)) << "pin 9: no DIAG-H";
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, 0x0E00)) << rp1210test::LastError();
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, 0x0100)) << "chosen once";
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(SERIALCHANNEL_PARAM_J1962_PINS, &ulValue));
    EXPECT_EQ(ulValue, 0x0E00u);
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(kParamP1Max, &ulValue));
    EXPECT_EQ(ulValue, 40u);

    ASSERT_STATUS(STATUS_NOERROR, PassAll(DIAGH_PS));
    EXPECT_STATUS(ERR_INVALID_MSG, Send(DIAGH_PS, {0x72, 0x02}));
    ASSERT_STATUS(STATUS_NOERROR, Send(DIAGH_PS, vecRequest));
    EXPECT_TRUE(SeenOnLine(ESerialKind::DiagH, vecRequest));
    Bytes vecRead;
    ASSERT_TRUE(ReadOne(&vecRead));
    EXPECT_EQ(vecRead, kvxsim::CDiagHNode::Respond(vecRequest));
}

// The adapter's refusal of the pins leaves the channel without them: the
// guard keeps answering, and the pins may be asked for again.
TEST_F(CSerialLineSimTest, PinsTheDeviceRefusesAreNotKept)
{
    Make<CDIAGH>();
    ASSERT_STATUS(STATUS_NOERROR, Connect(DIAGH_PIN1, 9600)) << rp1210test::LastError();
    // The second round is the real check. Had the first refusal kept the pins, the channel would
    // count them as chosen and answer ERR_INVALID_IOCTL_VALUE this time, and the read of the rate
    // would no longer give ERR_PIN_INVALID.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STATUS(ERR_INVALID_PROTOCOL_ID, SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, 0x0100))
            << "the numbered line takes no pins";
        uint32_t ulValue = 0;
        EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(kParamDataRate, &ulValue));
    }
}

// Pin 1 serves one line at a time: the second channel's pins are refused
// and not kept, until the first channel gave them back.
TEST_F(CSerialLineSimTest, APinInUseIsRefusedUntilItsChannelWent)
{
    Make<CDIAGH>();
    ASSERT_STATUS(STATUS_NOERROR, Connect(DIAGH_PS, 10400)) << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, 0x0100)) << rp1210test::LastError();
    // A second driver beside the fixture's own, so that two channels are connected at once. It is
    // local and thus gone before TearDown.
    CChannelDriver second;
    second.m_pChannel = std::make_unique<CGMUART>(nullptr, nullptr);
    // Connecting succeeds although pin 1 is taken, because a connect under this protocol id claims
    // no pin yet; the conflict shows only when the pins are set.
    ASSERT_STATUS(STATUS_NOERROR, second.Connect(GMUART_PS, 8192)) << rp1210test::LastError();
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, second.SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, 0x0100));
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, second.GetConfig(kParamDataRate, &ulValue)) << "the refused pins are not kept";
    // The disconnect alone gives the pin back; the first channel object still exists when the same
    // word is accepted for the second.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    EXPECT_STATUS(STATUS_NOERROR, second.SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, 0x0100)) << rp1210test::LastError();
    EXPECT_STATUS(STATUS_NOERROR, second.GetConfig(SERIALCHANNEL_PARAM_J1962_PINS, &ulValue));
    EXPECT_EQ(ulValue, 0x0100u);
}

TEST_F(CSerialLineSimTest, GmUartPinWordsFollowTheirRules)
{
    Make<CGMUART>();
    EXPECT_STATUS(ERR_INVALID_BAUDRATE, Connect(GMUART_PS, 9600)) << "8192 only in this library";
    ASSERT_STATUS(STATUS_NOERROR, Connect(GMUART_PS, 8192)) << rp1210test::LastError();
    struct SCase {
        uint32_t ulPins;
        uint32_t ulResult;
    };
    // Read as two pin bytes: 0x0909 names pin 9 twice, 0x0409 and 0x0004 use pin 4 (ground),
    // 0x1000 is pin 16 (battery), and 0x0111 has 0x11 = 17 as second pin, past the connector's 16.
    // 0x10900 does not fit 16 bits; cut to them it would pass as the valid 0x0900, so the whole
    // value must be checked. 0x0200 and 0 get the other code: a real pin without this line, and no
    // pin at all.
    const SCase aRefused[] = {
        {0x0909, ERR_INVALID_IOCTL_VALUE}, {0x0409, ERR_INVALID_IOCTL_VALUE},
        {0x1000, ERR_INVALID_IOCTL_VALUE}, {0x0004, ERR_INVALID_IOCTL_VALUE},
        {0x0111, ERR_INVALID_IOCTL_VALUE}, {0x10900, ERR_INVALID_IOCTL_VALUE},
        {0x0200, ERR_NOT_SUPPORTED},       {0, ERR_NOT_SUPPORTED},
    };
    for (const SCase& c : aRefused) {
        EXPECT_STATUS(c.ulResult, SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, c.ulPins)) << std::hex << "0x" << c.ulPins;
    }
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(kParamDataRate, &ulValue)) << "no refused word chose pins";
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, 0x0900)) << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(kParamDataRate, &ulValue));
    EXPECT_EQ(ulValue, 8192u);
    // The two codes tell the cases apart: 4096 is a plausible rate that this line does not offer,
    // 3 is no acceptable value at all.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(kParamDataRate, 4096));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(kParamDataRate, 3));
}

TEST_F(CSerialLineSimTest, GmUartPollResponseAndMastershipReachTheAdapterOnlyWithPins)
{
    Make<CGMUART>();
    ASSERT_STATUS(STATUS_NOERROR, Connect(GMUART_PS, 8192)) << rp1210test::LastError();
    uint8_t aucPoll[] = {0xF1, 0x56, 0x08};
    SBYTE_ARRAY stPoll = {sizeof(aucPoll), aucPoll};
    uint8_t ucMaster = 1;
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vIoctl(GMUART_IOCTL_SET_POLL_RESPONSE, &stPoll, nullptr, false));
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vIoctl(GMUART_IOCTL_BECOME_MASTER, &ucMaster, nullptr, false));
    // The record was not cleared before, so this also shows that the connect sends no IO_Control
    // request.
    EXPECT_TRUE(IoControls().empty());

    ASSERT_STATUS(STATUS_NOERROR, SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, 0x0100)) << rp1210test::LastError();
    // The missing input is reported only now: without pins the same ioctl answers ERR_PIN_INVALID.
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(GMUART_IOCTL_BECOME_MASTER, nullptr, nullptr, false));
    // Drops whatever the choice of pins sent, so the comparison below sees just the two ioctls.
    m_sim.ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(GMUART_IOCTL_SET_POLL_RESPONSE, &stPoll, nullptr, false));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(GMUART_IOCTL_BECOME_MASTER, &ucMaster, nullptr, false));
    // The exact request data: for the poll response a leading 0x02, the count 3 and the three
    // bytes of aucPoll; for the mastership a leading 0x03 and the value of ucMaster, 1.
    const std::vector<Bytes> vecExpected = {{0x02, 3, 0xF1, 0x56, 0x08}, {0x03, 1}};
    EXPECT_EQ(IoControls(), vecExpected);
}

// Messages keep to 3..170 bytes; the controller's answer is read back.
TEST_F(CSerialLineSimTest, GmUartAfterItsPinsReachesTheController)
{
    Make<CGMUART>();
    ASSERT_STATUS(STATUS_NOERROR, Connect(GMUART_PS, 8192)) << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, 0x0900)) << rp1210test::LastError();
    EXPECT_STATUS(ERR_INVALID_MSG, Send(GMUART_PS, Bytes(171, 0x55)));
    EXPECT_STATUS(ERR_INVALID_MSG, Send(GMUART_PS, {0xF4, 0x55}));
    ASSERT_STATUS(STATUS_NOERROR, PassAll(GMUART_PS));
    // Framed by the simulator's node under its own device id, so that the controller takes the
    // request as its own and answers it.
    const Bytes vecRequest = kvxsim::CGmUartNode::Frame(kvxsim::CGmUartNode::kDeviceId, {0x01});
    ASSERT_STATUS(STATUS_NOERROR, Send(GMUART_PS, vecRequest));
    EXPECT_TRUE(SeenOnLine(ESerialKind::GmUart, vecRequest));
    Bytes vecRead;
    ASSERT_TRUE(ReadOne(&vecRead));
    EXPECT_EQ(vecRead, kvxsim::CGmUartNode::Respond(vecRequest));
}

TEST_F(CSerialLineSimTest, J2818AfterItsPinsWakesTheControllerAndTakesOneMessagePerWrite)
{
    Make<CJ2818>();
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ2818, 10400)) << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, 0x0700)) << rp1210test::LastError();
    uint32_t ulValue = 0;
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(kParamUebT5Max, &ulValue));
    EXPECT_EQ(ulValue, 1000u);

    uint8_t ucAddress = kvxsim::CJ2818Ecu::kAddress;
    uint8_t aucKeys[8] = {};
    SBYTE_ARRAY stInput = {1, &ucAddress};
    // The count goes in as the room in the buffer, 8, and comes back as the number of key bytes
    // written, 2. It is asserted before the key bytes are looked at.
    SBYTE_ARRAY stOutput = {sizeof(aucKeys), aucKeys};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(FIVE_BAUD_INIT, &stInput, &stOutput, false))
        << rp1210test::LastError();
    ASSERT_EQ(stOutput.ulNumOfBytes, 2u);
    EXPECT_EQ(aucKeys[0], kvxsim::CJ2818Ecu::kKeyByte1);
    EXPECT_EQ(aucKeys[1], kvxsim::CJ2818Ecu::kKeyByte2);

    ASSERT_STATUS(STATUS_NOERROR, PassAll(kJ2818));
    CMsg first(kJ2818, {0x13, 0xF1, 0x3E, 0x00});
    CMsg second(kJ2818, {0x13, 0xF1, 0x3E, 0x01});
    PASSTHRU_MSG astTwo[2] = {*first.Get(), *second.Get()};
    uint32_t ulCount = 2;
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, m_pChannel->vWriteMsgs(astTwo, &ulCount, 0));
    // Three bytes are one too few; the same message with a fourth byte is sent next and answered.
    EXPECT_STATUS(ERR_INVALID_MSG, Send(kJ2818, {0x13, 0xF1, 0x3E}));
    ASSERT_STATUS(STATUS_NOERROR, Send(kJ2818, {0x13, 0xF1, 0x3E, 0x00}));
    Bytes vecRead;
    uint32_t ulRxStatus = 0;
    ASSERT_TRUE(ReadOne(&vecRead, &ulRxStatus));
    EXPECT_EQ(ulRxStatus & TX_MSG_TYPE, 0u) << "echoes are never queued";
    EXPECT_EQ(vecRead, kvxsim::CJ2818Ecu::Answer({0x13, 0xF1, 0x3E, 0x00}));

    // Any UART rate of the adapter, not only the two of the J2534 form.
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(kParamDataRate, 19200)) << rp1210test::LastError();
    // 9601 lies in the range but is no rate the adapter offers, 600000 lies outside the range,
    // hence the two codes. The read at the end shows that 19200 survived both refusals.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(kParamDataRate, 9601));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(kParamDataRate, 600000));
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(kParamDataRate, &ulValue));
    EXPECT_EQ(ulValue, 19200u);
}

// The adapter has no CCD server: the class's rate check, then the device's refusal.
TEST_F(CSerialLineSimTest, CcdConnectMeetsTheDevicesRefusal)
{
    Make<CCCD>();
    // The differing codes show who answered: 10400 fails the rate check of the class, while 7813
    // passes it and is turned down by the device.
    EXPECT_STATUS(ERR_INVALID_BAUDRATE, Connect(CCD, 10400));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Connect(CCD, 7813));
    EXPECT_FALSE(m_pChannel->IsConnected());
    EXPECT_STATUS(ERR_FAILED, Send(CCD, {0x24})) << "never connected";
}

// ---- The shared rules, against the fake device -----------------------------------------

struct SClassCase {
    // Names the round in failure output and is also the start of the error text the class must
    // set, as in "DIAGH : Invalid FilterType value", so it cannot be reworded freely.
    const char* pszName;
    FnMakeChannel fnMake;
    uint32_t ulProtocolID;  // connected with, and carried by the messages
    uint32_t ulRate;
    uint32_t ulPins;  // J1962_PINS after connect; 0 for none
    // True where the class itself refuses FLOW_CONTROL_FILTER. For the others the test leaves the
    // result of that filter unchecked.
    bool bRefusesFlowControl;
};

// The rates must be ones the class accepts, or MakeConnected fails. A new class gets a row here
// and is then run through all the shared tests below, which tell special cases by the protocol id.
const SClassCase kClasses[] = {
    {"CCD", Maker<CCCD>(), CCD, 7812, 0, false},
    {"DIAGH", Maker<CDIAGH>(), DIAGH_PS, 9600, 0x0100, true},
    {"GMUART", Maker<CGMUART>(), GMUART_PS, 8192, 0x0900, true},
    {"J2818", Maker<CJ2818>(), kJ2818, 9600, 0, true},
    {"SCI", Maker<CSCI>(), SCI_A_ENGINE, 7812, 0, false},
};

class CSerialLineFakeTest : public rp1210test::CFakeDeviceTest, public CChannelDriver {
protected:
    void TearDown() override
    {
        // As in the simulator fixture, the channel must be gone before the device it uses is taken
        // down.
        m_pChannel.reset();
        CFakeDeviceTest::TearDown();
    }
    // A connected channel of the class, with its pins when it takes them.
    void MakeConnected(const SClassCase& c)
    {
        // The old channel is released before the next one is made and connected. The assertions
        // below leave only this helper when they fail, so each caller checks HasFatalFailure
        // before using the channel.
        m_pChannel.reset();
        m_pChannel = c.fnMake();
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.ulProtocolID, c.ulRate));
        if (c.ulPins != 0) {
            ASSERT_STATUS(STATUS_NOERROR, SetConfig(SERIALCHANNEL_PARAM_J1962_PINS, c.ulPins));
        }
    }
};

TEST_F(CSerialLineFakeTest, FlowControlFiltersAreRefusedWithTheClassesText)
{
    for (const SClassCase& c : kClasses) {
        SCOPED_TRACE(c.pszName);
        MakeConnected(c);
        ASSERT_FALSE(HasFatalFailure());
        SetLastErrorText("%s", "");
        // An unchanged number of calls afterwards proves that the refusal came from the class and
        // the device was never asked.
        const size_t nCalls = rp1210test::CFakeDevice::Script().Calls().size();
        const uint32_t ulResult = PassAll(c.ulProtocolID, FLOW_CONTROL_FILTER);
        if (c.bRefusesFlowControl) {
            EXPECT_STATUS(ERR_FAILED, ulResult);
            EXPECT_EQ(rp1210test::LastError(), std::string(c.pszName) + " : Invalid FilterType value");
            EXPECT_EQ(rp1210test::CFakeDevice::Script().Calls().size(), nCalls) << "no filter started";
        }
        // Run for every class after the flow control attempt: a mask whose protocol id is off by
        // one is refused, and the plain pass filter that follows shows that neither refusal harmed
        // the channel.
        EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, PassAll(c.ulProtocolID + 1)) << "a mask of another protocol id";
        EXPECT_STATUS(STATUS_NOERROR, PassAll(c.ulProtocolID));
    }
}

// The ioctl of the channel interface runs the class's table whatever the
// caller flag says: an ioctl the table lacks never reaches the device, and
// the J2534 form's loopback id is no parameter here.
TEST_F(CSerialLineFakeTest, EveryIoctlGoesThroughTheClassesTable)
{
    for (const SClassCase& c : kClasses) {
        for (const bool bInternal : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.pszName << (bInternal ? " internal" : " application"));
            MakeConnected(c);
            ASSERT_FALSE(HasFatalFailure());
            PASSTHRU_MSG stInput = {};
            PASSTHRU_MSG stOutput = {};
            EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(FAST_INIT, &stInput, &stOutput, bInternal));
            EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(kParamJ2534Loopback, 1, bInternal));
            // FAST_INIT is ioctl 5, so this is the text the fake would have recorded had the call
            // reached it; -1 means no such call.
            EXPECT_EQ(rp1210test::CFakeDevice::Script().IndexOf("ioctl 0x5"), -1);
        }
    }
}

TEST_F(CSerialLineFakeTest, OnlyTheJ2818ChannelRefusesPeriodicMessages)
{
    for (const SClassCase& c : kClasses) {
        SCOPED_TRACE(c.pszName);
        MakeConnected(c);
        ASSERT_FALSE(HasFatalFailure());
        // Four bytes suit each of the classes, so the length can never be the cause of a refusal.
        CMsg msg(c.ulProtocolID, {0x01, 0x02, 0x03, 0x04});
        uint32_t ulMsgID = 0;
        const uint32_t ulExpected =
            c.ulProtocolID == kJ2818 ? static_cast<uint32_t>(ERR_NOT_SUPPORTED) : static_cast<uint32_t>(STATUS_NOERROR);
        EXPECT_STATUS(ulExpected, m_pChannel->vStartPeriodicMsg(msg.Get(), &ulMsgID, 100, 0));
        CMsg other(c.ulProtocolID + 1, {0x01, 0x02, 0x03, 0x04});
        // Left out for J2818, which refuses periodic messages outright, so that its answer would
        // say nothing about the protocol id.
        if (ulExpected == STATUS_NOERROR) {
            EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vStartPeriodicMsg(other.Get(), &ulMsgID, 100));
        }
    }
}

// Received messages are queued in the J2534 form, loopback echoes only
// where the class queues them.
TEST_F(CSerialLineFakeTest, ReceivedMessagesAreQueuedAsTheDeviceGaveThem)
{
    for (const SClassCase& c : kClasses) {
        SCOPED_TRACE(c.pszName);
        MakeConnected(c);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_STATUS(STATUS_NOERROR, PassAll(c.ulProtocolID));
        if (c.ulProtocolID != kJ2818) {
            ASSERT_STATUS(STATUS_NOERROR, SetConfig(SERIALCHANNEL_PARAM_LOOPBACK, 1));
        }
        // The number of connections made so far is the number of the newest one, which belongs to
        // this round's channel.
        const uint32_t ulConnection = static_cast<uint32_t>(rp1210test::CFakeDevice::Current()->Connections().size());
        CMsg echo(c.ulProtocolID, {0x0E, 0x0E, 0x0E, 0x0E}, 0, TX_MSG_TYPE);
        // Carries a protocol id no channel was connected with, so that an id overwritten on the
        // way to the queue would be noticed.
        CMsg received(0x1234, {0x0A, 0x0B, 0x0C, 0x0D});
        // The echo goes in first. On J2818 the next message read must then be the received one,
        // which shows that the echo was dropped and is not merely late.
        rp1210test::CFakeDevice::Current()->Inject(ulConnection, *echo.Get());
        rp1210test::CFakeDevice::Current()->Inject(ulConnection, *received.Get());
        Bytes vecRead;
        uint32_t ulProtocolID = 0;
        if (c.ulProtocolID != kJ2818) {
            ASSERT_TRUE(ReadOne(&vecRead));
            EXPECT_EQ(vecRead, Bytes(4, 0x0E));
        }
        ASSERT_TRUE(ReadOne(&vecRead, nullptr, &ulProtocolID));
        EXPECT_EQ(vecRead, (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
        EXPECT_EQ(ulProtocolID, 0x1234u) << "the protocol id is not rewritten";
    }
}

// The message-receive switch of the client stops and restarts delivery.
TEST_F(CSerialLineFakeTest, TheReceiveSwitchStopsAndRestartsDelivery)
{
    for (const SClassCase& c : kClasses) {
        SCOPED_TRACE(c.pszName);
        MakeConnected(c);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_STATUS(STATUS_NOERROR, PassAll(c.ulProtocolID));
        CMsg received(c.ulProtocolID, {0x0A, 0x0B, 0x0C, 0x0D});
        // Messages that arrive while the switch is off are discarded, not held back: a held one
        // would be read first below, with 0x0A in front.
        m_pChannel->SetRxEnabled(0);
        rp1210test::CFakeDevice::Current()->Inject(1, *received.Get());
        m_pChannel->SetRxEnabled(1);
        // Changes the first byte from 0x0A to 0x0B so that the two injected messages can be told
        // apart.
        received.Get()->pucDataBuffer[0] = 0x0B;
        rp1210test::CFakeDevice::Current()->Inject(1, *received.Get());
        Bytes vecRead;
        ASSERT_TRUE(ReadOne(&vecRead));
        EXPECT_EQ(vecRead, (Bytes{0x0B, 0x0B, 0x0C, 0x0D})) << "the message of the switched-off time is gone";
    }
}

// A first-byte indication passes no filter on a GM UART channel; the other
// classes treat it as any received message.
TEST_F(CSerialLineFakeTest, OnlyGmUartQueuesFirstByteIndicationsUnfiltered)
{
    for (const SClassCase& c : kClasses) {
        SCOPED_TRACE(c.pszName);
        MakeConnected(c);
        ASSERT_FALSE(HasFatalFailure());
        // No filter is started in this test, so an ordinary message would be dropped;
        // START_OF_MESSAGE in the receive status is what makes this one an indication.
        CMsg first(c.ulProtocolID, {0xF4, 0x56, 0x01, 0xB5}, 0, START_OF_MESSAGE);
        rp1210test::CFakeDevice::Current()->Inject(1, *first.Get());
        uint32_t ulCount = 1;
        Bytes vecBuffer(16);
        PASSTHRU_MSG stMsg = {};
        stMsg.pucDataBuffer = vecBuffer.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
        // A single read without waiting, since four of the classes are expected to have nothing
        // and ReadOne would spend its full time on each. An empty queue is no error here, so the
        // count alone decides.
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vReadMsgs(&stMsg, &ulCount, 0));
        EXPECT_EQ(ulCount, c.ulProtocolID == GMUART_PS ? 1u : 0u) << "no filter is set";
    }
}

}  // namespace
