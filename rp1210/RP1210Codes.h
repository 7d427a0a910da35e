// The codes that the RP1210 exports answer, by their RP1210 names.
#pragma once

#include <cstdint>

enum : int16_t {
    NO_ERRORS = 0,
    ERR_INVALID_PROTOCOL = 136,
};
