// The simulated firmware's ISO 15765-2 transport and the scripted engine
// controller, checked from the bus: a receiver written here and the tests'
// own decoder of the standard's frames (support/IsoTpDecoder.h), apart from
// the simulator's, watch and answer what the adapter's ISO 15765 server puts
// on the bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/CanBus.h"
#include "sim/CanHost.h"
#include "sim/UdsNode.h"
#include "support/IsoTpDecoder.h"

using namespace simtest;
using isotptest::Decode;
using isotptest::STransfer;

namespace {

constexpr uint32_t kTesterId = 0x7E0;
constexpr uint32_t kEcuId = 0x7E8;
constexpr uint8_t kTesterExt = 0xF1;
constexpr uint8_t kEcuExt = 0x10;

// Write byte 1 and receive flag bits of the ISO 15765 kinds.
constexpr uint8_t kWriteExtAddress = 0x02;
constexpr uint8_t kWritePad = 0x04;
constexpr uint8_t kFlagConfirm = 0x01;
constexpr uint8_t kFlagEcho = 0x02;
constexpr uint8_t kFlagExtAddress = 0x08;
constexpr uint8_t kFlagTxDone = 0x20;
constexpr uint8_t kFlagFirstFrame = 0x40;

// IO_Control sub-commands of the flow-control settings.
constexpr uint8_t kSubBs = 5;
constexpr uint8_t kSubStMin = 6;
constexpr uint8_t kSubBsTx = 7;
constexpr uint8_t kSubStMinTx = 8;
constexpr uint8_t kSubWftMax = 9;

Bytes Pattern(size_t nSize, uint8_t ucSeed = 0)
{
    Bytes v(nSize);
    for (size_t i = 0; i < nSize; ++i) {
        v[i] = static_cast<uint8_t>(i * 7 + ucSeed);
    }
    return v;
}

// The receiving peer of the adapter's transmits, as a vehicle node: it
// answers a first frame with a continue with its block size and separation
// time, and every full block with the next continue. Its first first frame
// it may answer with WAIT frames before the continue, with an overflow, or
// not at all.
struct SPeer {
    uint8_t ucBs = 0;
    uint8_t ucStMin = 0;
    unsigned uWaits = 0;
    bool bOverflow = false;
    bool bSilent = false;
    bool bExt = false;
    uint8_t ucCountedBs = 0;  // the block it waits for, when not ucBs (the sender overrides ucBs)
};

CAdapterSim::FnCanNode Receiver(const SPeer& peer)
{
    struct SState {
        std::mutex mutex;
        size_t nInBlock = 0;
        size_t nLeft = 0;
        bool bFirst = true;
    };
    auto pState = std::make_shared<SState>();
    return [peer, pState](const SCanFrame& frame) {
        std::vector<SCanFrame> vAnswers;
        const size_t nAt = peer.bExt ? 1 : 0;
        if (frame.ulId != kTesterId || frame.vData.size() <= nAt) {
            return vAnswers;
        }
        auto FlowControl = [&](uint8_t ucStatus) {
            Bytes v;
            if (peer.bExt) {
                v.push_back(kTesterExt);
            }
            v.insert(v.end(), {static_cast<uint8_t>(0x30 | ucStatus), peer.ucBs, peer.ucStMin});
            vAnswers.push_back(Frame(kEcuId, v));
        };
        std::lock_guard<std::mutex> lock(pState->mutex);
        const uint8_t ucPci = frame.vData[nAt];
        if ((ucPci & 0xF0) == 0x10) {
            const bool bFirst = pState->bFirst;
            pState->bFirst = false;
            if (bFirst && peer.bSilent) {
                return vAnswers;
            }
            pState->nLeft = ((static_cast<size_t>(ucPci & 0x0F) << 8) | frame.vData[nAt + 1]) - (6 - nAt);
            pState->nInBlock = 0;
            for (unsigned u = 0; bFirst && u < peer.uWaits; ++u) {
                FlowControl(1);
            }
            FlowControl(bFirst && peer.bOverflow ? 2 : 0);
        } else if ((ucPci & 0xF0) == 0x20 && pState->nLeft > 0) {
            const size_t nCarried = std::min(pState->nLeft, frame.vData.size() - nAt - 1);
            pState->nLeft -= nCarried;
            const size_t nBlock = peer.ucCountedBs != 0 ? peer.ucCountedBs : peer.ucBs;
            if (pState->nLeft > 0 && nBlock != 0 && ++pState->nInBlock == nBlock) {
                pState->nInBlock = 0;
                FlowControl(0);
            }
        }
        return vAnswers;
    };
}

class IsoTpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_host.Connect();
        m_ucIso = m_host.Open(kTypeIso15765, 1);
        m_host.Ok(kInitialize, m_ucIso, InitData(0x03, 500000));
    }

    // A flow-control filter that receives on 7E8 and sends on 7E0 (with
    // extended addresses: 7E8 F1 received, 7E0 10 sent); answers its id.
    uint8_t StartFlowControl(bool bExt, bool bPadFlowControl)
    {
        const uint8_t ucAddressing = static_cast<uint8_t>((bExt ? 0x02 : 0) | (bPadFlowControl ? 0x04 : 0));
        Bytes vFilter{3, 0, ucAddressing, static_cast<uint8_t>(bExt ? 5 : 4)};
        vFilter = Cat(vFilter, Be32(kEcuId));
        if (bExt) {
            vFilter.push_back(kTesterExt);
        }
        vFilter = Cat(vFilter, Bytes(bExt ? 5 : 4, 0xFF));
        vFilter = Cat(vFilter, Be32(kTesterId));
        if (bExt) {
            vFilter.push_back(kEcuExt);
        }
        const Bytes vReply = m_host.Ok(kStartFilter, m_ucIso, vFilter);
        return vReply.empty() ? 0 : vReply[0];
    }

    static Bytes WriteData(const Bytes& vPayload, bool bExt, bool bPad)
    {
        Bytes v{0, static_cast<uint8_t>((bExt ? kWriteExtAddress : 0) | (bPad ? kWritePad : 0)), 1};
        v = Cat(v, Be32(kTesterId));
        if (bExt) {
            v.push_back(kEcuExt);
        }
        return Cat(v, vPayload);
    }

    // The next record of the ISO server that has all of ucWith and none of ucWithout.
    bool NextRecord(uint8_t ucWith, uint8_t ucWithout, SIsoRecord& record, uint32_t ulTimeoutMs = kWaitMs)
    {
        for (;;) {
            while (!m_vPending.empty()) {
                record = m_vPending.front();
                m_vPending.erase(m_vPending.begin());
                if ((record.ucFlags & ucWith) == ucWith && (record.ucFlags & ucWithout) == 0) {
                    return true;
                }
            }
            Bytes vEvent;
            if (!m_host.WaitEvent(m_ucIso, vEvent, ulTimeoutMs)) {
                return false;
            }
            m_vPending = CCanHost::DecodeIso(vEvent);
        }
    }

    // The records of the ISO server that arrived so far.
    std::vector<SIsoRecord> TakeRecords()
    {
        m_host.Sync();
        std::vector<SIsoRecord> vRecords = m_vPending;
        m_vPending.clear();
        for (const Bytes& vEvent : m_host.Take(m_ucIso)) {
            for (const SIsoRecord& record : CCanHost::DecodeIso(vEvent)) {
                vRecords.push_back(record);
            }
        }
        return vRecords;
    }

    // Waits until nCount frames with ulId have gone on the bus from nFrom on
    // (the transmit-done record comes just before the last one); the
    // traffic from nFrom on.
    std::vector<SCanFrame> TrafficAfter(size_t nFrom, uint32_t ulId, size_t nCount)
    {
        size_t nAt = nFrom;
        for (size_t i = 0; i < nCount; ++i) {
            SCanFrame found;
            const bool bFound = m_sim.WaitForCanFrame([ulId](const SCanFrame& frame) { return frame.ulId == ulId; },
                                                      kWaitMs, &found, nAt);
            EXPECT_TRUE(bFound) << "frame " << i << " of " << nCount;
            if (!bFound) {
                break;
            }
            nAt = found.nIndex + 1;
        }
        std::vector<SCanFrame> vTraffic = m_sim.CanTraffic();
        vTraffic.erase(vTraffic.begin(), vTraffic.begin() + static_cast<std::ptrdiff_t>(nFrom));
        return vTraffic;
    }

    void IoControl(uint8_t ucSub, uint8_t ucFc, const Bytes& vValue)
    {
        m_host.Ok(kIoControl, m_ucIso, Cat(Cat({ucSub}, vValue), {ucFc}));
    }

    CAdapterSim m_sim;
    CCanHost m_host{m_sim, 0};
    uint8_t m_ucIso = 0;
    std::vector<SIsoRecord> m_vPending;
};

}  // namespace

