// The request operations of XRB_Driver: every one is a row of the request
// table handed to one core.
#include <algorithm>
#include <vector>

#include "device/XRB_Driver.h"

namespace {

// Built from the same table as the enum XRB_REQUEST, so the id of a row is its index here. The
// CAN_Write row, for example, becomes {"XRB_Server_CAN_Write", SD, 5, 6, 1000, NOWAIT_BIT7}.
const XRB_REQUEST_INFO g_aRequests[XRB_REQ_COUNT] = {
#define XRB_REQUEST_ROW(name, shape, req, resp, timeout, rule) \
    {"XRB_Server_" #name, XRB_Shape::shape, req, resp, timeout, XRB_TimeoutRule::rule},
    XRB_REQUEST_TABLE(XRB_REQUEST_ROW)
#undef XRB_REQUEST_ROW
};

constexpr uint8_t kNoWaitBit = 0x80;
constexpr uint8_t kGmUartBecomeMaster = 3;
constexpr uint16_t kGmUartMasterTimeoutMs = 3000;

// Segmented transfers to a server.
constexpr uint32_t kSegmentSize = 2000;
constexpr uint16_t kSingleRecordTimeoutMs = 1000;
constexpr uint16_t kSegmentStepTimeoutMs = 4000;

}  // namespace

const XRB_REQUEST_INFO* XRB_GetRequestInfo(uint32_t ulRequest)
{
    return ulRequest < XRB_REQ_COUNT ? &g_aRequests[ulRequest] : nullptr;
}

uint16_t XRB_RequestTimeout(const XRB_REQUEST_INFO& info, const uint8_t* pData, uint16_t usLength)
{
    const bool bFirst = pData != nullptr && usLength != 0;
    switch (info.eRule) {
    case XRB_TimeoutRule::NOWAIT_BIT7:
        // With a first byte of 0x81 CAN_Write gives 0, with 0x01 it gives its 1000 ms. Rows with
        // this rule must have a time-out other than 0, because ServerRequest takes 0 as the sign
        // that the bit was set.
        return (bFirst && (pData[0] & kNoWaitBit) != 0) ? 0 : info.usTimeoutMs;
    case XRB_TimeoutRule::GMUART_MASTER:
        return (bFirst && pData[0] == kGmUartBecomeMaster) ? kGmUartMasterTimeoutMs : info.usTimeoutMs;
    case XRB_TimeoutRule::UNWAITED:
    case XRB_TimeoutRule::FIXED:
    default:
        return info.usTimeoutMs;
    }
}

namespace {

bool IsServerRow(const XRB_REQUEST_INFO& info)
{
    return info.eShape == XRB_Shape::SD || info.eShape == XRB_Shape::SN;
}

// The checks every row makes of its data and server id; fills the request
// that goes out and gives the row (null when a check fails).
const XRB_REQUEST_INFO* PrepareRow(uint32_t ulRequest, uint8_t ucServerId, const uint8_t* pData, uint16_t usLength,
                                   XRB_OUTGOING* pRequest)
{
    const XRB_REQUEST_INFO* pInfo = XRB_GetRequestInfo(ulRequest);
    // An id of 0 is refused only for server rows. The other shapes ignore the id they are given
    // and go to XRB_SYSTEM_MANAGER_ID.
    if (pInfo == nullptr || (usLength != 0 && pData == nullptr) || (IsServerRow(*pInfo) && ucServerId == 0)) {
        return nullptr;
    }
    *pRequest = XRB_OUTGOING(pInfo->ucRequest, pInfo->ucResponse,
                             IsServerRow(*pInfo) ? ucServerId : XRB_SYSTEM_MANAGER_ID, pData, usLength);
    // The Ethernet server answers its IO_Control with command 6, the number
    // that carries traffic: that reply is an answer only.
    pRequest->bReplyIsTraffic = ulRequest != XRB_REQ_Ethernet_IO_Control;
    return pInfo;
}

}  // namespace

XRB_RESULT XRB_Driver::ServerRequest(uint32_t ulRequest, uint8_t ucServerId, const uint8_t* pData, uint16_t usLength,
                                     uint8_t* pReply, uint16_t* pusReplyLength)
{
    XRB_OUTGOING request;
    const XRB_REQUEST_INFO* pInfo = PrepareRow(ulRequest, ucServerId, pData, usLength, &request);
    if (pInfo == nullptr || pReply == nullptr || pusReplyLength == nullptr) {
        return XRB_RESULT::ERR_ARGUMENT;
    }
    // Taken from the caller's data before any masking: a CAN_Write that starts with 0x85 gives 0
    // here, and the mask 0x7F then turns that byte into 0x05 for the wire.
    const uint16_t usTimeoutMs = XRB_RequestTimeout(*pInfo, pData, usLength);
    // A no-wait write goes out with the no-wait bit cleared; the caller's
    // data stay as they are.
    if (pInfo->eRule == XRB_TimeoutRule::NOWAIT_BIT7 && usTimeoutMs == 0) {
        request.ucFirstByteMask = static_cast<uint8_t>(~kNoWaitBit);
    }
    // Tells the two kinds of zero time-out apart: Unregister expects no reply at all, while a
    // no-wait write is still counted until its answer comes.
    const bool bWait = pInfo->eRule != XRB_TimeoutRule::UNWAITED;
    return Transact(request, pReply, pusReplyLength, usTimeoutMs, bWait);
}

XRB_RESULT XRB_Driver::XRB_Server_Request_Notify(uint32_t ulRequest, uint8_t ucServerId, const uint8_t* pData,
                                                 uint16_t usLength, XRB_REPLY_HANDLER fnDone)
{
    XRB_OUTGOING request;
    const XRB_REQUEST_INFO* pInfo = PrepareRow(ulRequest, ucServerId, pData, usLength, &request);
    // An unwaited row gets no reply, so there would be nothing to call fnDone with.
    if (pInfo == nullptr || pInfo->eRule == XRB_TimeoutRule::UNWAITED) {
        return XRB_RESULT::ERR_ARGUMENT;
    }
    // The no-wait bit of a write is cleared on the wire as always.
    if (pInfo->eRule == XRB_TimeoutRule::NOWAIT_BIT7) {
        // Set without looking at the data, since the mask changes nothing when the bit is clear:
        // 0x05 stays 0x05 and 0x85 becomes 0x05. The time-out stays that of the row either way.
        request.ucFirstByteMask = static_cast<uint8_t>(~kNoWaitBit);
    }
    // There is no reply buffer here, the answer goes to the handler. fnDone is a parameter of this
    // call and ends with it, so its address must not be used after Transact returns.
    return Transact(request, nullptr, nullptr, pInfo->usTimeoutMs, true, &fnDone);
}

#define XRB_DEFINE_SD(name)                                                                               \
    XRB_RESULT XRB_Driver::XRB_Server_##name(uint8_t ucServerId, const uint8_t* pData, uint16_t usLength, \
                                             uint8_t* pReply, uint16_t* pusReplyLength)                   \
    {                                                                                                     \
        return ServerRequest(XRB_REQ_##name, ucServerId, pData, usLength, pReply, pusReplyLength);        \
    }
// Passes null data with length 0, a pair that PrepareRow accepts.
#define XRB_DEFINE_SN(name)                                                                                 \
    XRB_RESULT XRB_Driver::XRB_Server_##name(uint8_t ucServerId, uint8_t* pReply, uint16_t* pusReplyLength) \
    {                                                                                                       \
        return ServerRequest(XRB_REQ_##name, ucServerId, nullptr, 0, pReply, pusReplyLength);               \
    }
#define XRB_DEFINE_MD(name)                                                                                   \
    XRB_RESULT XRB_Driver::XRB_Server_##name(const uint8_t* pData, uint16_t usLength, uint8_t* pReply,        \
                                             uint16_t* pusReplyLength)                                        \
    {                                                                                                         \
        return ServerRequest(XRB_REQ_##name, XRB_SYSTEM_MANAGER_ID, pData, usLength, pReply, pusReplyLength); \
    }
#define XRB_DEFINE_MN(name)                                                                              \
    XRB_RESULT XRB_Driver::XRB_Server_##name(uint8_t* pReply, uint16_t* pusReplyLength)                  \
    {                                                                                                    \
        return ServerRequest(XRB_REQ_##name, XRB_SYSTEM_MANAGER_ID, nullptr, 0, pReply, pusReplyLength); \
    }
// Pastes the shape onto XRB_DEFINE_, so the Open row, of shape MD, becomes XRB_DEFINE_MD(Open) and
// defines XRB_Server_Open.
#define XRB_DEFINE_REQUEST(name, shape, req, resp, timeout, rule) XRB_DEFINE_##shape(name)

XRB_REQUEST_TABLE(XRB_DEFINE_REQUEST)

#undef XRB_DEFINE_REQUEST
#undef XRB_DEFINE_SD
#undef XRB_DEFINE_SN
#undef XRB_DEFINE_MD
#undef XRB_DEFINE_MN

XRB_RESULT XRB_Driver::XRB_Server_Send_Segmented_Record(uint8_t ucServerId, const uint8_t* pData, uint16_t usLength,
                                                        uint8_t* pReply, uint16_t* pusReplyLength)
{
    // Segmented transfers are not rows of the table, so the checks of PrepareRow and ServerRequest
    // are repeated here. The data go out as one record just as the caller laid them out.
    if (pReply == nullptr || pusReplyLength == nullptr || (usLength != 0 && pData == nullptr) || ucServerId == 0) {
        return XRB_RESULT::ERR_ARGUMENT;
    }
    const XRB_OUTGOING request(XRB_SEGMENTED_TRANSFER, XRB_SEGMENTED_TRANSFER_RESPONSE, ucServerId, pData, usLength);
    return Transact(request, pReply, pusReplyLength, kSegmentStepTimeoutMs, true);
}

XRB_RESULT XRB_Driver::XRB_Server_Send_Segmented(uint8_t ucServerId, const uint8_t* pData, uint32_t ulLength,
                                                 uint8_t* pReply, uint16_t* pusReplyLength)
{
    if (pReply == nullptr || pusReplyLength == nullptr || (ulLength != 0 && pData == nullptr) || ucServerId == 0) {
        return XRB_RESULT::ERR_ARGUMENT;
    }
    std::vector<uint8_t> work;
    try {
        // The longest record built below is a data record of 4 + 2000 bytes, which fits in the
        // 2010.
        work.resize(kSegmentSize + 10);
    } catch (...) {
        return XRB_RESULT::ERR_MEMORY;
    }
    // Each step may write up to 2000 reply bytes, never more than the
    // caller's buffer holds.
    const uint16_t usCapacity = std::min<uint16_t>(*pusReplyLength, static_cast<uint16_t>(kSegmentSize));
    // The reply length is the buffer's capacity on the way in and the received length on the way
    // out. It has to be set again for each step, or a two-byte answer to one step would leave the
    // next step room for two bytes only.
    auto step = [&](uint16_t usLength, uint16_t usTimeoutMs) {
        *pusReplyLength = usCapacity;
        const XRB_OUTGOING request(XRB_SEGMENTED_TRANSFER, XRB_SEGMENTED_TRANSFER_RESPONSE, ucServerId, work.data(),
                                   usLength);
        return Transact(request, pReply, pusReplyLength, usTimeoutMs, true);
    };

    // Data of up to 1999 bytes travel in one record behind the byte 1; exactly 2000 already takes
    // the segmented path. With no data the record is the single byte 1.
    if (ulLength < kSegmentSize) {
        work[0] = 1;
        std::copy(pData, pData + ulLength, work.begin() + 1);
        return step(static_cast<uint16_t>(ulLength + 1), kSingleRecordTimeoutMs);
    }

    work[0] = 2;
    XRB_RESULT eResult = step(1, kSegmentStepTimeoutMs);
    if (eResult != XRB_RESULT::OK) {
        return eResult;
    }
    // Checked before pReply[1] is read, as a shorter answer would leave an old byte of the
    // caller's buffer there.
    if (*pusReplyLength < 2) {
        return XRB_RESULT::ERR_DEVICE;  // the open answer names no slot
    }
    const uint8_t ucSlot = pReply[1];

    work[0] = 3;
    work[1] = ucSlot;
    // Announces the total length and the segment size. For 4500 bytes the record is 03, the slot,
    // 00 00 11 94, 07 D0: eight bytes in all.
    XRB_PutBE32(ulLength, &work[2]);
    XRB_PutBE16(static_cast<uint16_t>(kSegmentSize), &work[6]);
    eResult = step(8, kSegmentStepTimeoutMs);
    if (eResult != XRB_RESULT::OK) {
        return eResult;
    }

    uint32_t ulPosition = 0;
    uint16_t usSegment = 0;
    // 4500 bytes go out as segments 0, 1 and 2 with 2000, 2000 and 500 data bytes, in messages of
    // 2004, 2004 and 504. Each step waits for its answer before work is filled again, and the
    // first failure ends the transfer with its result.
    while (ulPosition < ulLength) {
        const uint32_t ulBytes = std::min(kSegmentSize, ulLength - ulPosition);
        work[0] = 4;
        work[1] = ucSlot;
        XRB_PutBE16(usSegment, &work[2]);
        std::copy(pData + ulPosition, pData + ulPosition + ulBytes, work.begin() + 4);
        eResult = step(static_cast<uint16_t>(ulBytes + 4), kSegmentStepTimeoutMs);
        if (eResult != XRB_RESULT::OK) {
            return eResult;
        }
        ulPosition += ulBytes;
        ++usSegment;
    }
    // The caller's reply buffer now holds the answer to the last segment; the earlier answers were
    // overwritten step by step.
    return XRB_RESULT::OK;
}
