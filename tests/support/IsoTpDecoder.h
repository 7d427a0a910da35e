// A receiver of ISO 15765-2 written for the tests, apart from the
// simulator's transport: it reads one transfer from the frames that a bus
// carried, by the standard alone, so that the adapter's segmentation is
// checked by a second reading of the protocol.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/AdapterSim.h"

namespace isotptest {

// One ISO 15765-2 transfer as a receiver on the bus reads it.
struct STransfer {
    std::vector<uint8_t> vPayload;
    size_t nFrames = 0;
    std::vector<size_t> vBlocks;    // consecutive frames between two flow controls
    std::vector<uint32_t> vGapsUs;  // between consecutive frames of one block
    std::string strError;           // empty: a well-formed transfer
};

// Decodes the data frames on ulDataId (and the flow control on ulFlowId)
// of vTraffic, by the standard alone. bPad: every data frame must be 8
// bytes long and padded with ucPad.
inline STransfer Decode(const std::vector<kvxsim::SCanFrame>& vTraffic, uint32_t ulDataId, uint32_t ulFlowId, bool bExt,
                        bool bPad, uint8_t ucPad)
{
    STransfer transfer;
    size_t nLength = 0;
    unsigned uNextSn = 1;
    bool bStarted = false;
    size_t nInBlock = 0;
    uint32_t ulLastCf = 0;
    const size_t nAt = bExt ? 1 : 0;
    for (const kvxsim::SCanFrame& frame : vTraffic) {
        if (frame.ulId == ulFlowId && bStarted && frame.vData.size() > nAt && (frame.vData[nAt] & 0xF0) == 0x30) {
            if ((frame.vData[nAt] & 0x0F) == 0 && nInBlock > 0) {
                transfer.vBlocks.push_back(nInBlock);
                nInBlock = 0;
                ulLastCf = 0;
            }
            continue;
        }
        if (frame.ulId != ulDataId || frame.vData.size() <= nAt) {
            continue;
        }
        const std::vector<uint8_t>& v = frame.vData;
        ++transfer.nFrames;
        const uint8_t ucPci = v[nAt];
        const size_t nDataEnd = v.size();
        if (bPad && v.size() != 8) {
            transfer.strError = "frame of " + std::to_string(v.size()) + " bytes";
            return transfer;
        }
        if (!bStarted) {
            if ((ucPci & 0xF0) == 0x00) {
                nLength = ucPci & 0x0F;
                transfer.vPayload.assign(v.begin() + static_cast<std::ptrdiff_t>(nAt + 1),
                                         v.begin() + static_cast<std::ptrdiff_t>(nAt + 1 + nLength));
                bStarted = true;
                for (size_t i = nAt + 1 + nLength; i < nDataEnd; ++i) {
                    if (v[i] != ucPad) {
                        transfer.strError = "pad byte";
                    }
                }
                return transfer;
            }
            if ((ucPci & 0xF0) != 0x10 || v.size() != 8) {
                transfer.strError = "no single or first frame first";
                return transfer;
            }
            nLength = (static_cast<size_t>(ucPci & 0x0F) << 8) | v[nAt + 1];
            transfer.vPayload.assign(v.begin() + static_cast<std::ptrdiff_t>(nAt + 2), v.end());
            bStarted = true;
            continue;
        }
        if ((ucPci & 0xF0) != 0x20) {
            transfer.strError = "not a consecutive frame";
            return transfer;
        }
        if ((ucPci & 0x0F) != (uNextSn & 0x0F)) {
            transfer.strError = "sequence number " + std::to_string(ucPci & 0x0F);
            return transfer;
        }
        ++uNextSn;
        if (ulLastCf != 0) {
            transfer.vGapsUs.push_back(frame.ulTimeStamp - ulLastCf);
        }
        ulLastCf = frame.ulTimeStamp;
        ++nInBlock;
        const size_t nTake = std::min(nLength - transfer.vPayload.size(), v.size() - nAt - 1);
        transfer.vPayload.insert(transfer.vPayload.end(), v.begin() + static_cast<std::ptrdiff_t>(nAt + 1),
                                 v.begin() + static_cast<std::ptrdiff_t>(nAt + 1 + nTake));
        for (size_t i = nAt + 1 + nTake; i < nDataEnd; ++i) {
            if (v[i] != ucPad) {
                transfer.strError = "pad byte";
            }
        }
        if (transfer.vPayload.size() == nLength) {
            transfer.vBlocks.push_back(nInBlock);
            return transfer;
        }
    }
    transfer.strError = bStarted ? "incomplete" : "nothing sent";
    return transfer;
}

}  // namespace isotptest
