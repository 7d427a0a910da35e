/*
 * Ties the slot table to one connection of the device: the base class does the locking, checks and
 * bookkeeping and calls back here for the adapter's start and stop.
 */
#include "common/PeriodicMsg.h"

#include "common/LogCall.h"
#include "device/DeviceBase.h"

namespace {

const char* const kSourceFile = "PeriodicMsg.cpp";

}  // namespace

CPeriodicMsg::CPeriodicMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog)
    : CPeriodicSlots(SPERIODIC_ID_RANGE{1, PERIODIC_MAX_MSGS, 0}, false, pTraceLog),
      m_pDevice(pDevice),
      m_ulConnectionIndex(ulConnectionIndex)
{
    LogMainTrace(kSourceFile, "CPeriodicMsg()", TRACE_COMMENT, "Start");
    LogMainTrace(kSourceFile, "CPeriodicMsg()", TRACE_COMMENT, "End");
}

CPeriodicMsg::~CPeriodicMsg()
{
    LogMainTrace(kSourceFile, "~CPeriodicMsg()", TRACE_COMMENT, "Start");
    // This must happen here: DeviceStop and HasDevice are virtual, and once the base destructor
    // runs they no longer reach this class. The device object must therefore still exist at this
    // point.
    StopPeriodic();
    LogMainTrace(kSourceFile, "~CPeriodicMsg()", TRACE_COMMENT, "End");
}

bool CPeriodicMsg::IsCANPeriodicProtocol(uint32_t ulProtocolID)
{
    switch (ulProtocolID) {
    case 0x05:
    case 0x8004:
    case 0x8008:
    case 0x800F:
    case 0x8011:
        return true;
    default:
        break;
    }
    // Both ends of each range count: 0x900B is accepted, 0x900C is not.
    return (ulProtocolID >= 0x9000 && ulProtocolID <= 0x900B) || (ulProtocolID >= 0x9300 && ulProtocolID <= 0x930B) ||
           (ulProtocolID >= 0x9480 && ulProtocolID <= 0x948B) || (ulProtocolID >= 0x9880 && ulProtocolID <= 0x988B);
}

uint32_t CPeriodicMsg::DeviceStart(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t* pulDevicePeriodicID)
{
    return m_pDevice->vStartPeriodic(m_ulConnectionIndex, pMsg, ulTimeInterval, pulDevicePeriodicID);
}

uint32_t CPeriodicMsg::DeviceStop(uint32_t ulDevicePeriodicID)
{
    return m_pDevice->vStopPeriodic(m_ulConnectionIndex, ulDevicePeriodicID);
}
