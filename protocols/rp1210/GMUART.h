// CGMUART, RP1210 build: the channel class of the GM UART serial line
// (protocol id GMUART_PS, or the adapter's lines of pin 9 and pin 1
// themselves) at 8192 bit/s. No channel manager of the library creates it. A
// connect leaves the channel on the adapter without pins: a J1962_PINS entry
// of pin 1, pin 9, pins 9 and 1, or pin 14 that the adapter took chooses
// them, once per connection; until then the traffic, GET_CONFIG, the other
// parameters and the ioctls answer ERR_PIN_INVALID and received messages are
// dropped. The adapter's poll response (SET_POLL_RESPONSE) and its bus
// mastership (BECOME_MASTER) go to the device; its first-byte indications
// are queued unfiltered.
#pragma once

#include <cstdint>

#include "protocols/rp1210/SerialLineChannel.h"

enum : uint32_t {
    GMUART_IOCTL_SET_POLL_RESPONSE = 0x8002,
    GMUART_IOCTL_BECOME_MASTER = 0x8003,
};

class CGMUART : public CSerialLineChannel {
public:
    CGMUART(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);

    // For GMUART_PS and the two lines the rate must be 8192; the connect
    // flags go to the adapter as the J2534 form hands them on.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;

    // 3 to 170 data bytes, sent, periodic or received.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const override;

    // The rules of the line in this library: the J2534 form's, with the one
    // rate 8192 and the shorter message.
    static const SSerialLineRules& LineRules();

protected:
    uint32_t MsgProtocolID() const override { return GMUART_PS; }
    bool NeedsPins() const override { return !m_bJ1962PinsSet; }
    uint32_t RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
};
