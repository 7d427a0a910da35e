// CTP2_0, RP1210 build: the TP 2.0 transport channel on high-speed CAN
// (protocol codes 0x800E, 0x9800 and 0x9801). No row of the channel manager
// creates it in this library and the RP1210 device serves none of its codes;
// a caller builds it directly. It keeps the J2534 forms of the messages: the
// adapter runs the transport, the channel hands it whole messages and the
// TP 2.0 parameters, asks it to open connections, and queues whole messages
// and the connection indications as they come.
//
// The class's own ioctl table answers every ioctl through the channel
// interface, whatever the caller flag says.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel; the connection table is under the same gate.
#pragma once

#include <cstdint>

#include "protocols/TP2_0ConnectionTable.h"
#include "protocols/TP2_0Rules.h"
#include "protocols/rp1210/RxGatedChannel.h"

class CTP2_0 : public CRxGatedChannel {
public:
    CTP2_0(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CTP2_0() override;

    // ---- The channel interface, in slot order ---------------------------
    // The rate is checked and kept for the class's codes only; another code
    // connects without them. The callback and owner arguments are the
    // channel's own.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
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
    // The class's table for either caller.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The receive callback registered with the device.
    static void OnTP2_0Rx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message to send or, with bFlagsOnly, a filter mask or pattern.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const;
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) const;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);
    // The close ioctl: frees the connection of the 4-byte identifier and
    // feeds the channel's own callback a lost indication for it.
    uint32_t TeardownConnection(void* pInput);

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;
    PinCheck PinRule(bool bJ1939) const override;

private:
    uint32_t CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg) const;
    uint32_t RequestConnection(void* pInput);
    uint32_t GetConfigEntry(SCONFIG& stConfig) const;
    uint32_t SetConfigEntry(SCONFIG& stConfig);
    void ReceiveMsg(PASSTHRU_MSG* pMsg);

    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
    uint32_t m_aulTpParams[TP2_0_PARAM_COUNT];
    CTP2_0ConnectionTable m_connections;  // under m_rxGate
};
