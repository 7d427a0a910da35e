// The simulator's ISO 15765-2 engine over CAN FD: two links back to back,
// every frame between them checked against the standard's CAN FD rules by
// a reading written here (frame lengths, escape forms, padding).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/CanBus.h"
#include "sim/CanHost.h"
#include "sim/IsoTpLink.h"
#include "sim/PeriodicScheduler.h"
#include "sim/UdsNode.h"

using kvxsim::CIsoTpLink;
using kvxsim::CPeriodicScheduler;
using kvxsim::SCanFrame;

namespace {

using simtest::Be32;
using simtest::Bytes;
using simtest::Cat;

// Requests travel on 7E0 and answers on 7E8; flow controls go the opposite way to the message they
// answer, so both ids carry them.
constexpr uint32_t kTesterId = 0x7E0;
constexpr uint32_t kEcuId = 0x7E8;
constexpr uint8_t kPad = 0xCC;

// Up to 8 bytes every size exists in CAN FD, above that only these seven steps.
bool IsFdLength(size_t nSize)
{
    return nSize <= 8 || nSize == 12 || nSize == 16 || nSize == 20 || nSize == 24 || nSize == 32 || nSize == 48 ||
           nSize == 64;
}

// Rounds a used size up to one that a frame can have: 10 gives 12, 50 gives 64. The size must be
// at most 64, as no larger length would end the loop.
size_t NextFdLength(size_t nSize)
{
    while (!IsFdLength(nSize)) {
        ++nSize;
    }
    return nSize;
}

// A sender link and a receiver link joined by a bus that records what the
// sender puts on it.
class CFdPair {
public:
    // Wires the two links crosswise, each one's transmit id being the other's receive id. The
    // hooks look up m_pReceiver and m_pSender when they are called, which is why they can be
    // written before the links exist; nothing is sent until Exchange.
    explicit CFdPair(uint8_t ucTxDl)
    {
        CIsoTpLink::SAddress sender;
        sender.ulRxId = kEcuId;
        sender.ulTxId = kTesterId;
        CIsoTpLink::SAddress receiver;
        receiver.ulRxId = kTesterId;
        receiver.ulTxId = kEcuId;
        CIsoTpLink::SHooks senderHooks;
        senderHooks.fnSend = [this](const SCanFrame& frame) {
            {
                // The lock covers only the recording. OnFrame can lead straight to the other
                // link's send or message hook, which takes the same non-recursive mutex, so
                // holding it across the call could deadlock.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_vFrames.push_back(frame);
            }
            m_pReceiver->OnFrame(frame);
        };
        CIsoTpLink::SHooks receiverHooks;
        receiverHooks.fnSend = [this](const SCanFrame& frame) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_vFlowControls.push_back(frame);
            }
            m_pSender->OnFrame(frame);
        };
        receiverHooks.fnMessage = [this](Bytes vPayload, bool) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vReceived.push_back(std::move(vPayload));
            m_cv.notify_all();
        };
        m_pSender = std::make_shared<CIsoTpLink>(m_scheduler, sender, senderHooks);
        m_pReceiver = std::make_shared<CIsoTpLink>(m_scheduler, receiver, receiverHooks);
        CIsoTpLink::SParams params;
        params.ucTxDl = ucTxDl;
        params.ucPadByte = kPad;
        // With a block size of 4 the receiver sends another flow control after four consecutive
        // frames, so longer messages also test the sender's pause between blocks.
        params.ucBs = 4;
        m_pSender->SetParams(params);
        m_pReceiver->SetParams(params);
    }
    // The hooks hold a plain this pointer, so links and scheduler are stopped before the members
    // that the hooks use are destroyed.
    ~CFdPair()
    {
        m_pSender->Stop();
        m_pReceiver->Stop();
        m_scheduler.Stop();
    }
    // Sends one message and waits for the receiver to have it.
    bool Exchange(const Bytes& vPayload, const CIsoTpLink::SFormat& format)
    {
        if (!m_pSender->Transmit(vPayload, format, nullptr)) {
            return false;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        // Nothing empties m_vReceived, so a pair serves one message: a second Exchange would find
        // the first message and return at once. After ten seconds without a message the result is
        // false.
        return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return !m_vReceived.empty(); });
    }
    // The send hook records a frame before it delivers it, so once Exchange has returned true the
    // message's last frame is in this copy.
    std::vector<SCanFrame> Frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vFrames;
    }
    std::vector<SCanFrame> FlowControls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vFlowControls;
    }
    Bytes Received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vReceived.empty() ? Bytes() : m_vReceived.front();
    }

