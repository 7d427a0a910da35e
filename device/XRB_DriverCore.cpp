/*
 * Runs the adapter connection for many sending threads and one receive thread. A sender fills the
 * slot of its sequence number, writes one frame under m_txLock and, depending on the request,
 * waits on the slot's event. The receive thread turns the byte stream into messages, completes the
 * slot a reply belongs to, and passes events and the adapter's own requests to the callback.
 * m_slotLock guards the slots and m_countLock the number of unanswered no-wait requests; where
 * both are held, m_slotLock is taken first. Handlers and the callback run with neither held, so
 * they may send requests themselves.
 */
#include "device/XRB_DriverCore.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "device/XRB_EventAssembler.h"
#include "device/XRB_FrameParser.h"
#include "device/XRB_TransferService.h"
#include "platform/Event.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {
const char kTextSizeMismatch[] = "Packet Size and Data Size don't match";
constexpr size_t kReceiveChunk = 4096;
// While the connection is idle, the receive loop looks at its stop flags at this interval.
constexpr uint32_t kReceivePollMs = 100;

// Receive events from these excluded ids are not handed to the callback, and neither are their
// write replies that carry a sequence number.
bool IsServerSource(uint8_t ucSourceId)
{
    return ucSourceId != 0 && ucSourceId != XRB_SYSTEM_MANAGER_ID && ucSourceId != 0xFF;
}
}  // namespace

bool XRB_DriverCore::SendUnsolicited(uint8_t ucCommand, uint8_t ucDestId, const uint8_t* pData, uint16_t usLength)
{
    if (!IsOpen() || (usLength != 0 && pData == nullptr) || usLength > m_usAnswerCapacity) {
        return false;
    }
    // Sequence 0 marks a message that belongs to no request: no slot is touched and no reply is
    // awaited.
    return SendMessage(ucCommand, 0, ucDestId, pData, usLength) == XRB_RESULT::OK;
}

XRB_DriverCore::XRB_DriverCore() : m_pAssembler(new XRB_EventAssembler()), m_pTransfers(new XRB_TransferService())
{
    for (auto& pEvent : m_slotEvents) {
        pEvent.reset(new plat::CEvent(true, true));
    }
}

// Runs when the owner has released it and the receive thread (if any) has
// let go of it too, possibly on that thread: nothing is left to wait for.
XRB_DriverCore::~XRB_DriverCore()
{
    m_pAssembler->Clear();
}

void XRB_DriverCore::Release()
{
    if (m_bOpen.load()) {
        Close();
    }
    if (m_pThread && m_pThread->IsRunning()) {
        // Close could not collect it: it is abandoned (CThread::Join) and
        // keeps this object alive until it ends.
        m_bStop.store(true);
        m_pThread->RequestStop();
        if (m_pSocket) {
            m_pSocket->Shutdown();
        }
    }
    // From here on nothing is called back. When the gate is busy the thread
    // is inside a call now (possibly this very call, from the callback) and
    // sees the flag before its next one.
    std::unique_lock<std::mutex> gate(m_callGate, std::defer_lock);
    // The receive thread can arrive here from inside a callback and then already owns the gate.
    // Trying to lock a std::mutex its own thread holds is undefined, so that thread skips the
    // attempt.
    if (std::this_thread::get_id() != m_receiveThreadId.load()) {
        gate.try_lock();
    }
    m_bOwnerGone.store(true);
}

// pMessage must have room for the header and usLength bytes. With 10 data bytes the message length
// becomes 16.
void XRB_DriverCore::BuildHeader(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucDestId, uint16_t usLength,
                                 const uint8_t* pData, uint8_t* pMessage, uint16_t* pusMessageLength) const
{
    XRB_MessageHeader header;
    header.u1_XRB_Command = ucCommand;
    header.u1_Sequence = ucSequence;
    header.u1_Source_Id = m_ucClientId.load();
    header.u1_Dest_Id = ucDestId;
    header.u2_Input_Size = usLength;
    XRB_EncodeHeader(header, pMessage);
    if (usLength != 0 && pData != nullptr) {
        std::memcpy(pMessage + XRB_HEADER_SIZE, pData, usLength);
    }
    if (pusMessageLength != nullptr) {
        *pusMessageLength = static_cast<uint16_t>(usLength + XRB_HEADER_SIZE);
    }
}

