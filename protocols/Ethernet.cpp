/*
 * Connects the vehicle Ethernet port and answers its ioctls. vConnect turns the pin list into a
 * pin configuration, checks the rate, stores both and then runs the base connect; m_bReady is set
 * only when that succeeds, and SET_CONFIG of the rate depends on it. vIoctl checks the caller's
 * structures before CProtocolBase::vIoctl sees them: lists go through GetConfig and SetConfig, the
 * MAC address and pull-up requests are checked in place. Received messages are not queued here;
 * the callback only writes a trace line.
 */
#include "protocols/Ethernet.h"

#include "common/LogCall.h"

namespace {

const char kFile[] = "Ethernet";

struct SPIN_SET {
    uint32_t aulPins[4];
    uint32_t ulConfig;
};
// Each row pairs four pins, in the order a caller must list them, with the number that PinConfigOf
// returns. No row may use 0, because vConnect reads 0 as no match.
const SPIN_SET kPinSets[] = {{{3, 11, 12, 13}, 1}, {{1, 9, 12, 13}, 2}};

const uint32_t kPullUpValues[] = {510, 1000, 4700, 0xFFFFFFFF};

}  // namespace

CEthernet::CEthernet(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CEthernetChannel(kFile, ETHERNET_PROTOCOL, pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CEthernet()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CEthernet()", TRACE_COMMENT, "End");
}

CEthernet::~CEthernet()
{
    LogTrace(kFile, "~CEthernet()", TRACE_COMMENT, "Start");
    // Disconnecting here rather than leaving it to the base destructor puts the disconnect between
    // the "Start" and "End" trace lines.
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CEthernet()", TRACE_COMMENT, "End");
}

// Compares position by position, so order counts: 3, 11, 12, 13 gives 1, while 11, 3, 12, 13 gives
// 0. The count is checked first because the loop reads exactly four entries through the caller's
// pointer.
uint32_t CEthernet::PinConfigOf(const RESOURCE_STRUCT& stResource)
{
    if (stResource.ulConnector != 1 || stResource.ulNumOfResources != 4 || stResource.pulResourceListPtr == nullptr) {
        return 0;
    }
    for (const SPIN_SET& set : kPinSets) {
        bool bSame = true;
        for (size_t i = 0; i < 4; ++i) {
            bSame = bSame && stResource.pulResourceListPtr[i] == set.aulPins[i];
        }
        if (bSame) {
            return set.ulConfig;
        }
    }
    return 0;
}

bool CEthernet::IsPullUpValue(uint32_t ulValue)
{
    for (const uint32_t ulTaken : kPullUpValues) {
        if (ulTaken == ulValue) {
            return true;
        }
    }
    return false;
}

// The caller's protocol id, callback, owner and descriptor are ignored: the base always gets
// ETHERNET_PROTOCOL, OnEthernetRx, this object and a null descriptor. Pins are checked before the
// rate, so a request with both wrong answers ERR_PIN_INVALID.
uint32_t CEthernet::vConnect(uint32_t, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                             PROTOCOL_RX_CALLBACK, CProtocolBase*, void*)
{
    const char* pszFunction = "vConnect()";
    Enter(pszFunction);
    const uint32_t ulPinConfig = PinConfigOf(stResource);
    if (ulPinConfig == 0) {
        return Exit(pszFunction, ERR_PIN_INVALID);
    }
    const uint32_t ulRate = CheckConnectRate(ulFlags, ulBaudRate);
    if (ulRate != STATUS_NOERROR) {
        return Exit(pszFunction, ulRate);
    }
    // These members are set before the base connect and are not rolled back if it fails. With the
    // protocol id set and m_bReady still false, Guard then answers ERR_PIN_INVALID to GET_CONFIG.
    m_ulEthPinConfig = ulPinConfig;
    m_ulDataRate = ulBaudRate;
    m_ulProtocolID = ETHERNET_PROTOCOL;
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(ETHERNET_PROTOCOL), ulFlags, static_cast<int>(ulBaudRate));
    const uint32_t ulResult =
        CProtocolBase::vConnect(ETHERNET_PROTOCOL, ulFlags, ulBaudRate, stResource, &OnEthernetRx, this, nullptr);
    if (ulResult != STATUS_NOERROR) {
        return Exit(pszFunction, ulResult);
    }
    m_bReady = true;
    return Exit(pszFunction, STATUS_NOERROR);
}

void CEthernet::OnEthernetRx(PASSTHRU_MSG*, CProtocolBase*)
{
    LogTrace(kFile, "OnEthernetRx()", TRACE_COMMENT, "Rx CALLBACK End");
}

