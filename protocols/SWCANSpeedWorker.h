// CSWCANSpeedWorker: the speed-change worker of a single-wire channel. The
// receive callback only notes that the bus is to go to high or to normal
// speed and wakes the worker; the worker, a thread the channel owns, waits
// a millisecond and then runs the channel's switch on its own thread, so
// that the callback never waits for the adapter.
//
// A channel has at most one worker, started by the first request. Requests
// that come while a switch waits merge with it: high speed wins over normal
// speed, and both are cleared when the switch has run. Stop ends the worker
// and waits for it (a switch under way finishes first); no request starts it
// again until Allow. The channel stops it before it disconnects and before
// it is freed, as the switch calls into the channel.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/Thread.h"

class CSWCANSpeedWorker {
public:
    // The switch the worker runs: true for high speed.
    using CSwitch = std::function<void(bool bHighSpeed)>;

    explicit CSWCANSpeedWorker(CSwitch fnSwitch);
    ~CSWCANSpeedWorker();
    CSWCANSpeedWorker(const CSWCANSpeedWorker&) = delete;
    CSWCANSpeedWorker& operator=(const CSWCANSpeedWorker&) = delete;

    // Notes a switch and wakes the worker, starting it when it does not run
    // yet; nothing while the worker is stopped.
    void Request(bool bHighSpeed);
    // Ends the worker and waits for it; requests are ignored until Allow.
    void Stop();
    void Allow();

private:
    void Run();

    CSwitch m_fnSwitch;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bHSRequest;  // under m_mutex: a switch to high speed waits
    bool m_bNSRequest;  // under m_mutex: a switch to normal speed waits
    bool m_bAllowed;    // under m_mutex
    bool m_bStop;       // under m_mutex
    bool m_bStarted;    // under m_mutex
    plat::CThread m_thread;
};
