/*
 * Splits long messages into numbered packets and puts received ones together again. Outgoing
 * messages wait in m_dqTransmit and go one at a time; while m_bSending is set, the front one is
 * under way, driven by a timer for a broadcast and by the receiver's CTS for a connection.
 * Incoming transfers live in m_mapReceive, keyed by source and destination, so several can run
 * side by side. The methods collect frames and callbacks under m_mutex, and Flush runs them after
 * it is released.
 */
#include "sim/J1939Transport.h"

#include <algorithm>

#include "sim/J1939Id.h"

namespace kvxsim {

namespace {

constexpr uint8_t kUnused = 0xFF;
constexpr size_t kFrameSize = 8;

// Rounds up: with seven data bytes per packet, 17 bytes need (17 + 6) / 7 = 3 packets.
size_t PacketsOf(size_t nSize)
{
    return (nSize + CJ1939Transport::kPacketSize - 1) / CJ1939Transport::kPacketSize;
}

// Low byte first: 17 becomes 11 00.
void PutSize(std::vector<uint8_t>& vOut, size_t nSize)
{
    vOut.push_back(static_cast<uint8_t>(nSize & 0xFFu));
    vOut.push_back(static_cast<uint8_t>((nSize >> 8) & 0xFFu));
}

}  // namespace

CJ1939Transport::CJ1939Transport(CPeriodicScheduler& scheduler, SHooks hooks)
    : m_scheduler(scheduler), m_hooks(std::move(hooks))
{
}

CJ1939Transport::~CJ1939Transport()
{
    Stop();
}

void CJ1939Transport::SetTimes(const STimes& times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_times = times;
}

void CJ1939Transport::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopped = true;
    // The front message has a timer once it is being sent; those behind it have none yet.
    if (m_bSending && !m_dqTransmit.empty()) {
        m_scheduler.Remove(m_dqTransmit.front().ullTimer);
    }
    for (const auto& entry : m_mapReceive) {
        m_scheduler.Remove(entry.second.ullTimer);
    }
    // Messages dropped here don't get their fnDone called.
    m_dqTransmit.clear();
    m_mapReceive.clear();
    m_bSending = false;
}

void CJ1939Transport::Transmit(SMessage message, FnDone fnDone)
{
    std::vector<SCanFrame> vOut;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Eight bytes or fewer fit a plain frame and are refused, as are messages above
        // kMaxLength; fnDone(false) then runs on the caller's thread before Transmit returns.
        if (!m_bStopped && message.vData.size() > kFrameSize && message.vData.size() <= kMaxLength) {
            STransmit tx;
            tx.nPackets = PacketsOf(message.vData.size());
            tx.message = std::move(message);
            tx.fnDone = std::move(fnDone);
            m_dqTransmit.push_back(std::move(tx));
            if (!m_bSending) {
                StartNext(vOut);
            }
            // A moved-from std::function has no defined content, so it is cleared to keep the
            // refusal below from running for an accepted message.
            fnDone = nullptr;
        }
    }
    if (fnDone) {
        fnDone(false);
    }
    Flush(vOut, {});
}

SCanFrame CJ1939Transport::ConnectionFrame(uint8_t ucSource, uint8_t ucDest, std::vector<uint8_t> vData) const
{
    SCanFrame frame;
    frame.b29Bit = true;
    frame.ulId = CJ1939Id::Make(CJ1939Id::kPriorityTransport, CJ1939Id::kPgnTpConnection, ucDest, ucSource);
    frame.vData = std::move(vData);
    return frame;
}

// The PGN fills bytes 5 to 7, where OnConnection looks for it in the connection frames it
// receives.
SCanFrame CJ1939Transport::AbortFrame(uint8_t ucSource, uint8_t ucDest, uint8_t ucReason, uint32_t ulPgn) const
{
    std::vector<uint8_t> vData{kAbort, ucReason, kUnused, kUnused, kUnused};
    CJ1939Id::PutPgn(vData, ulPgn);
    return ConnectionFrame(ucSource, ucDest, std::move(vData));
}

