// Serial numbers of threads, for ownership records that must outlive thread
// ids (which the system reuses): a thread gets its serial on first use, and
// the serial is marked dead when the thread ends.
#pragma once

#include <cstdint>

namespace plat {

// The calling thread's serial (never 0).
uint64_t CurrentThreadSerial();
// False once the thread with that serial has ended.
bool IsThreadSerialAlive(uint64_t ullSerial);

}  // namespace plat
