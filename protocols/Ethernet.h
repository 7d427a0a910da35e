// CEthernet: the adapter's vehicle Ethernet port (protocol id 0x8015) on J1962
// pins 3, 11, 12, 13 or 1, 9, 12, 13. Its settings live in the adapter's
// Ethernet server: the rate, two settings and the MAC address are read from
// there, the rate, the MAC address and the activation pull-up are sent there.
#pragma once

#include <cstdint>

#include "protocols/EthernetChannel.h"

enum : uint32_t {
    ETHERNET_PROTOCOL = 0x8015,
    ETHERNET_PARAM_DATA_RATE = 0x01,
    ETHERNET_PARAM_8062 = 0x8062,
    ETHERNET_PARAM_8068 = 0x8068,
    ETHERNET_IOCTL_SET_MAC_ADDRESS = 0x8020,
    ETHERNET_IOCTL_GET_MAC_ADDRESS = 0x8021,
    ETHERNET_IOCTL_ACTIVATION_PULLUP = 0x8022,
    ETHERNET_MAC_SIZE = 6,
};

class CEthernet : public CEthernetChannel {
public:
    CEthernet(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CEthernet() override;

    // The pin set of a connect: 1 for pins 3, 11, 12, 13, 2 for 1, 9, 12, 13
    // (in that order, on connector J1962), 0 for anything else.
    static uint32_t PinConfigOf(const RESOURCE_STRUCT& stResource);
    // The activation pull-up values the adapter takes (ohms; all bits: none).
    static bool IsPullUpValue(uint32_t ulValue);

    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    using CEthernetChannel::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;

    uint32_t EthPinConfig() const { return m_ulEthPinConfig; }
    uint32_t DataRate() const { return m_ulDataRate; }

private:
    static void OnEthernetRx(PASSTHRU_MSG* pMsg, CProtocolBase* pOwner);
    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);

    uint32_t m_ulEthPinConfig = 0;
};
