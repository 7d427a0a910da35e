// The single-wire channels of the RP1210 library against the adapter's
// device and the simulator: what no RP1210 export reaches (the pin-switched
// code and its one pin, the speed switch ioctls of the layer and their
// indications, the programming requests of a node on the bus that switch
// the bus through the speed worker, and a disconnect while that worker
// waits), and the frames of a client both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210DeviceSim.h"
#include "Rp1210TestSupport.h"
#include "common/J2534Defs.h"
#include "platform/ApiMutex.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/SWCAN.h"
#include "protocols/rp1210/SWISO15765.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Codes.h"
#include "sim/AdapterSim.h"
#include "sim/SWProgrammingNode.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CMsg;
using Bytes = std::vector<uint8_t>;
using kvxsim::CSWProgrammingNode;
using kvxsim::ESWProgrammingStep;

// Every connect in this file passes this as its flags, so one connection carries both identifier
// lengths. The frame test depends on that: it sends 0x7DF and 0x18DAF110 through the same channel.
const uint32_t kBoth = CANRULES_ID_BOTH;
// Values of SServerInfo::ucType by which BusRate and IsoServer pick the channel's server out of
// all those open in the simulator.
const uint8_t kSingleWireCanServer = 3;
const uint8_t kSingleWireIsoServer = 7;

// A read: the record's bytes and its receive status; empty when none waits.
struct SRead {
    // The defaults describe a good read that found nothing: no error, no bytes, status 0. The
    // helpers below test for exactly that state, so a new default here would change when their
    // loops end.
    uint32_t ulResult = STATUS_NOERROR;
    Bytes vecRecord;
    uint32_t ulRxStatus = 0;
    uint32_t ulTimeStamp = 0;
};

// Reads with a timeout of 0, so it does not wait. An error leaves only ulResult set. A zero-byte
// record still counts as a record when its receive status is not 0, which is how a speed
// indication differs from an empty queue.
SRead ReadOne(CProtocolBase& channel)
{
    // The buffer is local to this call and the message only points into it, so the bytes have to
    // be copied into the result before the function returns.
    std::vector<uint8_t> vecBuffer(4200);
    PASSTHRU_MSG stMsg = {};
    stMsg.pucDataBuffer = vecBuffer.data();
    stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
    // In and out: one message is asked for, and the channel writes back how many it delivered.
    // Both the result and the count are checked below before the buffer is used.
    uint32_t ulCount = 1;
    SRead read;
    read.ulResult = channel.vReadMsgs(&stMsg, &ulCount, 0);
    if (read.ulResult == STATUS_NOERROR && ulCount == 1) {
        read.vecRecord.assign(vecBuffer.begin(), vecBuffer.begin() + stMsg.ulDataSize);
        read.ulRxStatus = stMsg.ulRxStatus;
        read.ulTimeStamp = stMsg.ulTimeStamp;
    }
    return read;
}

// The next record within the test's patience; ulRxStatus 0xFFFFFFFF when none came.
SRead WaitForRecord(CProtocolBase& channel)
{
    SRead read;
    // Marks a wait that ran out. The result of WaitUntil is dropped, so a caller learns of a
    // timeout only from this status or from the empty vecRecord.
    read.ulRxStatus = 0xFFFFFFFF;
    rp1210test::WaitUntil([&] {
        SRead next = ReadOne(channel);
        // An error does not end the wait but counts as nothing yet, so a channel that refuses its
        // reads looks like a silent one here. A zero-byte record with a status is accepted.
        if (next.ulResult != STATUS_NOERROR || (next.vecRecord.empty() && next.ulRxStatus == 0)) {
            return false;
        }
        read = next;
        return true;
    });
    return read;
}

// Everything queued now, after the adapter has had its time.
std::vector<SRead> Drain(CProtocolBase& channel)
{
    // Takes records until a read finds nothing, without waiting for late ones, so a caller that
    // expects traffic has to poll around it. A refused read ends the loop in the same way: an
    // empty result proves an empty queue only on a channel that allows reading.
    std::vector<SRead> vecReads;
    for (;;) {
        SRead read = ReadOne(channel);
        if (read.ulResult != STATUS_NOERROR || (read.vecRecord.empty() && read.ulRxStatus == 0)) {
            return vecReads;
        }
        vecReads.push_back(read);
    }
}

// Sends one ioctl with a list of a single parameter. bInternal tells the channel who is asking:
// true for the RP1210 layer, false for an application, which is refused most of what the layer may
// do.
uint32_t Ioctl(CProtocolBase& channel, uint32_t ulIoctlID, uint32_t ulParameter = 0, uint32_t ulValue = 0,
               bool bInternal = true, uint32_t* pulValue = nullptr)
{
    SCONFIG stConfig = {ulParameter, ulValue};
    SCONFIG_LIST stList = {1, &stConfig};
    // Only these four ioctls take the parameter list as input; the others, such as the speed
    // switch and CLEAR_RX_QUEUE, get a null pointer and ignore ulParameter and ulValue.
    const bool bList = ulIoctlID == GET_CONFIG || ulIoctlID == SET_CONFIG || ulIoctlID == CANFAMILY_STAT_READ ||
                       ulIoctlID == CANFAMILY_STAT_CLEAR;
    const uint32_t ulResult = channel.vIoctl(ulIoctlID, bList ? &stList : nullptr, nullptr, bInternal);
    // Copied whatever the result is. After a refused call it is normally the ulValue that was
    // passed in, so check the returned status before trusting the number.
    if (pulValue != nullptr) {
        *pulValue = stConfig.ulValue;
    }
    return ulResult;
}

