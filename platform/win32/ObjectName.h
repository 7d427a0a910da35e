// Names of the kernel objects that processes share (internal to the Win32
// backend).
#pragma once

#include <cstdint>
#include <string>

namespace plat {
namespace win32 {

// The kernel object name of a shared name: the name itself in the default
// namespace (so that other programs meet our objects by their own names),
// prefixed by the namespace of KVX_IPC_NAMESPACE when that is set. A
// backslash, which only may separate a "Global\" or "Local\" prefix, is
// written as '_'.
std::string KernelObjectName(const std::string& strName);

// The kernel object name of the event through which the program of process
// ulProcessId is asked to end (its stop request), in the session's namespace.
// No setting takes part: the process id alone tells programs apart, and the
// program that stops another may have changed its settings since the start.
std::string StopEventName(uint32_t ulProcessId);

}  // namespace win32
}  // namespace plat
