// CSCI, RP1210 build: the channel class of the SCI serial links (protocol
// ids SCI_A_ENGINE to SCI_B_TRANS, each one of the adapter's links). No
// channel manager of the library creates it. Messages, masks and patterns
// carry the channel's protocol id; a write takes exactly one message. The
// timing parameters T1_MAX to T5_MAX, the rate and loopback (LOOPBACK) go to
// the adapter.
#pragma once

#include <cstdint>

#include "protocols/rp1210/SerialLineChannel.h"

class CSCI : public CSerialLineChannel {
public:
    CSCI(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);

    // For the four links the rate must be 7812, 7813, 62500 or 125000; the
    // flags go to the adapter unchanged.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;

    // 1 to 4128 data bytes with the SCI transmit flags; received: the size.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const override;
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) const override;

protected:
    uint32_t MsgProtocolID() const override { return m_ulProtocolID; }
    uint32_t RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
};
