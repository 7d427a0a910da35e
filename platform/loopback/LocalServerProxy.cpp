// The client's side of a local-server object over a loopback connection:
// the server's class record names its port; the connection is the object.
#include "platform/LocalServerProxy.h"

#include <chrono>
#include <mutex>

#include "platform/LocalServer.h"
#include "platform/LocalServerMutex.h"
#include "platform/LocalServerSystem.h"
#include "platform/Socket.h"
#include "platform/Time.h"

namespace plat {

struct CLocalServerProxy::SState {
    // Connects to a published server and asks for the object.
    int32_t Attach(uint16_t usPort, const std::string& strClsid, const std::string& strIid, uint32_t ulTimeoutMs);

    mutable std::mutex lock;
    std::unique_ptr<CTcpSocket> pSocket;
    uint32_t ulServerProcessId = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

// How often a client looks for the record of a server it started.
constexpr uint32_t kPollMs = 20;

uint32_t LeftMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

uint32_t Smaller(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

bool SameRecord(const localserver::SServerRecord& a, const localserver::SServerRecord& b)
{
    return a.usPort == b.usPort && a.ulProcessId == b.ulProcessId;
}

// Results that come from a server that answered: trying again cannot help.
bool IsFinal(int32_t lResult)
{
    return lResult == kLsOk || lResult == kLsNoInterface;
}

}  // namespace

CLocalServerProxy::CLocalServerProxy() : m_pState(std::make_shared<SState>()) {}

CLocalServerProxy::~CLocalServerProxy()
{
    Release();
}

int32_t CLocalServerProxy::SState::Attach(uint16_t usPort, const std::string& strClsid, const std::string& strIid,
                                          uint32_t ulTimeoutMs)
{
    uint8_t aucHello[localserver::kHelloSize];
    if (!localserver::EncodeHello(strClsid, strIid, aucHello)) {
        return kLsClassNotRegistered;
    }
    auto pConnection = std::make_unique<CTcpSocket>();
    if (usPort == 0 || !pConnection->Connect("127.0.0.1", usPort, ulTimeoutMs) ||
        !pConnection->SendAll(aucHello, sizeof(aucHello))) {
        return kLsDisconnected;
    }
    uint8_t aucWelcome[localserver::kWelcomeSize];
    if (pConnection->RecvAll(aucWelcome, sizeof(aucWelcome), ulTimeoutMs) != sizeof(aucWelcome)) {
        return kLsDisconnected;
    }
    const int32_t lResult = static_cast<int32_t>(localserver::GetU32(aucWelcome));
    if (lResult != kLsOk) {
        return lResult;
    }
    std::lock_guard<std::mutex> guard(lock);
    pSocket = std::move(pConnection);
    ulServerProcessId = localserver::GetU32(aucWelcome + 4);
    return kLsOk;
}

int32_t CLocalServerProxy::Create(const std::string& strClsid, const std::string& strIid, uint32_t ulTimeoutMs)
{
    Release();
    if (strClsid.size() != localserver::kGuidTextSize || strIid.size() != localserver::kGuidTextSize) {
        return kLsClassNotRegistered;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ulTimeoutMs);

    // Attaches to the server that the class record names, unless it is one
    // that failed already (an ending server, or a dead one's record). True
    // when that settled the creation, with its result in lResult.
    localserver::SServerRecord staleRecord;
    bool bStale = false;
    int32_t lResult = kLsServerExecFailure;
    auto attachPublished = [&]() -> bool {
        localserver::SServerRecord record;
        if (!localserver::ReadServerRecord(strClsid, record) || (bStale && SameRecord(record, staleRecord))) {
            return false;
        }
        lResult = m_pState->Attach(record.usPort, strClsid, strIid, Smaller(kConnectWaitMs, LeftMs(deadline)));
        if (IsFinal(lResult)) {
            return true;
        }
        staleRecord = record;
        bStale = true;
        return false;
    };

    // A server that runs already serves every client of the class.
    if (attachPublished()) {
        return lResult;
    }
    std::string strProgram;
    if (!FindLocalServerProgram(strClsid, strProgram)) {
        return kLsClassNotRegistered;
    }

    // One activation of the class at a time on the machine, so that two
    // clients do not start two servers.
    CLocalServerMutex activation("LocalServerActivation." + UpperGuidText(strClsid));
    const WaitResult eWait = activation.Wait(LeftMs(deadline));
    if (eWait != WaitResult::Signaled && eWait != WaitResult::Abandoned) {
        return eWait == WaitResult::Timeout ? kLsTimeout : kLsServerExecFailure;
    }
    // The activation that came before may have started one.
    if (attachPublished()) {
        return lResult;
    }
    if (!localserver::StartDetachedProgram({strProgram, kLocalServerEmbeddingSwitch})) {
        return kLsServerExecFailure;
    }
    // The server publishes its record once it is ready to serve.
    for (;;) {
        if (attachPublished()) {
            return lResult;
        }
        const uint32_t ulLeft = LeftMs(deadline);
        if (ulLeft == 0) {
            return kLsServerExecFailure;
        }
        SleepMs(Smaller(kPollMs, ulLeft));
    }
}

int32_t CLocalServerProxy::Invoke(uint32_t ulDispId, uint32_t ulTimeoutMs)
{
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (!m_pState->pSocket) {
        return kLsDisconnected;
    }
    uint8_t aucCall[localserver::kCallSize];
    localserver::PutU32(aucCall, ulDispId);
    uint8_t aucAnswer[localserver::kAnswerSize];
    int32_t lResult = kLsDisconnected;
    if (m_pState->pSocket->SendAll(aucCall, sizeof(aucCall))) {
        const Clock::time_point start = Clock::now();
        const size_t nRead = m_pState->pSocket->RecvAll(aucAnswer, sizeof(aucAnswer), ulTimeoutMs);
        if (nRead == sizeof(aucAnswer)) {
            return static_cast<int32_t>(localserver::GetU32(aucAnswer));
        }
        // A late answer would be taken for the next call's: the object is gone.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (elapsed >= static_cast<long long>(ulTimeoutMs)) {
            lResult = kLsTimeout;
        }
    }
    m_pState->pSocket->Shutdown();
    m_pState->pSocket.reset();
    m_pState->ulServerProcessId = 0;
    return lResult;
}

void CLocalServerProxy::Release()
{
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (m_pState->pSocket) {
        m_pState->pSocket->Shutdown();
        m_pState->pSocket.reset();
    }
    m_pState->ulServerProcessId = 0;
}

bool CLocalServerProxy::IsValid() const
{
    std::lock_guard<std::mutex> guard(m_pState->lock);
    return m_pState->pSocket != nullptr;
}

uint32_t CLocalServerProxy::ServerProcessId() const
{
    std::lock_guard<std::mutex> guard(m_pState->lock);
    return m_pState->ulServerProcessId;
}

}  // namespace plat
