/*
 * Keeps a TCP connection to a router process on the local machine and a background thread that
 * turns its framed replies into stored values and events. Open connects and starts the thread, and
 * SetReadThreadRunning then marks it running, without which StopReadThread does nothing. For a
 * request, ResetReply has to come before Send, and WaitReply after it. Open and close replies go
 * into the context of their own channel, while discovery replies go into one buffer and event that
 * the channels of the process share. Close ends the thread before it lets go of the context.
 */
#include "device/ControlChannel.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/LogCall.h"
#include "common/TraceLogFile.h"
#include "device/ControlFrame.h"
#include "device/DeviceLog.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/Time.h"

// Owned jointly by the channel and its read thread through a shared_ptr, so a thread that misses
// its join deadline still works on valid memory after the channel has dropped its own reference.
struct CControlChannel::SReadContext {
    plat::CTcpSocket socket;
    // Stays READ_THREAD_DEAD while the thread already runs, until SetReadThreadRunning is called.
    // A stop request therefore can't rely on this value alone, which is why bStopAsked exists
    // beside it.
    std::atomic<uint32_t> ulState{READ_THREAD_DEAD};
    std::atomic<bool> bStopAsked{false};
    plat::CEvent replyEvent{false, false};
    std::atomic<uint8_t> ucOpenStatus{0};
    // ResetReply leaves this alone, so it keeps the port of the last reply that carried one.
    std::atomic<uint16_t> usCommandPort{0};
    // An open or close reply came since the last ResetReply.
    std::atomic<bool> bReplyIn{false};
    // The router closed the connection (or it failed): no reply will come.
    std::atomic<bool> bConnectionLost{false};
    // The device that the thread logs through; cleared when the owner leaves
    // a thread behind that did not end.
    std::mutex logLock;
    IDeviceLog* pLogOwner = nullptr;

    void Log(uint32_t ulLevel, const char* pszText)
    {
        // Held across the vLog call, so EndThread can clear the owner only between two log calls,
        // and no call into the owner is under way once it has done so.
        std::lock_guard<std::mutex> lock(logLock);
        if (pLogOwner != nullptr) {
            pLogOwner->vLog("SerialThread.cpp", ulLevel, "ReadThread() %s", pszText);
        }
    }
};

namespace {

// Guards g_vecDiscoveryReply, which the read threads write and the callers' threads copy and
// clear.
std::mutex g_discoveryLock;
std::vector<uint8_t> g_vecDiscoveryReply;

plat::CEvent& DiscoveryEvent()
{
    // Built on first use, so it is ready whichever thread or static initializer asks first.
    static plat::CEvent s_event(false, true);
    return s_event;
}

// Reads up to nWanted bytes without waiting, yielding between empty polls,
// for at most ulPolls polls. Answers the bytes read; pulPolls gets the polls.
size_t PollRead(CControlChannel::SReadContext& ctx, uint8_t* pBuffer, size_t nWanted, uint32_t ulPolls, uint8_t ucType,
                const uint8_t* pucHead, uint32_t* pulPolls)
{
    size_t nRead = 0;
    // Counts each Recv, including those that bring data. The limit is a number of attempts, not a
    // time, and a body arriving in many small pieces uses it up as well.
    uint32_t ulPoll = 0;
    while (nRead < nWanted && ulPoll < ulPolls) {
        const int iCount = ctx.socket.Recv(pBuffer + nRead, nWanted - nRead, 0);
        ++ulPoll;
        if (iCount > 0) {
            nRead += static_cast<size_t>(iCount);
            // Both head bytes are printed after each piece, so the second still shows its initial
            // 0 when only the first has arrived.
            if (pucHead != nullptr) {
                char szText[128];
                std::snprintf(szText, sizeof(szText), "Read up here dwNumRead %d sRetry%u %x %x %x\n", iCount, ulPoll,
                              ucType, pucHead[0], pucHead[1]);
                ctx.Log(TRACE_COMMENT, szText);
            }
        } else if (iCount == plat::CTcpSocket::kRecvClosed || iCount == plat::CTcpSocket::kRecvError) {
            // The short count tells the caller that the frame is incomplete; the closed connection
            // itself is noticed by the next read in ReadThread.
            break;
        } else {
            plat::SleepMs(0);
        }
    }
    if (pulPolls != nullptr) {
        *pulPolls = ulPoll;
    }
    return nRead;
}

}  // namespace

CControlChannel::CControlChannel(IDeviceLog* pLogOwner) : m_pLogOwner(pLogOwner) {}

CControlChannel::~CControlChannel()
{
    Close();
}

