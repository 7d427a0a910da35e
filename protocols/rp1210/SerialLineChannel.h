// CSerialLineChannel, RP1210 build: the base of the serial-line channel
// classes that the library holds without creating them (CCD, DIAG-H, GM UART,
// J2818, SCI). Such a channel checks every message it sends, starts as
// periodic or receives against one protocol id and one size rule, and queues
// received messages in the J2534 form (no read-record bytes).
//
// The class gives the eleven operations with these checks; each class adds
// its connect, its ioctl table (which serves an application's call as the
// layer's own: bInternal is not looked at) and its message check, and says in
// its traits how the channel treats flow-control filters, echoes, first-byte
// indications, repeat messages and writes of more than one message.
//
// The classes of the lines whose rules SerialLineRules holds (SCI, DIAG-H,
// GM UART) hand those rules to the base, which serves their parameters
// from the rows (LOOPBACK in place of the J2534 form's loopback id).
//
// DIAG-H and GM UART need their pins: the class's NeedsPins() answers true
// until a J1962_PINS entry that the adapter took (SetPinWord) marks them, and
// the operations that need them answer ERR_PIN_INVALID.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "protocols/SerialLineRules.h"
#include "protocols/rp1210/RxGatedChannel.h"

enum : uint32_t {
    // Parameters of these channels in this library.
    SERIALCHANNEL_PARAM_LOOPBACK = 0x03,  // LOOPBACK, in place of the J2534 form's 0x31
    SERIALCHANNEL_PARAM_J1962_PINS = 0x8001,
};

// How a class treats what the base does for it.
struct SSerialChannelTraits {
    const char* pszFile;         // the source of the trace lines and the word of the last-error texts
    const char* pszConstructor;  // the names of the construction's and the destruction's trace lines
    const char* pszDestructor;
    bool bRefusesFlowControl;   // FLOW_CONTROL_FILTER answers ERR_FAILED with "<word> : Invalid FilterType value"
    bool bFirstByteIndication;  // START_OF_MESSAGE records are queued unfiltered
    bool bRepeatCompare;        // received messages may end a repeat message
    bool bQueuesEchoes;         // echoes are queued while loopback is on
    bool bPeriodicMsgs;         // false: the periodic operations answer ERR_NOT_SUPPORTED
    uint32_t ulMsgsPerWrite;    // 0: any number; else a write of another count answers ERR_EXCEEDED_LIMIT
};

class CSerialLineChannel : public CRxGatedChannel {
public:
    CSerialLineChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, const SSerialChannelTraits& stTraits,
                       const SSerialLineRules* pLineRules = nullptr);
    // A channel still connected goes; both log under the class's names.
    ~CSerialLineChannel() override;

    // ---- The channel interface, in slot order ---------------------------
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;
    // The class's table, whoever calls.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The receive callback registered with the device.
    static void OnSerialRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // The channel's check of a message to send or start as periodic, and of
    // a received one.
    virtual bool IsMsgValid(const PASSTHRU_MSG* pMsg) const = 0;
    virtual bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) const { return IsMsgValid(pMsg); }

    // The pin word of the accepted J1962_PINS entry (0 while none).
    uint32_t PinWord() const { return m_ulJ1962Pins; }

