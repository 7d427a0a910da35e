/*
 * Runs one end of a TP 2.0 channel over CAN: setup, parameter exchange, then messages cut into
 * numbered frames with acknowledgements. One end starts with Open, the other with Accept, and both
 * reach Open through the parameter frames handled in OnFrame. Send queues a message and Pump sends
 * frames until one needs an ACK; OnAck then resumes it, or the timer ends the channel. State
 * changes happen under m_mutex and collect their effects in an SOut. Deliver passes these to the
 * hooks after the lock is released, so a hook may call the link again.
 */
#include "sim/Tp20Link.h"

#include <algorithm>
#include <utility>

#include "sim/PeriodicScheduler.h"

namespace kvxsim {

namespace {

// Units in microseconds, chosen by the top two bits of a timing byte.
constexpr uint32_t kUnitUs[4] = {100, 1000, 10000, 100000};
constexpr uint8_t kTimingCount = 0x3F;
constexpr uint8_t kOpMask = 0xF0;
constexpr uint8_t kSeqMask = 0x0F;
constexpr uint8_t kAckNotReady = 0x90;
constexpr uint8_t kNegativeFirst = 0xD6;
constexpr uint8_t kNegativeLast = 0xD8;
constexpr uint8_t kUnusedTiming = 0xFF;
constexpr uint32_t kIdHighMask = 0x07;

uint32_t IdOf(uint8_t ucLow, uint8_t ucHigh)
{
    // Joins an 11-bit CAN id: 0x40 and 0x07 give 0x740. Higher bits of the second byte are flags
    // and must not reach the id.
    return ucLow | (static_cast<uint32_t>(ucHigh & kIdHighMask) << 8);
}

uint8_t Next(uint8_t ucSeq)
{
    // Sequence numbers have four bits, so 15 is followed by 0.
    return static_cast<uint8_t>((ucSeq + 1) & kSeqMask);
}

bool IsLast(uint8_t ucOp)
{
    return ucOp == CTp20Link::kOpLastWithAck || ucOp == CTp20Link::kOpLastNoAck;
}

bool WantsAck(uint8_t ucOp)
{
    return ucOp == CTp20Link::kOpMoreWithAck || ucOp == CTp20Link::kOpLastWithAck;
}

}  // namespace

uint32_t CTp20Link::TimingUs(uint8_t ucTiming)
{
    // For 0x8A the top bits select 10000 and the low six bits count 10, which gives 100000 us or
    // 100 ms.
    return kUnitUs[ucTiming >> 6] * (ucTiming & kTimingCount);
}

SCanFrame CTp20Link::SetupRequest(uint8_t ucDest, uint32_t ulRxId)
{
    SCanFrame frame;
    frame.ulId = kSetupId;
    // Bytes 4 and 5 tell the peer which id to send on. Bytes 2 and 3 are marked invalid, as the
    // peer's own id is not known until its answer.
    frame.vData = {ucDest,
                   kSetupRequest,
                   0,
                   kIdInvalid,
                   static_cast<uint8_t>(ulRxId & 0xFF),
                   static_cast<uint8_t>((ulRxId >> 8) & kIdHighMask),
                   kAppKwp};
    return frame;
}

CTp20Link::CTp20Link(CPeriodicScheduler* pScheduler, ERole eRole, const SParams& params, SHooks hooks)
    : m_pScheduler(pScheduler), m_eRole(eRole), m_params(params), m_hooks(std::move(hooks))
{
}

CTp20Link::~CTp20Link()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CancelTimer();
}

CTp20Link::EState CTp20Link::State() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eState;
}

uint32_t CTp20Link::RxId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ulRxId;
}

uint32_t CTp20Link::TxId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ulTxId;
}

void CTp20Link::Open(uint8_t ucDest, uint32_t ulRxId)
{
    SOut out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ucPeer = ucDest;
        m_ulRxId = ulRxId;
        // Set before the request goes out, so that an answer arriving while fnSend still runs is
        // recognised.
        m_eState = EState::SettingUp;
        out.vFrames.push_back(SetupRequest(ucDest, ulRxId));
    }
    Deliver(out);
}