// Connects first, then prepares locks, buffers, parser and slots, and starts the thread last,
// because the thread uses all of these from its first read on. Bad arguments are refused before
// anything is changed.
XRB_RESULT XRB_DriverCore::Open(XRB_RX_CALLBACK pfnCallback, void* pUserData, uint16_t usPort,
                                uint16_t usAnswerCapacity, uint16_t usReceiveCapacity)
{
    if (pfnCallback == nullptr || usAnswerCapacity == 0 || usAnswerCapacity > XRB_MAX_CAPACITY ||
        usReceiveCapacity == 0 || usReceiveCapacity > XRB_MAX_CAPACITY) {
        return XRB_RESULT::ERR_ARGUMENT;
    }
    // A thread that Close could not collect still works with this object's buffers and socket, so
    // no second connection is set up over them.
    if (m_bOpen.load() || (m_pThread && m_pThread->IsRunning())) {
        return XRB_RESULT::ERR_THREAD;
    }
    m_pfnCallback = pfnCallback;
    m_pUserData = pUserData;

    // Connect, retrying for a second while the adapter side comes up.
    const uint32_t ulStart = plat::GetTickCount();
    std::unique_ptr<plat::CTcpSocket> pSocket;
    for (;;) {
        plat::SleepMs(1);
        pSocket.reset(new plat::CTcpSocket());
        if (pSocket->Connect("127.0.0.1", usPort, kConnectTimeoutMs)) {
            break;
        }
        pSocket->Close();
        // The time is looked at only after an attempt, so at least one attempt is made, and one
        // begun just inside the limit may end after it.
        if (plat::GetTickCount() - ulStart >= kConnectTimeoutMs) {
            m_pfnCallback = nullptr;
            m_pUserData = nullptr;
            return XRB_RESULT::ERR_TIMEOUT;
        }
    }
    m_pSocket = std::move(pSocket);

    m_sequenceLock.Create();
    m_countLock.Create();
    m_txLock.Create();

    m_usAnswerCapacity = usAnswerCapacity;
    m_usReceiveCapacity = usReceiveCapacity;
    m_answer.assign(usAnswerCapacity, 0);
    // Sized once for the largest permitted message with its header and frame bytes, so that
    // sending needs no allocation.
    m_txFrame.assign(static_cast<size_t>(usAnswerCapacity) + XRB_HEADER_SIZE + XRB_FRAME_OVERHEAD, 0);
    m_rxChunk.assign(kReceiveChunk, 0);
    // A new parser for each connection: half a message left from an earlier one cannot be joined
    // to the first bytes of this one.
    m_pParser.reset(new XRB_FrameParser(XRB_START_ADAPTER, static_cast<uint16_t>(usReceiveCapacity + XRB_HEADER_SIZE)));
    m_pTransfers->Clear();

    {
        std::lock_guard<std::mutex> lock(m_slotLock);
        for (size_t i = 0; i < m_slots.size(); ++i) {
            m_slots[i] = XRB_REQUEST_SLOT{};
            // Events rest in the set state; Transact resets the one it takes before it sends.
            m_slotEvents[i]->Set();
        }
    }
    m_ulOutstanding = 0;
    // Both flags are raised before the thread starts, because the callback may send as soon as the
    // first message arrives and Transact refuses while either flag is false.
    m_bConnected.store(true);
    m_bOpen.store(true);

    m_pThread.reset(new plat::CThread());
    // The flag may still be set from the last Close, and the receive loop would then end at once.
    m_bStop.store(false);
    // The thread holds this object for as long as it runs.
    std::shared_ptr<XRB_DriverCore> pSelf = shared_from_this();
    if (!m_pThread->Start([pSelf](plat::CThread& self) { pSelf->ReceiveLoop(self); })) {
        m_bOpen.store(false);
        m_bConnected.store(false);
        ReleaseResources();
        return XRB_RESULT::ERR_THREAD;
    }
    return XRB_RESULT::OK;
}

// Call it only when no receive thread runs: the parser, the callback pointer and the locks dropped
// here are used by that thread without a further check.
void XRB_DriverCore::ReleaseResources()
{
    if (m_pSocket) {
        m_pSocket->Shutdown();
        m_pSocket->Close();
    }
    m_sequenceLock.Destroy();
    m_countLock.Destroy();
    m_txLock.Destroy();
    m_pfnCallback = nullptr;
    m_pUserData = nullptr;
    m_pParser.reset();
}

