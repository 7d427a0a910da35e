// The simulated firmware's J1939 server and the scripted J1939 node, seen
// from the bus through a J1939 reading of the test's own: address claims
// and their contention, the transport protocol both ways, its timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/CanHost.h"

using kvxsim::CAdapterSim;
using kvxsim::SCanFrame;
using kvxsim::SCanPort;

namespace {

using namespace simtest;
using Name = std::array<uint8_t, 8>;

constexpr uint8_t kSubTimes = 6;
constexpr uint8_t kSubClaim = 8;
constexpr uint8_t kSubRelease = 9;
constexpr uint8_t kFlagConfirm29 = 0x05;
constexpr uint8_t kFlag29 = 0x04;
constexpr uint8_t kFlagClaimed = 0x08;
constexpr uint8_t kFlagLost = 0x10;

constexpr uint8_t kOwn = 0x80;    // what the host claims
constexpr uint8_t kOther = 0x81;  // a second address of the host
constexpr uint8_t kPeer = 0x20;   // a node of the test
constexpr uint8_t kNode = 0x00;   // the scripted node
constexpr uint8_t kGlobal = 0xFF;

constexpr uint32_t kPgnRequest = 0xEA00;
constexpr uint32_t kPgnClaimed = 0xEE00;
constexpr uint32_t kPgnTpCm = 0xEC00;
constexpr uint32_t kPgnTpDt = 0xEB00;
constexpr uint32_t kPgnProprietaryA = 0xEF00;
constexpr uint32_t kPgnVehicleId = 0xFEEC;
constexpr uint32_t kPgnAck = 0xE800;

constexpr uint8_t kRts = 0x10;
constexpr uint8_t kCts = 0x11;
constexpr uint8_t kEndAck = 0x13;
constexpr uint8_t kBam = 0x20;
constexpr uint8_t kAbort = 0xFF;
constexpr uint8_t kReasonTimeout = 3;
constexpr uint8_t kReasonBadSequence = 7;

// NAMEs in bus order: byte 7 is the most significant.
const Name kOurName = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x80};
const Name kLowerName = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x20};
const Name kHigherName = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90};

// --- the test's J1939 reading ------------------------------------------------

struct SPdu {
    uint8_t ucPriority = 0;
    uint32_t ulPgn = 0;
    uint8_t ucDest = 0;
    uint8_t ucSource = 0;
};

SPdu Read(uint32_t ulId)
{
    SPdu pdu;
    const uint32_t ulFormat = (ulId >> 16) & 0xFF;
    const uint32_t ulSpecific = (ulId >> 8) & 0xFF;
    pdu.ucPriority = static_cast<uint8_t>(ulId >> 26);
    pdu.ulPgn = (((ulId >> 24) & 0x03) << 16) | (ulFormat << 8) | (ulFormat < 240 ? 0 : ulSpecific);
    pdu.ucDest = ulFormat < 240 ? static_cast<uint8_t>(ulSpecific) : kGlobal;
    pdu.ucSource = static_cast<uint8_t>(ulId);
    return pdu;
}

uint32_t Id(uint32_t ulPriority, uint32_t ulPgn, uint8_t ucDest, uint8_t ucSource)
{
    const bool bPdu1 = ((ulPgn >> 8) & 0xFF) < 240;
    return (ulPriority << 26) | ((bPdu1 ? (ulPgn & 0x3FF00) | ucDest : ulPgn) << 8) | ucSource;
}

Bytes Pgn3(uint32_t ulPgn)
{
    return {static_cast<uint8_t>(ulPgn), static_cast<uint8_t>(ulPgn >> 8), static_cast<uint8_t>(ulPgn >> 16)};
}

SCanFrame J1939Frame(uint32_t ulPgn, uint8_t ucDest, uint8_t ucSource, const Bytes& vData, uint32_t ulPriority = 6)
{
    return Frame(Id(ulPriority, ulPgn, ucDest, ucSource), vData, true);
}

// A connection management frame: control byte, then the bytes up to the PGN.
SCanFrame TpCm(uint8_t ucDest, uint8_t ucSource, const Bytes& vHead, uint32_t ulPgn)
{
    return J1939Frame(kPgnTpCm, ucDest, ucSource, Cat(vHead, Pgn3(ulPgn)), 7);
}

Bytes SizeAndPackets(size_t nSize)
{
    return {static_cast<uint8_t>(nSize), static_cast<uint8_t>(nSize >> 8), static_cast<uint8_t>((nSize + 6) / 7)};
}

bool Is(const SCanFrame& frame, uint32_t ulPgn, uint8_t ucSource, uint8_t ucDest)
{
    const SPdu pdu = Read(frame.ulId);
    return frame.b29Bit && pdu.ulPgn == ulPgn && pdu.ucSource == ucSource && pdu.ucDest == ucDest;
}

bool IsControl(const SCanFrame& frame, uint8_t ucControl, uint8_t ucSource, uint8_t ucDest)
{
    return Is(frame, kPgnTpCm, ucSource, ucDest) && frame.vData.size() == 8 && frame.vData[0] == ucControl;
}