// Needs m_mutex, and no message under way. Announces the front message or, with an empty queue,
// clears m_bSending. 17 bytes of PGN 0xFEEC give the control byte, then 11 00 03 FF EC FE 00.
void CJ1939Transport::StartNext(std::vector<SCanFrame>& vOut)
{
    m_bSending = !m_dqTransmit.empty();
    if (!m_bSending) {
        return;
    }
    STransmit& tx = m_dqTransmit.front();
    const SMessage& message = tx.message;
    const bool bBroadcast = message.ucDest == CJ1939Id::kGlobal;
    std::vector<uint8_t> vData{bBroadcast ? kBam : kRts};
    PutSize(vData, message.vData.size());
    vData.push_back(static_cast<uint8_t>(tx.nPackets));
    vData.push_back(kUnused);  // RTS: no limit of packets per CTS
    CJ1939Id::PutPgn(vData, message.ulPgn);
    vOut.push_back(ConnectionFrame(message.ucSource, message.ucDest, std::move(vData)));
    tx.nNext = 1;
    // A broadcast needs no permission, so its timer paces the first packet; a connection waits up
    // to T3 for the receiver's CTS.
    ArmTransmit(bBroadcast ? m_times.ulBroadcastDelay : m_times.ulT3);
}

void CJ1939Transport::ArmTransmit(uint32_t ulMs)
{
    STransmit& tx = m_dqTransmit.front();
    m_scheduler.Remove(tx.ullTimer);
    // Each arming takes a new token. Remove may come too late for a callback that already waits
    // for m_mutex; with the old token it then does nothing.
    tx.ullToken = m_ullNextToken++;
    const uint64_t ullToken = tx.ullToken;
    const bool bBroadcast = tx.message.ucDest == CJ1939Id::kGlobal;
    std::weak_ptr<CJ1939Transport> pWeak = weak_from_this();
    tx.ullTimer = m_scheduler.AddOnce(ulMs * 1000, [pWeak, ullToken, bBroadcast] {
        if (std::shared_ptr<CJ1939Transport> pSelf = pWeak.lock()) {
            if (bBroadcast) {
                pSelf->OnBroadcastTimer(ullToken);
            } else {
                pSelf->OnTransmitTimeout(ullToken);
            }
        }
    });
}

void CJ1939Transport::ArmReceive(const SessionKey& key, SReceive& rx, uint32_t ulMs)
{
    m_scheduler.Remove(rx.ullTimer);
    rx.ullToken = m_ullNextToken++;
    const uint64_t ullToken = rx.ullToken;
    std::weak_ptr<CJ1939Transport> pWeak = weak_from_this();
    // The key is captured by value and looked up again later, since the transfer may have ended by
    // then.
    rx.ullTimer = m_scheduler.AddOnce(ulMs * 1000, [pWeak, key, ullToken] {
        if (std::shared_ptr<CJ1939Transport> pSelf = pWeak.lock()) {
            pSelf->OnReceiveTimeout(key, ullToken);
        }
    });
}

// nFirst has to be at least 1, as packets count from 1 and n - 1 would wrap for 0. For 17 bytes
// packet 3 starts at offset 14 and takes 3 bytes: 03, the data, then four times FF. Numbers beyond
// nPackets yield no frame.
std::vector<SCanFrame> CJ1939Transport::Packets(size_t nFirst, size_t nLast) const
{
    const STransmit& tx = m_dqTransmit.front();
    const std::vector<uint8_t>& vData = tx.message.vData;
    std::vector<SCanFrame> vFrames;
    for (size_t n = nFirst; n <= nLast && n <= tx.nPackets; ++n) {
        SCanFrame frame;
        frame.b29Bit = true;
        frame.ulId =
            CJ1939Id::Make(CJ1939Id::kPriorityTransport, CJ1939Id::kPgnTpData, tx.message.ucDest, tx.message.ucSource);
        frame.vData.assign(kFrameSize, kUnused);
        frame.vData[0] = static_cast<uint8_t>(n);
        const size_t nFrom = (n - 1) * kPacketSize;
        const size_t nCount = std::min(kPacketSize, vData.size() - nFrom);
        std::copy_n(vData.begin() + static_cast<std::ptrdiff_t>(nFrom), nCount, frame.vData.begin() + 1);
        vFrames.push_back(std::move(frame));
    }
    return vFrames;
}