// Messages of every size go out as a single frame or a first frame and
// consecutive frames that an independent receiver reassembles, with the
// 12-bit length, sequence numbers 1..15, 0, 1, .. and the pad byte; the
// host learns of the end by one transmit-done record and, with loopback,
// the echo of the whole message.
TEST_F(IsoTpTest, SegmentsWritesOfEverySize)
{
    struct SCase {
        size_t nSize;
        bool bExt;
        bool bPad;
    };
    const SCase aCases[] = {
        {1, false, true},  {7, false, true},   {8, false, true},   {8, false, false},
        {62, false, true}, {63, false, false}, {111, false, true}, {4095, false, true},
        {6, true, true},   {7, true, true},    {62, true, false},  {4095, true, true},
    };
    m_host.Ok(kIoControl, m_ucIso, {2, 1});  // loopback
    for (const SCase& c : aCases) {
        SCOPED_TRACE(std::to_string(c.nSize) + (c.bExt ? " bytes, extended address" : " bytes") +
                     (c.bPad ? ", padded" : ""));
        m_host.Ok(kStopAllFilter, m_ucIso, {});
        StartFlowControl(c.bExt, false);
        SPeer peer;
        peer.bExt = c.bExt;
        m_sim.SetCanNode(Receiver(peer));
        const size_t nFrom = m_sim.CanTraffic().size();
        const Bytes vPayload = Pattern(c.nSize, static_cast<uint8_t>(c.nSize));
        m_host.Ok(kWrite, m_ucIso, WriteData(vPayload, c.bExt, c.bPad));

        SIsoRecord done;
        ASSERT_TRUE(NextRecord(kFlagConfirm | kFlagTxDone, 0, done)) << "no transmit-done record";
        Bytes vAddress = Be32(kTesterId);
        if (c.bExt) {
            vAddress.push_back(kEcuExt);
        }
        EXPECT_EQ(done.vBytes, vAddress);
        EXPECT_EQ(done.ucKind, 1);
        SIsoRecord echo;
        ASSERT_TRUE(NextRecord(kFlagConfirm | kFlagEcho, 0, echo));
        EXPECT_EQ(echo.vBytes, Cat(vAddress, vPayload));
        EXPECT_EQ((echo.ucFlags & kFlagExtAddress) != 0, c.bExt);

        const size_t nSingle = c.bExt ? 6 : 7;
        const size_t nPerFrame = c.bExt ? 6 : 7;
        const size_t nFirst = c.bExt ? 5 : 6;
        const size_t nFrames = c.nSize <= nSingle ? 1 : 1 + (c.nSize - nFirst + nPerFrame - 1) / nPerFrame;
        const std::vector<SCanFrame> vTraffic = TrafficAfter(nFrom, kTesterId, nFrames);
        const STransfer transfer = Decode(vTraffic, kTesterId, kEcuId, c.bExt, c.bPad, 0x00);
        EXPECT_EQ(transfer.strError, "");
        EXPECT_EQ(transfer.vPayload, vPayload);
        EXPECT_EQ(transfer.nFrames, nFrames);
        for (const SCanFrame& frame : vTraffic) {
            if (frame.ulId == kTesterId) {
                EXPECT_EQ(frame.vData.at(0), c.bExt ? kEcuExt : frame.vData.at(0)) << "extended address first";
            }
        }
    }
    EXPECT_TRUE(TakeRecords().empty()) << "one confirmation a message";
}

