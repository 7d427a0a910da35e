#include "common/J2534Defs.h"
#include "device/rp1210/DeviceNextGen.h"

uint32_t CDeviceNextGen::vWriteMsgs(uint32_t, PASSTHRU_MSG*, uint32_t*)
{
    return ERR_NOT_SUPPORTED;
}
