// CSWISO15765: the physical ISO 15765 channel on the single-wire CAN bus. It
// is the dual-wire ISO 15765 channel with the single-wire ids and rates, the
// transmit parameters and CAN_MIXED_FORMAT of the fault-tolerant form and
// the filters that follow that setting, and the single-wire speed handling:
// SW_CAN_HS and SW_CAN_NS move the adapter's bus between normal and high
// speed, each change of speed queues an indication, and with
// SW_CAN_SPEEDCHANGE_ENABLE the channel switches by itself when diagnostic
// requests for programming mode (or for its end) pass on the bus.
//
// The receive callback only recognises those requests; the switch runs on
// the channel's speed-change worker (CSWCANSpeedWorker), which calls the
// channel's own SW_CAN_HS or SW_CAN_NS. The channel's ioctls run one at a
// time, the worker's among them. The worker goes before the channel is
// disconnected or freed (vStopWorkers). No J2534 manager row creates the
// class; the RP1210 library does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "protocols/ISO15765.h"
#include "protocols/SWCANRules.h"
#include "protocols/SWCANSpeedWorker.h"

enum : uint32_t {
    SWISO15765_PS = 0x8007,   // over SWCAN_PS
    SWISO15765_CH1 = 0x9380,  // over SWCAN_CH1; SWCAN_CH1 + n runs as SWISO15765_CH1 + n
    SWISO15765_CH12 = 0x938B,
};

// True for SWISO15765_PS and SWISO15765_CH1 .. SWISO15765_CH12.
bool IsSWISO15765Id(uint32_t ulProtocolID);
// The single-wire CAN id of a single-wire ISO 15765 id; 0 for any other id.
uint32_t SWCANCounterpart(uint32_t ulProtocolID);

class CSWISO15765 : public CISO15765 {
public:
    CSWISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CSWISO15765() override;

    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    // Ends the speed-change worker before the connection goes.
    using CISO15765::vDisconnect;
    uint32_t vDisconnect(bool bGoOnAfterDeviceError) override;
    void vStopWorkers() override { m_speedWorker.Stop(); }
    // SW_CAN_HS and SW_CAN_NS besides the ioctls of the dual-wire channel;
    // no repeat messages.
    using CISO15765::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;

    // J1962_PINS of the RP1210 form: pin 1 alone.
    uint32_t CheckJ1962Pins(uint32_t ulPins);

protected:
    bool IsOwnFamily(uint32_t ulProtocolID) const override { return IsSWISO15765Id(ulProtocolID); }
    uint32_t CounterpartOf(uint32_t ulProtocolID) const override { return SWCANCounterpart(ulProtocolID); }
    uint32_t CheckConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const override;
    bool KeepsConnectValues(uint32_t ulProtocolID) const override { return IsSWISO15765Id(ulProtocolID); }
    bool IsPinGuarded() const override;
    uint32_t CheckFilterMsgs(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl) override;
    const char* ProtocolText() const override { return "SWISO15765"; }
    const char* ProtocolWord() const override { return "SWISO15765"; }
    void FormatRawChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    const SParamRow* FindParam(uint32_t ulParameter) const override;
    bool IsSentToAdapter(uint32_t ulParameter) const override
    {
        return ulParameter != SWISO15765_PARAM_SPEEDCHANGE_ENABLE;
    }
    // Nothing is taken before the pin is set.
    bool TakesRecordsLocked() const override { return !IsPinGuarded(); }
    // The speed indications go to the application at once.
    bool TakesIndicationLocked(PASSTHRU_MSG* pMsg) override;
    // The requests for programming mode and its end.
    void InspectRecordLocked(const PASSTHRU_MSG& stMsg, bool bISO15765) override;

    // SW_CAN_HS or SW_CAN_NS: the adapter's bus, then the indication of a
    // change of speed.
    uint32_t SwitchSpeed(bool bHighSpeed);

    void StoreHSDataRate(uint32_t ulValue) { m_ulHSDataRate = ulValue; }
    uint32_t LoadHSDataRate() const { return m_ulHSDataRate; }
    void StoreSpeedChangeEnable(uint32_t ulValue);
    uint32_t LoadSpeedChangeEnable() const;
    uint32_t LoadResSwitch() const { return 0; }

    uint32_t m_ulHSDataRate;
    uint32_t m_ulSpeedChangeEnable;  // under m_rxGate
    bool m_bHighSpeed;               // under m_ioctlMutex: the speed the indications follow
    std::mutex m_ioctlMutex;         // one ioctl at a time, the worker's included
    CSWCANSpeedWorker m_speedWorker;
};
