// The class object of a served class (COM backend of CLocalServerHost), which
// the host registers for local-server activation.
#pragma once

#include "platform/win32/Win32Handle.h"

#include <unknwn.h>

#include <atomic>
#include <memory>

namespace plat {
namespace com {

class CServedClass;

// COM interfaces have no virtual destructor: an object is destroyed by its
// own Release, never deleted through an interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CServedClassFactory final : public IClassFactory {
public:
    // Made with one reference, which the caller owns.
    explicit CServedClassFactory(std::shared_ptr<CServedClass> pClass) : m_pClass(std::move(pClass)) {}
    CServedClassFactory(const CServedClassFactory&) = delete;
    CServedClassFactory& operator=(const CServedClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL bLock) override;

private:
    ~CServedClassFactory() = default;  // through Release only

    std::atomic<ULONG> m_ulRefs{1};
    std::shared_ptr<CServedClass> m_pClass;
};
#pragma GCC diagnostic pop

}  // namespace com
}  // namespace plat
