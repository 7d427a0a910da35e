// The client's side of a local-server object through COM: the object is
// created with CoCreateInstance as a local server and called through
// IDispatch::Invoke, both on a thread of the proxy's own in the
// multithreaded apartment (CComCallThread), so that every wait of the caller
// is bounded whatever COM takes and whatever apartment the caller is in.
#include "platform/LocalServerProxy.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/LocalServer.h"
#include "platform/LocalServerMutex.h"
#include "platform/LocalServerSystem.h"
#include "platform/Time.h"
#include "platform/win32/com/ComCallThread.h"

#include <objbase.h>
#include <oleauto.h>

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// How long a release may take before the proxy goes on without it.
constexpr uint32_t kReleaseWaitMs = 2000;
// The pause before another try at the creation, while a server ends.
constexpr uint32_t kRetryPauseMs = 50;

uint32_t LeftMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool GuidOf(const std::string& strGuid, GUID& guid)
{
    if (strGuid.size() != localserver::kGuidTextSize) {
        return false;
    }
    std::wstring strWide(strGuid.begin(), strGuid.end());
    return SUCCEEDED(CLSIDFromString(&strWide[0], &guid));
}

// Results that say the server process is gone or cannot be reached.
bool IsConnectionLost(HRESULT hr)
{
    static const uint32_t kLost[] = {
        0x80010108u,  // RPC_E_DISCONNECTED
        0x80010007u,  // RPC_E_SERVER_DIED
        0x80010012u,  // RPC_E_SERVER_DIED_DNE
        0x800706BAu,  // the RPC server is unavailable
        0x800706BEu,  // the remote procedure call failed
        0x800706BFu,  // the remote procedure call failed and did not execute
        0x800401FDu,  // CO_E_OBJNOTCONNECTED
    };
    for (uint32_t ulLost : kLost) {
        if (static_cast<uint32_t>(hr) == ulLost) {
            return true;
        }
    }
    return false;
}

// Creation results after which another try may reach a server: one that was
// ending, or the stale registration of one that died.
bool IsWorthRetrying(HRESULT hr)
{
    return hr == CO_E_SERVER_STOPPING || IsConnectionLost(hr);
}

// The activation's result as the proxy answers it.
int32_t CreationResult(HRESULT hr)
{
    switch (static_cast<uint32_t>(hr)) {
    case static_cast<uint32_t>(kLsOk):
    case static_cast<uint32_t>(kLsFail):
    case static_cast<uint32_t>(kLsNoInterface):
    case static_cast<uint32_t>(kLsClassNotRegistered):
        return static_cast<int32_t>(hr);
    default:
        return kLsServerExecFailure;  // the program did not start, or did not serve
    }
}

}  // namespace

struct CLocalServerProxy::SState {
    // What the call thread alone touches.
    struct SHeld {
        IDispatch* pDispatch = nullptr;
    };

    // Drops the object: the thread releases it once its earlier calls are
    // done; waits at most ulWaitMs for that.
    void DropObject(uint32_t ulWaitMs);

    std::mutex lock;  // one operation at a time
    std::unique_ptr<com::CComCallThread> pThread;
    std::shared_ptr<SHeld> pHeld = std::make_shared<SHeld>();
    std::atomic<bool> bValid{false};
    std::atomic<uint32_t> ulServerProcessId{0};
};

void CLocalServerProxy::SState::DropObject(uint32_t ulWaitMs)
{
    bValid = false;
    ulServerProcessId = 0;
    if (!pThread) {
        return;
    }
    std::shared_ptr<SHeld> pDropped = pHeld;
    pThread->Call(
        [pDropped] {
            if (pDropped->pDispatch != nullptr) {
                pDropped->pDispatch->Release();
                pDropped->pDispatch = nullptr;
            }
        },
        ulWaitMs);
}

CLocalServerProxy::CLocalServerProxy() : m_pState(std::make_shared<SState>()) {}

CLocalServerProxy::~CLocalServerProxy()
{
    Release();
    std::lock_guard<std::mutex> guard(m_pState->lock);
    m_pState->pThread.reset();
}

