/*
 * Ties the shared serial-line channel to the GM UART rules with this library's own rate and
 * message sizes. LineRules() builds the adjusted rules once, and the constructor and the send
 * check both use that one object. The shared ioctl handler is tried first, and the two ioctls
 * peculiar to this line are passed to the adapter when pins are set and input is given.
 */
#include "protocols/rp1210/GMUART.h"

#include "common/LogCall.h"

namespace {

const char kFile[] = "GMUART";

// Flow-control filters refused, first-byte indications queued, echoes queued
// while loopback is on, any number of messages per write.
const SSerialChannelTraits kTraits = {kFile, "CGMUART()", "~CGMUART()", true, true, false, true, true, 0};

const uint32_t kRates[] = {8192};
const uint32_t kMinMsgSize = 3;
const uint32_t kMaxMsgSize = 170;

}  // namespace

const SSerialLineRules& CGMUART::LineRules()
{
    static const SSerialLineRules s_stRules = [] {
        // Static because the finished rules point into this copy after the lambda has returned.
        // Copying leaves the rows of the J2534 form as they are.
        static SSerialParamRow s_aParams[SERIALSLOT_COUNT];
        SSerialLineRules stRules = GMUARTLineRules();
        for (size_t i = 0; i < stRules.nParams && i < SERIALSLOT_COUNT; ++i) {
            s_aParams[i] = stRules.pParams[i];
            // The rate row gets the same list as the connect check below, so that a configured
            // rate and a connect rate are held to the same single value.
            if (s_aParams[i].eSlot == SERIALSLOT_DATA_RATE) {
                s_aParams[i].pulValues = kRates;
                s_aParams[i].nValues = 1;
            }
        }
        stRules.pParams = s_aParams;
        stRules.pulRates = kRates;
        stRules.nRates = 1;
        stRules.ulMinTxSize = kMinMsgSize;
        stRules.ulMaxTxSize = kMaxMsgSize;
        stRules.ulMinRxSize = kMinMsgSize;
        stRules.ulMaxRxSize = kMaxMsgSize;
        return stRules;
    }();
    return s_stRules;
}

CGMUART::CGMUART(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CSerialLineChannel(pDevice, pTraceLog, kTraits, &LineRules())
{
}

bool CGMUART::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    return IsSerialTxMsgValid(LineRules(), pMsg);
}

uint32_t CGMUART::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                           uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    return ConnectLine(ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize);
}

uint32_t CGMUART::RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    uint32_t ulResult = STATUS_NOERROR;
    if (RunPinLineIoctl(ulIoctlID, pInput, &CheckGMUARTPinWord, "SetConfig()", &ulResult)) {
        return ulResult;
    }
    // The refusals have an order: an unknown ioctl answers ERR_NOT_SUPPORTED even without pins,
    // and missing pins are reported before a null input.
    if (ulIoctlID != GMUART_IOCTL_SET_POLL_RESPONSE && ulIoctlID != GMUART_IOCTL_BECOME_MASTER) {
        return ERR_NOT_SUPPORTED;
    }
    if (NeedsPins()) {
        return ERR_PIN_INVALID;
    }
    if (pInput == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    return AdapterIoctl(ulIoctlID, pInput, pOutput);
}
