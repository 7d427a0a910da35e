/*
 * Serial channel that keeps no line rules of its own: the constructor hands SCILineRules() and the
 * traits to the serial base, and both message checks judge by that same rule set. Connecting and
 * the line parameters are passed on to inherited functions. An ioctl is tried as a clear ioctl
 * first, then as a configuration list.
 */
#include "protocols/rp1210/SCI.h"

#include "common/LogCall.h"

namespace {

const char kFile[] = "SCI";

// Echoes queued while loopback is on, no repeat messages, one message per
// write.
const SSerialChannelTraits kTraits = {kFile, "CSCI()", "~CSCI()", false, false, false, true, true, 1};

}  // namespace

CSCI::CSCI(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CSerialLineChannel(pDevice, pTraceLog, kTraits, &SCILineRules())
{
    // MsgProtocolID() answers with this field, so it holds one of the class's ids before any
    // connect.
    m_ulProtocolID = SCI_A_ENGINE;
}

bool CSCI::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    return IsSerialTxMsgValid(SCILineRules(), pMsg);
}

bool CSCI::IsMsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    return IsSerialRxMsgValid(SCILineRules(), pMsg);
}

uint32_t CSCI::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                        uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    return ConnectLine(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize);
}

uint32_t CSCI::RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    (void)pOutput;
    uint32_t ulResult = STATUS_NOERROR;
    if (RunClearIoctl(ulIoctlID, &ulResult)) {
        return ulResult;
    }
    SCONFIG_LIST* pList = static_cast<SCONFIG_LIST*>(pInput);
    switch (ulIoctlID) {
    case GET_CONFIG:
        return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) { return GetLineParam(stConfig); });
    case SET_CONFIG:
        // The walk ends at the first refused entry; entries before it have already been applied.
        return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) {
            LogSetConfigEntry("SetConfig()", stConfig);
            return SetLineParam(stConfig, "vIoctl()");
        });
    default:
        return ERR_NOT_SUPPORTED;
    }
}
