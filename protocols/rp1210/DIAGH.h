// CDIAGH, RP1210 build: the channel class of the DIAG-H serial line (protocol
// id DIAGH_PS, or the adapter's lines of pin 1 and pin 14 themselves). No
// channel manager of the library creates it. A connect leaves the channel on
// the adapter without pins: a J1962_PINS entry of pin 1 (0x0100) or pin 14
// (0x0E00) that the adapter took chooses them, once per connection; until
// then the traffic, GET_CONFIG, the other parameters and the clear and repeat
// ioctls answer ERR_PIN_INVALID and received messages are dropped.
#pragma once

#include <cstdint>

#include "protocols/rp1210/SerialLineChannel.h"

class CDIAGH : public CSerialLineChannel {
public:
    CDIAGH(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);

    // For DIAGH_PS and the two lines the rate must be 9600 or 10400; only
    // the no-checksum flag goes to the adapter (as bit 0).
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;

    // 3 to 255 data bytes to send, 1 to 255 received.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const override;
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) const override;

protected:
    uint32_t MsgProtocolID() const override { return DIAGH_PS; }
    bool NeedsPins() const override { return !m_bJ1962PinsSet; }
    uint32_t RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
};
