// Type libraries (Win32): read through the automation library, without
// registering anything.
#include "platform/LocalServer.h"
#include "platform/Process.h"
#include "platform/win32/Win32Handle.h"

#include <ole2.h>
#include <oleauto.h>

namespace plat {

namespace {

// Finds one interface in a type library file by its IID and fills a record with the library's id
// and version, the dual flag and the methods. The path runs from the library to the interface's
// type info and, for a dual interface, on to its vtable form, whose functions are listed. A
// function whose description cannot be read is left out without failing the whole read.
std::string GuidText(const GUID& guid)
{
    // A GUID in braces takes 38 characters, 39 with the terminating null, so 40 is enough.
    wchar_t szText[40] = {};
    StringFromGUID2(guid, szText, 40);
    return UpperGuidText(win32::NarrowText(szText));
}

// Releases a COM object at the end of the scope.
template <typename T>
class CReleaser {
public:
    explicit CReleaser(T* pObject) : m_pObject(pObject) {}
    ~CReleaser()
    {
        if (m_pObject != nullptr) {
            m_pObject->Release();
        }
    }
    CReleaser(const CReleaser&) = delete;
    CReleaser& operator=(const CReleaser&) = delete;

private:
    T* m_pObject;
};

// The methods that the interface declares itself (IDispatch's come first in
// its vtable and are left out).
void ReadMethods(ITypeInfo* pVtable, STypeLibraryInterface& info)
{
    TYPEATTR* pAttr = nullptr;
    if (FAILED(pVtable->GetTypeAttr(&pAttr))) {
        return;
    }
    // The attributes are released before the loop, so the count is copied out first.
    const WORD wFunctions = pAttr->cFuncs;
    pVtable->ReleaseTypeAttr(pAttr);
    for (WORD w = 0; w < wFunctions; ++w) {
        FUNCDESC* pFunction = nullptr;
        if (FAILED(pVtable->GetFuncDesc(w, &pFunction))) {
            continue;
        }
        BSTR bstrName = nullptr;
        BSTR bstrHelp = nullptr;
        pVtable->GetDocumentation(pFunction->memid, &bstrName, &bstrHelp, nullptr, nullptr);
        info.vMethods.push_back(
            {static_cast<uint32_t>(pFunction->memid), win32::NarrowText(bstrName), win32::NarrowText(bstrHelp)});
        SysFreeString(bstrName);
        SysFreeString(bstrHelp);
        pVtable->ReleaseFuncDesc(pFunction);
    }
}

}  // namespace

bool ReadTypeLibraryInterface(const std::string& strFile, const std::string& strIid, STypeLibraryInterface& info)
{
    IID iid{};
    std::wstring strWideIid = win32::WideText(strIid);
    if (FAILED(IIDFromString(&strWideIid[0], &iid))) {
        return false;
    }
    ITypeLib* pLibrary = nullptr;
    if (FAILED(LoadTypeLibEx(win32::WideText(NativePath(strFile)).c_str(), REGKIND_NONE, &pLibrary))) {
        return false;
    }
    CReleaser<ITypeLib> releaseLibrary(pLibrary);
    TLIBATTR* pLibraryAttr = nullptr;
    if (FAILED(pLibrary->GetLibAttr(&pLibraryAttr))) {
        return false;
    }
    // The record is reset only here: an earlier failure leaves the caller's data untouched, a
    // later one leaves just the library's id and version in it.
    info = STypeLibraryInterface();
    info.strLibid = GuidText(pLibraryAttr->guid);
    info.usMajor = pLibraryAttr->wMajorVerNum;
    info.usMinor = pLibraryAttr->wMinorVerNum;
    pLibrary->ReleaseTLibAttr(pLibraryAttr);

    ITypeInfo* pInterface = nullptr;
    if (FAILED(pLibrary->GetTypeInfoOfGuid(iid, &pInterface))) {
        return false;
    }
    CReleaser<ITypeInfo> releaseInterface(pInterface);
    TYPEATTR* pAttr = nullptr;
    if (FAILED(pInterface->GetTypeAttr(&pAttr))) {
        return false;
    }
    info.bDual = (pAttr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
    pInterface->ReleaseTypeAttr(pAttr);
    // A dual interface's dispatch description names its vtable form.
    ITypeInfo* pVtable = pInterface;
    HREFTYPE hRef = 0;
    ITypeInfo* pRefInfo = nullptr;
    // Index -1 asks for the other half of a dual interface; if either call fails, the methods are
    // read from pInterface itself.
    if (info.bDual && SUCCEEDED(pInterface->GetRefTypeOfImplType(static_cast<UINT>(-1), &hRef)) &&
        SUCCEEDED(pInterface->GetRefTypeInfo(hRef, &pRefInfo))) {
        pVtable = pRefInfo;
    }
    // Null unless the vtable form was fetched, which is then a reference of its own to release;
    // pInterface already has its releaser.
    CReleaser<ITypeInfo> releaseVtable(pRefInfo);
    ReadMethods(pVtable, info);
    return true;
}

}  // namespace plat
