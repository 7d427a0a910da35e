/*
 * Parses a PWM frame, looks its target up in a growing set of functional addresses and returns
 * what NodeAnswer builds, or nothing.
 */
#include "sim/J1850PwmNode.h"

#include "sim/J1850Frame.h"

namespace kvxsim {

CJ1850PwmNode::CJ1850PwmNode() : m_setFunctional{CJ1850Frame::kObdRequestTarget} {}

void CJ1850PwmNode::AddFunctionalAddress(uint8_t ucAddress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_setFunctional.insert(ucAddress);
}

std::vector<SSerialMessage> CJ1850PwmNode::OnMessage(const SSerialMessage& message)
{
    SJ1850Frame request;
    if (!CJ1850Frame::Parse(message.vBytes, request)) {
        return {};
    }
    bool bFunctional = false;
    {
        // The lock covers only the lookup, since AddFunctionalAddress may change the set from
        // another thread; the answer is built without it.
        std::lock_guard<std::mutex> lock(m_mutex);
        bFunctional = m_setFunctional.count(request.ucTarget) != 0;
    }
    SSerialMessage reply;
    reply.vBytes = CJ1850Frame::NodeAnswer(request, kOwnAddress, bFunctional, kFunctionalAnswerPriority);
    if (reply.vBytes.empty()) {
        return {};
    }
    reply.ulDelayMs = kAnswerDelayMs;
    return {reply};
}

}  // namespace kvxsim
