// Writes and removes Routehost's registration below "Software\Classes" of
// one registry root (the machine's, or the current user's for the per-user
// switches): the application id, the class with its program ids and local
// server, the interface and the type library.
#pragma once

#include <string>

#include "platform/Registry.h"

class CRoutehostRegistrar {
public:
    static constexpr const char* kClassesKey = "Software\\Classes";

    CRoutehostRegistrar(plat::RegRoot eRoot, const std::string& strModulePath)
        : m_eRoot(eRoot), m_strModulePath(strModulePath)
    {
    }

    // True when every key and value was written.
    bool Register();
    // Removes what Register wrote, leaving the shared parent keys ("AppID",
    // "CLSID", "Interface", "TypeLib") and the application's own key below
    // "AppID", which stays once written; true when nothing else is left.
    bool Unregister();

private:
    bool RegisterAppId();
    bool RegisterClass();
    bool RegisterTypeLib();
    bool Create(const std::string& strPath, plat::CRegKey& key);
    bool SetDefault(const std::string& strPath, const std::string& strValue);
    bool DeleteTree(const std::string& strParent, const std::string& strName);

    plat::RegRoot m_eRoot;
    std::string m_strModulePath;
};
