// CCAN_FD, RP1210 build: the channel of a CAN FD client (protocol codes
// CAN_FD_PS and FD_CAN_CH1 to FD_CAN_CH3). It speaks the RP1210 CAN FD
// message forms:
//   - send and periodic data: bit-rate-switch byte (0 or 1), type byte (0:
//     11-bit, 1: 29-bit identifier), identifier (2 or 4 bytes, most
//     significant first), data; turned in place into the CAN FD form (4-byte
//     identifier, transmit flags). Periodic frames go classic;
//   - filter data: whole 9-byte entries of type byte, mask (4) and pattern (4);
//   - read records: time stamp (4 bytes, most significant first), the echo
//     byte while echo is on, the bit-rate-switch byte, the byte of receive
//     status bit 21, type byte, identifier (2 or 4 bytes) and data.
//
// The channel connects without a data-phase rate; the RP1210 layer sets one
// with SET_CONFIG right after the connect. Until then the channel refuses
// writes and periodic messages and drops what it receives.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/CANFDRules.h"
#include "protocols/rp1210/RxGatedChannel.h"

enum : uint32_t {
    RP1210CANFD_CH1 = 0x9880,  // FD_CAN_CH1
    RP1210CANFD_CH4 = 0x9883,  // the last code that the connect takes
    // Receive status bit 21, reported as a byte of the read record.
    RP1210CANFD_RX_STATUS_BIT21 = 0x200000,
};

// J1962_PINS of this library's CAN FD channels (CCAN_FD and CISO15765_FD):
// the CAN range rules, then the pairs 0x0109, 0x060E and 0x0C0D.
uint32_t CheckRp1210CanFdJ1962Pins(uint32_t ulPins);

class CCAN_FD : public CRxGatedChannel {
public:
    CCAN_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CCAN_FD() override;

    // The channel manager's row: CAN_FD_PS, FD_CAN_CH1 .. FD_CAN_CH3.
    static const SChannelClassRow& ClassRow();

    // ---- The channel interface, in slot order ---------------------------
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
    // bInternal false (an application's RP1210_Ioctl): nothing is served;
    // true (the RP1210 layer's own commands): every ioctl of the class.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The receive callback registered with the device.
    static void OnCAN_FDRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message in the CAN FD form to send or, with bFilterMessage, a filter
    // mask or pattern: its size for its format (unless a filter message),
    // then its identifier width against the connect flags.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage);
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg);

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);

    // Checks a data-phase rate against the data rate, then stores it.
    uint32_t SetDataPhaseRate(uint32_t ulValue);

    // The internal code the channel connected with.
    uint32_t ProtocolCode() const { return m_ulProtocolID; }

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;
    // The J1962 pairs of this library's CAN FD channel.
    PinCheck PinRule(bool bJ1939) const override;
    // The CAN FD rates, not above the data-phase rate.
    uint32_t CheckDataRate(uint32_t ulValue) const override;

private:
    bool IsDataPhaseRateSet() const { return m_ulDataPhaseRate != CANFD_NO_DATA_PHASE_RATE; }
    // ERR_FAILED with the data-phase text while no data-phase rate is set.
    uint32_t DataPhaseGuard(const char* pszFunction) const;
    // The protocol id of a message to send against the channel's code;
    // bFirstPeriodicForm: the three-argument periodic start, which takes the
    // code alone.
    uint32_t CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bFirstPeriodicForm) const;
    uint32_t PreparePeriodic(PASSTHRU_MSG* pMsg, const char* pszFunction, bool bFirstPeriodicForm);
    uint32_t StartFilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, const PASSTHRU_MSG* pFlowControl,
                              uint32_t* pulFilterID);
    uint32_t GetConfigEntry(SCONFIG& stConfig) const;
    uint32_t SetConfigEntry(SCONFIG& stConfig);
    uint32_t SetJ1962Pins(SCONFIG& stConfig);
    void ReceiveFrame(PASSTHRU_MSG* pMsg);
    // The frame's read record, built apart from the frame (it is up to 8
    // bytes longer), delivered; nothing for a frame too short to hold an
    // identifier.
    void QueueReadRecordLocked(const PASSTHRU_MSG& stMsg, bool bEcho);

    uint32_t m_ulDataPhaseRate;  // under m_rxGate: the callback reads it
    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
};
