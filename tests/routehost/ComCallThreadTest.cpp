// The COM backend's call thread: calls run in order on the thread, and a call
// that outlasts its caller's wait delays the later ones without being lost.
#include <gtest/gtest.h>

#if defined(_WIN32) && defined(KVX_ROUTEHOST_COM)

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/win32/com/ComCallThread.h"

namespace {

TEST(ComCallThread, CallsRunInOrderOnTheThreadAndALateCallIsNotLost)
{
    plat::com::CComCallThread callThread;
    std::mutex lock;
    std::vector<int> vOrder;
    std::thread::id callThreadId;
    auto record = [&](int iCall) {
        std::lock_guard<std::mutex> guard(lock);
        vOrder.push_back(iCall);
        callThreadId = std::this_thread::get_id();
    };

    ASSERT_TRUE(callThread.Call([&] { record(1); }, 5000));
    EXPECT_NE(callThreadId, std::this_thread::get_id());

    // The second call waits for the release event: its caller gives up, the
    // third is queued behind it and runs only once it has returned.
    plat::CEvent release(true, false);
    EXPECT_FALSE(callThread.Call(
        [&] {
            release.Wait(plat::kInfinite);
            record(2);
        },
        50));
    callThread.Post([&] { record(3); });
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(vOrder, std::vector<int>({1}));
    }
    release.Set();
    ASSERT_TRUE(callThread.Call([&] { record(4); }, 5000));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(vOrder, std::vector<int>({1, 2, 3, 4}));
}

}  // namespace

#endif
