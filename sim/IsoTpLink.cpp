/*
 * Carries messages over CAN by ISO-TP: long ones are split into a first frame and consecutive
 * frames paced by flow control, and received ones are put together again. Outgoing messages wait
 * in a queue whose front is the one in transfer; flow control and timers move it on, and its end
 * starts the next. Sending and receiving have separate state and timers under one mutex. Code that
 * holds the mutex collects the hook calls as actions, which Run carries out in order after the
 * unlock. Generation numbers make outdated timer callbacks do nothing.
 */
#include "sim/IsoTpLink.h"

#include <algorithm>

#include "sim/PeriodicScheduler.h"

namespace kvxsim {

namespace {

constexpr size_t kFrameSize = CIsoTpLink::kClassicFrameSize;
constexpr size_t kFdFrameSizes[] = {12, 16, 20, 24, 32, 48, 64};
constexpr size_t kFirstFrameMaxLength = 0xFFF;  // the 12-bit length; above: the escape form
constexpr uint8_t kPciSingle = 0x00;
constexpr uint8_t kPciFirst = 0x10;
constexpr uint8_t kPciConsecutive = 0x20;
constexpr uint8_t kPciFlowControl = 0x30;
constexpr uint8_t kFlowContinue = 0;
constexpr uint8_t kFlowWait = 1;
constexpr uint8_t kFlowOverflow = 2;
constexpr uint32_t kMicrosPerMs = 1000;
constexpr uint8_t kStMinMaxMs = 0x7F;

}  // namespace

CIsoTpLink::CIsoTpLink(CPeriodicScheduler& scheduler, const SAddress& address, SHooks hooks)
    : m_scheduler(scheduler), m_address(address), m_hooks(std::move(hooks))
{
}

// Its timers hold it weakly and end on their own; it may go after the
// scheduler, with the bus that owns the vehicle node.
CIsoTpLink::~CIsoTpLink() = default;

// 0x14 gives 20000 us and 0xF3 gives 300 us; values outside the two ranges are taken as the
// longest time, 127000 us.
uint32_t CIsoTpLink::StMinMicros(uint8_t ucStMin)
{
    if (ucStMin <= kStMinMaxMs) {
        return ucStMin * kMicrosPerMs;
    }
    if (ucStMin >= 0xF1 && ucStMin <= 0xF9) {
        return (ucStMin - 0xF0u) * 100u;
    }
    return kStMinMaxMs * kMicrosPerMs;
}

// Also affects a transfer under way: frame size and pad byte are read anew for each frame, while
// the block size and separation time in use stay as the last flow control set them.
void CIsoTpLink::SetParams(const SParams& params)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_params = params;
}

// Queued messages are dropped without a call of their fnEnd. A timer callback that already waits
// for the mutex finds its generation outdated and returns.
void CIsoTpLink::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopped = true;
    m_dqQueue.clear();
    m_eTx = ETx::Idle;
    m_bReceiving = false;
    ++m_ullTxGeneration;
    ++m_ullRxGeneration;
    m_scheduler.Remove(m_ullTxTimer);
    m_scheduler.Remove(m_ullRxTimer);
}

// Must be called without m_mutex: a hook may come back into Transmit or OnFrame, which lock it,
// and one thread can't lock a std::mutex twice.
void CIsoTpLink::Run(const Actions& vActions)
{
    for (const auto& fnAction : vActions) {
        fnAction();
    }
}

size_t CIsoTpLink::FdFrameLength(size_t nSize)
{
    if (nSize <= kFrameSize) {
        return nSize;
    }
    for (size_t nLength : kFdFrameSizes) {
        if (nLength >= nSize) {
            return nLength;
        }
    }
    return 0;
}

CIsoTpLink::SFormat CIsoTpLink::PeerFormat() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peerFormat;
}

// Needs m_mutex held, as it reads m_params. ucTxDl is rounded up to a valid length (13 counts as
// 16); a value below 8 or above 64 ends up as the classic size.
size_t CIsoTpLink::TxFrameSize(const STx& tx) const
{
    if (!tx.format.bFd) {
        return kFrameSize;
    }
    const size_t nTxDl = FdFrameLength(m_params.ucTxDl);
    return nTxDl < kFrameSize ? kFrameSize : nTxDl;
}

