// CPeriodicRunner: the two operations of a channel's periodic table that the
// repeat table runs its messages with. Each build's CPeriodicMsg provides
// them, so that the repeat table is the same code in both builds.
#pragma once

#include <cstdint>

#include "common/J2534Defs.h"

class CPeriodicRunner {
public:
    CPeriodicRunner() = default;
    virtual ~CPeriodicRunner() = default;
    CPeriodicRunner(const CPeriodicRunner&) = delete;
    CPeriodicRunner& operator=(const CPeriodicRunner&) = delete;

    // STATUS_NOERROR with the table's id of the message, or a status.
    virtual uint32_t StartPeriodic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) = 0;
    // STATUS_NOERROR, or a status (the message then runs on).
    virtual uint32_t StopPeriodic(uint32_t ulMsgID) = 0;
};