XRB_RESULT XRB_DriverCore::Close()
{
    if (!m_bOpen.load()) {
        return XRB_RESULT::ERR_NOT_OPEN;
    }
    // Raised before the socket is shut down, so that the receive loop takes its failing read for a
    // requested stop and does not report a lost connection.
    m_bStop.store(true);
    if (m_pThread) {
        m_pThread->RequestStop();
    }
    if (m_pSocket) {
        m_pSocket->Shutdown();
    }
    // A thread that an earlier Close had to leave is only looked at again.
    if (m_pThread && !m_pThread->Join(m_pThread->IsAbandoned() ? 0 : kCloseTimeoutMs)) {
        // Nothing is released, since the thread may still use it. m_bOpen stays true, so Close can
        // be called again later and Open is refused until one succeeds.
        return XRB_RESULT::ERR_CLOSE_THREAD;
    }
    m_bOpen.store(false);
    m_bConnected.store(false);
    ReleaseResources();
    m_pSocket.reset();
    m_pThread.reset();
    return XRB_RESULT::OK;
}

uint32_t XRB_DriverCore::OutstandingNoWait()
{
    std::lock_guard<plat::CTimedMutex> lock(m_countLock.Native());
    return m_ulOutstanding;
}

// ---------------------------------------------------------------------------
// Sending

XRB_RESULT XRB_DriverCore::SendTxFrameLocked(uint16_t usMessageLength)
{
    // The caller holds m_txLock: the frame buffer and the socket's write side
    // are shared by every sending thread.
    if (!m_pSocket) {
        return XRB_RESULT::ERR_SEND;
    }
    // The message already lies at offset 3; the start byte, the big-endian length and the checksum
    // are put around it. For a 16-byte message, 19 bytes are summed, the checksum goes to index 19
    // and 20 bytes are sent.
    const size_t nSummed = 3u + usMessageLength;
    m_txFrame[0] = XRB_START_HOST;
    XRB_PutBE16(usMessageLength, &m_txFrame[1]);
    m_txFrame[nSummed] = XRB_FrameParser::Checksum(m_txFrame.data(), nSummed);
    return m_pSocket->SendAll(m_txFrame.data(), nSummed + 1) ? XRB_RESULT::OK : XRB_RESULT::ERR_SEND;
}

XRB_RESULT XRB_DriverCore::SendFrame(const uint8_t* pMessage, uint16_t usLength)
{
    if (pMessage == nullptr || !m_txLock.Lock(kLockTimeoutMs)) {
        return XRB_RESULT::ERR_SEND;
    }
    XRB_RESULT eResult = XRB_RESULT::ERR_SEND;
    // The message comes ready-made from the caller, so it is measured against the frame buffer
    // here; one that is too long answers ERR_SEND.
    if (static_cast<size_t>(usLength) + XRB_FRAME_OVERHEAD <= m_txFrame.size()) {
        std::memcpy(m_txFrame.data() + 3, pMessage, usLength);
        eResult = SendTxFrameLocked(usLength);
    }
    m_txLock.Unlock();
    return eResult;
}

XRB_RESULT XRB_DriverCore::SendMessage(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucDestId, const uint8_t* pData,
                                       uint16_t usLength, uint8_t ucFirstByteMask)
{
    if (usLength > m_usAnswerCapacity) {
        return XRB_RESULT::ERR_ARGUMENT;
    }
    if (!m_txLock.Lock(kLockTimeoutMs)) {
        return XRB_RESULT::ERR_TIMEOUT;
    }
    // Header and data are built straight in the shared frame buffer, which is why the lock is
    // taken before this and kept until the socket has the whole frame.
    uint8_t* pMessage = m_txFrame.data() + 3;
    uint16_t usMessage = 0;
    BuildHeader(ucCommand, ucSequence, ucDestId, usLength, pData, pMessage, &usMessage);
    if (usLength != 0) {
        // The mask changes the copy in the frame and not the caller's data. With a mask of 0x7F a
        // first byte of 0x81 goes out as 0x01; 0xFF leaves it alone.
        pMessage[XRB_HEADER_SIZE] &= ucFirstByteMask;
    }
    const XRB_RESULT eResult = SendTxFrameLocked(usMessage);
    m_txLock.Unlock();
    return eResult;
}

// The caller holds m_slotLock. The slot's mark is cleared first, so one request lowers the count
// at most once, whether its reply, a failed send, a time-out or a new user of the slot gets here
// first.
void XRB_DriverCore::SettleNoWait(XRB_REQUEST_SLOT& slot)
{
    if (!slot.bNoWait) {
        return;
    }
    slot.bNoWait = false;
    if (m_countLock.Lock(kLockTimeoutMs)) {
        if (m_ulOutstanding != 0) {
            --m_ulOutstanding;
        }
        m_countLock.Unlock();
    }
    m_countChanged.notify_all();
}

