// A vehicle node on the echo-byte (J2818) lines: a controller at address
// 0x13 that wakes up by five-baud initialisation (sync 0x55, key bytes 0x01
// 0x8A, the address inverted after the tester's inverted second key byte)
// and then answers requests.
//
// The echo of every byte that each side gives back is handled byte by byte
// by the adapter's server and the node; on the simulated line a message is
// whole, so the echoes are no messages of their own. A message has no
// checksum on this line.
//
// A request is [target 0x13][source][service][parameters]: 0x21 with a
// local identifier answers [source][0x13][0x61][identifier][0x12 0x34],
// 0x3E answers [source][0x13][0x7E]; other services answer [source][0x13]
// [0x7F][service][0x11]. Requests to other targets, shorter ones, and all
// requests before the wake-up (or after a five-baud initialisation to
// another address on the line) go unanswered. Answers come kAnswerDelayMs
// after the request.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "sim/SerialBus.h"

namespace kvxsim {

class CJ2818Ecu : public ISerialNode {
public:
    static constexpr uint8_t kAddress = 0x13;
    static constexpr uint8_t kKeyByte1 = 0x01;
    static constexpr uint8_t kKeyByte2 = 0x8A;
    static constexpr uint32_t kAnswerDelayMs = 10;

    bool Serves(ESerialKind eKind) const override { return eKind == ESerialKind::Ueb; }
    std::vector<SSerialMessage> OnMessage(const SSerialMessage& message) override;
    bool OnFiveBaudInit(const SSerialLine& line, uint8_t ucAddress, SFiveBaudAnswer& answer) override;
    void OnFiveBaudConfirm(const SSerialLine& line, uint8_t ucInvertedKeyByte2) override;

    // The answer of a woken node to a request; empty when it gives none.
    static std::vector<uint8_t> Answer(const std::vector<uint8_t>& vRequest);

private:
    using LineKey = std::vector<size_t>;  // adapter, channel
    static LineKey KeyOf(const SSerialLine& line) { return {line.nAdapter, line.ucChannel}; }

    std::mutex m_mutex;
    std::set<LineKey> m_setAsked;  // five-baud answered, confirmation awaited
    std::set<LineKey> m_setAwake;
};

}  // namespace kvxsim
