// A mutex whose lock can be given up after a bounded wait, as a Windows mutex
// waited on with a time-out (not recursive). It meets the standard's
// TimedLockable requirements, so std::lock_guard, std::unique_lock and
// std::condition_variable_any work with it.
//
// Use it instead of std::timed_mutex: the library's timed lock of that type
// goes through a call that thread checkers do not see, so they report false
// races on everything it guards.
#pragma once

#include <chrono>
#include <memory>

namespace plat {

class CTimedMutex {
public:
    CTimedMutex();
    ~CTimedMutex();
    CTimedMutex(const CTimedMutex&) = delete;
    CTimedMutex& operator=(const CTimedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // Waits at most the given time; a wait of zero or less only tries.
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& tWait)
    {
        return TryLockFor(std::chrono::ceil<std::chrono::nanoseconds>(tWait));
    }
    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& tDeadline)
    {
        return try_lock_for(tDeadline - Clock::now());
    }

private:
    bool TryLockFor(std::chrono::nanoseconds tWait);

    struct SNative;
    std::unique_ptr<SNative> m_pNative;
};

}  // namespace plat
