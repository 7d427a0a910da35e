/*
 * Checks and builds J1850 frames and works out the scripted node's OBD replies. A received frame
 * goes through Parse, which strips header and CRC; NodeAnswer then picks the reply header, takes
 * the data from ObdAnswer and has Build append a fresh CRC. The functions share only constants, so
 * no call depends on an earlier one.
 */
#include "sim/J1850Frame.h"

namespace kvxsim {

namespace {

constexpr uint8_t kCrcPolynomial = 0x1D;
constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kPid00 = 0x00;
constexpr uint8_t kPid0C = 0x0C;

}  // namespace

const std::vector<uint8_t> CJ1850Frame::kPid00Data = {0xBE, 0x1F, 0xB8, 0x10};
const std::vector<uint8_t> CJ1850Frame::kPid0CData = {0x1A, 0xF8};

// Works bit by bit, highest bit first, in an 8-bit remainder. The polynomial's x^8 term is the bit
// shifted out, so only 1D is folded in. The single byte 00 leaves C4 and returns 3B.
uint8_t CJ1850Frame::Crc(const uint8_t* pucData, size_t nSize)
{
    uint32_t ulRemainder = 0xFF;
    for (size_t n = 0; n < nSize; ++n) {
        for (uint32_t ulBit = 0x80; ulBit != 0; ulBit >>= 1) {
            const bool bIn = (pucData[n] & ulBit) != 0;
            const bool bTop = (ulRemainder & 0x80u) != 0;
            ulRemainder = (ulRemainder << 1) & 0xFFu;
            if (bIn != bTop) {
                ulRemainder ^= kCrcPolynomial;
            }
        }
    }
    const uint8_t ucRemainder = static_cast<uint8_t>(ulRemainder);
    return static_cast<uint8_t>(~ucRemainder);
}

bool CJ1850Frame::Parse(const std::vector<uint8_t>& vWire, SJ1850Frame& frame)
{
    // The size test must run first: with no bytes, size() - 1 would wrap and back() would be
    // undefined. On failure frame stays untouched.
    if (vWire.size() < kHeaderSize + 2 || Crc(vWire.data(), vWire.size() - 1) != vWire.back()) {
        return false;
    }
    frame.ucPriority = vWire[0];
    frame.ucTarget = vWire[1];
    frame.ucSource = vWire[2];
    frame.vData.assign(vWire.begin() + kHeaderSize, vWire.end() - 1);
    return true;
}

std::vector<uint8_t> CJ1850Frame::Build(const SJ1850Frame& frame)
{
    std::vector<uint8_t> vWire{frame.ucPriority, frame.ucTarget, frame.ucSource};
    vWire.insert(vWire.end(), frame.vData.begin(), frame.vData.end());
    vWire.push_back(Crc(vWire.data(), vWire.size()));
    return vWire;
}

std::vector<uint8_t> CJ1850Frame::ObdAnswer(const std::vector<uint8_t>& vRequest)
{
    const uint8_t ucMode = vRequest.empty() ? 0 : vRequest[0];
    // A known request is exactly mode and PID: 01 0C gives 41 0C 1A F8, while 01 alone gives 7F 01
    // 11.
    if (ucMode == kObdCurrentData && vRequest.size() == 2 && (vRequest[1] == kPid00 || vRequest[1] == kPid0C)) {
        std::vector<uint8_t> vAnswer{static_cast<uint8_t>(ucMode + kPositive), vRequest[1]};
        const std::vector<uint8_t>& vData = vRequest[1] == kPid00 ? kPid00Data : kPid0CData;
        vAnswer.insert(vAnswer.end(), vData.begin(), vData.end());
        return vAnswer;
    }
    return {kNegative, ucMode, kNotSupported};
}

std::vector<uint8_t> CJ1850Frame::NodeAnswer(const SJ1850Frame& request, uint8_t ucOwnAddress, bool bFunctional,
                                             uint8_t ucFunctionalPriority)
{
    SJ1850Frame answer;
    answer.ucSource = ucOwnAddress;
    // The functional case wins even if the target is also the node's own address.
    if (bFunctional) {
        answer.ucPriority = ucFunctionalPriority;
        answer.ucTarget = kObdAnswerTarget;
    } else if (request.ucTarget == ucOwnAddress) {
        answer.ucPriority = request.ucPriority;
        answer.ucTarget = request.ucSource;
    } else {
        return {};
    }
    answer.vData = ObdAnswer(request.vData);
    return Build(answer);
}

}  // namespace kvxsim
