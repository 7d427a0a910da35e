// CSWISO15765, RP1210 build: the channel of an ISO 15765 client on the
// single-wire bus (protocol codes 0x9380, and 0x8007 whose pin is chosen by
// J1962_PINS). It is the RP1210 ISO 15765 channel (send, read and filter
// layouts, transmit-done records, mixed format with raw frames of 0x9300 or
// 0x8008, which the RP1210 layer switches on at connect) with the
// single-wire rates and parameters, messages sent without padding, no bus
// statistics, and the speed handling of the single-wire CAN channel: the
// speed switch ioctls SW_CAN_HS and SW_CAN_NS with their zero-byte
// indications, and the programming requests on the bus (ISO 15765 messages
// and raw single frames alike) that switch the bus through the channel's
// one speed worker under the RP1210 layer's API mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "protocols/SWCANRules.h"
#include "protocols/SWCANSpeedWorker.h"
#include "protocols/rp1210/ISO15765.h"

enum : uint32_t {
    SWISO15765RP_PS = 0x8007,   // over SW_CAN_PS: the pin chosen by J1962_PINS
    SWISO15765RP_CH1 = 0x9380,  // over single-wire CAN channel 1
};

class CSWISO15765 : public CISO15765 {
public:
    CSWISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CSWISO15765() override;

    // The channel manager's row: 0x8007 and 0x9380.
    static const SChannelClassRow& ClassRow();

    // ---- The channel interface, in slot order ---------------------------
    // 33330, 33333 or 83333 only.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
    // Ends the speed-change worker before the connection goes.
    uint32_t vDisconnect(bool bIgnoreDeviceError) override;
    // Without mixed format only flow-control filters, refused with the
    // class's own text.
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    // bInternal false: GET_CONFIG and SET_CONFIG of ISO15765_WFT_MAX only.
    // true: GET_CONFIG, SET_CONFIG, the clear ioctls and the speed switch.
    // No bus statistics, no stop of the flow-control filters, no repeat
    // messages.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override { return SWISO15765RP_PS; }
    PinCheck PinRule(bool bJ1939) const override;
    uint32_t CheckDataRate(uint32_t ulValue) const override { return CheckSWISO15765DataRate(ulValue); }
    const char* ProtocolWord() const override;
    bool IsOwnFamily(uint32_t ulProtocolID) const override;
    // A 0x8007 message on a 0x9380 channel.
    bool ToleratesMsgProtocol(uint32_t ulMsgProtocol) const override;
    // "Channel 1" or the chosen pin, "SWCAN" for raw frames and
    // "SWISO15765" for messages.
    void FormatRawChannelText(uint32_t ulRawID, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    const char* ProtocolText() const override;
    uint32_t RawCounterpart(uint32_t ulProtocolID) const override;
    bool AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const override;
    // The single-wire bus carries its messages unpadded.
    uint32_t PadFlags() const override { return 0; }
    uint32_t FilterPadFlags() const override { return ISO15765_FRAME_PAD; }
    // A copy of the first data byte: of the message for its transmit-done
    // record, else of the record's payload (0 without one).
    uint8_t FillerByte(const PASSTHRU_MSG& stMsg, uint8_t ucIndication, const uint8_t* pucPayload,
                       uint32_t ulPayloadSize) const override;
    // Drops what comes before the pin is chosen, queues the speed
    // indications as they come, and shows the rest to the speed detector.
    bool TakesRecordLocked(PASSTHRU_MSG* pMsg, bool bISO15765) override;
    // As the build says (the mailbox wrapper's build hands raw frames on
    // as delivered).
    bool ConvertsRawSingleFrames() const override;

    // SW_CAN_HS or SW_CAN_NS; a channel whose pin is not chosen answers
    // ERR_PIN_INVALID and changes nothing.
    uint32_t SwitchSpeed(bool bHighSpeed);

private:
    uint32_t GetConfigEntry(SCONFIG& stConfig, bool bInternal);
    uint32_t SetConfigEntry(SCONFIG& stConfig, bool bInternal);

    uint32_t m_ulHSDataRate;
    std::atomic<uint32_t> m_ulSpeedChangeEnable;  // read by the receive callback
    std::mutex m_speedMutex;                      // the speed switch, the worker's included
    bool m_bHighSpeed;                            // under m_speedMutex: the speed the indications follow
    CSWCANSpeedWorker m_speedWorker;
};
