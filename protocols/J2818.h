// CJ2818: the channel class of SAE J2818, the UART echo-byte protocol on the
// K line (pin 7). Applications use the protocol id 0x800A; the adapter's
// echo-byte server runs the byte timing, which the ten UEB timing parameters
// set, and the five-baud initialisation. A write takes exactly one message,
// the channel has no periodic messages and never queues the echoes of its
// own transmissions.
//
// Until a connect stands the channel's pins are not set, and reads, filters,
// the physical write, SET_CONFIG entries and the other ioctls answer
// ERR_PIN_INVALID.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/J2818Rules.h"
#include "protocols/SerialBusChannel.h"

class CJ2818 : public CSerialBusChannel {
public:
    CJ2818(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);

    // The channel manager's row: 0x800A, one channel at a time.
    static const SChannelClassRow& ClassRow();

    // The protocol id and the last three words are not used.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    using CSerialBusChannel::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    // A channel that is gone has its pins no longer.
    using CSerialBusChannel::vDisconnect;
    uint32_t vDisconnect(bool bGoOnAfterDeviceError) override;
    // Periodic messages are not supported: ERR_NOT_SUPPORTED.
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    uint32_t vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;

    // The receive callback registered with the device.
    static void OnJ2818RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message to send (4 to 256 bytes) and a received one (3 to 256).
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const override;
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) const;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);
    // Check, then store (any parameter of the SET_CONFIG table); SET_CONFIG
    // checks first and stores only what the adapter took.
    uint32_t SetParam(uint32_t ulParameter, uint32_t ulValue);

protected:
    uint32_t MsgProtocolID() const override;
    const char* FilterTypeWord() const override { return "J2818"; }
    bool IsPinGuarded() const override { return !m_bJ1962PinsSet; }
    uint32_t MsgsPerWrite() const override { return 1; }

    uint32_t SetConfigEntry(SCONFIG& stConfig);
    void StoreParam(uint32_t ulParameter, uint32_t ulValue);
    uint32_t NotSupported(const char* pszFunction) const;
    void ReceiveMsg(PASSTHRU_MSG* pMsg);

    bool m_bJ1962PinsSet;
    // The timing block, PARITY and FIVE_BAUD_MOD in the order of J2818ParamRows.
    uint16_t m_ausParams[J2818RULES_PARAM_COUNT];
};