// A write longer than a single frame needs the flow-control filter of its
// id and extended address; longer than 4095 bytes it is refused.
TEST_F(IsoTpTest, MultiFrameWriteNeedsItsFlowControlFilter)
{
    StartFlowControl(false, false);
    struct SCase {
        const char* pszWhat;
        Bytes vData;
    };
    const SCase aCases[] = {
        {"another id", Cat(Cat({0, 0, 1}, Be32(0x7E1)), Pattern(20))},
        {"extended address without such a filter", WriteData(Pattern(20), true, false)},
        {"4096 bytes", WriteData(Pattern(4096), false, false)},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        const SMessage reply = m_host.Request(kWrite, m_ucIso, c.vData);
        EXPECT_EQ(reply.ucCmd, kErrorReply);
        EXPECT_EQ(reply.vData, (Bytes{kWrite, kReasonBadData}));
    }
    m_host.Sync();
    EXPECT_TRUE(m_sim.CanTraffic().empty());
}

// The transmitter keeps the block size and separation time of the peer's
// flow control, or BS_TX / STMIN_TX when the host set them (0xFFFF: the
// peer's again). Separation times are checked as lower bounds only.
TEST_F(IsoTpTest, HonoursBlockSizeAndSeparationTime)
{
    struct SCase {
        const char* pszWhat;
        uint8_t ucPeerBs;
        uint8_t ucPeerStMin;
        uint16_t usBsTx;     // 0: not set
        uint16_t usStMinTx;  // 0: not set
        size_t nBlock;       // expected consecutive frames a block (0: one block)
        uint32_t ulMinGapUs;
    };
    const SCase aCases[] = {
        {"the peer's block size", 3, 0, 0, 0, 3, 0},
        {"the peer's separation time in ms", 0, 5, 0, 0, 0, 5000},
        {"the peer's separation time in 100 us", 4, 0xF5, 0, 0, 4, 500},
        {"BS_TX and STMIN_TX over the peer's", 2, 0, 5, 3, 5, 3000},
        {"0xFFFF: the peer's values", 2, 2, 0xFFFF, 0xFFFF, 2, 2000},
    };
    const size_t nSize = 100;  // a first frame and 14 consecutive frames
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        m_host.Ok(kStopAllFilter, m_ucIso, {});
        const uint8_t ucFc = StartFlowControl(false, false);
        if (c.usBsTx != 0) {
            IoControl(kSubBsTx, ucFc, {static_cast<uint8_t>(c.usBsTx >> 8), static_cast<uint8_t>(c.usBsTx)});
        }
        if (c.usStMinTx != 0) {
            IoControl(kSubStMinTx, ucFc, {static_cast<uint8_t>(c.usStMinTx >> 8), static_cast<uint8_t>(c.usStMinTx)});
        }
        SPeer peer;
        peer.ucBs = c.ucPeerBs;
        peer.ucStMin = c.ucPeerStMin;
        peer.ucCountedBs = static_cast<uint8_t>(c.nBlock);
        m_sim.SetCanNode(Receiver(peer));
        const size_t nFrom = m_sim.CanTraffic().size();
        m_host.Ok(kWrite, m_ucIso, WriteData(Pattern(nSize), false, true));
        SIsoRecord done;
        ASSERT_TRUE(NextRecord(kFlagTxDone, 0, done));

        const std::vector<SCanFrame> vTraffic = TrafficAfter(nFrom, kTesterId, 15);
        const STransfer transfer = Decode(vTraffic, kTesterId, kEcuId, false, true, 0x00);
        ASSERT_EQ(transfer.strError, "");
        EXPECT_EQ(transfer.vPayload, Pattern(nSize));
        const size_t nConsecutive = 14;
        std::vector<size_t> vExpected;
        for (size_t nLeft = nConsecutive; nLeft > 0;) {
            const size_t nBlock = c.nBlock == 0 ? nLeft : std::min(c.nBlock, nLeft);
            vExpected.push_back(nBlock);
            nLeft -= nBlock;
        }
        EXPECT_EQ(transfer.vBlocks, vExpected);
        for (uint32_t ulGap : transfer.vGapsUs) {
            EXPECT_GE(ulGap, c.ulMinGapUs);
        }
    }
}

