// Private network namespaces do not exist on Windows (Win32).
#include "platform/NetNamespace.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

bool EnterPrivateNetNamespace(std::string* pstrError)
{
    if (pstrError != nullptr) {
        *pstrError = "private network namespaces are not supported on this system";
    }
    return false;
}

uint32_t CurrentThreadSystemId()
{
    return static_cast<uint32_t>(GetCurrentThreadId());
}

}  // namespace plat
