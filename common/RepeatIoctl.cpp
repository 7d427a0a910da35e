/*
 * Checks the arguments of a channel's repeat-message requests and passes them to the channel's
 * CRepeatMsg, which a first start creates. The caller keeps the pointer to that table, so later
 * requests reach the same entries. Results are logged under the name of ProtocolBase.cpp.
 */
#include "common/RepeatIoctl.h"

#include <new>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/RepeatMsg.h"

namespace {

const char kFile[] = "ProtocolBase.cpp";
const char* const kFunction = "IoctlRepeatMsg()";

uint32_t Returned(uint32_t ulStatus)
{
    LogTrace(kFile, kFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X", ulStatus);
    return ulStatus;
}

uint32_t Fail(uint32_t ulStatus, const char* pszLastError)
{
    SetLastErrorText("%s", pszLastError);
    return Returned(ulStatus);
}

}  // namespace

uint32_t CRepeatIoctl::Run(uint32_t ulIoctlID, void* pInput, void* pOutput, CPeriodicRunner* pPeriodic,
                           const std::function<CPeriodicRunner*()>& fnCreatePeriodic, CRepeatMsg** ppRepeatMsg,
                           CTraceLogFile* pTraceLog)
{
    uint32_t ulResult = STATUS_NOERROR;
    switch (ulIoctlID) {
    case PROTOCOLBASE_IOCTL_START_REPEAT: {
        if (pInput == nullptr) {
            return Returned(ERR_NULL_PARAMETER);
        }
        // The pointer passed in is replaced, because the channel may have had no periodic table
        // until now. The repeat table keeps this pointer for its whole life, so the periodic table
        // must outlive it.
        pPeriodic = fnCreatePeriodic();
        if (pPeriodic == nullptr) {
            return Fail(ERR_FAILED, "ProtocolBase : Unable to Create Periodic");
        }
        if (*ppRepeatMsg == nullptr) {
            *ppRepeatMsg = new (std::nothrow) CRepeatMsg(pPeriodic, pTraceLog);
            if (*ppRepeatMsg == nullptr) {
                return Fail(ERR_FAILED, "ProtocolBase : Unable to Create Repeat Msg");
            }
        }
        SREPEAT_MSG_REQUEST* pRequest = static_cast<SREPEAT_MSG_REQUEST*>(pInput);
        // A null pOutput is not tested here; StartRepeat answers it with ERR_NULL_PARAMETER. A
        // failed start leaves the new tables in place for the next attempt.
        ulResult = (*ppRepeatMsg)
                       ->StartRepeat(pRequest->ulTimeInterval, pRequest->ulCondition, &pRequest->stMessage,
                                     &pRequest->stMask, &pRequest->stPattern, static_cast<uint32_t*>(pOutput));
        break;
    }
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
        // Missing tables are answered before a null input, since without them no id can be valid.
        if (pPeriodic == nullptr || *ppRepeatMsg == nullptr) {
            return Returned(ERR_INVALID_MSG_ID);
        }
        if (pInput == nullptr) {
            return Returned(ERR_NULL_PARAMETER);
        }
        ulResult = (*ppRepeatMsg)->QueryRepeat(*static_cast<const uint32_t*>(pInput), static_cast<uint32_t*>(pOutput));
        break;
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        if (pPeriodic == nullptr || *ppRepeatMsg == nullptr) {
            return Returned(ERR_INVALID_MSG_ID);
        }
        // The typed pointer selects the overload that stops one entry. A null input therefore
        // yields ERR_NULL_PARAMETER and does not stop the whole table.
        ulResult = (*ppRepeatMsg)->StopRepeat(static_cast<const uint32_t*>(pInput));
        break;
    default:
        return Returned(ERR_FAILED);
    }
    if (ulResult != STATUS_NOERROR) {
        return Fail(ulResult, "ProtocolBase : Repeat message failed ");
    }
    return Returned(STATUS_NOERROR);
}