// WAIT frames are taken up to WFT_MAX in a row; one more, an overflow, or
// no flow control within N_Bs ends the transmit without a transmit-done
// record, and the next message goes out.
TEST_F(IsoTpTest, WaitFramesOverflowAndTimeout)
{
    struct SCase {
        const char* pszWhat;
        uint8_t ucWftMax;
        SPeer peer;
        bool bSent;
    };
    SPeer waits2;
    waits2.uWaits = 2;
    SPeer waits1 = waits2;
    waits1.uWaits = 1;
    SPeer overflow;
    overflow.bOverflow = true;
    SPeer silent;
    silent.bSilent = true;
    const SCase aCases[] = {
        {"no WAIT, WFT_MAX 0", 0, SPeer(), true}, {"2 WAIT, WFT_MAX 2", 2, waits2, true},
        {"2 WAIT, WFT_MAX 1", 1, waits2, false},  {"1 WAIT, WFT_MAX 0", 0, waits1, false},
        {"overflow", 5, overflow, false},         {"no flow control", 5, silent, false},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        m_host.Ok(kStopAllFilter, m_ucIso, {});
        const uint8_t ucFc = StartFlowControl(false, false);
        IoControl(kSubWftMax, ucFc, {c.ucWftMax});
        m_sim.SetCanNode(Receiver(c.peer));
        const size_t nFrom = m_sim.CanTraffic().size();
        // The message under test, then one that must follow it in any case.
        m_host.Ok(kWrite, m_ucIso, WriteData(Pattern(30, 1), false, false));
        m_host.Ok(kWrite, m_ucIso, WriteData(Pattern(20, 2), false, false));
        SIsoRecord done;
        ASSERT_TRUE(NextRecord(kFlagTxDone, 0, done));
        if (c.bSent) {
            ASSERT_TRUE(NextRecord(kFlagTxDone, 0, done)) << "the second message";
        }
        // Both first frames and the consecutive frames of what was sent.
        const std::vector<SCanFrame> vTraffic = TrafficAfter(nFrom, kTesterId, c.bSent ? 8 : 4);
        m_sim.SetCanNode(nullptr);
        EXPECT_TRUE(TakeRecords().empty()) << "no transmit-done of a failed message";
        size_t nConsecutive = 0;
        for (const SCanFrame& frame : vTraffic) {
            nConsecutive += frame.ulId == kTesterId && (frame.vData.at(0) & 0xF0) == 0x20 ? 1u : 0u;
        }
        EXPECT_EQ(nConsecutive, c.bSent ? 4u + 2u : 2u) << "30 bytes: 4 consecutive frames, 20 bytes: 2";
    }
}

