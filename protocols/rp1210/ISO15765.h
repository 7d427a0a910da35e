// CISO15765, RP1210 build: the channel of an ISO 15765 client (protocol ids
// ISO15765, 0x8005 and 0x9280 to 0x9283). The adapter does the transport
// work; the channel takes messages in the RP1210 ISO 15765 send layout
// (type, identifier, extended address, payload), hands the adapter whole
// messages, and puts what comes back into its receive ring in the RP1210 read
// layout (time stamp, echo byte while echo is on, indication, type,
// identifier, extended address, payload). Its filter operation reads 11-byte
// pass and block entries and 15-byte (or 13-byte) flow-control entries. With
// the CAN mixed-format setting it also carries raw frames of its CAN
// counterpart id, and delivers received raw single frames as read records.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel, which also guards the echo count and the mixed-format
// setting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/ISO15765Rules.h"
#include "protocols/rp1210/ISO15765Layout.h"
#include "protocols/rp1210/RxGatedChannel.h"

enum : uint32_t {
    ISO15765RP_CH1 = 0x9280,  // ISO15765_CH1; the library serves channels 1 to 4
    ISO15765RP_CH4 = 0x9283,
    // The send layout and the filter entries (ISO15765Layout.h), by the
    // names this class's callers know.
    ISO15765RP_SEND_HEADER_SIZE = ISO15765LAYOUT_SEND_HEADER_SIZE,
    ISO15765RP_MAX_TYPE = ISO15765LAYOUT_MAX_TYPE,
    ISO15765RP_FILTER_ENTRY_SIZE = ISO15765LAYOUT_FILTER_ENTRY_SIZE,
    ISO15765RP_FLOW_CONTROL_ENTRY_SIZE = ISO15765LAYOUT_FLOW_CONTROL_ENTRY_SIZE,
    ISO15765RP_SHORT_FLOW_CONTROL_ENTRY_SIZE = ISO15765LAYOUT_SHORT_FLOW_CONTROL_ENTRY_SIZE,
    ISO15765RP_ENTRY_WFT_MAX = ISO15765LAYOUT_ENTRY_WFT_MAX,
    // Indications of the read layout.
    ISO15765RP_COMPLETE = 0,
    ISO15765RP_CONFIRMATION = 1,
    ISO15765RP_FIRST_FRAME = 2,
    // Stops the flow-control filters; the table and the other filters stay.
    ISO15765RP_IOCTL_STOP_FLOW_CONTROL = 0x10106,
    // Parameter 0x19, which this form takes as a second wait-frame limit.
    ISO15765RP_PARAM_19 = 0x19,
    // STMIN_TX as the adapter takes it: the value with bit 15 set.
    ISO15765RP_STMIN_TX_MARK = 0x8000,
};

class CISO15765 : public CRxGatedChannel {
public:
    CISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CISO15765() override;

    // ---- The channel interface, in slot order ---------------------------
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    // Records in the send layout, or raw frames of the CAN counterpart.
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    // Without conversion: the message is an internal one.
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    // With conversion from the send layout; ulChannelID is passed on.
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    // The entries are the data of FilterEntryBuffer.
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;
    // bInternal false (an application's RP1210_Ioctl): only GET_CONFIG and
    // SET_CONFIG of ISO15765_WFT_MAX and the bus statistics.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The receive callback registered with the device.
    static void OnISO15765RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);
    static const SChannelClassRow& ClassRow();

    // ---- Checks --------------------------------------------------------------
    // A raw CAN frame to send or, with bFlagsOnly, a filter mask or pattern.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const;
    bool IsCANMsgValidRx(const PASSTHRU_MSG* pMsg) const;
    // An internal ISO 15765 message to send or, with bFlagsOnly, a filter message.
    bool IsISO15765MsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const;
    bool IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const;

    uint32_t GetConfig(SCONFIG_LIST* pList, bool bInternal);
    uint32_t SetConfig(SCONFIG_LIST* pList, bool bInternal);

    // ---- Parameter setters: check, then store ------------------------------
    uint32_t SetBlockSize(uint32_t ulValue);
    uint32_t SetBlockSizeTx(uint32_t ulValue);
    uint32_t SetSTmin(uint32_t ulValue);
    uint32_t SetSTminTx(uint32_t ulValue);
    uint32_t SetWftMax(uint32_t ulValue);
    // Stops the CAN periodic messages and the pass and block filters, empties
    // both rings and stores the value (even an unchanged one).
    uint32_t SetCANMixedFormat(uint32_t ulValue);

    uint32_t GetCANMixedFormat() const { return m_ulCANMixedFormat; }

    // The ISO 15765 ids of this library, and the CAN id beside one.
    static bool IsISO15765Family(uint32_t ulProtocolID);
    static uint32_t CANCounterpart(uint32_t ulProtocolID);

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;

    // ---- What a variant of the class changes --------------------------------
    // The word of the empty-list text ("<word> : Invalid NumOfParams value").
    virtual const char* ProtocolWord() const;
    // The ISO 15765 ids of the class, and the raw CAN id beside one.
    virtual bool IsOwnFamily(uint32_t ulProtocolID) const { return IsISO15765Family(ulProtocolID); }
    virtual uint32_t RawCounterpart(uint32_t ulProtocolID) const { return CANCounterpart(ulProtocolID); }
    // The connect rate for the id: false answers ERR_INVALID_BAUDRATE.
    virtual bool AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const;
    // A record of another ISO 15765 id that the channel takes all the same.
    virtual bool ToleratesMsgProtocol(uint32_t ulMsgProtocol) const;
    // The flags added to messages sent and to flow-control filters
    // (ISO15765_FRAME_PAD: the adapter pads the frames).
    virtual uint32_t PadFlags() const { return ISO15765_FRAME_PAD; }
    // The flags added to flow-control filters (as PadFlags unless the class
    // pads the frames of its filters but not of its messages).
    virtual uint32_t FilterPadFlags() const { return PadFlags(); }
    // The bus statistics and ISO15765RP_IOCTL_STOP_FLOW_CONTROL served (else
    // ERR_NOT_SUPPORTED).
    virtual bool ServesBusStatistics() const { return true; }
    // A GET_CONFIG (or with bSet SET_CONFIG) parameter the class has (the
    // others answer ERR_NOT_SUPPORTED).
    virtual bool HasParam(uint32_t ulParameter, bool bSet) const { return true; }
    // The data-log texts of a raw CAN id, and the protocol text of the
    // class's ISO 15765 ids (which name the channel of their raw id).
    virtual void FormatRawChannelText(uint32_t ulRawID, char* pszChannel, char* pszProtocol, size_t nSize) const;
    virtual const char* ProtocolText() const;
    // The byte that stands for the extended address in a read record (of
    // the indication and payload given) of a message without one.
    virtual uint8_t FillerByte(const PASSTHRU_MSG& stMsg, uint8_t ucIndication, const uint8_t* pucPayload,
                               uint32_t ulPayloadSize) const
    {
        (void)stMsg;
        (void)ucIndication;
        (void)pucPayload;
        (void)ulPayloadSize;
        return 0;
    }

    // Received raw single frames become ISO 15765 read records; false: raw
    // frames are handed on as the adapter delivered them, and one that
    // answers a flow-control filter's identifier counts as an echo.
    virtual bool ConvertsRawSingleFrames() const { return true; }

    // Sees each received record first, under the gate and whatever the
    // receive switch says; true when the class has dealt with it (queued
    // through the delivery point, or dropped) itself.
    virtual bool TakesRecordLocked(PASSTHRU_MSG* pMsg, bool bISO15765)
    {
        (void)pMsg;
        (void)bISO15765;
        return false;
    }

