// A single-wire diagnostic tool that moves a single-wire network to high
// speed for programming and back, on demand: it sends the requests that the
// nodes of the network (and an adapter that watches for them) act on, as
// single frames on the single-wire bus (pin 1):
//   - to all nodes: identifier 0x101, extended address 0xFE first;
//   - to one node: identifiers 0x241 .. 0x25F, no extended address;
// with the single-frame length byte, then the service: 0xA5 0x02 (prepare
// programming), 0xA5 0x03 (enable high speed), or 0x20 (return to normal).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/AdapterSim.h"

namespace kvxsim {

enum class ESWProgrammingStep { Prepare, EnableHighSpeed, ReturnToNormal };

class CSWProgrammingNode {
public:
    static constexpr uint32_t kAllNodesId = 0x101;
    static constexpr uint8_t kAllNodesAddress = 0xFE;

    // The frame of a step to ulId (kAllNodesId, or 0x241 .. 0x25F); bPadded
    // fills it to 8 bytes with 0xAA.
    static SCanFrame Frame(ESWProgrammingStep eStep, uint32_t ulId = kAllNodesId, bool bPadded = false);
    // Sends the frame on the single-wire bus of adapter nAdapter; false as
    // CAdapterSim::InjectCanFrame.
    static bool Send(CAdapterSim& sim, ESWProgrammingStep eStep, uint32_t ulId = kAllNodesId, bool bPadded = false,
                     size_t nAdapter = 0);
};

}  // namespace kvxsim
