/*
 * Plays a controller that has to be woken on each line before it answers there. OnFiveBaudInit
 * clears the line's state and, for the right address, notes the line as asked. OnFiveBaudConfirm
 * turns that into awake when the inverted key byte fits, and OnMessage then passes requests to
 * Answer, which keeps no state. Both sets are keyed by adapter and channel, so lines wake
 * independently, and m_mutex guards them.
 */
#include "sim/J2818Ecu.h"

namespace kvxsim {

namespace {

constexpr uint8_t kReadLocal = 0x21;
constexpr uint8_t kTesterPresent = 0x3E;
constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kNotSupported = 0x11;
const std::vector<uint8_t> kLocalData{0x12, 0x34};

}  // namespace

bool CJ2818Ecu::OnFiveBaudInit(const SSerialLine& line, uint8_t ucAddress, SFiveBaudAnswer& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A five-baud initialisation puts every node of the line to sleep; the
    // one addressed wakes up.
    m_setAwake.erase(KeyOf(line));
    m_setAsked.erase(KeyOf(line));
    if (ucAddress != kAddress) {
        return false;
    }
    answer.ucSync = 0x55;
    answer.ucKeyByte1 = kKeyByte1;
    answer.ucKeyByte2 = kKeyByte2;
    answer.ucInvertedAddress = static_cast<uint8_t>(~kAddress);
    m_setAsked.insert(KeyOf(line));
    return true;
}

void CJ2818Ecu::OnFiveBaudConfirm(const SSerialLine& line, uint8_t ucInvertedKeyByte2)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The erase comes first, so a confirmation uses up the pending handshake even when its byte is
    // wrong, and another try needs a new initialisation. The byte expected is ~0x8A cut to eight
    // bits, 0x75.
    if (m_setAsked.erase(KeyOf(line)) != 0 && ucInvertedKeyByte2 == static_cast<uint8_t>(~kKeyByte2)) {
        m_setAwake.insert(KeyOf(line));
    }
}

std::vector<uint8_t> CJ2818Ecu::Answer(const std::vector<uint8_t>& vRequest)
{
    if (vRequest.size() < 3 || vRequest[0] != kAddress) {
        return {};
    }
    const uint8_t ucSource = vRequest[1];
    const uint8_t ucService = vRequest[2];
    std::vector<uint8_t> vAnswer{ucSource, kAddress};
    // Exactly one identifier byte is required; 0x21 with none or several gets the negative answer.
    // For example, 13 F1 21 05 gives F1 13 61 05 12 34.
    if (ucService == kReadLocal && vRequest.size() == 4) {
        vAnswer.insert(vAnswer.end(), {static_cast<uint8_t>(kReadLocal + kPositive), vRequest[3]});
        vAnswer.insert(vAnswer.end(), kLocalData.begin(), kLocalData.end());
    } else if (ucService == kTesterPresent) {
        vAnswer.push_back(static_cast<uint8_t>(kTesterPresent + kPositive));
    } else {
        vAnswer.insert(vAnswer.end(), {kNegative, ucService, kNotSupported});
    }
    return vAnswer;
}

std::vector<SSerialMessage> CJ2818Ecu::OnMessage(const SSerialMessage& message)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (message.bIndicationOnly || m_setAwake.count(KeyOf(message.line)) == 0) {
            return {};
        }
    }
    const std::vector<uint8_t> vAnswer = Answer(message.vBytes);
    if (vAnswer.empty()) {
        return {};
    }
    SSerialMessage answer;
    answer.vBytes = vAnswer;
    answer.ulDelayMs = kAnswerDelayMs;
    return {answer};
}

}  // namespace kvxsim
