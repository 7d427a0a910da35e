/*
 * Refuses to connect and serves one request of its own: an adapter information record for the
 * host. GetNDISAdapterInfo takes the host name and the network interface named for the adapter
 * from the platform layer, and writes names, addresses, link status and pin configuration at fixed
 * offsets into the caller's buffer. Configuration lists are still checked, so a malformed list
 * gets its own error, but a well-formed one ends in ERR_NOT_SUPPORTED.
 */
#include "protocols/EthernetNDIS.h"

#include <cstring>

#include "common/LogCall.h"
#include "device/IPModule.h"
#include "j2534/LastError.h"
#include "platform/NetInterface.h"

namespace {

const char kFile[] = "EthernetNDIS";

// Writes the lowest byte first whatever the host's byte order: 0x00000102 becomes 02 01 00 00.
// Going byte by byte also means pOut needs no alignment.
void PutU32(uint8_t* pOut, uint32_t ulValue)
{
    for (size_t i = 0; i < 4; ++i) {
        pOut[i] = static_cast<uint8_t>(ulValue >> (8 * i));
    }
}

}  // namespace

CEthernetNDIS::CEthernetNDIS(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CEthernetChannel(kFile, ETHERNET_NDIS_PROTOCOL, pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CEthernetNDIS()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CEthernetNDIS()", TRACE_COMMENT, "End");
}

CEthernetNDIS::~CEthernetNDIS()
{
    LogTrace(kFile, "~CEthernetNDIS()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CEthernetNDIS()", TRACE_COMMENT, "End");
}

// All arguments are ignored and the base connect is not called, so no call through here opens a
// channel.
uint32_t CEthernetNDIS::vConnect(uint32_t, uint32_t, uint32_t, RESOURCE_STRUCT, PROTOCOL_RX_CALLBACK, CProtocolBase*,
                                 void*)
{
    Enter("vConnect()");
    return ERR_INVALID_FLAGS;
}

uint32_t CEthernetNDIS::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    Enter(pszFunction);
    switch (ulIoctlID) {
    case GET_CONFIG: {
        const uint32_t ulGuard = Guard(pszFunction);
        if (ulGuard != STATUS_NOERROR) {
            return ulGuard;
        }
        const uint32_t ulList = CheckConfigList(static_cast<const SCONFIG_LIST*>(pInput));
        // A bad list keeps its own status from CheckConfigList; a good one is refused, as no
        // parameter is served.
        return Exit(pszFunction, ulList != STATUS_NOERROR ? ulList : static_cast<uint32_t>(ERR_NOT_SUPPORTED));
    }
    case SET_CONFIG: {
        const auto* pList = static_cast<const SCONFIG_LIST*>(pInput);
        const uint32_t ulList = CheckConfigList(pList);
        if (ulList != STATUS_NOERROR) {
            return Exit(pszFunction, ulList);
        }
        // Only the first entry is traced, since the request is refused whatever the list holds.
        // Reading entry 0 relies on CheckConfigList having ruled out an empty list.
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                 static_cast<unsigned long>(pList->pConfigPtr[0].ulParameter),
                 static_cast<unsigned long>(pList->pConfigPtr[0].ulValue));
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Value is 0x%08X", pList->pConfigPtr[0].ulValue);
        return Exit(pszFunction, ERR_NOT_SUPPORTED);
    }
    case ETHERNET_NDIS_IOCTL_GET_ADAPTER_INFO:
        return Exit(pszFunction, GetNDISAdapterInfo(static_cast<uint8_t*>(pOutput)));
    default:
        return Exit(pszFunction, ERR_NOT_SUPPORTED);
    }
}

