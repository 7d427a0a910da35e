// The trace lines of the adapter's own messages that both builds' receive
// routines write: firmware error replies, firmware events and the report
// that the adapter was disconnected.
#pragma once

#include <cstdint>

#include "device/DeviceLog.h"

// A firmware error reply (0xFF, level 8) or firmware event (0xF1, level 4):
// the command, source id and length, then the first 30 data bytes (the first
// five in hex, the rest as characters, "..." when there are 30 or more).
void LogFirmwareMessage(IDeviceLog& log, const char* pszFunction, uint8_t ucCommand, uint8_t ucSourceId,
                        const uint8_t* pData, uint16_t usLength);
// The adapter's disconnection (0xF5), at level 8.
void LogDeviceDisconnected(IDeviceLog& log, const char* pszFunction, uint8_t ucCommand, uint8_t ucSourceId,
                           uint16_t usLength);
