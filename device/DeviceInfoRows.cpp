/*
 * Looks up ioctl parameters in constant tables, checks protocols and rates against fixed lists,
 * and makes two small reads from the adapter. The Find functions return a pointer into a static
 * table or null, so the caller never owns the row. Both reads follow one path: send a request,
 * pass a driver error on unchanged, check the reply's length, then decode it. The output value is
 * written only on success. Nothing here keeps state between calls.
 */
#include "device/DeviceInfoRows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "device/AdapterLink.h"
#include "device/SysMngrCommands.h"
#include "device/XRB_Driver.h"
#include "device/XRB_Protocol.h"

namespace {

// Each ulParameter must stay unique, because the lookup stops at the first match and would never
// reach a second row.
const SPIN_PARAMETER_ROW kPinParameterRows[] = {
    {0x8001, EPinParameter::J1962, "J1962_PINS: Not connected to a protocol"},
    {0x803D, EPinParameter::J1939, "J1939_PINS: Not connected to a protocol"},
    {0x803E, EPinParameter::J1708, "J1708_PINS: Not connected to a protocol"},
    {0x11001, EPinParameter::MultiPurpose, "MULTI_PURPOSE_PROTOCOL: Not connected to a protocol"},
};

const SVOLTAGE_ROW kVoltageRows[] = {
    {0x03, kBatteryPin, "VBattVoltage"},                 // READ_VBATT
    {0x10002, 21, "VBattVoltageWallJack"},               // the wall jack
    {0x10003, kBatteryPin, "VBattVoltagePowerVehicle"},  // the vehicle's power
    {0x10007, 1, "VIgnition"},                           // the ignition
};

bool InList(uint32_t ulValue, std::initializer_list<uint32_t> list)
{
    return std::find(list.begin(), list.end(), ulValue) != list.end();
}

}  // namespace

const SPIN_PARAMETER_ROW* FindPinParameterRow(uint32_t ulParameter)
{
    const auto it =
        std::find_if(std::begin(kPinParameterRows), std::end(kPinParameterRows),
                     [ulParameter](const SPIN_PARAMETER_ROW& row) { return row.ulParameter == ulParameter; });
    // The iterator over a plain array is already a row pointer, so it can be returned as it is.
    return it != std::end(kPinParameterRows) ? it : nullptr;
}

bool TakesPinParameter(EPinParameter eKind, uint32_t ulProtocolID)
{
    switch (eKind) {
    case EPinParameter::J1962:
        // Both ends count, so 18 values less two exceptions leave 16. 0x800D is refused here but
        // taken by the J1939 and J1708 cases.
        return ulProtocolID >= 0x8002 && ulProtocolID <= 0x8013 && ulProtocolID != 0x8006 && ulProtocolID != 0x800D;
    case EPinParameter::J1939:
        return InList(ulProtocolID, {0x8004, 0x8005, 0x800C, 0x800D, 0x800E, 0x8011, 0x8012});
    case EPinParameter::J1708:
        return ulProtocolID == 0x800D;
    case EPinParameter::MultiPurpose:
        return ulProtocolID == 0x11000;
    }
    return false;
}

const SVOLTAGE_ROW* FindVoltageRow(uint32_t ulIoctlID)
{
    const auto it = std::find_if(std::begin(kVoltageRows), std::end(kVoltageRows),
                                 [ulIoctlID](const SVOLTAGE_ROW& row) { return row.ulIoctlID == ulIoctlID; });
    return it != std::end(kVoltageRows) ? it : nullptr;
}

XRB_RESULT ReadAnalogPin(XRB_Driver* pDriver, uint8_t ucAnalogServerId, uint8_t ucPin, uint32_t* pulMillivolts)
{
    if (pDriver == nullptr) {
        return XRB_RESULT::ERR_NOT_OPEN;
    }
    const uint8_t aucRequest[2] = {kAnalogReadPin, ucPin};
    uint8_t aucReply[CAdapterLink::kReplySize];
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult =
        pDriver->XRB_Server_Analog_IO_Control(ucAnalogServerId, aucRequest, sizeof(aucRequest), aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        return eResult;
    }
    // Without this check a short reply would put uninitialised buffer bytes into the value. Reply
    // bytes 00 00 30 39 give 12345 mV.
    if (usReply < 4) {
        return XRB_RESULT::ERR_NO_FRAME;
    }
    *pulMillivolts = XRB_GetBE32(aucReply);
    return XRB_RESULT::OK;
}

XRB_RESULT ReadAdapterTimestamp(CAdapterLink& link, uint32_t* pulMicroseconds)
{
    uint8_t aucReply[CAdapterLink::kReplySize];
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult = link.SysMngrSub(SYS_TIMESTAMP, aucReply, &usReply);
    if (eResult != XRB_RESULT::OK) {
        return eResult;
    }
    // Five bytes are needed because the value starts at byte 1, after one that is skipped.
    if (usReply < 5) {
        return XRB_RESULT::ERR_NO_FRAME;
    }
    *pulMicroseconds = XRB_GetBE32(&aucReply[1]);
    return XRB_RESULT::OK;
}

uint32_t SerialNumberValue(const char* pszSerial)
{
    constexpr size_t kFirstDigit = 8;
    // The length is checked before the pointer moves past the eighth character. For "ABCDEFGH1A2G"
    // the parse starts at "1A2G", stops at G and gives 0x1A2, which is 418.
    if (pszSerial == nullptr || std::strlen(pszSerial) <= kFirstDigit) {
        return 0;
    }
    return static_cast<uint32_t>(std::strtoul(pszSerial + kFirstDigit, nullptr, 16));
}

// Rates must match exactly, with no tolerance: 95238 is in the Can list, 95239 is not.
bool IsInfoRate(EInfoRates eList, uint32_t ulRate)
{
    switch (eList) {
    case EInfoRates::Can:
        return InList(ulRate, {95200, 95238, 125000, 250000, 500000});
    case EInfoRates::J1850Vpw:
        return InList(ulRate, {10400, 10416, 41600, 41666});
    case EInfoRates::SwCan:
        return InList(ulRate, {33333, 83333});
    case EInfoRates::FtCan:
        return InList(ulRate, {50000, 100000, 125000});
    case EInfoRates::CanFd:
        return InList(ulRate, {125000, 250000, 500000, 1000000});
    case EInfoRates::J1708:
        return ulRate == 9600;
    }
    return false;
}