// The caller's buffer must be large enough for every NDIS_INFO_ field, as no size is passed in.
// Fields are filled in step with the lookups: without a host name nothing is written, while a
// missing interface leaves only the device name filled.
uint32_t CEthernetNDIS::GetNDISAdapterInfo(uint8_t* pucRecord)
{
    const char* pszFunction = "GetNDISAdapterInfo()";
    if (pucRecord == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const std::string strHost = plat::GetHostName();
    if (strHost.empty()) {
        SetLastErrorText("EthernetNDIS : GetNDISAdapterInfo - Get Device Name Failed");
        return ERR_FAILED;
    }
    char* pszDevice = reinterpret_cast<char*>(pucRecord + NDIS_INFO_DEVICE_NAME);
    // strncpy adds no terminator when it cuts a long name. Clearing the whole field and copying at
    // most size - 1 bytes keeps the last byte zero, so the name can be traced as a string.
    std::memset(pszDevice, 0, NDIS_INFO_DEVICE_NAME_SIZE);
    std::strncpy(pszDevice, strHost.c_str(), NDIS_INFO_DEVICE_NAME_SIZE - 1);
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "GetNDISAdapterInfo - DeviceName %s", pszDevice);

    // Only the interface named for the adapter counts: without it the
    // record is not filled, and that is a failure.
    plat::SNET_INTERFACE stInterface;
    // The lookup must succeed before anything below runs, since every later field except the pin
    // configuration is read from stInterface.
    if (!plat::FindNetInterface(AdapterInterfaceName(), stInterface)) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "GetNDISAdapterInfo - no adapter interface");
        SetLastErrorText("EthernetNDIS : GetNDISAdapterInfo - Adapter interface not found");
        return ERR_FAILED;
    }
    char* pszName = reinterpret_cast<char*>(pucRecord + NDIS_INFO_ADAPTER_NAME);
    std::memset(pszName, 0, NDIS_INFO_ADAPTER_NAME_SIZE);
    std::strncpy(pszName, stInterface.strName.c_str(), NDIS_INFO_ADAPTER_NAME_SIZE - 1);
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "GetNDISAdapterInfo - AdapterName %s", pszName);

    // Both address fields are cleared first, so an address the interface lacks reads as all zeros
    // and not as whatever the buffer held before.
    std::memset(pucRecord + NDIS_INFO_IPV4, 0, 4);
    std::memset(pucRecord + NDIS_INFO_IPV6, 0, 16);
    if (stInterface.bHasIpv4) {
        std::memcpy(pucRecord + NDIS_INFO_IPV4, stInterface.aucIpv4, 4);
        const uint8_t* p = stInterface.aucIpv4;
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "GetNDISAdapterInfo - IPv4 %02X %02X %02X %02X", p[0], p[1], p[2],
                 p[3]);
    }
    if (!stInterface.vecIpv6.empty()) {
        // The record has room for one IPv6 address; when the interface has several, the last in
        // the list is taken.
        std::memcpy(pucRecord + NDIS_INFO_IPV6, stInterface.vecIpv6.back().aucAddress, 16);
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "GetNDISAdapterInfo - IPv6 %s",
                 plat::NetAddressText(true, stInterface.vecIpv6.back().aucAddress).c_str());
    }
    // Having no address is not a failure: it is traced, and the MAC address, status and pin
    // configuration are still written.
    if (!stInterface.bHasIpv4 && stInterface.vecIpv6.empty()) {
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "GetNDISAdapterInfo - No Addresses");
    }
    std::memcpy(pucRecord + NDIS_INFO_MAC, stInterface.aucMac, 6);
    const uint8_t* m = stInterface.aucMac;
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "GetNDISAdapterInfo - MAC Address %02X %02X %02X %02X %02X %02X", m[0],
             m[1], m[2], m[3], m[4], m[5]);
    // The status field is 1 with the link up and 0 with it down; a link that is down still gives a
    // complete record and STATUS_NOERROR.
    const uint32_t ulStatus = stInterface.bLinkUp ? 1u : 0u;
    PutU32(pucRecord + NDIS_INFO_STATUS, ulStatus);
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "GetNDISAdapterInfo - Status %02X", ulStatus);
    PutU32(pucRecord + NDIS_INFO_PIN_CONFIG, m_ulEthPinConfig);
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "GetNDISAdapterInfo - EthernetPinConfig %02X", m_ulEthPinConfig);
    return STATUS_NOERROR;
}
