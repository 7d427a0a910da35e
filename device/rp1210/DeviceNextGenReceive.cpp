// The receive dispatch: what the adapter sends on its own, handed to the
// channels of the sending server, to the periodic-voltage callback and to
// the trace log.
#include <cstring>
#include <limits>

#include "common/J2534Defs.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/DeviceLogValues.h"
#include "device/FirmwareMessageLog.h"
#include "device/XRB_Protocol.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210RxLayouts.h"
#include "platform/Time.h"
#include "rp1210/RP1210Build.h"

namespace {

const char* const kRx = "RxMsgCallBkRoutine()";

// The working buffers hold, unless the build gives their sizes, the largest
// event's data and the spare bytes that the callbacks grow the data into.
constexpr size_t kRxBufferSize = std::numeric_limits<uint16_t>::max() + size_t{DEVICE_RX_SPARE_BYTES};

size_t RxBufferSize(uint32_t ulBuildSize)
{
    return ulBuildSize != 0 ? size_t{ulBuildSize} : kRxBufferSize;
}
constexpr uint16_t kVoltageReportSize = 8;
constexpr uint32_t kMicrosecondsPerMs = 1000;

bool IsJ1939Protocol(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x800C || (ulProtocolID >= 0x9700 && ulProtocolID <= 0x9704) ||
           IsJ1939FdProtocol(ulProtocolID);
}

}  // namespace

// The entries that an event reaches, in ascending order, with their callbacks
// as they stood when the event came.
struct CDeviceNextGen::SRX_TARGETS {
    uint32_t ulCount = 0;
    uint32_t aulChannel[kChannels] = {};
    PROTOCOL_RX_CALLBACK apfnCallback[kChannels] = {};
    CProtocolBase* apChannel[kChannels] = {};
    uint32_t ulProtocolID = 0;  // of the first entry, whose layout the event has
};

bool CDeviceNextGen::RxMsgCallBkRoutine(void* pUserData, uint8_t ucCommand, uint8_t ucSourceId, uint8_t* pData,
                                        uint16_t usLength, uint8_t* pAnswer, uint16_t* pusAnswerLength)
{
    (void)pAnswer;
    if (pusAnswerLength != nullptr) {
        *pusAnswerLength = 0;  // the device serves no adapter request
    }
    auto* pDevice = static_cast<CDeviceNextGen*>(pUserData);
    if (pDevice == nullptr || (pData == nullptr && usLength != 0)) {
        return false;
    }
    if (ucCommand == XRB_ERROR_REPLY || ucCommand == XRB_FIRMWARE_EVENT) {
        LogFirmwareMessage(*pDevice, kRx, ucCommand, ucSourceId, pData, usLength);
    } else if (ucCommand == XRB_DEVICE_DISCONNECTED) {
        // The device stays open; its requests fail in the driver from now on.
        pDevice->m_bDeviceConnected.store(false);
        LogDeviceDisconnected(*pDevice, kRx, ucCommand, ucSourceId, usLength);
    } else if (ucCommand == XRB_WRITE_RESPONSE || ucCommand == XRB_RECEIVE_EVENT) {
        const uint8_t ucAnalogId = pDevice->m_ucServerId[kAnalogServerType][0];
        if (ucAnalogId != 0 && ucSourceId == ucAnalogId) {
            pDevice->ReportPeriodicVoltage(pData, usLength);
        } else {
            pDevice->DispatchReceivedData(ucSourceId, pData, usLength);
        }
    }
    return false;
}

void CDeviceNextGen::ReportPeriodicVoltage(const uint8_t* pData, uint16_t usLength)
{
    PERIODIC_VOLTAGE_CALLBACK pfnCallback = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        pfnCallback = m_pfnVoltageCallback;
    }
    if (pfnCallback == nullptr) {
        return;
    }
    if (usLength < kVoltageReportSize) {
        vLog(kRx, TRACE_ERROR, "Short periodic voltage report of %u bytes dropped", U(usLength));
        return;
    }
    const uint32_t ulTimeStampMs = XRB_GetBE32(pData) / kMicrosecondsPerMs;
    const uint32_t ulMillivolts = XRB_GetBE32(pData + 4);
    vLog(kRx, TRACE_DATA, "Periodic Voltage %lu mV Timestamp %lu ms", UL(ulMillivolts), UL(ulTimeStampMs));
    pfnCallback(ulTimeStampMs, ulMillivolts);
}

void CDeviceNextGen::WaitForDispatch(uint32_t ulChannel)
{
    (void)ulChannel;
    std::lock_guard<std::recursive_mutex> wait(m_dispatchLock);
}

