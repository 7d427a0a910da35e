// CISO15765: the physical channel class of ISO 15765-2 on high-speed CAN
// (protocol ids ISO15765, 0x8005 and 0x9280 to 0x928B). The adapter does the
// transport work (segmentation, flow control, block size, separation time);
// the channel hands it whole messages and receives whole messages back with
// the adapter's indications (transmission done, first frame received). With
// the CAN mixed-format setting it also carries raw frames of its CAN
// counterpart id, checked and received as the CAN channel does.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel; the mixed-format setting and the pin flags, which it
// reads, change under the gate too.
//
// The ISO 15765 class of another CAN bus derives from it and changes the
// virtual rules below.
#pragma once

#include <cstdint>

#include "protocols/ISO15765Rules.h"
#include "protocols/RxGatedChannel.h"

class CISO15765 : public CRxGatedChannel {
public:
    CISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CISO15765() override;

    // ---- The channel interface -------------------------------------------
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    // The rest of the interface is the gated channel's, with the hooks below;
    // both writes check alike.
    using CProtocolBase::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;

    // ---- Added operations of the physical channel ---------------------------
    using CRxGatedChannel::vWriteMsgs;
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval);

    // The receive callback registered with the device.
    static void OnISO15765RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // ---- Checks --------------------------------------------------------------
    // A raw CAN frame to send or, with bFlagsOnly, a filter mask or pattern.
    virtual bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly);
    // A received raw CAN frame that may be queued.
    virtual bool IsCANMsgValidRx(const PASSTHRU_MSG* pMsg);
    // An ISO 15765 message to send or, with bFlagsOnly, a filter message.
    virtual bool IsISO15765MsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const;
    // A received ISO 15765 message (or first-frame indication).
    virtual bool IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const;

    virtual uint32_t GetConfig(SCONFIG_LIST* pList);
    virtual uint32_t SetConfig(SCONFIG_LIST* pList);

    // ---- Parameter setters: check, then store ------------------------------
    uint32_t SetDataRate(uint32_t ulValue);
    uint32_t SetBlockSize(uint32_t ulValue);
    uint32_t SetBlockSizeTx(uint32_t ulValue);
    uint32_t SetSTmin(uint32_t ulValue);
    uint32_t SetSTminTx(uint32_t ulValue);
    uint32_t SetWftMax(uint32_t ulValue);
    uint32_t SetLoopback(uint32_t ulValue);
    uint32_t SetParam805E(uint32_t ulValue);
    // Stops the CAN periodic messages and the pass and block filters, empties
    // both rings and stores the value (even an unchanged one).
    uint32_t SetCANMixedFormat(uint32_t ulValue);
    // Pin-pair checks of the RP1210 form's pin parameters; an accepted pair
    // marks its pins set (the caller keeps the value).
    uint32_t CheckJ1962Pins(uint32_t ulPins);
    uint32_t CheckJ1939Pins(uint32_t ulPins);

    uint32_t GetBlockSizeTx() const { return m_ulBS_TX; }
    uint32_t GetSTminTx() const { return m_ulSTMIN_TX; }
    uint32_t GetWftMax() const { return m_ulWftMax; }
    uint32_t GetCANMixedFormat() const { return m_ulCANMixedFormat; }

    // True for the ISO 15765 ids of this class; the CAN counterpart of one
    // (CAN, CAN_PS, CAN_CH1 ..), or 0 for any other id.
    static bool IsISO15765Family(uint32_t ulProtocolID);
    static uint32_t CANCounterpart(uint32_t ulProtocolID);