// Asks as the layer, since bInternal defaults to true. Tests of what an application may do have to
// call Ioctl with false themselves.
uint32_t SetConfig(CProtocolBase& channel, uint32_t ulParameter, uint32_t ulValue)
{
    return Ioctl(channel, SET_CONFIG, ulParameter, ulValue);
}

uint32_t GetConfig(CProtocolBase& channel, uint32_t ulParameter, uint32_t* pulValue)
{
    return Ioctl(channel, GET_CONFIG, ulParameter, 0, true, pulValue);
}

// The single-wire CAN channel on the simulated single-wire bus, the device
// made by the channel base (the USB adapter by discovery).
template <class TChannel>
class CSingleWireSimTest : public rp1210test::CRp1210SimTest {
protected:
    // Prepares everything the channel looks up when it connects. The channel makes its own device,
    // so m_pDevice of the base fixture stays null in these tests and Device() must not be called.
    void SetUp() override
    {
        CRp1210SimTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the test would go on with a simulator or trace log that is not ready.
        ASSERT_FALSE(HasFatalFailure());
        // The factory and the port are static state of CProtocolBase, shared by all channels of
        // the process. They are set for each test, before any connect, so that a device factory or
        // port left by another test is not picked up.
        CProtocolBase::RestoreDefaultDeviceFactory();
        CProtocolBase::SetDevicePort(rp1210test::kDiscoverPort);
        m_pChannel = std::make_unique<TChannel>(nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        // The channel goes first, because the base TearDown closes the trace log and shuts down
        // the router manager thread, which the channel's device may still be using.
        m_pChannel.reset();
        CRp1210SimTest::TearDown();
    }

    std::unique_ptr<TChannel> m_pChannel;
};

class CSWCANSimTest : public CSingleWireSimTest<CSWCAN> {
protected:
    uint32_t Connect(uint32_t ulProtocolID = SWCANRP_CH1, uint32_t ulRate = SWCAN_NS_RATE)
    {
        // Both queue sizes are 0 and there is no receive callback, so the tests fetch what arrives
        // with vReadMsgs through the helpers above.
        return m_pChannel->vConnect(ulProtocolID, kBoth, ulRate, 0, 0, nullptr, nullptr);
    }
    // Sends one record in the client's CAN layout. Byte 0 gives the identifier form: 0 is followed
    // by two identifier bytes, 1 by four. So {0, 0x07, 0xDF, 0x02, 0x01, 0x0C} is identifier 0x7DF
    // with data 02 01 0C.
    uint32_t Write(const Bytes& vecRecord, uint32_t ulProtocolID = SWCANRP_CH1)
    {
        // The buffer is one byte longer than the record while ulDataSize keeps the record's
        // length: a 5-byte record lies in a 6-byte buffer.
        CMsg msg(ulProtocolID, vecRecord, 0, 0, static_cast<uint32_t>(vecRecord.size()) + 1);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0);
    }
    uint32_t PassAll()
    {
        // Two entries of 9 bytes in one record: the first begins with 0 for 11-bit identifiers,
        // the second, at index 9, with 1 for 29-bit ones. The rest is zero, so no identifier bit
        // is compared. The filter lasts as long as the connection, and its number is not kept.
        CMsg entries(m_pChannel->ProtocolCode(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
        uint32_t ulID = 0;
        return m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, entries.Get(), nullptr, &ulID);
    }
    // The rate of the adapter's single-wire CAN server.
    uint32_t BusRate()
    {
        for (const kvxsim::SServerInfo& server : Sim().OpenServers()) {
            if (server.ucType == kSingleWireCanServer) {
                return server.ulRate;
            }
        }
        // No single-wire CAN server is open. Zero equals none of the expected rates, so a
        // comparison then fails instead of passing by accident.
        return 0;
    }

    // Reads until nFrames frames of the node and at least nIndications speed
    // indications have come; answers the indications' receive status.
    std::vector<uint32_t> ReadIndications(size_t nFrames, size_t nIndications)
    {
        // These totals live outside the polling lambda because Drain removes what it reads: a
        // frame and its indication may arrive in different polls and must still be counted
        // together.
        std::vector<uint32_t> vecIndications;
        size_t nFramesRead = 0;
        rp1210test::WaitUntil([&] {
            for (const SRead& read : Drain(*m_pChannel)) {
                if ((read.ulRxStatus & (SWCAN_CAN_HS_RX | SWCAN_CAN_NS_RX)) != 0) {
                    EXPECT_TRUE(read.vecRecord.empty()) << "an indication is a zero-byte record";
                    vecIndications.push_back(read.ulRxStatus);
                } else {
                    ++nFramesRead;
                }
            }
            // Ends at the first poll that satisfies both counts. With nIndications 0 it returns as
            // soon as the frames are there and does not wait to see whether an indication follows.
            return nFramesRead >= nFrames && vecIndications.size() >= nIndications;
        });
        // The wait accepts more frames than asked for, so the exact number is checked here; it
        // also reports a wait that ran out. The number of indications is left to the caller to
        // check.
        EXPECT_EQ(nFramesRead, nFrames);
        return vecIndications;
    }
};

TEST_F(CSWCANSimTest, ConnectTakesTheSingleWireRatesOnly)
{
    // The match is exact: 33330 is refused here although it is only 3 away from 33333, while the
    // single-wire ISO 15765 channel further down connects at 33330.
    const struct {
        uint32_t ulRate;
        uint32_t ulExpected;
    } aCases[] = {
        {500000, ERR_INVALID_BAUDRATE},
        {33330, ERR_INVALID_BAUDRATE},
        {83333, STATUS_NOERROR},
        {33333, STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        EXPECT_STATUS(c.ulExpected, Connect(SWCANRP_CH1, c.ulRate)) << c.ulRate;
        if (c.ulExpected == STATUS_NOERROR) {
            uint32_t ulValue = 0;
            EXPECT_STATUS(STATUS_NOERROR, GetConfig(*m_pChannel, CANFAMILY_PARAM_DATA_RATE, &ulValue));
            EXPECT_EQ(ulValue, c.ulRate);
            // The cases share one channel object, so a successful connect has to be undone before
            // the next rate is tried.
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
        }
    }
}

// Two channels compete for one pin in the simulated adapter. A choice that the adapter refuses
// must not use up the single choice a connection has, so the same call succeeds once the pin is
// free.
TEST_F(CSWCANSimTest, APinTheAdapterRefusesLeavesTheChannelWithoutItsPin)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(SWCANRP_PS)) << rp1210test::LastError();
    // Another channel holds pin 1: each try reaches the adapter and is
    // refused, and the channel stays without its pin.
    CSWCAN other(nullptr, nullptr, nullptr);
    // Connecting with the pin-switched code claims no pin yet, so both channels can be connected
    // at once; the conflict arises only when the second one chooses its pin.
    ASSERT_STATUS(STATUS_NOERROR, other.vConnect(SWCANRP_PS, kBoth, SWCAN_NS_RATE, 0, 0, nullptr, nullptr));
    // The high byte names the first pin and the low byte the second, so 0x0100 is pin 1 alone.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(other, CANFAMILY_PARAM_J1962_PINS, 0x0100)) << rp1210test::LastError();
    for (int iTry = 0; iTry < 2; ++iTry) {
        EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(*m_pChannel, CANFAMILY_PARAM_J1962_PINS, 0x0100)) << iTry;
        // The error above is also what a channel answers when it already has its pin. This refused
        // write tells the two apart: the channel is still without one. The second round shows that
        // the first failure left nothing behind.
        EXPECT_STATUS(ERR_PIN_INVALID, Write({0, 0x06, 0x41, 0x01, 0x3E}, SWCANRP_PS));
    }
    // Once the pin is free the channel may still choose it.
    ASSERT_STATUS(STATUS_NOERROR, other.vDisconnect(false));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, CANFAMILY_PARAM_J1962_PINS, 0x0100))
        << rp1210test::LastError();
    EXPECT_STATUS(STATUS_NOERROR, Write({0, 0x06, 0x41, 0x01, 0x3E}, SWCANRP_PS));
}