protected:
    // ---- The hooks of the class ---------------------------------------------
    const char* TraceFile() const override { return m_stTraits.pszFile; }
    // These classes keep their pins themselves.
    uint32_t PinSwitchedID() const override { return 0; }
    // The protocol id of the channel's messages, masks and patterns.
    virtual uint32_t MsgProtocolID() const = 0;
    // True while the operations that need pins answer ERR_PIN_INVALID.
    virtual bool NeedsPins() const { return false; }
    // The class's ioctl table.
    virtual uint32_t RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) = 0;

    // ---- Helpers ----------------------------------------------------------------
    // The device connect once the class's checks gave ulCheck: a refusal
    // changes nothing; on success the rate, then fnKeepLocked's values, are
    // kept under the gate, the pins are forgotten and the gate opens.
    // Answers as "vConnect()".
    template <class TFnKeepLocked>
    uint32_t ConnectChecked(uint32_t ulCheck, uint32_t ulCode, uint32_t ulFlags, uint32_t ulBaudRate,
                            uint32_t ulTxQueueSize, uint32_t ulRxQueueSize, TFnKeepLocked fnKeepLocked)
    {
        uint32_t ulResult = ulCheck;
        if (ulResult == STATUS_NOERROR) {
            ulResult =
                CProtocolBase::vConnect(ulCode, ulFlags, ulBaudRate, ulTxQueueSize, ulRxQueueSize, &OnSerialRx, this);
        }
        if (ulResult == STATUS_NOERROR) {
            std::lock_guard<std::mutex> gate(m_rxGate);
            m_ulBaudRate = ulBaudRate;
            ResetPinsLocked();
            fnKeepLocked();
            OpenRxGateLocked();
        }
        return Returned("vConnect()", ulResult);
    }
    // The connect of a line of SerialLineRules: for the line's own codes (the
    // protocol id of its messages and those of the adapter's lines) the rate
    // must be one of the line's; the flags go on as the line hands them to
    // the adapter; on success the timing values start again.
    uint32_t ConnectLine(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                         uint32_t ulRxQueueSize);
    // An ioctl handed on to the adapter as the layer's own.
    uint32_t AdapterIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
    {
        return CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput, true);
    }
    // SET_CONFIG of J1962_PINS: ERR_INVALID_IOCTL_VALUE while pins are
    // chosen, else ulCheck (the class's rule of the word) when it refuses;
    // then the entry goes to the adapter, which makes the physical
    // connection. The pins are marked only while and once the adapter took
    // them; its refusal is logged under pszFunction and answered.
    uint32_t SetPinWord(SCONFIG& stConfig, uint32_t ulCheck, const char* pszFunction);
    // One SET_CONFIG entry whose check gave ulCheck: on success it goes to
    // the adapter (a refusal logged under pszFunction), and fnKeep stores
    // the value once the adapter took it.
    template <class TFnKeep>
    uint32_t SendAndKeep(uint32_t ulCheck, SCONFIG& stConfig, const char* pszFunction, TFnKeep fnKeep)
    {
        if (ulCheck != STATUS_NOERROR) {
            return ulCheck;
        }
        const uint32_t ulResult = CProtocolBase::vIoctl(SET_CONFIG, &stConfig, nullptr, true);
        if (ulResult != STATUS_NOERROR) {
            LogTrace(m_stTraits.pszFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ulResult);
            return ulResult;
        }
        fnKeep(stConfig.ulValue);
        return STATUS_NOERROR;
    }
    // The trace lines of a SET_CONFIG entry before it is handled.
    void LogSetConfigEntry(const char* pszFunction, const SCONFIG& stConfig) const;
    // Loopback under the gate, which the callback reads.
    void StoreLoopback(bool bLoopback);
    // The answer of an operation that the class does not support, logged.
    uint32_t NotSupported(const char* pszFunction) const;

    // ---- The parameters of a line of SerialLineRules --------------------------
    // The line's timing values after construction and connect.
    void SetTimingDefaultsLocked();
    // One GET_CONFIG or SET_CONFIG entry of a parameter of the line's rows
    // (ERR_NOT_SUPPORTED for any other); SET_CONFIG checks the value by its
    // row, hands the entry to the adapter and keeps what the adapter took.
    uint32_t GetLineParam(SCONFIG& stConfig) const;
    uint32_t SetLineParam(SCONFIG& stConfig, const char* pszFunction);
    // The ioctls of a line that needs its pins (DIAG-H, GM UART): GET_CONFIG
    // of the line's parameters and the pin word, SET_CONFIG of them (each
    // parameter but J1962_PINS behind the pin guard; J1962_PINS through
    // SetPinWord with the word's check pfnPinCheck, a refusal logged under
    // pszPinFunction), and the clear ioctls. True with *pulResult when the
    // id is one of them.
    bool RunPinLineIoctl(uint32_t ulIoctlID, void* pInput, uint32_t (*pfnPinCheck)(uint32_t),
                         const char* pszPinFunction, uint32_t* pulResult);

    const SSerialChannelTraits& m_stTraits;
    const SSerialLineRules* m_pLineRules;
    // The line's timing values, in the slots its parameter rows name.
    uint32_t m_aulTimings[SERIALRULES_MAX_TIMINGS];

private:
    // The protocol id (ERR_MSG_PROTOCOL_ID) and the class's check
    // (ERR_INVALID_MSG) of a message to send or start as periodic.
    uint32_t CheckTxMsg(const PASSTHRU_MSG* pMsg) const;
    uint32_t CheckPeriodic(const PASSTHRU_MSG* pMsg) const;
    // Both forms of the periodic start and stop: the class's checks, then
    // the base operation that fn calls.
    uint32_t StartPeriodicChecked(PASSTHRU_MSG* pMsg, const std::function<uint32_t()>& fnStart);
    uint32_t StopPeriodicChecked(const std::function<uint32_t()>& fnStop);
    // The row of a parameter of this library's form; null for any other.
    const SSerialParamRow* FindLineParam(uint32_t ulParameter) const;
    // Ends with the base's one delivery point.
    void ReceiveMsg(PASSTHRU_MSG* pMsg);
};
