// CJ2818, RP1210 build: the channel class of SAE J2818, the UART echo-byte
// protocol on the K line (protocol id 0x800A, or the adapter's echo-byte
// server 0x9600 itself). No channel manager of the library creates it. A
// write takes exactly one message, the channel has no periodic messages and
// never queues the echoes of its own transmissions. SET_CONFIG hands
// J1962_PINS to the adapter unchecked, which makes the physical connection
// of a 0x800A channel.
#pragma once

#include <cstdint>

#include "protocols/J2818Rules.h"
#include "protocols/rp1210/SerialLineChannel.h"

class CJ2818 : public CSerialLineChannel {
public:
    CJ2818(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);

    // For 0x800A the rate must be one of the adapter's UART rates; the
    // no-checksum and K-line-only flags go to the adapter as bits 0 and 1.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;

    // A message to send (4 to 256 bytes) and a received one (3 to 256).
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const override;
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) const override;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);

    // The no-checksum flag of the last connect.
    bool NoChecksum() const { return m_bNoChecksum; }

protected:
    uint32_t MsgProtocolID() const override { return J2818RULES_PROTOCOL_ID; }
    // Until a connect stands.
    bool NeedsPins() const override { return !m_bConnected; }
    uint32_t RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;

private:
    uint32_t SetConfigEntry(SCONFIG& stConfig);

    bool m_bNoChecksum;
    // The timing block, PARITY and FIVE_BAUD_MOD in the order of J2818ParamRows.
    uint16_t m_ausParams[J2818RULES_PARAM_COUNT];
};