private:
    // Declared first and so destroyed last, after the links that were constructed with it.
    CPeriodicScheduler m_scheduler;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<SCanFrame> m_vFrames;
    std::vector<SCanFrame> m_vFlowControls;
    std::vector<Bytes> m_vReceived;
    std::shared_ptr<CIsoTpLink> m_pSender;
    std::shared_ptr<CIsoTpLink> m_pReceiver;
};

// Reads a transfer by the standard's CAN FD rules; an empty string when
// every frame keeps them, else what broke. *pvPayload gets the message.
std::string ReadTransfer(const std::vector<SCanFrame>& vFrames, size_t nTxDl, bool bBrs, Bytes* pvPayload,
                         uint8_t ucPad = kPad)
{
    size_t nLength = 0;
    for (size_t i = 0; i < vFrames.size(); ++i) {
        const Bytes& v = vFrames[i].vData;
        const std::string strAt = "frame " + std::to_string(i) + ": ";
        if (!vFrames[i].bFdFormat || vFrames[i].bBitRateSwitch != bBrs) {
            return strAt + "format";
        }
        // The minimum of two bytes makes it valid to read v[0] and v[1] below.
        if (!IsFdLength(v.size()) || v.size() > nTxDl || v.size() < 2) {
            return strAt + "length " + std::to_string(v.size());
        }
        size_t nData = 0;
        const uint8_t ucType = v[0] & 0xF0;
        if (i == 0 && ucType == 0x00) {
            // A low nibble of 0 means the escape form, with the length in the second byte: 7 bytes
            // start with 07, 8 bytes with 00 08. The escape is required above 7 bytes and refused
            // below, and a frame longer than 8 bytes has to use it.
            const bool bEscape = (v[0] & 0x0F) == 0;
            nLength = bEscape ? v[1] : (v[0] & 0x0Fu);
            nData = bEscape ? 2 : 1;
            if (bEscape != (nLength > 7) || (v.size() > 8 && !bEscape)) {
                return strAt + "single-frame form";
            }
            if (vFrames.size() != 1) {
                return strAt + "frames after a single frame";
            }
        } else if (i == 0 && ucType == 0x10) {
            nLength = (static_cast<size_t>(v[0] & 0x0F) << 8) | v[1];
            nData = 2;
            // A 12-bit length of 0 announces a 32-bit length in the next four bytes, allowed only
            // above 4095. 4096 bytes start with 10 00 00 00 10 00, which leaves 58 data bytes in a
            // 64-byte frame instead of 62.
            if (nLength == 0) {
                nLength = (static_cast<size_t>(v[2]) << 24) | (static_cast<size_t>(v[3]) << 16) |
                          (static_cast<size_t>(v[4]) << 8) | v[5];
                nData = 6;
                if (nLength <= 4095) {
                    return strAt + "escape first frame of a short message";
                }
            }
            if (v.size() != nTxDl) {
                return strAt + "first frame shorter than TX_DL";
            }
        } else if (i > 0 && ucType == 0x20) {
            // The first frame has index 0, so a consecutive frame's index is also its sequence
            // number, modulo 16: frame 15 carries 15, frame 16 carries 0.
            if ((v[0] & 0x0F) != (i & 0x0F)) {
                return strAt + "sequence number";
            }
            nData = 1;
        } else {
            return strAt + "frame type";
        }
        // Takes what the frame holds or what the message still lacks, whichever is less; the rest
        // is padding. *pvPayload must be empty at the start, because its size counts the bytes
        // read so far. The subtraction can't wrap, since a frame after the complete message has
        // already ended the loop.
        const size_t nTake = std::min(v.size() - nData, nLength - pvPayload->size());
        pvPayload->insert(pvPayload->end(), v.begin() + static_cast<std::ptrdiff_t>(nData),
                          v.begin() + static_cast<std::ptrdiff_t>(nData + nTake));
        const bool bLast = pvPayload->size() == nLength;
        if (!bLast && v.size() != nTxDl) {
            return strAt + "a frame before the last one is not full";
        }
        if (bLast && i + 1 != vFrames.size()) {
            return strAt + "frames after the message";
        }
        for (size_t k = nData + nTake; k < v.size(); ++k) {
            if (v[k] != ucPad) {
                return strAt + "pad byte";
            }
        }
        // Frames of up to 8 bytes may be short or padded to 8, so only longer ones are held to the
        // tightest length: 1 + 21 bytes belong in 24, not in 32.
        if (bLast && v.size() > 8 && NextFdLength(nData + nTake) != v.size()) {
            return strAt + "padded beyond the next CAN FD length";
        }
    }
    // An empty frame list also gives an empty string, so callers compare the payload as well.
    return pvPayload->size() == nLength ? "" : "message cut short";
}

