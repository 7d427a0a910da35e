// The simulator's protocol servers and CAN buses seen from the wire: a raw
// host client opens servers, sets them up and reads their receive events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/CanHost.h"
#include "sim/ObdNode.h"
#include "sim/RawWire.h"

using kvxsim::CAdapterSim;
using kvxsim::SAdapterConfig;
using kvxsim::SCanFrame;
using kvxsim::SCanPort;
using simtest::Bytes;
using simtest::CRawClient;
using simtest::SMessage;

namespace {

using namespace simtest;

// Gives each test its own simulator and one raw host on adapter 0, connected before the body runs.
// A test opens and initialises servers, sends requests with Ok (or Request where it inspects an
// error reply), puts frames on a bus by a Write or an injection, calls Sync, and only then takes
// the queued events and compares them, often with the simulator's own traffic record.
class CanBusTest : public ::testing::Test {
protected:
    void SetUp() override { m_host.Connect(); }

    // A CAN server of that type and channel, initialised for both id widths.
    uint8_t OpenCan(uint8_t ucType, uint8_t ucChannel)
    {
        const uint8_t ucId = m_host.Open(ucType, ucChannel);
        // Flag bit 0x02 is what admits 29-bit ids here: the server that InitializeAndWriteChecks
        // sets up with 0x09 refuses them, while 0x0B takes both widths.
        Bytes vInit = InitData(ucType == kTypeIso15765 ? 0x03 : 0x0B, 500000);
        // A CAN FD server refuses an Initialize that ends after the first rate, so the data-phase
        // rate has to follow as four more bytes.
        if (ucType == kTypeCanFd) {
            vInit = Cat(vInit, Be32(2000000));
        }
        m_host.Ok(kInitialize, ucId, vInit);
        return ucId;
    }

    // The order of these two members matters: m_host is built on m_sim, so the simulator must be
    // constructed first and destroyed last.
    CAdapterSim m_sim;
    CCanHost m_host{m_sim, 0};
};

}  // namespace

// A frame written on one server reaches the other servers on the same pins
// (CAN, ISO 15765 and CAN FD of channel 1), not those of another channel;
// its sender gets the confirmation, with the echo bit only with loopback.
TEST_F(CanBusTest, FrameReachesEveryServerOnTheBusAndIsConfirmedToItsSender)
{
    // The sender gets no filter at all, yet both its confirmations are expected below: they do not
    // depend on pass filters as received frames do.
    const uint8_t ucCan1 = OpenCan(kTypeCan, 1);
    const uint8_t ucIso1 = OpenCan(kTypeIso15765, 1);
    const uint8_t ucFd1 = OpenCan(kTypeCanFd, 1);
    const uint8_t ucCan2 = OpenCan(kTypeCan, 2);
    m_host.Ok(kIoControl, ucIso1, {0x0A, 1});                   // mixed format: raw frames come
    m_host.Ok(kStartFilter, ucIso1, {1, 0, 0, 1, 0x00, 0x00});  // layout C, passes all
    m_host.Ok(kStartFilter, ucFd1, {1, 0, 1, 0x00, 0x00});      // layout B, passes all
    // Without this pass-all filter the empty queue of channel 2 would prove nothing, because a
    // server without pass filters receives nothing anyway.
    m_host.Ok(kStartFilter, ucCan2, {1, 0, 1, 0x00, 0x00});

    EXPECT_TRUE(m_host.Ok(kWrite, ucCan1, CanWrite(0, 0x7DF, {0x02, 0x01, 0x00})).empty())
        << "the confirmation comes as an event by default";
    // Loopback is switched between the two writes on purpose, so one run shows both flag forms:
    // 0x01 for the first frame and 0x07 for the second.
    m_host.Ok(kIoControl, ucCan1, {2, 1});  // loopback on
    m_host.Ok(kWrite, ucCan1, CanWrite(1, 0x18DAF110, {0x02, 0x3E, 0x00}));
    // A frame goes on the bus after its Write reply, so the queues are read only after Sync; taken
    // straight after Ok they could still be short.
    m_host.Sync();

    const std::vector<Bytes> vConfirmations = m_host.Take(ucCan1);
    ASSERT_EQ(vConfirmations.size(), 2u);
    const SCanEvent first = CCanHost::DecodeCan(ucCan1, vConfirmations[0]);
    EXPECT_EQ(first.ucFlags, 0x01) << "confirmation without echo while loopback is off";
    EXPECT_EQ(first.ulId, 0x7DFu);
    EXPECT_EQ(first.vData, (Bytes{0x02, 0x01, 0x00}));
    const SCanEvent second = CCanHost::DecodeCan(ucCan1, vConfirmations[1]);
    EXPECT_EQ(second.ucFlags, 0x07) << "confirmation, echo and 29-bit";
    EXPECT_EQ(second.ulId, 0x18DAF110u);

    const std::vector<Bytes> vIso = m_host.Take(ucIso1);
    ASSERT_EQ(vIso.size(), 2u);
    const std::vector<SIsoRecord> vFirst = CCanHost::DecodeIso(vIso[0]);
    ASSERT_EQ(vFirst.size(), 1u);
    EXPECT_EQ(vFirst[0].ucKind, 0) << "a raw CAN frame";
    EXPECT_EQ(vFirst[0].ucFlags, 0x00);
    // The id leads the record as four big-endian bytes, so 0x7DF reads 00 00 07 DF, and the three
    // data bytes follow unchanged.
    EXPECT_EQ(vFirst[0].vBytes, (Bytes{0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00}));
    EXPECT_EQ(CCanHost::DecodeIso(vIso[1]).at(0).ucFlags, 0x04) << "29-bit";

    EXPECT_EQ(m_host.CanIds(ucFd1), (std::vector<uint32_t>{0x7DF, 0x18DAF110}));
    EXPECT_TRUE(m_host.Take(ucCan2).empty()) << "channel 2 is another bus";

    // The traffic record holds a frame once, however many servers received it: two writes give two
    // entries, in the order they were sent.
    const std::vector<SCanFrame> vTraffic = m_sim.CanTraffic();
    ASSERT_EQ(vTraffic.size(), 2u);
    EXPECT_EQ(vTraffic[0].ucServerId, ucCan1);
    EXPECT_EQ(vTraffic[0].port.ucPinA, 6);
    EXPECT_EQ(vTraffic[0].port.ucPinB, 14);
    EXPECT_FALSE(vTraffic[0].b29Bit);
    EXPECT_TRUE(vTraffic[1].b29Bit);
}

