// The simulator's scripted engine controller: a UDS server that speaks
// ISO 15765-2 on every simulated CAN bus (one CIsoTpLink per bus and
// address set), and keeps the OBD answers of CObdNode.
//
// Addresses: physical requests to 0x7E0 (29-bit 0x18DA10F1), functional
// ones to 0x7DF (0x18DB33F1), answers from 0x7E8 (0x18DAF110). Functional
// requests are single frames. Its frames are padded with 0xAA; its flow
// control asks for blocks of kBlockSize frames without separation time.
// A request that came in CAN FD frames is answered in CAN FD frames of up
// to kFdTxDl bytes, with the bit-rate switch when the request had it.
// Single frames of OBD services (below 0x10) are answered by CObdNode.
//
// Services:
//   0x10 DiagnosticSessionControl 1..3    50 ss 00 32 01 F4 (P2 50 ms, P2* 5000 ms)
//   0x3E TesterPresent 0                  7E 00
//        (both: bit 7 of the sub-function suppresses the positive answer)
//   0x22 ReadDataByIdentifier did         62 did data: F190 the VIN kVin,
//        F1A0 kLongDidSize bytes 00 01 02 .. (wrapping), F1A1 first 7F 22 78
//        (response pending) and kPendingMs later the final 62 F1 A1 "DONE",
//        any other identifier that 0x2E wrote: its data
//   0x2E WriteDataByIdentifier did data   6E did (the data kept for 0x22)
// Negative answers 7F sid nrc: 0x11 unknown service, 0x12 unknown
// sub-function, 0x13 bad length, 0x31 unknown identifier; a functional
// request gets none of 0x11, 0x12 and 0x31.
//
// Threads: OnFrame runs on the bus's callers, the answers on the bus's
// scheduler thread, so that whoever sent a request learns of its end
// before the answer comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "sim/AdapterSim.h"

namespace kvxsim {

class CCanBus;
class CIsoTpLink;

class CUdsNode : public std::enable_shared_from_this<CUdsNode> {
public:
    static constexpr const char* kVin = "KVXSIM0ZV12345678";
    static constexpr uint16_t kDidVin = 0xF190;
    static constexpr uint16_t kDidLong = 0xF1A0;
    static constexpr uint16_t kDidPending = 0xF1A1;
    static constexpr size_t kLongDidSize = 2000;
    static constexpr uint32_t kPendingMs = 50;
    static constexpr uint8_t kBlockSize = 8;
    static constexpr uint8_t kPadByte = 0xAA;
    static constexpr uint8_t kFdTxDl = 64;

    // The node for CAdapterSim::SetCanNode; it lives as long as the bus keeps it.
    static CAdapterSim::FnCanNode Make(CCanBus& bus);

    explicit CUdsNode(CCanBus& bus);
    ~CUdsNode();
    CUdsNode(const CUdsNode&) = delete;
    CUdsNode& operator=(const CUdsNode&) = delete;

    std::vector<SCanFrame> OnFrame(const SCanFrame& frame);
    // The answer to a request (empty: none); *pvFinal gets the final answer
    // that follows a response-pending one.
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& vRequest, bool bFunctional, std::vector<uint8_t>* pvFinal);

private:
    struct SAddressing {
        uint32_t ulPhysical;
        uint32_t ulFunctional;
        uint32_t ulAnswer;
        bool b29Bit;
    };
    // Bus port (adapter, pins) and the address set.
    using LinkKey = std::tuple<size_t, uint8_t, uint8_t, size_t>;

    std::shared_ptr<CIsoTpLink> LinkFor(const SCanFrame& frame, size_t nAddressing);
    void OnRequest(const LinkKey& key, std::vector<uint8_t> vRequest, bool bFunctional);
    void Send(const LinkKey& key, std::vector<uint8_t> vAnswer, uint32_t ulDelayMs);

    static const SAddressing kAddressings[2];

    CCanBus& m_bus;
    std::mutex m_mutex;
    std::map<LinkKey, std::shared_ptr<CIsoTpLink>> m_mapLinks;
    std::map<uint16_t, std::vector<uint8_t>> m_mapWritten;  // by identifier
};

}  // namespace kvxsim
