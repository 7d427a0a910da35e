// CSWCAN, RP1210 build: the channel of a single-wire CAN client (protocol
// codes 0x9300, and 0x8008 whose pin is chosen by J1962_PINS). It is the
// RP1210 CAN channel on the single-wire bus, with the RP1210 CAN send, read
// and filter layouts, the single-wire rates and parameters, and the speed
// handling:
//   - the speed switch ioctls SW_CAN_HS and SW_CAN_NS (the RP1210 layer's own
//     calls) move the adapter's bus, and a change of speed is queued as a
//     zero-byte indication record;
//   - with SW_CAN_SPEEDCHANGE_ENABLE the channel switches by itself when the
//     diagnostic requests for programming mode (or for its end) pass on the
//     bus: the receive callback hands each frame to the speed detector, and
//     the switch runs on the channel's one speed-change worker
//     (CSWCANSpeedWorker), under the RP1210 layer's API mutex as the layer's
//     own calls do.
// The worker goes before the channel disconnects and before it is freed; a
// disconnect that holds the API mutex makes a worker that waits for it give
// up, so that the two never wait for each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "protocols/SWCANRules.h"
#include "protocols/SWCANSpeedWorker.h"
#include "protocols/rp1210/CAN.h"

enum : uint32_t {
    SWCANRP_PS = 0x8008,                  // SW_CAN_PS: the pin chosen by J1962_PINS
    SWCANRP_CH1 = 0x9300,                 // single-wire CAN on the adapter's channel 1
    SWCANRP_IOCTL_DEVICE_TIME = 0x10101,  // the adapter's clock, in milliseconds
};

// Runs fnSwitch under the RP1210 layer's API mutex, as the layer's own calls
// run. While the mutex is held elsewhere it waits, and gives up once worker
// is stopped (a disconnect under the mutex stops the worker).
void RunSpeedSwitchUnderApiMutex(const CSWCANSpeedWorker& worker, const std::function<void()>& fnSwitch);

// The switch that a single-wire channel's speed worker runs: the channel's
// own SW_CAN_HS or SW_CAN_NS ioctl (an internal call) under the API mutex.
CSWCANSpeedWorker::CSwitch MakeRp1210SpeedSwitch(CProtocolBase* pChannel, const CSWCANSpeedWorker* pWorker);

// The indication of a change of the bus speed: the channel's protocol id, the
// speed's receive status, no data, time stamp the adapter's clock (ioctl
// SWCANRP_IOCTL_DEVICE_TIME) in microseconds, 0 when it does not answer.
PASSTHRU_MSG MakeSWSpeedIndication(CProtocolBase* pChannel, uint32_t ulProtocolID, bool bHighSpeed);

// The speed switch of a single-wire channel whose pin is chosen:
// SW_CAN_HS or SW_CAN_NS to the adapter, then, when *pbHighSpeed changes,
// the indication handed to the channel's receive callback pfnRx. The
// adapter's refusal is answered and changes nothing.
uint32_t SwitchSWBusSpeed(CProtocolBase* pChannel, uint32_t ulProtocolID, bool bHighSpeed, bool* pbHighSpeed,
                          PROTOCOL_RX_CALLBACK pfnRx);
// J1939_PINS of the single-wire channels: ERR_NOT_SUPPORTED.
uint32_t RefuseSWCANJ1939Pins(uint32_t ulPins);

class CSWCAN : public CCAN {
public:
    CSWCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CSWCAN() override;

    // The channel manager's row: 0x8008 and 0x9300.
    static const SChannelClassRow& ClassRow();

    // ---- The channel interface, in slot order ---------------------------
    // 33333 or 83333 only; the callback and owner are the channel's own.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
    // Ends the speed-change worker before the connection goes.
    uint32_t vDisconnect(bool bIgnoreDeviceError) override;
    // Flow-control filters are refused with the class's own text.
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    // bInternal false (an application's RP1210_Ioctl): every ioctl answers
    // ERR_NOT_SUPPORTED. true: GET_CONFIG, SET_CONFIG, the clear ioctls and
    // the speed switch; no bus statistics.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override;

    // The receive callback registered with the device; the speed indications
    // go through it as well.
    static void OnSWCANRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override { return SWCANRP_PS; }
    // J1962_PINS takes the single-wire pin alone; there is no J1939_PINS.
    PinCheck PinRule(bool bJ1939) const override;
    uint32_t CheckDataRate(uint32_t ulValue) const override { return CheckSWCANDataRate(ulValue); }
    const char* ProtocolWord() const override;
    bool AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const override;
    // A 0x8008 message is taken on a 0x9300 channel, except by the first
    // periodic form.
    uint32_t CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction,
                              bool bFirstPeriodicForm) const override;
    bool ServesBusStatistics() const override { return false; }
    uint32_t GetConfigEntry(SCONFIG& stConfig) const override;
    uint32_t SetConfigEntry(SCONFIG& stConfig) override;

    // SW_CAN_HS or SW_CAN_NS: the adapter's bus, then the indication of a
    // change of speed. A channel whose pin is not chosen answers
    // ERR_PIN_INVALID and changes nothing.
    uint32_t SwitchSpeed(bool bHighSpeed);
    // Ends the worker and waits for it; no request starts it again until the
    // next connect.
    void StopSpeedWorker() { m_speedWorker.Stop(); }

private:
    void ReceiveFrame(PASSTHRU_MSG* pMsg);

    uint32_t m_ulHSDataRate;
    std::atomic<uint32_t> m_ulSpeedChangeEnable;  // read by the receive callback
    std::mutex m_speedMutex;                      // the speed switch, the worker's included
    bool m_bHighSpeed;                            // under m_speedMutex: the speed the indications follow
    CSWCANSpeedWorker m_speedWorker;
};
