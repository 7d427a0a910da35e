/*
 * Carries one COM class of a local server from its type library to the cutting off of its last
 * clients. The expected order is ReadTypeLibrary, SetPublished, WaitForEnd and then
 * DisconnectObjects, while other threads make, lock and release objects. One mutex guards the
 * counts and flags, and one condition variable wakes the waiters. Objects call back into Forget
 * and ObjectGone, so no last release may happen while the mutex is held.
 */
#include "platform/win32/com/ServedClass.h"

#include <chrono>

#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/win32/com/ServedObject.h"

#include <oleauto.h>

namespace plat {
namespace com {

namespace {

// The dispatch ids of the dual interface's own methods by vtable slot; empty
// when one of them takes arguments or does not sit where the slots are.
std::vector<uint32_t> VtableDispIds(ITypeInfo* pVtable)
{
    std::vector<uint32_t> vDispIds;
    TYPEATTR* pAttr = nullptr;
    if (FAILED(pVtable->GetTypeAttr(&pAttr))) {
        return vDispIds;
    }
    const WORD wFunctions = pAttr->cFuncs;
    const WORD wVtableSize = pAttr->cbSizeVft;
    pVtable->ReleaseTypeAttr(pAttr);
    // IUnknown's three and IDispatch's four entries come first.
    constexpr size_t kFirstSlot = 7;
    // The vtable must hold exactly the seven inherited entries and the interface's own. Three
    // methods with 8-byte pointers need (7 + 3) * 8 = 80 bytes, and an oVft of 64 is then entry 8,
    // which becomes index 1.
    if (wFunctions > CServedClass::kMaxVtableMethods || wVtableSize != (kFirstSlot + wFunctions) * sizeof(void*)) {
        return vDispIds;
    }
    // Filled apart from the result, so that a failure midway returns an empty list and not half a
    // table.
    std::vector<uint32_t> vSlots(wFunctions);
    for (WORD w = 0; w < wFunctions; ++w) {
        FUNCDESC* pFunction = nullptr;
        if (FAILED(pVtable->GetFuncDesc(w, &pFunction))) {
            return vDispIds;
        }
        const size_t nSlot = static_cast<size_t>(pFunction->oVft) / sizeof(void*);
        const bool bServable = pFunction->cParams == 0 && pFunction->funckind != FUNC_STATIC && nSlot >= kFirstSlot &&
                               nSlot < kFirstSlot + wFunctions;
        if (bServable) {
            vSlots[nSlot - kFirstSlot] = static_cast<uint32_t>(pFunction->memid);
        }
        pVtable->ReleaseFuncDesc(pFunction);
        if (!bServable) {
            return vDispIds;
        }
    }
    vDispIds = std::move(vSlots);
    return vDispIds;
}

}  // namespace

CServedClass::CServedClass(const IID& iid, CLocalServerHost::FnCreateObject fnCreate)
    : m_iid(iid), m_fnCreate(std::move(fnCreate))
{
}

CServedClass::~CServedClass()
{
    if (m_pTypeInfo != nullptr) {
        m_pTypeInfo->Release();
    }
}

// Takes no lock although served objects read the two fields set here, so it must run before
// SetPublished. A failure after the description is kept costs only the vtable slots.
void CServedClass::ReadTypeLibrary(const std::string& strFile)
{
    ITypeLib* pLibrary = nullptr;
    if (FAILED(LoadTypeLibEx(win32::WideText(NativePath(strFile)).c_str(), REGKIND_NONE, &pLibrary))) {
        return;
    }
    ITypeInfo* pInfo = nullptr;
    const HRESULT hrInfo = pLibrary->GetTypeInfoOfGuid(m_iid, &pInfo);
    pLibrary->Release();
    if (FAILED(hrInfo)) {
        return;
    }
    TYPEATTR* pAttr = nullptr;
    if (FAILED(pInfo->GetTypeAttr(&pAttr))) {
        pInfo->Release();
        return;
    }
    const bool bDual = (pAttr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
    pInfo->ReleaseTypeAttr(pAttr);
    m_pTypeInfo = pInfo;
    // The dispatch description of a dual interface names its vtable form.
    HREFTYPE hRef = 0;
    ITypeInfo* pVtable = nullptr;
    if (bDual && SUCCEEDED(pInfo->GetRefTypeOfImplType(static_cast<UINT>(-1), &hRef)) &&
        SUCCEEDED(pInfo->GetRefTypeInfo(hRef, &pVtable))) {
        m_vSlotDispIds = VtableDispIds(pVtable);
        pVtable->Release();
    }
}

bool CServedClass::SlotDispId(size_t nSlot, uint32_t& ulDispId) const
{
    if (nSlot >= m_vSlotDispIds.size()) {
        return false;
    }
    ulDispId = m_vSlotDispIds[nSlot];
    return true;
}

HRESULT CServedClass::CreateObject(const IID& riid, void** ppv)
{
    // Refused before the host is asked, so a wrong interface makes no object and does not count as
    // a client.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) && !IsEqualIID(riid, m_iid)) {
        return E_NOINTERFACE;
    }
    CServedObject* pObject = nullptr;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, std::chrono::milliseconds(kPublishWaitMs),
                           [this] { return m_bPublished || m_bEndRequested; });
        if (!m_bPublished || m_bEnding || m_bEndRequested) {
            return CO_E_SERVER_STOPPING;
        }
        // Runs with m_lock held, so the host's function must not call a method here that locks it
        // again. The lock also keeps WaitForEnd from ending between the test above and the count
        // below.
        std::unique_ptr<ILocalServerObject> pServed = m_fnCreate ? m_fnCreate() : nullptr;
        if (!pServed) {
            return E_FAIL;
        }
        pObject = new CServedObject(shared_from_this(), std::move(pServed));
        m_objects.insert(pObject);
        ++m_ulObjects;
        m_bHadClient = true;
    }
    // Done after the lock is dropped, because a last Release calls Forget, which locks. On success
    // the count goes from 1 to 2 and back to 1.
    const HRESULT hr = pObject->QueryInterface(riid, ppv);
    pObject->Release();
    return hr;
}

