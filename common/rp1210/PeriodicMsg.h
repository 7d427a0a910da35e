// CPeriodicMsg, RP1210 build: a channel's table of periodic messages, which
// the adapter sends and times (CPeriodicSlots). Ids are the slot indexes
// 0..15; 255 means that no slot is free and is never handed out. Each slot
// keeps its own copy of the message bytes, which the broadcast-list view
// reads back.
#pragma once

#include <cstdint>

#include "common/J2534Defs.h"
#include "common/PeriodicSlots.h"

class CDeviceBase;
class CTraceLogFile;

enum : uint32_t {
    PERIODIC_MAX_MSGS = 16,  // ids 0..15
    PERIODIC_NO_SLOT = 255,
};

class CPeriodicMsg : public CPeriodicSlots {
public:
    CPeriodicMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog);
    // Stops every message on the device and frees the slots.
    ~CPeriodicMsg() override;
    CPeriodicMsg(const CPeriodicMsg&) = delete;
    CPeriodicMsg& operator=(const CPeriodicMsg&) = delete;

    // The message kept in a slot (its data points at the slot's own copy),
    // or null for a free slot or an id outside 0..15.
    const PASSTHRU_MSG* GetMsg(uint32_t ulMsgID) const { return SlotMsg(ulMsgID); }
    // Its interval in milliseconds (0 for a free slot), and how many slots
    // are in use.
    uint32_t GetInterval(uint32_t ulMsgID) const { return SlotInterval(ulMsgID); }
    uint32_t GetUsedCount() const { return UsedSlotCount(); }

    // The CAN ids of this build (5, 0x8004, 0x8008, 0x800F, 0x9000..0x9003,
    // 0x9300, 0x9480, 0x9481): StopCANPeriodic stops their messages.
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
