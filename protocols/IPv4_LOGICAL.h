// CIPv4_LOGICAL: the IPv4 layer of vehicle Ethernet (protocol id 0x8203). The
// adapter's network interface gets its address at connect; the parameters
// and the address record are answered by the device.
#pragma once

#include <cstdint>

#include "protocols/EthernetLogical.h"

class CIPv4_LOGICAL : public CEthernetLogical {
public:
    static constexpr uint32_t kProtocolID = 0x8203;
    static constexpr uint32_t kAddressInfoIoctl = 0x8025;

    CIPv4_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CIPv4_LOGICAL() override;

protected:
    uint32_t GetAddressInfo(void* pInput, void* pOutput) override;
};
