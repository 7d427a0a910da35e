// Feeds arbitrary bytes to the capture-file decoders as one capture file: a
// 20-byte header, then records, each decoded from the rest of the input as
// the merge reads them. The first input byte makes the channel a GPS channel
// (bit 0) and picks the prefix tried below. Each answer must take the
// record whole or ask for more than there is, so that a reading loop cannot
// spin; a record points only into the input, and its parts fit its length;
// no prefix of a record decodes to a record.
#include <cstddef>
#include <cstdint>

#include "FuzzChecks.h"
#include "logshift/CaptureMergeChannel.h"

using fuzz_check::Require;
using fuzz_check::Touch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0) {
        return 0;
    }
    const bool bGps = (pData[0] & 1) != 0;
    const size_t uiPick = pData[0] >> 1;
    ++pData;
    --nSize;
    if (nSize < CCaptureMergeChannel::kulHeaderSize) {
        return 0;
    }
    SCaptureHeader sHeader;
    CCaptureMergeChannel::DecodeHeader(pData, sHeader);
    Require(sHeader.strType.size() <= 11);

    const uint8_t* const pEnd = pData + nSize;
    size_t uiPos = CCaptureMergeChannel::kulHeaderSize;
    for (;;) {
        const size_t uiAvailable = nSize - uiPos;
        size_t uiUsed = 0;
        SCaptureRecord sRecord;
        const int iResult = CCaptureMergeChannel::DecodeRecord(pData + uiPos, uiAvailable, bGps, uiUsed, sRecord);
        if (iResult == CCaptureMergeChannel::kiNeedMore) {
            Require(uiUsed > uiAvailable);
            Require(uiUsed <= CCaptureMergeChannel::kulLengthWord + CCaptureMergeChannel::kulMaxRecord);
            return 0;
        }
        if (iResult != LOGSHIFT_OK) {
            Require(iResult == LOGSHIFT_ERR_LINE);
            return 0;
        }
        Require(uiUsed >= CCaptureMergeChannel::kulLengthWord + CCaptureMergeChannel::kulRecordFixed);
        Require(uiUsed <= uiAvailable);
        Require(sRecord.pucBody == pData + uiPos + CCaptureMergeChannel::kulLengthWord);
        Require(sRecord.ulLength == uiUsed - CCaptureMergeChannel::kulLengthWord);
        const size_t uiParts = static_cast<size_t>(sRecord.ucIdLength) + sRecord.usDataLength + sRecord.ucExtraLength;
        Require(CCaptureMergeChannel::kulRecordFixed + uiParts <= sRecord.ulLength);
        Require(sRecord.pucBody + sRecord.ulLength <= pEnd);
        Touch(sRecord.pucBody + CCaptureMergeChannel::kulRecordFixed, uiParts);
        if (bGps && sRecord.ucIdLength == 0) {
            Require(sRecord.ulLength >= CCaptureMergeChannel::kulGpsBinarySize);
            Touch(sRecord.pucBody, CCaptureMergeChannel::kulGpsBinarySize);
        }

        // A cut anywhere inside the record asks for more, never a record.
        const size_t uiCut = uiPick % uiUsed;
        for (size_t uiPrefix : {uiCut, uiUsed - 1}) {
            size_t uiNeeded = 0;
            SCaptureRecord sPart;
            Require(CCaptureMergeChannel::DecodeRecord(pData + uiPos, uiPrefix, bGps, uiNeeded, sPart) ==
                    CCaptureMergeChannel::kiNeedMore);
            Require(uiNeeded > uiPrefix && uiNeeded <= uiUsed);
        }
        uiPos += uiUsed;
    }
}
