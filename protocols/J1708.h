// CJ1708: the channel class of SAE J1708, the heavy-vehicle serial bus at
// 9600 bit/s. Applications use the protocol id 0x800D; the adapter serves
// the channel as its J1708 channel and adds and checks the checksum, so a
// message is the MID and the data. Every message that arrives writes a
// data-log line, also one that the filters then drop; a start-of-message
// indication of the adapter is queued as it comes.
//
// The pin setters serve the RP1210 form's J1708_PINS and J1939_PINS; the
// J2534 build offers no parameter for them.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/SerialBusChannel.h"

class CJ1708 : public CSerialBusChannel {
public:
    CJ1708(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);

    // The channel manager's row: 0x800D, one channel at a time.
    static const SChannelClassRow& ClassRow();

    // The protocol id and the last three words are not used.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    using CSerialBusChannel::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;

    // The receive callback registered with the device.
    static void OnJ1708RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const override;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);
    // Check, then store; SET_CONFIG checks first and stores only what the
    // adapter took.
    uint32_t SetDATA_RATE(uint32_t ulValue);
    uint32_t SetLoopback(uint32_t ulValue);
    // An accepted pin word marks its pins set; the caller keeps the word.
    uint32_t SetJ1708_PINS(uint32_t ulPins);
    uint32_t SetJ1939_PINS(uint32_t ulPins);

protected:
    uint32_t MsgProtocolID() const override;
    const char* FilterTypeWord() const override { return "J1708"; }

    uint32_t SetConfigEntry(SCONFIG& stConfig);
    void ReceiveMsg(PASSTHRU_MSG* pMsg);
    // Under m_rxGate: the data-log line of a message as the device gave it.
    void WriteDataLogLineLocked(const PASSTHRU_MSG& stMsg) const;

    uint32_t m_ulProtocolID;  // the adapter's code of the channel once connected
    uint32_t m_ulJ1708Pins;
    bool m_bJ1708PinsSet;
    uint32_t m_ulJ1939Pins;
    bool m_bJ1939PinsSet;
};
