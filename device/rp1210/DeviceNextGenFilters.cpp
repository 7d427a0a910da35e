#include "common/J2534Defs.h"
#include "device/rp1210/DeviceNextGen.h"

uint32_t CDeviceNextGen::vStartAllPassFilter(uint32_t, uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vStopAllPassFilter(uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vStartPeriodic(uint32_t, const PASSTHRU_MSG*, uint32_t, uint32_t*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vStopPeriodic(uint32_t, uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vStopAllPeriodic(uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vStartFilter(uint32_t, uint32_t, const PASSTHRU_MSG*, const PASSTHRU_MSG*, const PASSTHRU_MSG*,
                                      uint32_t*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vStopFilter(uint32_t, uint32_t, uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vStopAllFilter(uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vStartPeriodicVoltage(uint32_t, PERIODIC_VOLTAGE_CALLBACK, uint32_t*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vStopPeriodicVoltage(uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
