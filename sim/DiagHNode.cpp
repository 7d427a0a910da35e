/*
 * Answers read requests on the DIAG-H line: OnMessage hands the bytes to Respond, which checks
 * them and builds the answer through Frame, and then adds the delay. No state is kept between
 * requests.
 */
#include "sim/DiagHNode.h"

#include "sim/SerialServer.h"

namespace kvxsim {

namespace {

constexpr size_t kRequestSize = 5;
using ECheck = CSerialServer::ECheck;

}  // namespace

const std::vector<uint8_t> CDiagHNode::kData = {0x11, 0x22, 0x33};

// Needs at least two bytes, as byte 1 is overwritten. The length goes in first because the
// checksum covers it: 02 00 10 11 22 33 becomes 02 07 10 11 22 33 81.
std::vector<uint8_t> CDiagHNode::Frame(std::vector<uint8_t> vMessage)
{
    // The length counts the checksum that follows.
    vMessage[1] = static_cast<uint8_t>(vMessage.size() + 1);
    return CSerialServer::AddCheck(ECheck::TwosComplement, vMessage);
}

std::vector<uint8_t> CDiagHNode::Respond(const std::vector<uint8_t>& vRequest)
{
    std::vector<uint8_t> vMessage;
    // The size is tested first, so the indexing behind it stays in range.
    if (vRequest.size() != kRequestSize || vRequest[0] != kRequestType || vRequest[1] != kRequestSize ||
        vRequest[2] != kReadCommand || !CSerialServer::RemoveCheck(ECheck::TwosComplement, vRequest, vMessage)) {
        return {};
    }
    std::vector<uint8_t> vAnswer = {kAnswerType, 0, vRequest[3]};
    vAnswer.insert(vAnswer.end(), kData.begin(), kData.end());
    return Frame(vAnswer);
}

std::vector<SSerialMessage> CDiagHNode::OnMessage(const SSerialMessage& message)
{
    std::vector<uint8_t> vAnswer = Respond(message.vBytes);
    if (vAnswer.empty()) {
        return {};
    }
    SSerialMessage answer;
    answer.vBytes = std::move(vAnswer);
    answer.ulDelayMs = kAnswerDelayMs;
    return {answer};
}

}  // namespace kvxsim