// Messages for the peer of a link go out one after the other: a single
// frame written during a transfer follows its last consecutive frame.
// Confirmations in the Write reply cover single frames only; a segmented
// message is confirmed once it is sent.
TEST_F(IsoTpTest, MessagesForOnePeerTakeTurns)
{
    for (bool bInReply : {false, true}) {
        SCOPED_TRACE(bInReply ? "confirmations in the Write reply" : "confirmations as events");
        m_sim.SetConfirmInWriteReply(bInReply);
        m_host.Ok(kStopAllFilter, m_ucIso, {});
        StartFlowControl(false, false);
        SPeer peer;
        peer.ucStMin = 2;
        m_sim.SetCanNode(Receiver(peer));
        const size_t nFrom = m_sim.CanTraffic().size();
        EXPECT_EQ(m_host.Ok(kWrite, m_ucIso, WriteData(Pattern(60), false, false)), Bytes())
            << "no confirmation before the transfer";
        const Bytes vSingleReply = m_host.Ok(kWrite, m_ucIso, WriteData({0x3E, 0x80}, false, false));
        EXPECT_EQ(vSingleReply.empty(), !bInReply);

        // 60 bytes: a first frame and 8 consecutive frames, then the single frame.
        const std::vector<SCanFrame> vTraffic = TrafficAfter(nFrom, kTesterId, 10);
        ASSERT_GE(vTraffic.size(), 10u);
        std::vector<uint8_t> vPci;
        for (const SCanFrame& frame : vTraffic) {
            if (frame.ulId == kTesterId) {
                vPci.push_back(static_cast<uint8_t>(frame.vData.at(0) & 0xF0));
            }
        }
        EXPECT_EQ(vPci, (std::vector<uint8_t>{0x10, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00}));
        SIsoRecord done;
        ASSERT_TRUE(NextRecord(kFlagTxDone, 0, done)) << "the segmented message";
        if (!bInReply) {
            ASSERT_TRUE(NextRecord(kFlagTxDone, 0, done)) << "the single frame";
        }
        EXPECT_TRUE(TakeRecords().empty());
    }
}