// The step of 13 is odd, so values repeat only after 256 bytes and a lost or swapped frame shows
// up in the comparison. Bytes 0, 1 and 20 are 5, 18 and 9.
Bytes Pattern(size_t nSize)
{
    Bytes v(nSize);
    for (size_t i = 0; i < nSize; ++i) {
        v[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    return v;
}

TEST(IsoTpFd, MessagesOfEverySizeCrossInFramesOfTheStandardsForms)
{
    struct SCase {
        uint8_t ucTxDl;
        size_t nSize;
        size_t nFrames;
    };
    // Sizes sit on both sides of each change of form. At TX_DL 64 a single frame holds 62 bytes, a
    // first frame 62 and a consecutive frame 63, so 125 bytes take two frames and 126 take three.
    // With the escape length at TX_DL 48, 5000 bytes are 42 in the first frame and 4958 in 106
    // more, 107 in all.
    const SCase aCases[] = {
        {8, 7, 1},    {8, 8, 2},      {8, 62, 9},     {16, 7, 1},     {16, 8, 1},      {16, 14, 1},
        {16, 15, 2},  {16, 100, 7},   {64, 1, 1},     {64, 9, 1},     {64, 10, 1},     {64, 11, 1},
        {64, 30, 1},  {64, 46, 1},    {64, 47, 1},    {64, 62, 1},    {64, 63, 2},     {64, 125, 2},
        {64, 126, 3}, {64, 4095, 66}, {64, 4096, 66}, {64, 4124, 66}, {48, 5000, 107},
    };
    for (const auto& c : aCases) {
        for (bool bBrs : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "TX_DL " << static_cast<int>(c.ucTxDl) << ", " << c.nSize << " bytes, BRS " << bBrs);
            CFdPair pair(c.ucTxDl);
            CIsoTpLink::SFormat format;
            format.bFd = true;
            format.bBrs = bBrs;
            format.bPad = true;
            const Bytes vPayload = Pattern(c.nSize);
            ASSERT_TRUE(pair.Exchange(vPayload, format));
            EXPECT_EQ(pair.Received(), vPayload);
            const auto vFrames = pair.Frames();
            EXPECT_EQ(vFrames.size(), c.nFrames);
            Bytes vRead;
            EXPECT_EQ(ReadTransfer(vFrames, c.ucTxDl, bBrs, &vRead), "");
            EXPECT_EQ(vRead, vPayload);
            for (const SCanFrame& fc : pair.FlowControls()) {
                EXPECT_TRUE(fc.bFdFormat) << "the flow control answers in the message's format";
            }
        }
    }
}

TEST(IsoTpFd, FramesAreFilledToTheNextCanFdLengthEvenWithoutPadding)
{
    struct SCase {
        size_t nSize;
        std::vector<size_t> vLengths;
    };
    // TX_DL 64 without padding: a short frame stays short up to 8 bytes.
    const SCase aCases[] = {
        {3, {4}},   {7, {8}},   {8, {12}},  // escape single frame: 2 + 8 bytes
        {10, {12}}, {11, {16}}, {40, {48}}, {63, {64, 2}}, {64 + 62 + 20, {64, 64, 24}},
    };
    // 146 bytes show all the steps: 62 in the first frame, 63 in the second, and the last 21 with
    // their header byte make 22, which is filled up to 24.
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.nSize);
        CFdPair pair(64);
        CIsoTpLink::SFormat format;
        format.bFd = true;
        ASSERT_TRUE(pair.Exchange(Pattern(c.nSize), format));
        std::vector<size_t> vLengths;
        for (const SCanFrame& frame : pair.Frames()) {
            vLengths.push_back(frame.vData.size());
        }
        EXPECT_EQ(vLengths, c.vLengths);
        EXPECT_EQ(pair.Received(), Pattern(c.nSize));
    }
}

