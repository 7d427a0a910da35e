/*
 * Turns a start request into a repeating battery voltage report. Handle reserves an id and a token
 * in the map under the lock, then queues the job that will call FireReport. FireReport sends only
 * while its id is still in the map with the same token, so a stop or Close ends the reports even
 * if a job is already on its way.
 */
#include "sim/AnalogServer.h"

#include "platform/Time.h"
#include "sim/CanBus.h"
#include "sim/PeriodicScheduler.h"
#include "sim/WireCodec.h"

namespace kvxsim {

namespace {

constexpr uint8_t kStartPeriodic = 7;
constexpr uint8_t kStopPeriodic = 9;

}  // namespace

CAnalogServer::CAnalogServer(const SServerEnv& env, uint8_t ucId, uint32_t ulBatteryMv)
    : m_env(env), m_ucId(ucId), m_ulBatteryMv(ulBatteryMv)
{
}

CProtocolServer::EResult CAnalogServer::Handle(uint8_t ucCommand, const std::vector<uint8_t>& vData,
                                               std::vector<uint8_t>& vReply,
                                               std::vector<CProtocolServer::FnAction>& vAfter)
{
    using EResult = CProtocolServer::EResult;
    if (ucCommand == kStartPeriodic) {
        // The length is tested first, so GetU32 does not read past a short request. A period of 0
        // is refused as well.
        if (vData.size() != 4 || CWireCodec::GetU32(vData.data()) == 0) {
            return EResult::BadData;
        }
        if (m_env.pBus == nullptr) {
            return EResult::NotReady;  // no clock to send by
        }
        const uint32_t ulPeriodMs = CWireCodec::GetU32(vData.data());
        uint8_t ucId = 0;
        uint64_t ullToken = 0;
        {
            // The lock ends with this block, before QueuePeriodicJob is handed the same mutex.
            // With eight reports running, a ninth start gets NoFreeId.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_mapPeriodic.size() >= kMaxPeriodic) {
                return EResult::NoFreeId;
            }
            ucId = FreePeriodicId(m_mapPeriodic);
            ullToken = m_ullNextToken++;
            m_mapPeriodic[ucId].ullToken = ullToken;
        }
        vReply = {ucId};
        // The weak pointer lets the server go away while a job is pending; it requires that a
        // shared_ptr owns the server.
        QueuePeriodicJob(vAfter, weak_from_this(), &m_env.pBus->Scheduler(), ucId, ullToken, ulPeriodMs,
                         &CAnalogServer::FireReport, &CAnalogServer::m_mutex, &CAnalogServer::m_mapPeriodic);
        return EResult::Reply;
    }
    if (ucCommand == kStopPeriodic) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A wrong length and an unknown id both end up as end(), so one test answers BadData for
        // the two.
        auto it = vData.size() == 1 ? m_mapPeriodic.find(vData[0]) : m_mapPeriodic.end();
        if (it == m_mapPeriodic.end()) {
            return EResult::BadData;
        }
        // The job number lives in the map entry, so the job is removed before the entry is erased.
        StopJob(it->second);
        m_mapPeriodic.erase(it);
        return EResult::Reply;
    }
    return EResult::NotMine;
}

void CAnalogServer::SetBatteryMv(uint32_t ulMillivolts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ulBatteryMv = ulMillivolts;
}

void CAnalogServer::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bClosed = true;
    for (const auto& entry : m_mapPeriodic) {
        StopJob(entry.second);
    }
    m_mapPeriodic.clear();
}

// Both callers hold m_mutex. A job number of 0 means that the scheduler has nothing to remove yet.
void CAnalogServer::StopJob(const SPeriodic& periodic)
{
    if (periodic.ullJob != 0 && m_env.pBus != nullptr) {
        m_env.pBus->Scheduler().Remove(periodic.ullJob);
    }
}

bool CAnalogServer::FireReport(uint8_t ucId, uint64_t ullToken)
{
    std::vector<uint8_t> vEvent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapPeriodic.find(ucId);
        if (m_bClosed || it == m_mapPeriodic.end() || it->second.ullToken != ullToken) {
            return false;
        }
        // The low 32 bits of the microsecond clock, which wrap after about 71.6 minutes.
        CWireCodec::PutU32(vEvent, static_cast<uint32_t>(plat::GetMicroseconds() & 0xFFFFFFFFu));
        CWireCodec::PutU32(vEvent, m_ulBatteryMv);
    }
    // Sent from a local copy after the lock is released, so the callback may call back into this
    // server without a deadlock.
    if (m_env.fnSendEvent) {
        m_env.fnSendEvent(m_ucId, vEvent);
    }
    return true;
}

}  // namespace kvxsim