// The caller holds m_slotLock. HandleResponse writes through these pointers only under the same
// lock, so once this has run the caller's buffers may go out of scope.
void XRB_DriverCore::DetachCaller(XRB_REQUEST_SLOT& slot)
{
    slot.pReply = nullptr;
    slot.pusReplyLength = nullptr;
    slot.usReplyCapacity = 0;
}

// Ends in one of four ways. Without bWait, the request uses slot 0 and returns once sent. With a
// handler, it returns once sent and the reply goes to the handler. With time-out 0, it returns
// when fewer than kMaxOutstanding requests are unanswered. Otherwise it waits on the slot's event,
// except on the receive thread, which would be waiting for a reply that only it can read.
XRB_RESULT XRB_DriverCore::Transact(const XRB_OUTGOING& request, uint8_t* pReply, uint16_t* pusReplyLength,
                                    uint16_t usTimeoutMs, bool bWait, XRB_REPLY_HANDLER* pfnDone)
{
    if (!m_bConnected.load() || !m_bOpen.load()) {
        return XRB_RESULT::ERR_DISCONNECTED;
    }
    if ((request.usLength != 0 && request.pData == nullptr) || request.usLength > m_usAnswerCapacity) {
        return XRB_RESULT::ERR_ARGUMENT;
    }
    const bool bOnReceiveThread = std::this_thread::get_id() == m_receiveThreadId.load();
    const bool bNotify = pfnDone != nullptr;
    const bool bNoWait = bWait && usTimeoutMs == 0 && !bNotify;
    // Whether the caller stays for the reply (and its buffer may be filled).
    const bool bCallerWaits = bWait && !bNoWait && !bOnReceiveThread && !bNotify;

    uint8_t ucSequence = 0;
    if (bWait) {
        if (!m_sequenceLock.Lock(kLockTimeoutMs)) {
            return XRB_RESULT::ERR_TIMEOUT;
        }
        // Numbers run from 1 to 255 and start again at 1, since 0 means that no reply is matched.
        // A slot is therefore taken again after 255 numbered requests, even if its old request is
        // still unanswered.
        ++m_ucLastSequence;
        if (m_ucLastSequence == 0) {
            m_ucLastSequence = 1;
        }
        ucSequence = m_ucLastSequence;
        m_sequenceLock.Unlock();
    }

    XRB_REPLY_HANDLER fnDisplaced;  // a handler whose slot this request takes
    {
        std::unique_lock<std::mutex> lock(m_slotLock);
        // Checked again under the slot lock, because DeviceDisconnected completes the slots and
        // clears this flag while holding it. A request cannot enter a slot after that sweep and
        // wait for a reply that will not come.
        if (!m_bConnected.load()) {
            return XRB_RESULT::ERR_DISCONNECTED;
        }
        XRB_REQUEST_SLOT& slot = m_slots[ucSequence];
        // Only moved out here and called after the lock is released: the handler may send a
        // request, which needs m_slotLock again.
        fnDisplaced = std::move(slot.fnDone);
        slot.fnDone = nullptr;
        if (bNotify) {
            slot.fnDone = std::move(*pfnDone);
        }
        // A no-wait request that still holds this slot will never be matched
        // now: it no longer counts as outstanding.
        SettleNoWait(slot);
        slot.ucExpected = bWait ? request.ucResponse : 0;
        slot.ucCompleted = 0;
        slot.bReplyIsTraffic = request.bReplyIsTraffic;
        DetachCaller(slot);
        if (bCallerWaits && pReply != nullptr && pusReplyLength != nullptr) {
            slot.pReply = pReply;
            slot.pusReplyLength = pusReplyLength;
            // Read as the capacity now, because the receive thread later writes the reply's length
            // to the same place.
            slot.usReplyCapacity = *pusReplyLength;
        }
        // Reset before the send: a reply that arrives before the caller begins to wait leaves the
        // event set and is not missed.
        m_slotEvents[ucSequence]->Reset();
        if (bNoWait) {
            // Counted before it is sent, so that its reply always finds it.
            if (!m_countLock.Lock(kLockTimeoutMs)) {
                return XRB_RESULT::ERR_TIMEOUT;
            }
            slot.bNoWait = true;
            ++m_ulOutstanding;
            m_countLock.Unlock();
        }
    }
    if (fnDisplaced) {
        // Runs on this sender's thread, not on the receive thread.
        fnDisplaced(XRB_RESULT::ERR_TIMEOUT, nullptr, 0);
    }

    const XRB_RESULT eSent = SendMessage(request.ucRequest, ucSequence, request.ucDestId, request.pData,
                                         request.usLength, request.ucFirstByteMask);
    if (eSent != XRB_RESULT::OK) {
        std::lock_guard<std::mutex> lock(m_slotLock);
        XRB_REQUEST_SLOT& slot = m_slots[ucSequence];
        SettleNoWait(slot);
        DetachCaller(slot);
        // The handler is dropped without a call, as the returned result already tells the caller
        // of the failure.
        slot.fnDone = nullptr;
        return eSent;
    }
    if (!bWait || bNotify) {
        return XRB_RESULT::OK;
    }
    if (bOnReceiveThread) {
        if (pusReplyLength != nullptr) {
            *pusReplyLength = 0;
        }
        return XRB_RESULT::OK;
    }

    XRB_RESULT eResult = XRB_RESULT::OK;
    if (bNoWait) {
        eResult = WaitNoWaitPlace(ucSequence);
    } else {
        // The wait's own result is not used. ucCompleted, read under the lock below, decides, so a
        // reply that lands just after the time-out still counts.
        m_slotEvents[ucSequence]->Wait(usTimeoutMs);
    }

    std::lock_guard<std::mutex> lock(m_slotLock);
    XRB_REQUEST_SLOT& slot = m_slots[ucSequence];
    if (!bNoWait && slot.ucCompleted == 0) {
        eResult = XRB_RESULT::ERR_TIMEOUT;
    }
    // The caller leaves now: a reply that comes later goes nowhere.
    DetachCaller(slot);
    // Whoever completed the slot may have overwritten ucExpected to record the outcome:
    // HandleResponse puts the error reply's code there, DeviceDisconnected the disconnect code. It
    // no longer has to be what the request asked for.
    if (slot.ucCompleted != 0 && slot.ucExpected == XRB_ERROR_REPLY) {
        return XRB_RESULT::ERR_DEVICE;
    }
    if (slot.ucCompleted != 0 && slot.ucExpected == XRB_DEVICE_DISCONNECTED) {
        return XRB_RESULT::ERR_DISCONNECTED;
    }
    return eResult;
}

