// CISO15765_FD: the physical channel class of ISO 15765-2 on CAN FD
// (ISO15765_FD_PS and ISO15765_FD_CH1 to CH12). It is a CISO15765 with CAN
// FD message lengths, the CAN FD transmit data length (TX_DL), the
// data-phase rate (every traffic operation waits for one) and the raw
// frames of the CAN FD counterpart ids. No J2534 channel-manager row makes
// it; the RP1210 library creates it.
#pragma once

#include <cstdint>

#include "protocols/ISO15765.h"

class CISO15765_FD : public CISO15765 {
public:
    CISO15765_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CISO15765_FD() override;

    // The CAN FD counterpart of an ISO 15765 FD id; 0 for any other id.
    static uint32_t FdCounterpart(uint32_t ulProtocolID);
    static bool IsFdFamily(uint32_t ulProtocolID);

    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) override;
    bool IsCANMsgValidRx(const PASSTHRU_MSG* pMsg) override;
    bool IsISO15765MsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly) const override;
    bool IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const override;

    uint32_t GetConfig(SCONFIG_LIST* pList) override;
    // The vendor ids 0x10010 to 0x10013 are taken for their standard ids,
    // which the adapter gets; the caller's list stays as given.
    uint32_t SetConfig(SCONFIG_LIST* pList) override;

    uint32_t SetDataRate(uint32_t ulValue);
    uint32_t SetDataPhaseRate(uint32_t ulValue);
    uint32_t SetFDTxDataLength(uint32_t ulValue);
    uint32_t SetParam2B(uint32_t ulValue);
    uint32_t CheckJ1962Pins(uint32_t ulPins);
    uint32_t CheckJ1939Pins(uint32_t ulPins);
    uint32_t GetFDTxDataLength() const { return m_ulFDTxDataLength; }

protected:
    bool IsOwnFamily(uint32_t ulProtocolID) const override { return IsFdFamily(ulProtocolID); }
    uint32_t CounterpartOf(uint32_t ulProtocolID) const override { return FdCounterpart(ulProtocolID); }
    uint32_t CheckConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const override;
    bool KeepsConnectValues(uint32_t ulProtocolID) const override;
    void KeepConnectValuesLocked() override;
    uint32_t SingleFrameLimit(const PASSTHRU_MSG& stMsg) const override;
    bool IsTrafficGuarded() const override;
    uint32_t CheckFilterMsgs(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl) override;
    bool TakesRecordsLocked() const override;
    const char* ProtocolText() const override { return "DWISO15765_FD"; }
    void FormatRawChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const override;

    bool IsDataPhaseRateSet() const;
    // One SET_CONFIG entry under its standard id.
    uint32_t SetOneConfig(SCONFIG* pConfig);
    // Keeps a value the adapter took; the parameter is one SetOneConfig knows.
    void KeepConfig(uint32_t ulParameter, uint32_t ulValue);

    uint32_t m_ulFDTxDataLength;
    uint32_t m_ulParam2B;
};