TEST_F(CSWCANSimTest, TheSpeedSwitchMovesTheBusAndIndicatesEachChangeOnce)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect()) << rp1210test::LastError();
    // The order of the steps matters, as each starts at the speed the last one left. The channel
    // connects at the normal rate, so the first step changes nothing and indicates nothing; the
    // same holds for the second of the two high-speed steps.
    const struct {
        uint32_t ulIoctlID;
        uint32_t ulBusRate;
        uint32_t ulIndication;  // 0: none
    } aSteps[] = {
        {SWISO15765_IOCTL_SW_CAN_NS, SWCAN_NS_RATE, 0},
        {SWISO15765_IOCTL_SW_CAN_HS, SWCAN_HS_RATE, SWCAN_CAN_HS_RX},
        {SWISO15765_IOCTL_SW_CAN_HS, SWCAN_HS_RATE, 0},
        {SWISO15765_IOCTL_SW_CAN_NS, SWCAN_NS_RATE, SWCAN_CAN_NS_RX},
    };
    for (const auto& step : aSteps) {
        SCOPED_TRACE(step.ulIoctlID);
        ASSERT_STATUS(STATUS_NOERROR, Ioctl(*m_pChannel, step.ulIoctlID));
        EXPECT_EQ(BusRate(), step.ulBusRate);
        // Drain does not wait, so this also requires that the indication is already queued when
        // the ioctl returns.
        const std::vector<SRead> vecReads = Drain(*m_pChannel);
        if (step.ulIndication == 0) {
            EXPECT_TRUE(vecReads.empty());
            continue;
        }
        ASSERT_EQ(vecReads.size(), 1u);
        EXPECT_EQ(vecReads[0].ulRxStatus, step.ulIndication);
        EXPECT_TRUE(vecReads[0].vecRecord.empty()) << "an indication is a zero-byte record";
        EXPECT_NE(vecReads[0].ulTimeStamp, 0u);
        EXPECT_EQ(vecReads[0].ulTimeStamp % 1000, 0u) << "the adapter's clock in milliseconds, times 1000";
    }
    // An application reaches none of the class's ioctls, and the layer no
    // bus statistics.
    for (uint32_t ulIoctlID : {uint32_t{GET_CONFIG}, uint32_t{SET_CONFIG}, uint32_t{SWISO15765_IOCTL_SW_CAN_HS},
                               uint32_t{CANFAMILY_STAT_READ}, uint32_t{CANFAMILY_STAT_CLEAR}}) {
        EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(*m_pChannel, ulIoctlID, CANFAMILY_PARAM_DATA_RATE, 0, false))
            << ulIoctlID;
    }
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(*m_pChannel, CANFAMILY_STAT_READ, 1, 0, true));
    // The bus was at normal speed before the refused calls, and one of them asked for high speed,
    // so an unchanged rate shows that the refusal had no effect.
    EXPECT_EQ(BusRate(), SWCAN_NS_RATE);
}

