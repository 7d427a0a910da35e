/*
 * Puts a COM face on one host object. Name lookups go to the type description that the class
 * holds, and calls through Invoke or a vtable slot meet in CallDispId, which passes the dispatch
 * id to the host object. The last Release takes the object off the class's list before destroying
 * it, and the destructor then reports the end to the class.
 */
#include "platform/win32/com/ServedObject.h"

#include "platform/LocalServer.h"
#include "platform/win32/com/ServedClass.h"

namespace plat {
namespace com {

CServedObject::CServedObject(std::shared_ptr<CServedClass> pClass, std::unique_ptr<ILocalServerObject> pObject)
    : m_pClass(std::move(pClass)), m_pObject(std::move(pObject))
{
    CoAddRefServerProcess();
}

CServedObject::~CServedObject()
{
    // The host's object goes first and ObjectGone comes last, so that whoever waits for a count of
    // zero finds the host's part already destroyed.
    m_pObject.reset();
    CoReleaseServerProcess();
    m_pClass->ObjectGone();
}

HRESULT STDMETHODCALLTYPE CServedObject::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // One pointer serves all three, because the class's own methods follow IDispatch's in the same
    // vtable.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, m_pClass->Iid())) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CServedObject::AddRef()
{
    return ++m_ulRefs;
}

ULONG STDMETHODCALLTYPE CServedObject::Release()
{
    const ULONG ulRefs = --m_ulRefs;
    if (ulRefs == 0) {
        m_pClass->Forget(this);
        delete this;
    }
    return ulRefs;
}

bool CServedObject::AddRefIfAlive()
{
    ULONG ulRefs = m_ulRefs.load();
    // A failed exchange reloads ulRefs, so the loop retries with the current count and stops once
    // that is zero.
    while (ulRefs != 0) {
        if (m_ulRefs.compare_exchange_weak(ulRefs, ulRefs + 1)) {
            return true;
        }
    }
    return false;
}

HRESULT STDMETHODCALLTYPE CServedObject::GetTypeInfoCount(UINT* puCount)
{
    if (puCount == nullptr) {
        return E_POINTER;
    }
    *puCount = m_pClass->DispatchTypeInfo() != nullptr ? 1 : 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CServedObject::GetTypeInfo(UINT uIndex, LCID lcid, ITypeInfo** ppInfo)
{
    if (ppInfo == nullptr) {
        return E_POINTER;
    }
    *ppInfo = nullptr;
    ITypeInfo* pInfo = m_pClass->DispatchTypeInfo();
    if (uIndex != 0 || pInfo == nullptr) {
        return DISP_E_BADINDEX;
    }
    pInfo->AddRef();
    *ppInfo = pInfo;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CServedObject::GetIDsOfNames(REFIID riid, LPOLESTR* ppszNames, UINT uNames, LCID lcid,
                                                       DISPID* plDispIds)
{
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    ITypeInfo* pInfo = m_pClass->DispatchTypeInfo();
    if (pInfo == nullptr) {
        return DISP_E_UNKNOWNNAME;
    }
    return DispGetIDsOfNames(pInfo, ppszNames, uNames, plDispIds);
}

HRESULT STDMETHODCALLTYPE CServedObject::Invoke(DISPID lDispId, REFIID riid, LCID lcid, WORD wFlags,
                                                DISPPARAMS* pParams, VARIANT* pResult, EXCEPINFO* pExcepInfo,
                                                UINT* puArgErr)
{
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    // A combined request for method and property get passes, since only the method bit is tested.
    if ((wFlags & DISPATCH_METHOD) == 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // The methods served take no arguments and give no value.
    if (pParams != nullptr && (pParams->cArgs != 0 || pParams->cNamedArgs != 0)) {
        return DISP_E_BADPARAMCOUNT;
    }
    if (pResult != nullptr) {
        VariantInit(pResult);
    }
    return CallDispId(static_cast<uint32_t>(lDispId));
}

HRESULT CServedObject::CallSlot(size_t nSlot)
{
    uint32_t ulDispId = 0;
    // With three methods described, slots 0 to 2 are called and slots 3 to 7 answer E_NOTIMPL.
    if (!m_pClass->SlotDispId(nSlot, ulDispId)) {
        return E_NOTIMPL;
    }
    return CallDispId(ulDispId);
}

HRESULT CServedObject::CallDispId(uint32_t ulDispId)
{
    // Disconnect sets only this flag, so a call already past the test still finds m_pObject, which
    // lives until the destructor.
    if (m_bDisconnected) {
        return static_cast<HRESULT>(kLsDisconnected);
    }
    return static_cast<HRESULT>(m_pObject->Invoke(ulDispId));
}

}  // namespace com
}  // namespace plat
