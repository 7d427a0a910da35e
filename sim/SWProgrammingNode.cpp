/*
 * Turns a programming step into a single-wire CAN frame and puts it on the simulated bus. Service
 * picks the service bytes, Frame puts the address and length in front of them, and Send sets the
 * adapter before injecting the result. No state is kept between calls, so the order of the steps
 * is up to the caller.
 */
#include "sim/SWProgrammingNode.h"

#include <vector>

namespace kvxsim {

namespace {

const uint8_t kSingleWirePin = 1;
const size_t kFrameSize = 8;
const uint8_t kPadding = 0xAA;

std::vector<uint8_t> Service(ESWProgrammingStep eStep)
{
    switch (eStep) {
    case ESWProgrammingStep::Prepare:
        return {0xA5, 0x02};
    case ESWProgrammingStep::EnableHighSpeed:
        return {0xA5, 0x03};
    default:
        return {0x20};
    }
}

}  // namespace

SCanFrame CSWProgrammingNode::Frame(ESWProgrammingStep eStep, uint32_t ulId, bool bPadded)
{
    SCanFrame frame;
    frame.port = SCanPort(0, kSingleWirePin, 0);
    frame.ulId = ulId;
    // Prepare to all nodes, padded, gives FE 02 A5 02 AA AA AA AA; to one node the frame starts at
    // the length byte.
    if (ulId == kAllNodesId) {
        frame.vData.push_back(kAllNodesAddress);
    }
    const std::vector<uint8_t> vService = Service(eStep);
    frame.vData.push_back(static_cast<uint8_t>(vService.size()));
    frame.vData.insert(frame.vData.end(), vService.begin(), vService.end());
    if (bPadded) {
        frame.vData.resize(kFrameSize, kPadding);
    }
    return frame;
}

bool CSWProgrammingNode::Send(CAdapterSim& sim, ESWProgrammingStep eStep, uint32_t ulId, bool bPadded, size_t nAdapter)
{
    SCanFrame frame = Frame(eStep, ulId, bPadded);
    frame.port.nAdapter = nAdapter;
    return sim.InjectCanFrame(frame);
}

}  // namespace kvxsim