SCanFrame CIsoTpLink::MakeFrame(const uint8_t* pPci, size_t nPci, const uint8_t* pData, size_t nData,
                                const SFormat& format) const
{
    SCanFrame frame;
    frame.ulId = m_address.ulTxId;
    frame.b29Bit = m_address.b29Bit;
    frame.bFdFormat = format.bFd;
    frame.bBitRateSwitch = format.bFd && format.bBrs;
    if (m_address.bExtAddress) {
        frame.vData.push_back(m_address.ucTxExt);
    }
    frame.vData.insert(frame.vData.end(), pPci, pPci + nPci);
    frame.vData.insert(frame.vData.end(), pData, pData + nData);
    // A CAN FD frame has no length between the valid ones.
    const size_t nLength = FdFrameLength(frame.vData.size());
    // With bPad, short frames are filled to the classic size. Without it they keep their length,
    // but a frame above 8 bytes is still filled to a valid one: 10 bytes grow to 12.
    if (format.bPad && nLength <= kFrameSize) {
        frame.vData.resize(kFrameSize, m_params.ucPadByte);
    } else {
        frame.vData.resize(nLength, m_params.ucPadByte);
    }
    return frame;
}

// True means only that the message was accepted; its end is told through fnEnd, which for a single
// frame on an idle link has already run on return. When the result is false, fnEnd is not called.
bool CIsoTpLink::Transmit(std::vector<uint8_t> vPayload, const SFormat& format, FnEnd fnEnd)
{
    if (vPayload.empty() || vPayload.size() > (format.bFd ? kMaxFdLength : kMaxLength)) {
        return false;
    }
    Actions vActions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopped) {
            return false;
        }
        STx tx;
        tx.vPayload = std::move(vPayload);
        tx.format = format;
        tx.fnEnd = std::move(fnEnd);
        m_dqQueue.push_back(std::move(tx));
        StartNext(vActions);
    }
    Run(vActions);
    return true;
}

// Needs m_mutex held. Messages that fit one frame are finished here, so the loop goes on to the
// next; a first frame leaves the Idle state and so ends the loop until EndTransmit.
void CIsoTpLink::StartNext(Actions& vActions)
{
    while (m_eTx == ETx::Idle && !m_dqQueue.empty()) {
        const STx& tx = m_dqQueue.front();
        const size_t nSize = tx.vPayload.size();
        const size_t nExt = m_address.bExtAddress ? 1 : 0;
        const size_t nFrameSize = TxFrameSize(tx);
        if (nSize <= SingleFrameMax() || nSize + 2 + nExt <= nFrameSize) {
            // The classic form where it fits, else the escape form.
            const bool bEscape = nSize > SingleFrameMax();
            const uint8_t aPci[2] = {static_cast<uint8_t>(kPciSingle | (bEscape ? 0 : nSize)),
                                     static_cast<uint8_t>(nSize)};
            const SCanFrame frame = MakeFrame(aPci, bEscape ? 2 : 1, tx.vPayload.data(), nSize, tx.format);
            FnEnd fnEnd = tx.fnEnd;
            // The frame and fnEnd are taken before this, because tx refers to the element removed
            // here. The end is queued before the send, so Sent is reported before whatever the
            // peer does on receiving the frame.
            m_dqQueue.pop_front();
            vActions.emplace_back([fnEnd] {
                if (fnEnd) {
                    fnEnd(EEnd::Sent);
                }
            });
            vActions.emplace_back([this, frame] { m_hooks.fnSend(frame); });
            continue;
        }
        std::vector<uint8_t> vPci;
        // 20 bytes give 10 14 and, in a classic frame without address byte, 6 data bytes; 5000
        // bytes (0x1388) give 10 00 00 00 13 88 and leave room for 2.
        if (nSize <= kFirstFrameMaxLength) {
            vPci = {static_cast<uint8_t>(kPciFirst | (nSize >> 8)), static_cast<uint8_t>(nSize)};
        } else {
            vPci = {kPciFirst,
                    0,
                    static_cast<uint8_t>(nSize >> 24),
                    static_cast<uint8_t>(nSize >> 16),
                    static_cast<uint8_t>(nSize >> 8),
                    static_cast<uint8_t>(nSize)};
        }
        const size_t nFirst = nFrameSize - vPci.size() - nExt;
        SFormat unpadded = tx.format;
        unpadded.bPad = false;  // a first frame is full
        const SCanFrame frame = MakeFrame(vPci.data(), vPci.size(), tx.vPayload.data(), nFirst, unpadded);
        m_nTxOffset = nFirst;
        m_ucTxSequence = 1;
        m_uWaits = 0;
        // State and timer are set before the frame is sent, since flow control that arrives in
        // another state is ignored.
        m_eTx = ETx::WaitFlowControl;
        ArmTx(kTimeoutMs * kMicrosPerMs, true);
        vActions.emplace_back([this, frame] { m_hooks.fnSend(frame); });
    }
}

