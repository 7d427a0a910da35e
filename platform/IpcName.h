// Names of the objects that processes share (internal to the platform layer).
#pragma once

#include <string>

namespace plat {
namespace ipc {

// The namespace from KVX_IPC_NAMESPACE (default "kvx"), made safe for names.
std::string Namespace();
// Makes a name safe as one component of a shared-memory or file name: every
// character other than letters, digits, '.', '-' and '_' is written as %XX,
// and a name that would grow too long is cut and completed by a hash.
std::string SafeComponent(const std::string& strName);
// The folder for shared lock files: /dev/shm when present (not on
// Windows), else the temporary folder.
std::string SharedFolder();

}  // namespace ipc
}  // namespace plat
