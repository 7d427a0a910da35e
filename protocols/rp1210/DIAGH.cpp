/*
 * Ties the shared serial-line channel to the DIAG-H rules: connect, message checks and pin choice
 * hand those rules to common helpers, and only the repeat ioctls are decided here. A connection
 * starts without pins, and NeedsPins() holds the repeat ioctls back until a pin entry has been
 * taken.
 */
#include "protocols/rp1210/DIAGH.h"

#include "common/LogCall.h"

namespace {

const char kFile[] = "DIAGH";

// Flow-control filters refused, echoes queued while loopback is on, repeat
// messages, any number of messages per write.
const SSerialChannelTraits kTraits = {kFile, "CDIAGH()", "~CDIAGH()", true, false, true, true, true, 0};

uint32_t CheckPinWord(uint32_t ulPins)
{
    return CheckSerialPinWord(DIAGHLineRules(), ulPins);
}

}  // namespace

CDIAGH::CDIAGH(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CSerialLineChannel(pDevice, pTraceLog, kTraits, &DIAGHLineRules())
{
}

bool CDIAGH::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    return IsSerialTxMsgValid(DIAGHLineRules(), pMsg);
}

bool CDIAGH::IsMsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    return IsSerialRxMsgValid(DIAGHLineRules(), pMsg);
}

uint32_t CDIAGH::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                          uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    return ConnectLine(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize);
}

uint32_t CDIAGH::RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    uint32_t ulResult = STATUS_NOERROR;
    // The shared handler goes first; its return value tells whether it dealt with the ioctl, and
    // ulResult counts only then.
    if (RunPinLineIoctl(ulIoctlID, pInput, &CheckPinWord, "vIoctl()", &ulResult)) {
        return ulResult;
    }
    switch (ulIoctlID) {
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        // The pins are asked about before the request is looked at, so without pins even a
        // malformed request answers ERR_PIN_INVALID. With pins, the message to be repeated must
        // pass the same check as one to be sent.
        return NeedsPins()
                   ? static_cast<uint32_t>(ERR_PIN_INVALID)
                   : StartRepeatChecked(pInput, pOutput, [this](const PASSTHRU_MSG* pMsg) { return IsMsgValid(pMsg); });
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        return NeedsPins() ? static_cast<uint32_t>(ERR_PIN_INVALID) : AdapterIoctl(ulIoctlID, pInput, pOutput);
    default:
        return ERR_NOT_SUPPORTED;
    }
}
