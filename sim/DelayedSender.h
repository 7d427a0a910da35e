// Sends frames at a later time on their connection (late replies), from a
// thread of its own, so that the connection's reader answers other requests
// meanwhile. A frame whose connection has gone is dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Thread.h"

namespace kvxsim {

class CHostLink;

class CDelayedSender {
public:
    CDelayedSender();
    ~CDelayedSender();
    CDelayedSender(const CDelayedSender&) = delete;
    CDelayedSender& operator=(const CDelayedSender&) = delete;

    void Schedule(const std::shared_ptr<CHostLink>& pLink, std::vector<uint8_t> vFrame, uint32_t ulDelayMs,
                  size_t nChunkSize, uint32_t ulGapMs);

private:
    struct SItem {
        std::weak_ptr<CHostLink> pLink;
        std::vector<uint8_t> vFrame;
        size_t nChunkSize = 0;
        uint32_t ulGapMs = 0;
    };

    void Run();

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::multimap<uint64_t, SItem> m_mapQueue;  // by due time in ms
    bool m_bStop = false;
    plat::CThread m_thread;
};

}  // namespace kvxsim
