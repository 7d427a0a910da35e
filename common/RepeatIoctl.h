// CRepeatIoctl: the repeat-message ioctls of a channel (start, query, stop),
// which both builds' CProtocolBase answer alike on their own periodic table.
#pragma once

#include <cstdint>
#include <functional>

#include "common/J2534Defs.h"

class CPeriodicRunner;
class CRepeatMsg;
class CTraceLogFile;

enum : uint32_t {
    PROTOCOLBASE_IOCTL_START_REPEAT = 0x8004,
    PROTOCOLBASE_IOCTL_QUERY_REPEAT = 0x8005,
    PROTOCOLBASE_IOCTL_STOP_REPEAT = 0x8006,
};

// Input record of the start-repeat ioctl (0x8004).
struct SREPEAT_MSG_REQUEST {
    uint32_t ulTimeInterval;
    uint32_t ulCondition;
    PASSTHRU_MSG stMessage;
    PASSTHRU_MSG stMask;
    PASSTHRU_MSG stPattern;
};

class CRepeatIoctl {
public:
    // Answers one of the three ioctls (ERR_FAILED for any other id). A start
    // creates the channel's periodic table through fnCreatePeriodic (which
    // answers nullptr when it could not) and the repeat table *ppRepeatMsg
    // when absent; a query or stop without both tables answers
    // ERR_INVALID_MSG_ID. pPeriodic is the channel's periodic table or nullptr.
    static uint32_t Run(uint32_t ulIoctlID, void* pInput, void* pOutput, CPeriodicRunner* pPeriodic,
                        const std::function<CPeriodicRunner*()>& fnCreatePeriodic, CRepeatMsg** ppRepeatMsg,
                        CTraceLogFile* pTraceLog);
};