void CIsoTpLink::EndTransmit(EEnd eEnd, Actions& vActions)
{
    if (m_dqQueue.empty()) {
        return;
    }
    FnEnd fnEnd = m_dqQueue.front().fnEnd;
    m_dqQueue.pop_front();
    m_eTx = ETx::Idle;
    ++m_ullTxGeneration;
    m_scheduler.Remove(m_ullTxTimer);
    if (fnEnd) {
        vActions.emplace_back([fnEnd, eEnd] { fnEnd(eEnd); });
    }
}

// Needs m_mutex held. One timer serves two uses: with bTimeout it ends the wait for flow control,
// without it sends the next consecutive frame. The link must be owned by a shared_ptr, or the weak
// pointer is empty and the timer does nothing.
void CIsoTpLink::ArmTx(uint32_t ulDelayUs, bool bTimeout)
{
    m_scheduler.Remove(m_ullTxTimer);
    const uint64_t ullGeneration = ++m_ullTxGeneration;
    std::weak_ptr<CIsoTpLink> pWeak = weak_from_this();
    m_ullTxTimer = m_scheduler.AddOnce(ulDelayUs, [pWeak, ullGeneration, bTimeout] {
        if (std::shared_ptr<CIsoTpLink> pSelf = pWeak.lock()) {
            pSelf->OnTxTimer(ullGeneration, bTimeout);
        }
    });
}

void CIsoTpLink::ArmRx()
{
    m_scheduler.Remove(m_ullRxTimer);
    const uint64_t ullGeneration = ++m_ullRxGeneration;
    std::weak_ptr<CIsoTpLink> pWeak = weak_from_this();
    m_ullRxTimer = m_scheduler.AddOnce(kTimeoutMs * kMicrosPerMs, [pWeak, ullGeneration] {
        if (std::shared_ptr<CIsoTpLink> pSelf = pWeak.lock()) {
            pSelf->OnRxTimeout(ullGeneration);
        }
    });
}

void CIsoTpLink::OnTxTimer(uint64_t ullGeneration, bool bTimeout)
{
    if (!bTimeout) {
        SendNextConsecutive(ullGeneration);
        return;
    }
    Actions vActions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Flow control may have been handled just before the lock was taken; a continue or wait
        // has then armed a new timer, so the generation no longer matches and the transfer goes
        // on.
        if (ullGeneration != m_ullTxGeneration || m_eTx != ETx::WaitFlowControl) {
            return;
        }
        EndTransmit(EEnd::TimedOut, vActions);
        StartNext(vActions);
    }
    Run(vActions);
}

// Gives up the message without telling the hooks, even though fnFirstFrame may have announced it.
void CIsoTpLink::OnRxTimeout(uint64_t ullGeneration)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ullGeneration == m_ullRxGeneration) {
        m_bReceiving = false;
    }
}

