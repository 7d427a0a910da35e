// A vehicle node for the demo and manual use: an engine controller that
// answers single-frame diagnostic requests on CAN. Requests to 0x7DF
// (functional) or 0x7E0 are answered from 0x7E8; 29-bit requests to
// 0x18DB33F1 or 0x18DA10F1 from 0x18DAF110. The answer of [n][service]
// [parameters] is [n][service + 0x40][parameters], padded to 8 bytes with
// 0xAA when the request was padded.
#pragma once

#include <vector>

#include "sim/AdapterSim.h"

namespace kvxsim {

class CObdNode {
public:
    static std::vector<SCanFrame> Answer(const SCanFrame& request);
    static CAdapterSim::FnCanNode Make() { return &CObdNode::Answer; }
};

}  // namespace kvxsim