uint16_t CControlChannel::ServerPort()
{
    const std::string strPort = plat::GetSetting("KVX_ROUTER_PORT", std::to_string(kDefaultServerPort));
    char* pszEnd = nullptr;
    const unsigned long ulPort = std::strtoul(strPort.c_str(), &pszEnd, 10);
    // Text without leading digits, 0 and values above 65535 fall back to the default: "70000" is
    // refused, while "5000x" gives 5000 because only the leading digits are read.
    if (pszEnd == strPort.c_str() || ulPort == 0 || ulPort > 0xFFFFu) {
        return kDefaultServerPort;
    }
    return static_cast<uint16_t>(ulPort);
}

CControlChannel::EOpenResult CControlChannel::Open()
{
    Close();
    auto pContext = std::make_shared<SReadContext>();
    pContext->pLogOwner = m_pLogOwner;
    // The context stays local until the thread has started, so a failure here or below leaves the
    // channel closed and IsOpen false.
    if (!pContext->socket.Connect("127.0.0.1", ServerPort(), 2000)) {
        return EOpenResult::Connect;
    }
    auto pThread = std::make_unique<plat::CThread>();
    size_t nStack = kReadThreadStackSize;
#if defined(__SANITIZE_ADDRESS__)
    nStack = 0;  // the sanitizer's frames do not fit the small stack
#endif
    // The lambda holds its own copy of the shared_ptr, which is the thread's share in the context.
    if (!pThread->Start([pContext](plat::CThread&) { ReadThread(pContext); }, plat::ThreadPriority::Normal, nStack)) {
        pContext->socket.Close();
        return EOpenResult::Thread;
    }
    m_pContext = pContext;
    m_pThread = std::move(pThread);
    // The event outlives any single channel; a signal left from an earlier discovery reply would
    // end the next WaitDiscoveryReply at once.
    ResetDiscoveryEvent();
    return EOpenResult::Ok;
}

bool CControlChannel::IsOpen() const
{
    return m_pContext != nullptr;
}

size_t CControlChannel::Send(const std::vector<uint8_t>& vecFrame)
{
    if (!m_pContext || vecFrame.empty()) {
        return 0;
    }
    size_t nSent = 0;
    m_pContext->socket.SendAll(vecFrame.data(), vecFrame.size(), &nSent);
    return nSent;
}

uint32_t CControlChannel::ReadThreadState() const
{
    return m_pContext ? m_pContext->ulState.load() : static_cast<uint32_t>(READ_THREAD_DEAD);
}

void CControlChannel::SetReadThreadRunning()
{
    if (m_pContext && m_pThread && m_pThread->IsRunning()) {
        uint32_t ulDead = READ_THREAD_DEAD;
        // A thread that already ended (the router closed) stays dead.
        if (!m_pContext->bStopAsked.load()) {
            // Swaps only from dead to running, so a READ_THREAD_STOP that is already stored isn't
            // overwritten.
            m_pContext->ulState.compare_exchange_strong(ulDead, READ_THREAD_RUNNING);
        }
    }
}

void CControlChannel::ResetReply()
{
    // Called after Send, this could wipe out a reply that is already in. The lost-connection flag
    // is kept on purpose of the state it records: a lost connection stays lost until the next Open
    // builds a new context.
    if (m_pContext) {
        m_pContext->replyEvent.Reset();
        m_pContext->ucOpenStatus.store(0);
        m_pContext->bReplyIn.store(false);
    }
}

bool CControlChannel::WaitReply(uint32_t ulTimeoutMs)
{
    if (!m_pContext) {
        return false;
    }
    // A lost connection signals the event too, so that nobody waits out the
    // time for a reply that cannot come.
    if (!m_pContext->bReplyIn.load() && m_pContext->bConnectionLost.load()) {
        return false;
    }
    // The signal may stem from a lost connection, so bReplyIn decides whether there really was a
    // reply.
    return m_pContext->replyEvent.Wait(ulTimeoutMs) == plat::WaitResult::Signaled && m_pContext->bReplyIn.load();
}

uint8_t CControlChannel::DeviceOpenStatus() const
{
    // 0 also stands for "no reply yet" and "no channel", so the value means something only after
    // WaitReply has answered true.
    return m_pContext ? m_pContext->ucOpenStatus.load() : 0;
}

uint16_t CControlChannel::CommandPort() const
{
    return m_pContext ? m_pContext->usCommandPort.load() : 0;
}