// The other form: the confirmation is the data of the Write reply, and no
// event follows.
TEST_F(CanBusTest, ConfirmationInTheWriteReply)
{
    // Has to be set before the Write, since it decides whether the confirmation travels in that
    // reply or as an event of its own.
    m_sim.SetConfirmInWriteReply(true);
    const uint8_t ucCan = OpenCan(kTypeCan, 1);
    m_host.Ok(kIoControl, ucCan, {2, 1});
    const Bytes vReply = m_host.Ok(kWrite, ucCan, CanWrite(0, 0x123, {0xAA}));
    m_host.Sync();
    // The reply data has the layout of a receive event, so the same decoder reads it. The flags
    // are 0x01 for the confirmation plus 0x02 for the echo; 0x04 is missing because 0x123 is an
    // 11-bit id.
    const SCanEvent event = CCanHost::DecodeCan(ucCan, vReply);
    EXPECT_EQ(event.ucFlags, 0x03);
    EXPECT_EQ(event.ulId, 0x123u);
    EXPECT_EQ(event.vData, Bytes{0xAA});
    EXPECT_TRUE(m_host.Take(ucCan).empty());
}

// Pass filters let in what they match, a matching block filter wins, and
// without pass filters nothing comes in; stopping filters takes effect;
// exclusive filters let in what none of them matches.
TEST_F(CanBusTest, FiltersPassWhatTheyMatchAndBlockWins)
{
    const uint8_t ucCan = OpenCan(kTypeCan, 1);
    // The frames sit on both sides of the filters' edges. Under the mask 0x7F8, 0x7E8 and 0x7E9
    // both give 0x7E8, but 0x7F0 stays 0x7F0 and fails. The three 0x123 frames differ in data
    // only: with mask 0xF0, 0x11 gives 0x10 and matches, 0x21 gives 0x20 and does not, and the
    // empty frame has no byte to compare.
    const std::vector<SCanFrame> vFrames = {Frame(0x7E8, {0x01}), Frame(0x7E9, {0x02}), Frame(0x7F0, {}),
                                            Frame(0x123, {0x11}), Frame(0x123, {0x21}), Frame(0x123, {})};
    uint8_t ucPassRange = 0;
    uint8_t ucPassData = 0;
    struct SStep {
        const char* pszWhat;
        // 0 sends no request, so the frames meet the filters as they stand.
        uint8_t ucCmd;
        Bytes vData;                       // a request's data, or nothing
        // A start stores the new id through this pointer when it is set; a Stop_Filter step reads
        // the id back through it, so there it must not be null.
        uint8_t* pucKeepId;                // keeps the filter id of a start
        std::vector<uint32_t> vDelivered;  // the ids of vFrames that come in afterwards
    };
    // The steps build on each other: a filter stays until a later step stops it, so reordering
    // them changes the expected ids. After "stop the range" the block on 0x7E9 and the data filter
    // remain, which leaves one 0x123 frame; the exclusive filter then starts from an empty set and
    // drops all three 0x123 frames.
    SStep aSteps[] = {
        {"no filter", 0, {}, nullptr, {}},
        {"pass 0x7E8..0x7EF",
         kStartFilter,
         {1, 0, 4, 0, 0, 0x07, 0xE8, 0, 0, 0x07, 0xF8},
         &ucPassRange,
         {0x7E8, 0x7E9}},
        {"block 0x7E9", kStartFilter, {2, 0, 4, 0, 0, 0x07, 0xE9, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr, {0x7E8}},
        {"pass 0x123 with 1x in byte 0",
         kStartFilter,
         {1, 0, 5, 0, 0, 0x01, 0x23, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0},
         &ucPassData,
         {0x7E8, 0x123}},
        {"stop the range", kStopFilter, {}, &ucPassRange, {0x123}},
        {"stop all", kStopAllFilter, {}, nullptr, {}},
        {"exclusive 0x123: everything else passes",
         kStartFilter,
         {4, 0, 4, 0, 0, 0x01, 0x23, 0xFF, 0xFF, 0xFF, 0xFF},
         nullptr,
         {0x7E8, 0x7E9, 0x7F0}},
        {"block 0x7E9 beside it",
         kStartFilter,
         {2, 0, 4, 0, 0, 0x07, 0xE9, 0xFF, 0xFF, 0xFF, 0xFF},
         nullptr,
         {0x7E8, 0x7F0}},
        {"stop all again", kStopAllFilter, {}, nullptr, {}},
    };
    for (SStep& step : aSteps) {
        SCOPED_TRACE(step.pszWhat);
        if (step.ucCmd == kStartFilter) {
            // The reply to Start_Filter is one byte, the id by which the filter can be stopped
            // later.
            const Bytes vReply = m_host.Ok(kStartFilter, ucCan, step.vData);
            ASSERT_EQ(vReply.size(), 1u);
            if (step.pucKeepId != nullptr) {
                *step.pucKeepId = vReply[0];
            }
        } else if (step.ucCmd == kStopFilter) {
            // The id is read through the pointer at this moment. A copy placed in the table would
            // still be 0, because the table is built before any filter has been started.
            m_host.Ok(kStopFilter, ucCan, {*step.pucKeepId});
        } else if (step.ucCmd != 0) {
            m_host.Ok(step.ucCmd, ucCan, step.vData);
        }
        // The same six frames go out in each step, so a change in what arrives can come only from
        // the filter request before them.
        for (const SCanFrame& frame : vFrames) {
            ASSERT_TRUE(m_sim.InjectCanFrame(frame));
        }
        m_host.Sync();
        // The comparison covers order and number too: a single 0x123 in the list means that
        // exactly one of the three frames with that id came in.
        EXPECT_EQ(m_host.CanIds(ucCan), step.vDelivered);
    }
    EXPECT_NE(ucPassData, 0);
    EXPECT_FALSE(m_sim.InjectCanFrame(Frame(0x800, {}))) << "an 11-bit id above 0x7FF";
    EXPECT_FALSE(m_sim.InjectCanFrame(Frame(0x100, Bytes(9, 0)))) << "nine bytes in a classic frame";
    EXPECT_FALSE(m_sim.InjectCanFrame(Frame(0x100, {}, false, SCanPort(0, 6, 7)))) << "no CAN port";
    // The range filter was stopped in the middle of the table, so its kept id no longer names a
    // filter and a second stop has to fail.
    const SMessage stop = m_host.Request(kStopFilter, ucCan, {ucPassRange});
    EXPECT_EQ(stop.ucCmd, kErrorReply) << "a stopped filter id is unknown";
    EXPECT_EQ(stop.vData, (Bytes{kStopFilter, kReasonBadData}));
}

// Every layout: the filter data of its server kind, what comes in through
// it, and the filter data that are refused.
TEST_F(CanBusTest, FilterLayoutsOfEveryServerKind)
{
    const uint8_t ucIso = OpenCan(kTypeIso15765, 1);
    // The K-line server is never initialised in this test, yet it takes filters and delivers
    // injected messages.
    const uint8_t ucKLine = m_host.Open(kTypeIso9141, 1);
    const uint8_t ucJ1939 = m_host.Open(kTypeJ1939, 1);
    m_host.Ok(kInitialize, ucJ1939, InitData(0x07, 250000));

    // C: a flow-control filter (pattern 7E8, flow control 7E0) passes
    // single frames on 7E8 as messages and reports the start of a longer
    // one; a pass filter passes raw frames.
    m_host.Ok(kIoControl, ucIso, {0x0A, 1});  // mixed format
    // Layout C here is the kind, two bytes, the field length 4, then pattern, mask and, for kind 3
    // only, the flow-control id, each four bytes long.
    m_host.Ok(kStartFilter, ucIso, {3, 0, 0, 4, 0, 0, 0x07, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x07, 0xE0});
    m_host.Ok(kStartFilter, ucIso, {1, 0, 0, 4, 0, 0, 0x07, 0xE9, 0xFF, 0xFF, 0xFF, 0xFF});
    // The leading 0x03 is the payload length: 41 00 BE is delivered, while the length byte and the
    // four 0xAA padding bytes are dropped.
    m_sim.InjectCanFrame(Frame(0x7E8, {0x03, 0x41, 0x00, 0xBE, 0xAA, 0xAA, 0xAA, 0xAA}));
    // 0x10 0x14 opens a message of 0x014 = 20 bytes. Only its start is reported, as a record with
    // the id and no payload.
    m_sim.InjectCanFrame(Frame(0x7E8, {0x10, 0x14, 0x49, 0x02, 0x01, 0x31, 0x32, 0x33}));  // a first frame
    m_sim.InjectCanFrame(Frame(0x7E9, {0x01, 0x02}));
    // 0x7EA matches neither filter, which is why four injected frames give three events.
    m_sim.InjectCanFrame(Frame(0x7EA, {0x01, 0x02}));
    // A: [kind][M][pattern][mask] on a K-line server.
    m_host.Ok(kStartFilter, ucKLine, {1, 1, 0x48, 0xFF});
    // The result tells that a server of this type and channel exists, not that its filter let the
    // message through: the second call also returns true although 0x68 fails the pattern 0x48
    // under mask 0xFF.
    EXPECT_TRUE(m_sim.InjectServerMessage(kTypeIso9141, 1, {0x48, 0x6B, 0x10, 0x41}));
    EXPECT_TRUE(m_sim.InjectServerMessage(kTypeIso9141, 1, {0x68, 0x6A, 0xF1, 0x01}));
    // J: 5-byte fields, the fifth bytes (destination) 0xFF.
    m_host.Ok(kStartFilter, ucJ1939, {1, 1, 5, 0, 0xFE, 0xCA, 0, 0xFF, 0, 0xFF, 0xFF, 0, 0xFF});
    // The mask 00 FF FF 00 FF compares the second, third and fifth bytes and ignores the first and
    // fourth. Both messages carry FE CA, but only the first has the destination 0xFF; the one for
    // 0x21 is dropped.
    EXPECT_TRUE(m_sim.InjectServerMessage(kTypeJ1939, 1, {0x18, 0xFE, 0xCA, 0x00, 0xFF, 0x01}));
    EXPECT_TRUE(m_sim.InjectServerMessage(kTypeJ1939, 1, {0x18, 0xFE, 0xCA, 0x00, 0x21, 0x01}));
    EXPECT_FALSE(m_sim.InjectServerMessage(kTypeJ1939, 2, {0x18, 0xFE, 0xCA, 0x00, 0xFF}))
        << "no server of that channel";
    m_host.Sync();

    const std::vector<Bytes> vIso = m_host.Take(ucIso);
    ASSERT_EQ(vIso.size(), 3u);
    const SIsoRecord message = CCanHost::DecodeIso(vIso[0]).at(0);
    EXPECT_EQ(message.ucKind, 1);
    EXPECT_EQ(message.vBytes, (Bytes{0x00, 0x00, 0x07, 0xE8, 0x41, 0x00, 0xBE}));
    const SIsoRecord first = CCanHost::DecodeIso(vIso[1]).at(0);
    EXPECT_EQ(first.ucFlags, 0x40) << "first-frame indication";
    EXPECT_EQ(first.vBytes, (Bytes{0x00, 0x00, 0x07, 0xE8}));
    const SIsoRecord raw = CCanHost::DecodeIso(vIso[2]).at(0);
    EXPECT_EQ(raw.ucKind, 0);
    EXPECT_EQ(raw.vBytes, (Bytes{0x00, 0x00, 0x07, 0xE9, 0x01, 0x02}));

    const std::vector<Bytes> vKLine = m_host.Take(ucKLine);
    ASSERT_EQ(vKLine.size(), 1u);
    EXPECT_EQ(Bytes(vKLine[0].begin() + 6, vKLine[0].end()), (Bytes{0x48, 0x6B, 0x10, 0x41}))
        << "[0][flags][time 4][message]";
    const std::vector<Bytes> vJ1939 = m_host.Take(ucJ1939);
    ASSERT_EQ(vJ1939.size(), 1u);
    // The message starts one byte later than on the K-line server: the flags are at index 2, the
    // four time bytes follow, and the message begins at index 7.
    EXPECT_EQ(Bytes(vJ1939[0].begin() + 7, vJ1939[0].end()), (Bytes{0x18, 0xFE, 0xCA, 0x00, 0xFF, 0x01}));

    struct SBad {
        const char* pszWhat;
        uint8_t ucServer;
        Bytes vData;
    };
    // Each entry breaks one rule of its layout. With field length 4, pattern and mask need eight
    // bytes, and the first entry has six. With length 1 the K-line data end after the mask, so a
    // fifth byte is refused rather than ignored. Kind 3 is refused on the K-line server even
    // though its pattern and mask are well formed.
    const SBad aBad[] = {
        {"B: mask shorter than its length", ucIso, {1, 0, 0, 4, 0, 0, 0x07, 0xE8, 0xFF, 0xFF}},
        {"C: flow control without its message", ucIso, {3, 0, 0, 1, 0x00, 0x00}},
        {"C: kind 5", ucIso, {5, 0, 0, 1, 0x00, 0x00}},
        {"A: flow control", ucKLine, {3, 1, 0x48, 0xFF}},
        {"A: bytes after the mask", ucKLine, {1, 1, 0x48, 0xFF, 0x00}},
        {"J: width byte 2", ucJ1939, {1, 2, 1, 0x00, 0x00}},
        {"length 0", ucKLine, {1, 0}},
    };
    for (const SBad& bad : aBad) {
        SCOPED_TRACE(bad.pszWhat);
        // Request hands back the error reply for inspection; its data are the refused command
        // followed by the reason.
        const SMessage reply = m_host.Request(kStartFilter, bad.ucServer, bad.vData);
        EXPECT_EQ(reply.ucCmd, kErrorReply);
        EXPECT_EQ(reply.vData, (Bytes{kStartFilter, kReasonBadData}));
    }
}

// Initialize reports the bus rate when asked to detect it; writes need an
// initialised server and a frame that the server's set-up allows.
TEST_F(CanBusTest, InitializeAndWriteChecks)
{
    // The pins are given as 14/6 while channel 1 reports 6/14 in the traffic. The rate is still
    // found below, so the order of the pair does not matter here.
    m_sim.SetCanBusRate(SCanPort(0, 14, 6), 250000);
    const uint8_t ucCan1 = m_host.Open(kTypeCan, 1);
    const uint8_t ucCan2 = m_host.Open(kTypeCan, 2);
    const uint8_t ucFd = m_host.Open(kTypeCanFd, 1);

    // The frame itself is valid, so the missing Initialize is the only ground for refusal, and the
    // reason differs from that of bad data.
    const SMessage early = m_host.Request(kWrite, ucCan1, CanWrite(0, 0x100, {}));
    EXPECT_EQ(early.ucCmd, kErrorReply);
    EXPECT_EQ(early.vData, (Bytes{kWrite, kReasonNotInitialized}));
    // The rate is cut short: 500000 is 0x0007A120, and its last byte 0x20 is left out.
    EXPECT_EQ(m_host.Request(kInitialize, ucCan1, {0, 0, 0, 9, 0, 7, 0xA1}).ucCmd, kErrorReply);
    EXPECT_EQ(m_host.Request(kInitialize, ucFd, InitData(0x0B, 500000)).ucCmd, kErrorReply)
        << "CAN FD takes the data-phase rate too";

    // A rate of 0xFFFFFFFF asks for detection, and the reply then carries the rate of the bus.
    // Channel 2 had none set and reports 500000. With a fixed rate the reply is empty, and a
    // server that is already initialised accepts the new Initialize.
    EXPECT_EQ(m_host.Ok(kInitialize, ucCan1, InitData(0x09, 0xFFFFFFFF)), Be32(250000));
    EXPECT_EQ(m_host.Ok(kInitialize, ucCan2, InitData(0x09, 0xFFFFFFFF)), Be32(500000));
    EXPECT_TRUE(m_host.Ok(kInitialize, ucCan2, InitData(0x09, 125000)).empty());
    m_host.Ok(kInitialize, ucFd, Cat(InitData(0x0B, 500000), Be32(2000000)));

    struct SCase {
        const char* pszWhat;
        uint8_t ucServer;
        Bytes vData;
        bool bAccepted;
    };
    // ucCan1 was set up with 0x09 and so takes 11-bit ids only. On the CAN FD server the length
    // must also suit the format: 64 is a CAN FD length and 9 is not, while 12 would be one but is
    // sent here with flags 0x00, as a classic frame limited to 8 bytes.
    const SCase aCases[] = {
        {"11-bit on an 11-bit server", ucCan1, CanWrite(0, 0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}), true},
        {"29-bit on an 11-bit server", ucCan1, CanWrite(1, 0x7FF, {}), false},
        {"11-bit id above 0x7FF", ucCan1, CanWrite(0, 0x800, {}), false},
        {"nine data bytes", ucCan1, CanWrite(0, 0x100, {1, 2, 3, 4, 5, 6, 7, 8, 9}), false},
        {"id cut short", ucCan1, {0, 0, 0, 0, 1}, false},
        {"29-bit id above 0x1FFFFFFF", ucFd, CanWrite(1, 0x20000000, {}), false},
        {"CAN FD frame of 64 bytes", ucFd, CanWrite(0x07, 0x18DA00F1, Bytes(64, 0x55)), true},
        {"CAN FD frame of 9 bytes", ucFd, CanWrite(0x03, 0x100, Bytes(9, 0x55)), false},
        {"classic frame of 12 bytes on CAN FD", ucFd, CanWrite(0x00, 0x100, Bytes(12, 0x55)), false},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        const SMessage reply = m_host.Request(kWrite, c.ucServer, c.vData);
        // An accepted request is answered with its own command code plus one.
        EXPECT_EQ(reply.ucCmd, c.bAccepted ? kWrite + 1 : kErrorReply);
        if (!c.bAccepted) {
            EXPECT_EQ(reply.vData, (Bytes{kWrite, kReasonBadData}));
        }
    }
    const std::vector<SCanFrame> vTraffic = m_sim.CanTraffic();
    // Two of the nine cases are accepted, and the traffic keeps their order, so index 1 is the
    // 64-byte CAN FD frame.
    ASSERT_EQ(vTraffic.size(), 2u) << "refused writes send nothing";
    EXPECT_TRUE(vTraffic[1].bFdFormat);
    EXPECT_TRUE(vTraffic[1].bBitRateSwitch);
    EXPECT_EQ(vTraffic[1].vData.size(), 64u);
}

