// The TP 2.0 transport of the simulator: two ends of a channel wired to each
// other frame by frame (set-up, parameters, segmentation, acknowledgement,
// sequence errors, connection test, disconnect, the ACK time-out), and the
// scripted TP 2.0 node on the simulated bus, driven by a raw CAN server of
// the adapter. The frames are read back by a decoder of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/CanHost.h"
#include "sim/PeriodicScheduler.h"
#include "sim/Tp20Link.h"
#include "sim/Tp20Node.h"

namespace {

using kvxsim::CPeriodicScheduler;
using kvxsim::CTp20Link;
using kvxsim::SCanFrame;
using simtest::Bytes;
using simtest::Cat;

// Each end picks the id it wants to receive on, and set-up carries both ids low byte first: 0x300
// travels as 00 03 and 0x740 as 40 07. Both lie outside 0x200 to 0x2FF, which Decode relies on to
// tell channel frames from set-up frames.
constexpr uint32_t kTesterRx = 0x300;
constexpr uint32_t kEcuRx = 0x740;
constexpr uint8_t kEcu = 0x01;

// What a frame is, read by the bytes alone.
struct SDecoded {
    enum class EKind { SetupRequest, SetupAccept, Params, ParamsAnswer, Test, Disconnect, Ack, Data, Other };
    EKind eKind = EKind::Other;
    uint8_t ucOp = 0;   // data frames
    uint8_t ucSeq = 0;  // data frames and ACKs
    Bytes vPayload;     // data frames: the bytes after the op byte
};

// The id range is tested before the first byte, because a set-up frame starts with an address or
// zero there. The request 01 C0 ... would otherwise pass for a data frame with op 0 and sequence
// 1. An empty frame, or one that matches nothing, stays Other.
SDecoded Decode(const SCanFrame& frame)
{
    using K = SDecoded::EKind;
    SDecoded d;
    const Bytes& v = frame.vData;
    if (v.empty()) {
        return d;
    }
    if (frame.ulId >= 0x200 && frame.ulId <= 0x2FF && v.size() == 7) {
        d.eKind = v[1] == 0xC0 ? K::SetupRequest : (v[1] == 0xD0 ? K::SetupAccept : K::Other);
        return d;
    }
    switch (v[0]) {
    case 0xA0:
        d.eKind = K::Params;
        return d;
    case 0xA1:
        d.eKind = K::ParamsAnswer;
        return d;
    case 0xA3:
        d.eKind = K::Test;
        return d;
    case 0xA8:
        d.eKind = K::Disconnect;
        return d;
    default:
        break;
    }
    // The high nibble is the kind and the low nibble the sequence number: 0xB4 is an ACK naming
    // frame 4, 0x21 is data with op 2 and sequence 1. The 0xA control bytes were compared whole
    // above, so an unlisted one falls through both tests and stays Other.
    if ((v[0] >> 4) == 0xB) {
        d.eKind = K::Ack;
        d.ucSeq = v[0] & 0x0F;
    } else if ((v[0] >> 4) <= 3) {
        d.eKind = K::Data;
        d.ucOp = static_cast<uint8_t>(v[0] >> 4);
        d.ucSeq = v[0] & 0x0F;
        d.vPayload.assign(v.begin() + 1, v.end());
    }
    return d;
}

// Two ends of a channel and the frames between them, handed over one at a
// time by Run so that the order on the wire is the order of sending.
class CWire {
public:
    struct SSeen {
        bool bFromTester = false;
        SCanFrame frame;
    };

