// Processor time used by the calling thread and by the whole process.
#include <time.h>

#include "platform/Time.h"

namespace plat {

namespace {

uint64_t ClockMicroseconds(clockid_t idClock)
{
    timespec ts{};
    if (clock_gettime(idClock, &ts) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

uint64_t GetThreadCpuMicroseconds()
{
    return ClockMicroseconds(CLOCK_THREAD_CPUTIME_ID);
}

uint64_t GetProcessCpuMicroseconds()
{
    return ClockMicroseconds(CLOCK_PROCESS_CPUTIME_ID);
}

}  // namespace plat
