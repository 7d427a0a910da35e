// Threads with a cooperative stop and a bounded join. There is no safe way to
// terminate a thread: a thread that does not end within the join's time-out is
// detached and recorded as abandoned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

enum class ThreadPriority { Normal, Highest };

class CThread {
public:
    using Body = std::function<void(CThread& self)>;

    CThread() = default;
    ~CThread();  // requests a stop and joins for at most 5000 ms
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Priority and stack size are best effort (0: the default stack).
    bool Start(Body body, ThreadPriority ePriority = ThreadPriority::Normal, size_t nStackSize = 0);
    void RequestStop();
    bool StopRequested() const;
    const std::atomic<bool>& StopFlag() const;
    // True when the thread ended (or never ran) within ulTimeoutMs; false
    // when it was abandoned. Joining from the thread itself answers false.
    bool Join(uint32_t ulTimeoutMs);
    bool IsRunning() const;
    bool IsAbandoned() const;
    // Threads abandoned by any CThread of this process so far.
    static uint32_t AbandonedCount();

    struct State;  // shared with the running thread
    // Runs the body on the new thread and marks it finished; the backend's
    // thread start routine calls it.
    static void RunOnThread(const std::shared_ptr<State>& pState);

private:
    std::shared_ptr<State> m_pState;
    bool m_bView = false;  // the running thread's own view: never joins
};

}  // namespace plat
