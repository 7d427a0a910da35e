// The number a benchmark writes into a frame's data to find it again: four
// bytes, most significant first.
#pragma once

#include <cstdint>

inline void PutTag(uint8_t* pucData, uint32_t ulNumber)
{
    for (uint32_t i = 0; i < 4; ++i) {
        pucData[i] = static_cast<uint8_t>(ulNumber >> (24 - 8 * i));
    }
}

inline uint32_t GetTag(const uint8_t* pucData)
{
    uint32_t ulNumber = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        ulNumber = (ulNumber << 8) | pucData[i];
    }
    return ulNumber;
}
