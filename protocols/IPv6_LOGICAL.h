// CIPv6_LOGICAL: the IPv6 layer of vehicle Ethernet (protocol id 0x8204). The
// adapter's network interface gets its address at connect; the parameters
// and the address record are answered by the device.
#pragma once

#include <cstdint>

#include "protocols/EthernetLogical.h"

class CIPv6_LOGICAL : public CEthernetLogical {
public:
    static constexpr uint32_t kProtocolID = 0x8204;
    static constexpr uint32_t kAddressInfoIoctl = 0x8026;

    CIPv6_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CIPv6_LOGICAL() override;

protected:
    uint32_t GetAddressInfo(void* pInput, void* pOutput) override;
};