    // Only the ACK time-out test passes a scheduler. The other tests leave it null and move every
    // frame through Run on their own thread.
    explicit CWire(CPeriodicScheduler* pScheduler = nullptr, CTp20Link::SParams testerParams = {},
                   CTp20Link::SParams ecuParams = {})
    {
        m_pTester = std::make_shared<CTp20Link>(pScheduler, CTp20Link::ERole::Initiator, testerParams, Hooks(true));
        m_pEcu = std::make_shared<CTp20Link>(pScheduler, CTp20Link::ERole::Responder, ecuParams, Hooks(false));
    }
    // Hands over every queued frame; the ECU end takes set-up requests
    // to its address.
    void Run()
    {
        // Answers sent while a frame is handed over join the end of the queue, so one call plays
        // the whole exchange until neither end has anything left to say.
        for (;;) {
            SSeen seen;
            {
                // The lock covers only the pop. OnFrame and Accept may call fnSend, which takes
                // the same non-recursive mutex, so holding it during delivery would deadlock.
                std::lock_guard<std::mutex> lock(m_queueLock);
                if (m_queue.empty()) {
                    break;
                }
                seen = m_queue.front();
                m_queue.pop_front();
            }
            // Recording comes before delivery, so m_vSeen also holds the frames that are not
            // delivered. Those are dropped for good: setting m_bDeliver back to true does not hand
            // them over later.
            m_vSeen.push_back(seen);
            if (!m_bDeliver) {
                continue;
            }
            if (!seen.bFromTester) {
                m_pTester->OnFrame(seen.frame);
            } else if (seen.frame.ulId == CTp20Link::kSetupId) {
                // kEcuRx is the id the ECU end chooses for itself; the tester's id comes out of
                // the request frame.
                m_pEcu->Accept(seen.frame, kEcuRx);
            } else {
                m_pEcu->OnFrame(seen.frame);
            }
        }
    }
    void Establish()
    {
        m_pTester->Open(kEcu, kTesterRx);
        Run();
        ASSERT_EQ(m_pTester->State(), CTp20Link::EState::Open);
        ASSERT_EQ(m_pEcu->State(), CTp20Link::EState::Open);
        // Forgetting the four set-up frames lets the tests count from the first frame after
        // set-up, where both directions start at sequence 0.
        m_vSeen.clear();
    }
    std::vector<SDecoded> DecodedFrom(bool bFromTester) const
    {
        std::vector<SDecoded> v;
        for (const SSeen& seen : m_vSeen) {
            if (seen.bFromTester == bFromTester) {
                v.push_back(Decode(seen.frame));
            }
        }
        return v;
    }

    std::shared_ptr<CTp20Link> m_pTester;
    std::shared_ptr<CTp20Link> m_pEcu;
    std::vector<SSeen> m_vSeen;
    std::vector<Bytes> m_vTesterGot;
    std::vector<Bytes> m_vEcuGot;
    int m_iTesterEstablished = 0;
    int m_iEcuEstablished = 0;
    // Atomic because a link's timer can report the loss from the scheduler's thread while the test
    // polls the counter.
    std::atomic<int> m_iTesterLost{0};
    std::atomic<int> m_iEcuLost{0};
    bool m_bDeliver = true;  // false: frames are only recorded

private:
    // Both ends get the same hooks, and bTester picks which side's counters and lists they fill.
    // The hooks hold a plain pointer to the wire, so no link may call them once the wire is gone.
    CTp20Link::SHooks Hooks(bool bTester)
    {
        CTp20Link::SHooks hooks;
        // A timer of the links sends from the scheduler's thread.
        hooks.fnSend = [this, bTester](const SCanFrame& frame) {
            std::lock_guard<std::mutex> lock(m_queueLock);
            // Sending only queues. Calling the other end from here would re-enter the links in the
            // middle of their own work and lose the order of sending.
            m_queue.push_back({bTester, frame});
        };
        hooks.fnEstablished = [this, bTester] { ++(bTester ? m_iTesterEstablished : m_iEcuEstablished); };
        hooks.fnMessage = [this, bTester](Bytes v) { (bTester ? m_vTesterGot : m_vEcuGot).push_back(std::move(v)); };
        hooks.fnLost = [this, bTester] { ++(bTester ? m_iTesterLost : m_iEcuLost); };
        return hooks;
    }