Bytes Payload(size_t nSize)
{
    Bytes v(nSize);
    for (size_t n = 0; n < nSize; ++n) {
        v[n] = static_cast<uint8_t>(n * 7 + 3);
    }
    return v;
}

// The message that a sender put on the bus by the transport protocol,
// checked field by field: the announcement (BAM or RTS) with size, packet
// count and PGN, then packets 1..n in order, the last one padded with 0xFF.
Bytes Collect(const std::vector<SCanFrame>& vTraffic, uint8_t ucSource, uint8_t ucDest, uint32_t ulPgn)
{
    const uint8_t ucAnnounce = ucDest == kGlobal ? kBam : kRts;
    auto it = std::find_if(vTraffic.begin(), vTraffic.end(),
                           [&](const SCanFrame& f) { return IsControl(f, ucAnnounce, ucSource, ucDest); });
    if (it == vTraffic.end()) {
        ADD_FAILURE() << "no announcement";
        return {};
    }
    const Bytes& vCm = it->vData;
    const size_t nSize = vCm[1] | (size_t(vCm[2]) << 8);
    const size_t nPackets = vCm[3];
    EXPECT_EQ(nPackets, (nSize + 6) / 7) << "packet count";
    EXPECT_EQ(Bytes(vCm.begin() + 5, vCm.end()), Pgn3(ulPgn)) << "PGN of the announcement";
    if (ucAnnounce == kBam) {
        EXPECT_EQ(vCm[4], 0xFF) << "reserved byte of BAM";
    }
    Bytes vData;
    size_t nSeq = 1;
    for (++it; it != vTraffic.end() && nSeq <= nPackets; ++it) {
        if (!Is(*it, kPgnTpDt, ucSource, ucDest)) {
            continue;
        }
        EXPECT_EQ(it->vData.size(), 8u);
        EXPECT_EQ(it->vData.at(0), nSeq) << "sequence";
        vData.insert(vData.end(), it->vData.begin() + 1, it->vData.end());
        ++nSeq;
    }
    EXPECT_EQ(nSeq, nPackets + 1) << "every packet sent";
    if (vData.size() < nSize) {
        return vData;
    }
    EXPECT_TRUE(std::all_of(vData.begin() + static_cast<std::ptrdiff_t>(nSize), vData.end(), [](uint8_t uc) {
        return uc == 0xFF;
    })) << "padding of the last packet";
    vData.resize(nSize);
    return vData;
}

// A receiver of the test at kPeer: answers an RTS with a CTS for ucWindow
// packets (or a hold), the last packet of each window with the next CTS and
// the last packet with End of Message Acknowledge; notes a packet out of
// turn (beyond its window, repeated or out of order).
class CPeerReceiver {
public:
    CPeerReceiver(uint8_t ucWindow, bool bHold) : m_ucWindow(ucWindow), m_bHold(bHold) {}

    std::vector<SCanFrame> OnFrame(const SCanFrame& frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const SPdu pdu = Read(frame.ulId);
        if (!frame.b29Bit || pdu.ucDest != kPeer || frame.vData.size() != 8) {
            return {};
        }
        if (pdu.ulPgn == kPgnTpCm && frame.vData[0] == kRts) {
            m_nSize = frame.vData[1] | (size_t(frame.vData[2]) << 8);
            m_nPackets = frame.vData[3];
            m_ulPgn = frame.vData[5] | (uint32_t(frame.vData[6]) << 8) | (uint32_t(frame.vData[7]) << 16);
            m_ucSender = pdu.ucSource;
            m_nExpected = 1;
            return {m_bHold ? TpCm(m_ucSender, kPeer, {kCts, 0, 0xFF, 0xFF, 0xFF}, m_ulPgn) : Window(1)};
        }
        if (pdu.ulPgn != kPgnTpDt) {
            return {};
        }
        const size_t nSeq = frame.vData[0];
        m_bOutOfTurn = m_bOutOfTurn || nSeq > m_nWindowEnd || nSeq != m_nExpected;
        m_nExpected = nSeq + 1;
        if (nSeq == m_nPackets) {
            return {TpCm(m_ucSender, kPeer, Cat({kEndAck}, Cat(SizeAndPackets(m_nSize), {0xFF})), m_ulPgn)};
        }
        return nSeq == m_nWindowEnd ? std::vector<SCanFrame>{Window(nSeq + 1)} : std::vector<SCanFrame>{};
    }

    // The CTS that ends a hold.
    SCanFrame Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Window(1);
    }

    bool OutOfTurn()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bOutOfTurn;
    }