protected:
    // True when a raw frame carries one of the channel's own flow-control
    // identifiers; the callback calls it under the gate. The J2534 filter
    // table never says so.
    virtual bool IsOwnFlowControlId(const PASSTHRU_MSG* pMsg);

    // ---- The rules a derived class changes ----------------------------------
    // The class's ISO 15765 ids and the raw-frame id beside one.
    virtual bool IsOwnFamily(uint32_t ulProtocolID) const { return IsISO15765Family(ulProtocolID); }
    virtual uint32_t CounterpartOf(uint32_t ulProtocolID) const { return CANCounterpart(ulProtocolID); }
    // Before the device is asked: STATUS_NOERROR when the rate may connect.
    virtual uint32_t CheckConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const;
    // The ids whose rate, 0x805E and id a connect keeps.
    virtual bool KeepsConnectValues(uint32_t ulProtocolID) const;
    // Under m_rxGate, once a connection stands: the values of the class's own.
    virtual void KeepConnectValuesLocked() {}
    // The longest message of a write that goes in one single frame.
    virtual uint32_t SingleFrameLimit(const PASSTHRU_MSG& stMsg) const;
    // Reads, writes, periodic messages and filters answer ERR_PIN_INVALID.
    virtual bool IsTrafficGuarded() const { return IsPinGuarded(); }
    // The checks of a filter's messages: STATUS_NOERROR or the answer.
    virtual uint32_t CheckFilterMsgs(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                     const PASSTHRU_MSG* pFlowControl);
    // Under m_rxGate: false when the callback drops a record unlogged.
    virtual bool TakesRecordsLocked() const { return true; }
    // The protocol text of the data-log lines of the class's own ids.
    virtual const char* ProtocolText() const;
    // The word in front of the channel's configuration error texts.
    virtual const char* ProtocolWord() const;
    // The data-log texts of a raw-frame id.
    virtual void FormatRawChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const;
    // Under m_rxGate, before anything else is done with a record: true when
    // it is an indication of the class's own that it has taken (queued or
    // dropped); the callback then leaves it.
    virtual bool TakesIndicationLocked(PASSTHRU_MSG* pMsg)
    {
        (void)pMsg;
        return false;
    }
    // Under m_rxGate, after the identifier-width rule: a look at every
    // message and raw frame that the callback goes on with.
    virtual void InspectRecordLocked(const PASSTHRU_MSG& stMsg, bool bISO15765)
    {
        (void)stMsg;
        (void)bISO15765;
    }
    // False for a parameter that SET_CONFIG stores without telling the
    // adapter.
    virtual bool IsSentToAdapter(uint32_t ulParameter) const
    {
        (void)ulParameter;
        return true;
    }

    // One configuration parameter: its check, where it is stored (null:
    // accepted and ignored) and how GET_CONFIG answers it.
    struct SParamRow {
        uint32_t ulParameter;
        uint32_t (*pfnCheck)(uint32_t ulValue);
        void (CISO15765::*pfnStore)(uint32_t ulValue);
        uint32_t (CISO15765::*pfnLoad)() const;
    };
    // The channel's parameter row; null for a parameter it does not know.
    virtual const SParamRow* FindParam(uint32_t ulParameter) const;
    // The rows of the forms that take the transmit parameters and
    // CAN_MIXED_FORMAT: BS_TX, STMIN_TX, WFT_MAX and CAN_MIXED_FORMAT.
    static const SParamRow* FindTransmitParam(uint32_t ulParameter);
    uint32_t SetParam(uint32_t ulParameter, uint32_t ulValue);
    // The filter rules of those forms: flow-control filters carry the
    // connect id; pass and block filters are raw frames of its counterpart
    // id and need CAN_MIXED_FORMAT (else ERR_INVALID_FILTER_ID with the
    // last-error text pszTypeText). Failures are logged under pszLogFile.
    uint32_t CheckMixedFormatFilterMsgs(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                        const PASSTHRU_MSG* pFlowControl, const char* pszTypeText,
                                        const char* pszLogFile);

    void StoreDataRate(uint32_t ulValue) { m_ulBaudRate = ulValue; }
    void StoreBlockSize(uint32_t ulValue) { m_ulBS = ulValue; }
    void StoreSTmin(uint32_t ulValue) { m_ulSTmin = ulValue; }
    void StoreParam805E(uint32_t ulValue) { m_ulParam805E = ulValue; }
    void StoreBlockSizeTx(uint32_t ulValue) { m_ulBS_TX = ulValue; }
    void StoreSTminTx(uint32_t ulValue) { m_ulSTMIN_TX = ulValue; }
    void StoreWftMax(uint32_t ulValue) { m_ulWftMax = ulValue; }
    void StoreCANMixedFormat(uint32_t ulValue) { (void)SetCANMixedFormat(ulValue); }
    uint32_t LoadDataRate() const { return m_ulBaudRate; }
    uint32_t LoadSamplePoint() const { return static_cast<uint32_t>(m_fBitSamplePoint); }
    uint32_t LoadSyncJumpWidth() const { return static_cast<uint32_t>(m_fSyncJumpWidth); }
    uint32_t LoadBlockSize() const { return m_ulBS; }
    uint32_t LoadSTmin() const { return m_ulSTmin; }
    uint32_t LoadLoopback() const { return m_ucLoopback != 0 ? 1 : 0; }
    uint32_t LoadParam805E() const { return m_ulParam805E; }

    // A ISO15765_PS channel whose pins are not set yet.
    virtual bool IsPinGuarded() const;
    // The protocol id of a message to send: 0, or ERR_MSG_PROTOCOL_ID; sets
    // *pbRawFrame for the CAN counterpart.
    uint32_t CheckMsgProtocol(const PASSTHRU_MSG& stMsg, bool* pbRawFrame) const;
    // The checks of every message before any is queued.
    uint32_t CheckWriteMsgs(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs);
    uint32_t CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bLogMismatch);

    // ---- The hooks of the logged operations ---------------------------------
    // Every line of the family's logged operations names this file, whichever
    // class of the family runs them.
    const char* TraceSource() const final;
    // A guarded read or filter start answers ERR_PIN_INVALID, logged.
    uint32_t TrafficPinGuard(const char* pszFunction) const override;
    // An empty ring answers ERR_NO_FLOW_CONTROL while nothing can arrive.
    uint32_t ReadAnswer(uint32_t ulResult) override;
    // Both write forms: the message checks, then the pin guard.
    bool GuardsWriteFirst() const override { return false; }
    uint32_t CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                          bool bPhysicalForm) override;
    // The interface's start logs a protocol id mismatch.
    uint32_t CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm) override;
    const char* PhysicalStartPeriodicName() const override { return "vStartPeriodicMsg()"; }
    const char* StopPeriodicStartName() const override { return "vStopPeriodicMsgs()"; }
    uint32_t StartRepeat(void* pInput, void* pOutput);
    void ClearRings();

    // The receive paths, under the gate.
    void ReceiveMessage(PASSTHRU_MSG* pMsg);
    void WriteRxDataLog(const PASSTHRU_MSG& stMsg, bool bISO15765);
    void ReceiveISO15765Msg(PASSTHRU_MSG* pMsg, uint32_t ulArrivalSize);
    void ReceiveCANFrame(PASSTHRU_MSG* pMsg);
    void QueueRx(const PASSTHRU_MSG* pMsg);

    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
    uint32_t m_ulProtocolID;
    uint32_t m_ulBS;
    uint32_t m_ulBS_TX;
    uint32_t m_ulSTmin;
    uint32_t m_ulSTMIN_TX;
    uint32_t m_ulWftMax;
    uint32_t m_ulCANMixedFormat;
    uint32_t m_ulJ1962Pins;
    bool m_bJ1962PinsSet;
    uint32_t m_ulJ1939Pins;
    bool m_bJ1939PinsSet;
    // Under the gate: transmit-done records that carried only the address
    // while loopback was on; the adapter sends each message's echo as a
    // record of its own after them, which then is no second indication.
    uint32_t m_ulEchoesAwaited;
};