// The CAN and ISO 15765 IO_Control sub-commands with their lengths; those
// of another server kind and unknown ones are refused.
TEST_F(CanBusTest, IoControlSubCommands)
{
    const uint8_t ucCan = OpenCan(kTypeCan, 1);
    const uint8_t ucFd = OpenCan(kTypeCanFd, 1);
    const uint8_t ucIso = OpenCan(kTypeIso15765, 1);
    struct SCase {
        const char* pszWhat;
        uint8_t ucServer;
        Bytes vData;
        uint8_t ucReason;  // 0: accepted
    };
    // A sub-command number has its meaning per server kind: 5 is the block size on ISO 15765 and
    // unknown on CAN. The two reasons keep the cases apart: kReasonUnknown where the server has no
    // such sub-command, kReasonBadData where it has one but the length or a value is wrong. The
    // ISO timing entries end with a filter number, and 1 is accepted although this test starts no
    // filter.
    const SCase aCases[] = {
        {"CAN rate", ucCan, Cat({1}, Be32(250000)), 0},
        {"CAN loopback", ucCan, {2, 1}, 0},
        {"CAN sample point", ucCan, {3, 80}, 0},
        {"CAN jump width", ucCan, {4, 15}, 0},
        {"CAN 0x805E", ucCan, {8, 3}, 0},
        {"CAN 0x10003", ucCan, {9, 1}, 0},
        {"CAN rate cut short", ucCan, {1, 0, 7}, kReasonBadData},
        {"CAN loopback without value", ucCan, {2}, kReasonBadData},
        {"data-phase rate on classic CAN", ucCan, Cat({7}, Be32(2000000)), kReasonUnknown},
        {"data-phase rate on CAN FD", ucFd, Cat({7}, Be32(2000000)), 0},
        {"single-wire resistor on dual-wire CAN", ucCan, {6, 1}, kReasonUnknown},
        {"CAN sub-command 5", ucCan, {5, 1}, kReasonUnknown},
        {"ISO block size for filter 1", ucIso, {5, 8, 1}, 0},
        {"ISO STmin", ucIso, {6, 20, 1}, 0},
        {"ISO BS_TX", ucIso, {7, 0xFF, 0xFF, 1}, 0},
        {"ISO STMIN_TX", ucIso, {8, 0xFF, 0xFF, 1}, 0},
        {"ISO WFT_MAX", ucIso, {9, 5, 1}, 0},
        {"ISO mixed format", ucIso, {0x0A, 2}, 0},
        {"ISO 0x805E", ucIso, {0x0E, 0}, 0},
        {"ISO block size without filter", ucIso, {5, 8}, kReasonBadData},
        {"ISO FD transmit length on classic", ucIso, {0x0F, 8}, kReasonUnknown},
        {"empty", ucIso, {}, kReasonBadData},
        // Bus statistics [sub][1 read / 0 clear][id 1..20]: 0x0B on CAN, 0x13 on ISO 15765.
        {"CAN statistics clear", ucCan, {0x0B, 0, 3}, 0},
        {"ISO statistics clear", ucIso, {0x13, 0, 20}, 0},
        {"CAN statistics id 0", ucCan, {0x0B, 1, 0}, kReasonBadData},
        {"ISO statistics id 21", ucIso, {0x13, 1, 21}, kReasonBadData},
        {"statistics neither read nor clear", ucCan, {0x0B, 2, 3}, kReasonBadData},
        {"statistics without the id", ucCan, {0x0B, 1}, kReasonBadData},
        {"ISO statistics on CAN", ucCan, {0x13, 1, 3}, kReasonUnknown},
        {"CAN statistics on ISO", ucIso, {0x0B, 1, 3}, kReasonUnknown},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        const SMessage reply = m_host.Request(kIoControl, c.ucServer, c.vData);
        if (c.ucReason == 0) {
            EXPECT_EQ(reply.ucCmd, kIoControl + 1);
            EXPECT_TRUE(reply.vData.empty());
        } else {
            EXPECT_EQ(reply.ucCmd, kErrorReply);
            EXPECT_EQ(reply.vData, (Bytes{kIoControl, c.ucReason}));
        }
    }
}

