// The thread of one running broadcast of a transmit mailbox. It runs rounds
// until a round says the broadcast is over or it is stopped; between two
// rounds it waits the round's interval, and a stop ends the wait at once.
// The stop flag is checked before each round, so after a stop the thread
// sends nothing more than the round already under way.
//
// Stopping may happen on any thread (the delivery thread releasing a
// mailbox among them); joining happens only on an application's thread,
// never with the wrapper's table lock held. It runs on a platform thread,
// whose join waits for the end of its body and not for the system's end of
// the thread: the library's unload joins broadcasts, and on Windows it runs
// under the loader lock, which an ending thread needs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/Thread.h"

class CBroadcastThread {
public:
    // One round: sends the next message unless the broadcast is over. ulSent
    // counts the rounds that sent before. Answers false when it sent nothing
    // (the thread ends); else *pbMore says whether another round follows
    // after *pulIntervalMs.
    using FnRound =
        std::function<bool(const CBroadcastThread& self, uint32_t ulSent, bool* pbMore, uint32_t* pulIntervalMs)>;

    explicit CBroadcastThread(FnRound fnRound);
    ~CBroadcastThread();  // stops and joins
    CBroadcastThread(const CBroadcastThread&) = delete;
    CBroadcastThread& operator=(const CBroadcastThread&) = delete;

    void Start();
    // Sets the stop flag and wakes the wait; does not wait for the thread.
    void RequestStop();
    bool StopRequested() const { return m_bStop.load(); }
    // Waits for the thread to end (after a stop: at most the round under
    // way). Never on the thread itself.
    void Join();
    // True once the thread has left its last round (or never started).
    bool HasEnded() const { return m_bEnded.load(); }

private:
    void Run();
    // Waits ulIntervalMs or until a stop; false when stopped.
    bool WaitInterval(uint32_t ulIntervalMs);

    FnRound m_fnRound;
    std::mutex m_waitLock;
    std::condition_variable m_cvWake;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bEnded{true};
    plat::CThread m_thread;
};
