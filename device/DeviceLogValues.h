// Values as the device's log formats print them ("0x%02X", "%lu").
#pragma once

#include <cstdint>

#include "device/XRB_Protocol.h"

inline unsigned U(uint32_t ulValue)
{
    return static_cast<unsigned>(ulValue);
}

// A driver result by its number, as the log lines give it.
inline unsigned U(XRB_RESULT eResult)
{
    return static_cast<unsigned>(XRB_ResultCode(eResult));
}

inline unsigned long UL(uint32_t ulValue)
{
    return static_cast<unsigned long>(ulValue);
}
