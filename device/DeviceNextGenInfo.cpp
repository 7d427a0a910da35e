// Device information and settings: versions and serial number, Bluetooth and
// other flag settings, self-test, reset, data storage, programming voltage
// (all forwarded to the shared CAdapterSettings), the data-logging switch and
// the connection questions.
#include "device/DeviceNextGen.h"

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/TextField.h"
#include "platform/Time.h"

// ---------------------------------------------------------------------------
// Device information and settings

uint32_t CDeviceNextGen::vGetRevision(uint32_t, char* pszFirmwareVersion, char* pszLibraryVersion, char* pszApiVersion)
{
    // All three buffers are checked before the adapter is asked, so a call with one null pointer
    // writes to none of them.
    if (pszFirmwareVersion == nullptr || pszLibraryVersion == nullptr || pszApiVersion == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const uint32_t ulResult = m_adapterSettings.GetFirmwareVersion(pszFirmwareVersion);
    // The library and API texts come from members of this object, but they are copied only once
    // the adapter has given its firmware version. On failure those two buffers keep what the
    // caller had in them, so they must not be read unless the result is STATUS_NOERROR. Both must
    // have room for DEVICE_TEXT_SIZE characters, the limit given to CopyText.
    if (ulResult == STATUS_NOERROR) {
        CopyText(pszLibraryVersion, DEVICE_TEXT_SIZE, m_szLibraryVersion);
        CopyText(pszApiVersion, DEVICE_TEXT_SIZE, m_szApiVersion);
    }
    return ulResult;
}

uint32_t CDeviceNextGen::vGetSerialNum(uint32_t, char* pszSerialNum)
{
    return m_adapterSettings.GetSerialNum(pszSerialNum);
}

uint32_t CDeviceNextGen::vGetBrandID(uint32_t, char* pszBrandID)
{
    return m_adapterSettings.GetBrandID(pszBrandID);
}

uint32_t CDeviceNextGen::vGetBLVersion(uint32_t, char* pszVersion)
{
    return m_adapterSettings.GetBLVersion(pszVersion);
}

uint32_t CDeviceNextGen::vGetHWVersion(uint32_t, char* pszVersion)
{
    return m_adapterSettings.GetHWVersion(pszVersion);
}

uint32_t CDeviceNextGen::vEnableBluetoothDiscovery()
{
    return m_adapterSettings.EnableBluetoothDiscovery();
}

uint32_t CDeviceNextGen::vDisableBluetoothDiscovery()
{
    return m_adapterSettings.DisableBluetoothDiscovery();
}

uint32_t CDeviceNextGen::vSetSessionBluetoothDiscovery()
{
    return m_adapterSettings.SetSessionBluetoothDiscovery();
}

uint32_t CDeviceNextGen::vGetCRPStatus(uint32_t* pulLevel)
{
    // The shared settings object is told the open state in each call that needs it, so
    // m_bDeviceOpen stays the one place where this class keeps it.
    return m_adapterSettings.GetCRPStatus(m_bDeviceOpen, pulLevel);
}

uint32_t CDeviceNextGen::vGetSelfTestErrorCode(uint32_t* pulCount, uint8_t* pucCodes)
{
    return m_adapterSettings.GetSelfTestErrorCode(m_bDeviceOpen, pulCount, pucCodes);
}

uint32_t CDeviceNextGen::vGetSelfTestErrorDesc(uint32_t ulErrorCode, char* pszText)
{
    return m_adapterSettings.GetSelfTestErrorDesc(m_bDeviceOpen, ulErrorCode, pszText);
}

uint32_t CDeviceNextGen::vPingBT(bool bValue)
{
    return m_adapterSettings.PingBT(m_bDeviceOpen, bValue);
}

uint32_t CDeviceNextGen::vBTDiscovery(bool bValue)
{
    // The flag handed over is true only for a device that is open and attached by USB. An open
    // device on another link is therefore passed on as false, unlike in vPingBT, where being open
    // is enough.
    return m_adapterSettings.BTDiscovery(m_bDeviceOpen && m_bUsbConnection, bValue);
}

uint32_t CDeviceNextGen::vQFMSetting(bool bValue)
{
    return m_adapterSettings.QFMSetting(m_bDeviceOpen && m_bUsbConnection, bValue);
}

uint32_t CDeviceNextGen::vReset()
{
    return m_adapterSettings.Reset();
}

uint32_t CDeviceNextGen::vDataStorage(uint32_t ulIoctlID, uint32_t* pulValues, uint32_t ulCount)
{
    return m_adapterSettings.DataStorage(ulIoctlID, pulValues, ulCount);
}

uint32_t CDeviceNextGen::vProgrammingVoltage(uint32_t, uint32_t ulPinNumber, uint32_t ulVoltage)
{
    // The voltage goes through the first server id held for the analog server type. The unnamed
    // first parameter has no influence on which server is used.
    return m_adapterSettings.ProgrammingVoltage(m_aucServerIds[kAnalogServerType][0], ulPinNumber, ulVoltage);
}

bool CDeviceNextGen::vSetDataLogging(bool bDataLogging)
{
    const char* const pszFunction = "vSetDataLogging()";
    vLog(pszFunction, TRACE_COMMENT, "Start");
    // If the lock is not obtained within kMailboxLockWaitMs, the call returns false before
    // anything is changed, so the previous logging state stays in force.
    if (!m_mailboxLock.Lock(kMailboxLockWaitMs)) {
        vLog(pszFunction, TRACE_ERROR, "Failed Synchronization");
        SetLastErrorText("vSetDataLogging : Failed Synchronization");
        return false;
    }
    // The flag is stored even when there is no log object; the mailboxes are switched only when
    // there is one. Both steps stay under the mailbox lock, so code that holds the same lock
    // cannot see the new flag with the old mailboxes.
    m_bDataLogging = bDataLogging;
    if (m_pDataLog != nullptr) {
        SwitchLoggerMailboxes(bDataLogging);
    }
    m_mailboxLock.Unlock();
    vLog(pszFunction, TRACE_COMMENT, "returned 0x%02X", 0u);
    return true;
}

bool CDeviceNextGen::vIsDeviceConnected(bool bLogWhenNotConnected)
{
    return m_adapterSettings.IsDeviceConnected(m_bDeviceConnected.load(), bLogWhenNotConnected);
}

bool CDeviceNextGen::vIsTrafficDetected(uint32_t ulConnectionIndex, uint32_t ulIntervalMs)
{
    if (ulConnectionIndex >= kConnections) {
        return false;
    }
    // Failing to get the lock does not end the check. The receive time is loaded atomically, and
    // bLocked only makes sure that a lock that was not obtained is not released.
    const bool bLocked = m_aReceiveLocks[ulConnectionIndex].Lock(1000);
    const uint32_t ulNow = plat::GetTickCount();
    const uint32_t ulLast = m_aulLastReceiveTime[ulConnectionIndex].load();
    // A receive time later than ulNow counts as traffic, because the unsigned difference would
    // otherwise wrap to a huge number. With ulNow 5000, a last receive at 5010 is detected by the
    // first test; one at 4000 is detected for an interval of 1000, since the limit is included,
    // but not for 999.
    const bool bDetected = ulLast > ulNow || ulNow - ulLast <= ulIntervalMs;
    if (bLocked) {
        m_aReceiveLocks[ulConnectionIndex].Unlock();
    }
    return bDetected;
}
