#include "device/rp1210/DeviceNextGen.h"

bool CDeviceNextGen::vSetDataLogging(bool)
{
    return true;
}
