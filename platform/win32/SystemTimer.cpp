// The system timer's resolution (Win32 multimedia timer calls).
#include "platform/SystemTimer.h"
#include "platform/win32/Win32Handle.h"

#include <mmsystem.h>

namespace plat {

void RaiseSystemTimerResolution(uint32_t ulMilliseconds)
{
    timeBeginPeriod(ulMilliseconds);
}

void LowerSystemTimerResolution(uint32_t ulMilliseconds)
{
    timeEndPeriod(ulMilliseconds);
}

}  // namespace plat
