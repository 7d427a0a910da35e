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
#include "protocols/TP2_0ConnectionTable.h"
#include "protocols/TP2_0Rules.h"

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
    // Where a TP 2.0 parameter is kept; null for another id.
    uint32_t* FindTpParam(uint32_t ulParameter);
    uint32_t SetConfigEntry(SCONFIG& stConfig);
    void ReceiveMsg(PASSTHRU_MSG* pMsg);

    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
    uint32_t m_ulProtocolID;
    uint32_t m_ulJ1962Pins;
    bool m_bJ1962PinsSet;
    uint32_t m_ulJ1939Pins;
    bool m_bJ1939PinsSet;
    uint32_t m_aulTpParams[TP2_0_PARAM_COUNT];
    CTP2_0ConnectionTable m_connections;  // under m_rxGate
};