// A message to the filter's pattern id is reassembled into one record,
// after a first-frame indication; the flow control goes out on the filter's
// flow-control id with the BS and STmin of IO_Control 5 and 6 (padded when
// the filter says so), again after every block; a consecutive frame out
// of sequence loses the message. Where the filter asks for padding, a
// message with a shorter frame comes with the padding error.
TEST_F(IsoTpTest, ReassemblesMultiFrameMessages)
{
    struct SCase {
        const char* pszWhat;
        bool bExt;
        bool bPadFlowControl;
        uint8_t ucBs;
        uint8_t ucStMin;
        size_t nSize;
        size_t nBadSequenceAt;  // 0: none
        bool bPadFrames;        // the sender pads its frames
    };
    const SCase aCases[] = {
        {"20 bytes, no blocks", false, true, 0, 0, 20, 0, true},
        {"100 bytes in blocks of 4", false, false, 4, 10, 100, 0, false},
        {"4095 bytes, blocks of 15", false, true, 15, 0xF3, 4095, 0, true},
        {"extended address", true, true, 2, 0, 40, 0, true},
        {"sequence error", false, true, 0, 0, 40, 3, true},
        {"unpadded frames where padding is asked for", false, true, 3, 1, 22, 0, false},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        m_host.Ok(kStopAllFilter, m_ucIso, {});
        TakeRecords();
        const uint8_t ucFc = StartFlowControl(c.bExt, c.bPadFlowControl);
        IoControl(kSubBs, ucFc, {c.ucBs});
        IoControl(kSubStMin, ucFc, {c.ucStMin});
        const size_t nFrom = m_sim.CanTraffic().size();

        // The sending peer, frame by frame.
        const Bytes vPayload = Pattern(c.nSize, 9);
        const size_t nAt = c.bExt ? 1 : 0;
        auto Send = [&](Bytes vFrame) {
            if (c.bExt) {
                vFrame.insert(vFrame.begin(), kTesterExt);
            }
            if (c.bPadFrames) {
                vFrame.resize(8, 0x55);
            }
            EXPECT_TRUE(m_sim.InjectCanFrame(Frame(kEcuId, vFrame)));
        };
        Bytes vFirst{static_cast<uint8_t>(0x10 | (c.nSize >> 8)), static_cast<uint8_t>(c.nSize)};
        size_t nPos = 6 - nAt;
        vFirst.insert(vFirst.end(), vPayload.begin(), vPayload.begin() + static_cast<std::ptrdiff_t>(nPos));
        Send(vFirst);
        for (unsigned uSn = 1; nPos < c.nSize; ++uSn) {
            const size_t nTake = std::min<size_t>(7 - nAt, c.nSize - nPos);
            const unsigned uSent = uSn == c.nBadSequenceAt ? uSn + 1 : uSn;
            Bytes vFrame{static_cast<uint8_t>(0x20 | (uSent & 0x0F))};
            vFrame.insert(vFrame.end(), vPayload.begin() + static_cast<std::ptrdiff_t>(nPos),
                          vPayload.begin() + static_cast<std::ptrdiff_t>(nPos + nTake));
            Send(vFrame);
            nPos += nTake;
        }

        const std::vector<SIsoRecord> vRecords = TakeRecords();
        Bytes vAddress = Be32(kEcuId);
        if (c.bExt) {
            vAddress.push_back(kTesterExt);
        }
        ASSERT_EQ(vRecords.size(), c.nBadSequenceAt == 0 ? 2u : 1u);
        EXPECT_EQ(vRecords[0].ucFlags, kFlagFirstFrame | (c.bExt ? kFlagExtAddress : 0));
        EXPECT_EQ(vRecords[0].ucKind, 1);
        EXPECT_EQ(vRecords[0].vBytes, vAddress);
        if (c.nBadSequenceAt == 0) {
            const uint8_t ucPaddingError = c.bPadFlowControl && !c.bPadFrames ? 0x10 : 0;
            EXPECT_EQ(vRecords[1].ucFlags, (c.bExt ? kFlagExtAddress : 0) | ucPaddingError);
            EXPECT_EQ(vRecords[1].ucKind, 1);
            EXPECT_EQ(vRecords[1].vBytes, Cat(vAddress, vPayload));
        }

        std::vector<Bytes> vFlowControls;
        for (size_t i = nFrom; i < m_sim.CanTraffic().size(); ++i) {
            const SCanFrame frame = m_sim.CanTraffic()[i];
            if (frame.ulId == kTesterId) {
                vFlowControls.push_back(frame.vData);
            }
        }
        Bytes vExpected;
        if (c.bExt) {
            vExpected.push_back(kEcuExt);
        }
        vExpected.insert(vExpected.end(), {0x30, c.ucBs, c.ucStMin});
        if (c.bPadFlowControl) {
            vExpected.resize(8, 0x00);
        }
        const size_t nConsecutive = (c.nSize - (6 - nAt) + (7 - nAt) - 1) / (7 - nAt);
        const size_t nBlocks = c.ucBs == 0 || c.nBadSequenceAt != 0 ? 1 : 1 + (nConsecutive - 1) / c.ucBs;
        EXPECT_EQ(vFlowControls, std::vector<Bytes>(nBlocks, vExpected));
    }

    // A new filter under an old filter's id starts with BS 0 and STmin 0.
    m_host.Ok(kStopAllFilter, m_ucIso, {});
    StartFlowControl(false, false);
    const size_t nFrom = m_sim.CanTraffic().size();
    ASSERT_TRUE(m_sim.InjectCanFrame(Frame(kEcuId, {0x10, 0x14, 1, 2, 3, 4, 5, 6})));
    const std::vector<SCanFrame> vTraffic = TrafficAfter(nFrom, kTesterId, 1);
    ASSERT_FALSE(vTraffic.empty());
    EXPECT_EQ(vTraffic.back().vData, (Bytes{0x30, 0x00, 0x00}));
}