void CServedClass::SetPublished()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bPublished = true;
    m_changed.notify_all();
}

void CServedClass::Lock(bool bLock)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (bLock) {
        CoAddRefServerProcess();
        ++m_ulLocks;
        m_bHadClient = true;
    } else if (m_ulLocks > 0) {
        CoReleaseServerProcess();
        --m_ulLocks;
        m_changed.notify_all();
    }
}

void CServedClass::Forget(CServedObject* pObject)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_objects.erase(pObject);
}

void CServedClass::ObjectGone()
{
    std::lock_guard<std::mutex> guard(m_lock);
    --m_ulObjects;
    m_changed.notify_all();
}

void CServedClass::End()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bEndRequested = true;
    m_changed.notify_all();
}

void CServedClass::WaitForEnd(uint32_t ulIdleMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point idleEnd = Clock::now() + std::chrono::milliseconds(ulIdleMs);
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        const bool bUnused = m_ulObjects == 0 && m_ulLocks == 0;
        if (m_bEndRequested || (bUnused && m_bHadClient)) {
            break;
        }
        // The idle limit holds only until the first client. With ulIdleMs 30000 and an object made
        // after 20000 ms, the timeout finds m_bHadClient set and the loop goes on without a limit
        // until that object has gone.
        if (ulIdleMs == kInfinite || m_bHadClient) {
            m_changed.wait(guard);
        } else if (m_changed.wait_until(guard, idleEnd) == std::cv_status::timeout && !m_bHadClient) {
            break;
        }
    }
    // Set under the lock that CreateObject needs, so a client is either counted before the end or
    // turned away.
    m_bEnding = true;
}

void CServedClass::DisconnectObjects(uint32_t ulWaitMs)
{
    std::vector<CServedObject*> vHeld;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (CServedObject* pObject : m_objects) {
            // An object whose count is zero stays in the set until Forget gets the lock. Its
            // memory is still there, but it must not be revived.
            if (pObject->AddRefIfAlive()) {
                vHeld.push_back(pObject);
            }
        }
    }
    // Outside the lock, since the Release below may be the last one and then needs it.
    for (CServedObject* pObject : vHeld) {
        pObject->Disconnect();
        // Releases the references that the stubs of remote clients hold.
        CoDisconnectObject(static_cast<IDispatch*>(pObject), 0);
        pObject->Release();
    }
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::milliseconds(ulWaitMs), [this] { return m_ulObjects == 0; });
}

}  // namespace com
}  // namespace plat