// Both links allow 64-byte frames, so it is the message's format alone that keeps these to 8. 20
// bytes split into 6 + 7 + 7 and fill three classic frames exactly, with no room for padding.
TEST(IsoTpFd, ClassicTransmitsKeepClassicFramesAndLimits)
{
    CFdPair pair(64);
    ASSERT_TRUE(pair.Exchange(Pattern(20), CIsoTpLink::SFormat{true, false, false}));
    for (const SCanFrame& frame : pair.Frames()) {
        EXPECT_FALSE(frame.bFdFormat);
        EXPECT_EQ(frame.vData.size(), 8u);
    }
    CFdPair big(64);
    // A classic first frame has just 12 bits for the length, so 4096 has to be refused.
    EXPECT_FALSE(big.Exchange(Pattern(4096), CIsoTpLink::SFormat{true, false, false}))
        << "4095 bytes is the classic limit";
}

// ---- The ISO 15765 FD server and the engine controller ------------------------------------

constexpr uint8_t kTypeIso15765Fd = 10;
constexpr uint8_t kSubTxDl = 0x0F;
// Write byte 1 of the ISO 15765 kinds: pad, then the CAN FD bits.
constexpr uint8_t kWritePad = 0x04;
constexpr uint8_t kWriteBrs = 0x08;
constexpr uint8_t kWriteFd = 0x10;

// The host's side of an ISO 15765 FD server on channel 1 at 500 kbit/s with
// a 2 Mbit/s data phase, a padded flow-control filter for the engine
// controller, and the server's TX_DL.
class IsoFdServerTest : public ::testing::Test {
protected:
    // The node is attached before any request is written, and the filter needs the channel id that
    // Open returned. The data-phase rate follows the usual initialize data as four more bytes. The
    // filter holds the id to receive (7E8), a mask of four FF bytes that compares all its bits,
    // and the id for flow controls (7E0).
    void SetUp() override
    {
        m_host.Connect();
        m_sim.SetUdsNode();
        m_ucIso = m_host.Open(kTypeIso15765Fd, 1);
        m_host.Ok(simtest::kInitialize, m_ucIso, Cat(simtest::InitData(0x03, 500000), Be32(2000000)));
        const Bytes vFilter = Cat(Cat(Cat({3, 0, 0x04, 4}, Be32(kEcuId)), Bytes(4, 0xFF)), Be32(kTesterId));
        m_host.Ok(simtest::kStartFilter, m_ucIso, vFilter);
    }
    void SetTxDl(uint8_t ucTxDl) { m_host.Ok(simtest::kIoControl, m_ucIso, {kSubTxDl, ucTxDl}); }
    // Writes a request as CAN FD frames; the answer the server reassembles.
    Bytes Exchange(const Bytes& vRequest, uint8_t ucFlags)
    {
        m_host.Ok(simtest::kWrite, m_ucIso, Cat(Cat({0, ucFlags, 1}, Be32(kTesterId)), vRequest));
        for (;;) {
            Bytes vEvent;
            if (!m_host.WaitEvent(m_ucIso, vEvent)) {
                return {};
            }
            for (const simtest::SIsoRecord& record : simtest::CCanHost::DecodeIso(vEvent)) {
                // Skips confirmations (0x01), echoes (0x02) and first-frame indications (0x40),
                // which arrive on the same channel as the answer. A record starts with the
                // four-byte CAN id, which is cut off. When no further event comes, the result is
                // empty.
                if (record.ucKind == 1 && (record.ucFlags & 0x43) == 0 && record.vBytes.size() >= 4) {
                    return Bytes(record.vBytes.begin() + 4, record.vBytes.end());
                }
            }
        }
    }
    // Flow controls (0x3x) are left out because they share the id with the data frames of the
    // other direction, and ReadTransfer takes each frame's index as its sequence number. Pass as
    // nFrom the traffic size from before the request.
    std::vector<SCanFrame> FramesOf(uint32_t ulId, size_t nFrom) const
    {
        std::vector<SCanFrame> vFrames;
        for (const SCanFrame& frame : m_sim.CanTraffic()) {
            if (frame.nIndex >= nFrom && frame.ulId == ulId && (frame.vData.at(0) & 0xF0) != 0x30) {
                vFrames.push_back(frame);
            }
        }
        return vFrames;
    }

