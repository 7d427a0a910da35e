// CJ1708, RP1210 build: the channel of a J1708 client (protocol codes 0x9780,
// the adapter's J1708 channel, and 0x800D, whose channel waits for its pins:
// J1708_PINS or J1939_PINS, chosen once per connection). 9600 bit/s, or the
// rate the adapter detects. The adapter adds and checks the checksum. The
// channel speaks the RP1210 forms:
//   - send data: priority (0..15), MID, data, 3 bytes at least; the priority
//     byte goes into bits 16..19 of the transmit flags;
//   - filter data: a mask and a pattern of equal length; each pair of bytes
//     is one filter on the MID;
//   - read records: time stamp (4 bytes, most significant first), the echo
//     byte while echo is on (1: own transmission, 0: received), MID, data.
// A message is m+2 to m+505 bytes (MID and data), m the extra length of
// parameter 0x10002 (the mode of Set_J1708_Mode). Start-of-message
// indications are never read. Only the RP1210 layer reaches the ioctls: an
// application's RP1210_Ioctl is refused whole.
//
// The J1708 pair of J1708_PINS takes the place that the CAN family gives the
// J1962 pair in CRxGatedChannel (m_ulJ1962Pins, m_bJ1962PinsSet).
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/J1708Rules.h"
#include "protocols/rp1210/RxGatedChannel.h"

enum : uint32_t {
    RP1210J1708_PARAM_DATA_RATE = 0x01,
    RP1210J1708_PARAM_LOOPBACK = 0x03,
    RP1210J1708_PARAM_J1939_PINS = 0x803D,
    RP1210J1708_PARAM_J1708_PINS = 0x803E,
    RP1210J1708_PARAM_EXTRA_LENGTH = 0x10002,
    RP1210J1708_MAX_PRIORITY = 15,
    RP1210J1708_MIN_SEND_SIZE = 3,  // priority, MID, one data byte
    // A message is m + 2 to m + 505 bytes.
    RP1210J1708_MIN_EXTRA = 2,
    RP1210J1708_MAX_EXTRA = 505,
};

class CJ1708 : public CRxGatedChannel {
public:
    CJ1708(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CJ1708() override;

    // The channel manager's row: 0x800D and 0x9780.
    static const SChannelClassRow& ClassRow();

    // ---- The channel interface, in slot order ---------------------------
    // The callback and owner arguments are the channel's own.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    // Each message is turned in place into the J1708 form (MID and data,
    // the priority in the transmit flags) as it is checked.
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    // One filter per byte pair; *pulFilterID gets the id of the last one.
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;
    // bInternal false: ERR_NOT_SUPPORTED for every ioctl.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The receive callback registered with the device.
    static void OnJ1708RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // The length rule of a message (MID and data): m + 2 to m + 505 bytes.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;
    // J1708_PINS (bJ1939 false) and J1939_PINS by the J1708 pin words.
    PinCheck PinRule(bool bJ1939) const override;
    // 9600 only.
    uint32_t CheckDataRate(uint32_t ulValue) const override;

private:
    uint32_t CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction) const;
    // The send layout turned into the J1708 form: ERR_RP1210_RECORD_TOO_SHORT
    // or ERR_INVALID_MSG for a buffer that does not hold one.
    static uint32_t TakeOffPriority(PASSTHRU_MSG* pMsg);
    uint32_t PreparePeriodic(PASSTHRU_MSG* pMsg, const char* pszFunction);
    uint32_t StartFilterPair(uint32_t ulFilterType, uint8_t ucMask, uint8_t ucPattern, const PASSTHRU_MSG* pFlowControl,
                             uint32_t* pulFilterID);
    uint32_t GetConfigEntry(SCONFIG& stConfig) const;
    uint32_t SetConfigEntry(SCONFIG& stConfig);
    void ReceiveMsg(PASSTHRU_MSG* pMsg);
    // The read record of the message, handed to the delivery point.
    void DeliverMsgLocked(const PASSTHRU_MSG& stMsg, bool bEcho);

    bool m_bNoChecksum;  // connect flag bit 9
};
