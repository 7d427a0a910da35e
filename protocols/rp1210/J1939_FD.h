// CJ1939_FD, RP1210 build: the channel of a J1939 client on CAN FD (protocol
// codes 0x10001 to 0x10004, J1939 FD on adapter channels 1 to 4). No row of
// the channel manager creates it in this library; a caller builds it
// directly. It speaks the RP1210 J1939 forms with an FD prefix of five bytes:
//   - send data: FD format (0 classic, 1 FD frame), identifier type (0: an
//     11-bit identifier, 1: J1939), bit-rate switch, then the bytes U and V,
//     then either the J1939 send layout [PGN 3 bytes least significant first,
//     how/priority, source, destination, data] or a 4-byte identifier and
//     the data. The adapter gets [U, V, the last V bytes of the body, the
//     rest of the body], the body being the five-byte J1939 header [priority
//     and data pages, PF, PS, source, destination] and the data, or the
//     identifier, a zero byte and the data;
//   - read records: time stamp (4 bytes, most significant first), FD format,
//     identifier type, bit-rate switch, the adapter's first byte P, the
//     trailer length L, then the six-byte J1939 header (how/priority bit 7
//     for more than 64 data bytes to destination 255) or the identifier, and
//     the data. Echoes of own transmissions are never queued;
//   - filter data: whole 8-byte entries of identifier type and the seven-byte
//     J1939 filter record [flags, PGN 3 bytes, priority, source, destination];
//   - periodic data: identifier type, then the J1939 send layout.
// The bytes U, V, P and L mean what the adapter's J1939 FD server makes of
// them; the channel only moves them.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel; the protected-address table has a lock of its own.
#pragma once

#include <cstdint>

#include "protocols/J1939ClaimTable.h"
#include "protocols/rp1210/RxGatedChannel.h"

enum : uint32_t {
    RP1210J1939FD_CH1 = 0x10001,  // J1939 FD on adapter channel 1; channel 4 is RP1210J1939FD_CH4
    RP1210J1939FD_CH4 = 0x10004,
    RP1210J1939FD_RAW_CH1 = 0x9880,  // the CAN FD code of the same channel, for raw-frame clients
    RP1210J1939FD_PS = 0x800C,       // J1939_PS: the pin-switched code that the pin guard knows
    RP1210J1939FD_MIN_MSG_SIZE = 5,
    RP1210J1939FD_MAX_MSG_SIZE = 32750,
    RP1210J1939FD_PREFIX_SIZE = 5,  // FD format, identifier type, bit-rate switch, U, V
    RP1210J1939FD_FILTER_ENTRY_SIZE = 8,
    RP1210J1939FD_SINGLE_FRAME_MAX = 69,  // adapter header and 64 data bytes
    RP1210J1939FD_PROTECT_ADDR = 0x8009,  // PROTECT_J1939_ADDR; an all-zero NAME releases
    RP1210J1939FD_PROTECT_SIZE = 9,       // the address and the 8-byte NAME
    RP1210J1939FD_ADDRESS_CLAIMED = 0x10000,
    RP1210J1939FD_ADDRESS_LOST = 0x20000,
    RP1210J1939FD_CLAIM_ENTRIES = 10,
    RP1210J1939FD_DATA_PHASE_UNSET = 10000000,
    // Configuration parameters beside those of the CAN family.
    RP1210J1939FD_PARAM_T1 = 0x803F,
    RP1210J1939FD_PARAM_T4 = 0x8042,
    RP1210J1939FD_PARAM_BRDCST_MIN_DELAY = 0x8043,
    RP1210J1939FD_PARAM_DATA_PHASE_RATE = 0x805C,
    RP1210J1939FD_PARAM_10004 = 0x10004,
    // Transmit flags and receive status bits of the FD prefix.
    RP1210J1939FD_FD_FORMAT = 0x100000,
    RP1210J1939FD_BRS = 0x80000,
};

class CJ1939_FD : public CRxGatedChannel {
public:
    CJ1939_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CJ1939_FD() override;

    // ---- The channel interface, in slot order ---------------------------
    // Connect flag bit 0 connects the raw-frame form (the CAN FD code of the
    // same adapter channel). The callback and owner arguments are the
    // channel's own.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
    // Releases every protected address (PROTECT_J1939_ADDR with a zero
    // NAME), then disconnects.
    uint32_t vDisconnect(bool bIgnoreDeviceError) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    // Each message is rewritten in place into the adapter form (never
    // longer than it was).
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    // The 8-byte entries come from the pattern buffer; one filter starts per
    // entry and *pulFilterID gets the id of the last one.
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;
    // bInternal false (an application's RP1210_Ioctl): ERR_NOT_SUPPORTED for
    // every id.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The receive callback registered with the device.
    static void OnJ1939FDRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message in the adapter form to send or, with bSkipLengthTest, a
    // filter mask or pattern: its size and its identifier width.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bSkipLengthTest) const;
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) const;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);

    bool IsAddressProtected(uint8_t ucAddress) const { return m_claims.IsClaimed(ucAddress); }

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;

private:
    bool IsFdChannel() const;
    // The protocol id of a message against the channel's: STATUS_NOERROR or
    // ERR_MSG_PROTOCOL_ID (an FD channel takes any id, logged).
    uint32_t CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bAnyOnFdChannel) const;
    // One send buffer turned into the adapter form.
    uint32_t ConvertTxMsg(PASSTHRU_MSG* pMsg);
    uint32_t PreparePeriodic(PASSTHRU_MSG* pMsg, const char* pszFunction, bool bFirstForm);
    uint32_t StartFilterEntry(uint32_t ulFilterType, const uint8_t* pucEntry, const PASSTHRU_MSG* pFlowControl,
                              uint32_t* pulFilterID);
    uint32_t ProtectAddress(void* pInput, void* pOutput);
    uint32_t GetConfigEntry(SCONFIG& stConfig);
    uint32_t SetConfigEntry(SCONFIG& stConfig);
    uint32_t SetDataPhaseRate(SCONFIG& stConfig);
    uint32_t SetDataRateEntry(SCONFIG& stConfig);
    void ReceiveMessage(PASSTHRU_MSG* pMsg);
    // Under m_rxGate: the adapter message trimmed of P and of the trailer
    // bytes beyond L; false when its index or length does not fit.
    static bool TrimTrailer(PASSTHRU_MSG* pMsg, uint8_t* pucP, uint8_t* pucL);
    void WriteDataLogLine(const PASSTHRU_MSG& stMsg) const;
    // Under m_rxGate: the read record of a received message, handed to the
    // one delivery point.
    void DeliverReadRecordLocked(const PASSTHRU_MSG& stMsg, uint8_t ucP, uint8_t ucL);

    bool m_bRawFrames;
    uint32_t m_ulDataPhaseRate;
    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
    uint32_t m_aulTimers[4];  // J1939_T1 .. J1939_T4
    uint32_t m_ulBrdcstMinDelay;
    uint32_t m_ulParam10004;
    CJ1939ClaimTable m_claims;
};
