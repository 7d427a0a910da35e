// CCCD: the channel class of the CCD bus, a serial vehicle bus at 7812.5
// bit/s (taken as 7812 or 7813), under the vendor protocol id 0x10000. The
// channel checks only the protocol id and the size of a message (1 to 4128
// bytes); its loopback flag stays in the channel. The adapter has no server
// for the bus, so a connect ends with the device's ERR_NOT_SUPPORTED and the
// channel goes again.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/SerialBusChannel.h"

enum : uint32_t {
    CCD_PARAM_DATA_RATE = 0x01,
    CCD_PARAM_LOOPBACK = 0x31,
    CCD_IOCTL_VENDOR_10000 = 0x10000,  // handed to the device
    CCD_IOCTL_VENDOR_10001 = 0x10001,  // does nothing
};

class CCCD : public CSerialBusChannel {
public:
    CCCD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);

    // The channel manager's row: CCD, one channel at a time.
    static const SChannelClassRow& ClassRow();

    // For protocol id CCD the rate must be 7812 or 7813; the connector and
    // the pins are not looked at.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    using CSerialBusChannel::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;

    // The receive callback registered with the device.
    static void OnCCDRx(PASSTHRU_MSG* pMsg, CProtocolBase* pOwner);

    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const override;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);

protected:
    uint32_t MsgProtocolID() const override { return m_ulProtocolID; }

    uint32_t SetConfigEntry(SCONFIG& stConfig);
    void ReceiveMsg(PASSTHRU_MSG* pMsg);

    uint32_t m_ulProtocolID;  // CCD once a connect was asked for
};