void CIsoTpLink::SendNextConsecutive(uint64_t ullGeneration)
{
    Actions vActions;
    bool bPace = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ullGeneration != m_ullTxGeneration || m_eTx != ETx::Sending || m_dqQueue.empty()) {
            return;
        }
        const STx& tx = m_dqQueue.front();
        // A classic frame without address byte takes 7 bytes, so a 20-byte message needs two of
        // these after the 6 bytes of its first frame, with PCI 21 and 22. After 2F the count goes
        // on with 20.
        const size_t nRoom = TxFrameSize(tx) - 1 - (m_address.bExtAddress ? 1 : 0);
        const size_t nChunk = std::min(nRoom, tx.vPayload.size() - m_nTxOffset);
        const uint8_t ucPci = static_cast<uint8_t>(kPciConsecutive | (m_ucTxSequence & 0x0F));
        const SCanFrame frame = MakeFrame(&ucPci, 1, tx.vPayload.data() + m_nTxOffset, nChunk, tx.format);
        m_nTxOffset += nChunk;
        m_ucTxSequence = static_cast<uint8_t>((m_ucTxSequence + 1) & 0x0F);
        ++m_nTxInBlock;
        if (m_nTxOffset >= tx.vPayload.size()) {
            // Removes the element tx refers to, so the frame had to be built before. The order is
            // end, last frame, next message.
            EndTransmit(EEnd::Sent, vActions);
            vActions.emplace_back([this, frame] { m_hooks.fnSend(frame); });
            StartNext(vActions);
        } else {
            if (m_ucTxBs != 0 && m_nTxInBlock >= m_ucTxBs) {
                m_eTx = ETx::WaitFlowControl;
                m_uWaits = 0;
                ArmTx(kTimeoutMs * kMicrosPerMs, true);
            } else {
                bPace = true;  // the separation time counts from the frame's sending
            }
            vActions.emplace_back([this, frame] { m_hooks.fnSend(frame); });
        }
    }
    Run(vActions);
    if (bPace) {
        // The mutex was free while the hooks ran, so the link may have been stopped; only an
        // unchanged generation allows a new timer.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ullGeneration == m_ullTxGeneration && m_eTx == ETx::Sending) {
            ArmTx(StMinMicros(m_ucTxStMin), false);
        }
    }
}

void CIsoTpLink::OnFrame(const SCanFrame& frame)
{
    size_t nAt = 0;
    if (m_address.bExtAddress) {
        if (frame.vData.empty() || frame.vData[0] != m_address.ucRxExt) {
            return;
        }
        nAt = 1;
    }
    if (frame.vData.size() <= nAt) {
        return;
    }
    const uint8_t* pPci = frame.vData.data() + nAt;
    const size_t nSize = frame.vData.size() - nAt;
    Actions vActions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopped) {
            return;
        }
        if ((pPci[0] & 0xF0) == kPciFlowControl) {
            OnFlowControl(pPci, nSize, vActions);
        } else {
            OnData(pPci, nSize, frame, vActions);
        }
    }
    Run(vActions);
}

void CIsoTpLink::OnFlowControl(const uint8_t* pPci, size_t nSize, Actions& vActions)
{
    if (m_eTx != ETx::WaitFlowControl || nSize < 3) {
        return;
    }
    switch (pPci[0] & 0x0F) {
    case kFlowContinue:
        m_ucTxBs = m_params.usBsTx == kUsePeers ? pPci[1] : static_cast<uint8_t>(m_params.usBsTx);
        m_ucTxStMin = m_params.usStMinTx == kUsePeers ? pPci[2] : static_cast<uint8_t>(m_params.usStMinTx);
        m_nTxInBlock = 0;
        m_uWaits = 0;
        m_eTx = ETx::Sending;
        ArmTx(0, false);
        break;
    case kFlowWait:
        if (++m_uWaits > m_params.ucWftMax) {
            EndTransmit(EEnd::TooManyWaits, vActions);
            StartNext(vActions);
        } else {
            ArmTx(kTimeoutMs * kMicrosPerMs, true);
        }
        break;
    case kFlowOverflow:
        EndTransmit(EEnd::Overflow, vActions);
        StartNext(vActions);
        break;
    default:
        break;  // a reserved status: the transfer waits on
    }
}

