#include "device/rp1210/DeviceNextGen.h"

#include <cstdarg>

#include "common/J2534Defs.h"
#include "device/XRB_Driver.h"

CDeviceNextGen::CDeviceNextGen(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : m_pTraceLog(pTraceLog), m_pDataLog(pDataLog), m_controlChannel(this)
{
}

CDeviceNextGen::~CDeviceNextGen() = default;

uint32_t CDeviceNextGen::vOpenDirect(SDISCOVERED_DEVICE*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vOpenDevice(SDISCOVERED_DEVICE*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vCloseDevice()
{
    return STATUS_NOERROR;
}
uint32_t CDeviceNextGen::vDiscoverDevices(int32_t, uint32_t, std::vector<SDISCOVERED_DEVICE>&)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vGetRevision(uint32_t, char*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vGetSerialNum(uint32_t, char*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vGetBrandID(uint32_t, char*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vGetBLVersion(uint32_t, char*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vGetHWVersion(uint32_t, char*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vGetCRPStatus(uint32_t*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vGetSelfTestErrorCode(uint32_t*, uint8_t*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vGetSelfTestErrorDesc(uint32_t, char*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vReset()
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vSetSessionBluetoothDiscovery()
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vEnableBluetoothDiscovery()
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vDisableBluetoothDiscovery()
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vWriteJWString(uint32_t, const char*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vReadJWString(uint32_t, char*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vIoctl(uint32_t, uint32_t, void*, void*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vProgrammingVoltage(uint32_t, uint32_t, uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
bool CDeviceNextGen::vIsDeviceConnected(bool)
{
    return m_bDeviceConnected;
}
bool CDeviceNextGen::vIsTrafficDetected(uint32_t, uint32_t)
{
    return false;
}
bool CDeviceNextGen::vIsEthernetLinkup(uint32_t)
{
    return false;
}
uint32_t CDeviceNextGen::vIoctl10004()
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vIoctl10005()
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vPingBT(bool)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vBTDiscovery(bool)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vQFMSetting(bool)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceNextGen::vDataStorage(uint32_t, uint32_t*, uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
void CDeviceNextGen::vLog(const char*, uint32_t, const char*, ...) {}
bool CDeviceNextGen::vCanReadChannel(uint32_t)
{
    return true;
}
bool CDeviceNextGen::IsProtocolInfoSupported(uint32_t) const
{
    return false;
}
uint32_t CDeviceNextGen::GetChannelID(uint8_t)
{
    return 0;
}