void CControlChannel::EndThread(uint32_t ulWaitMs, bool* pbForced)
{
    *pbForced = false;
    if (!m_pThread) {
        return;
    }
    if (m_pContext) {
        // Set whatever the state is, because a thread never marked as running would otherwise not
        // learn of the stop.
        m_pContext->bStopAsked.store(true);
        if (m_pContext->ulState.load() != READ_THREAD_DEAD) {
            m_pContext->ulState.store(READ_THREAD_STOP);
        }
        // The thread waits for data without a time limit; shutting the socket down wakes it so
        // that it can see the stop flag.
        m_pContext->socket.Shutdown();
    }
    if (!m_pThread->Join(ulWaitMs)) {
        // The thread is left behind; it must not log through a device that
        // may go away.
        *pbForced = true;
        if (m_pContext) {
            std::lock_guard<std::mutex> lock(m_pContext->logLock);
            m_pContext->pLogOwner = nullptr;
            m_pContext->ulState.store(READ_THREAD_DEAD);
        }
    }
    m_pThread.reset();
}

void CControlChannel::StopReadThread(CTraceLogFile* pTraceLog, const char* pszFile, const char* pszFunction,
                                     const char* pszPrefix)
{
    // Unlike Close, this keeps the context, so IsOpen stays true and the last status and command
    // port remain readable. A second call finds the state dead and logs nothing.
    if (!m_pContext || m_pContext->ulState.load() != READ_THREAD_RUNNING) {
        return;
    }
    LogThrough(pTraceLog, pszFile, pszFunction, TRACE_COMMENT, "%s dying", pszPrefix);
    bool bForced = false;
    EndThread(kReadThreadStopWaitMs, &bForced);
    LogThrough(pTraceLog, pszFile, pszFunction, TRACE_COMMENT, "%s dying delay", pszPrefix);
    if (bForced) {
        LogThrough(pTraceLog, pszFile, pszFunction, TRACE_COMMENT, "%s dying forced", pszPrefix);
    }
    LogThrough(pTraceLog, pszFile, pszFunction, TRACE_COMMENT, "%s dead", pszPrefix);
}

void CControlChannel::Close()
{
    bool bForced = false;
    EndThread(kReadThreadStopWaitMs, &bForced);
    if (m_pContext) {
        m_pContext->socket.Shutdown();
        // A thread that missed the join may still be using the socket, so in that case it is only
        // shut down.
        if (!bForced) {
            m_pContext->socket.Close();
        }
        m_pContext.reset();
    }
}

// ---- The read thread --------------------------------------------------------

