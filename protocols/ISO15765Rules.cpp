/*
 * Judges message sizes and identifier widths and maps protocol ids, working from the arguments and
 * keeping no state here. Segmented ISO 15765 messages go through IsISO15765MsgAccepted, whose size
 * range starts from ISO15765HeaderSize. Raw CAN frames in mixed format take a separate path with
 * the CAN limits, and LogFrameCheck records their failures before the verdict is returned.
 */
#include "protocols/ISO15765Rules.h"

#include <cstdio>

#include "common/J2534Defs.h"
#include "common/LogCall.h"
#include "protocols/CANRules.h"

namespace {

const char kCANFile[] = "CAN.cpp";

void LogFrameCheck(const char* pszCheck, ECANMsgCheck eCheck, const PASSTHRU_MSG& stMsg)
{
    char szFunction[32];
    std::snprintf(szFunction, sizeof(szFunction), "%s()", pszCheck);
    if (eCheck == CANMSG_BAD_SIZE) {
        LogTrace(kCANFile, szFunction, TRACE_COMMENT, "%s fail %u ulDataSize=%u", pszCheck,
                 static_cast<unsigned>(eCheck), stMsg.ulDataSize);
    } else if (eCheck != CANMSG_OK) {
        LogTrace(kCANFile, szFunction, TRACE_COMMENT, "%s fail %u ulTxFlags=%x", pszCheck,
                 static_cast<unsigned>(eCheck), stMsg.ulTxFlags);
    }
}

}  // namespace

uint32_t ISO15765HeaderSize(uint32_t ulFlags)
{
    return (ulFlags & ISO15765_ADDR_TYPE) != 0 ? ISO15765RULES_ID_SIZE + 1 : ISO15765RULES_ID_SIZE;
}

bool IsISO15765SizeValid(uint32_t ulDataSize, uint32_t ulFlags, uint32_t ulMinPayload)
{
    const uint32_t ulHeader = ISO15765HeaderSize(ulFlags);
    // Without the extended address and with ulMinPayload 0 the range is 4 to 4099 bytes; with the
    // address byte both ends move up by one, to 5 and 4100.
    return ulDataSize >= ulHeader + ulMinPayload && ulDataSize <= ulHeader + ISO15765RULES_MAX_PAYLOAD;
}

uint32_t ISO15765CANCounterpart(uint32_t ulProtocolID)
{
    if (ulProtocolID == ISO15765) {
        return CAN;
    }
    if (ulProtocolID == ISO15765_PS) {
        return CANRULES_PS;
    }
    if (ulProtocolID >= ISO15765_CH1 && ulProtocolID <= ISO15765_CH12) {
        // The offset from channel 1 carries over, so 0x9282 has offset 2 and gives CANRULES_CH1 +
        // 2.
        return ulProtocolID - ISO15765_CH1 + CANRULES_CH1;
    }
    return 0;
}

uint32_t CheckISO15765ByteParam(uint32_t ulValue, bool bFromFlowControl)
{
    if (ulValue <= 0xFF || (bFromFlowControl && ulValue == ISO15765_FROM_FLOW_CONTROL)) {
        return STATUS_NOERROR;
    }
    return ERR_INVALID_IOCTL_VALUE;
}

bool IsISO15765MsgAccepted(const PASSTHRU_MSG& stMsg, uint32_t ulFlags, uint32_t ulConnectFlags, bool bFlagsOnly)
{
    if (!bFlagsOnly && !IsISO15765SizeValid(stMsg.ulDataSize, ulFlags, 0)) {
        return false;
    }
    return IsCANWidthAccepted(ulFlags, ulConnectFlags);
}

bool IsMixedFormatFrameValid(const PASSTHRU_MSG& stMsg, bool bFlagsOnly, uint32_t ulConnectFlags)
{
    ECANMsgCheck eCheck = CANMSG_OK;
    // Masks and patterns skip the size test but still have to match the identifier width; a wrong
    // size is reported ahead of a wrong width.
    if (!bFlagsOnly && (stMsg.ulDataSize < CANRULES_MIN_MSG_SIZE || stMsg.ulDataSize > CANRULES_MAX_MSG_SIZE)) {
        eCheck = CANMSG_BAD_SIZE;
    } else if (!IsCANWidthAccepted(stMsg.ulTxFlags, ulConnectFlags)) {
        eCheck = (ulConnectFlags & CAN_29BIT_ID) != 0 ? CANMSG_NOT_29BIT : CANMSG_NOT_11BIT;
    }
    LogFrameCheck("IsMsgValid", eCheck, stMsg);
    return eCheck == CANMSG_OK;
}

bool IsMixedFormatFrameValidRx(const PASSTHRU_MSG& stMsg, uint32_t ulConnectFlags)
{
    const ECANMsgCheck eCheck = CheckCANMsgRx(stMsg, ulConnectFlags);
    LogFrameCheck("IsCANMsgValidRx", eCheck, stMsg);
    return eCheck == CANMSG_OK;
}
