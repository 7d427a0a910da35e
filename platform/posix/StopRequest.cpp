// The stop request of a serving program: SIGINT and SIGTERM (POSIX).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Event.h"
#include "platform/Process.h"

namespace plat {

namespace {

// The signal that asked this program to end; 0 while none did.
std::atomic<int> g_iStopSignal{0};

static_assert(std::atomic<int>::is_always_lock_free, "written from a signal handler");

extern "C" void OnStopSignal(int iSignal)
{
    int iNone = 0;
    g_iStopSignal.compare_exchange_strong(iNone, iSignal);
}

}  // namespace

bool WatchStopRequest()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

bool WaitForStopRequest(uint32_t ulTimeoutMs)
{
    // A signal handler may do next to nothing: the flag is looked at in short
    // steps.
    const uint32_t kStepMs = 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    for (;;) {
        if (g_iStopSignal.load() != 0) {
            return true;
        }
        uint32_t ulStep = kStepMs;
        if (ulTimeoutMs != kInfinite) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) {
                return false;
            }
            if (static_cast<uint64_t>(left) < ulStep) {
                ulStep = static_cast<uint32_t>(left);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ulStep));
    }
}

std::string StopRequestCause()
{
    const int iSignal = g_iStopSignal.load();
    return iSignal != 0 ? "signal " + std::to_string(iSignal) : std::string();
}

}  // namespace plat
