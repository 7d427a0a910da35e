// The rules of the single-wire CAN channels that do not depend on the build:
// the rates, the checks of their parameters, and the receive status bits of
// the speed indications. The J2534 classes CSWCAN and CSWISO15765 and their
// RP1210 forms all call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/CANRules.h"

enum : uint32_t {
    SWCAN_PS = 0x8008,                             // SW_CAN_PS: the pin chosen by J1962_PINS
    SWCAN_CH1 = 0x9300,                            // SW_CAN_CAN_CH1: single-wire CAN on the adapter's channel 1
    SWCAN_CH12 = 0x930B,                           // the last adapter channel of the family
    SWCAN_NS_RATE = 33333,                         // normal speed
    SWCAN_HS_RATE = 83333,                         // high speed
    SWISO15765_RATE_33330 = 33330,                 // a normal-speed rate the ISO 15765 connect and DATA_RATE also take
    SWCAN_CAN_HS_RX = 0x20000,                     // RxStatus: the bus went to high speed
    SWCAN_CAN_NS_RX = 0x40000,                     // RxStatus: the bus went to normal speed
    SWISO15765_IOCTL_SW_CAN_HS = 0x8000,           // SW_CAN_HS: the bus to high speed
    SWISO15765_IOCTL_SW_CAN_NS = 0x8001,           // SW_CAN_NS: the bus to normal speed
    SWISO15765_PARAM_HS_DATA_RATE = 0x8010,        // SW_CAN_HS_DATA_RATE
    SWISO15765_PARAM_SPEEDCHANGE_ENABLE = 0x8011,  // SW_CAN_SPEEDCHANGE_ENABLE: kept, not sent
    SWISO15765_PARAM_RES_SWITCH = 0x8012,          // SW_CAN_RES_SWITCH: checked, nothing kept
};

// A rate parameter of the single-wire channels: ERR_INVALID_IOCTL_VALUE
// outside 5..500000, else ERR_NOT_SUPPORTED unless bTaken.
uint32_t CheckSWCANRate(uint32_t ulValue, bool bTaken);
// A flag parameter: 0 or 1, else ERR_INVALID_IOCTL_VALUE.
uint32_t CheckSWCANFlag(uint32_t ulValue);
// SW_CAN_RES_SWITCH: 0..2, else ERR_INVALID_IOCTL_VALUE.
uint32_t CheckSWCANResSwitch(uint32_t ulValue);
// The rates of a single-wire CAN connect and of its DATA_RATE: 33333 and 83333.
bool IsSWCANRate(uint32_t ulBaudRate);
// The rates of a single-wire ISO 15765 connect and of its DATA_RATE: 33330,
// 33333 and 83333.
bool IsSWISO15765Rate(uint32_t ulBaudRate);
// DATA_RATE and SW_CAN_HS_DATA_RATE of the two classes, by CheckSWCANRate.
uint32_t CheckSWCANDataRate(uint32_t ulValue);
uint32_t CheckSWISO15765DataRate(uint32_t ulValue);
uint32_t CheckSWCANHSDataRate(uint32_t ulValue);
// The data-log texts of a single-wire CAN id: "Channel n" for the adapter's
// channels, the J1962 pins of SWCAN_PS once they are set, and "SWCAN"; empty
// texts for any other id.
void FormatSWCANChannelText(uint32_t ulCode, const SCANLogPins& stPins, char* pszChannel, char* pszProtocol,
                            size_t nSize);
