// CJ1939_LOGICAL: J1939 as a logical channel on a CAN channel that the
// application has connected (PassThruLogicalConnect with 0x8200, flags 0 or
// 0x10000 and no descriptor). Messages that the application sends and
// starts carry 0x8200, TxFlags CAN_29BIT_ID and a destination byte equal to
// the PDU specific byte; filters carry the channel's J1939 protocol id. The
// claim table holds one address.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/J1939Channel.h"

enum : uint32_t {
    J1939_LOGICAL_PROTOCOL = 0x8200,
    J1939_LOGICAL_CLAIM_ENTRIES = 1,
    J1939_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG = 0x11000,
};

class CJ1939_LOGICAL : public CJ1939Channel {
public:
    CJ1939_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CJ1939_LOGICAL() override;

    // The channel manager's row: the logical J1939 ids of CAN, CAN_PS and
    // CAN_CH1 to CAN_CH4.
    static const SChannelClassRow& ClassRow();
    // The J1939 id that a CAN id (or a J1939 id) runs as; 0 for an id that
    // this class does not serve.
    static uint32_t J1939CodeOf(uint32_t ulProtocolID);

    // ---- The channel interface -------------------------------------------
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    using CJ1939Channel::vReadMsgs;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout,
                       uint32_t ulLogicalChannelID) override;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t ulLogicalChannelID) override;
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    using CJ1939Channel::vStopPeriodicMsg;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;

    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bSkipLengthTest) const override;
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) const override;

    // The list that a SET_CONFIG of the physical channel passes on: only the
    // loopback and 0x805E are taken, the rest is skipped.
    uint32_t SetPhysicalConfig(SCONFIG_LIST* pList);
    uint32_t SetParam8050(uint32_t ulValue);

protected:
    const SParamRow* FindParam(uint32_t ulParameter) const override;
    static uint32_t CheckParam8050(uint32_t ulValue);
    uint32_t LoadParam8050() const { return m_ulParam8050; }
    void StoreParam8050(uint32_t ulValue) { m_ulParam8050 = ulValue; }
    // The checks of every message before any is queued.
    uint32_t CheckWriteMsgs(const PASSTHRU_MSG* pMsgs, uint32_t ulNumMsgs) const;
    uint32_t CheckPeriodicMsg(const PASSTHRU_MSG* pMsg) const;

    uint32_t m_ulParam8050;
};
