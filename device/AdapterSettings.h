// CAdapterSettings: the readings and settings of the adapter's system manager
// and analog server that both builds' device objects forward unchanged:
// versions, serial number and brand id, the Bluetooth and other flag
// settings, the CRP and self-test queries, reset, the data storage and the
// programming voltages (whose pin states it keeps). It works through the
// owner's adapter link and logs through the owner's vLog; the owner passes
// what it knows of its own state (open, USB connection, analog server).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CAdapterLink;
class IDeviceLog;
class XRB_Driver;

class CAdapterSettings {
public:
    static constexpr uint32_t kPins = 25;
    // Pin 9 and pin 15 states.
    enum : int32_t { PIN_STATE_NONE = 0, PIN_STATE_SHORTED = 1, PIN_STATE_OFF = 2, PIN_STATE_VOLTAGE = 3 };

    CAdapterSettings(IDeviceLog& log, CAdapterLink& link, std::unique_ptr<XRB_Driver>& pDriver);
    CAdapterSettings(const CAdapterSettings&) = delete;
    CAdapterSettings& operator=(const CAdapterSettings&) = delete;

    // ---- Texts (a null output answers ERR_NULL_PARAMETER and sends nothing)
    uint32_t GetFirmwareVersion(char* pszVersion);  // DEVICE_TEXT_SIZE bytes
    uint32_t GetSerialNum(char* pszSerialNum);      // DEVICE_TEXT_SIZE bytes
    uint32_t GetBrandID(char* pszBrandID);          // DEVICE_BRAND_ID_SIZE bytes
    uint32_t GetBLVersion(char* pszVersion);        // DEVICE_TEXT_SIZE bytes
    uint32_t GetHWVersion(char* pszVersion);        // DEVICE_TEXT_SIZE bytes

    // ---- Bluetooth and flag settings ------------------------------------------
    uint32_t EnableBluetoothDiscovery();
    uint32_t DisableBluetoothDiscovery();
    uint32_t SetSessionBluetoothDiscovery();
    // bAllowed false (no open device; for the last two also no USB
    // connection) answers ERR_NO_CONNECTION_ESTABLISHED.
    uint32_t PingBT(bool bAllowed, bool bValue);
    uint32_t BTDiscovery(bool bAllowed, bool bValue);
    uint32_t QFMSetting(bool bAllowed, bool bValue);

    // ---- Queries with a state check (bOpen false: ERR_NO_CONNECTION_ESTABLISHED)
    uint32_t GetCRPStatus(bool bOpen, uint32_t* pulLevel);
    uint32_t GetSelfTestErrorCode(bool bOpen, uint32_t* pulCount, uint8_t* pucCodes);
    uint32_t GetSelfTestErrorDesc(bool bOpen, uint32_t ulErrorCode, char* pszText);

    // ---- Reset, data storage, programming voltage -------------------------------
    // The reset request; its result is only logged.
    uint32_t Reset();
    // 0x8007 reads the values (an empty storage is written with zeros),
    // 0x8008 writes them; any other id answers STATUS_NOERROR.
    uint32_t DataStorage(uint32_t ulIoctlID, uint32_t* pulValues, uint32_t ulCount);
    // A programming voltage on a pin through the analog server.
    uint32_t ProgrammingVoltage(uint8_t ucAnalogServerId, uint32_t ulPinNumber, uint32_t ulVoltage);
    // The voltage set on a pin; -1 for none.
    int32_t PinVoltage(uint32_t ulPin) const { return ulPin < kPins ? m_alProgrammingVoltage[ulPin] : -1; }
    // The adapter-connected flag as the device answers it, with its log lines.
    bool IsDeviceConnected(bool bConnected, bool bLogWhenNotConnected);

private:
    uint32_t ForwardText(const char* pszFunction, uint8_t ucSub, uint16_t usReplyRoom, char* pszOut, size_t nOut,
                         const char* pszPass, const char* pszFailText);
    uint32_t ForwardSetting(const char* pszFunction, uint8_t ucSub, uint8_t ucValue, const char* pszPass,
                            const char* pszFailText);
    uint32_t ForwardFlag(const char* pszFunction, uint8_t ucSub, bool bValue);
    uint32_t SetDataStorage(const uint32_t* pulValues, uint32_t ulCount);
    // One system-manager query: a missing output ERR_NULL_PARAMETER; a failed
    // request, or a reply whose length lies outside usMinReply..usMaxReply,
    // is logged and answers ERR_FAILED.
    uint32_t StateQuery(const char* pszFunction, bool bOpen, bool bOutputsGiven, const uint8_t* pData,
                        uint16_t usDataLength, uint16_t usMinReply, uint16_t usMaxReply,
                        std::vector<uint8_t>& vecReply);

    IDeviceLog& m_log;
    CAdapterLink& m_link;
    std::unique_ptr<XRB_Driver>& m_pDriver;
    int32_t m_alProgrammingVoltage[kPins];
    int32_t m_lPin9State = PIN_STATE_NONE;
    int32_t m_lPin15State = PIN_STATE_NONE;
};