int32_t CLocalServerProxy::Create(const std::string& strClsid, const std::string& strIid, uint32_t ulTimeoutMs)
{
    Release();
    CLSID clsid{};
    IID iid{};
    if (!GuidOf(strClsid, clsid) || !GuidOf(strIid, iid)) {
        return kLsClassNotRegistered;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (!m_pState->pThread) {
        m_pState->pThread = std::make_unique<com::CComCallThread>();
    }

    // One activation of the class at a time on the machine: a client that
    // comes while another's activation starts the server waits for it and
    // then finds the class served, instead of starting a second server.
    CLocalServerMutex activation("LocalServerActivation." + UpperGuidText(strClsid));
    const WaitResult eWait = activation.Wait(LeftMs(deadline));
    if (eWait != WaitResult::Signaled && eWait != WaitResult::Abandoned) {
        return eWait == WaitResult::Timeout ? kLsTimeout : kLsServerExecFailure;
    }
    std::shared_ptr<SState::SHeld> pHeld = m_pState->pHeld;
    for (;;) {
        auto pResult = std::make_shared<HRESULT>(E_PENDING);
        const bool bReturned = m_pState->pThread->Call(
            [pHeld, pResult, clsid, iid] {
                void* pObject = nullptr;
                *pResult = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, iid, &pObject);
                if (SUCCEEDED(*pResult)) {
                    // The interface derives from IDispatch: its vtable starts with IDispatch's.
                    pHeld->pDispatch = static_cast<IDispatch*>(pObject);
                }
            },
            LeftMs(deadline));
        if (!bReturned) {
            m_pState->DropObject(0);  // released once the creation has returned
            return kLsServerExecFailure;
        }
        if (SUCCEEDED(*pResult)) {
            break;
        }
        if (!IsWorthRetrying(*pResult) || LeftMs(deadline) == 0) {
            // Some systems answer that the class is not registered when the
            // program registered for it did not start or did not serve it.
            std::string strProgram;
            if (*pResult == REGDB_E_CLASSNOTREG && FindLocalServerProgram(strClsid, strProgram)) {
                return kLsServerExecFailure;
            }
            return CreationResult(*pResult);
        }
        SleepMs(kRetryPauseMs < LeftMs(deadline) ? kRetryPauseMs : LeftMs(deadline));
    }
    localserver::SServerRecord record;
    m_pState->ulServerProcessId = localserver::ReadServerRecord(strClsid, record) ? record.ulProcessId : 0;
    m_pState->bValid = true;
    return kLsOk;
}

int32_t CLocalServerProxy::Invoke(uint32_t ulDispId, uint32_t ulTimeoutMs)
{
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (!m_pState->bValid) {
        return kLsDisconnected;
    }
    std::shared_ptr<SState::SHeld> pHeld = m_pState->pHeld;
    auto pResult = std::make_shared<HRESULT>(E_PENDING);
    const bool bReturned = m_pState->pThread->Call(
        [pHeld, pResult, ulDispId] {
            if (pHeld->pDispatch == nullptr) {
                *pResult = static_cast<HRESULT>(kLsDisconnected);
                return;
            }
            DISPPARAMS params{};
            EXCEPINFO excepInfo{};
            UINT uArgErr = 0;
            HRESULT hr = pHeld->pDispatch->Invoke(static_cast<DISPID>(ulDispId), IID_NULL, LOCALE_USER_DEFAULT,
                                                  DISPATCH_METHOD, &params, nullptr, &excepInfo, &uArgErr);
            if (hr == DISP_E_EXCEPTION && FAILED(excepInfo.scode)) {
                hr = excepInfo.scode;  // the method's own failure
            }
            SysFreeString(excepInfo.bstrSource);
            SysFreeString(excepInfo.bstrDescription);
            SysFreeString(excepInfo.bstrHelpFile);
            *pResult = hr;
        },
        ulTimeoutMs);
    if (!bReturned) {
        m_pState->DropObject(0);  // a late answer is not taken for the next call's
        return kLsTimeout;
    }
    if (IsConnectionLost(*pResult)) {
        m_pState->DropObject(kReleaseWaitMs);
        return kLsDisconnected;
    }
    return static_cast<int32_t>(*pResult);
}

void CLocalServerProxy::Release()
{
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (m_pState->bValid) {
        m_pState->DropObject(kReleaseWaitMs);
    }
}

bool CLocalServerProxy::IsValid() const
{
    return m_pState->bValid;
}

uint32_t CLocalServerProxy::ServerProcessId() const
{
    return m_pState->ulServerProcessId;
}

}  // namespace plat