// --- the scripted engine controller ----------------------------------------

// The node's answers, request by request (physical and functional).
TEST(UdsNode, AnswersItsServices)
{
    struct SCase {
        const char* pszWhat;
        Bytes vRequest;
        bool bFunctional;
        Bytes vAnswer;
        Bytes vFinal;
    };
    const Bytes vVin = Text(kvxsim::CUdsNode::kVin);
    const SCase aCases[] = {
        {"extended session", {0x10, 0x03}, false, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}, {}},
        {"session, answer suppressed", {0x10, 0x81}, false, {}, {}},
        {"unknown session", {0x10, 0x05}, false, {0x7F, 0x10, 0x12}, {}},
        {"tester present", {0x3E, 0x00}, false, {0x7E, 0x00}, {}},
        {"tester present, answer suppressed", {0x3E, 0x80}, true, {}, {}},
        {"tester present, bad length", {0x3E}, false, {0x7F, 0x3E, 0x13}, {}},
        {"VIN", {0x22, 0xF1, 0x90}, false, Cat({0x62, 0xF1, 0x90}, vVin), {}},
        {"response pending", {0x22, 0xF1, 0xA1}, false, {0x7F, 0x22, 0x78}, Cat({0x62, 0xF1, 0xA1}, Text("DONE"))},
        {"unknown identifier", {0x22, 0x12, 0x34}, false, {0x7F, 0x22, 0x31}, {}},
        {"unknown identifier, functional", {0x22, 0x12, 0x34}, true, {}, {}},
        {"unknown service", {0x19, 0x02, 0xFF}, false, {0x7F, 0x19, 0x11}, {}},
        {"unknown service, functional", {0x19, 0x02, 0xFF}, true, {}, {}},
        {"write", {0x2E, 0x12, 0x34, 0x01, 0x02}, false, {0x6E, 0x12, 0x34}, {}},
        {"read back", {0x22, 0x12, 0x34}, false, {0x62, 0x12, 0x34, 0x01, 0x02}, {}},
    };
    kvxsim::CCanBus bus;
    kvxsim::CUdsNode node(bus);
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        Bytes vFinal;
        EXPECT_EQ(node.Answer(c.vRequest, c.bFunctional, &vFinal), c.vAnswer);
        EXPECT_EQ(vFinal, c.vFinal);
    }
    Bytes vFinal;
    const Bytes vLong = node.Answer({0x22, 0xF1, 0xA0}, false, &vFinal);
    ASSERT_EQ(vLong.size(), 3 + kvxsim::CUdsNode::kLongDidSize);
    EXPECT_EQ(vLong[3 + 300], static_cast<uint8_t>(300));
}

// Through an adapter's ISO 15765 server: the VIN, an answer of many
// consecutive frames (sent in the blocks that the server's flow control
// asks for), response pending and then the final answer, a 4093-byte
// request and its read-back, and the OBD answers that stay.
class UdsNodeTest : public IsoTpTest {
protected:
    void SetUp() override
    {
        IsoTpTest::SetUp();
        m_sim.SetUdsNode();
        m_ucFc = StartFlowControl(false, true);
        IoControl(kSubBs, m_ucFc, {kBlock});
    }

    // Writes a request; the next received message (kind 1, not an own one).
    Bytes Exchange(const Bytes& vRequest)
    {
        m_host.Ok(kWrite, m_ucIso, WriteData(vRequest, false, true));
        SIsoRecord record;
        if (!NextRecord(0, kFlagConfirm | kFlagEcho | kFlagFirstFrame, record)) {
            return {};
        }
        EXPECT_EQ(record.ucKind, 1);
        EXPECT_GE(record.vBytes.size(), 4u);
        return Bytes(record.vBytes.begin() + 4, record.vBytes.end());
    }

