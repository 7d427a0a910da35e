// The identities of Routehost's class, interface, type library and
// application, as clients and the registry know them.
#pragma once

#include <cstdint>

namespace routehost {

constexpr const char* kClsidZel_RouterManager = "{72985842-BED4-44B8-A3B0-256B091D7FBA}";
constexpr const char* kIidIZel_RouterManager = "{60EDCEED-C2E9-499B-A49C-F3CE8AFF24DE}";
constexpr const char* kLibidRoutehostLib = "{E87FCCBE-FF31-413C-AD97-D103998C2A58}";
constexpr const char* kAppId = "{998FB30C-F5AE-41b8-B7C9-A8D1CA5E0010}";
// The automation marshaller that serves dual interfaces.
constexpr const char* kClsidOleAutomationProxy = "{00020424-0000-0000-C000-000000000046}";

constexpr const char* kProgId = "Routehost.Zel_RouterManager.1";
constexpr const char* kVersionIndependentProgId = "Routehost.Zel_RouterManager";
constexpr const char* kClassDescription = "Zel_RouterManager Class";
constexpr const char* kInterfaceName = "IZel_RouterManager";
constexpr const char* kTypeLibDescription = "Routehost 1.0 Type Library";
constexpr const char* kTypeLibVersion = "1.0";
constexpr const char* kTypeLibLocale = "409";  // the locale 0x409, as its registry key names it
// The language-neutral locale, under which the file is registered as well:
// some systems' automation marshallers look the library up only there.
constexpr const char* kTypeLibNeutralLocale = "0";
// The platform key of the type library's file: the program's own, as the
// automation library looks up the library of a 64-bit or a 32-bit process.
constexpr const char* kTypeLibPlatform = sizeof(void*) == 8 ? "win64" : "win32";
constexpr const char* kProjectName = "Routehost";  // string resource 100
constexpr const char* kAppIdExeName = "Routehost.EXE";
constexpr const char* kRunAs = "Interactive User";

// Dispatch ids of IZel_RouterManager.
constexpr uint32_t kDispIdStart = 1;  // "Start Manager"
constexpr uint32_t kDispIdStop = 2;   // "Stop Router Manager"

}  // namespace routehost