TEST_F(CSWCANSimTest, ConfigurationKeepsTheSingleWireValuesAndReportsTheCanDefaults)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect()) << rp1210test::LastError();
    // All cases run on one connection, so a row can see the effect of earlier ones. A refused
    // value leaves the old one in place. Some accepted values are not kept either: sample point 60
    // reads back as 80, jump width 5 as 15 and resistor switch 2 as 0.
    const struct {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulExpected;
        uint32_t ulReadBack;  // what GET_CONFIG then answers
    } aCases[] = {
        {CANFAMILY_PARAM_DATA_RATE, 500000, ERR_NOT_SUPPORTED, SWCAN_NS_RATE},
        {CANFAMILY_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE, SWCAN_NS_RATE},
        {CANFAMILY_PARAM_DATA_RATE, SWCAN_HS_RATE, STATUS_NOERROR, SWCAN_HS_RATE},
        {SWISO15765_PARAM_HS_DATA_RATE, 33330, ERR_NOT_SUPPORTED, SWCAN_HS_RATE},
        {SWISO15765_PARAM_HS_DATA_RATE, SWCAN_NS_RATE, STATUS_NOERROR, SWCAN_NS_RATE},
        {SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 2, ERR_INVALID_IOCTL_VALUE, 0},
        {SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1, STATUS_NOERROR, 1},
        {SWISO15765_PARAM_RES_SWITCH, 3, ERR_INVALID_IOCTL_VALUE, 0},
        {SWISO15765_PARAM_RES_SWITCH, 2, STATUS_NOERROR, 0},
        {CANFAMILY_PARAM_BIT_SAMPLE_POINT, 60, STATUS_NOERROR, 80},
        {CANFAMILY_PARAM_SYNC_JUMP_WIDTH, 5, STATUS_NOERROR, 15},
        {CANFAMILY_PARAM_805E, 0, ERR_NOT_SUPPORTED, 0xFFFFFFFF},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.ulParameter);
        EXPECT_STATUS(c.ulExpected, SetConfig(*m_pChannel, c.ulParameter, c.ulValue)) << c.ulValue;
        uint32_t ulValue = 0xFFFFFFFF;
        // 0xFFFFFFFF in the table marks a parameter whose value is not read back.
        if (c.ulReadBack != 0xFFFFFFFF) {
            EXPECT_STATUS(STATUS_NOERROR, GetConfig(*m_pChannel, c.ulParameter, &ulValue));
            EXPECT_EQ(ulValue, c.ulReadBack);
        }
    }
}

TEST_F(CSWCANSimTest, FramesGoBothWaysInTheCanLayoutsWithTheEchoByteWhileEchoIsOn)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect()) << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, PassAll());
    ASSERT_STATUS(STATUS_NOERROR, Write({0, 0x07, 0xDF, 0x02, 0x01, 0x0C}));
    ASSERT_STATUS(STATUS_NOERROR, Write({1, 0x18, 0xDA, 0xF1, 0x10, 0x03}));
    kvxsim::SCanFrame frame;
    // The frame is matched by its 29-bit identifier, 0x18DAF110, made of the four bytes after the
    // leading 1; the one byte left over is the data. The 11-bit frame sent before it is passed
    // over.
    ASSERT_TRUE(Sim().WaitForCanFrame([](const kvxsim::SCanFrame& f) { return f.ulId == 0x18DAF110; }, 5000, &frame));
    EXPECT_TRUE(frame.b29Bit);
    EXPECT_EQ(frame.vData, Bytes{0x03});

    // Echo is switched on only after the two writes above, so that their echoes cannot come ahead
    // of the injected frame in the next read.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, CANFAMILY_PARAM_LOOPBACK, 1));
    kvxsim::SCanFrame node;
    node.port = kvxsim::SCanPort(0, 1, 0);
    node.ulId = 0x7E8;
    node.vData = {0x03, 0x41, 0x0C, 0x00};
    ASSERT_TRUE(Sim().InjectCanFrame(node));
    SRead read = WaitForRecord(*m_pChannel);
    // Guards the iterator arithmetic below and catches a wait that ran out. The first four bytes
    // are the RP1210 timestamp, which changes from run to run, so only the bytes after it are
    // compared.
    ASSERT_GT(read.vecRecord.size(), 4u);
    EXPECT_EQ(Bytes(read.vecRecord.begin() + 4, read.vecRecord.end()),
              (Bytes{0, 0, 0x07, 0xE8, 0x03, 0x41, 0x0C, 0x00}));

    ASSERT_STATUS(STATUS_NOERROR, Write({0, 0x07, 0xE0, 0x01, 0x3E}));
    read = WaitForRecord(*m_pChannel);
    ASSERT_GT(read.vecRecord.size(), 4u);
    // With echo on, the byte after the timestamp is 1 for an own frame and 0 for one from the bus,
    // as in the read above. The identifier form and the identifier follow it.
    EXPECT_EQ(Bytes(read.vecRecord.begin() + 4, read.vecRecord.end()), (Bytes{1, 0, 0x07, 0xE0, 0x01, 0x3E}))
        << "the echo of an own frame";
}

// ---- Programming requests on the bus -------------------------------------------------------

