// One object of a served class (COM backend of CLocalServerHost): the dual
// interface of the class over the host's ILocalServerObject. IDispatch::Invoke
// and the interface's own vtable methods both reach ILocalServerObject::Invoke
// by dispatch id. While it lives it counts as a reference to the server
// process.
#pragma once

#include "platform/win32/Win32Handle.h"

#include <oaidl.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/LocalServerHost.h"

namespace plat {
namespace com {

class CServedClass;

// COM interfaces have no virtual destructor: an object is destroyed by its
// own Release, never deleted through an interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CServedObject final : public IDispatch {
public:
    // Made with one reference, which the caller owns.
    CServedObject(std::shared_ptr<CServedClass> pClass, std::unique_ptr<ILocalServerObject> pObject);
    CServedObject(const CServedObject&) = delete;
    CServedObject& operator=(const CServedObject&) = delete;

    // Calls answer RPC_E_DISCONNECTED from now on.
    void Disconnect() { m_bDisconnected = true; }
    // Adds a reference unless the last one has gone already (the object is
    // being destroyed); true when it added one.
    bool AddRefIfAlive();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* puCount) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT uIndex, LCID lcid, ITypeInfo** ppInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* ppszNames, UINT uNames, LCID lcid,
                                            DISPID* plDispIds) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID lDispId, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pParams,
                                     VARIANT* pResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // The dual interface's own methods follow IDispatch's in its vtable: slot
    // n calls the method that the type library puts n-th.
    virtual HRESULT STDMETHODCALLTYPE Method0() { return CallSlot(0); }
    virtual HRESULT STDMETHODCALLTYPE Method1() { return CallSlot(1); }
    virtual HRESULT STDMETHODCALLTYPE Method2() { return CallSlot(2); }
    virtual HRESULT STDMETHODCALLTYPE Method3() { return CallSlot(3); }
    virtual HRESULT STDMETHODCALLTYPE Method4() { return CallSlot(4); }
    virtual HRESULT STDMETHODCALLTYPE Method5() { return CallSlot(5); }
    virtual HRESULT STDMETHODCALLTYPE Method6() { return CallSlot(6); }
    virtual HRESULT STDMETHODCALLTYPE Method7() { return CallSlot(7); }

private:
    ~CServedObject();  // through Release only

    HRESULT CallSlot(size_t nSlot);
    HRESULT CallDispId(uint32_t ulDispId);

    std::atomic<ULONG> m_ulRefs{1};
    std::atomic<bool> m_bDisconnected{false};
    std::shared_ptr<CServedClass> m_pClass;
    std::unique_ptr<ILocalServerObject> m_pObject;
};
#pragma GCC diagnostic pop

}  // namespace com
}  // namespace plat
