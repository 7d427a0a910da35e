// CISO15765_FD, RP1210 build: the channel of an ISO 15765 client on CAN FD
// (protocol ids ISO15765_FD_PS and ISO15765_FD_CH1 to CH4). The adapter does
// the transport work in CAN FD frames; the channel speaks the RP1210 ISO
// 15765 layouts with the CAN FD additions:
//   - send: bit-rate-switch byte (0 or 1), type (0 to 4), identifier (4
//     bytes), extended address, payload; every message goes as CAN FD, the
//     frames unpadded, and one single frame carries up to the FD transmit
//     data length;
//   - read: time stamp, echo byte while echo is on, indication, the bytes of
//     receive status bits 19 (bit-rate switch) and 21, type, identifier,
//     extended address, payload;
//   - filters: 11-byte pass and block entries (raw frames of the CAN FD id
//     beside the channel's, in mixed format) and 13- or 15-byte flow-control
//     entries.
//
// The channel connects without a data-phase rate; until one is set, writes,
// periodic messages and the pins are refused and received messages dropped.
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/CANFDRules.h"
#include "protocols/ISO15765Rules.h"
#include "protocols/rp1210/ISO15765Layout.h"
#include "protocols/rp1210/RxGatedChannel.h"

enum : uint32_t {
    RP1210ISOFD_CH4 = 0x9903,  // the last channel id that the connect takes
    // Parameter 0x8060, a flow-control byte of the adapter's ISO 15765 FD server.
    RP1210ISOFD_PARAM_8060 = 0x8060,
    RP1210ISOFD_PARAM_19 = 0x19,  // a second wait-frame limit
};

class CISO15765_FD : public CRxGatedChannel {
public:
    CISO15765_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CISO15765_FD() override;

    // The channel manager's row: ISO15765_FD_PS, ISO15765_FD_CH1 .. CH3.
    static const SChannelClassRow& ClassRow();

    // ---- The channel interface, in slot order ---------------------------
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    // Records in the send layout, or raw frames of the CAN FD id beside.
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    // Without conversion: the message is an internal one.
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    // With conversion from the send layout; ulChannelID is passed on.
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;
    // bInternal false (an application's RP1210_Ioctl): GET_CONFIG and
    // SET_CONFIG of ISO15765_WFT_MAX only; no bus statistics at all.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The receive callback registered with the device.
    static void OnISO15765_FDRxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // ---- Checks --------------------------------------------------------------
    // A raw CAN FD frame to send or, with bFlagsOnly, a filter mask or pattern.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const;
    bool IsCANMsgValidRx(const PASSTHRU_MSG* pMsg) const;
    // An internal ISO 15765 message to send or, with bFlagsOnly, a filter message.
    bool IsISO15765MsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const;
    bool IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const;

    uint32_t GetConfig(SCONFIG_LIST* pList, bool bInternal);
    uint32_t SetConfig(SCONFIG_LIST* pList, bool bInternal);

    // ---- Parameter setters: check, then store ------------------------------
    uint32_t SetDataPhaseRate(uint32_t ulValue);
    uint32_t SetFDTxDataLength(uint32_t ulValue);
    uint32_t SetCANMixedFormat(uint32_t ulValue);

    static bool IsOwnFamily(uint32_t ulProtocolID);

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;
    PinCheck PinRule(bool bJ1939) const override;
    uint32_t CheckDataRate(uint32_t ulValue) const override;

private:
    bool IsDataPhaseRateSet() const { return m_ulDataPhaseRate != CANFD_NO_DATA_PHASE_RATE; }
    uint32_t DataPhaseGuard(const char* pszFunction) const;
    uint32_t CheckProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bTolerate, bool* pbRawFrame) const;
    bool HasFlowControlFilter() const;
    // A record in the send layout checked and converted; ulShortAnswer is
    // the answer for a record shorter than the layout.
    uint32_t ConvertSendRecord(const PASSTHRU_MSG& stMsg, uint32_t ulShortAnswer, SISO15765OwnedMsg* pConverted) const;
    uint32_t CheckRawFrame(const PASSTHRU_MSG& stMsg, const char* pszFunction) const;
    uint32_t StartPeriodic(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval, uint32_t ulChannelID,
                           bool bConvert);
    uint32_t StartFilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, uint32_t ulEntrySize,
                              const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                              uint32_t* pulFilterID);
    uint32_t GetConfigEntry(SCONFIG& stConfig) const;
    uint32_t SetConfigEntry(SCONFIG& stConfig);
    uint32_t SetTransportValue(SCONFIG& stConfig);

    void ReceiveMessage(PASSTHRU_MSG* pMsg);
    void ReceiveISO15765Msg(PASSTHRU_MSG* pMsg);
    void ReceiveCANFrame(PASSTHRU_MSG* pMsg);
    void QueueRecord(const PASSTHRU_MSG& stMsg, bool bEcho, uint8_t ucIndication, const uint8_t* pucPayload,
                     uint32_t ulPayloadSize);

    uint32_t m_ulDataPhaseRate;  // under m_rxGate: the callback reads it
    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
    uint32_t m_ulBS;
    uint32_t m_ulBS_TX;
    uint32_t m_ulSTmin;
    uint32_t m_ulSTMIN_TX;
    uint32_t m_ulWftMax;
    uint32_t m_ulCANMixedFormat;  // under m_rxGate
    uint32_t m_ulFDTxDataLength;
    uint32_t m_ulParam8060;
    // Under the gate: transmit-done records of the address alone that came
    // while echo was on; the message's echo that follows carries both records.
    uint32_t m_ulEchoesAwaited;
};
