// A vehicle node on the K-lines: an engine controller that wakes up by
// five-baud initialisation (address 0x33 with the key bytes 08 08, its own
// address 0x10 with EF 8F) or by fast initialisation (a StartCommunication
// request to 0x10 or 0x33, answered 83 F1 10 C1 EF 8F), and then answers
// KWP 2000 requests in the header forms of ISO 14230 (format byte with the
// length, target and source; physical 0x10 or functional 0x33) and the
// ISO 9141-2 form (68 6A F1: answered 48 6B 10). It always checks and sends
// the checksum: with the no-checksum flag the host gives and gets it.
//
// Services: 0x81 StartCommunication, 0x82 StopCommunication (asleep again),
// 0x3E TesterPresent, 0x10 StartDiagnosticSession, 0x21
// ReadDataByLocalIdentifier (61 id 12 34 56 78), the OBD service 01 (PID
// 00 and 0C); others are answered 7F sid 11.
// Answers come kP2Ms after the request, each announced by a start-of-message
// indication (its first byte on the line) unless the node is made without.
// Until it is woken up it answers nothing but the initialisations.
// FirstByte gives the first byte of a message that never ends (the
// indication alone), for a test to inject whenever it asks for one.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "sim/SerialBus.h"

namespace kvxsim {

class CKLineEcu : public ISerialNode {
public:
    static constexpr uint8_t kOwnAddress = 0x10;
    static constexpr uint8_t kFunctionalAddress = 0x33;
    static constexpr uint8_t kKeyByte1 = 0xEF;
    static constexpr uint8_t kKeyByte2 = 0x8F;
    static constexpr uint8_t kObdKeyByte = 0x08;
    static constexpr uint32_t kP2Ms = 25;
    // The data of ReadDataByLocalIdentifier after the id.
    static const std::vector<uint8_t> kLocalData;

    explicit CKLineEcu(bool bStartIndications = true) : m_bStartIndications(bStartIndications) {}

    bool Serves(ESerialKind eKind) const override { return eKind == ESerialKind::KLine; }
    std::vector<SSerialMessage> OnMessage(const SSerialMessage& message) override;
    bool OnFiveBaudInit(const SSerialLine& line, uint8_t ucAddress, SFiveBaudAnswer& answer) override;
    bool OnFastInit(const SSerialLine& line, const std::vector<uint8_t>& vRequest,
                    std::vector<uint8_t>& vAnswer) override;

    // A KWP 2000 request's parts; false when the bytes are no whole message
    // with a right checksum.
    struct SRequest {
        bool bIso9141Header = false;
        bool bNoAddresses = false;  // format byte and length only
        uint8_t ucTarget = 0;
        uint8_t ucSource = 0;
        std::vector<uint8_t> vData;  // service id and parameters
    };
    static bool Parse(const std::vector<uint8_t>& vWire, SRequest& request);
    // The answer with its header and checksum.
    static std::vector<uint8_t> Build(const SRequest& request, const std::vector<uint8_t>& vData);
    // The positive or negative answer of a woken node to a request's data.
    static std::vector<uint8_t> Respond(const std::vector<uint8_t>& vData);
    // A start-of-message indication alone on the line, for
    // CAdapterSim::InjectSerialMessage: the servers on it report the first
    // byte of a message and nothing more.
    static SSerialMessage FirstByte(const SSerialLine& line);

private:
    using LineKey = std::vector<size_t>;  // adapter, channel
    static LineKey KeyOf(const SSerialLine& line) { return {line.nAdapter, line.ucChannel}; }

    const bool m_bStartIndications;
    std::mutex m_mutex;
    std::set<LineKey> m_setAwake;  // lines on which the node was woken up
};

}  // namespace kvxsim