// The request is already sent and counted, so the sender that brings the count up to the limit is
// the first to wait. With a limit of 10, the ninth returns at once and the tenth waits until the
// count is back at 9, the connection is lost or the time runs out.
XRB_RESULT XRB_DriverCore::WaitNoWaitPlace(uint8_t ucSequence)
{
    std::unique_lock<plat::CTimedMutex> countLock(m_countLock.Native(), std::defer_lock);
    if (!countLock.try_lock_for(std::chrono::milliseconds(kLockTimeoutMs))) {
        return XRB_RESULT::ERR_TIMEOUT;
    }
    const bool bPlace = m_countChanged.wait_for(countLock, std::chrono::milliseconds(kOutstandingWaitMs), [this]() {
        return m_ulOutstanding < kMaxOutstanding || !m_bConnected.load();
    });
    // Released before m_slotLock is taken, because other paths take m_countLock while holding
    // m_slotLock and the reverse order could deadlock. SettleNoWait also locks the count itself.
    countLock.unlock();
    if (bPlace) {
        return XRB_RESULT::OK;
    }
    // No place within the bound: withdraw this request from the count (its
    // reply, should it come, then lowers nothing) and report the time-out.
    std::lock_guard<std::mutex> lock(m_slotLock);
    SettleNoWait(m_slots[ucSequence]);
    return XRB_RESULT::ERR_TIMEOUT;
}

XRB_RESULT XRB_DriverCore::AnswerDeviceRequest(uint8_t ucRequest, uint8_t ucDestId, uint16_t usLength,
                                               const uint8_t* pData)
{
    uint8_t ucResponse = 0;
    if (!XRB_ResponseOf(ucRequest, ucResponse)) {
        return XRB_RESULT::ERR_NO_RESPONSE_CMD;
    }
    // The sequence number is that of the last message received, so the answer fits its request
    // only while that request is still being handled.
    return SendMessage(ucResponse, m_lastHeader.u1_Sequence, ucDestId, pData, usLength);
}

