// CPeriodicMsg: a channel's table of periodic messages. The adapter sends and
// times them; the table starts each one through the device, keeps it under a
// message id 1..30 and stops it again (CPeriodicSlots). One lock serialises
// every operation, including the device call made while it is held.
#pragma once

#include <cstdint>

#include "common/J2534Defs.h"
#include "common/PeriodicSlots.h"

class CDeviceBase;
class CTraceLogFile;

enum : uint32_t {
    PERIODIC_MAX_MSGS = 30,  // message ids 1..30; 0 means that none is free
};

class CPeriodicMsg : public CPeriodicSlots {
public:
    CPeriodicMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog);
    // Stops every message on the device and frees the slots.
    ~CPeriodicMsg() override;
    CPeriodicMsg(const CPeriodicMsg&) = delete;
    CPeriodicMsg& operator=(const CPeriodicMsg&) = delete;

    // The protocol ids whose messages StopCANPeriodic stops.
    static bool IsCANPeriodicProtocol(uint32_t ulProtocolID);

protected:
    uint32_t DeviceStart(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t* pulDevicePeriodicID) override;
    uint32_t DeviceStop(uint32_t ulDevicePeriodicID) override;
    bool HasDevice() const override { return m_pDevice != nullptr; }
    bool IsCANPeriodic(uint32_t ulProtocolID) const override { return IsCANPeriodicProtocol(ulProtocolID); }

private:
    CDeviceBase* m_pDevice;
    uint32_t m_ulConnectionIndex;
};