TEST_F(CSWCANSimTest, ANodesProgrammingRequestsSwitchTheBusThroughTheWorkerWhenEnabled)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect()) << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, PassAll());
    // Not enabled: the requests pass as frames only.
    ASSERT_TRUE(CSWProgrammingNode::Send(Sim(), ESWProgrammingStep::Prepare));
    ASSERT_TRUE(CSWProgrammingNode::Send(Sim(), ESWProgrammingStep::EnableHighSpeed));
    // Takes both request frames out of the queue, so that the counts of the cases below start from
    // zero, and shows that no indication came with them.
    EXPECT_TRUE(ReadIndications(2, 0).empty());
    EXPECT_EQ(BusRate(), SWCAN_NS_RATE);

    ASSERT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1));
    // The cases build on each other. The first proves that the prepare request sent before the
    // option was enabled does not count now. The last returns the bus with identifier 0x25F
    // although 0x245 had raised it, so the return need not come from the same identifier.
    const struct {
        const char* pszName;
        std::vector<ESWProgrammingStep> vecSteps;
        uint32_t ulId;
        uint32_t ulIndication;  // 0: none
        uint32_t ulBusRate;
    } aCases[] = {
        {"enable without prepare", {ESWProgrammingStep::EnableHighSpeed}, 0x101, 0, SWCAN_NS_RATE},
        {"all nodes",
         {ESWProgrammingStep::Prepare, ESWProgrammingStep::EnableHighSpeed},
         0x101,
         SWCAN_CAN_HS_RX,
         SWCAN_HS_RATE},
        {"return", {ESWProgrammingStep::ReturnToNormal}, 0x101, SWCAN_CAN_NS_RX, SWCAN_NS_RATE},
        {"one node",
         {ESWProgrammingStep::Prepare, ESWProgrammingStep::EnableHighSpeed},
         0x245,
         SWCAN_CAN_HS_RX,
         SWCAN_HS_RATE},
        {"one node returns", {ESWProgrammingStep::ReturnToNormal}, 0x25F, SWCAN_CAN_NS_RX, SWCAN_NS_RATE},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        for (ESWProgrammingStep eStep : c.vecSteps) {
            ASSERT_TRUE(CSWProgrammingNode::Send(Sim(), eStep, c.ulId, true));
        }
        const size_t nIndications = c.ulIndication == 0 ? 0 : 1;
        // Each request is delivered to the client as an ordinary frame as well, so the number of
        // frames equals the number of steps, whether or not the bus switches.
        const std::vector<uint32_t> vecIndications = ReadIndications(c.vecSteps.size(), nIndications);
        ASSERT_EQ(vecIndications.size(), nIndications);
        if (nIndications == 1) {
            EXPECT_EQ(vecIndications[0], c.ulIndication);
        }
        // The switch is made by the worker and not by this thread, so the rate is polled instead
        // of being read once.
        EXPECT_TRUE(rp1210test::WaitUntil([&] { return BusRate() == c.ulBusRate; }));
    }
}

// The worker needs the API mutex that this thread holds. If the disconnect waited for the worker,
// neither could go on, and the test would hang rather than report a failure.
TEST_F(CSWCANSimTest, ADisconnectUnderTheApiMutexEndsAPendingWorkerWithoutWaitingForIt)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect()) << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1));
    ASSERT_STATUS(STATUS_NOERROR, PassAll());
    plat::CApiMutex* pMutex = theApp.m_hAPIMutex.get();
    ASSERT_NE(pMutex, nullptr);
    // The layer's export holds the mutex, as RP1210_ClientDisconnect does,
    // while the node's requests start the worker, which waits for it.
    pMutex->Lock();
    ASSERT_TRUE(CSWProgrammingNode::Send(Sim(), ESWProgrammingStep::Prepare));
    ASSERT_TRUE(CSWProgrammingNode::Send(Sim(), ESWProgrammingStep::EnableHighSpeed));
    // Having read both frames, the test knows that the requests have reached the channel. No
    // indication may come with them, because the worker cannot switch the bus while the mutex is
    // held.
    EXPECT_TRUE(ReadIndications(2, 0).empty());
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    // The channel is destroyed before the mutex is released. A worker that got the mutex
    // afterwards and still used the channel would touch freed memory, so this order must stay.
    m_pChannel.reset();
    pMutex->Unlock();
}

// ---- The pin-switched code, against a device that takes its pin ----------------------

template <class TChannel>
class CSingleWireFakeTest : public rp1210test::CFakeDeviceTest {
protected:
    void TearDown() override
    {
        // The channel is destroyed while the base fixture is still set up, since it may call its
        // device on the way out.
        m_pChannel.reset();
        CFakeDeviceTest::TearDown();
    }

    std::unique_ptr<TChannel> m_pChannel = std::make_unique<TChannel>(nullptr, nullptr, nullptr);
};
using CSWCANFakeTest = CSingleWireFakeTest<CSWCAN>;