    std::mutex m_queueLock;
    std::deque<SSeen> m_queue;
};

// Rising bytes show a lost, doubled or swapped segment as a mismatch. Values wrap after 0xFF;
// Counting(3, 0x10) gives 10 11 12.
Bytes Counting(size_t nSize, uint8_t ucFirst = 0)
{
    Bytes v(nSize);
    for (size_t i = 0; i < nSize; ++i) {
        v[i] = static_cast<uint8_t>(ucFirst + i);
    }
    return v;
}

// ---- The link --------------------------------------------------------------------------

TEST(Tp20LinkTest, SetupAndParametersOpenTheChannelOnTheIdsBothEndsChose)
{
    CWire wire;
    wire.m_pTester->Open(kEcu, kTesterRx);
    wire.Run();
    ASSERT_EQ(wire.m_vSeen.size(), 4u);
    EXPECT_EQ(wire.m_vSeen[0].frame.ulId, 0x200u);
    // The sixth and fifth bytes, 03 and 00, are the tester's receive id 0x300.
    EXPECT_EQ(wire.m_vSeen[0].frame.vData, (Bytes{0x01, 0xC0, 0x00, 0x10, 0x00, 0x03, 0x01}));
    EXPECT_EQ(wire.m_vSeen[1].frame.ulId, 0x201u);
    // The accept frame repeats the tester's id (00 03) and adds the ECU's own (40 07), so after it
    // each end knows where to send.
    EXPECT_EQ(wire.m_vSeen[1].frame.vData, (Bytes{0x00, 0xD0, 0x00, 0x03, 0x40, 0x07, 0x01}));
    EXPECT_EQ(wire.m_vSeen[2].frame.ulId, kEcuRx);
    EXPECT_EQ(Decode(wire.m_vSeen[2].frame).eKind, SDecoded::EKind::Params);
    // 0x0F is the block size of 15 frames; 0x8A and 0x32 are timing bytes, 100 ms and 5 ms by the
    // rule of TimingUs.
    EXPECT_EQ(wire.m_vSeen[2].frame.vData, (Bytes{0xA0, 0x0F, 0x8A, 0xFF, 0x32, 0xFF}));
    EXPECT_EQ(wire.m_vSeen[3].frame.ulId, kTesterRx);
    EXPECT_EQ(Decode(wire.m_vSeen[3].frame).eKind, SDecoded::EKind::ParamsAnswer);
    EXPECT_EQ(wire.m_iTesterEstablished, 1);
    EXPECT_EQ(wire.m_iEcuEstablished, 1);
    EXPECT_EQ(wire.m_pTester->TxId(), kEcuRx);
    EXPECT_EQ(wire.m_pEcu->TxId(), kTesterRx);
}

TEST(Tp20LinkTest, TimingBytesCountInTheUnitOfTheirTopBits)
{
    // The top two bits choose a unit of 0.1, 1, 10 or 100 ms and the low six bits count it. 0x32
    // is 50 times 0.1 ms and 0x45 is 5 times 1 ms, so the two give the same time; 0x8A is 10 times
    // 10 ms and 0xC3 is 3 times 100 ms.
    EXPECT_EQ(CTp20Link::TimingUs(0x32), 5000u);
    EXPECT_EQ(CTp20Link::TimingUs(0x45), 5000u);
    EXPECT_EQ(CTp20Link::TimingUs(0x8A), 100000u);
    EXPECT_EQ(CTp20Link::TimingUs(0xC3), 300000u);
}

// The sender asks for an ACK after each block of the receiver's block size
// and at the last frame, and goes on only after it.
TEST(Tp20LinkTest, MessagesAreSegmentedAndAcknowledgedPerBlock)
{
    struct SCase {
        uint8_t ucBlockSize;  // announced by the ECU
        size_t nLength;
        // Op 2 means more follows and no ACK is wanted, op 0 more follows after an ACK, op 1 last
        // frame, ACK wanted.
        std::vector<uint8_t> vOps;  // of the tester's data frames
    };
    // A frame carries seven bytes after its op byte, and two length bytes precede the message. So
    // 5 bytes just fill one frame, 6 need a second, and 40 make 42 bytes in six frames. With block
    // size 2 the second and fourth frames ask for an ACK; the sixth ends the message and takes op
    // 1 instead of 0. Block size 0 gives the same frames as 15, with no stop inside this message.
    const SCase aCases[] = {
        {0x0F, 3, {1}},
        {0x0F, 5, {1}},
        {0x0F, 6, {2, 1}},
        {0x0F, 40, {2, 2, 2, 2, 2, 1}},
        {2, 40, {2, 0, 2, 0, 2, 1}},
        {3, 40, {2, 2, 0, 2, 2, 1}},
        {0, 40, {2, 2, 2, 2, 2, 1}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "block size " << int(c.ucBlockSize) << ", " << c.nLength << " bytes");
        CTp20Link::SParams ecuParams;
        ecuParams.ucBlockSize = c.ucBlockSize;
        // Only the ECU's parameters vary, since the tester as sender must follow the block size
        // its receiver announced.
        CWire wire(nullptr, {}, ecuParams);
        wire.Establish();
        const Bytes vMessage = Counting(c.nLength, 0x10);
        ASSERT_TRUE(wire.m_pTester->Send(vMessage));
        wire.Run();
        ASSERT_EQ(wire.m_vEcuGot.size(), 1u);
        EXPECT_EQ(wire.m_vEcuGot[0], vMessage);

        const auto vSent = wire.DecodedFrom(true);
        std::vector<uint8_t> vOps;
        Bytes vJoined;
        for (size_t i = 0; i < vSent.size(); ++i) {
            ASSERT_EQ(vSent[i].eKind, SDecoded::EKind::Data);
            // A fresh channel counts from 0 and no case has more than six frames, so the index
            // needs no wrap at 16.
            EXPECT_EQ(vSent[i].ucSeq, i);
            vOps.push_back(vSent[i].ucOp);
            vJoined.insert(vJoined.end(), vSent[i].vPayload.begin(), vSent[i].vPayload.end());
        }
        EXPECT_EQ(vOps, c.vOps);
        EXPECT_EQ(vJoined, Cat({0, static_cast<uint8_t>(c.nLength)}, vMessage)) << "length first, then the data";
        // One ACK for each frame that asked for one, naming the next frame,
        // and each sent before the frame after it.
        std::vector<uint8_t> vAcks;
        for (const SDecoded& d : wire.DecodedFrom(false)) {
            ASSERT_EQ(d.eKind, SDecoded::EKind::Ack);
            vAcks.push_back(d.ucSeq);
        }
        // An ACK names the frame expected next, so the frame at index i is answered with i + 1.
        // For block size 2 the ops 2 0 2 0 2 1 give the ACKs 2, 4, 6.
        std::vector<uint8_t> vExpected;
        for (size_t i = 0; i < c.vOps.size(); ++i) {
            if (c.vOps[i] <= 1) {
                vExpected.push_back(static_cast<uint8_t>(i + 1));
            }
        }
        EXPECT_EQ(vAcks, vExpected);
        // The ACK list alone would not show a sender that runs ahead, so neighbouring frames are
        // checked too: after op 0 or 1 the next frame on the wire must be the ECU's.
        for (size_t i = 1; i < wire.m_vSeen.size(); ++i) {
            const SDecoded before = Decode(wire.m_vSeen[i - 1].frame);
            if (wire.m_vSeen[i].bFromTester && before.eKind == SDecoded::EKind::Data && before.ucOp <= 1) {
                ADD_FAILURE() << "frame " << i << " went out before the ACK";
            }
        }
    }
}

TEST(Tp20LinkTest, SequenceNumbersRunOnAcrossMessagesAndWrap)
{
    CWire wire;
    wire.Establish();
    // All eight messages are handed over before Run delivers anything, so each link must accept a
    // message while an earlier one is unfinished, and keep them in order.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(wire.m_pTester->Send(Counting(40, static_cast<uint8_t>(i))));
        ASSERT_TRUE(wire.m_pEcu->Send(Counting(12, static_cast<uint8_t>(i))));
    }
    wire.Run();
    ASSERT_EQ(wire.m_vEcuGot.size(), 4u);
    ASSERT_EQ(wire.m_vTesterGot.size(), 4u);
    EXPECT_EQ(wire.m_vEcuGot[3], Counting(40, 3));
    EXPECT_EQ(wire.m_vTesterGot[3], Counting(12, 3));
    uint8_t ucExpected = 0;
    for (const SDecoded& d : wire.DecodedFrom(true)) {
        // The tester also sends ACKs here, and those carry the ECU's count, so only data frames
        // are compared.
        if (d.eKind == SDecoded::EKind::Data) {
            EXPECT_EQ(d.ucSeq, ucExpected);
            ucExpected = static_cast<uint8_t>((ucExpected + 1) & 0x0F);
        }
    }
    // Four messages of six frames make 24, which leaves the counter at 8 after one wrap.
    EXPECT_EQ(ucExpected, (4 * 6) % 16);
}