    // Must stay ahead of m_host, which is constructed from it.
    kvxsim::CAdapterSim m_sim;
    simtest::CCanHost m_host{m_sim, 0};
    uint8_t m_ucIso = 0;
};

// A request of 103 bytes goes out at TX_DL 64 and the engine controller
// answers in the request's format: CAN FD frames of up to 64 bytes, with
// the bit-rate switch when the request had it.
TEST_F(IsoFdServerTest, TheEngineControllerAnswersCanFdRequestsInCanFdFrames)
{
    SetTxDl(64);
    for (bool bBrs : {true, false}) {
        SCOPED_TRACE(bBrs);
        const uint8_t ucFlags = static_cast<uint8_t>(kWritePad | kWriteFd | (bBrs ? kWriteBrs : 0));
        const Bytes vData = Pattern(100);
        size_t nFrom = m_sim.CanTraffic().size();
        ASSERT_EQ(Exchange(Cat({0x2E, 0x01, 0x02}, vData), ucFlags), (Bytes{0x6E, 0x01, 0x02}));
        Bytes vRequest;
        // The server pads with 0 where the link pairs above use kPad, so the pad byte is passed
        // explicitly.
        EXPECT_EQ(ReadTransfer(FramesOf(kTesterId, nFrom), 64, bBrs, &vRequest, 0), "");
        EXPECT_EQ(vRequest, Cat({0x2E, 0x01, 0x02}, vData));

        // Taken anew so that the node's answer to the write, also on 7E8, isn't read as the start
        // of this one.
        nFrom = m_sim.CanTraffic().size();
        // Reads back the 100 bytes stored by the write. The answer has 103 bytes: 62 in the first
        // frame and 41 in the consecutive one.
        ASSERT_EQ(Exchange({0x22, 0x01, 0x02}, ucFlags), Cat({0x62, 0x01, 0x02}, vData));
        const std::vector<SCanFrame> vAnswer = FramesOf(kEcuId, nFrom);
        ASSERT_EQ(vAnswer.size(), 2u) << "a first frame of 64 bytes and one consecutive frame";
        Bytes vRead;
        EXPECT_EQ(ReadTransfer(vAnswer, kvxsim::CUdsNode::kFdTxDl, bBrs, &vRead, kvxsim::CUdsNode::kPadByte), "");
        EXPECT_EQ(vRead, Cat({0x62, 0x01, 0x02}, vData));
    }
}

// Without a link for the id a message still goes out when one CAN FD single
// frame of TX_DL bytes holds it.
TEST_F(IsoFdServerTest, SingleFramesUseTheEscapeFormUpToTxDl)
{
    SetTxDl(16);
    struct SCase {
        size_t nSize;
        bool bAccepted;
        size_t nFrameSize;
    };
    // TX_DL 16 less the two header bytes of the escape form leaves 14 bytes. 8 bytes need 10 and
    // go out in 12; 15 would need a first frame, and so a flow-control filter that 7E1 doesn't
    // have.
    const SCase aCases[] = {{7, true, 8}, {8, true, 12}, {14, true, 16}, {15, false, 0}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.nSize);
        const size_t nFrom = m_sim.CanTraffic().size();
        const Bytes vWrite = Cat(Cat({0, kWriteFd, 1}, Be32(0x7E1)), Pattern(c.nSize));
        const simtest::SMessage reply = m_host.Request(simtest::kWrite, m_ucIso, vWrite);
        EXPECT_EQ(reply.ucCmd == simtest::kWrite + 1, c.bAccepted);
        // Lets the adapter finish before the traffic is read, so that a refused write is seen to
        // send nothing.
        m_host.Sync();
        const std::vector<SCanFrame> vFrames = FramesOf(0x7E1, nFrom);
        ASSERT_EQ(vFrames.size(), c.bAccepted ? 1u : 0u);
        if (c.bAccepted) {
            Bytes vRead;
            // Padding wasn't requested, yet the 8-byte message leaves two fill bytes in its
            // 12-byte frame, and these must be 0.
            EXPECT_EQ(ReadTransfer(vFrames, 16, false, &vRead, 0), "");
            EXPECT_EQ(vRead, Pattern(c.nSize));
            EXPECT_EQ(vFrames[0].vData.size(), c.nFrameSize);
        }
    }
}

}  // namespace