void CControlChannel::ReadThread(std::shared_ptr<SReadContext> pContext)
{
    SReadContext& ctx = *pContext;
    ctx.Log(TRACE_COMMENT, "SerialReadThread Begin");
    // The socket is connected before the thread starts and closed only
    // after it ends.
    const unsigned long ulSocket = static_cast<unsigned long>(ctx.socket.Handle());
    bool bStopped = false;
    std::vector<uint8_t> vecFrame;
    for (;;) {
        if (ctx.ulState.load() == READ_THREAD_STOP || ctx.bStopAsked.load()) {
            ctx.Log(TRACE_COMMENT, "SerialReadThread exit 1");
            bStopped = true;
            break;
        }
        if (!ctx.socket.WaitReadable(plat::kInfinite)) {
            char szText[64];
            std::snprintf(szText, sizeof(szText), "sockfd %lu select SOCKET_ERROR", ulSocket);
            ctx.Log(TRACE_COMMENT, szText);
            break;
        }
        uint8_t ucType = 0;
        const int iCount = ctx.socket.Recv(&ucType, 1, 0);
        if (iCount == plat::CTcpSocket::kRecvClosed) {
            break;
        }
        if (iCount == plat::CTcpSocket::kRecvError) {
            plat::SleepMs(1);
            continue;
        }
        if (iCount <= 0) {
            continue;
        }
        uint8_t aucLength[2] = {0, 0};
        const size_t nHead = PollRead(ctx, aucLength, 2, kLengthPolls, ucType, aucLength, nullptr);
        if (nHead < 2) {
            continue;
        }
        // The length is sent high byte first: 0x01 0x2C is 300 payload bytes. One more byte, the
        // checksum, follows the payload.
        const size_t nPayload = (static_cast<size_t>(aucLength[0]) << 8) | aucLength[1];
        if (ucType != CONTROL_DISCOVERY_REPLY && ucType != CONTROL_OPEN_REPLY && ucType != CONTROL_CLOSE_REPLY) {
            // A frame of another type is skipped whole, so that the byte after
            // it is read as the next type.
            vecFrame.assign(nPayload + 1, 0);
            PollRead(ctx, vecFrame.data(), vecFrame.size(), kBodyPolls, ucType, nullptr, nullptr);
            continue;
        }
        // The head is put back in front of the body because ParseReply takes the frame from its
        // type byte on.
        vecFrame.assign(nPayload + CControlFrame::kOverhead, 0);
        vecFrame[0] = ucType;
        vecFrame[1] = aucLength[0];
        vecFrame[2] = aucLength[1];
        uint32_t ulBodyPolls = 0;
        const size_t nBody = PollRead(ctx, vecFrame.data() + CControlFrame::kHeadSize, nPayload + 1, kBodyPolls, ucType,
                                      nullptr, &ulBodyPolls);
        if (nBody + CControlFrame::kHeadSize < nPayload + CControlFrame::kOverhead) {
            continue;
        }
        {
            char szText[40];
            std::snprintf(szText, sizeof(szText), "sockfd %lu", ulSocket);
            ctx.Log(TRACE_COMMENT, szText);
        }
        {
            std::string strBytes;
            char szByte[4];
            for (size_t i = 0; i < nPayload + 1; ++i) {
                std::snprintf(szByte, sizeof(szByte), "%02X ", vecFrame[CControlFrame::kHeadSize + i]);
                strBytes += szByte;
            }
            ctx.Log(TRACE_DATA, strBytes.c_str());
        }
        size_t nFrame = 0;
        SCONTROL_REPLY reply;
        const EControlParse eParse = CControlFrame::ParseReply(vecFrame.data(), vecFrame.size(), &nFrame, &reply);
        if (eParse == EControlParse::BadSum) {
            char szText[96];
            std::snprintf(szText, sizeof(szText), "Bad Checksum, RetryCnt %u calc Chksum %d  rx Chksum %d\n",
                          ulBodyPolls, reply.ucCalculatedSum, reply.ucReceivedSum);
            ctx.Log(TRACE_COMMENT, szText);
            continue;
        }
        if (eParse != EControlParse::Reply) {
            continue;  // the frame read above is whole and of a reply type
        }
        if (reply.ucType == CONTROL_DISCOVERY_REPLY) {
            {
                std::lock_guard<std::mutex> lock(g_discoveryLock);
                // Stored before the event is set, so a woken waiter finds the new frame; a later
                // reply replaces it.
                g_vecDiscoveryReply = vecFrame;
            }
            DiscoveryEvent().Set();
        } else {
            // Status and port are written before bReplyIn and the event, so a caller released by
            // WaitReply reads the values of this reply.
            ctx.ucOpenStatus.store(reply.ucStatus);
            if (reply.bCommandPort) {
                ctx.usCommandPort.store(reply.usCommandPort);
            }
            ctx.bReplyIn.store(true);
            ctx.replyEvent.Set();
        }
        plat::SleepMs(0);
    }
    ctx.socket.Shutdown();
    ctx.ulState.store(READ_THREAD_DEAD);
    // Only an end that nobody asked for counts as a lost connection; it wakes a caller still
    // blocked in WaitReply.
    if (!bStopped) {
        ctx.bConnectionLost.store(true);
        ctx.replyEvent.Set();
        ctx.Log(TRACE_COMMENT, "SerialReadThread exit 1a");
        ctx.Log(TRACE_COMMENT, "SerialReadThread End");
    }
}

// ---- The process-wide discovery reply --------------------------------------

void CControlChannel::InitDiscoveryEvent()
{
    // Leaves the event signaled with no reply behind it, so a wait without a prior
    // ResetDiscoveryEvent can succeed while the held reply is empty.
    DiscoveryEvent().Set();
}

void CControlChannel::ResetDiscoveryEvent()
{
    DiscoveryEvent().Reset();
}

bool CControlChannel::WaitDiscoveryReply(uint32_t ulTimeoutMs)
{
    return DiscoveryEvent().Wait(ulTimeoutMs) == plat::WaitResult::Signaled;
}

std::vector<uint8_t> CControlChannel::HeldDiscoveryReply()
{
    // The copy is made under the lock, so a read thread can store the next reply while the caller
    // works on this one.
    std::lock_guard<std::mutex> lock(g_discoveryLock);
    return g_vecDiscoveryReply;
}

void CControlChannel::ReleaseDiscoveryReply()
{
    std::lock_guard<std::mutex> lock(g_discoveryLock);
    // Drops only the bytes; the event keeps its state and is cleared separately by
    // ResetDiscoveryEvent.
    g_vecDiscoveryReply.clear();
}
