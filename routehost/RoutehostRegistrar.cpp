/*
 * Writes and deletes the registry keys through which COM finds the server, its interface and its
 * type library. Register runs three steps, each a chain of writes that ends at the first failure,
 * with what was written before left in place. Unregister instead tries every deletion. All paths
 * pass through Create or DeleteTree, which put them below the classes key of the root chosen at
 * construction.
 */
#include "routehost/RoutehostRegistrar.h"

#include <filesystem>

#include "routehost/RoutehostIds.h"

using namespace routehost;

namespace {

// Adds the separator unconditionally, so an empty first part would give a leading backslash;
// DeleteTree handles an empty parent itself for that reason.
std::string Join(const std::string& strA, const std::string& strB)
{
    return strA + "\\" + strB;
}

}  // namespace

bool CRoutehostRegistrar::Create(const std::string& strPath, plat::CRegKey& key)
{
    return key.Create(m_eRoot, Join(kClassesKey, strPath));
}

bool CRoutehostRegistrar::SetDefault(const std::string& strPath, const std::string& strValue)
{
    plat::CRegKey key;
    return Create(strPath, key) && key.SetString("", strValue);
}

// A parent or child that cannot be opened counts as already gone, which lets a first registration
// and a repeated unregistration succeed.
bool CRoutehostRegistrar::DeleteTree(const std::string& strParent, const std::string& strName)
{
    plat::CRegKey parent;
    const std::string strParentPath = strParent.empty() ? std::string(kClassesKey) : Join(kClassesKey, strParent);
    if (!parent.Open(m_eRoot, strParentPath)) {
        return true;
    }
    plat::CRegKey child;
    if (!parent.OpenSubKey(strName, child)) {
        return true;
    }
    // The child was opened only to see whether it exists. Windows keeps a deleted key pending
    // while a handle to it is open, and creating it again would fail until then, so the handle is
    // closed first.
    child.Close();
    return parent.DeleteSubKeyTree(strName);
}

bool CRoutehostRegistrar::RegisterAppId()
{
    plat::CRegKey appId;
    plat::CRegKey exe;
    // Two keys are needed: the one named by the id holds the settings, and the one named after the
    // executable leads back to that id. RunAs makes COM start the server in the session of the
    // logged-on user.
    return Create(Join("AppID", kAppId), appId) && appId.SetString("", kProjectName) &&
           appId.SetString("RunAs", kRunAs) && Create(Join("AppID", kAppIdExeName), exe) &&
           exe.SetString("AppID", kAppId);
}

bool CRoutehostRegistrar::RegisterClass()
{
    bool bOk = SetDefault(kProgId, kClassDescription) && SetDefault(Join(kProgId, "CLSID"), kClsidZel_RouterManager) &&
               SetDefault(kVersionIndependentProgId, kClassDescription) &&
               SetDefault(Join(kVersionIndependentProgId, "CLSID"), kClsidZel_RouterManager) &&
               SetDefault(Join(kVersionIndependentProgId, "CurVer"), kProgId);
    // Leaving here keeps an earlier class key intact, as it is deleted only below.
    if (!bOk) {
        return false;
    }
    // The class key is written afresh, with an empty "Programmable".
    const std::string strClassKey = Join("CLSID", kClsidZel_RouterManager);
    // Creating a key that exists would keep its old values and subkeys, so the deletion has to
    // come before the writes below.
    if (!DeleteTree("CLSID", kClsidZel_RouterManager)) {
        return false;
    }
    plat::CRegKey classKey;
    plat::CRegKey programmable;
    plat::CRegKey localServer;
    return Create(strClassKey, classKey) && classKey.SetString("", kClassDescription) &&
           classKey.SetString("AppID", kAppId) && SetDefault(Join(strClassKey, "ProgID"), kProgId) &&
           SetDefault(Join(strClassKey, "VersionIndependentProgID"), kVersionIndependentProgId) &&
           Create(Join(strClassKey, "Programmable"), programmable) &&
           Create(Join(strClassKey, "LocalServer32"), localServer) && localServer.SetString("", m_strModulePath) &&
           localServer.SetString("AppID", kAppId) && SetDefault(Join(strClassKey, "TypeLib"), kLibidRoutehostLib);
}

bool CRoutehostRegistrar::RegisterTypeLib()
{
    // The type library is a resource of the program itself; the dual
    // interface is marshalled by the automation marshaller, which finds the
    // library through the interface's TypeLib key and its version.
    const std::string strVersionKey = Join(Join("TypeLib", kLibidRoutehostLib), kTypeLibVersion);
    const std::string strHelpDir = std::filesystem::path(m_strModulePath).parent_path().string();
    const std::string strInterfaceKey = Join("Interface", kIidIZel_RouterManager);
    plat::CRegKey typeLibRef;
    // Under version 1.0, a 64-bit program writes its path to both "409\win64" and "0\win64", so
    // that either lookup finds the same file.
    return SetDefault(strVersionKey, kTypeLibDescription) &&
           SetDefault(Join(Join(strVersionKey, kTypeLibLocale), kTypeLibPlatform), m_strModulePath) &&
           SetDefault(Join(Join(strVersionKey, kTypeLibNeutralLocale), kTypeLibPlatform), m_strModulePath) &&
           SetDefault(Join(strVersionKey, "FLAGS"), "0") && SetDefault(Join(strVersionKey, "HELPDIR"), strHelpDir) &&
           SetDefault(strInterfaceKey, kInterfaceName) &&
           SetDefault(Join(strInterfaceKey, "ProxyStubClsid"), kClsidOleAutomationProxy) &&
           SetDefault(Join(strInterfaceKey, "ProxyStubClsid32"), kClsidOleAutomationProxy) &&
           Create(Join(strInterfaceKey, "TypeLib"), typeLibRef) && typeLibRef.SetString("", kLibidRoutehostLib) &&
           typeLibRef.SetString("Version", kTypeLibVersion);
}

bool CRoutehostRegistrar::Register()
{
    return RegisterAppId() && RegisterClass() && RegisterTypeLib();
}

bool CRoutehostRegistrar::Unregister()
{
    bool bOk = DeleteTree("", kProgId);
    // The call stands to the left of "&& bOk" so that it runs even after an earlier failure; the
    // other way round, one failed deletion would skip all the rest.
    bOk = DeleteTree("", kVersionIndependentProgId) && bOk;
    bOk = DeleteTree("CLSID", kClsidZel_RouterManager) && bOk;
    bOk = DeleteTree("AppID", kAppIdExeName) && bOk;
    bOk = DeleteTree("Interface", kIidIZel_RouterManager) && bOk;
    bOk = DeleteTree("TypeLib", kLibidRoutehostLib) && bOk;
    return bOk;
}
