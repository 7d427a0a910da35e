// CCCD, RP1210 build: the channel class of the CCD bus (protocol id CCD,
// 7812 or 7813 bit/s). No channel manager of the library creates it, and the
// adapter has no server for the bus: its connect ends with the device's
// refusal. Every message in or out carries the channel's protocol id and 1
// to 4128 data bytes; loopback (LOOPBACK) stays in the channel.
#pragma once

#include <cstdint>

#include "protocols/rp1210/SerialLineChannel.h"

class CCCD : public CSerialLineChannel {
public:
    CCCD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);

    // For protocol id CCD the rate must be 7812 or 7813; the callback and
    // owner arguments are the channel's own.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;

    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const override;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);

protected:
    uint32_t MsgProtocolID() const override { return m_ulProtocolID; }
    uint32_t RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;

private:
    uint32_t SetConfigEntry(SCONFIG& stConfig);
};
