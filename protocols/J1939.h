// CJ1939: the physical J1939 channel on a pin pair of the J1962 connector,
// at 250000 or 500000 baud. The J2534 channel manager never creates it (that
// library serves J1939 as CJ1939_LOGICAL on a CAN channel); the RP1210
// library creates it for its J1939 clients. Its messages, masks and
// patterns carry the channel's own J1939 protocol id, the identifier width
// follows the CAN rule, and the claim table holds ten addresses.
#pragma once

#include <cstdint>

#include "protocols/J1939Channel.h"

enum : uint32_t {
    J1939_CLAIM_ENTRIES = 10,
};

class CJ1939 : public CJ1939Channel {
public:
    CJ1939(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CJ1939() override;

    // ---- The channel interface -------------------------------------------
    // The J1939 protocol id comes from the pins; the protocol id argument and
    // the last three are not used.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    using CProtocolBase::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    // The rest of the interface is the gated channel's, with the hooks below;
    // both writes check alike.

    // ---- Added operations of the physical channel ---------------------------
    using CJ1939Channel::vWriteMsgs;
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval);

    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bSkipLengthTest) const override;
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) const override;

    // DATA_RATE: ERR_INVALID_IOCTL_VALUE outside 5 to 1000000,
    // ERR_NOT_SUPPORTED for a rate but 250000 and 500000.
    uint32_t SetDATA_RATE(uint32_t ulValue);
    // Pin-pair checks of the RP1210 form's J1939_PINS and J1962_PINS; an
    // accepted pair marks its pins selected (the pair is not kept).
    uint32_t SetJ1939_PINS(uint32_t ulPins);
    uint32_t SetJ1962_PINS(uint32_t ulPins);

protected:
    const SParamRow* FindParam(uint32_t ulParameter) const override;
    bool DropsStartOfMessage() const override { return true; }
    static uint32_t CheckDataRate(uint32_t ulValue);
    static uint32_t AcceptAny(uint32_t ulValue);
    uint32_t LoadSamplePoint() const { return static_cast<uint32_t>(m_fBitSamplePoint); }
    uint32_t LoadSyncJumpWidth() const { return static_cast<uint32_t>(m_fSyncJumpWidth); }
    // The checks of every message before any is queued: 0, 21, 10 or
    // ERR_ADDRESS_NOT_CLAIMED.
    uint32_t CheckWriteMsgs(const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs);
    uint32_t CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bLogMismatch) const;

    // ---- The hooks of the logged operations ---------------------------------
    // Both write forms: the message checks, then the pin guard.
    bool GuardsWriteFirst() const override { return false; }
    uint32_t CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                          bool bPhysicalForm) override;
    // The physical form logs a protocol id mismatch.
    uint32_t CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm) override;

    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
};
