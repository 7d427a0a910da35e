/*
 * Answers an SCI request from the bus with its first byte followed by fixed data, and ignores an
 * empty one.
 */
#include "sim/SciNode.h"

namespace kvxsim {

const std::vector<uint8_t> CSciNode::kModeData = {0x5A, 0xA5};

bool CSciNode::Serves(ESerialKind eKind) const
{
    switch (eKind) {
    case ESerialKind::SciAEngine:
    case ESerialKind::SciATrans:
    case ESerialKind::SciBEngine:
    case ESerialKind::SciBTrans:
        return true;
    default:
        return false;
    }
}

std::vector<uint8_t> CSciNode::Respond(const std::vector<uint8_t>& vRequest)
{
    // An empty request has no first byte to echo; OnMessage turns the empty result into no message
    // at all.
    if (vRequest.empty()) {
        return {};
    }
    // A request of 22 01 is answered 22 5A A5.
    std::vector<uint8_t> vAnswer = {vRequest[0]};
    vAnswer.insert(vAnswer.end(), kModeData.begin(), kModeData.end());
    return vAnswer;
}

std::vector<SSerialMessage> CSciNode::OnMessage(const SSerialMessage& message)
{
    std::vector<uint8_t> vAnswer = Respond(message.vBytes);
    if (vAnswer.empty()) {
        return {};
    }
    SSerialMessage answer;
    answer.vBytes = std::move(vAnswer);
    return {answer};
}

}  // namespace kvxsim
