// CCAN_FD: the channel class of CAN FD (protocol id CAN_FD_PS). It is a CCAN
// with longer frames and a second, faster bit rate for the data phase: its
// own pins, rates, message forms, parameters and receive callback
// OnCAN_FDRx; disconnect, the stops and the clear ioctls are CCAN's.
//
// The data-phase rate lives in the base's m_ulDataPhaseBaudRate, which the
// logical channels of the connection take over; CANFD_NO_DATA_PHASE_RATE
// there means that none is set, and the channel then refuses traffic.
#pragma once

#include <cstdint>
#include <mutex>

#include "protocols/CAN.h"
#include "protocols/CANFDRules.h"

class CCAN_FD : public CCAN {
public:
    CCAN_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CCAN_FD() override;

    // The channel manager's row: CAN_FD_PS, two channels at a time.
    static const SChannelClassRow& ClassRow();

    // The pins select the adapter's channel; the third resource word, when
    // the list has one, is the data-phase rate.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;

    static void OnCAN_FDRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage) override;
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) override;

    uint32_t GetConfig(SCONFIG_LIST* pList) override;
    // The caller's list stays as it was given; the adapter gets each entry
    // under its standard id.
    uint32_t SetConfig(SCONFIG_LIST* pList) override;

    uint32_t SetDataRate(uint32_t ulValue);
    uint32_t SetDataPhaseRate(uint32_t ulValue);
    uint32_t CheckJ1962Pins(uint32_t ulPins);
    uint32_t CheckJ1939Pins(uint32_t ulPins);

protected:
    uint32_t MsgProtocolID() const override { return CAN_FD_PS; }
    const char* ProtocolWord() const override { return "CAN_FD"; }
    bool IsPinGuarded() const override;
    bool IsTrafficGuarded() const override { return !IsDataPhaseRateSet() || IsPinGuarded(); }
    bool IsInterfaceWriteGuarded() const override { return !IsDataPhaseRateSet(); }
    // Periodic messages are classic frames.
    uint32_t CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg) override;
    bool TakesFramesLocked() const override;
    void FormatChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    const char* RxCallbackName() const override { return "OnCAN_FDRx()"; }
    void KeepConnectValuesLocked() override;

private:
    bool IsDataPhaseRateSet() const { return m_ulDataPhaseBaudRate != CANFD_NO_DATA_PHASE_RATE; }
    uint32_t SetOneConfig(SCONFIG* pConfig);
    // Keeps a value the adapter took; the parameter is one SetOneConfig knows.
    void KeepConfig(uint32_t ulParameter, uint32_t ulValue);

    uint32_t m_ulConnectDataPhaseRate;  // of the connect under way
};
