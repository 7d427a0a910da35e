#include "common/J2534Defs.h"
#include "device/rp1210/DeviceNextGen.h"

uint32_t CDeviceNextGen::vConnectProtocol(uint32_t, uint32_t, uint32_t, PROTOCOL_RX_CALLBACK, CProtocolBase*, uint32_t*,
                                          uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vDisconnectProtocol(uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::ConfigProtocol(uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
