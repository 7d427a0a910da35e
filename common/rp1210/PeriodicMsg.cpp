/*
 * Binds the general table of periodic slots to one connection of the adapter: the base class
 * reaches the device through DeviceStart and DeviceStop.
 */
#include "common/rp1210/PeriodicMsg.h"

#include "common/LogCall.h"
#include "device/rp1210/DeviceBase.h"

namespace {

const char* const kSourceFile = "PeriodicMsg.cpp";

}  // namespace

CPeriodicMsg::CPeriodicMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog)
    : CPeriodicSlots(SPERIODIC_ID_RANGE{0, PERIODIC_MAX_MSGS, PERIODIC_NO_SLOT}, true, pTraceLog),
      m_pDevice(pDevice),
      m_ulConnectionIndex(ulConnectionIndex)
{
    LogMainTrace(kSourceFile, "CPeriodicMsg()", TRACE_COMMENT, "Start");
}

CPeriodicMsg::~CPeriodicMsg()
{
    LogMainTrace(kSourceFile, "~CPeriodicMsg()", TRACE_COMMENT, "Start");
    // Must happen in this destructor, while the virtual DeviceStop still leads to this class, and
    // while the device object still exists.
    StopPeriodic();
}

bool CPeriodicMsg::IsCANPeriodicProtocol(uint32_t ulProtocolID)
{
    switch (ulProtocolID) {
    case 0x05:
    case 0x8004:
    case 0x8008:
    case 0x800F:
    case 0x9300:
    case 0x9480:
    case 0x9481:
        return true;
    default:
        // The one run of neighbouring ids; 0x9003 belongs to it and 0x9004 does not.
        return ulProtocolID >= 0x9000 && ulProtocolID <= 0x9003;
    }
}

uint32_t CPeriodicMsg::DeviceStart(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t* pulDevicePeriodicID)
{
    // Needs a non-null m_pDevice, which HasDevice lets the base class find out.
    return m_pDevice->vStartPeriodic(m_ulConnectionIndex, pMsg, ulTimeInterval, pulDevicePeriodicID);
}

uint32_t CPeriodicMsg::DeviceStop(uint32_t ulDevicePeriodicID)
{
    return m_pDevice->vStopPeriodic(m_ulConnectionIndex, ulDevicePeriodicID);
}
