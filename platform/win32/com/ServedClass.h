// What the class object, the objects and the host of one served class share
// (COM backend of CLocalServerHost): how objects are made and reached, and
// the count of objects and locks that keeps the server running.
#pragma once

#include "platform/win32/Win32Handle.h"

#include <oaidl.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/LocalServerHost.h"

namespace plat {
namespace com {

class CServedObject;

class CServedClass : public std::enable_shared_from_this<CServedClass> {
public:
    // The most methods of its own that a dual interface may have to be
    // served through its vtable (CServedObject's method slots).
    static constexpr size_t kMaxVtableMethods = 8;
    static constexpr uint32_t kPublishWaitMs = 5000;

    CServedClass(const IID& iid, CLocalServerHost::FnCreateObject fnCreate);
    ~CServedClass();
    CServedClass(const CServedClass&) = delete;
    CServedClass& operator=(const CServedClass&) = delete;

    // Reads the interface's description from the type library of the file
    // (its resource TYPELIB 1). A dual interface whose methods all take no
    // arguments is served through its vtable too; without a description the
    // objects serve the interface through IDispatch only.
    void ReadTypeLibrary(const std::string& strFile);

    const IID& Iid() const { return m_iid; }
    // The dispatch description, or null; not AddRef'ed.
    ITypeInfo* DispatchTypeInfo() const { return m_pTypeInfo; }
    // The dispatch id of the vtable method in the slot; false when the slot
    // is not one of the interface's methods.
    bool SlotDispId(size_t nSlot, uint32_t& ulDispId) const;

    // Lets objects be made (the host has published the class record).
    void SetPublished();
    // The class object's CreateInstance: waits for SetPublished (at most
    // kPublishWaitMs); CO_E_SERVER_STOPPING once the server ends, E_FAIL
    // when the host refuses the client.
    HRESULT CreateObject(const IID& riid, void** ppv);
    // The class object's LockServer.
    void Lock(bool bLock);
    // A new object counts from its making until its destruction has ended;
    // it can be disconnected from its making until its last release.
    void Forget(CServedObject* pObject);
    void ObjectGone();

    // Waits until the last object and lock have gone after the first object
    // was made, until no object was made within ulIdleMs (kInfinite: no
    // limit), or until End; from then on no object is made.
    void WaitForEnd(uint32_t ulIdleMs);
    void End();
    // Cuts the clients off the objects still held (calls answer
    // RPC_E_DISCONNECTED), then waits at most ulWaitMs for them to go.
    void DisconnectObjects(uint32_t ulWaitMs);

private:
    IID m_iid;
    CLocalServerHost::FnCreateObject m_fnCreate;
    ITypeInfo* m_pTypeInfo = nullptr;
    std::vector<uint32_t> m_vSlotDispIds;  // by vtable slot; empty: IDispatch only

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<CServedObject*> m_objects;  // guarded by m_lock; those not yet released
    uint32_t m_ulObjects = 0;            // not yet destroyed
    uint32_t m_ulLocks = 0;
    bool m_bPublished = false;
    bool m_bHadClient = false;
    bool m_bEnding = false;
    bool m_bEndRequested = false;
};

}  // namespace com
}  // namespace plat
