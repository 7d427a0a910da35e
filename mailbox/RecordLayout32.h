// Reading and writing the records of a 32-bit application on any host: the
// records as byte images, little-endian fields at their offsets, and address
// fields as plain 32-bit values. No OS calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace mbx {

// Stores the low nWidth bytes (1 to 4) of ulValue little-endian at nOffset.
void PutLe(uint8_t* pImage, size_t nOffset, size_t nWidth, uint32_t ulValue);

// Reads nWidth bytes (1 to 4) little-endian at nOffset.
uint32_t GetLe(const uint8_t* pImage, size_t nOffset, size_t nWidth);

// The record whose byte image starts at pImage.
template <typename TRecord32>
TRecord32 FromImage32(const uint8_t* pImage)
{
    static_assert(std::is_trivially_copyable_v<TRecord32>, "records are plain bytes");
    TRecord32 stRecord;
    std::memcpy(&stRecord, pImage, sizeof(TRecord32));
    return stRecord;
}

// Writes the byte image of a record (sizeof(TRecord32) bytes) to pImage.
template <typename TRecord32>
void ToImage32(const TRecord32& stRecord, uint8_t* pImage)
{
    static_assert(std::is_trivially_copyable_v<TRecord32>, "records are plain bytes");
    std::memcpy(pImage, &stRecord, sizeof(TRecord32));
}

// The address field at nOffset of a 32-bit record as a plain value; on a
// 32-bit target the field is a pointer and this reads its four bytes.
template <typename TRecord32>
uint32_t GetAddr32(const TRecord32& stRecord, size_t nOffset)
{
    uint8_t auchImage[sizeof(TRecord32)];
    ToImage32(stRecord, auchImage);
    return GetLe(auchImage, nOffset, 4);
}

// Stores a plain 32-bit address into the address field at nOffset.
template <typename TRecord32>
void SetAddr32(TRecord32& stRecord, size_t nOffset, uint32_t ulAddress)
{
    uint8_t auchImage[sizeof(TRecord32)];
    ToImage32(stRecord, auchImage);
    PutLe(auchImage, nOffset, 4, ulAddress);
    stRecord = FromImage32<TRecord32>(auchImage);
}

}  // namespace mbx
