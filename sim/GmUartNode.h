// A vehicle node on the GM UART lines: a controller of device id kDeviceId
// that answers a request [device id, 0x55 + n, mode, data..., checksum] (n
// the bytes after the length byte without the checksum; checksum: the two's
// complement of the sum of the bytes before it) with [device id, 0x55 + n,
// mode, kData..., checksum] after kAnswerDelayMs. The adapter reports the
// first byte of the answer before the answer itself (a first-byte
// indication). Requests to other ids or with a wrong length or checksum get
// no answer. The line adds no checksum: the host gives and gets it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/SerialBus.h"

namespace kvxsim {

class CGmUartNode : public ISerialNode {
public:
    static constexpr uint8_t kDeviceId = 0xF4;
    static constexpr uint8_t kLengthBase = 0x55;
    static constexpr uint32_t kAnswerDelayMs = 10;
    static const std::vector<uint8_t> kData;

    bool Serves(ESerialKind eKind) const override { return eKind == ESerialKind::GmUart; }
    std::vector<SSerialMessage> OnMessage(const SSerialMessage& message) override;
    // The answer to a request; empty when the node does not answer it.
    static std::vector<uint8_t> Respond(const std::vector<uint8_t>& vRequest);
    // [device id, length, body..., checksum].
    static std::vector<uint8_t> Frame(uint8_t ucDeviceId, const std::vector<uint8_t>& vBody);
};

}  // namespace kvxsim
