// Processor time used by the calling thread and by the whole process (Win32).
#include "platform/Time.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

namespace {

// User and kernel time together, from 100 ns units to microseconds.
uint64_t Microseconds(const FILETIME& ftKernel, const FILETIME& ftUser)
{
    const uint64_t ullKernel = (static_cast<uint64_t>(ftKernel.dwHighDateTime) << 32) | ftKernel.dwLowDateTime;
    const uint64_t ullUser = (static_cast<uint64_t>(ftUser.dwHighDateTime) << 32) | ftUser.dwLowDateTime;
    return (ullKernel + ullUser) / 10u;
}

}  // namespace

uint64_t GetThreadCpuMicroseconds()
{
    FILETIME ftCreation{}, ftExit{}, ftKernel{}, ftUser{};
    if (!GetThreadTimes(GetCurrentThread(), &ftCreation, &ftExit, &ftKernel, &ftUser)) {
        return 0;
    }
    return Microseconds(ftKernel, ftUser);
}

uint64_t GetProcessCpuMicroseconds()
{
    FILETIME ftCreation{}, ftExit{}, ftKernel{}, ftUser{};
    if (!GetProcessTimes(GetCurrentProcess(), &ftCreation, &ftExit, &ftKernel, &ftUser)) {
        return 0;
    }
    return Microseconds(ftKernel, ftUser);
}

}  // namespace plat
