// CJ1850Channel, RP1210 build: what the two J1850 channel classes, CJ1850VPW
// and CJ1850PWM, do alike. The J1850 frame is three header bytes and the
// data; the adapter adds and checks the CRC. The channel speaks the RP1210
// forms:
//   - send data: the frame; a client that connected as "J1850" (connect flag
//     bit 0, the prefix mode) puts three bytes in front of it: a count a and
//     a 16-bit count b (least significant first) whose sum is the frame's
//     length. The prefix is taken off before the frame is checked;
//   - filter data: whole 6-byte records of three mask bytes and three pattern
//     bytes for the frame header, one filter each;
//   - read records: time stamp (4 bytes, most significant first), the echo
//     byte while echo is on (1: own transmission, 0: received), the frame's
//     length less its header (16 bits, most significant first; in prefix
//     mode the byte 3, the 16 bits least significant first and the byte 0),
//     then the frame.
// Only the RP1210 layer reaches the ioctls: an application's RP1210_Ioctl
// is refused whole.
//
// The receive callbacks run on the device's receive thread, behind the gate
// of CRxGatedChannel: the data rate, the loopback flag, the filter table and
// the rings are handed over and read under m_rxGate.
#pragma once

#include <cstdint>

#include "protocols/J1850Rules.h"
#include "protocols/rp1210/RxGatedChannel.h"

enum : uint32_t {
    RP1210J1850_PREFIX_SIZE = 3,
    RP1210J1850_FILTER_RECORD_SIZE = 6,
    // The longest frame that a client sends, after the prefix.
    RP1210J1850_MAX_SEND_SIZE = 4096,
    // The longest length part of a read record (the prefix-mode form).
    RP1210J1850_LENGTH_PART_MAX = 4,
};

// What tells the two classes apart.
struct SJ1850ClassInfo {
    uint32_t ulProtocolID;
    const SJ1850Link& (*pfnLink)();
    const char* pszFile;  // the source name of the trace lines
    const char* pszWord;  // in front of the last-error texts
    PROTOCOL_RX_CALLBACK pfnRxCallback;
    uint32_t ulMaxSendSize;  // the longest frame a write takes
};

class CJ1850Channel : public CRxGatedChannel {
public:
    ~CJ1850Channel() override;

    // ---- The channel interface, in slot order ---------------------------
    // The callback and owner arguments are the channel's own; the flags go
    // to the device unchanged.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    // The first form (the broadcast list) takes the frame without a prefix;
    // the second takes the client's send layout.
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    // The records come from the pattern buffer; *pulFilterID gets the id of
    // the last filter started.
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;
    // bInternal false: ERR_NOT_SUPPORTED for every ioctl.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The class's length rule of a frame, on every way in and out.
    virtual bool IsMsgValid(const PASSTHRU_MSG* pMsg) const = 0;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);
    // DATA_RATE: check, then keep (under the gate: a break changes it on
    // the receive thread).
    uint32_t SetDataRate(uint32_t ulValue);

    bool IsPrefixMode() const { return m_bPrefixMode; }

protected:
    CJ1850Channel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, const SJ1850ClassInfo& stInfo);

    const char* TraceFile() const override { return m_stInfo.pszFile; }
    // No J1850 code is pin-switched.
    uint32_t PinSwitchedID() const override { return 0; }
    // The class's link's rates.
    uint32_t CheckDataRate(uint32_t ulValue) const override;

    // ---- What a class adds ------------------------------------------------------
    // The values of a new connection (under m_rxGate).
    virtual void ResetClassValuesLocked() {}
    // GET_CONFIG and SET_CONFIG of the class's own parameters: true with
    // *pulResult when the parameter is one of them.
    virtual bool GetClassConfig(SCONFIG& stConfig, uint32_t* pulResult);
    virtual bool SetClassConfig(SCONFIG& stConfig, uint32_t* pulResult);
    // The class's own ioctls of the RP1210 layer: true with *pulResult when
    // the id is one of them.
    virtual bool RunClassIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t* pulResult);

    // An ioctl that the device carries out on the channel's connection.
    uint32_t DeviceIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
    {
        return CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput, true);
    }

    // ---- Receiving (under m_rxGate) ------------------------------------------
    // The callback's common part behind the gate: false when the channel
    // takes no message now (closed gate, receiving switched off).
    bool IsReceivingLocked() const;
    // An echo of an own frame: queued while loopback is on.
    void TakeEchoLocked(PASSTHRU_MSG* pMsg);
    // A received frame: queued when the channel has filters, the length rule
    // holds and the filters pass it.
    void TakeFrameLocked(PASSTHRU_MSG* pMsg);

    const SJ1850ClassInfo& m_stInfo;

private:
    uint32_t CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction) const;
    // Takes the prefix off a prefix-mode send buffer: STATUS_NOERROR,
    // ERR_RP1210_RECORD_TOO_SHORT or ERR_INVALID_MSG.
    static uint32_t TakeOffPrefix(PASSTHRU_MSG* pMsg);
    uint32_t StartFilterRecord(uint32_t ulFilterType, const uint8_t* pucRecord, const PASSTHRU_MSG* pFlowControl,
                               uint32_t* pulFilterID);
    uint32_t GetConfigEntry(SCONFIG& stConfig);
    uint32_t SetConfigEntry(SCONFIG& stConfig);
    // The read record of the frame, handed to the delivery point.
    void DeliverFrameLocked(const PASSTHRU_MSG& stMsg, bool bEcho);

    bool m_bPrefixMode;
};