private:
    SCanFrame Window(size_t nFirst)  // under m_mutex
    {
        const size_t nCount = std::min<size_t>(m_ucWindow, m_nPackets - nFirst + 1);
        m_nWindowEnd = nFirst + nCount - 1;
        return TpCm(m_ucSender, kPeer, {kCts, static_cast<uint8_t>(nCount), static_cast<uint8_t>(nFirst), 0xFF, 0xFF},
                    m_ulPgn);
    }

    const uint8_t m_ucWindow;
    const bool m_bHold;
    std::mutex m_mutex;
    size_t m_nSize = 0;
    size_t m_nPackets = 0;
    size_t m_nWindowEnd = 0;
    size_t m_nExpected = 1;
    uint32_t m_ulPgn = 0;
    uint8_t m_ucSender = 0;
    bool m_bOutOfTurn = false;
};

struct SIndication {
    uint8_t ucFlags = 0;
    uint8_t ucAddress = 0;
    Name name{};
    uint32_t ulTimeStamp = 0;
};

class J1939Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_host.Connect();
        m_ucServer = m_host.Open(kTypeJ1939, 1);
        m_host.Ok(kInitialize, m_ucServer, InitData(0x07, 250000));
    }

    SMessage Claim(uint8_t ucAddress, const Name& name, uint8_t ucSub = kSubClaim)
    {
        return m_host.Request(kIoControl, m_ucServer, Cat({ucSub, ucAddress}, Bytes(name.begin(), name.end())));
    }

    // The timing record: T1, T2, T3, T4, broadcast gap (ms), then one byte.
    void SetTimes(uint16_t usT1, uint16_t usT2, uint16_t usT3, uint16_t usT4, uint16_t usGap)
    {
        Bytes vRecord{kSubTimes};
        for (uint16_t us : {usT1, usT2, usT3, usT4, usGap}) {
            vRecord.push_back(static_cast<uint8_t>(us >> 8));
            vRecord.push_back(static_cast<uint8_t>(us));
        }
        vRecord.push_back(0);
        m_host.Ok(kIoControl, m_ucServer, vRecord);
    }

    // The next claimed or lost indication of the server (other events skipped).
    SIndication NextIndication()
    {
        Bytes vEvent;
        while (m_host.WaitEvent(m_ucServer, vEvent)) {
            if (vEvent.size() >= 3 && (vEvent[2] == kFlagClaimed || vEvent[2] == kFlagLost)) {
                EXPECT_EQ(vEvent.size(), 16u) << "[0 0][flag][time][address][NAME]";
                SIndication indication;
                indication.ucFlags = vEvent[2];
                indication.ulTimeStamp = GetBe32(vEvent, 3);
                indication.ucAddress = vEvent.at(7);
                std::copy_n(vEvent.begin() + 8, 8, indication.name.begin());
                return indication;
            }
        }
        ADD_FAILURE() << "no indication";
        return {};
    }

    void ClaimAndHold(uint8_t ucAddress, const Name& name)
    {
        ASSERT_EQ(Claim(ucAddress, name).ucCmd, kIoControl + 1);
        const SIndication indication = NextIndication();
        ASSERT_EQ(indication.ucFlags, kFlagClaimed);
        ASSERT_EQ(indication.ucAddress, ucAddress);
    }

    // The next event of the server with that flag byte.
    SCanEvent NextEvent(uint8_t ucFlags)
    {
        Bytes vEvent;
        while (m_host.WaitEvent(m_ucServer, vEvent, 6000)) {
            if (vEvent.size() >= 11 && vEvent[2] == ucFlags) {
                return CCanHost::DecodeCan(m_ucServer, vEvent);
            }
        }
        ADD_FAILURE() << "no event with flags " << int(ucFlags);
        return {};
    }

    std::vector<SCanFrame> TrafficFrom(size_t nFrom) const
    {
        std::vector<SCanFrame> vFrames;
        for (const SCanFrame& frame : m_sim.CanTraffic()) {
            if (frame.nIndex >= nFrom) {
                vFrames.push_back(frame);
            }
        }
        return vFrames;
    }

    size_t NextIndex() const
    {
        const std::vector<SCanFrame> vTraffic = m_sim.CanTraffic();
        return vTraffic.empty() ? 0 : vTraffic.back().nIndex + 1;
    }

    bool WaitFor(const std::function<bool(const SCanFrame&)>& fnMatch, size_t nFrom, SCanFrame* pFound = nullptr,
                 uint32_t ulTimeoutMs = 6000)
    {
        return m_sim.WaitForCanFrame(fnMatch, ulTimeoutMs, pFound, nFrom);
    }

    // The scripted node's list once it holds nCount messages (6 s at most).
    std::vector<kvxsim::SJ1939Message> NodeMessages(size_t nCount) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (m_sim.J1939NodeMessages().size() < nCount && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_sim.J1939NodeMessages();
    }

    // A Write of the server: [0][29-bit][id][destination][data].
    Bytes Write(uint32_t ulPgn, uint8_t ucDest, uint8_t ucSource, const Bytes& vData) const
    {
        return Cat(Cat({0, 1}, Be32(Id(6, ulPgn, ucDest, ucSource))), Cat({ucDest}, vData));
    }

    CAdapterSim m_sim;
    CCanHost m_host{m_sim, 0};
    uint8_t m_ucServer = 0;
};

}  // namespace

