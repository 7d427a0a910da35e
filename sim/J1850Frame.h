// J1850 frames as a node on a VPW or PWM bus sees them: the three header
// bytes (priority and type, target, source), the data, and the CRC that
// ends every frame. Also the answers of a scripted OBD node, which both
// J1850 nodes give in their own header forms.
//
// The CRC is computed here on its own (SAE J1850: CRC-8, polynomial
// x^8 + x^4 + x^3 + x^2 + 1, preset to all ones, sent inverted) rather than
// taken from the adapter's servers, so that a server that sent a wrong one
// would find no answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvxsim {

struct SJ1850Frame {
    uint8_t ucPriority = 0;
    uint8_t ucTarget = 0;
    uint8_t ucSource = 0;
    std::vector<uint8_t> vData;
};

class CJ1850Frame {
public:
    static constexpr size_t kHeaderSize = 3;
    // The OBD request and answer targets (functional addressing).
    static constexpr uint8_t kObdRequestTarget = 0x6A;
    static constexpr uint8_t kObdAnswerTarget = 0x6B;
    static constexpr uint8_t kObdCurrentData = 0x01;
    static constexpr uint8_t kNegative = 0x7F;
    static constexpr uint8_t kNotSupported = 0x11;
    // The answer data of OBD mode 01: PID 00 (supported PIDs) and 0C
    // (engine speed).
    static const std::vector<uint8_t> kPid00Data;
    static const std::vector<uint8_t> kPid0CData;

    static uint8_t Crc(const uint8_t* pucData, size_t nSize);
    // False when the bytes are no whole frame (header, at least one data
    // byte, CRC) or the CRC is wrong.
    static bool Parse(const std::vector<uint8_t>& vWire, SJ1850Frame& frame);
    // The frame's bytes with the CRC.
    static std::vector<uint8_t> Build(const SJ1850Frame& frame);
    // The answer data to a request's data: mode 01 PIDs 00 and 0C are
    // known; anything else is answered 7F, the mode, 11.
    static std::vector<uint8_t> ObdAnswer(const std::vector<uint8_t>& vRequest);
    // The wire bytes of a node's answer to a request: to a functional
    // request (bFunctional) with ucFunctionalPriority to the OBD answer
    // target, to one for ucOwnAddress with the request's priority to its
    // source; empty for a request that is not the node's.
    static std::vector<uint8_t> NodeAnswer(const SJ1850Frame& request, uint8_t ucOwnAddress, bool bFunctional,
                                           uint8_t ucFunctionalPriority);
};

}  // namespace kvxsim