private:
    // The protocol id of a record to send: STATUS_NOERROR or
    // ERR_MSG_PROTOCOL_ID; *pbRawFrame for the CAN counterpart.
    uint32_t CheckProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bTolerate, bool bLog,
                           bool* pbRawFrame) const;
    bool HasFlowControlFilter() const;
    bool MatchesFlowControlFilter(const PASSTHRU_MSG& stMsg) const;
    // The type of a send record's type byte (the padding request taken off
    // where the build reads it) and the pad flags its message gets.
    uint8_t SendType(uint8_t ucTypeByte, uint32_t* pulPadFlags) const;
    struct SSetterRow;
    static const SSetterRow* FindSetter(uint32_t ulParameter);
    uint32_t SetOneConfig(SCONFIG& stConfig);
    uint32_t SetEntryConfig(uint32_t ulParameter, uint32_t ulValue);
    uint32_t StartFilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, uint32_t ulEntrySize,
                              const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                              uint32_t* pulFilterID);
    uint32_t RunInternalIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput);
    // The channel of ulProtocolID is the earlier ISO 15765 channel of the
    // mailbox wrapper's build (the fault-tolerant and single-wire variants
    // never are).
    static bool IsEarlierForm(uint32_t ulProtocolID);
    // The values of a new connection, and the gate opened.
    void KeepConnectValues(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate);
    // The earlier channel's ISO15765_WFT_MAX after connecting: on failure
    // the channel is disconnected again and the failure answered.
    uint32_t SetConnectWftMax(uint32_t ulProtocolID);

    // The receive paths, under the gate.
    void ReceiveMessage(PASSTHRU_MSG* pMsg);
    void WriteRxDataLog(const PASSTHRU_MSG& stMsg, bool bISO15765);
    void FormatChannelText(uint32_t ulProtocolID, bool bISO15765, char* pszChannel, char* pszProtocol,
                           size_t nSize) const;
    void ReceiveISO15765Msg(PASSTHRU_MSG* pMsg, uint32_t ulArrivalSize);
    void ReceiveCANFrame(PASSTHRU_MSG* pMsg);
    void ReceiveRawFrameAsDelivered(PASSTHRU_MSG* pMsg);
    // Puts a read record into the receive ring: the message's header with
    // the indication and the payload given.
    void QueueRecord(const PASSTHRU_MSG& stMsg, bool bEcho, uint8_t ucIndication, const uint8_t* pucPayload,
                     uint32_t ulPayloadSize);

    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
    uint32_t m_ulBS;
    uint32_t m_ulBS_TX;
    uint32_t m_ulSTmin;
    uint32_t m_ulSTMIN_TX;
    uint32_t m_ulWftMax;
    uint32_t m_ulCANMixedFormat;
    // Under the gate: transmit-done records of the address alone that came
    // while echo was on; the adapter sends the message's echo after each,
    // which then carries the echo record and the confirmation.
    uint32_t m_ulEchoesAwaited;
};