// ---------------------------------------------------------------------------
// Receiving

bool XRB_DriverCore::CallOut(const std::function<void()>& fnCall)
{
    std::lock_guard<std::mutex> gate(m_callGate);
    if (m_bOwnerGone.load()) {
        return false;
    }
    fnCall();
    return true;
}

bool XRB_DriverCore::CallBack(uint8_t ucCommand, uint8_t ucSourceId, uint8_t* pData, uint16_t usLength,
                              uint8_t* pAnswer, uint16_t* pusAnswerLength)
{
    // A missing callback, and one held back because the owner has gone, both answer false, the
    // same as a refusal by the callback.
    if (m_pfnCallback == nullptr) {
        return false;
    }
    bool bResult = false;
    CallOut([&]() {
        bResult = m_pfnCallback(m_pUserData, ucCommand, ucSourceId, pData, usLength, pAnswer, pusAnswerLength);
    });
    return bResult;
}

bool XRB_DriverCore::CallBackForAnswer(uint8_t ucCommand, uint8_t ucSourceId, uint8_t* pData, uint16_t usLength,
                                       uint8_t* pAnswer, uint16_t* pusAnswerLength)
{
    if (CallBack(ucCommand, ucSourceId, pData, usLength, pAnswer, pusAnswerLength)) {
        return true;
    }
    // The receive callback's refusal carries no data, whatever it left in
    // the answer buffer.
    *pusAnswerLength = 0;
    return false;
}

void XRB_DriverCore::ReceiveLoop(plat::CThread& self)
{
    // Lets Transact and Release recognise calls made from inside a callback.
    m_receiveThreadId.store(std::this_thread::get_id());
    const auto sink = [this](uint8_t* pMessage, uint16_t usLength) { ProcessMessage(pMessage, usLength); };
    while (!self.StopRequested() && !m_bStop.load()) {
        const int iRead = m_pSocket->Recv(m_rxChunk.data(), m_rxChunk.size(), kReceivePollMs);
        if (iRead > 0) {
            // TCP keeps no message boundaries: a read may end in the middle of a message, so the
            // parser carries its state from one chunk to the next.
            m_pParser->Feed(m_rxChunk.data(), static_cast<size_t>(iRead), sink);
        } else if (iRead == plat::CTcpSocket::kRecvTimeout) {
            continue;
        } else {
            // The adapter closed the connection (or it failed): nothing more
            // will come. Unless Close is under way this is the adapter's
            // disconnect; the thread ends and Close collects it.
            m_pParser->Reset();
            if (!self.StopRequested() && !m_bStop.load()) {
                ConnectionLost();
            }
            break;
        }
    }
    // A thread id can be given out again after its thread has ended; a stale one here could make
    // another sender leave without waiting for its reply.
    m_receiveThreadId.store(std::thread::id());
}

void XRB_DriverCore::ProcessMessage(uint8_t* pMessage, uint16_t usLength)
{
    if (m_bStop.load()) {
        return;
    }
    // A message shorter than its header is read as far as it goes.
    uint8_t aucHead[XRB_HEADER_SIZE] = {};
    std::memcpy(aucHead, pMessage, std::min<size_t>(usLength, XRB_HEADER_SIZE));
    m_lastHeader = XRB_DecodeHeader(aucHead);
    const XRB_MessageHeader& header = m_lastHeader;
    // The declared size must match exactly: a header that says 10 needs 16 bytes in all, and 15 or
    // 17 are reported to the callback as an error reply. Its data are the text above with the
    // closing zero, copied because the callback takes a writable pointer.
    if (usLength < XRB_HEADER_SIZE || static_cast<uint32_t>(header.u2_Input_Size) + XRB_HEADER_SIZE != usLength) {
        uint8_t aucText[sizeof(kTextSizeMismatch)];
        std::memcpy(aucText, kTextSizeMismatch, sizeof(kTextSizeMismatch));
        CallBack(XRB_ERROR_REPLY, header.u1_Source_Id, aucText, static_cast<uint16_t>(sizeof(aucText)), nullptr,
                 nullptr);
        return;
    }
    // Kept in members for HandleSegmentedTransfer, which takes no arguments. They point into this
    // message and are cleared before it goes away.
    m_pRxData = pMessage + XRB_HEADER_SIZE;
    m_usRxDataLength = header.u2_Input_Size;

    // The command and the sequence number choose the route: a non-request with a number completes
    // a slot, one without is an event, and a request from the adapter is served and may be
    // answered.
    if (!XRB_IsRequest(header.u1_XRB_Command)) {
        if (header.u1_Sequence != 0) {
            HandleResponse(m_pRxData);
        } else {
            HandleUnsolicited(m_pRxData);
        }
    } else {
        HandleDeviceRequest(m_pRxData);
    }
    m_pRxData = nullptr;
    m_usRxDataLength = 0;
}