TEST(Tp20LinkTest, AFrameOutOfSequenceDropsItsMessageUnacknowledged)
{
    CWire wire;
    wire.Establish();
    // The frames below are made by hand and the tester link never sent them, so the ECU's ACKs are
    // recorded but kept from it.
    wire.m_bDeliver = false;
    auto Data = [](uint8_t ucOp, uint8_t ucSeq, Bytes v) {
        SCanFrame frame;
        frame.ulId = kEcuRx;
        frame.vData = Cat({static_cast<uint8_t>((ucOp << 4) | ucSeq)}, v);
        return frame;
    };
    wire.m_pEcu->OnFrame(Data(2, 0, {0, 9, 1, 2, 3, 4, 5}));
    // Its four bytes would complete the announced nine and its op asks for an ACK, so only the
    // sequence check can hold the message back.
    wire.m_pEcu->OnFrame(Data(1, 2, {6, 7, 8, 9}));  // seq 1 was lost
    wire.Run();
    EXPECT_TRUE(wire.m_vEcuGot.empty());
    EXPECT_TRUE(wire.DecodedFrom(false).empty()) << "no ACK for a broken message";
    // The ECU takes up the count from the frame that did arrive: after 2 it accepts 3 as the start
    // of a new message and acknowledges with 4.
    wire.m_pEcu->OnFrame(Data(1, 3, {0, 2, 0xAA, 0xBB}));
    wire.Run();
    ASSERT_EQ(wire.m_vEcuGot.size(), 1u);
    EXPECT_EQ(wire.m_vEcuGot[0], (Bytes{0xAA, 0xBB}));
    const auto vAnswers = wire.DecodedFrom(false);
    ASSERT_EQ(vAnswers.size(), 1u);
    EXPECT_EQ(vAnswers[0].eKind, SDecoded::EKind::Ack);
    EXPECT_EQ(vAnswers[0].ucSeq, 4);
}

