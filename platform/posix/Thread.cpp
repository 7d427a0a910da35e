// The system's threads of CThread on pthreads.
#include <pthread.h>
#include <sched.h>

#include "platform/ThreadState.h"

namespace plat {

namespace {

// The smallest stack handed to a thread that asks for one. A Windows thread
// only commits the size it asks for and may grow to the default reservation,
// so a small request must not become a hard limit here.
constexpr size_t kMinStackSize = 1024 * 1024;

struct SStartBlock {
    std::shared_ptr<CThread::State> pState;
};

void* ThreadStart(void* pArg)
{
    std::unique_ptr<SStartBlock> pBlock(static_cast<SStartBlock*>(pArg));
    const std::shared_ptr<CThread::State> pState = pBlock->pState;
    pBlock.reset();
    CThread::RunOnThread(pState);
    return nullptr;
}

}  // namespace

bool StartNativeThread(const std::shared_ptr<CThread::State>& pState, ThreadPriority ePriority, size_t nStackSize)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    if (nStackSize != 0) {
        size_t nSize = nStackSize < kMinStackSize ? kMinStackSize : nStackSize;
        pthread_attr_setstacksize(&attr, nSize);
    }
    auto* pBlock = new SStartBlock{pState};
    const int iRc = pthread_create(&pState->native.thread, &attr, &ThreadStart, pBlock);
    pthread_attr_destroy(&attr);
    if (iRc != 0) {
        delete pBlock;
        return false;
    }
    if (ePriority == ThreadPriority::Highest) {
        // Needs privileges on most systems; the thread runs anyway.
        int iPolicy = 0;
        sched_param param{};
        if (pthread_getschedparam(pState->native.thread, &iPolicy, &param) == 0) {
            const int iMax = sched_get_priority_max(iPolicy);
            if (iMax > param.sched_priority) {
                param.sched_priority = iMax;
                (void)pthread_setschedparam(pState->native.thread, iPolicy, &param);
            }
        }
    }
    return true;
}

bool IsCurrentNativeThread(const SThreadNative& native)
{
    return pthread_equal(native.thread, pthread_self()) != 0;
}

void ReleaseNativeThread(SThreadNative& native)
{
    pthread_detach(native.thread);
}

void CollectNativeThread(SThreadNative& native)
{
    pthread_join(native.thread, nullptr);  // it is past its body: returns at once
}

bool NativeThreadEndedEarly(const SThreadNative& /*native*/)
{
    return false;  // a thread of the process is never ended alone
}

}  // namespace plat
