// The server's side of the local-server activation through COM: the class
// object is registered for local-server activation in the multithreaded
// apartment; each client's object serves the interface, and the server ends
// once the last object and lock have gone.
#include "platform/LocalServerHost.h"

#include "platform/LocalServer.h"
#include "platform/LocalServerSystem.h"
#include "platform/Process.h"
#include "platform/win32/com/ServedClass.h"
#include "platform/win32/com/ServedClassFactory.h"

#include <objbase.h>

namespace plat {

namespace {

// How long the end waits for objects that clients still held.
constexpr uint32_t kObjectsGoneWaitMs = 2000;

bool GuidOf(const std::string& strGuid, GUID& guid)
{
    std::wstring strWide(strGuid.begin(), strGuid.end());
    return SUCCEEDED(CLSIDFromString(&strWide[0], &guid));
}

// The file of this program, whose type library describes the interface.
std::string ProgramFile()
{
    wchar_t szPath[MAX_PATH + 1] = {};
    const DWORD dwLength = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    return dwLength == 0 || dwLength >= MAX_PATH ? std::string() : win32::NarrowText(szPath);
}

}  // namespace

struct CLocalServerHost::SState {
    std::string strClsid;
    std::string strIid;
    std::shared_ptr<com::CServedClass> pClass;  // null when an id is not a GUID
};

CLocalServerHost::CLocalServerHost(const std::string& strClsid, const std::string& strIid, FnCreateObject fnCreate)
    : m_pState(std::make_shared<SState>())
{
    m_pState->strClsid = strClsid;
    m_pState->strIid = strIid;
    IID iid{};
    if (GuidOf(strIid, iid)) {
        m_pState->pClass = std::make_shared<com::CServedClass>(iid, std::move(fnCreate));
    }
}

CLocalServerHost::~CLocalServerHost() = default;

void CLocalServerHost::End()
{
    if (m_pState->pClass) {
        m_pState->pClass->End();
    }
}

bool CLocalServerHost::Run(uint32_t ulIdleMs)
{
    CLSID clsid{};
    if (!m_pState->pClass || !GuidOf(m_pState->strClsid, clsid)) {
        return false;
    }
    const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hrInit)) {
        return false;
    }
    com::CServedClass& servedClass = *m_pState->pClass;
    servedClass.ReadTypeLibrary(ProgramFile());
    // The record names this process once the class is served; objects are
    // made only after that, so that a client that has created an object
    // finds who serves it, and one that finds the record reaches the class.
    auto* pFactory = new com::CServedClassFactory(m_pState->pClass);
    DWORD dwCookie = 0;
    bool bServed =
        SUCCEEDED(CoRegisterClassObject(clsid, pFactory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &dwCookie));
    if (bServed) {
        localserver::SServerRecord record;
        record.ulProcessId = GetProcessId();
        bServed = localserver::WriteServerRecord(m_pState->strClsid, record);
        if (!bServed) {
            servedClass.End();
            CoRevokeClassObject(dwCookie);
        }
        servedClass.SetPublished();
    }
    if (bServed) {
        servedClass.WaitForEnd(ulIdleMs);
        // No client reaches the class through this process from here on;
        // COM lets go of the class object, clients that still hold an object
        // (after End) are cut off, and the objects are gone before COM ends
        // in this thread.
        CoRevokeClassObject(dwCookie);
        servedClass.DisconnectObjects(kObjectsGoneWaitMs);
    } else {
        servedClass.End();
    }
    localserver::RemoveServerRecord(m_pState->strClsid);
    pFactory->Release();
    CoUninitialize();
    return bServed;
}

}  // namespace plat