TEST(Tp20LinkTest, ConnectionTestIsAnsweredAndDisconnectEndsBothEnds)
{
    CWire wire;
    wire.Establish();
    SCanFrame test;
    test.ulId = kEcuRx;
    test.vData = {0xA3};
    wire.m_bDeliver = false;
    wire.m_pEcu->OnFrame(test);
    wire.Run();
    ASSERT_EQ(wire.m_vSeen.size(), 1u);
    EXPECT_EQ(Decode(wire.m_vSeen[0].frame).eKind, SDecoded::EKind::ParamsAnswer);
    EXPECT_EQ(wire.m_pEcu->State(), CTp20Link::EState::Open);

    wire.m_bDeliver = true;
    wire.m_vSeen.clear();
    wire.m_pTester->Close();
    wire.Run();
    // Exactly two frames: the ECU answers the disconnect with its own, and the tester does not
    // answer that one again.
    ASSERT_EQ(wire.m_vSeen.size(), 2u);
    EXPECT_EQ(Decode(wire.m_vSeen[0].frame).eKind, SDecoded::EKind::Disconnect);
    EXPECT_EQ(Decode(wire.m_vSeen[1].frame).eKind, SDecoded::EKind::Disconnect);
    EXPECT_EQ(wire.m_iTesterLost, 1);
    EXPECT_EQ(wire.m_iEcuLost, 1);
    EXPECT_EQ(wire.m_pTester->State(), CTp20Link::EState::Closed);
    EXPECT_FALSE(wire.m_pTester->Send({1}));
}

