// The message exports of J2534Main: reading and queueing messages, periodic
// messages and message filters. Each checks its arguments, the device and
// the channel in its fixed order, then hands the call to the channel.
#include "j2534/J2534Main.h"

#include "common/ProtocolBase.h"
#include "common/TraceLogFile.h"
#include "device/DeviceBase.h"
#include "j2534/ApiFrame.h"
#include "j2534/ExportChecks.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"

namespace {

// Receive status that a queued message with a handle gets back.
constexpr uint32_t kQueuedHandleStatus = 8;

// Tests the log once, so a closed log costs no formatting per message. ulCount has to lie within
// the caller's array; PassThruReadMsgs caps it at the number it asked for.
void LogReadMessages(CApiFrame& frame, const PASSTHRU_MSG* pMsg, uint32_t ulCount)
{
    if (!g_TraceLog.IsOpen()) {
        return;
    }
    for (uint32_t i = 0; i < ulCount; ++i) {
        const PASSTHRU_MSG& msg = pMsg[i];
        frame.Log(TRACE_COMMENT,
                  "ProtocolID 0x%X Tx Flags 0x%X ExtraDataIndex 0x%X TimeStamp 0x%X Rx Status 0x%X Data Size 0x%X "
                  "ulDataBufferSize %lu MsgHandle %lu",
                  msg.ulProtocolID, msg.ulTxFlags, msg.ulExtraDataIndex, msg.ulTimeStamp, msg.ulRxStatus,
                  msg.ulDataSize, UL(msg.ulDataBufferSize), UL(msg.ulMsgHandle));
        LogMessageData(frame, msg);
    }
}

// pszFormat has to take four values in this order: two signed integers, one unsigned for the Tx
// flags, then one signed integer. A null message is skipped because PassThruStartMsgFilter logs
// both messages before it tests its pointers.
void LogFilterMessage(CApiFrame& frame, const char* pszFormat, const PASSTHRU_MSG* pMsg)
{
    if (pMsg == nullptr) {
        return;
    }
    frame.Log(TRACE_COMMENT, pszFormat, static_cast<int>(pMsg->ulProtocolID), static_cast<int>(pMsg->ulDataSize),
              pMsg->ulTxFlags, static_cast<int>(pMsg->ulDataBufferSize));
    LogMessageData(frame, *pMsg);
}

}  // namespace