// The device supplies the values, not m_ulDataRate. ForwardConfigList stops at the first parameter
// outside these three.
uint32_t CEthernet::GetConfig(SCONFIG_LIST* pList)
{
    static const uint32_t kParams[] = {ETHERNET_PARAM_DATA_RATE, ETHERNET_PARAM_8062, ETHERNET_PARAM_8068};
    return ForwardConfigList(GET_CONFIG, pList, kParams, sizeof(kParams) / sizeof(kParams[0]));
}

// Works through the list in order and returns at the first entry that fails, so entries before it
// stay applied. Each entry must name the data rate, then find the channel ready, then hold an
// Ethernet rate; the first failed check decides the status.
uint32_t CEthernet::SetConfig(SCONFIG_LIST* pList)
{
    const char* pszFunction = "vIoctl()";
    const uint32_t ulList = CheckConfigList(pList);
    if (ulList != STATUS_NOERROR) {
        return Exit(pszFunction, ulList);
    }
    for (uint32_t i = 0; i < pList->ulNumOfParams; ++i) {
        SCONFIG& stConfig = pList->pConfigPtr[i];
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        if (stConfig.ulParameter != ETHERNET_PARAM_DATA_RATE) {
            return Exit(pszFunction, ERR_NOT_SUPPORTED);
        }
        if (!m_bReady) {
            return Exit(pszFunction, ERR_PIN_INVALID);
        }
        // An unknown rate answers ERR_NOT_SUPPORTED here, whereas CheckConnectRate answers
        // ERR_INVALID_BAUDRATE for the same value.
        if (!IsEthernetRate(stConfig.ulValue)) {
            return Exit(pszFunction, ERR_NOT_SUPPORTED);
        }
        m_ulDataRate = stConfig.ulValue;
        // The device hears of the new rate only if m_ulFlags holds 0x10000. Without that bit,
        // setting 100000000 changes m_ulDataRate alone and still answers STATUS_NOERROR.
        if ((m_ulFlags & ETHERNET_CONNECT_RATE_FLAG) != 0) {
            const uint32_t ulResult = CProtocolBase::vIoctl(SET_CONFIG, &stConfig, nullptr);
            if (ulResult != STATUS_NOERROR) {
                return Exit(pszFunction, ulResult);
            }
        }
    }
    return Exit(pszFunction, STATUS_NOERROR);
}

uint32_t CEthernet::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    Enter(pszFunction);
    switch (ulIoctlID) {
    case GET_CONFIG:
        return GetConfig(static_cast<SCONFIG_LIST*>(pInput));
    case SET_CONFIG:
        return SetConfig(static_cast<SCONFIG_LIST*>(pInput));
    case ETHERNET_IOCTL_SET_MAC_ADDRESS: {
        const auto* pArray = static_cast<const SBYTE_ARRAY*>(pInput);
        if (pArray == nullptr || pArray->pucBytePtr == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        // The length must be exactly 6, since the trace call below reads p[0] to p[5].
        if (pArray->ulNumOfBytes != ETHERNET_MAC_SIZE) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        const uint8_t* p = pArray->pucBytePtr;
        LogTrace(kFile, "SetMACAddress()", TRACE_COMMENT, "0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X", p[0], p[1], p[2],
                 p[3], p[4], p[5]);
        return Exit(pszFunction, CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput));
    }
    case ETHERNET_IOCTL_GET_MAC_ADDRESS: {
        // The result goes through pOutput, unlike the set request, which reads pInput. The caller
        // must provide the buffer and set ulNumOfBytes to 6 beforehand; the address is traced only
        // after the device call succeeds.
        auto* pArray = static_cast<SBYTE_ARRAY*>(pOutput);
        if (pArray == nullptr || pArray->pucBytePtr == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        if (pArray->ulNumOfBytes != ETHERNET_MAC_SIZE) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        const uint32_t ulResult = CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
        if (ulResult == STATUS_NOERROR) {
            const uint8_t* p = pArray->pucBytePtr;
            LogTrace(kFile, "GetMACAddress()", TRACE_COMMENT, "0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X", p[0], p[1],
                     p[2], p[3], p[4], p[5]);
        }
        return Exit(pszFunction, ulResult);
    }
    case ETHERNET_IOCTL_ACTIVATION_PULLUP: {
        // pInput points at a single uint32_t, not at a list. A value such as 2000, which is not in
        // kPullUpValues, is refused before the device is called.
        const auto* pulValue = static_cast<const uint32_t*>(pInput);
        if (pulValue == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        LogTrace(kFile, "EthActivationPullup()", TRACE_COMMENT, "%d", static_cast<int>(*pulValue));
        if (!IsPullUpValue(*pulValue)) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        return Exit(pszFunction, CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput));
    }
    default:
        return Exit(pszFunction, ERR_NOT_SUPPORTED);
    }
}
