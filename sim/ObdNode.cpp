/*
 * Turns a single-frame CAN request into its positive answer by echoing it with the service byte
 * changed, keeping no state between calls. Frames that are not addressed to the node, or are
 * malformed, give an empty list.
 */
#include "sim/ObdNode.h"

namespace kvxsim {

namespace {

constexpr uint32_t kFunctional11 = 0x7DF;
constexpr uint32_t kPhysical11 = 0x7E0;
constexpr uint32_t kAnswer11 = 0x7E8;
constexpr uint32_t kFunctional29 = 0x18DB33F1;
constexpr uint32_t kPhysical29 = 0x18DA10F1;
constexpr uint32_t kAnswer29 = 0x18DAF110;
constexpr uint8_t kPositive = 0x40;
constexpr size_t kFrameSize = 8;
constexpr uint8_t kPadByte = 0xAA;

}  // namespace

std::vector<SCanFrame> CObdNode::Answer(const SCanFrame& request)
{
    const bool bAddressed = request.b29Bit ? (request.ulId == kFunctional29 || request.ulId == kPhysical29)
                                           : (request.ulId == kFunctional11 || request.ulId == kPhysical11);
    const std::vector<uint8_t>& vData = request.vData;
    if (!bAddressed || vData.size() < 2 || vData.size() > kFrameSize) {
        return {};
    }
    const size_t nLength = vData[0];
    // The first byte must be a length of 1 to 7 covered by the bytes present; values from 0x10 up,
    // which start other frame types, fail this too. Refusing services with bit 0x40 set keeps the
    // node from answering answers.
    if (nLength < 1 || nLength > kFrameSize - 1 || nLength + 1 > vData.size() || (vData[1] & kPositive) != 0) {
        return {};  // no single frame, or an answer itself
    }
    SCanFrame answer;
    answer.port = request.port;
    answer.b29Bit = request.b29Bit;
    answer.ulId = request.b29Bit ? kAnswer29 : kAnswer11;
    // Only the counted bytes are copied, so the request's own padding is dropped. 02 01 0C and
    // five zeros become 02 41 0C and five times AA.
    answer.vData.assign(vData.begin(), vData.begin() + static_cast<std::ptrdiff_t>(nLength + 1));
    answer.vData[1] = static_cast<uint8_t>(answer.vData[1] | kPositive);
    if (vData.size() == kFrameSize) {
        answer.vData.resize(kFrameSize, kPadByte);
    }
    return {answer};
}

}  // namespace kvxsim
