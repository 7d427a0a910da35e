// Feeds arbitrary bytes to the command channel's frame parser, as if read
// from the connection in pieces, and every message it delivers to the event
// reassembly (0xEF) or the transfer service (0xEE), as the receive thread
// does. The first input byte chooses the read size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzChecks.h"
#include "device/XRB_EventAssembler.h"
#include "device/XRB_FrameParser.h"
#include "device/XRB_Protocol.h"
#include "device/XRB_TransferService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0) {
        return 0;
    }
    const size_t nChunk = static_cast<size_t>(pData[0] % 64) + 1;
    ++pData;
    --nSize;

    static XRB_EventAssembler* pAssembler = new XRB_EventAssembler();  // large table: kept between inputs
    pAssembler->Clear();
    XRB_TransferService transfers;
    XRB_FrameParser parser(XRB_START_ADAPTER, XRB_DEFAULT_CAPACITY + XRB_HEADER_SIZE);
    std::vector<uint8_t> answer(XRB_DEFAULT_CAPACITY);
    uint32_t ulNow = 0;

    const auto onMessage = [&](uint8_t* pMessage, uint16_t usLength) {
        if (usLength > XRB_DEFAULT_CAPACITY + XRB_HEADER_SIZE) {
            __builtin_trap();  // the parser must never hand out such a message
        }
        fuzz_check::Touch(pMessage, usLength);
        if (usLength < XRB_HEADER_SIZE) {
            return;  // reported by the receive thread as a size mismatch
        }
        const XRB_MessageHeader header = XRB_DecodeHeader(pMessage);
        if (static_cast<size_t>(header.u2_Input_Size) + XRB_HEADER_SIZE != usLength) {
            return;
        }
        uint8_t* pBody = pMessage + XRB_HEADER_SIZE;
        if (header.u1_XRB_Command == XRB_RECEIVE_EVENT) {
            pAssembler->Feed(
                header.u1_Source_Id, pBody, header.u2_Input_Size,
                [](uint8_t, uint8_t, uint8_t* pEvent, uint16_t usEvent) { fuzz_check::Touch(pEvent, usEvent); });
        } else if (header.u1_XRB_Command == XRB_SEGMENTED_TRANSFER) {
            uint16_t usAnswer = static_cast<uint16_t>(answer.size());
            ulNow += 700;
            transfers.Handle(
                header.u1_Source_Id, pBody, header.u2_Input_Size, ulNow,
                [](uint8_t* pRecord, uint16_t usRecord, uint8_t*, uint16_t* pusAnswer) {
                    fuzz_check::Touch(pRecord, usRecord);
                    *pusAnswer = 0;
                    return (usRecord & 1) == 0;
                },
                answer.data(), &usAnswer);
            if (usAnswer > answer.size()) {
                __builtin_trap();
            }
        }
    };

    for (size_t nPos = 0; nPos < nSize; nPos += nChunk) {
        const size_t n = nSize - nPos < nChunk ? nSize - nPos : nChunk;
        parser.Feed(pData + nPos, n, onMessage);
        if (parser.Pending() > XRB_MAX_FRAME) {
            __builtin_trap();
        }
    }
    if (pAssembler->BytesHeld() > XRB_MAX_EVENT_HELD) {
        __builtin_trap();
    }
    return 0;
}
