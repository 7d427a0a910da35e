// The simulator's scripted TP 2.0 node: a control unit at address kAddress
// on every simulated CAN bus. It accepts a channel set-up request to its
// address (kApp applications only) and receives on kRxId from then on, one
// channel per bus; a new request replaces the old channel. Every message
// that comes over the channel is answered with a long one (several data
// frames): the request's first byte plus 0x40, the rest of the request,
// then the bytes 00 01 02 .. up to kAnswerSize bytes in all.
//
// Threads: OnFrame runs on the bus's callers and leaves the work to the
// bus's scheduler thread, so that a sender learns of its frame before the
// answer comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "sim/AdapterSim.h"

namespace kvxsim {

class CCanBus;
class CTp20Link;

class CTp20Node : public std::enable_shared_from_this<CTp20Node> {
public:
    static constexpr uint8_t kAddress = 0x01;
    static constexpr uint32_t kRxId = 0x740;
    static constexpr size_t kAnswerSize = 40;
    static constexpr uint8_t kPositiveOffset = 0x40;

    // The node for CAdapterSim::SetCanNode; it lives as long as the bus keeps it.
    static CAdapterSim::FnCanNode Make(CCanBus& bus);
    // The answer to a request.
    static std::vector<uint8_t> Answer(const std::vector<uint8_t>& vRequest);

    explicit CTp20Node(CCanBus& bus);
    ~CTp20Node();
    CTp20Node(const CTp20Node&) = delete;
    CTp20Node& operator=(const CTp20Node&) = delete;

    std::vector<SCanFrame> OnFrame(const SCanFrame& frame);

private:
    using PortKey = std::tuple<size_t, uint8_t, uint8_t>;

    void Serve(const SCanFrame& frame);
    std::shared_ptr<CTp20Link> MakeLink(const SCanPort& port);

    CCanBus& m_bus;
    std::mutex m_mutex;
    std::map<PortKey, std::shared_ptr<CTp20Link>> m_mapLinks;
};

}  // namespace kvxsim
