// The system timer's resolution behind TimeBeginPeriod and TimeEndPeriod
// (internal to the platform layer; each backend defines them).
#pragma once

#include <cstdint>

namespace plat {

void RaiseSystemTimerResolution(uint32_t ulMilliseconds);
void LowerSystemTimerResolution(uint32_t ulMilliseconds);

}  // namespace plat
