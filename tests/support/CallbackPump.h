// CCallbackPump: a thread of its own that hands the registered receive
// callback one message after another without pause, as the device's receive
// thread does, until the pump stops or goes. The message of round i is
// fnMsg(i). The race tests of the channel classes run their application
// calls against it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/ProtocolBase.h"
#include "platform/Time.h"
#include "support/ChannelTestSupport.h"

namespace kvxtest {

class CCallbackPump {
public:
    CCallbackPump(PROTOCOL_RX_CALLBACK pfnCallback, CProtocolBase* pChannel, std::function<STestMsg(uint32_t)> fnMsg)
        : m_bStop(false), m_ulDelivered(0), m_fnMsg(std::move(fnMsg)), m_thread([this, pfnCallback, pChannel] {
              for (uint32_t i = 0; !m_bStop.load(); ++i) {
                  STestMsg msg = m_fnMsg(i);
                  pfnCallback(&msg.stMsg, pChannel);
                  ++m_ulDelivered;
              }
          })
    {
    }
    // Stops the pump however the test ends.
    ~CCallbackPump() { Stop(); }
    CCallbackPump(const CCallbackPump&) = delete;
    CCallbackPump& operator=(const CCallbackPump&) = delete;

    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    uint32_t Delivered() const { return m_ulDelivered.load(); }
    // Waits (bounded, about a second) until ten more messages went through
    // the callback.
    void WaitForMore() const
    {
        const uint32_t ulBefore = Delivered();
        for (int i = 0; i < 1000 && Delivered() < ulBefore + 10; ++i) {
            plat::SleepMs(1);
        }
    }

private:
    std::atomic<bool> m_bStop;
    std::atomic<uint32_t> m_ulDelivered;
    std::function<STestMsg(uint32_t)> m_fnMsg;
    std::thread m_thread;  // last: starts once the rest stands
};

}  // namespace kvxtest