// An ISO 15765 message that fits one frame goes out as a single frame,
// padded on request; its sender gets the transmit-done record and, with
// loopback, the whole message.
TEST_F(CanBusTest, IsoMessageAsSingleFrame)
{
    const uint8_t ucIso = OpenCan(kTypeIso15765, 1);
    m_host.Ok(kIoControl, ucIso, {2, 1});
    // [0][pad][kind 1][id][payload]
    m_host.Ok(kWrite, ucIso, Cat(Cat({0, 0x04, 1}, Be32(0x7E0)), {0x10, 0x03}));
    // Eight payload bytes and the length byte make nine, one more than a classic frame holds, so
    // this message would need several frames.
    const SMessage tooLong = m_host.Request(kWrite, ucIso, Cat(Cat({0, 0x04, 1}, Be32(0x7E0)), Bytes(8, 0x22)));
    EXPECT_EQ(tooLong.ucCmd, kErrorReply) << "a multi-frame message needs a flow-control filter for its id";
    m_host.Sync();

    const std::vector<SCanFrame> vTraffic = m_sim.CanTraffic();
    ASSERT_EQ(vTraffic.size(), 1u);
    EXPECT_EQ(vTraffic[0].ulId, 0x7E0u);
    EXPECT_EQ(vTraffic[0].vData, (Bytes{0x02, 0x10, 0x03, 0, 0, 0, 0, 0}));
    const std::vector<Bytes> vEvents = m_host.Take(ucIso);
    // Both records arrive in one event, the transmit-done record first. It carries the id alone,
    // while the echo carries the payload as written, without length byte or padding.
    ASSERT_EQ(vEvents.size(), 1u);
    const std::vector<SIsoRecord> vRecords = CCanHost::DecodeIso(vEvents[0]);
    ASSERT_EQ(vRecords.size(), 2u);
    EXPECT_EQ(vRecords[0].ucFlags, 0x21) << "confirmation, transmit done";
    EXPECT_EQ(vRecords[0].vBytes, Be32(0x7E0));
    // The pad bit is 0x10 in a record but 0x04 in the Write: 0x13 is 0x01 + 0x02 + 0x10.
    EXPECT_EQ(vRecords[1].ucFlags, 0x13) << "confirmation, echo, pad";
    EXPECT_EQ(vRecords[1].vBytes, Cat(Be32(0x7E0), {0x10, 0x03}));
}

