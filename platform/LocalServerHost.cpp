// The server's side of the local-server activation.
#include "platform/LocalServerHost.h"

#include <chrono>

#include "platform/Event.h"
#include "platform/LocalServer.h"
#include "platform/LocalServerSystem.h"
#include "platform/Process.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// How long a new client may take to say which object it wants.
constexpr uint32_t kHelloWaitMs = 5000;
// How often the accept loop and the connections look at the end flag.
constexpr uint32_t kPollMs = 50;

// Serves both record kinds: the welcome sends all 8 bytes, an answer only the first 4, so ulSecond
// does not leave in an answer. nSize must not exceed 8.
bool SendResult(CTcpSocket& socket, int32_t lResult, uint32_t ulSecond, size_t nSize)
{
    uint8_t aucOut[8];
    localserver::PutU32(aucOut, static_cast<uint32_t>(lResult));
    localserver::PutU32(aucOut + 4, ulSecond);
    return socket.SendAll(aucOut, nSize);
}

}  // namespace

CLocalServerHost::CLocalServerHost(const std::string& strClsid, const std::string& strIid, FnCreateObject fnCreate)
    : m_strClsid(strClsid), m_strIid(strIid), m_fnCreate(std::move(fnCreate))
{
}

CLocalServerHost::~CLocalServerHost()
{
    // The flag comes first so that connection threads leave their call loops; the reaping then
    // joins them before the members they use are destroyed.
    End();
    ReapConnections(true);
}

uint16_t CLocalServerHost::Port() const
{
    return m_listener.LocalPort();
}

// Only sets the flag and returns without waiting. Run sees it at its next round, and a connection
// between two reads, so a call already running is finished first.
void CLocalServerHost::End()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bEndRequested = true;
}

bool CLocalServerHost::Run(uint32_t ulIdleMs)
{
    // Port 0 lets the system pick a free port. Listening has to come before the record is written,
    // as a client may connect as soon as it reads the port there.
    if (!m_listener.Listen("127.0.0.1", 0)) {
        return false;
    }
    localserver::SServerRecord record;
    record.usPort = m_listener.LocalPort();
    record.ulProcessId = GetProcessId();
    if (!localserver::WriteServerRecord(m_strClsid, record)) {
        m_listener.Close();
        return false;
    }
    const Clock::time_point start = Clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Idle time counts from the start of Run, not from the last client. With 10000 ms, a
            // server that nobody uses ends after 10 seconds, while one whose only client came at 3
            // s and left at 4 s ends at about 4 s, through m_bHadClient.
            const bool bIdle = ulIdleMs != kInfinite && Clock::now() - start >= std::chrono::milliseconds(ulIdleMs);
            // A connection that has not yet asked for its object does not
            // keep the server: once it ends, such a client is refused and
            // starts another server.
            if (m_bEndRequested || (m_ulObjects == 0 && (m_bHadClient || bIdle))) {
                // Set under the same lock as the check of the object count, so Serve cannot create
                // an object between the decision to end and the end itself.
                m_bEnding = true;
                break;
            }
        }
        // The short wait bounds how late the loop notices End, the idle limit or the last object's
        // release.
        std::unique_ptr<CTcpSocket> pSocket = m_listener.Accept(kPollMs);
        if (pSocket) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_connections.emplace_back();
            // The thread keeps this pointer for its whole life. That works because list elements
            // keep their address, even when ReapConnections splices them into another list.
            SConnection* pConnection = &m_connections.back();
            pConnection->pSocket = std::move(pSocket);
            pConnection->thread = std::thread([this, pConnection] { Serve(pConnection); });
        }
        ReapConnections(false);
    }
    // No client finds this server any more; one that read the record just
    // now sees its connection refused and starts another server.
    localserver::RemoveServerRecord(m_strClsid);
    m_listener.Close();
    // Ends the connections still open: all clients after End, otherwise those that never got an
    // object.
    ReapConnections(true);
    return true;
}