void XRB_DriverCore::HandleResponse(uint8_t* pData)
{
    const XRB_MessageHeader header = m_lastHeader;
    // A reply addressed to another client id must not complete a slot here, even if the sequence
    // number fits.
    if (header.u1_Dest_Id != m_ucClientId.load()) {
        return;
    }
    const uint8_t ucCommand = header.u1_XRB_Command;
    XRB_REPLY_HANDLER fnDone;
    XRB_RESULT eDoneResult = XRB_RESULT::OK;
    bool bTraffic = true;
    {
        std::lock_guard<std::mutex> lock(m_slotLock);
        XRB_REQUEST_SLOT& slot = m_slots[header.u1_Sequence];
        // An error reply ends the request whatever answer it expected. Moving the handler out
        // under the lock ensures that it is called once, even if a second reply with this number
        // follows.
        if (ucCommand == slot.ucExpected || ucCommand == XRB_ERROR_REPLY) {
            fnDone = std::move(slot.fnDone);
            slot.fnDone = nullptr;
            eDoneResult =
                ucCommand == slot.ucExpected && ucCommand != XRB_ERROR_REPLY ? XRB_RESULT::OK : XRB_RESULT::ERR_DEVICE;
        }
        if (ucCommand == slot.ucExpected) {
            slot.ucCompleted = 1;
            bTraffic = slot.bReplyIsTraffic;
            if (slot.pReply != nullptr && slot.pusReplyLength != nullptr) {
                // A reply of 20 bytes for a buffer of 8 copies 8 bytes and reports 8.
                const uint16_t usCopy = std::min(header.u2_Input_Size, slot.usReplyCapacity);
                if (usCopy != 0) {
                    std::memcpy(slot.pReply, pData, usCopy);
                }
                *slot.pusReplyLength = usCopy;
            }
            SettleNoWait(slot);
            m_slotEvents[header.u1_Sequence]->Set();
        } else if (ucCommand == XRB_ERROR_REPLY) {
            slot.ucExpected = XRB_ERROR_REPLY;
            slot.ucCompleted = 1;
            SettleNoWait(slot);
            m_slotEvents[header.u1_Sequence]->Set();
        }
    }
    // Called without m_slotLock, so that the handler may send the next request. The data lie in
    // the received message and are valid only during the call.
    if (fnDone) {
        CallOut([&]() { fnDone(eDoneResult, pData, header.u2_Input_Size); });
    }
    // A reply can go to the callback as well as to its slot: write replies and receive events of a
    // server do, unless the request marked its reply as no traffic. Error replies go there in
    // every case.
    const bool bServerTraffic = (ucCommand == XRB_WRITE_RESPONSE || ucCommand == XRB_RECEIVE_EVENT) &&
                                IsServerSource(header.u1_Source_Id) && bTraffic;
    if (bServerTraffic || ucCommand == XRB_ERROR_REPLY) {
        CallBack(ucCommand, header.u1_Source_Id, pData, header.u2_Input_Size, nullptr, nullptr);
    }
}

// Completes every slot with the disconnect code, so that waiting callers wake and answer
// ERR_DISCONNECTED. Handlers are gathered under the lock and called after it is released, since
// they may call back into Transact.
void XRB_DriverCore::DeviceDisconnected()
{
    std::vector<XRB_REPLY_HANDLER> handlers;
    std::unique_lock<std::mutex> lock(m_slotLock);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        XRB_REQUEST_SLOT& slot = m_slots[i];
        if (slot.fnDone) {
            handlers.push_back(std::move(slot.fnDone));
            slot.fnDone = nullptr;
        }
        slot.ucExpected = XRB_DEVICE_DISCONNECTED;
        slot.ucCompleted = 1;
        // Cleared directly instead of through SettleNoWait, because the whole count is set to 0
        // below.
        slot.bNoWait = false;
        m_slotEvents[i]->Set();
    }
    if (m_countLock.Lock(kLockTimeoutMs)) {
        m_ulOutstanding = 0;
        m_countLock.Unlock();
    }
    // Cleared while m_slotLock is still held, which the second check in Transact relies on.
    m_bConnected.store(false);
    lock.unlock();
    // Senders waiting for a free place test m_bConnected as well and leave now.
    m_countChanged.notify_all();
    for (XRB_REPLY_HANDLER& fnDone : handlers) {
        CallOut([&]() { fnDone(XRB_RESULT::ERR_DISCONNECTED, nullptr, 0); });
    }
}

