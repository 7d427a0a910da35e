// CEthernetNDIS: the adapter's USB network interface on the PC side (protocol
// id 0x8013). It connects nothing; its one ioctl reports the interface's name,
// this computer's name, the interface's state, MAC and addresses. The
// interface is the one named by the setting KVX_ETH_INTERFACE.
#pragma once

#include <cstdint>
#include <string>

#include "protocols/EthernetChannel.h"

enum : uint32_t {
    ETHERNET_NDIS_PROTOCOL = 0x8013,
    ETHERNET_NDIS_IOCTL_GET_ADAPTER_INFO = 0x800F,
};

// The record of GET_NDIS_ADAPTER_INFO: 226 bytes, little-endian, at these offsets.
enum : size_t {
    NDIS_INFO_ADAPTER_NAME = 0,  // 128 bytes, NUL-terminated
    NDIS_INFO_ADAPTER_NAME_SIZE = 128,
    NDIS_INFO_DEVICE_NAME = 128,  // 64 bytes, NUL-terminated
    NDIS_INFO_DEVICE_NAME_SIZE = 64,
    NDIS_INFO_STATUS = 192,      // u32: bit 0 set while the interface is up
    NDIS_INFO_MAC = 196,         // 6 bytes
    NDIS_INFO_IPV6 = 202,        // 16 bytes, 0 when none
    NDIS_INFO_IPV4 = 218,        // 4 bytes, network order, 0 when none
    NDIS_INFO_PIN_CONFIG = 222,  // u32
    NDIS_INFO_SIZE = 226,
};

class CEthernetNDIS : public CEthernetChannel {
public:
    CEthernetNDIS(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CEthernetNDIS() override;

    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    using CEthernetChannel::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;

private:
    // Fills the record; an interface that is not there answers ERR_FAILED.
    uint32_t GetNDISAdapterInfo(uint8_t* pucRecord);

    uint32_t m_ulEthPinConfig = 0;
};
