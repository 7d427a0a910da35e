// The records and sizes that differ between the two builds of the tree. This
// is the only place that knows which build it is compiled for: the RP1210
// library is compiled with KVX_RP1210_BUILD, the J2534 library without it.
// Code shared by both builds takes the message record, the list records and
// the sizes from here, and never touches ulMsgHandle.
//
// J2534 build: PASSTHRU_MSG with ulMsgHandle (nine fields) and the list
// records in their natural layout.
// RP1210 build: the message record without ulMsgHandle, and the message and
// list records packed (the pointer follows its 32-bit fields directly).
#pragma once

#include <cstddef>
#include <cstdint>

// Offset of a pointer that follows ulOffset bytes of 32-bit fields: 4-byte
// pointers follow at once, 8-byte pointers on the next 8-byte boundary.
constexpr size_t J2534PointerOffset(size_t ulOffset)
{
    return (ulOffset + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*);
}

struct SCONFIG {
    uint32_t ulParameter;
    uint32_t ulValue;
};
static_assert(offsetof(SCONFIG, ulParameter) == 0 && offsetof(SCONFIG, ulValue) == 4 && sizeof(SCONFIG) == 8,
              "SCONFIG: parameter and value");

struct SPARAM {
    uint32_t ulParameter;
    uint32_t ulValue;
    uint32_t ulSupported;
};
static_assert(offsetof(SPARAM, ulParameter) == 0 && offsetof(SPARAM, ulValue) == 4 &&
                  offsetof(SPARAM, ulSupported) == 8 && sizeof(SPARAM) == 12,
              "SPARAM: parameter, value, supported");

#if defined(KVX_RP1210_BUILD)

constexpr bool BUILD_IS_RP1210 = true;

// Read a packed pointer member by value; never bind a reference to it.
#pragma pack(push, 1)
struct PASSTHRU_MSG {
    uint32_t ulProtocolID;
    uint32_t ulRxStatus;
    uint32_t ulTxFlags;
    uint32_t ulTimeStamp;
    uint32_t ulDataSize;
    uint32_t ulExtraDataIndex;
    uint8_t* pucDataBuffer;
    uint32_t ulDataBufferSize;
};

struct SCONFIG_LIST {
    uint32_t ulNumOfParams;
    SCONFIG* pConfigPtr;
};

struct SBYTE_ARRAY {
    uint32_t ulNumOfBytes;
    uint8_t* pucBytePtr;
};

struct SPARAM_LIST {
    uint32_t ulNumOfParameters;
    SPARAM* pParamPtr;
};
#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PASSTHRU_MSG) == 32 && offsetof(PASSTHRU_MSG, pucDataBuffer) == 24 &&
                  offsetof(PASSTHRU_MSG, ulDataBufferSize) == 28,
              "RP1210 message record: 24-byte header, pointer at 24, 32 bytes with 4-byte pointers");
static_assert(sizeof(SCONFIG_LIST) == 8 && offsetof(SCONFIG_LIST, pConfigPtr) == 4 && sizeof(SBYTE_ARRAY) == 8 &&
                  offsetof(SBYTE_ARRAY, pucBytePtr) == 4 && sizeof(SPARAM_LIST) == 8 &&
                  offsetof(SPARAM_LIST, pParamPtr) == 4,
              "RP1210 list records: count, then the pointer, 8 bytes with 4-byte pointers");
#else
static_assert(sizeof(PASSTHRU_MSG) == 36 && offsetof(PASSTHRU_MSG, pucDataBuffer) == 24 &&
                  offsetof(PASSTHRU_MSG, ulDataBufferSize) == 32,
              "RP1210 message record: 24-byte header, pointer at 24, 36 bytes with 8-byte pointers");
static_assert(sizeof(SCONFIG_LIST) == 12 && offsetof(SCONFIG_LIST, pConfigPtr) == 4 && sizeof(SBYTE_ARRAY) == 12 &&
                  offsetof(SBYTE_ARRAY, pucBytePtr) == 4 && sizeof(SPARAM_LIST) == 12 &&
                  offsetof(SPARAM_LIST, pParamPtr) == 4,
              "RP1210 list records: count, then the pointer, 12 bytes with 8-byte pointers");
