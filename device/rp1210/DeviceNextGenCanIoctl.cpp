// The requests of the CAN-family servers (CAN, single-wire, fault-tolerant
// and CAN FD) and of the ISO 15765 servers on each of them: SET_CONFIG one
// parameter at a time as the channel forwards it, the single-wire speed
// switch, and the bus statistics of the plain CAN and ISO 15765 servers.
// Each is one IO_Control request: a sub-command byte, then the value; the
// ISO 15765 flow-control values name the channel's flow-control filter.
#include <mutex>

#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/ServerFamilies.h"
#include "device/XRB_Protocol.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/DeviceNextGenIoctlTarget.h"

namespace {

const char* const kIoctl = "vIoctl()";

// What a parameter sends and keeps.
enum class ECanAction {
    Byte,           // sub, v
    Rate,           // sub, BE32(v); kept as the channel's rate on success
    RateNotKept,    // sub, BE32(v)
    SwRate,         // sub, BE32(v); kept as the single-wire normal rate in any case
    FlowByte,       // sub, v, fc
    FlowWord,       // sub, BE16(v), fc
    MixedFormat,    // sub, the mixed format, under the configuration event
    DataPhaseRate,  // sub, BE32(v); kept as the data-phase rate on success
    KeepHighSpeed,  // nothing sent: the single-wire high-speed rate
};

struct SCAN_IOCTL_ROW {
    uint32_t ulParameter;
    uint32_t ulServers;
    ECanAction eAction;
    uint8_t ucSub;
};

using A = ECanAction;

// A parameter without a row for the channel's server sends nothing.
const SCAN_IOCTL_ROW kCanIoctlRows[] = {
    {PARAM_DATA_RATE, F_CAN | F_CAN_FD | F_ISO | F_ISO_FD, A::Rate, 0x01},
    {PARAM_DATA_RATE, F_CAN_FT | F_ISO_FT, A::RateNotKept, 0x01},
    {PARAM_DATA_RATE, F_CAN_SW | F_ISO_SW, A::SwRate, 0x01},
    {PARAM_LOOPBACK, F_CAN_ALL | F_ISO_ALL, A::Byte, 0x02},
    {PARAM_BIT_SAMPLE_POINT, F_CAN_ALL | F_ISO_ALL, A::Byte, 0x03},
    {PARAM_SYNC_JUMP_WIDTH, F_CAN_ALL | F_ISO_ALL, A::Byte, 0x04},
    {PARAM_805E, F_CAN | F_CAN_FT | F_CAN_FD, A::Byte, 0x08},
    {PARAM_805E, F_ISO | F_ISO_FT | F_ISO_FD, A::Byte, 0x0E},
    {0x10003, F_CAN, A::Byte, 0x09},
    {PARAM_DATA_PHASE_RATE, F_CAN_FD, A::DataPhaseRate, 0x07},
    {PARAM_DATA_PHASE_RATE, F_ISO_FD, A::DataPhaseRate, 0x0D},
    {0x8010, F_CAN_SW | F_ISO_SW, A::KeepHighSpeed, 0},  // SW_CAN_HS_DATA_RATE
    {0x8012, F_CAN_SW, A::Byte, 0x06},                   // SW_CAN_RES_SWITCH
    {0x8012, F_ISO_SW, A::Byte, 0x0C},
    {0x1E, F_ISO_ALL, A::FlowByte, 0x05},       // ISO15765_BS
    {0x1F, F_ISO_ALL, A::FlowByte, 0x06},       // ISO15765_STMIN
    {0x22, F_ISO_ALL, A::FlowWord, 0x07},       // BS_TX
    {0x23, F_ISO_ALL, A::FlowWord, 0x08},       // STMIN_TX
    {0x25, F_ISO_ALL, A::FlowByte, 0x09},       // ISO15765_WFT_MAX
    {0x8000, F_ISO_ALL, A::MixedFormat, 0x0A},  // CAN_MIXED_FORMAT
    {0x805D, F_ISO_FD, A::Byte, 0x0F},
    {0x8060, F_ISO_FD, A::FlowByte, 0x11},
};

const SCAN_IOCTL_ROW* FindCanIoctlRow(uint32_t ulParameter, uint32_t ulServer)
{
    for (const SCAN_IOCTL_ROW& row : kCanIoctlRows) {
        if (row.ulParameter == ulParameter && (row.ulServers & ulServer) != 0) {
            return &row;
        }
    }
    return nullptr;
}

// The sub-command of the bus statistics: the plain CAN and ISO 15765 servers only.
uint8_t BusStatisticsSub(uint32_t ulServer)
{
    return ulServer == F_CAN ? 0x0B : ulServer == F_ISO ? 0x13 : 0;
}

// The pin-switched CAN FD ids: their data-phase rate waits for their pins.
bool WaitsForPinsWithDataPhaseRate(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x8011 || ulProtocolID == 0x8012;
}

constexpr uint8_t kMixedFormatLogging = 2;  // the mixed format while the adapter logs
// The single-wire ISO 15765 server takes 33330 as 33333.
constexpr uint32_t kSwIsoAskedRate = 33330;
constexpr uint32_t kSwIsoRate = 33333;
// The flow-control byte of a channel without a flow-control filter.
constexpr uint8_t kNoFlowControlFilter = 0xFF;

}  // namespace

