// Encoding of the two wire formats that the simulator speaks: control-channel
// frames and command-channel frames. Multi-byte fields are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvxsim {

class CWireCodec {
public:
    static constexpr uint8_t kHostStart = 0x02;     // command frames from the host
    static constexpr uint8_t kAdapterStart = 0x14;  // command frames from the adapter
    static constexpr size_t kHeaderSize = 6;        // command message header

    // Low 8 bits of the sum of the bytes.
    static uint8_t Sum(const uint8_t* pBytes, size_t nCount);

    // [type][len u16][payload][sum]
    static std::vector<uint8_t> EncodeControl(uint8_t ucType, const std::vector<uint8_t>& vPayload);
    // [start][len u16][command][sequence][source][dest][size u16][data][sum];
    // data beyond kMaxMessageData, which no frame carries, are cut.
    static std::vector<uint8_t> EncodeCommand(uint8_t ucStart, uint8_t ucCommand, uint8_t ucSequence, uint8_t ucSource,
                                              uint8_t ucDest, const std::vector<uint8_t>& vData);

    // Command classes: below 0xE0 odd = request (response n + 1); 0xE0 a
    // request without response; above 0xE0 even = request (response n - 1).
    // 0xFF is the error reply.
    static bool IsRequest(uint8_t ucCommand);
    // The response of a request; false for 0xE0 and for responses.
    static bool ResponseOf(uint8_t ucRequest, uint8_t* pucResponse);

    static void PutU16(std::vector<uint8_t>& vOut, uint16_t usValue);
    static void PutU32(std::vector<uint8_t>& vOut, uint32_t ulValue);
    static uint16_t GetU16(const uint8_t* pBytes);
    static uint32_t GetU32(const uint8_t* pBytes);
};

}  // namespace kvxsim
