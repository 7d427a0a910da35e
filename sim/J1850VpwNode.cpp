/*
 * Answers VPW request frames through NodeAnswer and, when armed, puts one break indication ahead
 * of the answer.
 */
#include "sim/J1850VpwNode.h"

#include "sim/J1850Frame.h"

namespace kvxsim {

std::vector<SSerialMessage> CJ1850VpwNode::OnMessage(const SSerialMessage& message)
{
    SJ1850Frame request;
    if (!CJ1850Frame::Parse(message.vBytes, request)) {
        return {};
    }
    SSerialMessage reply;
    reply.vBytes = CJ1850Frame::NodeAnswer(request, kOwnAddress, request.ucTarget == CJ1850Frame::kObdRequestTarget,
                                           kFunctionalAnswerPriority);
    if (reply.vBytes.empty()) {
        return {};
    }
    reply.ulDelayMs = kAnswerDelayMs;
    std::vector<SSerialMessage> vAnswers;
    // exchange reads and clears the flag in one step, so one arming gives one break. It comes
    // after the checks above, so a frame the node ignores leaves the break armed.
    if (m_bBreakArmed.exchange(false)) {
        SSerialMessage brk = Break(message.line);
        brk.ulDelayMs = kAnswerDelayMs;
        vAnswers.push_back(brk);
    }
    vAnswers.push_back(reply);
    return vAnswers;
}

SSerialMessage CJ1850VpwNode::Break(const SSerialLine& line)
{
    SSerialMessage brk;
    brk.line = line;
    brk.eIndication = ESerialIndication::Break;
    brk.bIndicationOnly = true;
    return brk;
}

}  // namespace kvxsim