TEST(Tp20LinkTest, ASenderWithoutItsAckGivesTheChannelUp)
{
    // Declared before the wire, so it is destroyed after it and outlasts the links' use of the
    // pointer.
    CPeriodicScheduler scheduler;
    CTp20Link::SParams shortT1;
    shortT1.ucT1 = 0x41;  // 1 ms
    CWire wire(&scheduler, shortT1, {});
    wire.Establish();
    wire.m_bDeliver = false;  // the ECU hears nothing more
    // 22 bytes with the length make four frames; the last one asks for the ACK that never comes.
    ASSERT_TRUE(wire.m_pTester->Send(Counting(20)));
    wire.Run();
    // The wait ends as soon as the loss is reported; 5000 rounds only bound it if that never
    // happens.
    for (int i = 0; i < 5000 && wire.m_iTesterLost.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    scheduler.Stop();
    EXPECT_EQ(wire.m_iTesterLost.load(), 1);
    EXPECT_EQ(wire.m_pTester->State(), CTp20Link::EState::Closed);
    // The disconnect is sent after the first Run has emptied the queue, so a second one is needed
    // to record it.
    wire.Run();
    ASSERT_FALSE(wire.m_vSeen.empty());
    EXPECT_EQ(Decode(wire.m_vSeen.back().frame).eKind, SDecoded::EKind::Disconnect);
}

// ---- The scripted node on the bus ------------------------------------------------------------

class Tp20NodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sim.SetUdsNode();
        m_host.Connect();
        m_ucCan = m_host.Open(simtest::kTypeCan, 1);
        m_host.Ok(simtest::kInitialize, m_ucCan, simtest::InitData(0, 500000));
    }
    // Taken before sending, so that an answer arriving at once is still found and older traffic is
    // not mistaken for it.
    size_t NextIndex() const
    {
        const std::vector<SCanFrame> vTraffic = m_sim.CanTraffic();
        return vTraffic.empty() ? 0 : vTraffic.back().nIndex + 1;
    }
    void Send(uint32_t ulId, const Bytes& vData)
    {
        m_host.Ok(simtest::kWrite, m_ucCan, simtest::CanWrite(0, ulId, vData));
    }
    // The next frame of the node on ulId from nFrom on; nFrom moves past it.
    SCanFrame NextFrom(uint32_t ulId, size_t& nFrom)
    {
        SCanFrame found;
        // The tester's own writes are in the recorded traffic too; server id 0 picks out the
        // frames of the node.
        EXPECT_TRUE(m_sim.WaitForCanFrame([ulId](const SCanFrame& f) { return f.ulId == ulId && f.ucServerId == 0; },
                                          6000, &found, nFrom))
            << std::hex << "nothing on 0x" << ulId;
        // Parameter answer, ACK and data all arrive on the same id, so without moving on the next
        // call would find the same frame again.
        nFrom = found.nIndex + 1;
        return found;
    }

    kvxsim::CAdapterSim m_sim;
    // Built from m_sim, so it must stay declared after it.
    simtest::CCanHost m_host{m_sim, 0};
    uint8_t m_ucCan = 0;
};