void XRB_DriverCore::ConnectionLost()
{
    if (!m_bConnected.load()) {
        return;  // the adapter reported its disconnect before it closed
    }
    DeviceDisconnected();
    // Gives the callback a valid pointer even though the length is 0. The report looks like the
    // adapter's own disconnect message from the system manager.
    uint8_t ucNoData = 0;
    CallBack(XRB_DEVICE_DISCONNECTED, XRB_SYSTEM_MANAGER_ID, &ucNoData, 0, nullptr, nullptr);
}

void XRB_DriverCore::HandleUnsolicited(uint8_t* pData)
{
    const XRB_MessageHeader header = m_lastHeader;
    switch (header.u1_XRB_Command) {
    case XRB_DEVICE_DISCONNECTED:
        // The slots are completed before the callback hears of the disconnect, so requests it
        // sends from there are already refused.
        DeviceDisconnected();
        CallBack(header.u1_XRB_Command, header.u1_Source_Id, pData, header.u2_Input_Size, nullptr, nullptr);
        return;
    case XRB_RECEIVE_EVENT:
        if (!IsServerSource(header.u1_Source_Id)) {
            return;
        }
        // Receive events reach the callback only through the assembler, which joins segmented
        // ones; the default branch passes its messages on as they came.
        m_pAssembler->Feed(header.u1_Source_Id, pData, header.u2_Input_Size,
                           [this](uint8_t ucCommand, uint8_t ucSourceId, uint8_t* pEvent, uint16_t usLength) {
                               CallBack(ucCommand, ucSourceId, pEvent, usLength, nullptr, nullptr);
                           });
        return;
    default:
        CallBack(header.u1_XRB_Command, header.u1_Source_Id, pData, header.u2_Input_Size, nullptr, nullptr);
        return;
    }
}

bool XRB_DriverCore::HandleSegmentedTransfer()
{
    const XRB_MessageHeader header = m_lastHeader;
    return m_pTransfers->Handle(
        header.u1_Source_Id, m_pRxData, m_usRxDataLength, plat::GetTickCount(),
        [this, &header](uint8_t* pRecord, uint16_t usLength, uint8_t* pAnswer, uint16_t* pusAnswerLength) {
            return CallBackForAnswer(XRB_SEGMENTED_TRANSFER, header.u1_Source_Id, pRecord, usLength, pAnswer,
                                     pusAnswerLength);
        },
        m_answer.data(), &m_usAnswerLength);
}

void XRB_DriverCore::HandleDeviceRequest(uint8_t* pData)
{
    const XRB_MessageHeader header = m_lastHeader;
    // On entry the length says how much room m_answer has; whoever serves the request replaces it
    // with the length of the answer.
    m_usAnswerLength = m_usAnswerCapacity;
    bool bServed = false;
    if (header.u1_XRB_Command == XRB_SEGMENTED_TRANSFER) {
        bServed = HandleSegmentedTransfer();
    } else {
        bServed = CallBackForAnswer(header.u1_XRB_Command, header.u1_Source_Id, pData, header.u2_Input_Size,
                                    m_answer.data(), &m_usAnswerLength);
    }
    if (m_bStop.load() || header.u1_XRB_Command == XRB_NO_RESPONSE_REQUEST) {
        return;  // a request without response is never answered, not even refused
    }
    // The callback cannot make the answer longer than its buffer.
    m_usAnswerLength = std::min(m_usAnswerLength, m_usAnswerCapacity);
    if (bServed) {
        // A served request with sequence 0 gets no answer, whereas a refused one gets an error
        // reply even with sequence 0.
        if (header.u1_Sequence != 0) {
            AnswerDeviceRequest(header.u1_XRB_Command, header.u1_Source_Id, m_usAnswerLength, m_answer.data());
        }
        return;
    }
    // When the callback itself refused the request, CallBackForAnswer has set the length to 0 and
    // the error reply carries no data.
    SendMessage(XRB_ERROR_REPLY, header.u1_Sequence, header.u1_Source_Id, m_answer.data(), m_usAnswerLength);
}