// A claim puts Address Claimed with the NAME on the bus at once and reports
// the address held only after the contention window; the held address is
// defended against a higher NAME and answered on requests for it.
TEST_F(J1939Test, ClaimAnnouncesTheNameAndHoldsTheAddressAfterTheWindow)
{
    const size_t nFrom = NextIndex();
    ASSERT_EQ(Claim(kOwn, kOurName).ucCmd, kIoControl + 1);
    SCanFrame claimed;
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return Is(f, kPgnClaimed, kOwn, kGlobal); }, nFrom, &claimed));
    EXPECT_EQ(claimed.vData, Bytes(kOurName.begin(), kOurName.end()));
    EXPECT_EQ(Read(claimed.ulId).ucPriority, 6);
    const SIndication indication = NextIndication();
    EXPECT_EQ(indication.ucFlags, kFlagClaimed);
    EXPECT_EQ(indication.ucAddress, kOwn);
    EXPECT_EQ(indication.name, kOurName);
    EXPECT_GE(indication.ulTimeStamp - claimed.ulTimeStamp, 240000u) << "held only after the 250 ms window";

    // A higher NAME for the address: the server claims it again and keeps it.
    size_t nMark = NextIndex();
    ASSERT_TRUE(m_sim.ClaimJ1939Address(SCanPort(), kOwn, kHigherName));
    std::vector<SCanFrame> vAfter = TrafficFrom(nMark);
    ASSERT_EQ(vAfter.size(), 2u);
    EXPECT_TRUE(Is(vAfter[1], kPgnClaimed, kOwn, kGlobal));
    EXPECT_EQ(vAfter[1].vData, Bytes(kOurName.begin(), kOurName.end()));

    // Requests for Address Claimed: global and to the address are answered.
    struct SCase {
        const char* pszName;
        uint8_t ucDest;
        bool bAnswered;
    };
    const SCase aCases[] = {{"global", kGlobal, true}, {"to the address", kOwn, true}, {"to another", 0x55, false}};
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        nMark = NextIndex();
        ASSERT_TRUE(m_sim.InjectCanFrame(J1939Frame(kPgnRequest, c.ucDest, kPeer, Pgn3(kPgnClaimed))));
        vAfter = TrafficFrom(nMark);
        ASSERT_EQ(vAfter.size(), c.bAnswered ? 2u : 1u);
        if (c.bAnswered) {
            EXPECT_TRUE(Is(vAfter[1], kPgnClaimed, kOwn, kGlobal));
        }
    }
}

// A contender with a lower NAME takes the address, in the contention window
// or after it: the server sends Cannot Claim Address, reports the address
// lost, never reports it claimed, and answers no more requests for it.
TEST_F(J1939Test, LowerNameTakesTheAddress)
{
    for (const bool bHeld : {false, true}) {
        SCOPED_TRACE(bHeld ? "held" : "in the contention window");
        size_t nMark = 0;
        if (bHeld) {
            ClaimAndHold(kOwn, kOurName);
            nMark = NextIndex();
            ASSERT_TRUE(m_sim.ClaimJ1939Address(SCanPort(), kOwn, kLowerName));
        } else {
            // The contender answers the claim at once, well inside the window.
            m_sim.SetCanNode([](const SCanFrame& frame) {
                return Is(frame, kPgnClaimed, kOwn, kGlobal)
                           ? std::vector<SCanFrame>{J1939Frame(kPgnClaimed, kGlobal, kOwn,
                                                               Bytes(kLowerName.begin(), kLowerName.end()))}
                           : std::vector<SCanFrame>{};
            });
            nMark = NextIndex();
            ASSERT_EQ(Claim(kOwn, kOurName).ucCmd, kIoControl + 1);
        }
        SCanFrame cannotClaim;
        ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return Is(f, kPgnClaimed, 0xFE, kGlobal); }, nMark, &cannotClaim))
            << "Cannot Claim Address";
        EXPECT_EQ(cannotClaim.vData, Bytes(kOurName.begin(), kOurName.end()));
        m_sim.SetCanNode(nullptr);
        const SIndication lost = NextIndication();
        EXPECT_EQ(lost.ucFlags, kFlagLost);
        EXPECT_EQ(lost.ucAddress, kOwn);
        EXPECT_EQ(lost.name, kOurName);

        // The next indication is that of another claim, not a late one for the lost address.
        ClaimAndHold(kOther, kOurName);
        const size_t nRequest = NextIndex();
        ASSERT_TRUE(m_sim.InjectCanFrame(J1939Frame(kPgnRequest, kGlobal, kPeer, Pgn3(kPgnClaimed))));
        for (const SCanFrame& frame : TrafficFrom(nRequest + 1)) {
            EXPECT_FALSE(Is(frame, kPgnClaimed, kOwn, kGlobal)) << "the lost address is not answered";
        }
        m_host.Ok(kIoControl, m_ucServer, Cat({kSubRelease, kOther}, Bytes(kOurName.begin(), kOurName.end())));
        EXPECT_EQ(NextIndication().ucFlags, kFlagLost);
    }
}