void CJ1939Transport::FinishTransmit(bool bSent, std::vector<FnAfter>& vAfter, std::vector<SCanFrame>& vOut)
{
    // Moved out before the pop, which would destroy it; references to the front message are
    // invalid from here on.
    STransmit tx = std::move(m_dqTransmit.front());
    m_dqTransmit.pop_front();
    m_scheduler.Remove(tx.ullTimer);
    if (tx.fnDone) {
        FnDone fnDone = std::move(tx.fnDone);
        // Deferred until the lock is released, since fnDone may well call Transmit again.
        vAfter.push_back([fnDone, bSent] { fnDone(bSent); });
    }
    // The next announcement joins vOut, so it goes out before the finished message's fnDone runs.
    StartNext(vOut);
}

void CJ1939Transport::OnBroadcastTimer(uint64_t ullToken)
{
    std::vector<SCanFrame> vOut;
    std::vector<FnAfter> vAfter;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_bSending implies a non-empty queue, so front() may be read after that test.
        if (m_bStopped || !m_bSending || m_dqTransmit.front().ullToken != ullToken) {
            return;
        }
        STransmit& tx = m_dqTransmit.front();
        vOut = Packets(tx.nNext, tx.nNext);
        ++tx.nNext;
        // One packet goes out per tick. With three packets the third tick raises nNext to 4 and
        // finishes the message without a further wait.
        if (tx.nNext > tx.nPackets) {
            FinishTransmit(true, vAfter, vOut);
        } else {
            ArmTransmit(m_times.ulBroadcastDelay);
        }
    }
    Flush(vOut, vAfter);
}

void CJ1939Transport::OnTransmitTimeout(uint64_t ullToken)
{
    std::vector<SCanFrame> vOut;
    std::vector<FnAfter> vAfter;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopped || !m_bSending || m_dqTransmit.front().ullToken != ullToken) {
            return;
        }
        const SMessage& message = m_dqTransmit.front().message;
        // Built before FinishTransmit, which removes the message it reads from.
        vOut.push_back(AbortFrame(message.ucSource, message.ucDest, kAbortTimeout, message.ulPgn));
        FinishTransmit(false, vAfter, vOut);
    }
    Flush(vOut, vAfter);
}

void CJ1939Transport::OnReceiveTimeout(const SessionKey& key, uint64_t ullToken)
{
    std::vector<SCanFrame> vOut;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapReceive.find(key);
        if (m_bStopped || it == m_mapReceive.end() || it->second.ullToken != ullToken) {
            return;
        }
        // A broadcast has no partner to tell. For a connection the key is turned round: key.second
        // is our address and key.first the sender's.
        if (!it->second.bBroadcast) {
            vOut.push_back(AbortFrame(key.second, key.first, kAbortTimeout, it->second.ulPgn));
        }
        // The timer has just fired and needs no removal.
        m_mapReceive.erase(it);
    }
    Flush(vOut, {});
}

// True means that the frame belongs to the transport protocol, even if it was ignored, so the
// caller handles it no further.
bool CJ1939Transport::OnFrame(const SCanFrame& frame)
{
    if (!frame.b29Bit || frame.bFdFormat) {
        return false;
    }
    const uint32_t ulPgn = CJ1939Id::Pgn(frame.ulId);
    if (ulPgn != CJ1939Id::kPgnTpConnection && ulPgn != CJ1939Id::kPgnTpData) {
        return false;
    }
    std::vector<SCanFrame> vOut;
    std::vector<FnAfter> vAfter;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The handlers index up to byte 7 without further checks, which this length test allows.
        if (m_bStopped || frame.vData.size() != kFrameSize) {
            return true;
        }
        if (ulPgn == CJ1939Id::kPgnTpConnection) {
            OnConnection(frame, vOut, vAfter);
        } else {
            OnData(frame, vOut, vAfter);
        }
    }
    Flush(vOut, vAfter);
    return true;
}

