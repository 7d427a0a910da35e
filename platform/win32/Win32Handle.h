// The Windows objects behind a SysHandle of this backend, the system's error
// texts and the one-time start of Winsock (internal to the Win32 backend).
#pragma once

// Winsock 2 before the rest of the Windows headers.
#include <winsock2.h>

#include <windows.h>

#include <string>

#include "platform/SysHandle.h"

namespace plat {
namespace win32 {

inline HANDLE HandleOf(SysHandle hHandle)
{
    return reinterpret_cast<HANDLE>(hHandle);
}

inline SysHandle SysHandleOf(HANDLE hHandle)
{
    return reinterpret_cast<SysHandle>(hHandle);
}

inline SOCKET SocketOf(SysHandle hHandle)
{
    return static_cast<SOCKET>(hHandle);
}

inline SysHandle SysHandleOf(SOCKET sSocket)
{
    return static_cast<SysHandle>(sSocket);
}

// The text of a wide string in the system's code page; empty for null.
std::string NarrowText(const wchar_t* pwszText);
// The wide form of a text in the system's code page.
std::wstring WideText(const std::string& strText);

// The system's text of an error code, without the line end.
std::string ErrorText(DWORD dwError);

// Starts Winsock once for the process (it is never stopped: sockets may be
// used up to the process's end). False when Winsock is unavailable.
bool StartWinsock();

}  // namespace win32
}  // namespace plat
