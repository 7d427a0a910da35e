// A vehicle node on the J1850 PWM buses: an engine controller at node
// address 0x10 that answers requests to its node address (to the
// requester's address, with the request's priority byte) and to each of its
// functional addresses (0x6A, the OBD requests, from the start; header
// 61 6A F1 answered 41 6B 10). Its answers reach a tester only when the
// tester's adapter takes their target: its node address, or the functional
// answer address 0x6B in its table.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "sim/SerialBus.h"

namespace kvxsim {

class CJ1850PwmNode : public ISerialNode {
public:
    static constexpr uint8_t kOwnAddress = 0x10;
    static constexpr uint8_t kFunctionalAnswerPriority = 0x41;
    static constexpr uint32_t kAnswerDelayMs = 20;

    CJ1850PwmNode();

    bool Serves(ESerialKind eKind) const override { return eKind == ESerialKind::J1850Pwm; }
    std::vector<SSerialMessage> OnMessage(const SSerialMessage& message) override;

    // A further functional address the node answers (as 0x6A).
    void AddFunctionalAddress(uint8_t ucAddress);

private:
    std::mutex m_mutex;
    std::set<uint8_t> m_setFunctional;
};

}  // namespace kvxsim
