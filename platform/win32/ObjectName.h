// Names of the kernel objects that processes share (internal to the Win32
// backend).
#pragma once

#include <string>

namespace plat {
namespace win32 {

// The kernel object name of a shared name: the name itself in the default
// namespace (so that other programs meet our objects by their own names),
// prefixed by the namespace of KVX_IPC_NAMESPACE when that is set. A
// backslash, which only may separate a "Global\" or "Local\" prefix, is
// written as '_'.
std::string KernelObjectName(const std::string& strName);

}  // namespace win32
}  // namespace plat
