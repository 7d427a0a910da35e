// The simulator's scripted J1939 node, an engine controller at address
// kAddress with the NAME kName, on every simulated CAN bus where J1939
// network management speaks.
//
// It claims its address when it first sees an Address Claimed or a
// request on a bus (the bus comes alive), holds it against higher NAMEs
// (answering with its claim again) and gives it up to a lower NAME (Cannot
// Claim Address, then silence on that bus). It answers requests (PGN
// 0xEA00) to the global address or to its own:
//   0xEE00 Address Claimed     its claim
//   0xFEEC Vehicle Identification
//                              the kVin bytes (17, no delimiter) by the
//                              transport protocol: a broadcast for a global
//                              request, a connection to the requester else
//   any other PGN              to its own address: a negative acknowledgement
//                              (PGN 0xE800, control byte 1)
// It takes part in the transport sessions of the other nodes: broadcasts to
// the global address and connections to its own address; Received lists
// the messages that arrived whole, in order.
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
#include "sim/J1939Id.h"

namespace kvxsim {

class CCanBus;
class CJ1939Transport;

class CJ1939Node : public std::enable_shared_from_this<CJ1939Node> {
public:
    static constexpr uint8_t kAddress = 0x00;
    static constexpr CJ1939Id::Name kName = {0x45, 0x23, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10};
    static constexpr const char* kVin = "KVXSIM0ZV12345678";
    static constexpr uint32_t kPgnAcknowledgement = 0xE800;

    explicit CJ1939Node(CCanBus& bus);
    ~CJ1939Node();
    CJ1939Node(const CJ1939Node&) = delete;
    CJ1939Node& operator=(const CJ1939Node&) = delete;

    std::vector<SCanFrame> OnFrame(const SCanFrame& frame);
    std::vector<SJ1939Message> Received() const;

private:
    using PortKey = std::tuple<size_t, uint8_t, uint8_t>;
    enum class EState { Silent, Holding, Lost };
    struct SPort {
        EState eState = EState::Silent;
        std::shared_ptr<CJ1939Transport> pTransport;
    };

    void Serve(const SCanFrame& frame);
    // Under m_mutex.
    SPort& PortOf(const SCanPort& port);
    void Send(const SCanPort& port, SCanFrame frame);

    CCanBus& m_bus;
    mutable std::mutex m_mutex;
    std::map<PortKey, SPort> m_mapPorts;
    std::vector<SJ1939Message> m_vReceived;
};

}  // namespace kvxsim
