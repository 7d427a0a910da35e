// The system timer (POSIX): its resolution needs no raising.
#include "platform/SystemTimer.h"

namespace plat {

void RaiseSystemTimerResolution(uint32_t /*ulMilliseconds*/) {}

void LowerSystemTimerResolution(uint32_t /*ulMilliseconds*/) {}

}  // namespace plat
