// What the write, filter and periodic tests of the RP1210 device share: the
// message flags by name and a message over a byte vector.
#pragma once

#include <cstdint>
#include <vector>

#include "common/J2534Defs.h"

namespace rp1210tx {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNoWait = 0x01;  // ulRxStatus bit 0 of a message to send
constexpr uint32_t kPad = 0x40;
constexpr uint32_t kExtAddr = 0x80;
constexpr uint32_t k29Bit = 0x100;
constexpr uint32_t kNoChecksum = 0x200;
constexpr uint32_t kHighVoltage = 0x400;
constexpr uint32_t kBrs = 0x80000;
constexpr uint32_t kFd = 0x100000;
constexpr uint32_t kSciMode = 0x400000;
constexpr uint32_t kSciVoltage = 0x800000;

// A message whose data are vecData's bytes (which must outlive it).
inline PASSTHRU_MSG Msg(uint32_t ulProtocolID, uint32_t ulTxFlags, Bytes& vecData, uint32_t ulRxStatus = 0)
{
    PASSTHRU_MSG msg{};
    msg.ulProtocolID = ulProtocolID;
    msg.ulRxStatus = ulRxStatus;
    msg.ulTxFlags = ulTxFlags;
    msg.ulDataSize = static_cast<uint32_t>(vecData.size());
    msg.pucDataBuffer = vecData.data();
    return msg;
}

}  // namespace rp1210tx
