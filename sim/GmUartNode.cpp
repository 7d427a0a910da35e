/*
 * Plays a controller on the GM UART lines: a message from the bus is checked and, if it is a valid
 * request, answered with its own mode and fixed data, framed by the same rules it was checked
 * with.
 */
#include "sim/GmUartNode.h"

#include "sim/SerialServer.h"

namespace kvxsim {

namespace {

constexpr size_t kMinRequestSize = 4;  // id, length, mode, checksum
using ECheck = CSerialServer::ECheck;

}  // namespace

const std::vector<uint8_t> CGmUartNode::kData = {0x01, 0x02, 0x03, 0x04};

std::vector<uint8_t> CGmUartNode::Frame(uint8_t ucDeviceId, const std::vector<uint8_t>& vBody)
{
    std::vector<uint8_t> vMessage = {ucDeviceId, static_cast<uint8_t>(kLengthBase + vBody.size())};
    vMessage.insert(vMessage.end(), vBody.begin(), vBody.end());
    return CSerialServer::AddCheck(ECheck::TwosComplement, vMessage);
}

std::vector<uint8_t> CGmUartNode::Respond(const std::vector<uint8_t>& vRequest)
{
    std::vector<uint8_t> vMessage;
    // The length byte counts what lies between it and the checksum, hence the minus 3: a 4-byte
    // request must carry 0x56. The size test comes first because bytes 0 to 2 are indexed after
    // it.
    if (vRequest.size() < kMinRequestSize || vRequest[0] != kDeviceId ||
        vRequest[1] != kLengthBase + vRequest.size() - 3 ||
        !CSerialServer::RemoveCheck(ECheck::TwosComplement, vRequest, vMessage)) {
        return {};
    }
    std::vector<uint8_t> vBody = {vRequest[2]};
    vBody.insert(vBody.end(), kData.begin(), kData.end());
    return Frame(kDeviceId, vBody);
}

std::vector<SSerialMessage> CGmUartNode::OnMessage(const SSerialMessage& message)
{
    std::vector<uint8_t> vAnswer = Respond(message.vBytes);
    if (vAnswer.empty()) {
        return {};
    }
    SSerialMessage answer;
    answer.vBytes = std::move(vAnswer);
    answer.eIndication = ESerialIndication::StartOfMessage;
    answer.ulDelayMs = kAnswerDelayMs;
    return {answer};
}

}  // namespace kvxsim
