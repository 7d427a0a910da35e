// CJ1939, RP1210 build: the channel of a J1939 client (protocol codes
// J1939_PS and J1939_CH1 to J1939_CH4). The adapter's J1939 server does the
// protocol work (address claiming, the transport protocol, the timers); the
// channel speaks the RP1210 J1939 forms:
//   - send and periodic data: PGN (3 bytes, least significant first),
//     how/priority (bits 0-2 the priority; bit 7: a message of more than 8
//     data bytes goes to the global address), source, destination, data;
//     turned in place into the adapter's form (protocols/J1939Rules.h) with
//     the 29-bit flag;
//   - filter data: whole 7-byte records of flags (bit 0 PGN, bit 2 source,
//     bit 3 destination), PGN (3 bytes), priority, source and destination,
//     each turned into one mask/pattern filter;
//   - read records: time stamp (4 bytes, most significant first), the echo
//     byte while echo is on, PGN (3 bytes; the PDU specific byte only for a
//     PDU2 PGN), how/priority, source, destination and data.
// The claim indications of the adapter update the table of protected source
// addresses and are not queued. Only a protected source sends more than 8
// data bytes.
//
// With connect flag bit 0 (the application packetizes itself) the channel
// is the raw-frame form: the adapter channel is the CAN channel of the same
// number, messages go out as 29-bit frames with the destination in the PDU
// specific byte of a PDU1 PGN, and received frames are judged by the filters
// in that form before they get their destination byte.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel; the protected-address table has a lock of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ChannelClassRow.h"
#include "protocols/J1939ClaimTable.h"
#include "protocols/J1939Rules.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/ReadRecord.h"
#include "protocols/rp1210/RxGatedChannel.h"

enum : uint32_t {
    RP1210J1939_LAST_CHANNEL = 0x9703,  // J1939_CH4; J1939_CH1 is J1939RULES_CH1
    RP1210J1939_RELEASE_ADDR = 0x10008,
    RP1210J1939_PROTECTED_ENTRIES = 10,
    // Configuration parameters of the channel in this library.
    RP1210J1939_PARAM_T1 = J1939RULES_PARAM_T1,
    RP1210J1939_PARAM_BRDCST_MIN_DELAY = J1939RULES_PARAM_BRDCST_MIN_DELAY,
    // Sizes of the RP1210 layouts.
    RP1210J1939_SEND_HEADER_SIZE = 6,  // PGN, how/priority, source, destination
    RP1210J1939_FILTER_RECORD_SIZE = 7,
    RP1210J1939_RELEASE_SIZE = 1,
    // Connect flag: the application packetizes itself (raw frames).
    RP1210J1939_FLAG_RAW_FRAMES = 0x01,
};

class CJ1939 : public CRxGatedChannel {
public:
    CJ1939(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CJ1939() override;

    // The channel manager's row: J1939_PS, J1939_CH1 .. J1939_CH4.
    static const SChannelClassRow& ClassRow();

    // ---- The channel interface, in slot order ---------------------------
    // The callback and owner arguments are the channel's own.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
    // Releases every protected address on the adapter, then disconnects.
    uint32_t vDisconnect(bool bIgnoreDeviceError) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    // The 7-byte records come from the pattern buffer; one filter starts per
    // record and *pulFilterID gets the id of the last one.
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;
    // bInternal false (an application's RP1210_Ioctl): the bus statistics
    // only; true (the RP1210 layer's own commands): every ioctl of the class.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The receive callback registered with the device.
    static void OnJ1939Rx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);
    uint32_t GetBusStats(SCONFIG_LIST* pList);
    uint32_t ClearBusStats(SCONFIG_LIST* pList);

    // Parameter setters: check, then store (DATA_RATE: SetDataRate with the
    // class's rate list).
    uint32_t SetJ1939_T1(uint32_t ulValue);
    uint32_t SetJ1939_T2(uint32_t ulValue);
    uint32_t SetJ1939_T3(uint32_t ulValue);
    uint32_t SetJ1939_T4(uint32_t ulValue);
    uint32_t SetJ1939_BRDCST_MIN_DELAY(uint32_t ulValue);

    // The J1939 code the channel connected with.
    uint32_t ProtocolCode() const { return m_ulProtocolID; }
    bool IsProtected(uint8_t ucAddress) const { return m_protected.IsClaimed(ucAddress); }

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;
    // The J1962 pairs of a J1939 channel; the J1939 pairs of the family.
    PinCheck PinRule(bool bJ1939) const override;
    // 125000, 250000, 500000, 666000 and 1000000.
    uint32_t CheckDataRate(uint32_t ulValue) const override;
    // True when the host program is the one whose receive queue every send
    // empties first.
    bool IsQueueFlushingHost() const;

private:
    // The protocol id of a message to send against the channel's code:
    // STATUS_NOERROR or ERR_MSG_PROTOCOL_ID. bTakesPinSwitched: a J1939_PS
    // message is taken on a numbered channel.
    uint32_t CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction, bool bTakesPinSwitched) const;
    // The send buffer turned into the adapter's form: the source's
    // protection for more than 8 data bytes, the global destination of
    // how/priority bit 7, and the raw-frame form (bRawForm).
    uint32_t PrepareSend(PASSTHRU_MSG* pMsg, const char* pszFunction);
    uint32_t PreparePeriodic(PASSTHRU_MSG* pMsg, const char* pszFunction, bool bFirstPeriodicForm);
    // A message in the adapter's form into the raw-frame form.
    static void ToRawForm(PASSTHRU_MSG* pMsg);
    uint32_t StartFilterRecord(uint32_t ulFilterType, const uint8_t* pucRecord, const PASSTHRU_MSG* pFlowControl,
                               uint32_t* pulFilterID);
    uint32_t ProtectAddress(void* pInput, void* pOutput);
    uint32_t ReleaseAddress(void* pInput, void* pOutput);
    uint32_t GetConfigEntry(SCONFIG& stConfig) const;
    uint32_t SetConfigEntry(SCONFIG& stConfig);
    uint32_t CheckConfigValue(const SCONFIG& stConfig) const;
    void ReceiveMessage(PASSTHRU_MSG* pMsg);
    // The claim indications: the table follows a lost address.
    void NoteIndication(const PASSTHRU_MSG& stMsg);
    void WriteDataLogLine(const PASSTHRU_MSG& stMsg);
    // The read record of a message in the adapter's form.
    CReadRecord BuildReadRecord(const PASSTHRU_MSG& stMsg, bool bEcho) const;

    bool m_bRawFrames;
    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
    uint32_t m_ulT1;
    uint32_t m_ulT2;
    uint32_t m_ulT3;
    uint32_t m_ulT4;
    uint32_t m_ulBrdcstMinDelay;
    CJ1939ClaimTable m_protected;
    std::vector<char> m_vecDataText;  // the data-log text, used by the callback only
};