void CIsoTpLink::OnData(const uint8_t* pPci, size_t nSize, const SCanFrame& frame, Actions& vActions)
{
    const uint8_t ucType = pPci[0] & 0xF0;
    const size_t nSingleMax = SingleFrameMax();
    const bool bShort = nSize + (m_address.bExtAddress ? 1 : 0) < kFrameSize;
    SFormat format;
    format.bFd = frame.bFdFormat;
    format.bBrs = frame.bBitRateSwitch;
    if (ucType == kPciSingle) {
        // [0L], or the escape form [00][L] of a longer CAN FD frame.
        const bool bEscape = (pPci[0] & 0x0F) == 0;
        const size_t nPci = bEscape ? 2 : 1;
        const size_t nLength = bEscape ? (nSize >= 2 ? pPci[1] : 0u) : (pPci[0] & 0x0Fu);
        if (nLength == 0 || (!bEscape && nLength > nSingleMax) || (bEscape && nLength <= nSingleMax) ||
            nLength + nPci > nSize) {
            return;
        }
        m_bReceiving = false;
        // The receive timer is not removed here; the raised generation makes it do nothing when it
        // fires. A reception under way is lost.
        ++m_ullRxGeneration;
        m_peerFormat = format;
        std::vector<uint8_t> vPayload(pPci + nPci, pPci + nPci + nLength);
        vActions.emplace_back([this, vPayload, bShort] { m_hooks.fnMessage(vPayload, bShort); });
        return;
    }
    if (ucType == kPciFirst) {
        // This also guarantees that pPci[5] exists for the escape form: at least 7 bytes are left
        // even with an address byte.
        if (nSize < kFrameSize - (m_address.bExtAddress ? 1 : 0)) {
            return;
        }
        size_t nLength = (static_cast<size_t>(pPci[0] & 0x0F) << 8) | pPci[1];
        size_t nPci = 2;
        if (nLength == 0) {
            // The escape form: a 32-bit length.
            nPci = 6;
            nLength = (static_cast<size_t>(pPci[2]) << 24) | (static_cast<size_t>(pPci[3]) << 16) |
                      (static_cast<size_t>(pPci[4]) << 8) | pPci[5];
            if (nLength <= kFirstFrameMaxLength) {
                return;
            }
        }
        if (nLength <= nSingleMax || nLength > kMaxFdLength) {
            return;
        }
        m_bReceiving = true;
        m_bRxShortFrame = false;
        m_nRxLength = nLength;
        m_peerFormat = format;
        m_vRxPayload.assign(pPci + nPci, pPci + std::min(nSize, nPci + nLength));
        m_ucRxSequence = 1;
        m_nRxInBlock = 0;
        ArmRx();
        vActions.emplace_back([this, nLength] {
            if (m_hooks.fnFirstFrame) {
                m_hooks.fnFirstFrame(nLength);
            }
        });
        SendFlowControl(vActions);
        return;
    }
    if (ucType != kPciConsecutive || !m_bReceiving) {
        return;
    }
    if ((pPci[0] & 0x0F) != m_ucRxSequence) {
        m_bReceiving = false;  // out of sequence: the message is lost
        ++m_ullRxGeneration;
        m_scheduler.Remove(m_ullRxTimer);
        return;
    }
    m_ucRxSequence = static_cast<uint8_t>((m_ucRxSequence + 1) & 0x0F);
    // Without padding the last frame is usually the short one: 16 bytes arrive as 6, 7 and 3, and
    // that frame has only 4 bytes.
    m_bRxShortFrame = m_bRxShortFrame || bShort;
    // Cuts off padding: if that last frame is padded to 7 data bytes, only the 3 still needed are
    // taken.
    const size_t nTake = std::min(nSize - 1, m_nRxLength - m_vRxPayload.size());
    m_vRxPayload.insert(m_vRxPayload.end(), pPci + 1, pPci + 1 + nTake);
    if (m_vRxPayload.size() >= m_nRxLength) {
        m_bReceiving = false;
        ++m_ullRxGeneration;
        m_scheduler.Remove(m_ullRxTimer);
        std::vector<uint8_t> vPayload = std::move(m_vRxPayload);
        m_vRxPayload.clear();
        const bool bUnpadded = m_bRxShortFrame;
        vActions.emplace_back([this, vPayload, bUnpadded] { m_hooks.fnMessage(vPayload, bUnpadded); });
        return;
    }
    ArmRx();
    // With ucBs 0 one flow control covers the whole message. The frame that completes a message
    // has returned above and so asks for no more.
    if (m_params.ucBs != 0 && ++m_nRxInBlock >= m_params.ucBs) {
        m_nRxInBlock = 0;
        SendFlowControl(vActions);
    }
}

// Answers in the frame type the peer used, but pads by its own setting.
void CIsoTpLink::SendFlowControl(Actions& vActions)
{
    const uint8_t aPci[3] = {static_cast<uint8_t>(kPciFlowControl | kFlowContinue), m_params.ucBs, m_params.ucStMin};
    SFormat format = m_peerFormat;
    format.bPad = m_params.bPadFlowControl;
    const SCanFrame frame = MakeFrame(aPci, 3, nullptr, 0, format);
    vActions.emplace_back([this, frame] { m_hooks.fnSend(frame); });
}

}  // namespace kvxsim