// A release answers success, then the lost indication with the NAME; the
// address then takes no connection and no request.
TEST_F(J1939Test, ReleaseReportsTheAddressLost)
{
    ClaimAndHold(kOwn, kOurName);
    ASSERT_EQ(Claim(kOwn, kOurName, kSubRelease).ucCmd, kIoControl + 1);
    const SIndication lost = NextIndication();
    EXPECT_EQ(lost.ucFlags, kFlagLost);
    EXPECT_EQ(lost.ucAddress, kOwn);
    EXPECT_EQ(lost.name, kOurName);

    const size_t nMark = NextIndex();
    ASSERT_TRUE(m_sim.InjectCanFrame(TpCm(kOwn, kPeer, Cat({kRts}, Cat(SizeAndPackets(20), {0xFF})), 0xEF00)));
    ASSERT_TRUE(m_sim.InjectCanFrame(J1939Frame(kPgnRequest, kGlobal, kPeer, Pgn3(kPgnClaimed))));
    EXPECT_EQ(TrafficFrom(nMark).size(), 2u) << "no CTS, no Address Claimed";
}

// Claims that break the rules are refused: the null and global addresses, a
// request of the wrong length, an eleventh address.
TEST_F(J1939Test, ClaimsOutsideTheRulesAreRefused)
{
    const Bytes vName(kOurName.begin(), kOurName.end());
    struct SCase {
        const char* pszName;
        Bytes vRequest;
    };
    const SCase aCases[] = {
        {"null address", Cat({kSubClaim, 0xFE}, vName)},
        {"global address", Cat({kSubClaim, 0xFF}, vName)},
        {"short NAME", Cat({kSubClaim, kOwn}, Bytes(vName.begin(), vName.end() - 1))},
        {"long request", Cat(Cat({kSubClaim, kOwn}, vName), {0})},
    };
    for (const SCase& c : aCases) {
        EXPECT_EQ(m_host.Request(kIoControl, m_ucServer, c.vRequest).ucCmd, kErrorReply) << c.pszName;
    }
    for (uint8_t uc = 0; uc < 10; ++uc) {
        EXPECT_EQ(Claim(static_cast<uint8_t>(0x90 + uc), kOurName).ucCmd, kIoControl + 1) << "address " << int(uc);
    }
    EXPECT_EQ(Claim(0xA0, kOurName).ucCmd, kErrorReply) << "eleventh address";
    EXPECT_EQ(Claim(0x90, kLowerName).ucCmd, kIoControl + 1) << "a held address claimed anew";
}

// Messages of 9 to 1785 bytes go out by the transport protocol: to the
// global address as BAM and packets, to one address by RTS and the packets
// that each CTS asks for; the host gets the confirmation once it is done.
TEST_F(J1939Test, LongMessagesFollowTheTransportProtocol)
{
    struct SCase {
        size_t nSize;
        uint8_t ucDest;
        uint8_t ucWindow;  // the receiver's CTS packet count
    };
    const SCase aCases[] = {
        {9, kGlobal, 0}, {15, kGlobal, 0}, {1785, kGlobal, 0}, {9, kPeer, 16},
        {15, kPeer, 1},  {100, kPeer, 4},  {1785, kPeer, 16},  {1785, kPeer, 255},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE("size " + std::to_string(c.nSize) + " to " + std::to_string(c.ucDest));
        SetTimes(750, 1250, 1250, 1050, c.nSize > 100 ? 1 : 50);
        auto pReceiver = std::make_shared<CPeerReceiver>(c.ucWindow, false);
        m_sim.SetCanNode([pReceiver](const SCanFrame& frame) { return pReceiver->OnFrame(frame); });
        const size_t nFrom = NextIndex();
        const Bytes vPayload = Payload(c.nSize);
        const Bytes vWrite = Write(kPgnProprietaryA, c.ucDest, kOwn, vPayload);
        m_host.Ok(kWrite, m_ucServer, vWrite);
        const SCanEvent confirmed = NextEvent(kFlagConfirm29);
        EXPECT_EQ(confirmed.ulId, Id(6, kPgnProprietaryA, c.ucDest, kOwn));
        EXPECT_EQ(confirmed.vData, Cat({c.ucDest}, vPayload)) << "confirmed as written";
        const std::vector<SCanFrame> vTraffic = TrafficFrom(nFrom);
        EXPECT_EQ(Collect(vTraffic, kOwn, c.ucDest, kPgnProprietaryA), vPayload);
        EXPECT_FALSE(pReceiver->OutOfTurn()) << "each packet once, in order, as the CTS asked";
        if (c.nSize == 9 && c.ucDest == kGlobal) {
            // The default packet gap of a broadcast: at least 50 ms.
            std::vector<uint32_t> vTimes;
            for (const SCanFrame& frame : vTraffic) {
                if (Is(frame, kPgnTpCm, kOwn, kGlobal) || Is(frame, kPgnTpDt, kOwn, kGlobal)) {
                    vTimes.push_back(frame.ulTimeStamp);
                }
            }
            ASSERT_EQ(vTimes.size(), 3u);
            EXPECT_GE(vTimes[1] - vTimes[0], 45000u);
            EXPECT_GE(vTimes[2] - vTimes[1], 45000u);
        }
    }
}

