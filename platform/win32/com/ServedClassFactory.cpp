/*
 * Answers COM's activation calls for one served class. It counts its own references and checks the
 * arguments, then hands the making and locking to the CServedClass that it keeps alive through a
 * shared pointer.
 */
#include "platform/win32/com/ServedClassFactory.h"

#include "platform/win32/com/ServedClass.h"

namespace plat {
namespace com {

HRESULT STDMETHODCALLTYPE CServedClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CServedClassFactory::AddRef()
{
    return ++m_ulRefs;
}

ULONG STDMETHODCALLTYPE CServedClassFactory::Release()
{
    // The new count is kept in a local, because m_ulRefs is gone once the object has deleted
    // itself.
    const ULONG ulRefs = --m_ulRefs;
    if (ulRefs == 0) {
        delete this;
    }
    return ulRefs;
}

HRESULT STDMETHODCALLTYPE CServedClassFactory::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (pOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    return m_pClass->CreateObject(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CServedClassFactory::LockServer(BOOL bLock)
{
    m_pClass->Lock(bLock != FALSE);
    return S_OK;
}

}  // namespace com
}  // namespace plat
