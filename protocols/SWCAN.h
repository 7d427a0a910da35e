// CSWCAN: the channel class of single-wire CAN (protocol id SW_CAN_PS). The
// bus runs at normal speed (33333 baud) or high speed (83333 baud) on pin 1
// of the J1962 connector. It is a CAN channel with its own messages (the
// high-voltage flag besides the 29-bit flag), its own parameters and no
// repeat messages; beside that it keeps a speed mode that the application
// sets through SWCAN_SPEED_MODE, queues an indication whenever the bus
// changes speed, and switches by itself when a frame equal to a stored
// trigger message appears on the bus.
//
// The switch that a trigger frame asks for runs on the channel's one
// speed-change worker, a thread the channel owns: the receive callback only
// notes the request and wakes the worker, which runs the switch as
// SET_CONFIG does, under the channel's configuration mutex, so that it never
// interleaves with the application's GET_CONFIG and SET_CONFIG. The worker
// goes before the channel is disconnected, and before it is freed: whoever
// frees the channel calls vStopWorkers first (CProtocolBase::FreeChannel),
// as the worker calls the channel's virtual operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "protocols/CAN.h"
#include "protocols/SWCANRules.h"
#include "protocols/SWCANSpeedWorker.h"

enum : uint32_t {
    SWCAN_J1962_CONNECTOR = 1,          // the connector of a connect's resource list
    SWCAN_PIN = 1,                      // the single-wire pin of the J1962 connector
    SWCAN_PARAM_SPEED_MODE = 0x8071,    // SWCAN_SPEED_MODE: 0 normal, 1 high
    SWCAN_PARAM_HS_DATA_RATE = 0x8072,  // SWCAN_HS_DATA_RATE
    SWCAN_PARAM_NS_DATA_RATE = 0x8073,  // SWCAN_NS_DATA_RATE
    SWCAN_SET_NS_TRIGGER = 0x8011,      // ioctl: the normal-speed trigger message
    SWCAN_SET_HS_TRIGGER = 0x8012,      // ioctl: the high-speed trigger message
    SWCAN_HV_RX = 0x10000,              // RxStatus: a high-voltage frame
    SWCAN_IOCTL_DEVICE_TIME = 0x10106,  // the device's time stamp
};

// The indication that the bus of a single-wire channel went to high or to
// normal speed: no data, the channel's protocol id, and the device's time
// stamp when the device gives one.
PASSTHRU_MSG MakeSpeedIndication(CProtocolBase* pChannel, uint32_t ulProtocolID, bool bHighSpeed);

class CSWCAN : public CCAN {
public:
    CSWCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CSWCAN() override;

    // The channel manager's row: SW_CAN_PS, one channel at a time.
    static const SChannelClassRow& ClassRow();

    // Pin 1 of the J1962 connector only; the protocol id and the last three
    // words are not used.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    using CProtocolBase::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    // Ends the speed-change worker before the connection goes.
    using CCAN::vDisconnect;
    uint32_t vDisconnect(bool bGoOnAfterDeviceError) override;
    // Ends the speed-change worker for good, before the channel is freed.
    void vStopWorkers() override { StopSpeedWorker(); }

    // The receive callback registered with the device; the speed-change
    // indications go through it as well.
    static void OnSWCANRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message to send may also carry the high-voltage flag.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage) override;

    uint32_t GetConfig(SCONFIG_LIST* pList) override;
    uint32_t SetConfig(SCONFIG_LIST* pList) override;

    // The RP1210 form's J1962_PINS and SW_CAN_RES_SWITCH checks.
    uint32_t CheckJ1962Pins(uint32_t ulPins);
    static uint32_t CheckResSwitch(uint32_t ulValue) { return CheckSWCANResSwitch(ulValue); }

protected:
    uint32_t MsgProtocolID() const override { return SWCAN_PS; }
    const char* ProtocolWord() const override { return "SWCAN"; }
    bool IsPinGuarded() const override;

    // A trigger message: the header and its own copy of the data bytes.
    struct STriggerMsg {
        PASSTHRU_MSG stHeader;
        uint8_t aucData[CANRULES_MAX_MSG_SIZE];
    };

    struct SSWParamRow {
        uint32_t ulParameter;
        uint32_t (*pfnCheck)(uint32_t ulValue);
        uint32_t CSWCAN::*pulMember;  // null: the loopback flag
    };
    static const SSWParamRow* FindSWParam(uint32_t ulParameter);
    uint32_t LoadParam(const SSWParamRow& stRow) const;
    void StoreParam(const SSWParamRow& stRow, uint32_t ulValue);

    uint32_t SetTrigger(STriggerMsg* pTrigger, const PASSTHRU_MSG* pMsg);
    void ReceiveFrame(PASSTHRU_MSG* pMsg);
    // Queues the indication of a change of the bus speed, if there is one.
    void IndicateSpeed(uint32_t ulSpeedMode);

    // The switch that the speed-change worker runs: SET_CONFIG of
    // SWCAN_SPEED_MODE.
    void SwitchSpeed(bool bHighSpeed);
    // Ends the worker and waits for it; no request starts it again until the
    // next connect.
    void StopSpeedWorker() { m_speedWorker.Stop(); }

    uint32_t m_b29BitID;
    uint32_t m_ulHSDataRate;
    uint32_t m_ulSpeedMode;
    uint32_t m_ulNSDataRate;
    bool m_bHighSpeed;             // the bus speed that the indications follow
    STriggerMsg m_stNSTriggerMsg;  // under m_rxGate
    STriggerMsg m_stHSTriggerMsg;  // under m_rxGate

    std::mutex m_configMutex;  // GET_CONFIG and SET_CONFIG, the worker's included
    CSWCANSpeedWorker m_speedWorker;
};
