// A driver connected to the adapter simulator's command channel, registered,
// with a receive callback that records what it is given.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/XRB_Driver.h"
#include "sim/AdapterSim.h"
#include "support/StatusNames.h"

namespace xrbtest {

using Bytes = std::vector<uint8_t>;

struct Delivery {
    uint8_t ucCommand = 0;
    uint8_t ucSource = 0;
    Bytes data;
    bool bRequest = false;  // given answer arguments
};

class CCallbackLog {
public:
    // Answers adapter requests: fills the answer and says whether it was served.
    std::function<bool(uint8_t ucCommand, const Bytes& data, uint8_t* pAnswer, uint16_t* pusLength)> fnAnswer;
    // Runs on the receive thread for every message, before it is recorded.
    std::function<void(const Delivery&)> fnOnMessage;

    static bool Callback(void* pUser, uint8_t ucCommand, uint8_t ucSource, uint8_t* pData, uint16_t usLength,
                         uint8_t* pAnswer, uint16_t* pusAnswerLength)
    {
        auto* pLog = static_cast<CCallbackLog*>(pUser);
        Delivery d;
        d.ucCommand = ucCommand;
        d.ucSource = ucSource;
        d.data.assign(pData, pData + usLength);
        d.bRequest = pAnswer != nullptr;
        if (pLog->fnOnMessage) {
            pLog->fnOnMessage(d);
        }
        bool bResult = false;
        if (pAnswer != nullptr && pLog->fnAnswer) {
            bResult = pLog->fnAnswer(ucCommand, d.data, pAnswer, pusAnswerLength);
        }
        {
            std::lock_guard<std::mutex> lock(pLog->m_mutex);
            pLog->m_deliveries.push_back(d);
        }
        pLog->m_cond.notify_all();
        return bResult;
    }

    // Waits (bounded) for a delivery with the command; copies it out.
    bool WaitFor(uint8_t ucCommand, Delivery* pOut = nullptr, uint32_t ulTimeoutMs = 3000, size_t nNth = 0)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool bFound = m_cond.wait_for(lock, std::chrono::milliseconds(ulTimeoutMs),
                                      [&] { return CountLocked(ucCommand) > nNth; });
        if (bFound && pOut != nullptr) {
            size_t n = 0;
            for (const Delivery& d : m_deliveries) {
                if (d.ucCommand == ucCommand && n++ == nNth) {
                    *pOut = d;
                    break;
                }
            }
        }
        return bFound;
    }
    size_t Count(uint8_t ucCommand)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(ucCommand);
    }
    std::vector<Delivery> All()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }

private:
    size_t CountLocked(uint8_t ucCommand) const
    {
        size_t n = 0;
        for (const Delivery& d : m_deliveries) {
            n += d.ucCommand == ucCommand ? 1 : 0;
        }
        return n;
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Delivery> m_deliveries;
};

class XrbSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_usPort = m_sim.OpenCommandChannel();
        ASSERT_NE(0, m_usPort);
        ASSERT_EQ(XRB_OK, m_driver.Open(&CCallbackLog::Callback, &m_log, m_usPort, XRB_DEFAULT_CAPACITY,
                                        XRB_DEFAULT_CAPACITY, nullptr));
        ASSERT_TRUE(m_sim.WaitForHostConnection(3000));
        uint8_t aucReply[64] = {};
        uint16_t usLength = sizeof(aucReply);
        ASSERT_EQ(XRB_OK, m_driver.XRB_Server_Register(aucReply, &usLength));
        ASSERT_GE(usLength, 1);
        m_ucClientId = aucReply[0];
        m_driver.SetClientId(m_ucClientId);
    }

    void TearDown() override
    {
        m_sim.SetRequestHook(nullptr);
        if (m_driver.IsOpen()) {
            EXPECT_EQ(XRB_OK, m_driver.Close());
        }
    }

    // Every request with a sequence is answered with its own data.
    void EchoEveryRequest()
    {
        m_sim.SetRequestHook([](const kvxsim::SRequest& request, kvxsim::SReply& reply) {
            reply.vData = request.vData;
            return true;
        });
    }

    // The requests of one command the host sent so far.
    std::vector<kvxsim::SRequest> RequestsOf(uint8_t ucCommand)
    {
        std::vector<kvxsim::SRequest> out;
        for (const kvxsim::SRequest& r : m_sim.Requests()) {
            if (r.ucCommand == ucCommand) {
                out.push_back(r);
            }
        }
        return out;
    }

    // A system-manager request that the simulator answers (sub-command 5,
    // the firmware version). Once it returns, the receive thread has handled
    // every message the simulator wrote before its reply.
    void RoundTrip()
    {
        const uint8_t aucData[] = {5};
        uint8_t aucReply[64] = {};
        uint16_t usLength = sizeof(aucReply);
        ASSERT_EQ(XRB_OK, m_driver.XRB_Server_SysMngr_IO_Control(aucData, 1, aucReply, &usLength));
    }

    // Waits (bounded) until the simulator holds n replies: it records a
    // request before it decides about its reply.
    bool WaitHeld(size_t n)
    {
        for (int i = 0; i < 300 && m_sim.HeldReplyCount() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_sim.HeldReplyCount() >= n;
    }

    // What the host sent from index nFrom on, without the round trips.
    std::vector<kvxsim::SRequest> SentSince(size_t nFrom)
    {
        std::vector<kvxsim::SRequest> out;
        for (const kvxsim::SRequest& r : m_sim.Requests()) {
            if (r.nIndex >= nFrom && !(r.ucCommand == 5 && r.ucDest == XRB_SYSTEM_MANAGER_ID)) {
                out.push_back(r);
            }
        }
        return out;
    }

    kvxsim::CAdapterSim m_sim;
    CCallbackLog m_log;
    XRB_Driver m_driver;
    uint16_t m_usPort = 0;
    uint8_t m_ucClientId = 0xFF;
};

}  // namespace xrbtest
