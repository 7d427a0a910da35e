/*
 * Supplies the CCD-specific parts of a serial line channel: the connect rate, the message size and
 * two configuration parameters. The base class does the shared work, calling back through
 * RunIoctl, which sends GET_CONFIG and SET_CONFIG through a list walk that handles one entry at a
 * time. The data rate and the loopback state are kept in the channel, and reads are answered from
 * there without asking the device.
 */
#include "protocols/rp1210/CCD.h"

#include "common/LogCall.h"
#include "protocols/CCDRules.h"

namespace {

const char kFile[] = "CCD";

// Echoes are queued while loopback is on; no repeat messages.
const SSerialChannelTraits kTraits = {kFile, "CCCD()", "~CCCD()", false, false, false, true, true, 0};

}  // namespace

CCCD::CCCD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog) : CSerialLineChannel(pDevice, pTraceLog, kTraits)
{
    // Set at construction because MsgProtocolID returns this field, which therefore holds CCD even
    // before a connect.
    m_ulProtocolID = CCD;
}

bool CCCD::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && IsCCDMsgSizeValid(pMsg->ulDataSize);
}

uint32_t CCCD::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                        uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    // The rate is judged for CCD alone. Another protocol id is neither checked nor stored here and
    // goes on to ConnectChecked unchanged.
    if (ulProtocolID == CCD && !IsCCDRate(ulBaudRate)) {
        return ERR_INVALID_BAUDRATE;
    }
    LogTrace(kFile, "vConnect()", TRACE_COMMENT, "Start");
    // Stored before the outcome of the connect is known, so these fields do not show that a
    // connection exists.
    if (ulProtocolID == CCD) {
        m_ulBaudRate = ulBaudRate;
        m_ulProtocolID = ulProtocolID;
    }
    // The device refuses CCD: the adapter has no server for the bus.
    return ConnectChecked(STATUS_NOERROR, ulProtocolID, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize, [] {});
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CCCD::RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    (void)pOutput;
    uint32_t ulResult = STATUS_NOERROR;
    // The clear ioctls get the first look. True means the request was handled and ulResult holds
    // its answer, which may itself be an error.
    if (RunClearIoctl(ulIoctlID, &ulResult)) {
        return ulResult;
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        return GetConfig(static_cast<SCONFIG_LIST*>(pInput));
    case SET_CONFIG:
        return SetConfig(static_cast<SCONFIG_LIST*>(pInput));
    default:  // the vendor ioctls of the J2534 form among them
        return ERR_NOT_SUPPORTED;
    }
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CCCD::GetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) {
        switch (stConfig.ulParameter) {
        case CCDRULES_PARAM_DATA_RATE:
            stConfig.ulValue = m_ulBaudRate;
            return static_cast<uint32_t>(STATUS_NOERROR);
        case SERIALCHANNEL_PARAM_LOOPBACK:
            // Reported as exactly 0 or 1, the same two values that SET_CONFIG accepts.
            stConfig.ulValue = m_bLoopback ? 1u : 0u;
            return static_cast<uint32_t>(STATUS_NOERROR);
        default:
            return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
        }
    });
}

uint32_t CCCD::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) { return SetConfigEntry(stConfig); });
}

uint32_t CCCD::SetConfigEntry(SCONFIG& stConfig)
{
    const char* pszFunction = "SetConfig()";
    LogSetConfigEntry(pszFunction, stConfig);
    switch (stConfig.ulParameter) {
    case CCDRULES_PARAM_DATA_RATE:
        // The check's answer is passed in along with the entry, and the new rate is written
        // through the callback, so m_ulBaudRate is not touched directly here.
        return SendAndKeep(CheckCCDDataRate(stConfig.ulValue), stConfig, pszFunction,
                           [this](uint32_t ulValue) { m_ulBaudRate = ulValue; });
    case SERIALCHANNEL_PARAM_LOOPBACK:
        // Kept in the channel; the adapter echoes every transmission.
        if (stConfig.ulValue > 1) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        // Reached with 0 or 1; a value such as 2 has been refused above and leaves the earlier
        // setting in place.
        StoreLoopback(stConfig.ulValue != 0);
        return STATUS_NOERROR;
    default:
        return ERR_NOT_SUPPORTED;
    }
}
