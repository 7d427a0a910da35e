// The addresses that one J1939 server of the firmware claims on its bus,
// with the contention of the address-claim procedure.
//
// A claim sends Address Claimed (PGN 0xEE00 to the global address, the
// NAME as data) and holds the address kContentionMs later unless a node
// with a lower NAME claimed it meanwhile; a claim of a lower NAME for a held
// or pending address takes it away: the server sends Cannot Claim Address
// (source 0xFE, its NAME) and looks for no other address. A higher NAME is
// answered with our Address Claimed again. A request for PGN 0xEE00 to the
// global address or to one of ours is answered for each address concerned.
// fnIndication reports an address held (bClaimed) or lost, and the end of
// a release.
//
// Threads: every call may come from any thread; the contention timers run
// on the scheduler's thread. The hooks run without the lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/J1939Id.h"
#include "sim/PeriodicScheduler.h"

namespace kvxsim {

class CJ1939AddressClaims : public std::enable_shared_from_this<CJ1939AddressClaims> {
public:
    static constexpr size_t kMaxAddresses = 10;
    static constexpr uint32_t kContentionMs = 250;

    enum class EClaim { Started, BadAddress, Full };
    struct SHooks {
        std::function<void(const SCanFrame& frame)> fnSend;
        std::function<void(uint8_t ucAddress, const CJ1939Id::Name& name, bool bClaimed)> fnIndication;
    };

    CJ1939AddressClaims(CPeriodicScheduler& scheduler, SHooks hooks);
    ~CJ1939AddressClaims();
    CJ1939AddressClaims(const CJ1939AddressClaims&) = delete;
    CJ1939AddressClaims& operator=(const CJ1939AddressClaims&) = delete;

    // Records a claim (0xFE and 0xFF are no addresses to claim; at most
    // kMaxAddresses at a time); Announce then puts it on the bus.
    EClaim Claim(uint8_t ucAddress, const CJ1939Id::Name& name);
    void Announce(uint8_t ucAddress);
    // Gives the address up; the lost indication follows with that NAME.
    void Release(uint8_t ucAddress, const CJ1939Id::Name& name);
    // The address is held (its contention window passed).
    bool Holds(uint8_t ucAddress) const;
    // Address Claimed and requests for it; other frames are left alone.
    void OnFrame(const SCanFrame& frame);
    // Drops every address without a word; no hook runs after it.
    void Stop();

    static SCanFrame ClaimFrame(uint8_t ucAddress, const CJ1939Id::Name& name);

private:
    struct SEntry {
        CJ1939Id::Name name{};
        bool bHeld = false;
        uint64_t ullTimer = 0;
        uint64_t ullToken = 0;
    };

    void OnWindowEnd(uint8_t ucAddress, uint64_t ullToken);
    void Indicate(uint8_t ucAddress, const CJ1939Id::Name& name, bool bClaimed) const;
    void Send(const std::vector<SCanFrame>& vFrames) const;

    CPeriodicScheduler& m_scheduler;
    const SHooks m_hooks;

    mutable std::mutex m_mutex;
    bool m_bStopped = false;
    std::map<uint8_t, SEntry> m_mapEntries;  // by address
    uint64_t m_ullNextToken = 1;
};

}  // namespace kvxsim
