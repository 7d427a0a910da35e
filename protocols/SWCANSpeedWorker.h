// CSWCANSpeedWorker: the speed-change worker of a single-wire channel, and
// the detector of the diagnostic requests that move a single-wire network to
// high speed for programming and back. Both single-wire channel classes of
// both libraries use it.
//
// The receive callback only hands a record to Inspect (or notes a switch
// with Request) and wakes the worker; the worker, a thread the channel owns,
// waits a millisecond and then runs the channel's switch on its own thread,
// so that the callback never waits for the adapter.
//
// A channel has at most one worker, started by the first request. Requests
// that come while a switch waits merge with it: high speed wins over normal
// speed, and both are cleared when the switch has run. Stop ends the worker
// and waits for it (a switch under way finishes first; a switch that waits
// for a lock sees IsStopping and gives up, so that a caller holding that
// lock may stop the worker); no request starts it again until Allow. The
// channel stops it before it disconnects and before it is freed, as the
// switch calls into the channel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "common/J2534Defs.h"
#include "platform/Thread.h"

// What a record on the bus asks of the bus speed: the start of programming
// mode (first step), the switch to high speed (second step), or the return
// to normal speed. bISO15765: a whole ISO 15765 message (the payload after
// the identifier and extended address), else a raw single-wire CAN frame
// (a single frame: its length byte first). Only 11-bit records count.
enum class ESWSpeedRequest { None, ProgrammingMode, HighSpeed, NormalSpeed };
ESWSpeedRequest FindSWSpeedRequest(const PASSTHRU_MSG& stMsg, bool bISO15765);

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
    // The detector: the start of programming mode is noted; its second step
    // after it requests high speed, the return to normal speed requests
    // normal speed.
    void Inspect(const PASSTHRU_MSG& stMsg, bool bISO15765);
    // Ends the worker and waits for it; requests are ignored until Allow.
    void Stop();
    // Takes requests again, with no step of programming mode seen.
    void Allow();
    // True from Stop until Allow.
    bool IsStopping() const;
    // A channel's disconnect (fnDisconnect, answering its status) with the
    // worker stopped first; requests are taken again when the channel stays
    // connected (bConnected read after the disconnect).
    template <typename TFnDisconnect>
    uint32_t DisconnectStopped(TFnDisconnect fnDisconnect, const bool& bConnected)
    {
        Stop();
        const uint32_t ulResult = fnDisconnect();
        if (bConnected) {
            Allow();
        }
        return ulResult;
    }

private:
    void Run();
    void RequestLocked(bool bHighSpeed);

    CSwitch m_fnSwitch;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bHSRequest;        // under m_mutex: a switch to high speed waits
    bool m_bNSRequest;        // under m_mutex: a switch to normal speed waits
    bool m_bProgrammingMode;  // under m_mutex: the first step of programming mode was seen
    bool m_bAllowed;          // under m_mutex
    bool m_bStop;             // under m_mutex
    bool m_bStarted;          // under m_mutex
    plat::CThread m_thread;
};
