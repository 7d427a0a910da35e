// Records laid out byte by byte, as an application of this platform lays
// them out: little-endian values at given offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mailbridgelibtest {

// Writes a little-endian value of nBytes bytes at an offset.
inline void Put(std::vector<uint8_t>& vecRecord, size_t nOffset, uint64_t ullValue, size_t nBytes)
{
    for (size_t i = 0; i < nBytes; ++i) {
        vecRecord[nOffset + i] = static_cast<uint8_t>(ullValue >> (8 * i));
    }
}

// Reads a little-endian value of nBytes bytes at an offset.
inline uint64_t Get(const std::vector<uint8_t>& vecRecord, size_t nOffset, size_t nBytes)
{
    uint64_t ullValue = 0;
    for (size_t i = nBytes; i > 0; --i) {
        ullValue = (ullValue << 8) | vecRecord[nOffset + i - 1];
    }
    return ullValue;
}

// An address as the record's pointer field holds it.
inline uint64_t AddressOf(const void* pAddress)
{
    return reinterpret_cast<uintptr_t>(pAddress);
}

}  // namespace mailbridgelibtest
