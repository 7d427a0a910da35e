// Network namespaces on Linux (unshare).
#include <errno.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "platform/NetNamespace.h"

namespace plat {

// Moves the calling thread into a fresh network namespace with unshare; on failure the thread
// stays in its old one.
bool EnterPrivateNetNamespace(std::string* pstrError)
{
    if (::unshare(CLONE_NEWNET) != 0) {
        if (pstrError != nullptr) {
            // Copies errno first, because building the string may change it.
            const int iError = errno;
            *pstrError = iError == EPERM ? "not permitted (needs CAP_SYS_ADMIN)" : "error " + std::to_string(iError);
        }
        return false;
    }
    return true;
}

uint32_t CurrentThreadSystemId()
{
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

}  // namespace plat
