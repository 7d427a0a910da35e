// CSerialBusChannel: the base of the channel classes of the small serial
// buses (J1708, the J2818 echo-byte UART, CCD). Such a channel checks every
// message that goes in or out against one protocol id and one size rule,
// keeps a data rate and a loopback flag, and has a receive callback that
// filters and queues; the adapter does the bus timing and the checksums.
//
// The class gives the traffic operations (read, both writes, periodic
// messages, filters) with those checks and leaves connect, the ioctls and the
// receive callback to the class. The callbacks run on the device's receive
// thread behind the gate of CRxGatedChannel.
#pragma once

#include <cstdint>
#include <mutex>

#include "protocols/RxGatedChannel.h"

class CSerialBusChannel : public CRxGatedChannel {
public:
    // The names of the class's log lines: pszFile its source, pszConstructor
    // and pszDestructor the lines of its construction ("CJ1708()") and
    // destruction ("~CJ1708()").
    CSerialBusChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog, const char* pszFile,
                      const char* pszConstructor, const char* pszDestructor);
    // A channel still connected goes.
    ~CSerialBusChannel() override;

    // ---- The channel interface -------------------------------------------
    // The interface is the gated channel's, with the hooks below.
    using CProtocolBase::vIoctl;

    // ---- Added operations of the physical channel ---------------------------
    using CRxGatedChannel::vWriteMsgs;
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval);

    // The channel's check of a message to send.
    virtual bool IsMsgValid(const PASSTHRU_MSG* pMsg) const = 0;

    // The connect flags that the K-line family hands the adapter: bit 0 for
    // ISO9141_NO_CHECKSUM (0x200), bit 1 for ISO9141_K_LINE_ONLY (0x1000);
    // every other flag is dropped.
    static uint32_t ReduceConnectFlags(uint32_t ulFlags);

protected:
    // ---- The rules a class changes ------------------------------------------
    // The protocol id of the channel's messages, masks and patterns.
    virtual uint32_t MsgProtocolID() const = 0;
    // The word of the "Invalid FilterType value" text; null when flow-control
    // filters go on to the base.
    virtual const char* FilterTypeWord() const { return nullptr; }
    // True while reads, filters and the physical channel's own write answer
    // ERR_PIN_INVALID.
    virtual bool IsPinGuarded() const { return false; }
    // The number of messages one write takes: 0 for any number.
    virtual uint32_t MsgsPerWrite() const { return 0; }

    // ---- The hooks of the logged operations ---------------------------------
    const char* TraceSource() const override { return m_pszFile; }
    // The pin guard's answer goes unlogged.
    uint32_t TrafficPinGuard(const char* pszFunction) const override;
    // ERR_NULL_PARAMETER, ERR_EXCEEDED_LIMIT, ERR_MSG_PROTOCOL_ID or
    // ERR_INVALID_MSG before any message is queued.
    uint32_t CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                          bool bPhysicalForm) override;
    uint32_t CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm) override;
    const char* StartPeriodicName() const override { return "vStartPeriodicMsgs()"; }
    uint32_t FilterProtocolID() const override { return MsgProtocolID(); }
    const char* FlowControlRefusalWord() const override { return FilterTypeWord(); }

    // The device connect once the class's checks of the pins and the rate
    // gave ulCheck: the adapter gets ulCode and the reduced flags. A refusal
    // changes nothing; on success the rate, then fnKeepLocked's values, are
    // kept under the gate, which opens. Answers as "vConnect()".
    template <class TFnKeepLocked>
    uint32_t ConnectChecked(uint32_t ulCheck, uint32_t ulCode, uint32_t ulFlags, uint32_t ulBaudRate,
                            const RESOURCE_STRUCT& stResource, PROTOCOL_RX_CALLBACK pfnRxCallback,
                            TFnKeepLocked fnKeepLocked)
    {
        uint32_t ulResult = ulCheck;
        if (ulResult == STATUS_NOERROR) {
            ulResult = CProtocolBase::vConnect(ulCode, ReduceConnectFlags(ulFlags), ulBaudRate, stResource,
                                               pfnRxCallback, this, nullptr);
        }
        if (ulResult == STATUS_NOERROR) {
            std::lock_guard<std::mutex> gate(m_rxGate);
            m_ulBaudRate = ulBaudRate;
            fnKeepLocked();
            OpenRxGateLocked();
        }
        return Returned("vConnect()", ulResult);
    }
    // One GET_CONFIG entry of DATA_RATE (0x01) or loopback (0x31);
    // ERR_NOT_SUPPORTED for any other parameter.
    uint32_t GetRateOrLoopback(SCONFIG& stConfig) const;
    // The trace lines of a SET_CONFIG entry before it is handled.
    void LogSetConfigEntry(const char* pszFunction, const SCONFIG& stConfig) const;
    // Under m_rxGate: the message into the receive ring.
    void QueueLocked(const PASSTHRU_MSG* pMsg);
    // Under m_rxGate: the echo of a transmission, queued while loopback is on;
    // pszSource and pszFunction name the callback's log line.
    void QueueEchoLocked(const char* pszSource, const char* pszFunction, const PASSTHRU_MSG* pMsg);
    // Under m_rxGate: a valid message (bValid) is queued when the channel has
    // a filter table and a pass filter and no block filter takes it.
    void QueueFilteredLocked(const PASSTHRU_MSG* pMsg, bool bValid);

    const char* m_pszFile;
    const char* m_pszDestructor;
};
