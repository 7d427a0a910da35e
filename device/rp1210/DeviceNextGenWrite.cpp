// Message writing of the RP1210 device: one message of a channel becomes one
// Write request of the channel's firmware server.
#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/AdapterTraffic.h"
#include "device/DeviceLogValues.h"
#include "device/XRB_Driver.h"
#include "device/XrbResultToStatus.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210TxLayouts.h"

namespace {

const char* const kWrite = "vWriteMsgs()";
const char* const kWriteFailText = "Device error in transmit message.";
// Set on every call, also a successful one; only a failure replaces it.
const char* const kWriteCallText = "CDeviceNextGen : Bad News Guys";
// Bit 0 of ulRxStatus on a message to send: the channel does not wait for
// the adapter's answer.
constexpr uint32_t kNoWaitRequest = 0x01;

}  // namespace

uint32_t CDeviceNextGen::vWriteMsgs(uint32_t ulConnectionIndex, PASSTHRU_MSG* pMsg, uint32_t*)
{
    vLog(kWrite, TRACE_COMMENT, "Start");
    SetLastErrorText("%s", kWriteCallText);
    if (pMsg == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    STRAFFIC_TARGET target;
    if (!TrafficTarget(ulConnectionIndex, target)) {
        vLog(kWrite, TRACE_ERROR, "Invalid connection %u", U(ulConnectionIndex));
        return ERR_INVALID_CHANNEL_ID;
    }
    const char* pszMissingPins =
        Rp1210MissingPinsName(target.ulProtocolID, target.ulJ1962Pins, target.ulJ1939Pins, false);
    if (pszMissingPins != nullptr) {
        SetLastErrorText("Pins not assigned for %s", pszMissingPins);
        vLog(kWrite, TRACE_ERROR, "Pins not assigned for %s", pszMissingPins);
        return ERR_PIN_INVALID;
    }
    const ETxForm eTx = target.pRow != nullptr ? target.pRow->eTx : ETxForm::None;
    XRB_RESULT eResult = XRB_RESULT::ERR_ARGUMENT;
    if (target.pOps == nullptr || target.Ops().pfnWrite == nullptr || eTx == ETxForm::None) {
        // Nothing reaches the adapter: the write failed.
        vLog(kWrite, TRACE_ERROR, "Protocol 0x%X has no write", U(target.ulProtocolID));
    } else if (!Rp1210WriteFits(eTx, pMsg->ulDataSize)) {
        // Refused before it is built: the request would not fit the buffer.
        vLog(kWrite, TRACE_ERROR, "Message does not fit: %u bytes", U(pMsg->ulDataSize));
    } else {
        uint8_t aucData[kWriteAreaSize];
        uint16_t usLength = 0;
        if (BuildWriteData(eTx, *pMsg, (pMsg->ulRxStatus & kNoWaitRequest) != 0, aucData, &usLength)) {
            uint8_t aucReply[ADAPTER_REPLY_SIZE];
            uint16_t usReply = sizeof(aucReply);
            eResult = CallServerRequest(m_pXrbDriver.get(), target.Ops().pfnWrite, target.ucServerId, aucData, usLength,
                                        aucReply, &usReply);
        }
    }
    vLog(kWrite, TRACE_COMMENT, "returned msg size 0x%02X", U(pMsg->ulDataSize));
    if (eResult != XRB_RESULT::OK) {
        vLog(kWrite, TRACE_ERROR, "WriteMsgsFail returned error 0x%02X", U(eResult));
        SetLastErrorText("%s", kWriteFailText);
        return XrbResultToStatus(eResult);
    }
    vLog(kWrite, TRACE_COMMENT, "WriteMsgsPass");
    return STATUS_NOERROR;
}