bool CTp20Link::Accept(const SCanFrame& request, uint32_t ulRxId)
{
    const std::vector<uint8_t>& v = request.vData;
    if (request.b29Bit || request.ulId != kSetupId || v.size() != kSetupSize || v[1] != kSetupRequest ||
        (v[5] & kIdInvalid) != 0) {
        return false;
    }
    SOut out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A new setup request restarts the link from any state: the old timer, queues and sequence
        // numbers must not leak into the new channel.
        CancelTimer();
        m_ucPeer = v[0];
        m_ulTxId = IdOf(v[4], v[5]);
        m_ulRxId = ulRxId;
        m_eState = EState::Parameters;
        m_vTxQueue.clear();
        m_vTxFrames.clear();
        m_nTxNext = 0;
        m_bWaitAck = false;
        m_ucTxSeq = 0;
        m_ucRxSeq = 0;
        m_vRx.clear();
        m_bRxDropping = false;
        SCanFrame response;
        response.ulId = kSetupId + v[0];
        // Echoes the caller's id in bytes 2 and 3 and gives our own in 4 and 5, where the
        // SettingUp branch of OnFrame reads the id to send on.
        response.vData = {0,
                          kSetupAccept,
                          v[4],
                          static_cast<uint8_t>(v[5] & kIdHighMask),
                          static_cast<uint8_t>(ulRxId & 0xFF),
                          static_cast<uint8_t>((ulRxId >> 8) & kIdHighMask),
                          v[6]};
        out.vFrames.push_back(std::move(response));
    }
    Deliver(out);
    return true;
}

bool CTp20Link::Send(std::vector<uint8_t> vMessage)
{
    if (vMessage.empty() || vMessage.size() > kMaxLength) {
        return false;
    }
    SOut out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_eState != EState::Open) {
            return false;
        }
        // True means queued, not received; a channel that breaks later discards the message and
        // reports through fnLost.
        m_vTxQueue.push_back(std::move(vMessage));
        Pump(out);
    }
    Deliver(out);
    return true;
}

void CTp20Link::Close()
{
    SOut out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An established channel waits in Closing for the peer's disconnect, while one still in
        // setup has no peer id to send to and closes at once, without fnLost.
        if (m_eState == EState::Open || m_eState == EState::Parameters) {
            out.vFrames.push_back(Frame({kDisconnect}));
            m_eState = EState::Closing;
            CancelTimer();
        } else if (m_eState == EState::SettingUp) {
            m_eState = EState::Closed;
        }
    }
    Deliver(out);
}

bool CTp20Link::OnFrame(const SCanFrame& frame)
{
    if (frame.b29Bit || frame.vData.empty()) {
        return false;
    }
    const std::vector<uint8_t>& v = frame.vData;
    SOut out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_eState == EState::SettingUp) {
            // The setup answer comes on the setup id plus the peer's address, not yet on m_ulRxId.
            if (frame.ulId != kSetupId + m_ucPeer || v.size() != kSetupSize) {
                return false;
            }
            if (v[1] == kSetupAccept) {
                m_ulTxId = IdOf(v[4], v[5]);
                m_eState = EState::Parameters;
                out.vFrames.push_back(ParamsFrame(kParamsRequest));
            } else if (v[1] >= kNegativeFirst && v[1] <= kNegativeLast) {
                End(out, false);
            } else {
                return false;
            }
        } else if (frame.ulId != m_ulRxId || m_eState == EState::Idle || m_eState == EState::Closed) {
            return false;
        } else if (v[0] == kParamsRequest || v[0] == kParamsResponse) {
            if (v.size() >= 2) {
                m_ucPeerBlockSize = v[1];
            }
            if (v[0] == kParamsRequest) {
                out.vFrames.push_back(ParamsFrame(kParamsResponse));
            }
            // Either parameter frame opens the channel: the response at the end that called Open,
            // the request at the one that accepted. A later exchange updates the block size
            // without reporting fnEstablished again.
            if (m_eState == EState::Parameters) {
                m_eState = EState::Open;
                out.bEstablished = true;
            }
        } else if (v[0] == kConnectionTest) {
            out.vFrames.push_back(ParamsFrame(kParamsResponse));
        } else if (v[0] == kDisconnect) {
            // In Closing this frame is the answer to our own disconnect; answering it again would
            // make the two ends bounce disconnects.
            End(out, m_eState != EState::Closing);
        } else if ((v[0] & kOpMask) == kAck) {
            OnAck(v[0] & kSeqMask, out);
        } else if ((v[0] & kOpMask) == kAckNotReady) {
            // The peer is busy: the wait starts over in full, but sending stays blocked until a
            // real ACK.
            if (m_bWaitAck) {
                ArmTimer();
            }
        } else if ((v[0] >> 4) <= kOpLastNoAck && m_eState == EState::Open) {
            OnData(frame, out);
        }
    }
    Deliver(out);
    return true;
}

