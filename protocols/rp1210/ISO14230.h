// CISO14230, RP1210 build: the channel of an ISO 14230 client (KWP 2000 on
// the K line; protocol code ISO14230, and 0x8003 on pins chosen by
// J1962_PINS). It speaks the RP1210 message forms:
//   - send, periodic and fast-init data: a header-byte count (1..4, below
//     the size) and then the KWP 2000 message; the count is removed before
//     the checks and never reaches the adapter;
//   - read records: time stamp (4 bytes, most significant first), the echo
//     byte while echo is on (1: own transmission, 0: received), the message's
//     header-byte count (from its format byte) and the message.
// Messages may be longer by the extra length that the RP1210 layer sets
// (parameter 0x10002). Its ioctl, GET_CONFIG and SET_CONFIG have the RP1210
// layer's own form (bInternal true) and the narrower form of an
// application's RP1210_Ioctl.
//
// The ISO 9141 channel CISO9141 derives from it and changes the virtual
// rules below. The receive callback runs on the device's receive thread,
// behind the gate of CRxGatedChannel.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/KLineRules.h"
#include "protocols/rp1210/RxGatedChannel.h"

enum : uint32_t {
    KLINERP_ISO9141_PS = 0x8002,   // ISO 9141 on switchable pins
    KLINERP_ISO14230_PS = 0x8003,  // ISO 14230 on switchable pins
    KLINERP_PARAM_LOOPBACK = 0x03,
    KLINERP_PARAM_J1962_PINS = 0x8001,
    KLINERP_PARAM_EXTRA_LENGTH = 0x10002,
    KLINERP_IOCTL_06 = 0x06,  // the K-line byte ioctl of an application
    KLINERP_IOCTL_06_MAX = 2,
    // The header-byte count in front of a message to send.
    KLINERP_MIN_HEADER_COUNT = 1,
    KLINERP_MAX_HEADER_COUNT = 4,
    // The largest fast-init reply that the device layer delivers.
    KLINERP_FAST_INIT_REPLY_SIZE = 1024,
};

class CISO14230 : public CRxGatedChannel {
public:
    CISO14230(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CISO14230() override;

    // The channel manager's row: ISO14230 and its pin-switched code.
    static const SChannelClassRow& ClassRow();

    // ---- The channel interface, in slot order ---------------------------
    // The callback and owner arguments are the channel's own.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    // Each message loses its header-byte count once all of them passed.
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    // Mask and pattern as the adapter delivers messages; flow-control
    // filters are refused.
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The receive callback registered with the device.
    static void OnISO14230RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message without its header-byte count, a received message: the size
    // rule with the extra length, then the class's content rule.
    virtual bool IsMsgValid(const PASSTHRU_MSG* pMsg) const;

    uint32_t GetConfig(SCONFIG_LIST* pList, bool bInternal);
    uint32_t SetConfig(SCONFIG_LIST* pList, bool bInternal);

    // The internal code the channel connected with.
    uint32_t ProtocolCode() const { return m_ulProtocolID; }

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;

    // ---- The rules the ISO 9141 channel changes ------------------------------
    // The word in front of the last-error texts.
    virtual const char* ProtocolWord() const;
    // The class's two protocol codes.
    virtual uint32_t PlainProtocolID() const;
    virtual PROTOCOL_RX_CALLBACK RxCallback() const;
    // The message's content beyond the size rule.
    virtual bool IsContentValid(const PASSTHRU_MSG& stMsg) const;
    // The J1962 pin words that the pin-switched code takes (K-line pin in
    // the high byte, L-line pin or 0 in the low byte).
    PinCheck PinRule(bool bJ1939) const override;
    // The row of a 16-bit parameter (W0 included where the class keeps it).
    virtual const SKLineParamRow* FindParam(uint32_t ulParameter) const;
    // The parameters that an application's GET_CONFIG and SET_CONFIG reach.
    virtual bool IsApplicationParam(uint32_t ulParameter) const;
    // FAST_INIT of the RP1210 layer's own form, and whether an
    // application's form serves it.
    virtual uint32_t InternalFastInit(void* pInput, void* pOutput);
    virtual bool ServesApplicationFastInit() const { return true; }
    // An application's SET_CONFIG of DATA_RATE is served in the wrapper's
    // forms.
    virtual bool AppliesDataRate() const { return true; }
    // START_REPEAT's check of its request.
    virtual bool IsRepeatRequestValid(const SREPEAT_MSG_REQUEST& stRequest) const;
    // The record bytes that stand between the time stamp (and echo byte) and
    // the message: ISO 14230 the header-byte count, ISO 9141 a 1.
    virtual uint8_t RecordHeaderByte(const PASSTHRU_MSG& stMsg) const;

    // ---- Shared steps ---------------------------------------------------------
    // A message to send with its header-byte count: 0, 21 or 10 (the message
    // is not changed).
    uint32_t CheckCountedMsg(const PASSTHRU_MSG& stMsg, const char* pszFunction) const;
    // Removes the header-byte count of a checked message.
    static void RemoveHeaderCount(PASSTHRU_MSG* pMsg);
    uint32_t StartPeriodic(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                           const uint32_t* pulChannelID);
    uint32_t FiveBaudInit(void* pInput, void* pOutput);
    // FAST_INIT on byte arrays: the input holds the header-byte count and the
    // request (in the wrapper's forms the request alone, refused when longer
    // than a message record's data), the output gets the reply; without an
    // output the reply is dropped.
    uint32_t ByteArrayFastInit(const SBYTE_ARRAY* pInput, SBYTE_ARRAY* pOutput);
    // FAST_INIT to the device; a null pOutput gets a response record of the
    // channel's own, whose reply is dropped.
    uint32_t DeviceFastInit(PASSTHRU_MSG* pInput, PASSTHRU_MSG* pOutput);
    // Ioctl 6 of an application: one byte 0..2.
    static uint32_t CheckIoctl06(const SBYTE_ARRAY* pBytes);
    // Ioctl 6: the input checked, then handed to the adapter.
    uint32_t Ioctl06(void* pInput);
    uint32_t InternalIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput);
    uint32_t ApplicationIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput);
    uint32_t GetConfigEntry(SCONFIG& stConfig, bool bInternal) const;
    uint32_t SetConfigEntry(SCONFIG& stConfig, bool bInternal);
    void ReceiveMessage(PASSTHRU_MSG* pMsg);
    // The read record of a message, handed to the delivery point.
    void DeliverMessageLocked(const PASSTHRU_MSG& stMsg, bool bEcho);

    SKLineConfig m_stConfig;
    uint32_t m_ulNoChecksum;  // 1: messages carry their checksum byte
};