    static constexpr uint8_t kBlock = 5;
    uint8_t m_ucFc = 0;
};

TEST_F(UdsNodeTest, AnswersThroughTheIsoServer)
{
    EXPECT_EQ(Exchange({0x10, 0x03}), (Bytes{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}));
    EXPECT_EQ(Exchange({0x22, 0xF1, 0x90}), Cat({0x62, 0xF1, 0x90}, Text(kvxsim::CUdsNode::kVin)));

    const size_t nFrom = m_sim.CanTraffic().size();
    const Bytes vLong = Exchange({0x22, 0xF1, 0xA0});
    ASSERT_EQ(vLong.size(), 3 + kvxsim::CUdsNode::kLongDidSize);
    std::vector<SCanFrame> vTraffic = m_sim.CanTraffic();
    vTraffic.erase(vTraffic.begin(), vTraffic.begin() + static_cast<std::ptrdiff_t>(nFrom));
    const STransfer answer = Decode(vTraffic, kEcuId, kTesterId, false, true, kvxsim::CUdsNode::kPadByte);
    EXPECT_EQ(answer.strError, "");
    EXPECT_EQ(answer.vPayload, vLong);
    ASSERT_FALSE(answer.vBlocks.empty());
    for (size_t i = 0; i + 1 < answer.vBlocks.size(); ++i) {
        EXPECT_EQ(answer.vBlocks[i], kBlock) << "the node keeps the server's block size";
    }

    EXPECT_EQ(Exchange({0x22, 0xF1, 0xA1}), (Bytes{0x7F, 0x22, 0x78}));
    SIsoRecord final;
    ASSERT_TRUE(NextRecord(0, kFlagConfirm | kFlagEcho | kFlagFirstFrame, final));
    EXPECT_EQ(Bytes(final.vBytes.begin() + 4, final.vBytes.end()), Cat({0x62, 0xF1, 0xA1}, Text("DONE")));

    const Bytes vData = Pattern(4090, 3);
    EXPECT_EQ(Exchange(Cat({0x2E, 0x01, 0x02}, vData)), (Bytes{0x6E, 0x01, 0x02}));
    EXPECT_EQ(Exchange({0x22, 0x01, 0x02}), Cat({0x62, 0x01, 0x02}, vData)) << "the 4093-byte request arrived whole";

    EXPECT_EQ(Exchange({0x22, 0x00, 0x01}), (Bytes{0x7F, 0x22, 0x31}));
    EXPECT_EQ(Exchange({0x01, 0x00}), (Bytes{0x41, 0x00})) << "OBD";
}

// The same over 29-bit ids: the link of a 29-bit flow-control filter and
// the node's 29-bit addresses.
TEST_F(UdsNodeTest, AnswersOn29BitIds)
{
    constexpr uint32_t kTester29 = 0x18DA10F1;
    constexpr uint32_t kEcu29 = 0x18DAF110;
    const Bytes vReply =
        m_host.Ok(kStartFilter, m_ucIso, Cat(Cat(Cat({3, 0, 0x05, 4}, Be32(kEcu29)), Bytes(4, 0xFF)), Be32(kTester29)));
    ASSERT_EQ(vReply.size(), 1u);
    m_host.Ok(kWrite, m_ucIso, Cat(Cat({0, 0x05, 1}, Be32(kTester29)), Cat({0x2E, 0x0A, 0x0B}, Pattern(300, 5))));
    SIsoRecord record;
    ASSERT_TRUE(NextRecord(0, kFlagConfirm | kFlagEcho | kFlagFirstFrame, record));
    EXPECT_EQ(record.ucFlags, 0x04) << "29-bit";
    EXPECT_EQ(record.vBytes, Cat(Be32(kEcu29), {0x6E, 0x0A, 0x0B}));
    m_host.Ok(kWrite, m_ucIso, Cat(Cat({0, 0x05, 1}, Be32(kTester29)), {0x22, 0x0A, 0x0B}));
    ASSERT_TRUE(NextRecord(0, kFlagConfirm | kFlagEcho | kFlagFirstFrame, record));
    EXPECT_EQ(record.vBytes, Cat(Cat(Be32(kEcu29), {0x62, 0x0A, 0x0B}), Pattern(300, 5)));
    for (const SCanFrame& frame : m_sim.CanTraffic()) {
        EXPECT_TRUE(frame.b29Bit) << "frame on " << frame.ulId;
    }
}
