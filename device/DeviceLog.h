// IDeviceLog: the trace-log call of a device object, as the pieces that both
// builds' devices share (the control channel, the server tables) reach it.
// Each build's CDeviceBase implements it.
#pragma once

#include <cstdint>

#include "common/LogCall.h"

class IDeviceLog {
public:
    // Writes one trace line; nothing is written or formatted while no trace
    // log is open.
    virtual void vLog(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...) KVX_PRINTF(4, 5) = 0;

protected:
    IDeviceLog() = default;
    ~IDeviceLog() = default;
    IDeviceLog(const IDeviceLog&) = default;
    IDeviceLog& operator=(const IDeviceLog&) = default;
};
