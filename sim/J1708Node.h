// A vehicle node on the J1708 lines: an engine controller (MID 0x80) that
// answers parameter requests. A request is a message of another MID with
// the request PID 0x00 and the PID asked for (J1587 form: MID 00 pid); the
// node answers MID 80, the PID and its value, kAnswerDelayMs later, and
// reports the start of its message on the line before the bytes. Both go on
// the wire with the J1708 checksum (the two's complement of the byte sum);
// a request with a wrong checksum is not answered.
//
// PIDs: 0xBE engine speed (two bytes, low first: 0x1F40, 2000 rpm), 0x54
// road speed (one byte: 0x64), 0xF3 the component identification (a
// variable-length parameter: the count, then "KVX*ZV*1"). Others are not
// answered. Message builds what another node of the line sends by itself,
// with the MID and PID a test chooses.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/SerialBus.h"

namespace kvxsim {

class CJ1708Node : public ISerialNode {
public:
    static constexpr uint8_t kMid = 0x80;
    static constexpr uint8_t kRequestPid = 0x00;
    static constexpr uint32_t kAnswerDelayMs = 10;

    bool Serves(ESerialKind eKind) const override { return eKind == ESerialKind::J1708; }
    std::vector<SSerialMessage> OnMessage(const SSerialMessage& message) override;

    // The node's answer to a request's bytes (checksum removed): MID, PID
    // and value; empty when the node does not answer it.
    static std::vector<uint8_t> Answer(const std::vector<uint8_t>& vRequest);
    // A node's message MID, PID, data on the line as on the wire (with the
    // checksum, after a start-of-message indication), for
    // CAdapterSim::InjectSerialMessage.
    static SSerialMessage Message(const SSerialLine& line, uint8_t ucMid, uint8_t ucPid,
                                  const std::vector<uint8_t>& vData);
};

}  // namespace kvxsim