TEST_F(Tp20NodeTest, TheNodeAcceptsAChannelAndAnswersARequestWithALongMessage)
{
    size_t nFrom = NextIndex();
    Send(0x200, {kEcu, 0xC0, 0x00, 0x10, 0x00, 0x03, 0x01});
    EXPECT_EQ(NextFrom(0x201, nFrom).vData, (Bytes{0x00, 0xD0, 0x00, 0x03, 0x40, 0x07, 0x01}));
    Send(kEcuRx, {0xA0, 0x0F, 0x8A, 0xFF, 0x32, 0xFF});
    EXPECT_EQ(Decode(NextFrom(kTesterRx, nFrom)).eKind, SDecoded::EKind::ParamsAnswer);

    // 0x10 is op 1 with sequence 0, and 00 02 is the length of the two request bytes that follow.
    Send(kEcuRx, {0x10, 0x00, 0x02, 0x1A, 0x9B});
    const SDecoded ack = Decode(NextFrom(kTesterRx, nFrom));
    EXPECT_EQ(ack.eKind, SDecoded::EKind::Ack);
    EXPECT_EQ(ack.ucSeq, 1);

    Bytes vJoined;
    // The node counts its own frames from 0, apart from the tester's. Only the last frame is
    // acknowledged here, so the answer has to fit one block: at most 15 frames, or 103 bytes after
    // the length.
    for (uint8_t ucSeq = 0;; ++ucSeq) {
        const SDecoded d = Decode(NextFrom(kTesterRx, nFrom));
        ASSERT_EQ(d.eKind, SDecoded::EKind::Data);
        EXPECT_EQ(d.ucSeq, ucSeq);
        vJoined.insert(vJoined.end(), d.vPayload.begin(), d.vPayload.end());
        if (d.ucOp == 1) {
            // The ACK must name the next frame: a last frame with sequence 5 is answered with
            // 0xB6.
            Send(kEcuRx, {static_cast<uint8_t>(0xB0 | (ucSeq + 1))});
            break;
        }
        ASSERT_EQ(d.ucOp, 2) << "the tester's block size is 15";
    }
    const Bytes vAnswer = kvxsim::CTp20Node::Answer({0x1A, 0x9B});
    EXPECT_EQ(vAnswer.size(), kvxsim::CTp20Node::kAnswerSize);
    // Answer supplies the expected message, so its start is also checked against fixed bytes: the
    // reply's service id is the request's plus 0x40, 0x1A to 0x5A.
    EXPECT_EQ(Bytes(vAnswer.begin(), vAnswer.begin() + 2), (Bytes{0x5A, 0x9B}));
    EXPECT_EQ(vJoined, Cat({0, static_cast<uint8_t>(vAnswer.size())}, vAnswer));

    Send(kEcuRx, {0xA8});
    EXPECT_EQ(Decode(NextFrom(kTesterRx, nFrom)).eKind, SDecoded::EKind::Disconnect);
}

TEST_F(Tp20NodeTest, ARequestToAnotherAddressIsLeftAlone)
{
    const size_t nFrom = NextIndex();
    Send(0x200, {0x02, 0xC0, 0x00, 0x10, 0x00, 0x03, 0x01});
    // Parameters on the node's channel id, sent without an accepted set-up, must stay unanswered
    // as well.
    Send(kEcuRx, {0xA0, 0x0F, 0x8A, 0xFF, 0x32, 0xFF});
    m_host.Sync();
    // The node's work runs on the bus's scheduler; a later accepted set-up
    // shows that the earlier frames were served.
    size_t nAfter = NextIndex();
    Send(0x200, {kEcu, 0xC0, 0x00, 0x10, 0x00, 0x03, 0x01});
    NextFrom(0x201, nAfter);
    for (const SCanFrame& frame : m_sim.CanTraffic()) {
        if (frame.nIndex >= nFrom && frame.ucServerId == 0) {
            EXPECT_EQ(frame.ulId, 0x201u) << "only the accepted set-up is answered";
        }
    }
}

}  // namespace