// pulNumMsgs carries the requested count in and the delivered count out. The checks run in the
// order device, pointers, zero count, channel, readable channel, and the first that fails gives
// the result.
KVX_EXPORT int32_t KVX_API PassThruReadMsgs(uint32_t ulChannelID, PASSTHRU_MSG* pMsg, uint32_t* pulNumMsgs,
                                            uint32_t ulTimeout)
{
    CApiFrame frame("PassThruReadMsgs()");
    frame.Start();
    // Logging comes before the pointer check, so the count needs its own null test here.
    if (pulNumMsgs != nullptr) {
        frame.Log(TRACE_COMMENT, "Channel %lu NumMsg %lu Timeout %lu", UL(ulChannelID), UL(*pulNumMsgs), UL(ulTimeout));
    }
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulCheck = DeviceCheck(ERR_INVALID_DEVICE_ID);
    if (ulCheck == STATUS_NOERROR && (pMsg == nullptr || pulNumMsgs == nullptr)) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    // A request for no messages succeeds before the channel is looked at, so a count of 0 with an
    // invalid channel ID still gives STATUS_NOERROR.
    if (*pulNumMsgs == 0) {
        return Answer(frame, STATUS_NOERROR);
    }
    // Has to pass before ChannelObject is used, since its result is dereferenced below without a
    // test.
    ulCheck = ChannelCheck(ulChannelID);
    if (ulCheck == STATUS_NOERROR && !g_pDevice->vIsChannelReadable(ulChannelID)) {
        ulCheck = ERR_PIN_INVALID;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    // The API mutex stays held while the channel waits.
    const uint32_t ulRequested = *pulNumMsgs;
    // The channel writes its count over *pulNumMsgs, which is why the requested number was saved
    // first. It caps the logging below: with 10 requested and 3 delivered, 3 messages are logged,
    // and a count above 10 would still log only 10.
    const uint32_t ulResult = ChannelObject(ulChannelID)->vReadMsgs(pMsg, pulNumMsgs, ulTimeout);
    if (ulResult != STATUS_NOERROR) {
        frame.Log(TRACE_ERROR, "returned 0x%02X", ulResult);
    }
    frame.Log(TRACE_COMMENT, "NumMsg %lu", UL(*pulNumMsgs));
    if (ulResult == STATUS_NOERROR) {
        frame.Log(TRACE_COMMENT, "returned 0x%02X", ulResult);
    }
    // Messages delivered with a time-out stay delivered.
    LogReadMessages(frame, pMsg, *pulNumMsgs < ulRequested ? *pulNumMsgs : ulRequested);
    // ERR_FAILED leaves the last-error text alone, because its fixed text "Undefined error" would
    // replace a more precise one stored by a lower layer. The other codes, success included, store
    // their fixed text.
    if (ulResult != ERR_FAILED) {
        SetLastErrorFromCode(ulResult);
    }
    // The earlier exits go through Answer, but this one returns the channel's result directly, so
    // the frame is released by hand after the log lines and the last-error text are written.
    frame.Release();
    return static_cast<int32_t>(ulResult);
}

// Checks the whole array before the channel sees any of it, so one bad message rejects the call
// and nothing is queued. Unlike in PassThruReadMsgs, a count of 0 is an error here.
KVX_EXPORT int32_t KVX_API PassThruQueueMsgs(uint32_t ulChannelID, PASSTHRU_MSG* pMsg, uint32_t* pulNumMsgs)
{
    CApiFrame frame("PassThruQueueMsgs()");
    frame.Start();
    if (pulNumMsgs != nullptr) {
        // The channel's protocol id comes from the channel manager.
        frame.Log(TRACE_COMMENT, "ChannelID=%u ProtocolID=%u pulNumMsgs %lu", ulChannelID, ChannelProtocol(ulChannelID),
                  UL(*pulNumMsgs));
        // The log is tested outside the loop, so a closed log does not cost a pass over the
        // messages.
        if (pMsg != nullptr && g_TraceLog.IsOpen()) {
            for (uint32_t i = 0; i < *pulNumMsgs; ++i) {
                frame.Log(TRACE_COMMENT,
                          "ulProtocolID 0x%X Tx Flag 0x%X ulDataSize %lu ulDataBufferSize %lu MsgHandle %lu",
                          pMsg[i].ulProtocolID, pMsg[i].ulTxFlags, UL(pMsg[i].ulDataSize), UL(pMsg[i].ulDataBufferSize),
                          UL(pMsg[i].ulMsgHandle));
                LogMessageData(frame, pMsg[i]);
            }
        }
    }
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulCheck = STATUS_NOERROR;
    // The null test has to stay ahead of the call through g_pDevice. The device is judged before
    // the pointers: with no device and a null pMsg the caller gets ERR_INVALID_DEVICE_ID, not
    // ERR_NULL_PARAMETER.
    if (g_pDevice == nullptr) {
        ulCheck = ERR_INVALID_DEVICE_ID;
    } else if (g_ulLastDeviceID == 100) {
        ulCheck = ERR_DEVICE_NOT_OPEN;
    } else if (!g_pDevice->vIsDeviceConnected(true)) {
        ulCheck = ERR_DEVICE_NOT_CONNECTED;
    } else if (pMsg == nullptr || pulNumMsgs == nullptr) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    if (*pulNumMsgs == 0) {
        // The precise text is stored by hand because the fixed text of ERR_FAILED says only
        // "Undefined error".
        SetLastErrorText("Main : Invalid NumMsgs value");
        return Answer(frame, ERR_FAILED);
    }
    ulCheck = ChannelCheck(ulChannelID);
    // Runs only if the channel check passed and ends at the first bad message. With three messages
    // and the second overfilled, ulCheck becomes ERR_INVALID_MSG at index 1 and the third is not
    // looked at.
    for (uint32_t i = 0; ulCheck == STATUS_NOERROR && i < *pulNumMsgs; ++i) {
        if (Overfilled(pMsg[i])) {
            ulCheck = ERR_INVALID_MSG;
        }
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    // Queued for the write pump, which sends them later.
    const uint32_t ulResult = ChannelObject(ulChannelID)->vWriteMsgs(pMsg, pulNumMsgs, 0, ulChannelID);
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    frame.Log(TRACE_COMMENT, "returned 0x%02X NumMsg %lu", STATUS_NOERROR, UL(*pulNumMsgs));
    // Reading pMsg[0] needs at least one message, which the rejected count of 0 guarantees. A
    // handle of 0 leaves the status as it was.
    if (pMsg[0].ulMsgHandle != 0) {
        pMsg[0].ulRxStatus = kQueuedHandleStatus;
    }
    return AnswerLogged(frame);
}

// Each check runs only while ulCheck is still STATUS_NOERROR, so the first failure decides the
// code and a later check can rely on the earlier ones.
KVX_EXPORT int32_t KVX_API PassThruStartPeriodicMsg(uint32_t ulChannelID, PASSTHRU_MSG* pMsg, uint32_t* pulMsgID,
                                                    uint32_t ulTimeInterval)
{
    CApiFrame frame("PassThruStartPeriodicMsg()");
    frame.Start();
    if (pMsg != nullptr) {
        frame.Log(TRACE_COMMENT,
                  "ChannelID=%u ProtocolID=%u TimeInterval=%u ulProtocolID 0x%X ulDataSize %lu ulTxFlags 0x%X "
                  "ulDataBufferSize %lu MsgHandle %lu",
                  ulChannelID, ChannelProtocol(ulChannelID), ulTimeInterval, pMsg->ulProtocolID, UL(pMsg->ulDataSize),
                  pMsg->ulTxFlags, UL(pMsg->ulDataBufferSize), UL(pMsg->ulMsgHandle));
        LogMessageData(frame, *pMsg);
    }
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulCheck = DeviceCheck(ERR_INVALID_DEVICE_ID);
    if (ulCheck == STATUS_NOERROR && (pMsg == nullptr || pulMsgID == nullptr)) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = ChannelCheck(ulChannelID);
    }
    // Dereferences pMsg, so it has to stay behind the null test above.
    if (ulCheck == STATUS_NOERROR && Overfilled(*pMsg)) {
        ulCheck = ERR_INVALID_MSG;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    // The interval and the table's limits are the channel's to judge.
    const uint32_t ulResult =
        ChannelObject(ulChannelID)->vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, ulChannelID);
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    // The new ID is read back only after the channel reported success. The line carries the result
    // as well, so the exit is AnswerLogged instead of Answer.
    frame.Log(TRACE_COMMENT, "returned 0x%02X *pulMsgID %lu", STATUS_NOERROR, UL(*pulMsgID));
    return AnswerLogged(frame);
}

// There is no pointer argument to test between device and channel, so one combined check does for
// both. Success and failure both leave through Answer, as there is no output value to log.
KVX_EXPORT int32_t KVX_API PassThruStopPeriodicMsg(uint32_t ulChannelID, uint32_t ulMsgID)
{
    CApiFrame frame("PassThruStopPeriodicMsg()");
    frame.Start();
    frame.Log(TRACE_COMMENT, "ChannelID=%u ProtocolID=%u ulMsgID=%lu", ulChannelID, ChannelProtocol(ulChannelID),
              UL(ulMsgID));
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    const uint32_t ulCheck = DeviceAndChannelCheck(ulChannelID);
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    return Answer(frame,
                  ChannelObject(ulChannelID)->vStopPeriodicMsg(ulMsgID, ChannelProtocol(ulChannelID), ulChannelID));
}

// Tests the arguments against each other before it looks at the channel: a wrong filter type or an
// unequal pair is reported even when the channel ID is invalid too.
KVX_EXPORT int32_t KVX_API PassThruStartMsgFilter(uint32_t ulChannelID, uint32_t ulFilterType, PASSTHRU_MSG* pMaskMsg,
                                                  PASSTHRU_MSG* pPatternMsg, uint32_t* pulFilterID)
{
    CApiFrame frame("PassThruStartMsgFilter()");
    frame.Start();
    frame.Log(TRACE_COMMENT, "ChannelID=%u ProtocolID=%u enumFilterType=%d", ulChannelID, ChannelProtocol(ulChannelID),
              static_cast<int>(ulFilterType));
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    // Both messages are logged inside the frame but before any check, so the log also shows the
    // arguments of a call that is then rejected.
    LogFilterMessage(frame, "Mask ProtocolID is %d DataSize is %d TxFlags is %x DataBufferSize is %d", pMaskMsg);
    LogFilterMessage(frame, "Pattern ProtocolID is %d DataSize is %d TxFlags is %x DataBufferSize is %d", pPatternMsg);
    uint32_t ulCheck = DeviceCheck(ERR_INVALID_DEVICE_ID);
    if (ulCheck == STATUS_NOERROR && (pMaskMsg == nullptr || pPatternMsg == nullptr || pulFilterID == nullptr)) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    // Flow-control filters come with a logical channel's descriptor.
    if (ulCheck == STATUS_NOERROR && ulFilterType != PASS_FILTER && ulFilterType != BLOCK_FILTER) {
        ulCheck = ERR_FILTER_TYPE_NOT_SUPPORTED;
    }
    // Mask and pattern have to agree in length and Tx flags. A mask of 4 bytes with a pattern of 5
    // gives ERR_INVALID_MSG.
    if (ulCheck == STATUS_NOERROR &&
        (pMaskMsg->ulDataSize != pPatternMsg->ulDataSize || pMaskMsg->ulTxFlags != pPatternMsg->ulTxFlags)) {
        ulCheck = ERR_INVALID_MSG;
    }
    if (ulCheck == STATUS_NOERROR) {
        ulCheck = ChannelCheck(ulChannelID);
    }
    // Comes after the channel check, so an overfilled message on an invalid channel reports the
    // channel's error.
    if (ulCheck == STATUS_NOERROR && (Overfilled(*pMaskMsg) || Overfilled(*pPatternMsg))) {
        ulCheck = ERR_INVALID_MSG;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    const uint32_t ulResult =
        ChannelObject(ulChannelID)->vStartMsgFilter(ulFilterType, pMaskMsg, pPatternMsg, nullptr, pulFilterID);
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    frame.Log(TRACE_COMMENT, "returned 0x%02X *pulFilterID=%lu", STATUS_NOERROR, UL(*pulFilterID));
    return AnswerLogged(frame);
}

// Same sequence as PassThruStopPeriodicMsg, except that the channel needs nothing but the filter
// ID.
KVX_EXPORT int32_t KVX_API PassThruStopMsgFilter(uint32_t ulChannelID, uint32_t ulFilterID)
{
    CApiFrame frame("PassThruStopMsgFilter()");
    frame.Start();
    frame.Log(TRACE_COMMENT, "ChannelID=%u ProtocolID=%u ulFilterID=%lu", ulChannelID, ChannelProtocol(ulChannelID),
              UL(ulFilterID));
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    const uint32_t ulCheck = DeviceAndChannelCheck(ulChannelID);
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    return Answer(frame, ChannelObject(ulChannelID)->vStopMsgFilter(ulFilterID));
}
