// The system's threads of CThread on the C runtime's thread start (Win32).
#include <process.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/ThreadState.h"

namespace plat {

namespace {

// Set by the new thread as its first step: by then the loader has let it in
// (its attach notifications ran under the loader lock).
struct SStartSignal {
    std::mutex mutex;
    std::condition_variable cond;
    bool bRunning = false;
};

struct SStartBlock {
    std::shared_ptr<CThread::State> pState;
    std::shared_ptr<SStartSignal> pSignal;
};

// How long a start waits for its thread to run. A thread started while the
// loader lock is held (from a library's load) runs only after it, so the
// wait is bounded.
constexpr uint32_t kRunWaitMs = 5000;

unsigned __stdcall ThreadStart(void* pArg)
{
    std::unique_ptr<SStartBlock> pBlock(static_cast<SStartBlock*>(pArg));
    const std::shared_ptr<CThread::State> pState = pBlock->pState;
    const std::shared_ptr<SStartSignal> pSignal = pBlock->pSignal;
    pBlock.reset();
    {
        std::lock_guard<std::mutex> lock(pSignal->mutex);
        pSignal->bRunning = true;
    }
    pSignal->cond.notify_all();
    CThread::RunOnThread(pState);
    return 0;
}

}  // namespace

bool StartNativeThread(const std::shared_ptr<CThread::State>& pState, ThreadPriority ePriority, size_t nStackSize)
{
    // The stack size is what the thread commits at first; it may grow to the
    // module's default reservation. The thread starts suspended, so that its
    // handle and id are recorded before anything looks at them.
    //
    // The start returns once the thread runs. A new thread first needs the
    // loader lock; a library unloaded before that (its unload holds the lock,
    // so the stop and join of the thread cannot see it end) would be gone
    // when the thread enters it.
    auto pSignal = std::make_shared<SStartSignal>();
    auto* pBlock = new SStartBlock{pState, pSignal};
    unsigned uThreadId = 0;
    const uintptr_t uHandle =
        _beginthreadex(nullptr, static_cast<unsigned>(nStackSize), &ThreadStart, pBlock, CREATE_SUSPENDED, &uThreadId);
    if (uHandle == 0) {
        delete pBlock;
        return false;
    }
    pState->native.hThread = reinterpret_cast<HANDLE>(uHandle);
    pState->native.dwThreadId = uThreadId;
    if (ePriority == ThreadPriority::Highest) {
        SetThreadPriority(pState->native.hThread, THREAD_PRIORITY_HIGHEST);
    }
    ResumeThread(pState->native.hThread);
    std::unique_lock<std::mutex> lock(pSignal->mutex);
    pSignal->cond.wait_for(lock, std::chrono::milliseconds(kRunWaitMs), [&pSignal] { return pSignal->bRunning; });
    return true;
}

bool IsCurrentNativeThread(const SThreadNative& native)
{
    return native.dwThreadId == GetCurrentThreadId();
}

void ReleaseNativeThread(SThreadNative& native)
{
    if (native.hThread != nullptr) {
        CloseHandle(native.hThread);
        native.hThread = nullptr;
    }
}

bool NativeThreadEndedEarly(const SThreadNative& native)
{
    return native.hThread != nullptr && WaitForSingleObject(native.hThread, 0) == WAIT_OBJECT_0;
}

void CollectNativeThread(SThreadNative& native)
{
    if (native.hThread == nullptr) {
        return;
    }
    // The thread is past the last of our code it runs; its exit only needs
    // the loader lock. A short bounded wait lets it go before its module may
    // be unloaded, and still returns when the caller holds the loader lock
    // (a join during a library's unload), where the exit cannot go on.
    const DWORD kExitWaitMs = 100;
    WaitForSingleObject(native.hThread, kExitWaitMs);
    ReleaseNativeThread(native);
}

}  // namespace plat