// Without its pin the channel connects but answers every other call with ERR_PIN_INVALID. The test
// then walks through the wrong pins and the right one, and shows that the same kinds of call work
// afterwards.
TEST_F(CSWCANFakeTest, ThePinSwitchedCodeRefusesEverythingUntilItsOnePinIsChosen)
{
    using rp1210test::CFakeDevice;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(SWCANRP_PS, kBoth, SWCAN_NS_RATE, 0, 0, nullptr, nullptr));
    CMsg msg(SWCANRP_PS, {0, 0x06, 0x41, 0x01, 0x3E}, 0, 0, 6);
    CMsg entries(SWCANRP_PS, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    uint32_t ulCount = 1;
    uint32_t ulID = 0;
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0));
    EXPECT_STATUS(ERR_PIN_INVALID, ReadOne(*m_pChannel).ulResult);
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, entries.Get(), nullptr, &ulID));
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vStartPeriodicMsg(msg.Get(), &ulID, 100));
    for (uint32_t ulParameter : {uint32_t{CANFAMILY_PARAM_DATA_RATE}, uint32_t{CANFAMILY_PARAM_LOOPBACK},
                                 uint32_t{SWISO15765_PARAM_SPEEDCHANGE_ENABLE}, uint32_t{CANFAMILY_PARAM_J1939_PINS}}) {
        EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(*m_pChannel, ulParameter, 1)) << ulParameter;
    }
    EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(*m_pChannel, CANFAMILY_PARAM_DATA_RATE, &ulValue));
    EXPECT_STATUS(ERR_PIN_INVALID, Ioctl(*m_pChannel, CLEAR_RX_QUEUE));
    // The speed switch is refused and changes nothing.
    EXPECT_STATUS(ERR_PIN_INVALID, Ioctl(*m_pChannel, SWISO15765_IOCTL_SW_CAN_HS));
    // The fake device keeps a log of its calls, and -1 means no such entry: the channel itself
    // refused the switch before it reached the device.
    EXPECT_EQ(CFakeDevice::Script().IndexOf("ioctl 0x8000"), -1);

    // The single-wire pin alone, once per connection.
    const struct {
        uint32_t ulPins;
        uint32_t ulExpected;
    } aPins[] = {
        {0x060E, ERR_NOT_SUPPORTED},
        {0x0101, ERR_INVALID_IOCTL_VALUE},
        {0x0100, STATUS_NOERROR},
        {0x0100, ERR_INVALID_IOCTL_VALUE},
    };
    for (const auto& c : aPins) {
        EXPECT_STATUS(c.ulExpected, SetConfig(*m_pChannel, CANFAMILY_PARAM_J1962_PINS, c.ulPins)) << c.ulPins;
    }
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(*m_pChannel, CANFAMILY_PARAM_J1962_PINS, &ulValue));
    EXPECT_EQ(ulValue, 0x0100u);
    // This can be checked only now: before the pin was chosen every read was refused, and Drain
    // would have come back empty in any case.
    EXPECT_TRUE(Drain(*m_pChannel).empty()) << "the refused switch queued an indication";
    CMsg again(SWCANRP_PS, {0, 0x06, 0x41, 0x01, 0x3E}, 0, 0, 6);
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(again.Get(), &ulCount, 0));
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(*m_pChannel, SWISO15765_IOCTL_SW_CAN_HS));
    const std::vector<SRead> vecReads = Drain(*m_pChannel);
    ASSERT_EQ(vecReads.size(), 1u);
    EXPECT_EQ(vecReads[0].ulRxStatus, SWCAN_CAN_HS_RX);
}

// ---- The single-wire ISO 15765 channel ---------------------------------------------------

class CSWISO15765SimTest : public CSingleWireSimTest<CSWISO15765> {
protected:
    // Connected at 33330 with mixed format 1, as the RP1210 layer connects it.
    uint32_t Connect()
    {
        const uint32_t ulResult = m_pChannel->vConnect(SWISO15765RP_CH1, kBoth, 33330, 0, 0, nullptr, nullptr);
        // Mixed format lets raw CAN frames through beside the ISO 15765 messages. The programming
        // request tests need it, because they start a raw CAN pass filter on this channel.
        return ulResult != STATUS_NOERROR ? ulResult : SetConfig(*m_pChannel, ISO15765_PARAM_CAN_MIXED_FORMAT, 1);
    }
    uint32_t StartFlowControl(const Bytes& vecEntries, uint32_t* pulFilterID)
    {
        CMsg entries(SWISO15765RP_CH1, vecEntries);
        return m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, nullptr, entries.Get(), nullptr, pulFilterID);
    }
    // The result points into the caller's vector, so it is valid only until that vector is filled
    // again or goes away. It is a snapshot: call again after a change. Null means that no such
    // server is open.
    const kvxsim::SServerInfo* IsoServer(std::vector<kvxsim::SServerInfo>& vecServers)
    {
        vecServers = Sim().OpenServers();
        for (const kvxsim::SServerInfo& server : vecServers) {
            if (server.ucType == kSingleWireIsoServer) {
                return &server;
            }
        }
        return nullptr;
    }
};

TEST_F(CSWISO15765SimTest, ConfigurationIsTheSingleWireSetAndLeavesTheCallersListAsGiven)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect()) << rp1210test::LastError();
    // The list is built here and not by the SetConfig helper, which keeps its list to itself,
    // because the test has to look at the caller's copy after the call.
    SCONFIG stConfig = {ISO15765_PARAM_STMIN_TX, 5};
    SCONFIG_LIST stList = {1, &stConfig};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr, true));
    EXPECT_EQ(stConfig.ulValue, 5u) << "the adapter's bit 15 stays out of the caller's list";
    uint32_t ulValue = 0;
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(*m_pChannel, ISO15765_PARAM_STMIN_TX, &ulValue));
    EXPECT_EQ(ulValue, 5u);

    const struct {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulExpected;
    } aCases[] = {
        {CANFAMILY_PARAM_DATA_RATE, 33330, STATUS_NOERROR},
        {CANFAMILY_PARAM_DATA_RATE, 500000, ERR_NOT_SUPPORTED},
        {SWISO15765_PARAM_HS_DATA_RATE, SWCAN_NS_RATE, STATUS_NOERROR},
        {SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 2, ERR_INVALID_IOCTL_VALUE},
        {SWISO15765_PARAM_RES_SWITCH, 1, STATUS_NOERROR},
        {ISO15765_PARAM_BS, 256, ERR_INVALID_IOCTL_VALUE},
        {ISO15765RP_PARAM_19, 1, ERR_NOT_SUPPORTED},
        {CANFAMILY_PARAM_805E, 0, ERR_NOT_SUPPORTED},
        {CANFAMILY_PARAM_J1939_PINS, 0x0304, ERR_NOT_SUPPORTED},
        {CANFAMILY_PARAM_J1962_PINS, 0x0100, ERR_NOT_SUPPORTED},
    };
    for (const auto& c : aCases) {
        EXPECT_STATUS(c.ulExpected, SetConfig(*m_pChannel, c.ulParameter, c.ulValue)) << std::hex << c.ulParameter;
    }
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(*m_pChannel, CANFAMILY_PARAM_DATA_RATE, &ulValue));
    // Neither the refused 500000 nor the accepted high-speed rate parameter has touched the rate
    // of the connection.
    EXPECT_EQ(ulValue, 33330u);
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(*m_pChannel, CANFAMILY_PARAM_BIT_SAMPLE_POINT, &ulValue));
    EXPECT_EQ(ulValue, 80u);
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(*m_pChannel, CANFAMILY_PARAM_SYNC_JUMP_WIDTH, &ulValue));
    EXPECT_EQ(ulValue, 15u);

    // No bus statistics, no stop of the flow-control filters, no repeat
    // messages; an application reaches ISO15765_WFT_MAX alone.
    for (uint32_t ulIoctlID : {uint32_t{CANFAMILY_STAT_READ}, uint32_t{CANFAMILY_STAT_CLEAR},
                               uint32_t{ISO15765RP_IOCTL_STOP_FLOW_CONTROL}, uint32_t{0x8004}}) {
        EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(*m_pChannel, ulIoctlID, 1, 0, true)) << std::hex << ulIoctlID;
    }
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(*m_pChannel, GET_CONFIG, ISO15765_PARAM_BS, 0, false));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(*m_pChannel, SWISO15765_IOCTL_SW_CAN_HS, 0, 0, false));
    // The same requester that was refused ISO15765_PARAM_BS may set and read this parameter, so an
    // application's rights are decided per parameter and not per ioctl.
    EXPECT_STATUS(STATUS_NOERROR, Ioctl(*m_pChannel, SET_CONFIG, ISO15765_PARAM_WFT_MAX, 7, false));
    EXPECT_STATUS(STATUS_NOERROR, Ioctl(*m_pChannel, GET_CONFIG, ISO15765_PARAM_WFT_MAX, 0, false, &ulValue));
    EXPECT_EQ(ulValue, 7u);
}

