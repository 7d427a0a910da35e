// Private network namespaces, for tests that build a network of their own
// (a virtual interface pair with a peer on its far end).
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Moves the calling thread into a new, empty network namespace; threads and
// programs that it starts afterwards share it. False (with the system's
// reason in *pstrError) when the system refuses.
bool EnterPrivateNetNamespace(std::string* pstrError);

// The system's id of the calling thread (what `ip link set ... netns` takes).
uint32_t CurrentThreadSystemId();

}  // namespace plat
