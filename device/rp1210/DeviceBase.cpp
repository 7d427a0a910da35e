/*
 * Supplies the default answer of each device slot, so a device class overrides just what its
 * adapter can do. Most defaults pass their own name to Refuse, which logs through the derived
 * class's vLog and yields ERR_NOT_SUPPORTED. The others answer without a log line. No default
 * reads or writes its arguments, so output pointers may be null here and their targets keep the
 * values the caller put there.
 */
#include "device/rp1210/DeviceBase.h"

// vLog is pure virtual in this class, so no slot that ends here may be called from the constructor
// or destructor of CDeviceBase: the derived part does not exist at that time.
uint32_t CDeviceBase::Refuse(const char* pszFunction)
{
    vLog(pszFunction, TRACE_COMMENT, "Start");
    // The cast gives the variadic call the unsigned int that %02X reads.
    vLog(pszFunction, TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(ERR_NOT_SUPPORTED));
    return ERR_NOT_SUPPORTED;
}

uint32_t CDeviceBase::vOpenDirect(SDISCOVERED_DEVICE*)
{
    return Refuse("vOpenDirect()");
}
uint32_t CDeviceBase::vOpenDevice(SDISCOVERED_DEVICE*)
{
    return Refuse("vOpenDevice()");
}
uint32_t CDeviceBase::vCloseDevice()
{
    return Refuse("vCloseDevice()");
}
// The callback and the channel object are not kept, and the connection index is not written; a
// caller must test the status before it uses the index.
uint32_t CDeviceBase::vConnectProtocol(uint32_t, uint32_t, uint32_t, PROTOCOL_RX_CALLBACK, CProtocolBase*, uint32_t*,
                                       uint32_t)
{
    return Refuse("vConnectProtocol()");
}
uint32_t CDeviceBase::vStartAllPassFilter(uint32_t, uint32_t)
{
    return Refuse("vStartAllPassFilter()");
}
uint32_t CDeviceBase::vStopAllPassFilter(uint32_t)
{
    return Refuse("vStopAllPassFilter()");
}
uint32_t CDeviceBase::vDisconnectProtocol(uint32_t)
{
    return Refuse("vDisconnectProtocol()");
}
// The text buffer is not even terminated, so after a refusal it holds whatever the caller had in
// it. The same goes for the other text readings below.
uint32_t CDeviceBase::vGetRevision(uint32_t, char*)
{
    return Refuse("vGetRevision()");
}
uint32_t CDeviceBase::vGetSerialNum(uint32_t, char*)
{
    return Refuse("vGetSerialNum()");
}
uint32_t CDeviceBase::vGetBrandID(uint32_t, char*)
{
    return Refuse("vGetBrandID()");
}
uint32_t CDeviceBase::vGetBLVersion(uint32_t, char*)
{
    return Refuse("vGetBLVersion()");
}
uint32_t CDeviceBase::vGetHWVersion(uint32_t, char*)
{
    return Refuse("vGetHWVersion()");
}
uint32_t CDeviceBase::vGetCRPStatus(uint32_t*)
{
    return Refuse("vGetCRPStatus()");
}
// The count stays as it was, so it must not be used as a loop bound unless the status is
// STATUS_NOERROR.
uint32_t CDeviceBase::vGetSelfTestErrorCode(uint32_t*, uint8_t*)
{
    return Refuse("vGetSelfTestErrorCode()");
}
uint32_t CDeviceBase::vGetSelfTestErrorDesc(uint32_t, char*)
{
    return Refuse("vGetSelfTestErrorDesc()");
}
uint32_t CDeviceBase::vReset()
{
    return Refuse("vReset()");
}
uint32_t CDeviceBase::vSetSessionBluetoothDiscovery()
{
    return Refuse("vSetSessionBluetoothDiscovery()");
}
uint32_t CDeviceBase::vEnableBluetoothDiscovery()
{
    return Refuse("vEnableBluetoothDiscovery()");
}
uint32_t CDeviceBase::vDisableBluetoothDiscovery()
{
    return Refuse("vDisableBluetoothDiscovery()");
}
uint32_t CDeviceBase::vWriteJWString(uint32_t, const char*)
{
    return Refuse("vWriteJWString()");
}
uint32_t CDeviceBase::vReadJWString(uint32_t, char*)
{
    return Refuse("vReadJWString()");
}
// The count is not set to 0 on refusal; the status alone tells that nothing was sent.
uint32_t CDeviceBase::vWriteMsgs(uint32_t, PASSTHRU_MSG*, uint32_t*)
{
    return Refuse("vWriteMsgs()");
}
uint32_t CDeviceBase::vStartPeriodic(uint32_t, const PASSTHRU_MSG*, uint32_t, uint32_t*)
{
    return Refuse("vStartPeriodic()");
}
uint32_t CDeviceBase::vStopPeriodic(uint32_t, uint32_t)
{
    return Refuse("vStopPeriodic()");
}
uint32_t CDeviceBase::vStopAllPeriodic(uint32_t)
{
    return Refuse("vStopAllPeriodic()");
}
uint32_t CDeviceBase::vStartFilter(uint32_t, uint32_t, const PASSTHRU_MSG*, const PASSTHRU_MSG*, const PASSTHRU_MSG*,
                                   uint32_t*)
{
    return Refuse("vStartFilter()");
}
uint32_t CDeviceBase::vStopFilter(uint32_t, uint32_t, uint32_t)
{
    return Refuse("vStopFilter()");
}
uint32_t CDeviceBase::vStopAllFilter(uint32_t)
{
    return Refuse("vStopAllFilter()");
}
uint32_t CDeviceBase::vIoctl(uint32_t, uint32_t, void*, void*)
{
    return Refuse("vIoctl()");
}
uint32_t CDeviceBase::vProgrammingVoltage(uint32_t, uint32_t, uint32_t)
{
    return Refuse("vProgrammingVoltage()");
}
// The status from Refuse is dropped because a predicate can only say yes or no. The log then shows
// a refusal while the caller gets true.
bool CDeviceBase::vIsDeviceConnected(bool)
{
    Refuse("vIsDeviceConnected()");
    return true;
}
bool CDeviceBase::vSetDataLogging(bool)
{
    Refuse("vSetDataLogging()");
    return true;
}
bool CDeviceBase::vIsTrafficDetected(uint32_t, uint32_t)
{
    Refuse("vIsTrafficDetected()");
    return true;
}
bool CDeviceBase::vIsEthernetLinkup(uint32_t)
{
    Refuse("vIsEthernetLinkup()");
    return true;
}
// From here to vDataStorage the refusal leaves no trace in the log.
uint32_t CDeviceBase::vIoctl10004()
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vIoctl10005()
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vPingBT(bool)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vBTDiscovery(bool)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vQFMSetting(bool)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vStartPeriodicVoltage(uint32_t, PERIODIC_VOLTAGE_CALLBACK, uint32_t*)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vStopPeriodicVoltage(uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vDataStorage(uint32_t, uint32_t*, uint32_t)
{
    return ERR_NOT_SUPPORTED;
}
// Answers true without logging, so a device without its own test holds no reader back.
bool CDeviceBase::vCanReadChannel(uint32_t)
{
    return true;
}
// Zero stands for an unknown rate, so a caller must test for it before dividing by it.
uint32_t CDeviceBase::vGetCurrentRate(uint32_t) const
{
    return 0;
}
uint32_t CDeviceBase::vGetCurrentDataPhaseRate(uint32_t) const
{
    return 0;
}
// The list is not cleared, so entries from an earlier search remain in it after this refusal.
uint32_t CDeviceBase::vDiscoverDevices(int32_t, uint32_t, std::vector<SDISCOVERED_DEVICE>&)
{
    return Refuse("vDiscoverDevices()");
}
