// Feeds arbitrary bytes to the control channel's reply decoding, as the read
// thread meets them on the router's connection: frame after frame, each
// decoded reply of discovery handed to the port records' parser as the open
// and discovery calls do. Checks the caller's rules beside memory safety:
// every step consumes a whole frame or asks for more than is there, nothing
// is decoded from a frame's prefix or from bytes behind it, and the records
// stay within their payload. The same bytes also go through Build as a
// payload, which the decoding must give back whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/ControlFrame.h"

namespace {

void Check(bool bHolds)
{
    if (!bHolds) {
        __builtin_trap();
    }
}

bool IsReplyType(uint8_t ucType)
{
    return ucType == CONTROL_DISCOVERY_REPLY || ucType == CONTROL_OPEN_REPLY || ucType == CONTROL_CLOSE_REPLY;
}

// A shorter piece of a frame is never decoded.
void CheckPrefix(const uint8_t* pFrame, size_t nCut)
{
    size_t nNeeded = 0;
    SCONTROL_REPLY reply;
    Check(CControlFrame::ParseReply(pFrame, nCut, &nNeeded, &reply) == EControlParse::NeedMore);
    Check(nNeeded > nCut);
}

void CheckDiscoveryRecords(const uint8_t* pFrame, size_t nFrame, const uint8_t* pAfter, size_t nAfter)
{
    const std::vector<uint8_t> vecFrame(pFrame, pFrame + nFrame);
    const std::vector<SCONTROL_PORT> vecPorts = CControlFrame::ParseDiscoveryPorts(vecFrame);
    const size_t nRecords = nFrame - CControlFrame::kOverhead - 1;  // the payload after the status byte
    size_t nUsed = 0;
    for (const SCONTROL_PORT& port : vecPorts) {
        for (char c : port.strPortName) {
            Check(c != 0);
        }
        nUsed += 1 + port.strPortName.size();
    }
    Check(nUsed <= nRecords);
    Check(vecPorts.size() <= nRecords);

    // The frame without its sum byte holds no records.
    const std::vector<uint8_t> vecCut(pFrame, pFrame + nFrame - 1);
    Check(CControlFrame::ParseDiscoveryPorts(vecCut).empty());

    // Bytes behind the frame change nothing.
    std::vector<uint8_t> vecLonger = vecFrame;
    vecLonger.insert(vecLonger.end(), pAfter, pAfter + (nAfter < 64 ? nAfter : 64));
    const std::vector<SCONTROL_PORT> vecAgain = CControlFrame::ParseDiscoveryPorts(vecLonger);
    Check(vecAgain.size() == vecPorts.size());
    for (size_t i = 0; i < vecPorts.size(); ++i) {
        Check(vecAgain[i].ucPortType == vecPorts[i].ucPortType && vecAgain[i].strPortName == vecPorts[i].strPortName);
    }
}

void WalkStream(const uint8_t* pData, size_t nSize)
{
    size_t nPos = 0;
    while (nPos < nSize) {
        const uint8_t* pFrame = pData + nPos;
        const size_t nLeft = nSize - nPos;
        size_t nFrame = 0;
        SCONTROL_REPLY reply;
        const EControlParse eParse = CControlFrame::ParseReply(pFrame, nLeft, &nFrame, &reply);
        if (eParse == EControlParse::NeedMore) {
            Check(nFrame > nLeft && nFrame >= CControlFrame::kHeadSize);
            return;
        }
        // A step that consumes nothing would spin the reader.
        Check(nFrame >= CControlFrame::kOverhead && nFrame <= nLeft);
        CheckPrefix(pFrame, 0);
        CheckPrefix(pFrame, nFrame / 2);
        CheckPrefix(pFrame, nFrame - 1);

        const size_t nPayload = nFrame - CControlFrame::kOverhead;
        const bool bSumMatches = CControlFrame::Sum(pFrame, nFrame - 1) == pFrame[nFrame - 1];
        switch (eParse) {
        case EControlParse::Skipped:
            Check(!IsReplyType(pFrame[0]));
            break;
        case EControlParse::BadSum:
            Check(IsReplyType(pFrame[0]) && !bSumMatches);
            break;
        case EControlParse::Reply:
            Check(IsReplyType(pFrame[0]) && bSumMatches && reply.ucType == pFrame[0]);
            Check(reply.ucStatus == (nPayload >= 1 ? pFrame[CControlFrame::kHeadSize] : 0));
            Check(!reply.bCommandPort || (reply.ucType == CONTROL_OPEN_REPLY && nPayload >= 3));
            if (reply.ucType == CONTROL_DISCOVERY_REPLY && nPayload >= 1) {
                CheckDiscoveryRecords(pFrame, nFrame, pFrame + nFrame, nLeft - nFrame);
            }
            break;
        case EControlParse::NeedMore:
            break;
        }
        nPos += nFrame;
    }
}

// A frame that Build makes of the bytes decodes whole, with their status.
void CheckBuilt(uint8_t ucType, const uint8_t* pPayload, size_t nPayload)
{
    if (nPayload > 0xFFFF) {
        nPayload = 0xFFFF;
    }
    const std::vector<uint8_t> vecFrame = CControlFrame::Build(ucType, pPayload, nPayload);
    Check(vecFrame.size() == nPayload + CControlFrame::kOverhead);
    size_t nFrame = 0;
    SCONTROL_REPLY reply;
    const EControlParse eParse = CControlFrame::ParseReply(vecFrame.data(), vecFrame.size(), &nFrame, &reply);
    Check(nFrame == vecFrame.size());
    Check(eParse == (IsReplyType(ucType) ? EControlParse::Reply : EControlParse::Skipped));
    if (eParse == EControlParse::Reply) {
        Check(reply.ucStatus == (nPayload >= 1 ? pPayload[0] : 0));
        CheckPrefix(vecFrame.data(), vecFrame.size() - 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    WalkStream(pData, nSize);
    if (nSize > 0) {
        const uint8_t kTypes[] = {CONTROL_DISCOVERY_REPLY, CONTROL_OPEN_REPLY, CONTROL_CLOSE_REPLY, pData[0]};
        CheckBuilt(kTypes[pData[0] % 4], pData + 1, nSize - 1);
    }
    return 0;
}
