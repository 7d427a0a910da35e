// A vehicle node on the SCI links (engine and transmission, links A and B):
// a controller that answers each request at once with the request's first
// byte (the mode) followed by the mode's data. SCI messages carry no
// checksum on the line.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/SerialBus.h"

namespace kvxsim {

class CSciNode : public ISerialNode {
public:
    // The data that follows the echoed mode byte.
    static const std::vector<uint8_t> kModeData;

    bool Serves(ESerialKind eKind) const override;
    std::vector<SSerialMessage> OnMessage(const SSerialMessage& message) override;
    // The answer to a request (empty for an empty request).
    static std::vector<uint8_t> Respond(const std::vector<uint8_t>& vRequest);
};

}  // namespace kvxsim