void CJ1939Transport::OnConnection(const SCanFrame& frame, std::vector<SCanFrame>& vOut, std::vector<FnAfter>& vAfter)
{
    const std::vector<uint8_t>& vData = frame.vData;
    const uint8_t ucSource = CJ1939Id::Source(frame.ulId);
    const uint8_t ucDest = CJ1939Id::Destination(frame.ulId);
    const uint32_t ulPgn = CJ1939Id::GetPgn(&vData[5]);
    const uint8_t ucControl = vData[0];
    // CTS and EndOfMsgAck can only concern a message we send. An abort may concern either
    // direction: if it doesn't match the front message, it falls through to the receive side.
    if (ucControl == kCts || ucControl == kEndOfMsgAck || (ucControl == kAbort && m_bSending)) {
        // The receiver of our connection speaks.
        if (!m_bSending) {
            return;
        }
        STransmit& tx = m_dqTransmit.front();
        if (tx.message.ucDest != ucSource || tx.message.ucSource != ucDest || tx.message.ulPgn != ulPgn ||
            tx.message.ucDest == CJ1939Id::kGlobal) {
            if (ucControl != kAbort) {
                return;
            }
        } else if (ucControl == kCts) {
            // A CTS for zero packets keeps the connection open while the receiver isn't ready; T4
            // limits the wait for the next one.
            if (vData[1] == 0) {
                ArmTransmit(m_times.ulT4);  // held
                return;
            }
            // The receiver picks the start, so it can ask for packets again. With three packets, a
            // CTS for 10 from packet 2 is cut to packets 2 and 3; a start of 0 is taken as 1.
            const size_t nFirst = std::max<size_t>(vData[2], 1);
            const size_t nLast = std::min<size_t>(nFirst + vData[1] - 1, tx.nPackets);
            std::vector<SCanFrame> vPackets = Packets(nFirst, nLast);
            vOut.insert(vOut.end(), vPackets.begin(), vPackets.end());
            tx.nNext = nLast + 1;
            ArmTransmit(m_times.ulT3);
            return;
        } else {
            // EndOfMsgAck reports success to fnDone, an abort failure.
            FinishTransmit(ucControl == kEndOfMsgAck, vAfter, vOut);
            return;
        }
    }
    const SessionKey key(ucSource, ucDest);
    // The sender gave up: the part received so far is dropped and nothing is answered.
    if (ucControl == kAbort) {
        auto it = m_mapReceive.find(key);
        if (it != m_mapReceive.end()) {
            m_scheduler.Remove(it->second.ullTimer);
            m_mapReceive.erase(it);
        }
        return;
    }
    const bool bBroadcast = ucControl == kBam && ucDest == CJ1939Id::kGlobal;
    // fnOwns runs with m_mutex held, so it must not call back into this transport.
    const bool bConnection =
        ucControl == kRts && ucDest != CJ1939Id::kGlobal && m_hooks.fnOwns && m_hooks.fnOwns(ucDest);
    if (!bBroadcast && !bConnection) {
        return;
    }
    const size_t nSize = static_cast<size_t>(vData[1]) | (static_cast<size_t>(vData[2]) << 8);
    const size_t nPackets = vData[3];
    // The announced count has to fit the size: 17 bytes with 3 packets pass, with 4 they don't. A
    // bad RTS is answered with an abort, a bad broadcast is ignored, and a transfer already
    // running under this key goes on.
    if (nSize <= kFrameSize || nSize > kMaxLength || nPackets != PacketsOf(nSize)) {
        if (bConnection) {
            vOut.push_back(AbortFrame(ucDest, ucSource, kAbortBusy, ulPgn));
        }
        return;
    }
    auto itOld = m_mapReceive.find(key);
    if (itOld != m_mapReceive.end()) {
        m_scheduler.Remove(itOld->second.ullTimer);  // a new announcement replaces the old transfer
    }
    SReceive& rx = m_mapReceive[key];
    rx = SReceive();
    rx.ulPgn = ulPgn;
    rx.ucPriority = CJ1939Id::Priority(frame.ulId);
    rx.nSize = nSize;
    rx.nPackets = nPackets;
    rx.bBroadcast = bBroadcast;
    rx.vData.reserve(nPackets * kPacketSize);
    if (bBroadcast) {
        ArmReceive(key, rx, m_times.ulT1);
        return;
    }
    // Zero in byte 4 is taken as no limit from the sender; otherwise the smaller of both limits
    // sets the first window.
    const size_t nLimit = vData[4] == 0 ? kReceiveBlock : std::min<size_t>(vData[4], kReceiveBlock);
    // nWindowEnd is the number of the last packet the sender may send before our next CTS, not a
    // count.
    rx.nWindowEnd = std::min(nPackets, nLimit);
    std::vector<uint8_t> vCts{kCts, static_cast<uint8_t>(rx.nWindowEnd), 1, kUnused, kUnused};
    CJ1939Id::PutPgn(vCts, ulPgn);
    vOut.push_back(ConnectionFrame(ucDest, ucSource, std::move(vCts)));
    ArmReceive(key, rx, m_times.ulT2);
}

