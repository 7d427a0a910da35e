#include "device/rp1210/DeviceNextGen.h"

bool CDeviceNextGen::RxMsgCallBkRoutine(void*, uint8_t, uint8_t, uint8_t*, uint16_t, uint8_t*, uint16_t*)
{
    return true;
}