// A periodic message goes on the bus at its interval until a stop, an
// Uninitialize or the server's close ends it.
TEST_F(CanBusTest, PeriodicMessagesRunUntilStopped)
{
    struct SCase {
        const char* pszWhat;
        uint8_t ucCmd;  // how it ends; Stop_Periodic sends the id
    };
    const SCase aCases[] = {
        {"Stop_Periodic", kStopPeriodic},
        {"Stop_All_Periodic", kStopAllPeriodic},
        {"Uninitialize", kUninitialize},
        {"Server_Close", kServerClose},
    };
    constexpr uint32_t kIntervalMs = 20;
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        // Each case works on a server of its own, because two of the endings leave the server
        // uninitialised or closed.
        const uint8_t ucCan = OpenCan(kTypeCan, 1);
        // [interval][0][29-bit][id][data]
        const Bytes vReply =
            m_host.Ok(kStartPeriodic, ucCan, Cat(Cat(Cat(Be32(kIntervalMs), {0, 0}), Be32(0x7DF)), {0x02, 0x01, 0x00}));
        ASSERT_EQ(vReply.size(), 1u);
        const uint8_t ucPeriodic = vReply[0];
        std::vector<SCanFrame> vSeen;
        for (int i = 0; i < 5; ++i) {
            SCanFrame frame;
            // The search starts one past the last frame seen, so no frame is counted twice, and
            // the server id keeps out frames of other senders.
            ASSERT_TRUE(m_sim.WaitForCanFrame([&](const SCanFrame& f) { return f.ucServerId == ucCan && f.bPeriodic; },
                                              simtest::kWaitMs, &frame, vSeen.empty() ? 0 : vSeen.back().nIndex + 1));
            vSeen.push_back(frame);
        }
        EXPECT_EQ(vSeen[0].ulId, 0x7DFu);
        EXPECT_EQ(vSeen[0].vData, (Bytes{0x02, 0x01, 0x00}));
        // The frames keep their cadence: a frame that went late moves the
        // next one closer, but on average they are an interval apart (a
        // loaded machine delays single frames, never the whole run).
        const uint32_t ulSpan = vSeen.back().ulTimeStamp - vSeen.front().ulTimeStamp;
        // Time stamps are in microseconds. Five frames span four intervals, 80000 when on time,
        // and half of that, 40000, is the least accepted.
        EXPECT_GE(ulSpan, static_cast<uint32_t>(vSeen.size() - 1) * kIntervalMs * 1000 / 2)
            << "not before its interval";
        Bytes vConfirmation;
        ASSERT_TRUE(m_host.WaitEvent(ucCan, vConfirmation)) << "periodic frames are confirmed too";
        EXPECT_EQ(CCanHost::DecodeCan(ucCan, vConfirmation).ulId, 0x7DFu);

        // Server_Close goes to the address 0xFE with the server's id as data; the other three
        // commands go to the server itself.
        if (c.ucCmd == kServerClose) {
            m_host.Ok(kServerClose, 0xFE, {ucCan});
        } else {
            m_host.Ok(c.ucCmd, ucCan, c.ucCmd == kStopPeriodic ? Bytes{ucPeriodic} : Bytes{});
        }
        // Frames are counted from the first index after the stop was answered. The wait of four
        // intervals, 80 ms, would let a message that still runs add several frames, well above the
        // one that is tolerated.
        const size_t nAfterStop = m_sim.CanTraffic().empty() ? 0 : m_sim.CanTraffic().back().nIndex + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs * 4));
        size_t nLate = 0;
        for (const SCanFrame& frame : m_sim.CanTraffic()) {
            nLate += frame.nIndex >= nAfterStop && frame.ucServerId == ucCan ? 1 : 0;
        }
        EXPECT_LE(nLate, 1u) << "at most a frame already under way";
        if (c.ucCmd != kServerClose) {
            m_host.Ok(kServerClose, 0xFE, {ucCan});
        }
        // Leftover events and traffic are dropped before the next case, whose first search begins
        // at index 0 and could otherwise match an old frame if the server id is given out again.
        m_host.Sync();
        m_host.Take(ucCan);
        m_sim.ClearCanTraffic();
    }
    const uint8_t ucCan = OpenCan(kTypeCan, 1);
    // This server has started no periodic message, so no id is known to it.
    const SMessage unknown = m_host.Request(kStopPeriodic, ucCan, {0x42});
    EXPECT_EQ(unknown.vData, (Bytes{kStopPeriodic, kReasonBadData}));
    EXPECT_EQ(m_host.Request(kStartPeriodic, ucCan, Cat(Cat(Be32(0), {0, 0}), Be32(0x7DF))).ucCmd, kErrorReply)
        << "interval 0";
}

