// A vehicle node on the J1850 VPW buses: an engine controller at address
// 0x10 that answers OBD requests to the functional target 0x6A (header
// 68 6A F1: answered 48 6B 10) and requests to its own address (answered to
// the requester's address with the request's priority byte). On demand it
// puts a break on the bus: before its next answer (BreakBeforeNextAnswer),
// or alone through CAdapterSim::InjectSerialMessage(Break(line)).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/SerialBus.h"

namespace kvxsim {

class CJ1850VpwNode : public ISerialNode {
public:
    static constexpr uint8_t kOwnAddress = 0x10;
    static constexpr uint8_t kFunctionalAnswerPriority = 0x48;
    static constexpr uint32_t kAnswerDelayMs = 20;

    bool Serves(ESerialKind eKind) const override { return eKind == ESerialKind::J1850Vpw; }
    std::vector<SSerialMessage> OnMessage(const SSerialMessage& message) override;

    // The next answer goes after a break (once).
    void BreakBeforeNextAnswer() { m_bBreakArmed = true; }
    // A break on the line, without a message.
    static SSerialMessage Break(const SSerialLine& line);

private:
    std::atomic<bool> m_bBreakArmed{false};
};

}  // namespace kvxsim
