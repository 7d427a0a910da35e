// CEthernetLogical: the logical classes of vehicle Ethernet whose parameters
// and address records the device answers (IPv4, IPv6). The connect passes
// the logical channel's descriptor to the device; GET_CONFIG and SET_CONFIG
// forward the class's own parameters one at a time; the class's address ioctl
// goes to GetAddressInfo.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/EthernetChannel.h"

class CEthernetLogical : public CEthernetChannel {
public:
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    using CEthernetChannel::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    using CEthernetChannel::vStopPeriodicMsg;
    // A periodic message of one of the list's logical channels is stopped
    // there; else the base stops it under the class's protocol id.
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;

    // What tells one logical class from another.
    struct SLOGICAL_RULES {
        const char* pszSource;
        uint32_t ulProtocolID;
        const uint32_t* pulParams;  // the configuration parameters of the class
        size_t nParams;
        uint32_t ulAddressIoctl;
        PROTOCOL_RX_CALLBACK pfnRxCallback;
    };

protected:
    CEthernetLogical(const SLOGICAL_RULES& rules, CDeviceBase* pDevice, CTraceLogFile* pTraceLog,
                     CDataLogFile* pDataLog);
    // The class's address ioctl; the status is the ioctl's result.
    virtual uint32_t GetAddressInfo(void* pInput, void* pOutput) = 0;

private:
    const SLOGICAL_RULES& m_rules;
};
