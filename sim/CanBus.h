// The simulated CAN buses of all adapters, and the registry of the
// adapters' protocol servers. A bus is a set of ports (an adapter and a pin
// pair of its connector); every port is a bus of its own until JoinPorts
// wires it to another. A frame that a server or a vehicle node sends on a
// port reaches every other server on that bus, and is kept in the traffic
// list for the tests. Also owns the scheduler of the periodic messages.
//
// Threads: every call may come from any thread. Frames are handed to the
// servers and the node without a lock of the bus held; the bus takes no
// other lock while it holds its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/PeriodicScheduler.h"

namespace kvxsim {

class CProtocolServer;

class CCanBus {
public:
    static constexpr uint32_t kDefaultRate = 500000;

    CCanBus();
    ~CCanBus();
    CCanBus(const CCanBus&) = delete;
    CCanBus& operator=(const CCanBus&) = delete;

    // J1962 pin mask (bit n-1 for pin n) of the bus that a CAN server of
    // that type and channel sits on; 0 for servers without a bus.
    static uint32_t PinsOfServer(uint8_t ucType, uint8_t ucChannel);
    // The pin mask of a port; 0 when the pins are no CAN port.
    static uint32_t PinsOfPort(const SCanPort& port);
    // The id fits its width, and the data a frame (0..8 bytes; CAN FD up
    // to 64 in the FD lengths).
    static bool IsValidFrame(const SCanFrame& frame);

    // --- for the protocol servers ---
    void Register(const std::shared_ptr<CProtocolServer>& pServer);
    void Unregister(const CProtocolServer* pServer);
    // Puts a frame on the bus of (nAdapter, ulPins): every registered server
    // there but pSender gets it; a frame of a server goes to the node too.
    void Transmit(SCanFrame frame, size_t nAdapter, uint32_t ulPins, const CProtocolServer* pSender);
    uint32_t BusRate(size_t nAdapter, uint32_t ulPins);
    bool ConfirmInWriteReply() const;
    CPeriodicScheduler& Scheduler() { return m_scheduler; }

    // --- the API of CAdapterSim ---
    void SetConfirmInWriteReply(bool bInReply);
    bool JoinPorts(const SCanPort& portA, const SCanPort& portB);
    void SetBusRate(const SCanPort& port, uint32_t ulRate);
    bool Inject(const SCanFrame& frame);
    void SetNode(CAdapterSim::FnCanNode fnNode);
    bool InjectServerMessage(uint8_t ucType, uint8_t ucChannel, const std::vector<uint8_t>& vMessage, size_t nAdapter);
    bool SetStatistic(const SCanPort& port, uint8_t ucStatistic, uint32_t ulValue);
    std::vector<SCanFrame> Traffic() const;
    void ClearTraffic();
    bool WaitForFrame(const std::function<bool(const SCanFrame&)>& fnMatch, uint32_t ulTimeoutMs, SCanFrame* pFound,
                      size_t nFrom);

private:
    using PortKey = std::pair<size_t, uint32_t>;  // adapter, pin mask

    uint32_t BusOf(const PortKey& key);  // under m_mutex
    static SCanPort PortOf(size_t nAdapter, uint32_t ulPins);

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<PortKey, uint32_t> m_mapBusOf;   // port -> bus number
    std::map<uint32_t, uint32_t> m_mapRates;  // bus number -> rate
    uint32_t m_ulNextBus = 1;
    std::vector<std::pair<const CProtocolServer*, std::weak_ptr<CProtocolServer>>> m_vServers;
    std::vector<SCanFrame> m_vTraffic;
    size_t m_nNextIndex = 0;
    CAdapterSim::FnCanNode m_fnNode;
    bool m_bConfirmInReply = false;

    CPeriodicScheduler m_scheduler;
};

}  // namespace kvxsim
