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
// A variant of CCAN: the base keeps the connect, the filters, the ioctls
// and the receive path; this class adds the CAN FD layout and the
// data-phase gate. The receive callback runs on the device's receive
// thread, behind the gate of CRxGatedChannel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/CANFDRules.h"
#include "protocols/rp1210/CAN.h"

enum : uint32_t {
    RP1210CANFD_CH1 = 0x9880,  // FD_CAN_CH1
    RP1210CANFD_CH4 = 0x9883,  // the last code that the connect takes
    // Receive status bit 21, reported as a byte of the read record.
    RP1210CANFD_RX_STATUS_BIT21 = 0x200000,
};

// J1962_PINS of this library's CAN FD channels (CCAN_FD and CISO15765_FD):
// the CAN range rules, then the pairs 0x0109, 0x060E and 0x0C0D.
uint32_t CheckRp1210CanFdJ1962Pins(uint32_t ulPins);

class CCAN_FD : public CCAN {
public:
    CCAN_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CCAN_FD() override;

    // The channel manager's row: CAN_FD_PS, FD_CAN_CH1 .. FD_CAN_CH3.
    static const SChannelClassRow& ClassRow();

    // A message in the CAN FD form to send or, with bFilterMessage, a filter
    // mask or pattern: its size for its format (unless a filter message),
    // then its identifier width against the connect flags.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage) override;
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) override;

    // Checks a data-phase rate against the data rate, then stores it.
    uint32_t SetDataPhaseRate(uint32_t ulValue);

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;
    // The J1962 pairs of this library's CAN FD channel.
    PinCheck PinRule(bool bJ1939) const override;
    // The CAN FD rates, not above the data-phase rate.
    uint32_t CheckDataRate(uint32_t ulValue) const override;

    // ---- The CAN FD variant of CCAN -----------------------------------------
    const char* ProtocolWord() const override;
    bool AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const override;
    // The code alone, or CAN_FD_PS on a numbered channel (not for the
    // three-argument periodic start); the pins are the send gate's.
    uint32_t CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction,
                              bool bFirstPeriodicForm) const override;
    uint32_t CheckFilterProtocol(const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pBuffer) const override;
    bool ServesBusStatistics() const override { return false; }
    // Only the pin-switched code names its channel in the data log.
    void FormatChannelText(uint32_t ulProtocolID, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    uint32_t GetConfigEntry(SCONFIG& stConfig) const override;
    uint32_t SetConfigEntry(SCONFIG& stConfig) override;
    void ResetOnConnect() override;
    // The bit-rate-switch byte in front; writes go in the FD format,
    // periodic messages as classic frames.
    uint32_t ConvertSendMsg(PASSTHRU_MSG* pMsg, bool bPeriodic) override;
    // The data-phase rate, then the pins.
    uint32_t SendGate(const char* pszFunction, bool bPeriodic) const override;
    const char* FilterTypeWord() const override { return ProtocolWord(); }
    // Nothing is taken before a data-phase rate is set.
    bool AcceptsRxLocked() const override;
    // The record with the bit-rate-switch and status bytes, built apart
    // from the frame (it is up to 8 bytes longer); nothing for a frame too
    // short to hold an identifier.
    void DeliverFrameLocked(const PASSTHRU_MSG& stFrame, bool bEcho) override;

private:
    bool IsDataPhaseRateSet() const { return m_ulDataPhaseRate != CANFD_NO_DATA_PHASE_RATE; }
    // ERR_FAILED with the data-phase text while no data-phase rate is set.
    uint32_t DataPhaseGuard(const char* pszFunction) const;
    uint32_t SetJ1962Pins(SCONFIG& stConfig);

    uint32_t m_ulDataPhaseRate;  // under m_rxGate: the callback reads it
};