uint32_t CDeviceNextGen::CanFamilyIoctl(const SIOCTL_TARGET& target, uint32_t ulIoctlID, void* pInput, bool* pbHandled)
{
    const uint32_t ulServer = CanServerBit(target.ucServerType);
    *pbHandled = true;
    if (ulIoctlID == IOCTL_BUS_STATISTICS_READ || ulIoctlID == IOCTL_BUS_STATISTICS_CLEAR) {
        const uint8_t ucSub = BusStatisticsSub(ulServer);
        if (ucSub == 0) {
            vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
            return STATUS_NOERROR;
        }
        return BusStatistics(target, ucSub, ulIoctlID, static_cast<SCONFIG*>(pInput));
    }
    if ((ulIoctlID == IOCTL_SW_CAN_HS || ulIoctlID == IOCTL_SW_CAN_NS) && (ulServer & (F_CAN_SW | F_ISO_SW)) != 0) {
        uint8_t aucRequest[5] = {0x01};
        XRB_PutBE32(ulIoctlID == IOCTL_SW_CAN_HS ? m_settings.ulSwCanHighSpeedRate : m_settings.ulSwCanNormalRate,
                    &aucRequest[1]);
        return IoctlRequest(target, aucRequest, sizeof(aucRequest));
    }
    if (ulIoctlID != SET_CONFIG) {
        *pbHandled = false;
        return STATUS_NOERROR;
    }
    const SCONFIG& stConfig = *static_cast<const SCONFIG*>(pInput);
    const SCAN_IOCTL_ROW* pRow = FindCanIoctlRow(stConfig.ulParameter, ulServer);
    if (pRow == nullptr) {
        vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
        return STATUS_NOERROR;
    }
    const uint32_t ulValue = stConfig.ulValue;
    SCONNECTION_STATE& state = m_aChannelState[target.ulChannel];
    uint8_t aucRequest[6] = {pRow->ucSub, static_cast<uint8_t>(ulValue)};
    uint16_t usLength = 2;
    switch (pRow->eAction) {
    case A::Byte:
        break;
    case A::Rate:
    case A::RateNotKept:
    case A::DataPhaseRate:
        XRB_PutBE32(ulValue, &aucRequest[1]);
        usLength = 5;
        break;
    case A::SwRate: {
        const uint32_t ulRate = ulServer == F_ISO_SW && ulValue == kSwIsoAskedRate ? kSwIsoRate : ulValue;
        m_settings.ulSwCanNormalRate = ulRate;
        XRB_PutBE32(ulRate, &aucRequest[1]);
        usLength = 5;
        break;
    }
    case A::FlowByte:
    case A::FlowWord: {
        if (pRow->eAction == A::FlowWord) {
            XRB_PutBE16(static_cast<uint16_t>(ulValue & 0xFFFFu), &aucRequest[1]);
            usLength = 3;
        }
        uint8_t ucFilter = kNoFlowControlFilter;
        {
            std::lock_guard<std::mutex> lock(m_slotLock);
            if (state.ulFlowControlFilterSlot < DEVICE_FILTER_SLOTS) {
                ucFilter = static_cast<uint8_t>(state.ids.alFilterIds[state.ulFlowControlFilterSlot]);
            }
        }
        aucRequest[usLength++] = ucFilter;
        break;
    }
    case A::MixedFormat:
        return CanMixedFormat(target, ulValue);
    case A::KeepHighSpeed:
        m_settings.ulSwCanHighSpeedRate = ulValue;
        vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
        return STATUS_NOERROR;
    }
    if (pRow->eAction == A::DataPhaseRate && WaitsForPinsWithDataPhaseRate(target.ulProtocolID)) {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        if (m_stChannels[target.ulChannel].ulJ1962Pins == 0 && m_stChannels[target.ulChannel].ulJ1939Pins == 0) {
            // The physical connection sends it with its Initialize.
            state.ulDeferredDataRate = ulValue;
            vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
            return STATUS_NOERROR;
        }
    }
    const uint32_t ulResult = IoctlRequest(target, aucRequest, usLength);
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        if (pRow->eAction == A::Rate) {
            state.ulBaudRate = ulValue;
        } else if (pRow->eAction == A::DataPhaseRate) {
            state.ulDataPhaseRate = ulValue;
        }
    }
    return ulResult;
}

uint8_t CDeviceNextGen::SavedMixedFormat(uint32_t ulConnectionIndex) const
{
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    return ulConnectionIndex < kChannels ? m_aChannelState[ulConnectionIndex].ucMixedFormat : 0;
}

uint32_t CDeviceNextGen::CanMixedFormat(const SIOCTL_TARGET& target, uint32_t ulValue)
{
    // The data-logging switch sets its own mixed format under the same event.
    if (!m_configLock.Lock(kConfigLockWaitMs)) {
        vLog(kIoctl, TRACE_ERROR, "Failed Synchronization");
        SetLastErrorText("vIoctl : Failed Synchronization");
        return ERR_FAILED;
    }
    const uint8_t aucRequest[2] = {0x0A, m_bDataLogging ? kMixedFormatLogging : static_cast<uint8_t>(ulValue)};
    const XRB_RESULT eResult = IoControl(target, aucRequest, sizeof(aucRequest), nullptr, nullptr);
    if (eResult == XRB_RESULT::OK) {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        m_aChannelState[target.ulChannel].ucMixedFormat = static_cast<uint8_t>(ulValue);
    }
    m_configLock.Unlock();
    return IoctlResult(eResult);
}