// Joins the threads of finished connections, or with bAll of every connection. Entries are moved
// to a local list under the lock and joined outside it, because Serve needs the same lock to
// finish and a join while holding it would never return.
void CLocalServerHost::ReapConnections(bool bAll)
{
    std::list<SConnection> ended;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (bAll || it->bDone) {
                // A thread still at work may be waiting up to 5 seconds for a hello; shutting its
                // socket down cuts that wait short.
                if (!it->bDone && it->pSocket) {
                    it->pSocket->Shutdown();
                }
                auto next = std::next(it);
                ended.splice(ended.end(), m_connections, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (SConnection& connection : ended) {
        if (connection.thread.joinable()) {
            connection.thread.join();
        }
    }
}

// Runs on the connection's own thread: checks the hello, creates the client's object, answers its
// calls one by one and cleans up. Every path reaches the cleanup at the end, which the object
// count and the reaping depend on.
void CLocalServerHost::Serve(SConnection* pConnection)
{
    CTcpSocket& socket = *pConnection->pSocket;
    std::unique_ptr<ILocalServerObject> pObject;
    uint8_t aucHello[localserver::kHelloSize];
    std::string strClsid;
    std::string strIid;
    if (socket.RecvAll(aucHello, sizeof(aucHello), kHelloWaitMs) == sizeof(aucHello) &&
        localserver::DecodeHello(aucHello, strClsid, strIid)) {
        int32_t lWelcome = kLsOk;
        if (!SameTextNoCase(strClsid, m_strClsid)) {
            lWelcome = kLsClassNotRegistered;
        } else if (!SameTextNoCase(strIid, m_strIid)) {
            lWelcome = kLsNoInterface;
        } else {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_bEnding || m_bEndRequested) {
                lWelcome = kLsDisconnected;
            } else {
                // The factory runs with m_lock held, so that creating and counting the object are
                // one step for Run. It must therefore not call End on this host, which would wait
                // for the same lock.
                pObject = m_fnCreate ? m_fnCreate() : nullptr;
                if (pObject) {
                    m_bHadClient = true;
                    ++m_ulObjects;
                } else {
                    lWelcome = kLsFail;
                }
            }
        }
        // A refused client also gets a welcome, carrying the reason, and the connection then ends.
        if (SendResult(socket, lWelcome, GetProcessId(), localserver::kWelcomeSize) && pObject) {
            uint8_t aucCall[localserver::kCallSize];
            size_t nHave = 0;
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    if (m_bEndRequested) {
                        break;
                    }
                }
                // The stream may deliver the 4 bytes of a call in pieces, say 3 and then 1; nHave
                // keeps the count, also across timeouts, until the dispatch id is complete.
                const int iRead = socket.Recv(aucCall + nHave, sizeof(aucCall) - nHave, kPollMs);
                if (iRead == CTcpSocket::kRecvTimeout) {
                    continue;
                }
                if (iRead <= 0) {
                    break;  // the client released the object, or went away
                }
                nHave += static_cast<size_t>(iRead);
                if (nHave < sizeof(aucCall)) {
                    continue;
                }
                nHave = 0;
                // Called without the lock, so a slow method does not hold up other clients or the
                // accept loop.
                const int32_t lResult = pObject->Invoke(localserver::GetU32(aucCall));
                if (!SendResult(socket, lResult, 0, localserver::kAnswerSize)) {
                    break;
                }
            }
        }
    }
    const bool bHadObject = pObject != nullptr;
    // The object is destroyed before the count drops, so when Run sees zero the released objects
    // are really gone.
    pObject.reset();
    socket.Shutdown();
    std::lock_guard<std::mutex> lock(m_lock);
    if (bHadObject) {
        --m_ulObjects;
    }
    // Must stay the last use of the connection: once it is set, ReapConnections may take the
    // entry, join this thread and destroy it.
    pConnection->bDone = true;
}

}  // namespace plat
