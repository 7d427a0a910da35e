/*
 * Answers J1708 parameter requests from a small fixed table and builds the messages that other
 * nodes of the line send. OnMessage strips the checksum, lets Answer look the PID up and puts a
 * new checksum on the result. An empty vector stands for silence in both. No state is kept between
 * messages.
 */
#include "sim/J1708Node.h"

#include "sim/SerialServer.h"

namespace kvxsim {

namespace {

struct SPidValue {
    uint8_t ucPid;
    std::vector<uint8_t> vValue;
};

// The bytes go out as they stand after MID and PID, so the leading 8 must match the number of
// characters after it.
const SPidValue kValues[] = {
    {0xBE, {0x40, 0x1F}},
    {0x54, {0x64}},
    {0xF3, {8, 'K', 'V', 'X', '*', 'Z', 'V', '*', '1'}},
};

}  // namespace

std::vector<uint8_t> CJ1708Node::Answer(const std::vector<uint8_t>& vRequest)
{
    // Dropping its own MID keeps the node from answering itself; AC 00 54 passes and gives 80 54
    // 64.
    if (vRequest.size() != 3 || vRequest[0] == kMid || vRequest[1] != kRequestPid) {
        return {};
    }
    for (const SPidValue& value : kValues) {
        if (value.ucPid == vRequest[2]) {
            std::vector<uint8_t> vAnswer{kMid, value.ucPid};
            vAnswer.insert(vAnswer.end(), value.vValue.begin(), value.vValue.end());
            return vAnswer;
        }
    }
    return {};
}

SSerialMessage CJ1708Node::Message(const SSerialLine& line, uint8_t ucMid, uint8_t ucPid,
                                   const std::vector<uint8_t>& vData)
{
    std::vector<uint8_t> vMessage{ucMid, ucPid};
    vMessage.insert(vMessage.end(), vData.begin(), vData.end());
    SSerialMessage message;
    message.line = line;
    message.vBytes = CSerialServer::AddCheck(CSerialServer::CheckOf(ESerialKind::J1708), vMessage);
    message.eIndication = ESerialIndication::StartOfMessage;
    return message;
}

std::vector<SSerialMessage> CJ1708Node::OnMessage(const SSerialMessage& message)
{
    const CSerialServer::ECheck eCheck = CSerialServer::CheckOf(ESerialKind::J1708);
    std::vector<uint8_t> vRequest;
    // The indication test comes first, so a bare line event never reaches the checksum.
    if (message.bIndicationOnly || !CSerialServer::RemoveCheck(eCheck, message.vBytes, vRequest)) {
        return {};
    }
    const std::vector<uint8_t> vAnswer = Answer(vRequest);
    if (vAnswer.empty()) {
        return {};
    }
    SSerialMessage answer;
    answer.vBytes = CSerialServer::AddCheck(eCheck, vAnswer);
    answer.eIndication = ESerialIndication::StartOfMessage;
    answer.ulDelayMs = kAnswerDelayMs;
    return {answer};
}

}  // namespace kvxsim
