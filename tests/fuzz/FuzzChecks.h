// Checks shared by the fuzz targets: a broken rule stops the run at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz_check {

inline void Require(bool bCondition)
{
    if (!bCondition) {
        __builtin_trap();
    }
}

// Reads every byte handed out, so the sanitizer sees any overread.
inline void Touch(const uint8_t* puc, size_t uiCount)
{
    volatile uint8_t ucSum = 0;
    for (size_t i = 0; i < uiCount; ++i) {
        ucSum = static_cast<uint8_t>(ucSum + puc[i]);
    }
    (void)ucSum;
}

}  // namespace fuzz_check