// A CTS for no packets holds the transfer: nothing goes out until the next
// CTS; a hold that lasts longer than T4 ends with an abort (time-out) and no
// confirmation.
TEST_F(J1939Test, HeldTransferWaitsForTheNextCts)
{
    auto pReceiver = std::make_shared<CPeerReceiver>(8, true);
    m_sim.SetCanNode([pReceiver](const SCanFrame& frame) { return pReceiver->OnFrame(frame); });
    size_t nFrom = NextIndex();
    const Bytes vPayload = Payload(40);
    m_host.Ok(kWrite, m_ucServer, Write(kPgnProprietaryA, kPeer, kOwn, vPayload));
    SCanFrame hold;
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return IsControl(f, kCts, kPeer, kOwn); }, nFrom, &hold));
    for (const SCanFrame& frame : TrafficFrom(nFrom)) {
        EXPECT_FALSE(Is(frame, kPgnTpDt, kOwn, kPeer)) << "no packet while held";
    }
    ASSERT_TRUE(m_sim.InjectCanFrame(pReceiver->Release()));
    EXPECT_EQ(NextEvent(kFlagConfirm29).vData, Cat({kPeer}, vPayload));
    EXPECT_EQ(Collect(TrafficFrom(nFrom), kOwn, kPeer, kPgnProprietaryA), vPayload);

    SetTimes(750, 1250, 1250, 300, 50);
    nFrom = NextIndex();
    m_host.Ok(kWrite, m_ucServer, Write(kPgnProprietaryA, kPeer, kOwn, vPayload));
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return IsControl(f, kCts, kPeer, kOwn); }, nFrom, &hold));
    SCanFrame abort;
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return IsControl(f, kAbort, kOwn, kPeer); }, nFrom, &abort));
    EXPECT_EQ(abort.vData[1], kReasonTimeout);
    EXPECT_EQ(Bytes(abort.vData.begin() + 5, abort.vData.end()), Pgn3(kPgnProprietaryA));
    EXPECT_GE(abort.ulTimeStamp - hold.ulTimeStamp, 290000u) << "T4 of the timing record";
    m_host.Sync();
    for (const Bytes& vEvent : m_host.Take(m_ucServer)) {
        EXPECT_NE(vEvent.at(2), kFlagConfirm29) << "an aborted message is not confirmed";
    }
}

// A receiver that never answers the RTS: the transfer ends with an abort
// (time-out) after T3, the standard's or that of the timing record.
TEST_F(J1939Test, SilentReceiverEndsTheTransferAfterT3)
{
    struct SCase {
        uint16_t usT3;  // 0: the default
        uint32_t ulAtLeastUs;
    };
    for (const SCase& c : {SCase{0, 1240000}, SCase{2000, 1990000}}) {
        SCOPED_TRACE(c.usT3);
        if (c.usT3 != 0) {
            SetTimes(750, 1250, c.usT3, 1050, 50);
        }
        const size_t nFrom = NextIndex();
        m_host.Ok(kWrite, m_ucServer, Write(kPgnProprietaryA, kPeer, kOwn, Payload(30)));
        SCanFrame rts;
        SCanFrame abort;
        ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return IsControl(f, kRts, kOwn, kPeer); }, nFrom, &rts));
        ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return IsControl(f, kAbort, kOwn, kPeer); }, nFrom, &abort));
        EXPECT_EQ(abort.vData[1], kReasonTimeout);
        EXPECT_GE(abort.ulTimeStamp - rts.ulTimeStamp, c.ulAtLeastUs);
    }
}

