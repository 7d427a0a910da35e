// The system's threads of CThread (Win32).
//
// A new thread first goes through the loader, which runs every module's
// thread-attach notifications under the loader lock, and only then runs the
// code it was started for. A module unloaded while one of its new threads
// waits there (the unload holds the lock: a thread started by the module's
// own threads just as it is freed) would be gone when that thread went on
// into it, and its clean-up could not wait for the thread either.
//
// So the thread does not start in this module: its start routine is the
// system's ExitThread, and this module's thread-attach notification (a TLS
// callback, which the loader calls only while the module is loaded) hands it
// the body as an APC, which runs as the thread begins, before that routine.
// The notification and the module's unload both run under the loader lock:
// either the thread was let in before the unload began, and is a running
// thread that the unload stops and joins, or the unload drops it, and it
// ends without running any code of this module.
#include <map>
#include <memory>
#include <mutex>

#include "platform/ThreadState.h"

namespace plat {

namespace {

// The threads this module started that the loader has not let in yet, by
// thread id. Never destroyed: the module's own static objects stop threads
// as they are destroyed, up to the end of its unload.
struct SStartTable {
    std::mutex mutex;
    std::map<DWORD, std::shared_ptr<CThread::State>> mapWaiting;
    bool bUnloading = false;  // no thread is started any more
};

SStartTable& StartTable()
{
    static SStartTable* const s_pTable = new SStartTable();
    return *s_pTable;
}

// A thread that will never run its body counts as finished, so that joins
// return.
void MarkNeverRan(CThread::State& state)
{
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.bFinished = true;
    }
    state.cond.notify_all();
}

void CALLBACK RunLetInThread(ULONG_PTR uArg)
{
    std::unique_ptr<std::shared_ptr<CThread::State>> pHolder(reinterpret_cast<std::shared_ptr<CThread::State>*>(uArg));
    const std::shared_ptr<CThread::State> pState = std::move(*pHolder);
    pHolder.reset();
    CThread::RunOnThread(pState);
}

// The loader lets the current thread in: when this module started it, its
// body is queued to run as soon as the loader is done with it.
void LetIn()
{
    std::shared_ptr<CThread::State> pState;
    {
        SStartTable& table = StartTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        const auto it = table.mapWaiting.find(GetCurrentThreadId());
        if (it == table.mapWaiting.end()) {
            return;
        }
        pState = std::move(it->second);
        table.mapWaiting.erase(it);
    }
    auto* pHolder = new std::shared_ptr<CThread::State>(pState);
    if (QueueUserAPC(&RunLetInThread, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(pHolder)) == 0) {
        delete pHolder;
        MarkNeverRan(*pState);
    }
}

// The module is being unloaded (or the process ends): threads that were
// not let in yet never will be while it is loaded.
void DropWaiting()
{
    std::map<DWORD, std::shared_ptr<CThread::State>> mapDropped;
    {
        SStartTable& table = StartTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        table.bUnloading = true;
        mapDropped.swap(table.mapWaiting);
    }
    for (auto& entry : mapDropped) {
        MarkNeverRan(*entry.second);
    }
}

void NTAPI OnModuleThreadEvent(PVOID /*pModule*/, DWORD dwReason, PVOID /*pReserved*/)
{
    if (dwReason == DLL_THREAD_ATTACH) {
        LetIn();
    } else if (dwReason == DLL_PROCESS_DETACH) {
        DropWaiting();
    }
}

// The system's ExitThread: the start routine of every thread, in a module
// that is never unloaded.
LPTHREAD_START_ROUTINE SystemExitThread()
{
    static const LPTHREAD_START_ROUTINE s_pfn = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "ExitThread")));
    return s_pfn;
}

}  // namespace

// The loader calls the module's TLS callbacks for every thread that starts
// or ends, and at the module's load and unload, before the module's own
// entry point (and so before its static objects are destroyed).
extern "C" {
extern const PIMAGE_TLS_CALLBACK g_pfnKvxThreadEvent;
__attribute__((section(".CRT$XLK"), used)) const PIMAGE_TLS_CALLBACK g_pfnKvxThreadEvent = &OnModuleThreadEvent;
}

bool StartNativeThread(const std::shared_ptr<CThread::State>& pState, ThreadPriority ePriority, size_t nStackSize)
{
    // The stack size is what the thread commits at first; it may grow to the
    // module's default reservation. The thread is created suspended, so that
    // it is known as this module's before the loader can let it in.
    const LPTHREAD_START_ROUTINE pfnStart = SystemExitThread();
    if (pfnStart == nullptr) {
        return false;
    }
    DWORD dwThreadId = 0;
    HANDLE hThread = CreateThread(nullptr, nStackSize, pfnStart, nullptr, CREATE_SUSPENDED, &dwThreadId);
    if (hThread == nullptr) {
        return false;
    }
    bool bStarted = false;
    {
        SStartTable& table = StartTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        if (!table.bUnloading) {
            pState->native.hThread = hThread;
            pState->native.dwThreadId = dwThreadId;
            table.mapWaiting[dwThreadId] = pState;
            bStarted = true;
        }
    }
    if (bStarted && ePriority == ThreadPriority::Highest) {
        SetThreadPriority(hThread, THREAD_PRIORITY_HIGHEST);
    }
    // Refused during the unload, it only runs the system's routine and ends.
    ResumeThread(hThread);
    if (!bStarted) {
        CloseHandle(hThread);
    }
    return bStarted;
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
