// What the owner of a CThread and its running thread share (internal to the
// platform layer). The backend's own part of it is SThreadNative.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/Thread.h"

#if defined(_WIN32)
#include "platform/win32/ThreadNative.h"
#else
#include "platform/posix/ThreadNative.h"
#endif

namespace plat {

// Shared by the owner and the thread, so that a detached thread can finish
// safely after its owner is gone.
struct CThread::State {
    std::atomic<bool> bStop{false};
    std::mutex mutex;
    std::condition_variable cond;
    bool bFinished = false;
    bool bJoined = false;  // collected, or abandoned
    bool bAbandoned = false;
    SThreadNative native;
    Body body;
};

// What each backend does with the system's thread.
// Starts the thread that runs CThread::RunOnThread(pState); false when the
// system cannot start it. Priority and stack size are best effort.
bool StartNativeThread(const std::shared_ptr<CThread::State>& pState, ThreadPriority ePriority, size_t nStackSize);
bool IsCurrentNativeThread(const SThreadNative& native);
// Lets the system collect the thread whenever it ends (nobody joins it).
void ReleaseNativeThread(SThreadNative& native);
// Collects a thread that is past its body. Its last steps are waited for
// as long as the system allows without risk of a deadlock (on Windows a
// short bounded time: a join during a library's unload holds the loader
// lock, which an ending thread needs).
void CollectNativeThread(SThreadNative& native);
// True when the system thread is gone although it never finished its body:
// ended from outside (on Windows the end of the process ends every other
// thread before the libraries' clean-up runs). Never true here on POSIX.
bool NativeThreadEndedEarly(const SThreadNative& native);

}  // namespace plat