void CJ1939Transport::OnData(const SCanFrame& frame, std::vector<SCanFrame>& vOut, std::vector<FnAfter>& vAfter)
{
    const SessionKey key(CJ1939Id::Source(frame.ulId), CJ1939Id::Destination(frame.ulId));
    auto it = m_mapReceive.find(key);
    if (it == m_mapReceive.end()) {
        return;
    }
    SReceive& rx = it->second;
    const size_t nSequence = frame.vData[0];
    // Packets are taken strictly in order, so a gap, a repeated packet or one beyond the granted
    // window ends the transfer. A connection gets an abort, a broadcast is dropped silently.
    if (nSequence != rx.nNext || (!rx.bBroadcast && nSequence > rx.nWindowEnd)) {
        if (!rx.bBroadcast) {
            vOut.push_back(AbortFrame(key.second, key.first, kAbortBadSequence, rx.ulPgn));
        }
        m_scheduler.Remove(rx.ullTimer);
        m_mapReceive.erase(it);
        return;
    }
    // Padding is stored too and cut off at the end: three packets bring 21 bytes, of which 17 are
    // kept.
    rx.vData.insert(rx.vData.end(), frame.vData.begin() + 1, frame.vData.end());
    ++rx.nNext;
    if (rx.nNext <= rx.nPackets) {
        // The window is used up but packets remain, so the sender waits for another CTS. With a
        // block of 16 and 20 packets, packet 16 triggers a grant of 4 from packet 17.
        if (!rx.bBroadcast && nSequence == rx.nWindowEnd) {
            rx.nWindowEnd = std::min(rx.nPackets, nSequence + kReceiveBlock);
            std::vector<uint8_t> vCts{kCts, static_cast<uint8_t>(rx.nWindowEnd - nSequence),
                                      static_cast<uint8_t>(rx.nNext), kUnused, kUnused};
            CJ1939Id::PutPgn(vCts, rx.ulPgn);
            vOut.push_back(ConnectionFrame(key.second, key.first, std::move(vCts)));
            ArmReceive(key, rx, m_times.ulT2);
        } else {
            // Within a window, or in a broadcast, T1 limits the gap to the next packet.
            ArmReceive(key, rx, m_times.ulT1);
        }
        return;
    }
    // Filled before the erase below, as rx refers to the map entry.
    SMessage message;
    message.ucPriority = rx.ucPriority;
    message.ulPgn = rx.ulPgn;
    message.ucSource = key.first;
    message.ucDest = key.second;
    message.vData.assign(rx.vData.begin(), rx.vData.begin() + static_cast<std::ptrdiff_t>(rx.nSize));
    if (!rx.bBroadcast) {
        std::vector<uint8_t> vAck{kEndOfMsgAck};
        PutSize(vAck, rx.nSize);
        vAck.push_back(static_cast<uint8_t>(rx.nPackets));
        vAck.push_back(kUnused);
        CJ1939Id::PutPgn(vAck, rx.ulPgn);
        vOut.push_back(ConnectionFrame(key.second, key.first, std::move(vAck)));
    }
    m_scheduler.Remove(rx.ullTimer);
    m_mapReceive.erase(it);
    if (m_hooks.fnMessage) {
        // The lambda owns copies of hook and message, so it doesn't depend on the erased entry.
        // Flush runs it after the EndOfMsgAck has been sent.
        auto fnMessage = m_hooks.fnMessage;
        vAfter.push_back([fnMessage, message] { fnMessage(message); });
    }
}

// Call without m_mutex: the hooks and callbacks may enter this object again, and the mutex isn't
// recursive.
void CJ1939Transport::Flush(const std::vector<SCanFrame>& vOut, const std::vector<FnAfter>& vAfter)
{
    // The frames first: a message is confirmed once its last packet is out.
    if (m_hooks.fnSend) {
        for (const SCanFrame& frame : vOut) {
            m_hooks.fnSend(frame);
        }
    }
    for (const FnAfter& fnAfter : vAfter) {
        fnAfter();
    }
}

}  // namespace kvxsim