// Broadcasts from any node, and connections to a held address, are
// reassembled and reported as one message [id][destination][data]; the
// connection gets its CTS and End of Message Acknowledge.
TEST_F(J1939Test, ReceivedMessagesAreReassembled)
{
    ClaimAndHold(kOwn, kOurName);
    for (const size_t nSize : {size_t(9), size_t(100), size_t(1785)}) {
        for (const uint8_t ucDest : {kGlobal, kOwn}) {
            SCOPED_TRACE("size " + std::to_string(nSize) + " to " + std::to_string(ucDest));
            const Bytes vPayload = Payload(nSize);
            const size_t nPackets = (nSize + 6) / 7;
            auto fnPacket = [&](size_t nSeq) {
                Bytes vPacket(8, 0xFF);
                vPacket[0] = static_cast<uint8_t>(nSeq);
                for (size_t n = 0; n < 7 && (nSeq - 1) * 7 + n < nSize; ++n) {
                    vPacket[1 + n] = vPayload[(nSeq - 1) * 7 + n];
                }
                return J1939Frame(kPgnTpDt, ucDest, kPeer, vPacket, 7);
            };
            const size_t nFrom = NextIndex();
            const uint8_t ucControl = ucDest == kGlobal ? kBam : kRts;
            ASSERT_TRUE(m_sim.InjectCanFrame(
                TpCm(ucDest, kPeer, Cat({ucControl}, Cat(SizeAndPackets(nSize), {0xFF})), kPgnVehicleId)));
            if (ucDest == kGlobal) {
                for (size_t nSeq = 1; nSeq <= nPackets; ++nSeq) {
                    ASSERT_TRUE(m_sim.InjectCanFrame(fnPacket(nSeq)));
                }
            } else {
                // Send what each CTS asks for; the server answers each frame at once.
                size_t nCheckFrom = nFrom;
                for (;;) {
                    std::vector<SCanFrame> vCts;
                    for (const SCanFrame& frame : TrafficFrom(nCheckFrom)) {
                        if (IsControl(frame, kCts, kOwn, kPeer) || IsControl(frame, kEndAck, kOwn, kPeer)) {
                            vCts.push_back(frame);
                        }
                    }
                    ASSERT_EQ(vCts.size(), 1u) << "one answer to each window";
                    nCheckFrom = NextIndex();
                    if (vCts[0].vData[0] == kEndAck) {
                        EXPECT_EQ(vCts[0].vData,
                                  Cat(Cat({kEndAck}, Cat(SizeAndPackets(nSize), {0xFF})), Pgn3(kPgnVehicleId)));
                        break;
                    }
                    ASSERT_GT(vCts[0].vData[1], 0);
                    EXPECT_EQ(Bytes(vCts[0].vData.begin() + 5, vCts[0].vData.end()), Pgn3(kPgnVehicleId));
                    for (size_t n = 0; n < vCts[0].vData[1]; ++n) {
                        ASSERT_TRUE(m_sim.InjectCanFrame(fnPacket(vCts[0].vData[2] + n)));
                    }
                }
            }
            const SCanEvent event = NextEvent(kFlag29);
            const SPdu pdu = Read(event.ulId);
            EXPECT_EQ(pdu.ulPgn, kPgnVehicleId);
            EXPECT_EQ(pdu.ucSource, kPeer);
            EXPECT_EQ(event.vData, Cat({ucDest}, vPayload));
        }
    }
    // A connection to an address that the server does not hold gets no CTS.
    const size_t nMark = NextIndex();
    ASSERT_TRUE(m_sim.InjectCanFrame(TpCm(kOther, kPeer, Cat({kRts}, Cat(SizeAndPackets(20), {0xFF})), kPgnVehicleId)));
    EXPECT_EQ(TrafficFrom(nMark).size(), 1u);
}

// A connection that breaks down is aborted: a packet out of sequence at
// once (reason 7), no packet after the CTS after T2, no further packet
// after T1 (reason 3; T1 from the timing record).
TEST_F(J1939Test, BrokenConnectionsAreAborted)
{
    ClaimAndHold(kOwn, kOurName);
    const SCanFrame rts = TpCm(kOwn, kPeer, Cat({kRts}, Cat(SizeAndPackets(20), {0xFF})), kPgnVehicleId);
    size_t nFrom = NextIndex();
    ASSERT_TRUE(m_sim.InjectCanFrame(rts));
    ASSERT_TRUE(m_sim.InjectCanFrame(J1939Frame(kPgnTpDt, kOwn, kPeer, {2, 1, 2, 3, 4, 5, 6, 7}, 7)));
    std::vector<SCanFrame> vTraffic = TrafficFrom(nFrom);
    ASSERT_EQ(vTraffic.size(), 4u);
    EXPECT_TRUE(IsControl(vTraffic[1], kCts, kOwn, kPeer));
    EXPECT_TRUE(IsControl(vTraffic[3], kAbort, kOwn, kPeer));
    EXPECT_EQ(vTraffic[3].vData[1], kReasonBadSequence);

    nFrom = NextIndex();
    ASSERT_TRUE(m_sim.InjectCanFrame(rts));
    SCanFrame cts;
    SCanFrame abort;
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return IsControl(f, kCts, kOwn, kPeer); }, nFrom, &cts));
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return IsControl(f, kAbort, kOwn, kPeer); }, nFrom, &abort));
    EXPECT_EQ(abort.vData[1], kReasonTimeout);
    EXPECT_GE(abort.ulTimeStamp - cts.ulTimeStamp, 1240000u) << "T2";

    SetTimes(2000, 1250, 1250, 1050, 50);
    nFrom = NextIndex();
    ASSERT_TRUE(m_sim.InjectCanFrame(rts));
    ASSERT_TRUE(m_sim.InjectCanFrame(J1939Frame(kPgnTpDt, kOwn, kPeer, {1, 1, 2, 3, 4, 5, 6, 7}, 7)));
    const SCanFrame packet = TrafficFrom(nFrom).back();
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return IsControl(f, kAbort, kOwn, kPeer); }, nFrom, &abort));
    EXPECT_EQ(abort.vData[1], kReasonTimeout);
    EXPECT_GE(abort.ulTimeStamp - packet.ulTimeStamp, 1990000u) << "T1 of the timing record";
    m_host.Sync();
    for (const Bytes& vEvent : m_host.Take(m_ucServer)) {
        EXPECT_NE(vEvent.at(2), kFlag29) << "nothing reported of a broken message";
    }
}

