// CSerialLineChannel: the base of the channel classes of the serial
// diagnostic lines whose connect pins choose one of the adapter's lines (SCI,
// DIAG-H, GM UART). The line's rules (SSerialLineRules) say which pins and
// rates it takes, its parameters, its message checks and how the channel
// treats guards, indications and ioctls; the classes themselves add their
// names and their rows.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel. Configuration values are kept only once the adapter
// took them, so that GET_CONFIG tells what the adapter uses.
#pragma once

#include <cstdint>

#include "protocols/RxGatedChannel.h"
#include "protocols/SerialLineRules.h"

class CSerialLineChannel : public CRxGatedChannel {
public:
    CSerialLineChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, const SSerialLineRules& stRules);

    // ---- The channel interface -------------------------------------------
    // The adapter's line comes from the pins; the protocol id, the callback,
    // the owner and the descriptor are the channel's own.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    // The rest of the interface is the gated channel's, with the hooks below;
    // the write PassThruWriteMsgs calls has no pin guard.
    using CProtocolBase::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    // The gated disconnect; a channel no longer connected forgets its pins.
    using CRxGatedChannel::vDisconnect;
    uint32_t vDisconnect(bool bGoOnAfterDeviceError) override;

    // ---- Added operations of the physical channel ---------------------------
    using CRxGatedChannel::vWriteMsgs;
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval);

    // The receive callback registered with the device.
    static void OnSerialRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message to send (size and transmit flags) and a received one (size).
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const { return IsSerialTxMsgValid(m_stRules, pMsg); }
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) const { return IsSerialRxMsgValid(m_stRules, pMsg); }

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);
    // A parameter's setter: checks, then stores; nothing goes to the adapter.
    uint32_t SetParam(uint32_t ulParameter, uint32_t ulValue);

    bool ArePinsSelected() const { return m_bPinsSelected; }

protected:
    // A destructor's disconnect of a channel still connected, logged under
    // the destructor's name.
    void DisconnectAtEnd(const char* pszDestructor);
    bool IsPinGuarded() const { return m_stRules.bPinGuard && !m_bPinsSelected; }

    // ---- The hooks of the logged operations ---------------------------------
    const char* TraceSource() const override { return m_stRules.pszWord; }
    // The pin guard's answer is logged.
    uint32_t TrafficPinGuard(const char* pszFunction) const override;
    uint32_t CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                          bool bPhysicalForm) override;
    uint32_t CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm) override;
    uint32_t FilterProtocolID() const override { return m_stRules.ulMsgProtocolID; }
    const char* FlowControlRefusalWord() const override
    {
        return m_stRules.bRefusesFlowControl ? m_stRules.pszWord : nullptr;
    }
    bool IsFilterTxValid(const PASSTHRU_MSG& stMask, const PASSTHRU_MSG& stPattern) const override;

private:
    // The checks of a message to send or to start as periodic: the protocol
    // id (ERR_MSG_PROTOCOL_ID), then the line's message check (ERR_INVALID_MSG).
    uint32_t CheckTxMsg(const PASSTHRU_MSG* pMsg, bool bPhysicalForm) const;
    uint32_t RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput);
    void StoreParam(const SSerialParamRow& stRow, uint32_t ulValue);
    uint32_t LoadParam(const SSerialParamRow& stRow) const;
    void SetTimingDefaults();
    void ReceiveMsg(PASSTHRU_MSG* pMsg);
    void QueueLocked(const PASSTHRU_MSG* pMsg);

    const SSerialLineRules& m_stRules;
    // Under m_rxGate: the connect chose the pins and the channel is connected.
    bool m_bPinsSelected;
    // The line's timing values, in the slots its parameter rows name.
    uint32_t m_aulTimings[SERIALRULES_MAX_TIMINGS];
};
