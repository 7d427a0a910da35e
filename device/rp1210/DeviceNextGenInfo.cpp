// The ioctls that the RP1210 device answers without a protocol server: the
// information queries, the routing of the pin parameters to the physical
// connections, and the voltage and time-stamp readings.
#include "common/J2534Defs.h"
#include "device/rp1210/DeviceNextGen.h"

uint32_t CDeviceNextGen::InfoIoctl(uint32_t, void*, void*)
{
    return ERR_NOT_SUPPORTED;
}

uint32_t CDeviceNextGen::PinRoutingIoctl(uint32_t, uint32_t, const SCONFIG&)
{
    return ERR_NOT_SUPPORTED;
}

bool CDeviceNextGen::IsReadingIoctl(uint32_t)
{
    return false;
}

uint32_t CDeviceNextGen::ReadingIoctl(uint32_t, void*, void*)
{
    return ERR_NOT_SUPPORTED;
}
