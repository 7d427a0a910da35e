// The live-logging exports of the library.
#include "logshift/LiveLog.h"
#include "logshift/Logshift.h"

// All three exports reach the same CLiveLog through Instance(), so the record and stop calls act
// on the log that this one started.
KVX_EXPORT int32_t KVX_API StartLog(int32_t lFormat, int32_t lAppend, const char* pszPath, uint32_t ulMaxQueued)
{
    return CLiveLog::Instance().Start(lFormat, lAppend, pszPath, ulMaxQueued);
}

KVX_EXPORT int32_t KVX_API LogRecord(const void* pRecord)
{
    return CLiveLog::Instance().Record(pRecord);
}

KVX_EXPORT int32_t KVX_API StopLog(void)
{
    return CLiveLog::Instance().Stop();
}
