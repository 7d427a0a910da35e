// CCAN: the channel class of classic dual-wire CAN (protocol id CAN). It adds
// to the channel base which pins select which CAN channel of the adapter,
// which rates and message forms are legal, the configuration parameters the
// channel keeps, and the receive callback OnCANRx, which writes a data-log
// line for every frame and queues the frames that the filters pass.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel.
//
// Classes of the CAN family that differ from it in their message forms,
// guards and texts derive from it and change the virtual rules below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/CANRules.h"
#include "protocols/RxGatedChannel.h"

class CCAN : public CRxGatedChannel {
public:
    CCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CCAN() override;

    // The channel manager's row: CAN, one channel at a time.
    static const SChannelClassRow& ClassRow();

    // ---- The channel interface -------------------------------------------
    // The internal code comes from the pins; the protocol id and the last
    // three words are not used.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    // The rest of the interface is the gated channel's, with the hooks below.
    using CProtocolBase::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;

    // ---- Added operations of the physical channel ---------------------------
    using CRxGatedChannel::vWriteMsgs;
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval);

    // The receive callback registered with the device.
    static void OnCANRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message to send or, with bFilterMessage, a filter mask or pattern.
    virtual bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage);
    virtual bool IsMsgValidRx(const PASSTHRU_MSG* pMsg);

    virtual uint32_t GetConfig(SCONFIG_LIST* pList);
    virtual uint32_t SetConfig(SCONFIG_LIST* pList);

    // Parameter setters: check, then store. SET_CONFIG checks first and
    // stores only what the adapter took.
    uint32_t SetDataRate(uint32_t ulValue);
    uint32_t SetLoopback(uint32_t ulValue);
    uint32_t SetParam805E(uint32_t ulValue);
    uint32_t SetParam10003(uint32_t ulValue);
    uint32_t SetSamplePoint(uint32_t ulValue);
    uint32_t SetSyncJumpWidth(uint32_t ulValue);
    // Pin-pair checks of the RP1210 form's J1962_PINS and J1939_PINS; an
    // accepted pair marks its pins set (the caller keeps the value).
    uint32_t CheckJ1962Pins(uint32_t ulPins);
    uint32_t CheckJ1939Pins(uint32_t ulPins);

protected:
    // One configuration parameter: its check, where it is stored, and
    // whether GET_CONFIG answers it.
    struct SParamRow {
        uint32_t ulParameter;
        uint32_t (CCAN::*pfnCheck)(uint32_t ulValue) const;
        void (CCAN::*pfnStore)(uint32_t ulValue);
        uint32_t (CCAN::*pfnLoad)() const;  // null: never answered
    };
    // The channel's parameter row; null for a parameter it does not know.
    virtual const SParamRow* FindParam(uint32_t ulParameter) const;

    virtual uint32_t CheckDataRate(uint32_t ulValue) const;
    uint32_t CheckLoopback(uint32_t ulValue) const;
    uint32_t CheckParam805E(uint32_t ulValue) const;
    uint32_t CheckParam10003(uint32_t ulValue) const;
    void StoreDataRate(uint32_t ulValue) { m_ulBaudRate = ulValue; }
    void StoreParam805E(uint32_t ulValue) { m_ulParam805E = ulValue; }
    void StoreParam10003(uint32_t ulValue) { m_ulParam10003 = ulValue; }
    uint32_t LoadDataRate() const { return m_ulBaudRate; }
    uint32_t LoadLoopback() const { return m_ucLoopback != 0 ? 1 : 0; }
    uint32_t LoadParam805E() const { return m_ulParam805E; }

    // ---- The rules a class of the family changes ----------------------------
    // The protocol id of the channel's messages.
    virtual uint32_t MsgProtocolID() const { return CAN; }
    // The word in front of the channel's last-error texts.
    virtual const char* ProtocolWord() const { return "CAN"; }
    // The word in front of the configuration last-error texts.
    virtual const char* ConfigWord() const { return ProtocolWord(); }
    // A pin-switched channel whose pins are not set yet: the ioctls answer
    // ERR_PIN_INVALID.
    virtual bool IsPinGuarded() const;
    // Reads, the physical channel's own write, periodic messages and filters
    // answer ERR_PIN_INVALID.
    virtual bool IsTrafficGuarded() const { return IsPinGuarded(); }
    // The interface's write answers ERR_PIN_INVALID.
    virtual bool IsInterfaceWriteGuarded() const { return false; }
    // The checks of a periodic message: 0, 4, 21, 19 or 10.
    virtual uint32_t CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg);
    // Under m_rxGate: false when the callback drops the frame unlogged.
    virtual bool TakesFramesLocked() const { return true; }
    // The data-log texts of the adapter's channel ulCode.
    virtual void FormatChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const;
    virtual const char* RxCallbackName() const { return "OnCANRx()"; }
    // The row of the connect resources; null for pins the channel does not
    // take.
    virtual const SCANPinRow* FindPinRow(const RESOURCE_STRUCT& stResource) const;
    virtual bool IsConnectRate(uint32_t ulBaudRate) const { return IsCANConnectRate(ulBaudRate); }
    // Another client's frames are logged as sent and never queued.
    virtual bool KeepsOtherClientFramesApart() const { return true; }
    // Under m_rxGate, once a connection stands: the values of the class's own.
    virtual void KeepConnectValuesLocked() {}

    // ---- The hooks of the logged operations ---------------------------------
    // Every line of the family's logged operations names this file, whichever
    // class of the family runs them.
    const char* TraceSource() const final;
    // A guarded read or filter start answers ERR_PIN_INVALID, logged.
    uint32_t TrafficPinGuard(const char* pszFunction) const override;
    // A write checks its messages before the pin guard (CheckTxBatch).
    bool GuardsWriteFirst() const override { return false; }
    // The message checks, then the pin guard of the form: 0, 21, 10 or 4;
    // the physical form logs a protocol id mismatch.
    uint32_t CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                          bool bPhysicalForm) override;
    uint32_t CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm) override;
    uint32_t FilterProtocolID() const override { return MsgProtocolID(); }
    bool IsFrameFilterMsgValid(const PASSTHRU_MSG* pMsg) override;
    const char* FlowControlRefusalWord() const override { return ProtocolWord(); }

    // Connects the adapter's channel ulCode and keeps the values of a new
    // connection; the caller has checked pins and rate.
    uint32_t ConnectChannel(const char* pszFunction, uint32_t ulCode, uint32_t ulFlags, uint32_t ulBaudRate,
                            RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK pfnRxCallback);
    // Checks, then stores; the parameter is one of the table's.
    uint32_t SetParam(uint32_t ulParameter, uint32_t ulValue);
    // The checks of every message before any is queued: 0, 21 or 10.
    uint32_t CheckWriteMsgs(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                            bool bLogMismatch);
    uint32_t StartRepeat(void* pInput, void* pOutput);
    void ReceiveFrame(PASSTHRU_MSG* pMsg);

    uint32_t m_ulParam10003;
    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
    uint32_t m_ulJ1962Pins;
    bool m_bJ1962PinsSet;
    uint32_t m_ulJ1939Pins;
    bool m_bJ1939PinsSet;
};
