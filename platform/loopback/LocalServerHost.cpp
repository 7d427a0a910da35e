// The server's side of the local-server activation over loopback
// connections: it listens on a port of its own, publishes it in the class
// record, and serves each connection on a thread of its own.
#include "platform/LocalServerHost.h"

#include <chrono>
#include <list>
#include <mutex>
#include <thread>

#include "platform/Event.h"
#include "platform/LocalServer.h"
#include "platform/LocalServerSystem.h"
#include "platform/Process.h"
#include "platform/Socket.h"

namespace plat {

struct CLocalServerHost::SState {
    struct SConnection {
        std::unique_ptr<CTcpSocket> pSocket;
        std::thread thread;
        bool bDone = false;
    };

    SState(const std::string& strClsidIn, const std::string& strIidIn, FnCreateObject fnCreateIn)
        : strClsid(strClsidIn), strIid(strIidIn), fnCreate(std::move(fnCreateIn))
    {
    }

    bool Run(uint32_t ulIdleMs);
    void End();
    void Serve(SConnection* pConnection);
    void ReapConnections(bool bAll);

    std::string strClsid;
    std::string strIid;
    FnCreateObject fnCreate;
    CTcpSocket listener;

    std::mutex lock;
    std::list<SConnection> connections;  // guarded by lock
    uint32_t ulObjects = 0;              // objects handed out and not yet released
    bool bHadClient = false;             // an object was handed out
    bool bEnding = false;                // no new client is taken
    bool bEndRequested = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// How long a new client may take to say which object it wants.
constexpr uint32_t kHelloWaitMs = 5000;
// How often the accept loop and the connections look at the end flag.
constexpr uint32_t kPollMs = 50;

bool SendResult(CTcpSocket& socket, int32_t lResult, uint32_t ulSecond, size_t nSize)
{
    uint8_t aucOut[8];
    localserver::PutU32(aucOut, static_cast<uint32_t>(lResult));
    localserver::PutU32(aucOut + 4, ulSecond);
    return socket.SendAll(aucOut, nSize);
}

}  // namespace

CLocalServerHost::CLocalServerHost(const std::string& strClsid, const std::string& strIid, FnCreateObject fnCreate)
    : m_pState(std::make_shared<SState>(strClsid, strIid, std::move(fnCreate)))
{
}

CLocalServerHost::~CLocalServerHost()
{
    m_pState->End();
    m_pState->ReapConnections(true);
}

void CLocalServerHost::End()
{
    m_pState->End();
}

bool CLocalServerHost::Run(uint32_t ulIdleMs)
{
    return m_pState->Run(ulIdleMs);
}

void CLocalServerHost::SState::End()
{
    std::lock_guard<std::mutex> guard(lock);
    bEndRequested = true;
}

bool CLocalServerHost::SState::Run(uint32_t ulIdleMs)
{
    if (!listener.Listen("127.0.0.1", 0)) {
        return false;
    }
    localserver::SServerRecord record;
    record.usPort = listener.LocalPort();
    record.ulProcessId = GetProcessId();
    if (!localserver::WriteServerRecord(strClsid, record)) {
        listener.Close();
        return false;
    }
    const Clock::time_point start = Clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            const bool bIdle = ulIdleMs != kInfinite && Clock::now() - start >= std::chrono::milliseconds(ulIdleMs);
            // A connection that has not yet asked for its object does not
            // keep the server: once it ends, such a client is refused and
            // starts another server.
            if (bEndRequested || (ulObjects == 0 && (bHadClient || bIdle))) {
                bEnding = true;
                break;
            }
        }
        std::unique_ptr<CTcpSocket> pSocket = listener.Accept(kPollMs);
        if (pSocket) {
            std::lock_guard<std::mutex> guard(lock);
            connections.emplace_back();
            SConnection* pConnection = &connections.back();
            pConnection->pSocket = std::move(pSocket);
            pConnection->thread = std::thread([this, pConnection] { Serve(pConnection); });
        }
        ReapConnections(false);
    }
    // No client finds this server any more; one that read the record just
    // now sees its connection refused and starts another server.
    localserver::RemoveServerRecord(strClsid);
    listener.Close();
    ReapConnections(true);
    return true;
}

void CLocalServerHost::SState::ReapConnections(bool bAll)
{
    std::list<SConnection> ended;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = connections.begin(); it != connections.end();) {
            if (bAll || it->bDone) {
                if (!it->bDone && it->pSocket) {
                    it->pSocket->Shutdown();
                }
                auto next = std::next(it);
                ended.splice(ended.end(), connections, it);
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

void CLocalServerHost::SState::Serve(SConnection* pConnection)
{
    CTcpSocket& socket = *pConnection->pSocket;
    std::unique_ptr<ILocalServerObject> pObject;
    uint8_t aucHello[localserver::kHelloSize];
    std::string strAskedClsid;
    std::string strAskedIid;
    if (socket.RecvAll(aucHello, sizeof(aucHello), kHelloWaitMs) == sizeof(aucHello) &&
        localserver::DecodeHello(aucHello, strAskedClsid, strAskedIid)) {
        int32_t lWelcome = kLsOk;
        if (!SameTextNoCase(strAskedClsid, strClsid)) {
            lWelcome = kLsClassNotRegistered;
        } else if (!SameTextNoCase(strAskedIid, strIid)) {
            lWelcome = kLsNoInterface;
        } else {
            std::lock_guard<std::mutex> guard(lock);
            if (bEnding || bEndRequested) {
                lWelcome = kLsDisconnected;
            } else {
                pObject = fnCreate ? fnCreate() : nullptr;
                if (pObject) {
                    bHadClient = true;
                    ++ulObjects;
                } else {
                    lWelcome = kLsFail;
                }
            }
        }
        if (SendResult(socket, lWelcome, GetProcessId(), localserver::kWelcomeSize) && pObject) {
            uint8_t aucCall[localserver::kCallSize];
            size_t nHave = 0;
            for (;;) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (bEndRequested) {
                        break;
                    }
                }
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
                const int32_t lResult = pObject->Invoke(localserver::GetU32(aucCall));
                if (!SendResult(socket, lResult, 0, localserver::kAnswerSize)) {
                    break;
                }
            }
        }
    }
    const bool bHadObject = pObject != nullptr;
    pObject.reset();
    socket.Shutdown();
    std::lock_guard<std::mutex> guard(lock);
    if (bHadObject) {
        --ulObjects;
    }
    pConnection->bDone = true;
}

}  // namespace plat