#endif
static_assert(offsetof(PASSTHRU_MSG, ulProtocolID) == 0 && offsetof(PASSTHRU_MSG, ulRxStatus) == 4 &&
                  offsetof(PASSTHRU_MSG, ulTxFlags) == 8 && offsetof(PASSTHRU_MSG, ulTimeStamp) == 12 &&
                  offsetof(PASSTHRU_MSG, ulDataSize) == 16 && offsetof(PASSTHRU_MSG, ulExtraDataIndex) == 20,
              "RP1210 message record: six 32-bit fields first");

enum : uint32_t {
    // Header of a stored ring record: the six 32-bit fields before the pointer.
    BUILD_MSG_HEADER_SIZE = 24,
    // The write pump's scratch message: the largest record a channel queues.
    BUILD_PUMP_SCRATCH_SIZE = 16800000,
};

#else

constexpr bool BUILD_IS_RP1210 = false;

struct PASSTHRU_MSG {
    uint32_t ulProtocolID;
    uint32_t ulMsgHandle;
    uint32_t ulRxStatus;
    uint32_t ulTxFlags;
    uint32_t ulTimeStamp;
    uint32_t ulDataSize;
    uint32_t ulExtraDataIndex;
    uint8_t* pucDataBuffer;
    uint32_t ulDataBufferSize;
};
static_assert(offsetof(PASSTHRU_MSG, ulProtocolID) == 0 && offsetof(PASSTHRU_MSG, ulMsgHandle) == 4 &&
                  offsetof(PASSTHRU_MSG, ulRxStatus) == 8 && offsetof(PASSTHRU_MSG, ulTxFlags) == 12 &&
                  offsetof(PASSTHRU_MSG, ulTimeStamp) == 16 && offsetof(PASSTHRU_MSG, ulDataSize) == 20 &&
                  offsetof(PASSTHRU_MSG, ulExtraDataIndex) == 24,
              "PASSTHRU_MSG: seven 32-bit fields first");
static_assert(offsetof(PASSTHRU_MSG, pucDataBuffer) == J2534PointerOffset(28) &&
                  offsetof(PASSTHRU_MSG, ulDataBufferSize) == J2534PointerOffset(28) + sizeof(void*) &&
                  sizeof(PASSTHRU_MSG) == (sizeof(void*) == 4 ? 36 : 48),
              "PASSTHRU_MSG: data pointer, then the buffer size (36 bytes with 4-byte pointers)");

struct SCONFIG_LIST {
    uint32_t ulNumOfParams;
    SCONFIG* pConfigPtr;
};
static_assert(offsetof(SCONFIG_LIST, ulNumOfParams) == 0 &&
                  offsetof(SCONFIG_LIST, pConfigPtr) == J2534PointerOffset(4) &&
                  sizeof(SCONFIG_LIST) == J2534PointerOffset(4) + sizeof(void*),
              "SCONFIG_LIST: count, then the pointer");

struct SBYTE_ARRAY {
    uint32_t ulNumOfBytes;
    uint8_t* pucBytePtr;
};
static_assert(offsetof(SBYTE_ARRAY, ulNumOfBytes) == 0 && offsetof(SBYTE_ARRAY, pucBytePtr) == J2534PointerOffset(4) &&
                  sizeof(SBYTE_ARRAY) == J2534PointerOffset(4) + sizeof(void*),
              "SBYTE_ARRAY: count, then the pointer");

struct SPARAM_LIST {
    uint32_t ulNumOfParameters;
    SPARAM* pParamPtr;
};
static_assert(offsetof(SPARAM_LIST, ulNumOfParameters) == 0 &&
                  offsetof(SPARAM_LIST, pParamPtr) == J2534PointerOffset(4) &&
                  sizeof(SPARAM_LIST) == J2534PointerOffset(4) + sizeof(void*),
              "SPARAM_LIST: count, then the pointer");

enum : uint32_t {
    // Header of a stored ring record: the seven 32-bit fields before the pointer.
    BUILD_MSG_HEADER_SIZE = 28,
    // The write pump's scratch message: the largest record a channel queues.
    BUILD_PUMP_SCRATCH_SIZE = 2000000,
};

#endif
