// The system's threads of CThread on the C runtime's thread start (Win32).
#include <process.h>

#include "platform/ThreadState.h"

namespace plat {

namespace {

struct SStartBlock {
    std::shared_ptr<CThread::State> pState;
};

unsigned __stdcall ThreadStart(void* pArg)
{
    std::unique_ptr<SStartBlock> pBlock(static_cast<SStartBlock*>(pArg));
    const std::shared_ptr<CThread::State> pState = pBlock->pState;
    pBlock.reset();
    CThread::RunOnThread(pState);
    return 0;
}

}  // namespace

bool StartNativeThread(const std::shared_ptr<CThread::State>& pState, ThreadPriority ePriority, size_t nStackSize)
{
    // The stack size is what the thread commits at first; it may grow to the
    // module's default reservation. The thread starts suspended, so that its
    // handle and id are recorded before anything looks at them.
    auto* pBlock = new SStartBlock{pState};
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
