// CISO15765_FD_LOGICAL: an ISO 15765 logical channel on a CAN FD physical
// channel (CCAN_FD). It is a CISO15765_LOGICAL with CAN FD message lengths,
// the CAN FD transmit frame length (TX_DL) and the data-phase rate that the
// physical channel hands over; every transmit indication reaches the
// application with its own handle.
#pragma once

#include <cstdint>

#include "protocols/CANFDRules.h"
#include "protocols/ISO15765_LOGICAL.h"

class CISO15765_FD_LOGICAL : public CISO15765_LOGICAL {
public:
    CISO15765_FD_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CISO15765_FD_LOGICAL() override;

    // The channel manager's row: ISO15765_FD_PS and ISO15765_FD_CH1 to CH3.
    static const SChannelClassRow& ClassRow();
    // The ISO 15765 FD code of a CAN FD code (or of an ISO 15765 FD code); 0
    // for any other.
    static uint32_t FdCodeOf(uint32_t ulProtocolID);

    // The channel runs on the adapter's CAN FD channel that the physical
    // channel's pins selected (ISO15765_FD_CH1 + n beside FD_CAN_CH1 + n);
    // without such pins as ISO15765_FD_PS.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;

    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) override;
    bool IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const override;

    // 8, 12, 16, 20, 24, 32, 48 or 64, else ERR_INVALID_IOCTL_VALUE.
    uint32_t SetFDTxDataLength(uint32_t ulValue);
    // As the CAN FD channel checks it against the channel's data rate.
    uint32_t SetDataPhaseRate(uint32_t ulValue);

protected:
    uint32_t CodeOf(uint32_t ulProtocolID) const override { return FdCodeOf(ulProtocolID); }
    bool IsConnectRate(uint32_t ulBaudRate) const override;
    void KeepConnectValuesLocked() override;
    const SParamRow* ParamRowOf(uint32_t ulParameter) const override;
    uint32_t OtherAddressLimit(const PASSTHRU_MSG& stMsg) const override;
    uint32_t CheckWriteReady() override;
    bool TakesRecordsLocked() const override;
    bool IsOwnCode(uint32_t ulCode) const override;
    void FormatLogTexts(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    bool QueuesEveryIndication() const override { return true; }

    uint32_t m_ulFDTxDataLength;
};
