// A vehicle node on the DIAG-H lines: a controller that answers a read
// request [0x72, length, 0x71, address, checksum] (length: the whole
// message; checksum: the two's complement of the sum of the bytes before it)
// with [0x02, length, the address, kData..., checksum] after kAnswerDelayMs.
// Messages with another first byte, a wrong length or a wrong checksum get
// no answer. The line adds no checksum: the host gives and gets it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/SerialBus.h"

namespace kvxsim {

class CDiagHNode : public ISerialNode {
public:
    static constexpr uint8_t kRequestType = 0x72;
    static constexpr uint8_t kReadCommand = 0x71;
    static constexpr uint8_t kAnswerType = 0x02;
    static constexpr uint32_t kAnswerDelayMs = 10;
    static const std::vector<uint8_t> kData;

    bool Serves(ESerialKind eKind) const override { return eKind == ESerialKind::DiagH; }
    std::vector<SSerialMessage> OnMessage(const SSerialMessage& message) override;
    // The answer to a request; empty when the node does not answer it.
    static std::vector<uint8_t> Respond(const std::vector<uint8_t>& vRequest);
    // The message with its length byte (byte 1) and checksum filled in.
    static std::vector<uint8_t> Frame(std::vector<uint8_t> vMessage);
};

}  // namespace kvxsim