SCanFrame CTp20Link::Frame(std::vector<uint8_t> vData) const
{
    SCanFrame frame;
    frame.ulId = m_ulTxId;
    frame.vData = std::move(vData);
    return frame;
}

SCanFrame CTp20Link::ParamsFrame(uint8_t ucOpcode) const
{
    return Frame({ucOpcode, m_params.ucBlockSize, m_params.ucT1, kUnusedTiming, m_params.ucT3, kUnusedTiming});
}

void CTp20Link::StartNextMessage()
{
    m_vTxFrames.clear();
    m_nTxNext = 0;
    if (m_vTxQueue.empty()) {
        return;
    }
    std::vector<uint8_t> vBytes = std::move(m_vTxQueue.front());
    m_vTxQueue.pop_front();
    const size_t nLength = vBytes.size();
    // The length goes first, high byte first, and is part of the data that is cut up: 300 bytes
    // start with 0x01 0x2C and fill frames as 302 bytes.
    vBytes.insert(vBytes.begin(), {static_cast<uint8_t>(nLength >> 8), static_cast<uint8_t>(nLength & 0xFF)});
    for (size_t nAt = 0; nAt < vBytes.size(); nAt += kFrameData) {
        const size_t nEnd = std::min(vBytes.size(), nAt + kFrameData);
        m_vTxFrames.emplace_back(vBytes.begin() + static_cast<std::ptrdiff_t>(nAt),
                                 vBytes.begin() + static_cast<std::ptrdiff_t>(nEnd));
    }
}

// Call with m_mutex held. Since a message's last frame asks for an ACK, the next message does not
// start before the previous one is acknowledged.
void CTp20Link::Pump(SOut& out)
{
    while (m_eState == EState::Open && !m_bWaitAck) {
        if (m_nTxNext >= m_vTxFrames.size()) {
            StartNextMessage();
            if (m_vTxFrames.empty()) {
                return;
            }
        }
        const bool bLast = m_nTxNext + 1 == m_vTxFrames.size();
        const size_t nBlock = m_ucPeerBlockSize;  // 0: an ACK at the last frame only
        uint8_t ucOp = kOpMoreNoAck;
        if (bLast) {
            ucOp = kOpLastWithAck;
        } else if (nBlock != 0 && (m_nTxNext + 1) % nBlock == 0) {
            ucOp = kOpMoreWithAck;
        }
        std::vector<uint8_t> vData{static_cast<uint8_t>((ucOp << 4) | m_ucTxSeq)};
        vData.insert(vData.end(), m_vTxFrames[m_nTxNext].begin(), m_vTxFrames[m_nTxNext].end());
        out.vFrames.push_back(Frame(std::move(vData)));
        m_ucTxSeq = Next(m_ucTxSeq);
        ++m_nTxNext;
        if (WantsAck(ucOp)) {
            m_bWaitAck = true;
            ArmTimer();
        }
    }
}

void CTp20Link::OnAck(uint8_t ucSeq, SOut& out)
{
    // An ACK names the next number expected: after frame 5 it must carry 6, which m_ucTxSeq
    // already holds. Others are ignored and the timer runs on.
    if (!m_bWaitAck || ucSeq != m_ucTxSeq) {
        return;
    }
    m_bWaitAck = false;
    CancelTimer();
    Pump(out);
}