void CDeviceNextGen::DispatchReceivedData(uint8_t ucSourceId, const uint8_t* pData, uint16_t usLength)
{
    // Held while the callbacks run: a disconnect that cleared an entry waits
    // for it, so a channel is never reached once it has left.
    std::lock_guard<std::recursive_mutex> dispatch(m_dispatchLock);
    vLog(kRx, TRACE_COMMENT, "Rx CallBack");
    if (m_vecRxData.empty()) {
        m_vecRxData.resize(RxBufferSize(RP1210Build().ulRxDataBufferSize));
        m_vecRxSaved.resize(RxBufferSize(RP1210Build().ulRxSavedBufferSize));
    }
    SRX_TARGETS targets;  // about 2.5 KB, on the receive thread's stack
    {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        for (uint32_t i = 0; ucSourceId != 0 && i < kChannels; ++i) {
            if (m_stChannels[i].u1ServerId != ucSourceId) {
                continue;
            }
            if (targets.ulCount == 0) {
                targets.ulProtocolID = static_cast<uint32_t>(m_stChannels[i].enProtocolID);
                m_aulLastReceiveTick[i] = plat::GetTickCount();
            }
            targets.aulChannel[targets.ulCount] = i;
            targets.apfnCallback[targets.ulCount] = m_pfnRxCallback[i];
            targets.apChannel[targets.ulCount] = m_pRxChannel[i];
            ++targets.ulCount;
        }
    }
    if (targets.ulCount == 0) {
        vLog(kRx, TRACE_COMMENT, "No channel of server 0x%02X", U(ucSourceId));
        return;
    }
    const bool bJ1939 = IsJ1939Protocol(targets.ulProtocolID);
    const bool bWhole =
        DecodeRp1210RxEvent(targets.ulProtocolID, pData, usLength, [&](const SRP1210_RX_RECORD& record) {
            if (!IsDeliveredRecord(record)) {
                return;
            }
            if (bJ1939 && record.message.ucIndication != J1939_INDICATION_NONE &&
                !NoteAddressIndication(targets.aulChannel[0], record.message)) {
                return;
            }
            const uint32_t ulDataSize = record.message.stMsg.ulDataSize;
            // The data and the room the channels grow it by must fit both
            // buffers; a record that would not is never copied.
            if (size_t{ulDataSize} > m_vecRxSaved.size() ||
                size_t{ulDataSize} + DEVICE_RX_SPARE_BYTES > m_vecRxData.size()) {
                vLog(kRx, TRACE_ERROR,
                     "Record of %u data bytes of server 0x%02X does not fit the receive buffers: dropped",
                     U(ulDataSize), U(ucSourceId));
                return;
            }
            CopyRecordData(record, m_vecRxSaved.data());
            for (uint32_t n = 0; n < targets.ulCount; ++n) {
                if (targets.apfnCallback[n] == nullptr) {
                    continue;
                }
                // Each channel gets the message as received: a callback may
                // rewrite the fields and grow the data in place.
                PASSTHRU_MSG msg = record.message.stMsg;
                msg.pucDataBuffer = m_vecRxData.data();
                msg.ulDataBufferSize = 0;
                if (ulDataSize != 0) {
                    std::memcpy(m_vecRxData.data(), m_vecRxSaved.data(), ulDataSize);
                }
                targets.apfnCallback[n](&msg, targets.apChannel[n]);
            }
        });
    if (!bWhole) {
        vLog(kRx, TRACE_ERROR, "Malformed event of server 0x%02X ended: %u bytes for protocol 0x%X", U(ucSourceId),
             U(usLength), U(targets.ulProtocolID));
    }
}

bool CDeviceNextGen::NoteAddressIndication(uint32_t ulChannel, const SRX_MESSAGE& message)
{
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    // A loss answers a release only.
    const SJ1939_VERDICT verdict =
        NoteJ1939Indication(*this, kRx, m_aChannelState[ulChannel], message.ucIndication == J1939_ADDRESS_CLAIMED,
                            message.ucAddress, message.pName, false);
    if (verdict.bSignal) {
        m_aAddressEvents[ulChannel].ev.Set();
    }
    return verdict.bDeliver;
}

void CDeviceNextGen::NoteJ1939AddressRequest(uint32_t ulChannel, uint8_t ucAddress, const uint8_t* pName, bool bRelease)
{
    if (ulChannel >= kChannels || (!bRelease && pName == nullptr)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    SCONNECTION_STATE& state = m_aChannelState[ulChannel];
    if (!bRelease) {
        std::memcpy(state.aucJ1939Names[ucAddress], pName, DEVICE_J1939_NAME_SIZE);
        std::memcpy(state.aucJ1939RequestedNames[ucAddress], pName, DEVICE_J1939_NAME_SIZE);
    }
    state.ucJ1939ClaimState = bRelease ? 1 : 0;
    state.ulJ1939PendingAddress = ucAddress;
    state.ucJ1939Outcome = J1939_OUTCOME_NONE;
    m_aAddressEvents[ulChannel].ev.Reset();
}

bool CDeviceNextGen::IsJ1939AddressEventSet(uint32_t ulChannel) const
{
    return ulChannel < kChannels && m_aAddressEvents[ulChannel].ev.IsSet();
}

bool CDeviceNextGen::J1939NameHeld(uint32_t ulChannel, uint8_t ucAddress, uint8_t* pName) const
{
    if (ulChannel >= kChannels || pName == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    std::memcpy(pName, m_aChannelState[ulChannel].aucJ1939Names[ucAddress], DEVICE_J1939_NAME_SIZE);
    return true;
}
