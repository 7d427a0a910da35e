// The analog server's periodic voltage reports (server type 13): the host
// starts them with Start_Periodic [period ms 4] (reply [id]) and stops them
// with Stop_Periodic [id]. While one runs, the server sends a receive event
// of 8 bytes every period: [time stamp in microseconds 4][voltage in mV 4],
// the voltage being the battery pin's value (pin 16) at that moment.
//
// Threads: Handle runs on the session's thread; the reports on the bus's
// scheduler thread. No event is sent while the server's lock is held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/ProtocolServer.h"

namespace kvxsim {

class CAnalogServer : public std::enable_shared_from_this<CAnalogServer> {
public:
    static constexpr uint8_t kBatteryPin = 16;
    static constexpr size_t kMaxPeriodic = 8;

    CAnalogServer(const SServerEnv& env, uint8_t ucId, uint32_t ulBatteryMv);

    // Start_Periodic and Stop_Periodic; NotMine for every other request.
    CProtocolServer::EResult Handle(uint8_t ucCommand, const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply,
                                    std::vector<CProtocolServer::FnAction>& vAfter);
    void SetBatteryMv(uint32_t ulMillivolts);
    // The server closes: no report is sent after this returns.
    void Close();

private:
    struct SPeriodic {
        uint64_t ullJob = 0;    // the scheduler's job; 0 until it is added
        uint64_t ullToken = 0;  // tells this start from a later one that reuses the id
    };

    bool FireReport(uint8_t ucId, uint64_t ullToken);
    void StopJob(const SPeriodic& periodic);

    SServerEnv m_env;
    uint8_t m_ucId;
    std::mutex m_mutex;
    uint32_t m_ulBatteryMv;
    bool m_bClosed = false;
    uint64_t m_ullNextToken = 1;
    std::map<uint8_t, SPeriodic> m_mapPeriodic;  // by id
};

}  // namespace kvxsim