TEST_F(CSWISO15765SimTest, FlowControlInputIsSplitIntoWholeEntriesOnly)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect()) << rp1210test::LastError();
    const Bytes vecEntry13 = {0, 0, 0, 0x07, 0xE8, 0, 0, 0, 0x07, 0xE0, 0, 0, 0};
    Bytes vecTwo13 = vecEntry13;
    vecTwo13.insert(vecTwo13.end(), vecEntry13.begin(), vecEntry13.end());
    // Gives the first entry the identifiers 0x7E9 and 0x7E1, while the second keeps 0x7E8 and
    // 0x7E0. With equal pairs the server could not show two separate links.
    vecTwo13[4] = 0xE9;
    vecTwo13[9] = 0xE1;
    uint32_t ulID = 0;
    // 26 bytes: two 13-byte entries, two filters (each buffer is exactly
    // as long as its data, so a read past it shows under the sanitizers).
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(vecTwo13, &ulID));
    std::vector<kvxsim::SServerInfo> vecServers;
    const kvxsim::SServerInfo* pServer = IsoServer(vecServers);
    ASSERT_NE(pServer, nullptr);
    EXPECT_EQ(pServer->mapLinks.size(), 2u);
    // 20 bytes: one 15-byte entry; the 5 bytes after it start nothing.
    Bytes vecOne15 = {0, 0, 0, 0x07, 0xEA, 0, 0, 0, 0x07, 0xE2, 0, 3, 4, 0, 9, 0, 0, 0, 0x07, 0xEB};
    ASSERT_STATUS(STATUS_NOERROR, StartFlowControl(vecOne15, &ulID));
    // Fetched again because the earlier pointer refers to the old snapshot. The two links from
    // before are still there, so one new entry makes three; a link made from the 5 left-over bytes
    // would make four.
    pServer = IsoServer(vecServers);
    ASSERT_NE(pServer, nullptr);
    EXPECT_EQ(pServer->mapLinks.size(), 3u);
    uint32_t ulValue = 0;
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(*m_pChannel, ISO15765_PARAM_WFT_MAX, &ulValue));
    EXPECT_EQ(ulValue, 5u) << "the 15-byte entry sets the wait-frame limit";
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(*m_pChannel, ISO15765_PARAM_STMIN_TX, &ulValue));
    // This is the last byte of the 15-byte entry, index 14, so the two bytes by which it is longer
    // than the 13-byte form were used.
    EXPECT_EQ(ulValue, 9u);
}

TEST_F(CSWISO15765SimTest, RawProgrammingRequestsSwitchTheBusThroughTheWorker)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect()) << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1));
    // The adapter reports the raw frames that a pass filter lets through.
    CMsg passAll(SWCANRP_CH1, Bytes(11, 0));
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, passAll.Get(), nullptr, &ulID));
    const struct {
        std::vector<ESWProgrammingStep> vecSteps;
        uint32_t ulId;
        uint32_t ulIndication;
    } aCases[] = {
        {{ESWProgrammingStep::Prepare, ESWProgrammingStep::EnableHighSpeed}, 0x101, SWCAN_CAN_HS_RX},
        {{ESWProgrammingStep::ReturnToNormal}, 0x241, SWCAN_CAN_NS_RX},
    };
    for (const auto& c : aCases) {
        for (ESWProgrammingStep eStep : c.vecSteps) {
            ASSERT_TRUE(CSWProgrammingNode::Send(Sim(), eStep, c.ulId, true));
        }
        // The requests themselves may be read too, as single frames.
        SRead indication;
        const bool bCame = rp1210test::WaitUntil([&] {
            // Anything that is not an indication is skipped, and records behind the indication in
            // the same batch are dropped. That is enough here because each case causes a single
            // speed change.
            for (const SRead& read : Drain(*m_pChannel)) {
                if ((read.ulRxStatus & (SWCAN_CAN_HS_RX | SWCAN_CAN_NS_RX)) != 0) {
                    indication = read;
                    return true;
                }
            }
            return false;
        });
        ASSERT_TRUE(bCame);
        EXPECT_EQ(indication.ulRxStatus, c.ulIndication);
        EXPECT_TRUE(indication.vecRecord.empty()) << "an indication is a zero-byte record";
    }
}

