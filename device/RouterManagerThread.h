// The router-manager thread, one per process, shared by every device
// object: it creates the router-manager object, calls its Start, reports
// that it started, and keeps the object until it is asked to stop.
//
// Used only by calls that hold the API mutex (device open and discovery, the
// device destructor); the process-wide state has no lock of its own beyond
// what keeps the thread and its caller apart.
#pragma once

#include <cstdint>

class CRouterManagerThread {
public:
    // How long a start waits for the thread to report.
    static constexpr uint32_t kStartWaitMs = 1000;
    // How long a stop waits for the thread to end. The thread sees the stop
    // only once the object's Start has returned.
    static constexpr uint32_t kStopWaitMs = 25000;

    // True when the thread runs already, or was created and reported within
    // kStartWaitMs; false otherwise (the thread then goes on).
    static bool Start();
    // Signals the thread's stop and waits (bounded) for it to end; false
    // when no thread was started.
    static bool Stop();
    // True while the process holds the thread.
    static bool IsStarted();
    // Forgets the thread and its events when it has ended, so that a later
    // start creates a new one; a running thread stays held.
    static void ReleaseIfEnded();
    // Stops and forgets everything (end of the process or of a test).
    static void Shutdown();
};