void CTp20Link::OnData(const SCanFrame& frame, SOut& out)
{
    const uint8_t ucOp = static_cast<uint8_t>(frame.vData[0] >> 4);
    const uint8_t ucSeq = frame.vData[0] & kSeqMask;
    if (ucSeq != m_ucRxSeq) {
        // The rest of this message goes unacknowledged; the sender gives up.
        m_bRxDropping = true;
        m_vRx.clear();
    }
    // Follows the sender even after a gap: if 4 was expected and 5 came, 6 is next, so the message
    // after the dropped one can be received.
    m_ucRxSeq = Next(ucSeq);
    if (m_bRxDropping) {
        if (IsLast(ucOp)) {
            m_bRxDropping = false;
        }
        return;
    }
    m_vRx.insert(m_vRx.end(), frame.vData.begin() + 1, frame.vData.end());
    // m_ucRxSeq has already moved on, so the ACK carries the next expected number, as OnAck at the
    // other end requires.
    if (WantsAck(ucOp)) {
        out.vFrames.push_back(Frame({static_cast<uint8_t>(kAck | m_ucRxSeq)}));
    }
    if (!IsLast(ucOp)) {
        return;
    }
    if (m_vRx.size() >= 2) {
        const size_t nLength = (static_cast<size_t>(m_vRx[0]) << 8) | m_vRx[1];
        // Bytes beyond the stated length are cut off; a message that is too short or states length
        // 0 is dropped, although its frames were acknowledged.
        if (nLength > 0 && m_vRx.size() - 2 >= nLength) {
            out.vMessages.emplace_back(m_vRx.begin() + 2, m_vRx.begin() + 2 + static_cast<std::ptrdiff_t>(nLength));
        }
    }
    m_vRx.clear();
}

void CTp20Link::End(SOut& out, bool bSendDisconnect)
{
    if (bSendDisconnect) {
        out.vFrames.push_back(Frame({kDisconnect}));
    }
    CancelTimer();
    m_eState = EState::Closed;
    m_vTxQueue.clear();
    m_vTxFrames.clear();
    m_nTxNext = 0;
    m_bWaitAck = false;
    m_vRx.clear();
    out.bLost = true;
}

void CTp20Link::ArmTimer()
{
    CancelTimer();
    if (m_pScheduler == nullptr) {
        return;
    }
    const uint64_t ullToken = ++m_ullTimerToken;
    // A weak pointer, so that a pending timer does not keep the link alive. The link must be owned
    // by a shared_ptr, or the timeout has no effect.
    std::weak_ptr<CTp20Link> pWeak = weak_from_this();
    m_ullTimer = m_pScheduler->AddOnce(TimingUs(m_params.ucT1), [pWeak, ullToken] {
        if (std::shared_ptr<CTp20Link> pSelf = pWeak.lock()) {
            pSelf->OnTimeout(ullToken);
        }
    });
}

void CTp20Link::CancelTimer()
{
    if (m_ullTimer != 0 && m_pScheduler != nullptr) {
        m_pScheduler->Remove(m_ullTimer);
    }
    m_ullTimer = 0;
    // Makes a callback that is already on its way stale: OnTimeout compares its token and returns.
    ++m_ullTimerToken;
}

void CTp20Link::OnTimeout(uint64_t ullToken)
{
    SOut out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ullToken != m_ullTimerToken || !m_bWaitAck) {
            return;
        }
        // The timer has fired, so End must not remove it from the scheduler again.
        m_ullTimer = 0;
        End(out, true);
    }
    Deliver(out);
}

void CTp20Link::Deliver(SOut& out)
{
    // Frames go first, so that an ACK is out before fnMessage can trigger a reply; fnLost comes
    // last, after any message completed before.
    for (const SCanFrame& frame : out.vFrames) {
        if (m_hooks.fnSend) {
            m_hooks.fnSend(frame);
        }
    }
    if (out.bEstablished && m_hooks.fnEstablished) {
        m_hooks.fnEstablished();
    }
    for (std::vector<uint8_t>& vMessage : out.vMessages) {
        if (m_hooks.fnMessage) {
            m_hooks.fnMessage(std::move(vMessage));
        }
    }
    if (out.bLost && m_hooks.fnLost) {
        m_hooks.fnLost();
    }
}

}  // namespace kvxsim
