// The system's local time (internal to the platform layer; each backend
// defines it beside ToLocalTime).
#pragma once

#include <ctime>

#include "platform/Time.h"

namespace plat {

// The local time now, from the system clock (no test source).
SLocalTime SystemLocalTime();

// The fields of a broken-down calendar time.
SLocalTime LocalTimeOfTm(const std::tm& tmValue, int iMilliseconds);

}  // namespace plat
