// CCAN, RP1210 build: the channel of a classic CAN client (protocol codes
// CAN, CAN_PS and CAN_CH1 to CAN_CH4). It speaks the RP1210 message forms:
//   - send and periodic data: type byte (0: 11-bit, 1: 29-bit identifier),
//     identifier (2 or 4 bytes, most significant first), 0 to 8 data bytes;
//     turned in place into the CAN form (4-byte identifier, transmit flags)
//     before the checks, so the caller leaves room for one more byte;
//   - filter data: whole 9-byte entries of type byte, mask (4) and pattern (4);
//   - read records: time stamp (4 bytes, most significant first), the echo
//     byte while echo is on (1: own transmission, 0: received), type byte,
//     identifier (2 or 4 bytes) and data (CReadRecord, CanLayout.h).
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/CANRules.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/CanLayout.h"
#include "protocols/rp1210/RxGatedChannel.h"

enum : uint32_t {
    RP1210CAN_LAST_CHANNEL = 0x9003,  // CAN_CH4; CAN_CH1 is CANRULES_CH1
    // The layout sizes (CanLayout.h, ReadRecord.h) by their older names.
    RP1210CAN_FILTER_ENTRY_SIZE = CANLAYOUT_FILTER_ENTRY_SIZE,
    RP1210CAN_TIME_STAMP_SIZE = 4,
};

class CCAN : public CRxGatedChannel {
public:
    CCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CCAN() override;

    // The channel manager's row: CAN, CAN_PS, CAN_CH1 .. CAN_CH4.
    static const SChannelClassRow& ClassRow();

    // ---- The channel interface, in slot order ---------------------------
    // The callback and owner arguments are the channel's own.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    // The 9-byte entries come from FilterEntryBuffer; one filter starts per
    // entry and *pulFilterID gets the id of the last one.
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;
    // bInternal false (an application's RP1210_Ioctl): the bus statistics
    // only; true (the RP1210 layer's own commands): every ioctl of the class.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The receive callback registered with the device.
    static void OnCANRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message in the CAN form to send or, with bFilterMessage, a filter
    // mask or pattern: its size (unless a filter message) and its identifier
    // width against the connect flags.
    virtual bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage);
    virtual bool IsMsgValidRx(const PASSTHRU_MSG* pMsg);

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);
    uint32_t GetBusStats(SCONFIG_LIST* pList);
    uint32_t ClearBusStats(SCONFIG_LIST* pList);

    // Parameter setters: check, then store.
    uint32_t SetSamplePoint(uint32_t ulValue);
    uint32_t SetSyncJumpWidth(uint32_t ulValue);

    // The internal code the channel connected with.
    uint32_t ProtocolCode() const { return m_ulProtocolID; }

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;

    // ---- What a variant of the class changes --------------------------------
    // The word of the empty-list text ("<word> : Invalid NumOfParams value").
    virtual const char* ProtocolWord() const;
    // The connect rate for the code: false answers ERR_INVALID_BAUDRATE.
    virtual bool AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const;
    // The protocol id of a message to send against the channel's code:
    // STATUS_NOERROR, ERR_MSG_PROTOCOL_ID or ERR_PIN_INVALID.
    // bFirstPeriodicForm: the three-argument periodic start.
    virtual uint32_t CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction,
                                      bool bFirstPeriodicForm) const;
    // The protocol ids of a filter start's mask and entry buffer.
    virtual uint32_t CheckFilterProtocol(const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pBuffer) const;
    // CANFAMILY_STAT_READ and CANFAMILY_STAT_CLEAR served (else ERR_NOT_SUPPORTED).
    virtual bool ServesBusStatistics() const { return true; }
    // Another client's frames (CANRULES_OTHER_CLIENT_ECHO) kept apart from
    // received ones (dropped), or taken as received.
    virtual bool KeepsOtherClientFramesApart() const { return true; }
    // The data-log texts of a received frame's code.
    virtual void FormatChannelText(uint32_t ulProtocolID, char* pszChannel, char* pszProtocol, size_t nSize) const;
    // One GET_CONFIG or SET_CONFIG entry (the list walk is the class's).
    virtual uint32_t GetConfigEntry(SCONFIG& stConfig) const;
    virtual uint32_t SetConfigEntry(SCONFIG& stConfig);
    // The class's own values of a new connection, set before the device
    // connects.
    virtual void ResetOnConnect() {}
    // A message to send (bPeriodic: to repeat) turned in place from the send
    // layout into the CAN form, its layout checked on the way.
    virtual uint32_t ConvertSendMsg(PASSTHRU_MSG* pMsg, bool bPeriodic);
    // What the channel needs before it sends: writes after their messages'
    // checks, periodic messages after the protocol check.
    virtual uint32_t SendGate(const char* pszFunction, bool bPeriodic) const;
    // The word of the refused filter type's text.
    virtual const char* FilterTypeWord() const;
    // A received frame taken at all (the caller holds m_rxGate).
    virtual bool AcceptsRxLocked() const { return true; }
    // The frame's read record, delivered; a frame of another size is dropped.
    virtual void DeliverFrameLocked(const PASSTHRU_MSG& stFrame, bool bEcho);

private:
    // The checks and the conversion of a periodic message.
    uint32_t PreparePeriodic(PASSTHRU_MSG* pMsg, const char* pszFunction, bool bFirstPeriodicForm);
    // One 9-byte entry to one filter.
    uint32_t StartFilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, const PASSTHRU_MSG* pFlowControl,
                              uint32_t* pulFilterID);
    uint32_t BusStats(uint32_t ulIoctlID, SCONFIG_LIST* pList);
    void ReceiveFrame(PASSTHRU_MSG* pMsg);

    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
};
