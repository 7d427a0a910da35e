// CISO14230: the K-line channel of ISO 14230 (KWP 2000 on the K line). It
// checks the pins and flags of a connect, keeps the K-line configuration
// (message and initialisation timing, UART framing, data rate, loopback) and
// hands each change to the adapter, checks every message against the KWP 2000
// header, passes five-baud and fast initialisation to the device, and queues
// what the receive callback OnISO14230RxMessage takes. Byte timing, the
// checksum and the bus initialisation run in the adapter.
//
// The ISO 9141 channel CISO9141 derives from it and changes the virtual rules
// below. The receive callback runs on the device's receive thread, behind the
// gate of CRxGatedChannel.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/KLineRules.h"
#include "protocols/RxGatedChannel.h"

class CISO14230 : public CRxGatedChannel {
public:
    CISO14230(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);
    ~CISO14230() override;

    // The channel manager's row: ISO14230, one channel at a time.
    static const SChannelClassRow& ClassRow();

    // ---- The channel interface -------------------------------------------
    // The receive callback and owner arguments and the last word are not
    // used: the channel registers its own.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    // The rest of the interface is the gated channel's, with the hooks below.
    using CProtocolBase::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;

    // ---- Added operations of the physical channel ---------------------------
    using CRxGatedChannel::vWriteMsgs;
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval);

    // The receive callback registered with the device.
    static void OnISO14230RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message to send, a filter or a received message.
    virtual bool IsMsgValid(const PASSTHRU_MSG* pMsg) const;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);
    // The setter of one parameter, without the adapter: check, then keep.
    uint32_t SetParam(uint32_t ulParameter, uint32_t ulValue);
    // FIVE_BAUD_INIT arguments: ERR_NULL_PARAMETER, ERR_INVALID_IOCTL_VALUE
    // (not one address byte) or STATUS_NOERROR.
    static uint32_t CheckFiveBaudInitParams(const SBYTE_ARRAY* pInput, const SBYTE_ARRAY* pOutput);

protected:
    // ---- The rules the ISO 9141 channel changes ------------------------------
    // The protocol id of the channel and of its messages.
    virtual uint32_t ChannelProtocolID() const { return ISO14230; }
    // The word of the log source and in front of the last-error texts.
    virtual const char* ProtocolWord() const { return "ISO14230"; }
    virtual PROTOCOL_RX_CALLBACK RxCallback() const { return &OnISO14230RxMessage; }
    // The parameter row that SET_CONFIG (bGet false) or GET_CONFIG takes for
    // a 16-bit parameter; null when the id is not one of them.
    virtual const SKLineParamRow* FindParam(uint32_t ulParameter, bool bGet) const;
    // FAST_INIT's check of its request: 0, 21 or 10.
    virtual uint32_t CheckFastInitMsg(const PASSTHRU_MSG& stMsg) const;
    // START_REPEAT's check of its request: true when it may start.
    virtual bool IsRepeatRequestValid(const SREPEAT_MSG_REQUEST& stRequest) const;
    // Trace lines of the receive path that only some classes write.
    virtual void LogRxMessage() const {}
    virtual void LogRxEcho() const {}

    // ---- The hooks of the logged operations ---------------------------------
    const char* TraceSource() const override { return ProtocolWord(); }
    // The interface's write adds the transmit-flag test.
    uint32_t CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                          bool bPhysicalForm) override;
    uint32_t CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm) override;
    uint32_t FilterProtocolID() const override { return m_ulProtocolID; }
    const char* FlowControlRefusalWord() const override { return ProtocolWord(); }
    bool IsFilterTxValid(const PASSTHRU_MSG& stMask, const PASSTHRU_MSG& stPattern) const override;

    // A message to send: 0, 21 or 10; bTxFlags adds the transmit-flag test.
    uint32_t CheckMsgToSend(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bTxFlags) const;
    uint32_t FiveBaudInit(void* pInput, void* pOutput);
    uint32_t FastInit(void* pInput, void* pOutput);
    uint32_t StartRepeat(void* pInput, void* pOutput);
    // One SET_CONFIG entry: check, hand to the adapter where the table says,
    // keep what the adapter took.
    uint32_t SetConfigEntry(SCONFIG& stConfig);
    void ReceiveMessage(PASSTHRU_MSG* pMsg);

    SKLineConfig m_stConfig;
    uint32_t m_ulNoChecksum;  // 1: messages carry their checksum byte (under m_rxGate)
    uint32_t m_ulProtocolID;  // protocol id in use once connected
};