// The bus changes speed whether or not the client reads: with its receive
// switch off the channel still follows the programming requests, and
// delivers nothing.
TEST_F(CSWISO15765SimTest, ProgrammingRequestsSwitchTheBusWhileReceiveIsOff)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect()) << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1));
    CMsg passAll(SWCANRP_CH1, Bytes(11, 0));
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, passAll.Get(), nullptr, &ulID));
    // Switched off after the filter is in place and before the first request, so both requests
    // arrive while the client receives nothing.
    m_pChannel->SetRxEnabled(0);
    for (ESWProgrammingStep eStep : {ESWProgrammingStep::Prepare, ESWProgrammingStep::EnableHighSpeed}) {
        ASSERT_TRUE(CSWProgrammingNode::Send(Sim(), eStep, 0x101, true));
    }
    std::vector<kvxsim::SServerInfo> vecServers;
    // With receive off there is no indication to wait for, so the rate of the adapter's server is
    // the only sign of the switch. Checking the queue after it means the change had already
    // happened by then.
    EXPECT_TRUE(rp1210test::WaitUntil([&] {
        const kvxsim::SServerInfo* pServer = IsoServer(vecServers);
        return pServer != nullptr && pServer->ulRate == SWCAN_HS_RATE;
    }));
    EXPECT_TRUE(Drain(*m_pChannel).empty()) << "nothing is delivered while receive is off";
}

TEST_F(CSWISO15765SimTest, ADisconnectUnderTheApiMutexEndsAPendingWorkerWithoutWaitingForIt)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect()) << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, SWISO15765_PARAM_SPEEDCHANGE_ENABLE, 1));
    CMsg passAll(SWCANRP_CH1, Bytes(11, 0));
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, passAll.Get(), nullptr, &ulID));
    plat::CApiMutex* pMutex = theApp.m_hAPIMutex.get();
    ASSERT_NE(pMutex, nullptr);
    pMutex->Lock();
    // To one node: the requests are single frames that the channel also
    // reads, after it has noted them.
    ASSERT_TRUE(CSWProgrammingNode::Send(Sim(), ESWProgrammingStep::Prepare, 0x241));
    ASSERT_TRUE(CSWProgrammingNode::Send(Sim(), ESWProgrammingStep::EnableHighSpeed, 0x241));
    // Both requests must have been read before the disconnect, or the worker might not have been
    // started and the test would prove nothing. The count runs across polls because Drain empties
    // the queue each time.
    size_t nRead = 0;
    ASSERT_TRUE(rp1210test::WaitUntil([&] {
        nRead += Drain(*m_pChannel).size();
        return nRead == 2;
    }));
    // Disconnect, destroy, unlock, in this order as in the CAN test: the worker is still waiting
    // for the mutex when its channel goes away.
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    m_pChannel.reset();
    pMutex->Unlock();
}

using CSWISO15765FakeTest = CSingleWireFakeTest<CSWISO15765>;

TEST_F(CSWISO15765FakeTest, ThePinSwitchedCodeRefusesEverythingUntilItsOnePinIsChosen)
{
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(SWISO15765RP_PS, kBoth, SWCAN_NS_RATE, 0, 0, nullptr, nullptr));
    CMsg msg(SWISO15765RP_PS, {0, 0, 0, 0x07, 0xE0, 0, 0x01, 0x3E});
    CMsg entry(SWISO15765RP_PS, {0, 0, 0, 0x07, 0xE8, 0, 0, 0, 0x07, 0xE0, 0, 0, 0});
    uint32_t ulCount = 1;
    uint32_t ulID = 0;
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0));
    EXPECT_STATUS(ERR_PIN_INVALID, ReadOne(*m_pChannel).ulResult);
    EXPECT_STATUS(ERR_PIN_INVALID,
                  m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, nullptr, entry.Get(), nullptr, &ulID));
    // Mixed format is refused as well, so on the pin-switched code it can be set only after the
    // pin, unlike in Connect above, which sets it straight after connecting.
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(*m_pChannel, ISO15765_PARAM_CAN_MIXED_FORMAT, 1));
    EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(*m_pChannel, CANFAMILY_PARAM_DATA_RATE, &ulValue));
    EXPECT_STATUS(ERR_PIN_INVALID, Ioctl(*m_pChannel, SWISO15765_IOCTL_SW_CAN_HS));
    EXPECT_EQ(rp1210test::CFakeDevice::Script().IndexOf("ioctl 0x8000"), -1) << "the refused switch changed nothing";

    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(*m_pChannel, CANFAMILY_PARAM_J1962_PINS, 0x060E));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, CANFAMILY_PARAM_J1962_PINS, 0x0100));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(*m_pChannel, CANFAMILY_PARAM_J1962_PINS, 0x0100));
    // Checked after the pin is chosen, since reads were refused until then and would have hidden
    // an indication queued by the refused switch.
    EXPECT_TRUE(Drain(*m_pChannel).empty());
    // The same 13-byte entry that was refused before the pin was chosen is accepted now, so the
    // missing pin was the only reason for the refusal.
    ASSERT_STATUS(STATUS_NOERROR,
                  m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, nullptr, entry.Get(), nullptr, &ulID));
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(*m_pChannel, SWISO15765_IOCTL_SW_CAN_HS));
    const std::vector<SRead> vecReads = Drain(*m_pChannel);
    ASSERT_EQ(vecReads.size(), 1u);
    EXPECT_EQ(vecReads[0].ulRxStatus, SWCAN_CAN_HS_RX);
}

}  // namespace