// A J1939 server sends messages of up to 8 data bytes as single frames,
// with the destination in the id of a PDU 1 message, and reports 29-bit frames as [id][destination][data].
TEST_F(CanBusTest, J1939SingleFrames)
{
    const uint8_t ucJ1939 = m_host.Open(kTypeJ1939, 1);
    m_host.Ok(kInitialize, ucJ1939, InitData(0x07, 250000));
    const uint8_t ucCan = OpenCan(kTypeCan, 1);
    m_host.Ok(kStartFilter, ucCan, {1, 0, 1, 0x00, 0x00});
    // The five mask bytes are all zero, so this filter lets all J1939 messages in.
    m_host.Ok(kStartFilter, ucJ1939, {1, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

    // The written message is the id, one destination byte, then the data. The PDU format 0xFE is
    // not below 240, so this is a PDU 2 message: it has no room for a destination in the id, which
    // goes out unchanged.
    const Bytes vBroadcast = Cat(Cat(Be32(0x18FEF100), {0xFF}), {1, 2, 3, 4, 5, 6, 7, 8});
    m_host.Ok(kWrite, ucJ1939, Cat({0, 1}, vBroadcast));
    // The PDU format 0xEA is 234, below 240, so the destination 0x17 replaces the 00 in the id and
    // the bus carries 0x18EA17F9.
    m_host.Ok(kWrite, ucJ1939, Cat({0, 1}, Cat(Be32(0x18EA00F9), {0x17, 0x00, 0xEE, 0x00})));
    EXPECT_EQ(m_host.Request(kWrite, ucJ1939, Cat({0, 0}, Cat(Be32(0x0FEF100), {0xFF}))).ucCmd, kErrorReply)
        << "J1939 is 29-bit";
    // vBroadcast already has 8 data bytes, and 8 + 1778 = 1786. The transport protocol carries at
    // most 255 packets of 7 bytes, which is 1785.
    EXPECT_EQ(m_host.Request(kWrite, ucJ1939, Cat({0, 1}, Cat(vBroadcast, Bytes(1778, 9)))).ucCmd, kErrorReply)
        << "1786 data bytes: more than the transport protocol carries";
    ASSERT_TRUE(m_sim.InjectCanFrame(Frame(0x18EAF900, {0x00, 0xEE, 0x00}, true)));
    // An 11-bit frame on the same bus shows up on the CAN server but not on the J1939 server,
    // which is left with three events: two confirmations and one received message.
    ASSERT_TRUE(m_sim.InjectCanFrame(Frame(0x100, {0x01})));
    m_host.Sync();

    EXPECT_EQ(m_host.CanIds(ucCan), (std::vector<uint32_t>{0x18FEF100, 0x18EA17F9, 0x18EAF900, 0x100}));
    const std::vector<Bytes> vEvents = m_host.Take(ucJ1939);
    ASSERT_EQ(vEvents.size(), 3u);
    const Bytes vFirst(vEvents[0].begin() + 7, vEvents[0].end());
    EXPECT_EQ(vEvents[0][2], 0x05) << "confirmation, 29-bit";
    EXPECT_EQ(vFirst, vBroadcast) << "confirmed as written";
    // The destination of the received message is taken from its id: 0x18EAF900 gives 0xF9, placed
    // between the unchanged id and the data.
    EXPECT_EQ(Bytes(vEvents[2].begin() + 7, vEvents[2].end()), Cat(Be32(0x18EAF900), {0xF9, 0x00, 0xEE, 0x00}));
    EXPECT_EQ(vEvents[2][2], 0x04);
}

// Ports of two adapters wired into one bus: a frame of one reaches the
// other, and a vehicle node's answer reaches both; unwired, nothing crosses.
TEST(CanBusAdapters, TwoAdaptersOnOneBusAndANodeAnswers)
{
    CAdapterSim sim;
    SAdapterConfig second;
    second.strPortName = "COM6";
    second.strSerialNumber = "00012345A1B2C3D5";
    // The list sets the adapter indexes, so it comes before the hosts: hostB is bound to index 1,
    // the second entry.
    sim.SetAdapters({SAdapterConfig(), second});
    CCanHost hostA(sim, 0);
    CCanHost hostB(sim, 1);
    hostA.Connect();
    hostB.Connect();
    const uint8_t ucA = hostA.Open(kTypeCan, 1);
    const uint8_t ucB = hostB.Open(kTypeCan, 2);  // pins 3/11 of the second adapter
    hostA.Ok(kInitialize, ucA, InitData(0x0B, 500000));
    hostB.Ok(kInitialize, ucB, InitData(0x0B, 500000));
    hostA.Ok(kStartFilter, ucA, {1, 0, 1, 0x00, 0x00});
    hostB.Ok(kStartFilter, ucB, {1, 0, 1, 0x00, 0x00});
    // The node answers 0x7DF alone; for other ids the empty vector means no answer, so 0x100 and
    // 0x321 add nothing to the expected frames.
    sim.SetCanNode([](const SCanFrame& frame) {
        std::vector<SCanFrame> vAnswers;
        if (frame.ulId == 0x7DF) {
            vAnswers.push_back(Frame(0x7E8, {0x03, 0x41, 0x00, 0xBE}));
        }
        return vAnswers;
    });

    hostA.Ok(kWrite, ucA, CanWrite(0, 0x100, {0x01}));  // not yet wired
    // The Sync has to finish before the ports are joined: if 0x100 went on the bus only after the
    // join, hostB would receive it and its first event would no longer be 0x7DF.
    hostA.Sync();                                       // the frame goes on the bus after the reply
    EXPECT_FALSE(sim.JoinCanPorts(SCanPort(0, 6, 14), SCanPort(1, 3, 4))) << "3/4 is no J1962 CAN pair";
    ASSERT_TRUE(sim.JoinCanPorts(SCanPort(0, 6, 14), SCanPort(1, 3, 11)));
    hostA.Ok(kWrite, ucA, CanWrite(0, 0x7DF, {0x02, 0x01, 0x00}));
    hostA.Sync();

    EXPECT_EQ(hostA.CanIds(ucA), (std::vector<uint32_t>{0x100, 0x7DF, 0x7E8}))
        << "the two confirmations, then the node's answer";
    Bytes vEvent;
    // hostA's Sync is no promise about hostB's queue, so the second host waits for each event. The
    // order is part of the check: the request comes first, then the answer.
    ASSERT_TRUE(hostB.WaitEvent(ucB, vEvent));
    EXPECT_EQ(CCanHost::DecodeCan(ucB, vEvent).ulId, 0x7DFu) << "the unwired frame never came";
    ASSERT_TRUE(hostB.WaitEvent(ucB, vEvent));
    const SCanEvent answer = CCanHost::DecodeCan(ucB, vEvent);
    EXPECT_EQ(answer.ulId, 0x7E8u);
    EXPECT_EQ(answer.ucFlags, 0x00);
    const std::vector<SCanFrame> vTraffic = sim.CanTraffic();
    // The record covers both adapters and includes the frame sent before the join: 0x100, 0x7DF
    // and 0x7E8. Server id 0 marks a frame that no server wrote.
    ASSERT_EQ(vTraffic.size(), 3u);
    EXPECT_EQ(vTraffic[2].ucServerId, 0) << "the node's answer";

    // Another application's frame on the first adapter: its own server
    // reports it as that client's echo, the other adapter as a frame.
    SCanFrame other = Frame(0x321, {0x01});
    other.bOtherClient = true;
    ASSERT_TRUE(sim.InjectCanFrame(other));
    hostA.Sync();
    const std::vector<Bytes> vEvents = hostA.Take(ucA);
    ASSERT_EQ(vEvents.size(), 1u);
    EXPECT_EQ(CCanHost::DecodeCan(ucA, vEvents[0]).ucFlags, 0x40);
    ASSERT_TRUE(hostB.WaitEvent(ucB, vEvent));
    EXPECT_EQ(CCanHost::DecodeCan(ucB, vEvent).ucFlags, 0x00);
    EXPECT_EQ(CCanHost::DecodeCan(ucB, vEvent).ulId, 0x321u);
}

// The engine controller of the demo answers single-frame requests to its
// addresses and nothing else.
TEST(ObdNode, AnswersSingleFrameRequests)
{
    struct SCase {
        const char* pszWhat;
        uint32_t ulId;
        bool b29Bit;
        Bytes vRequest;
        uint32_t ulAnswerId;  // 0: no answer
        Bytes vAnswer;
    };
    // A positive answer repeats the service plus 0x40, so 0x01 gives 0x41, 0x10 gives 0x50 and
    // 0x3E gives 0x7E. A request padded to eight bytes gets an answer filled up with 0xAA, and a
    // short one gets a short answer. The silent cases include a length of 5 with only two bytes
    // behind it, and service 0x41, which already is an answer.
    const SCase aCases[] = {
        {"functional, unpadded", 0x7DF, false, {0x02, 0x01, 0x00}, 0x7E8, {0x02, 0x41, 0x00}},
        {"physical, padded",
         0x7E0,
         false,
         {0x02, 0x10, 0x03, 0, 0, 0, 0, 0},
         0x7E8,
         {0x02, 0x50, 0x03, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"29-bit functional", 0x18DB33F1, true, {0x01, 0x3E}, 0x18DAF110, {0x01, 0x7E}},
        {"29-bit id on 11-bit addresses", 0x7DF, true, {0x02, 0x01, 0x00}, 0, {}},
        {"another id", 0x7E1, false, {0x02, 0x01, 0x00}, 0, {}},
        {"a first frame", 0x7E0, false, {0x10, 0x0A, 0x2E, 0xF1, 0x90, 0, 0, 0}, 0, {}},
        {"length beyond the data", 0x7DF, false, {0x05, 0x01, 0x00}, 0, {}},
        {"an answer", 0x7DF, false, {0x02, 0x41, 0x00}, 0, {}},
        {"empty", 0x7DF, false, {}, 0, {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        // The node is called directly, without simulator or bus, so the result is purely its
        // reaction to this one frame.
        const std::vector<SCanFrame> vAnswers = kvxsim::CObdNode::Answer(Frame(c.ulId, c.vRequest, c.b29Bit));
        if (c.ulAnswerId == 0) {
            EXPECT_TRUE(vAnswers.empty());
            continue;
        }
        ASSERT_EQ(vAnswers.size(), 1u);
        EXPECT_EQ(vAnswers[0].ulId, c.ulAnswerId);
        // The answer keeps the id width of the request.
        EXPECT_EQ(vAnswers[0].b29Bit, c.b29Bit);
        EXPECT_EQ(vAnswers[0].vData, c.vAnswer);
    }
}