// The scripted node claims its address when the bus comes alive and
// answers a request for Vehicle Identification with the 17 VIN bytes: as a
// broadcast to a global request, by a connection to an addressed one.
TEST_F(J1939Test, NodeAnswersARequestForVehicleIdentification)
{
    m_sim.SetUdsNode();
    size_t nFrom = NextIndex();
    ClaimAndHold(kOwn, kOurName);
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return Is(f, kPgnClaimed, kNode, kGlobal); }, nFrom));
    const std::string strVin = "KVXSIM0ZV12345678";
    const Bytes vVin(strVin.begin(), strVin.end());
    for (const uint8_t ucDest : {kGlobal, kNode}) {
        SCOPED_TRACE(ucDest == kGlobal ? "global request" : "addressed request");
        nFrom = NextIndex();
        m_host.Ok(kWrite, m_ucServer, Write(kPgnRequest, ucDest, kOwn, Pgn3(kPgnVehicleId)));
        SCanEvent event;
        do {
            event = NextEvent(kFlag29);
        } while (!HasFailure() && Read(event.ulId).ulPgn != kPgnVehicleId);
        const uint8_t ucTo = ucDest == kGlobal ? kGlobal : kOwn;
        EXPECT_EQ(Read(event.ulId).ucSource, kNode);
        EXPECT_EQ(event.vData, Cat({ucTo}, vVin));
        EXPECT_EQ(Collect(TrafficFrom(nFrom), kNode, ucTo, kPgnVehicleId), vVin);
    }
    // A request for its claim, and a negative acknowledgement for a PGN it does not serve.
    nFrom = NextIndex();
    m_host.Ok(kWrite, m_ucServer, Write(kPgnRequest, kNode, kOwn, Pgn3(kPgnClaimed)));
    m_host.Ok(kWrite, m_ucServer, Write(kPgnRequest, kNode, kOwn, Pgn3(0xFEE5)));
    SCanFrame claim;
    SCanFrame nack;
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return Is(f, kPgnClaimed, kNode, kGlobal); }, nFrom, &claim));
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return Is(f, kPgnAck, kNode, kGlobal); }, nFrom, &nack));
    EXPECT_EQ(nack.vData, Cat({1, 0xFF, 0xFF, 0xFF, kOwn}, Pgn3(0xFEE5)));
}

// The node takes part in the transport sessions of the address the host
// claimed: a broadcast to the global address and a connection to the node
// both arrive whole in its list, with the host's address as the source; a
// connection to another address is not the node's.
TEST_F(J1939Test, NodeListsTheLongMessagesItReceives)
{
    m_sim.SetUdsNode();
    size_t nFrom = NextIndex();
    ClaimAndHold(kOwn, kOurName);
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return Is(f, kPgnClaimed, kNode, kGlobal); }, nFrom));
    SetTimes(750, 1250, 1250, 1050, 1);
    const Bytes vBroadcast = Payload(20);
    const Bytes vConnection = Payload(100);
    m_host.Ok(kWrite, m_ucServer, Write(kPgnProprietaryA, kGlobal, kOwn, vBroadcast));
    NextEvent(kFlagConfirm29);
    m_host.Ok(kWrite, m_ucServer, Write(kPgnProprietaryA, kNode, kOwn, vConnection));
    NextEvent(kFlagConfirm29);
    const std::vector<kvxsim::SJ1939Message> vReceived = NodeMessages(2);
    ASSERT_EQ(vReceived.size(), 2u);
    const uint8_t aucDest[] = {kGlobal, kNode};
    const Bytes* apData[] = {&vBroadcast, &vConnection};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(vReceived[i].ulPgn, static_cast<uint32_t>(kPgnProprietaryA)) << i;
        EXPECT_EQ(vReceived[i].ucSource, kOwn) << i;
        EXPECT_EQ(vReceived[i].ucDest, aucDest[i]) << i;
        EXPECT_EQ(vReceived[i].vData, *apData[i]) << i;
    }
    // Nobody answers a connection to an address that no node holds.
    nFrom = NextIndex();
    m_host.Ok(kWrite, m_ucServer, Write(kPgnProprietaryA, 0x42, kOwn, vConnection));
    ASSERT_TRUE(WaitFor([](const SCanFrame& f) { return IsControl(f, 0xFF, kOwn, 0x42); }, nFrom));
    EXPECT_EQ(m_sim.J1939NodeMessages().size(), 2u);
}
