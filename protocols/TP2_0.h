// CTP2_0: the channel class of the TP 2.0 transport protocol on high-speed
// CAN. The adapter runs the transport itself (channel set-up, acknowledgement,
// timing); the channel hands it whole messages and the TP 2.0 timing
// parameters, asks it to open connections, and receives whole messages and
// the connection indications (established, lost).
//
// No channel manager row creates the class; a caller builds it directly.
//
// The connection table holds the connections the adapter reported as
// established; a lost indication or the close ioctl frees the entry. A message
// longer than a single frame goes only to an address of the table.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel; the connection table is under the same gate.
#pragma once

#include <cstdint>

#include "protocols/RxGatedChannel.h"

enum : uint32_t {
    TP2_0_CHANNEL_1 = 0x9800,  // TP 2.0 on the adapter's CAN channels 1 to 4
    TP2_0_CHANNEL_4 = 0x9803,
    TP2_0_PS = 0x800E,  // the pin-switched code, to which the pin test applies
    TP2_0_CONNECTIONS = 4,
    TP2_0_MIN_MSG_SIZE = 4,
    TP2_0_MAX_MSG_SIZE = 4096,
    TP2_0_MAX_SHORT_MSG_SIZE = 12,  // identifier and one frame's 8 data bytes
    // Transmit flag of a message the adapter sends as a TP 2.0 frame of its
    // own (fifth byte at least 0xF0); received: connection established.
    TP2_0_TX_FRAME = 0x10000,
    TP2_0_RX_ESTABLISHED = 0x10000,
    TP2_0_RX_LOST = 0x20000,
    TP2_0_IOCTL_REQUEST_CONNECTION = 0x800A,
    TP2_0_IOCTL_CLOSE_CONNECTION = 0x800B,
    TP2_0_IOCTL_VENDOR_10100 = 0x10100,
    TP2_0_IOCTL_TIMESTAMP_MS = 0x10101,  // the device's time in milliseconds
    TP2_0_REQUEST_SIZE = 11,
    TP2_0_REQUEST_MARK_INDEX = 5,
    TP2_0_REQUEST_MARK = 0xC0,
    TP2_0_LOST_INDICATION_SIZE = 5,
    // Configuration parameters.
    TP2_0_PARAM_SAMPLE_POINT = 0x17,
    TP2_0_PARAM_SJW = 0x18,
    TP2_0_PARAM_T_BR_INT = 0x8044,
    TP2_0_PARAM_T_E = 0x8045,
    TP2_0_PARAM_MNTC = 0x8046,
    TP2_0_PARAM_T_CTA = 0x8047,
    TP2_0_PARAM_MNCT = 0x8048,
    TP2_0_PARAM_MNTB = 0x8049,
    TP2_0_PARAM_MNT = 0x804A,
    TP2_0_PARAM_T_WAIT = 0x804B,
    TP2_0_PARAM_T1 = 0x804C,
    TP2_0_PARAM_T3 = 0x804D,
    TP2_0_PARAM_IDENTIFIER = 0x804E,
    TP2_0_PARAM_RXID_PASSIVE = 0x804F,
    TP2_0_PARAM_COUNT = 12,
};

class CTP2_0 : public CRxGatedChannel {
public:
    CTP2_0(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CTP2_0() override;

    // ---- The channel interface -------------------------------------------
    // The code comes from the pins; the protocol id and the last three
    // words are not used.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    // The rest of the interface is the gated channel's, with the hooks below.
    using CProtocolBase::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    using CRxGatedChannel::vStartPeriodicMsg;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;

    // ---- Added operations of the physical channel ---------------------------
    virtual uint32_t vUnused(uint32_t ulArgument);
    using CRxGatedChannel::vWriteMsgs;
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval);

    // The receive callback registered with the device.
    static void OnTP2_0Rx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message to send or, with bFlagsOnly, a filter mask or pattern.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly);
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg);

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);

protected:
    // One entry of the connection table.
    struct SConnection {
        uint32_t ulFirstAddress;
        uint32_t ulSecondAddress;
        int32_t lState;      // kFree, or kEstablished
        uint8_t ucSelector;  // non-zero: the first address is the connection's
    };
    static constexpr int32_t kFree = -1;
    static constexpr int32_t kEstablished = 1;

    bool IsPinGuarded() const;
    // 0, 21, 10 or ERR_NO_CONNECTION_ESTABLISHED for each message in order.
    uint32_t CheckWriteMsgs(const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs);

    // ---- The hooks of the logged operations ---------------------------------
    const char* TraceSource() const override;
    // A guarded read or filter start answers ERR_PIN_INVALID, logged.
    uint32_t TrafficPinGuard(const char* pszFunction) const override;
    // The messages first, then, for the physical channel's own write, the
    // pin guard.
    bool GuardsWriteFirst() const override { return false; }
    uint32_t CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                          bool bPhysicalForm) override;
    uint32_t FilterProtocolID() const override { return m_ulProtocolID; }
    bool IsFrameFilterMsgValid(const PASSTHRU_MSG* pMsg) override;
    const char* FlowControlRefusalWord() const override { return "TP2_0"; }
    uint32_t CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg);
    uint32_t StartRepeat(void* pInput, void* pOutput);
    uint32_t RequestConnection(void* pInput);
    uint32_t CloseConnection(void* pInput);
    // Checks a TP 2.0 parameter's value and answers where it is kept.
    uint32_t* FindTpParam(uint32_t ulParameter);
    uint32_t SetConfigEntry(SCONFIG& stConfig);
    void ReceiveMsg(PASSTHRU_MSG* pMsg);

    // Under m_rxGate.
    bool HasConnectionLocked(uint32_t ulAddress) const;
    void EnterConnectionLocked(uint32_t ulAddress);
    // Frees the first open entry of the address; false without one.
    bool FreeConnectionLocked(uint32_t ulAddress);
    static uint32_t AddressOf(const PASSTHRU_MSG& stMsg);

    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
    uint32_t m_ulProtocolID;
    uint32_t m_ulJ1962Pins;
    bool m_bJ1962PinsSet;
    uint32_t m_ulJ1939Pins;
    bool m_bJ1939PinsSet;
    uint32_t m_aulTpParams[TP2_0_PARAM_COUNT];
    SConnection m_astConnections[TP2_0_CONNECTIONS];
};
