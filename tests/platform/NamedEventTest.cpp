#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"

using plat::CNamedEvent;

namespace {

// Each test has a namespace of its own, removed afterwards.
class NamedEvents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plat::SetSetting("KVX_IPC_NAMESPACE", UniqueName("plat-test"))); }
    void TearDown() override { CNamedEvent::RemoveNamespace(); }

    std::vector<std::unique_ptr<CNamedEvent>> Open(const std::vector<std::string>& vNames)
    {
        std::vector<std::unique_ptr<CNamedEvent>> v;
        for (const std::string& strName : vNames) {
            v.push_back(std::make_unique<CNamedEvent>(strName));
            EXPECT_TRUE(v.back()->IsValid()) << strName;
        }
        return v;
    }
    static std::vector<CNamedEvent*> Raw(const std::vector<std::unique_ptr<CNamedEvent>>& v)
    {
        std::vector<CNamedEvent*> vRaw;
        for (const auto& p : v) {
            vRaw.push_back(p.get());
        }
        return vRaw;
    }
};

}  // namespace

// Several signalled at once: each wait takes the lowest index and consumes
// only that signal.
TEST_F(NamedEvents, LowestSignalledIndexWinsAndIsConsumedAlone)
{
    auto vEvents = Open({"Global\\Start", "Global\\Stop", "odd name/with:chars", "Last"});
    auto vRaw = Raw(vEvents);
    vEvents[3]->Set();
    vEvents[1]->Set();
    vEvents[1]->Set();  // auto-reset: a second Set adds nothing
    vEvents[2]->Set();
    const int aiExpected[] = {1, 2, 3, CNamedEvent::kWaitTimeout};
    for (int iExpected : aiExpected) {
        EXPECT_EQ(CNamedEvent::WaitAny(vRaw.data(), vRaw.size(), 0, nullptr), iExpected);
    }
    vEvents[0]->Set();
    vEvents[0]->Reset();
    EXPECT_EQ(CNamedEvent::WaitAny(vRaw.data(), vRaw.size(), 20, nullptr), CNamedEvent::kWaitTimeout);
}

// Two handles of one name are one event; a handle of another namespace is
// another event.
TEST_F(NamedEvents, SameNameSharesSignalOtherNamespaceDoesNot)
{
    CNamedEvent a("Shared");
    CNamedEvent b("Shared");
    ASSERT_TRUE(plat::SetSetting("KVX_IPC_NAMESPACE", UniqueName("plat-test-other")));
    CNamedEvent other("Shared");
    ASSERT_TRUE(plat::SetSetting("KVX_IPC_NAMESPACE", UniqueName("plat-test")));

    CNamedEvent* apB[] = {&b};
    CNamedEvent* apOther[] = {&other};
    a.Set();
    EXPECT_EQ(CNamedEvent::WaitAny(apOther, 1, 0, nullptr), CNamedEvent::kWaitTimeout);
    EXPECT_EQ(CNamedEvent::WaitAny(apB, 1, 0, nullptr), 0);
    EXPECT_EQ(CNamedEvent::WaitAny(apB, 1, 0, nullptr), CNamedEvent::kWaitTimeout);

    ASSERT_TRUE(plat::SetSetting("KVX_IPC_NAMESPACE", UniqueName("plat-test-other")));
    CNamedEvent::RemoveNamespace();
}

TEST_F(NamedEvents, StopFlagEndsAnEndlessWait)
{
    auto vEvents = Open({"A", "B"});
    auto vRaw = Raw(vEvents);
    std::atomic<bool> bStop{false};
    std::atomic<int> iResult{99};
    std::thread waiter([&] { iResult = CNamedEvent::WaitAny(vRaw.data(), vRaw.size(), 0xFFFFFFFFu, &bStop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(iResult.load(), 99);
    bStop = true;
    waiter.join();
    EXPECT_EQ(iResult.load(), CNamedEvent::kWaitStopped);
}

// One signal wakes exactly one of two waiting threads.
TEST_F(NamedEvents, OneSignalOneWaiter)
{
    auto vEvents = Open({"One"});
    auto vRaw = Raw(vEvents);
    std::atomic<bool> bStop{false};
    std::atomic<int> iWoken{0};
    auto waiter = [&] {
        if (CNamedEvent::WaitAny(vRaw.data(), 1, 3000, &bStop) == 0) {
            ++iWoken;
        }
    };
    std::thread t1(waiter);
    std::thread t2(waiter);
    vEvents[0]->Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bStop = true;
    t1.join();
    t2.join();
    EXPECT_EQ(iWoken.load(), 1);
}

// The recorder's part played by another process: the events it sets arrive,
// in index order.
TEST_F(NamedEvents, SignalsFromAnotherProcess)
{
    auto vEvents = Open({"OrvaneStart", "OrvaneStop", "OrvaneClose"});
    auto vRaw = Raw(vEvents);
    plat::SProcessResult r = plat::RunProcess({KVX_SIGNAL_EVENT_PATH, "OrvaneClose", "OrvaneStart"}, 10000);
    ASSERT_TRUE(r.bStarted);
    ASSERT_EQ(r.iExitCode, 0) << r.strOutput;
    EXPECT_EQ(CNamedEvent::WaitAny(vRaw.data(), vRaw.size(), 5000, nullptr), 0);
    EXPECT_EQ(CNamedEvent::WaitAny(vRaw.data(), vRaw.size(), 5000, nullptr), 2);
    EXPECT_EQ(CNamedEvent::WaitAny(vRaw.data(), vRaw.size(), 0, nullptr), CNamedEvent::kWaitTimeout);

    // A waiter already asleep is woken by the other process.
    std::atomic<int> iResult{99};
    std::thread waiter([&] { iResult = CNamedEvent::WaitAny(vRaw.data(), vRaw.size(), 10000, nullptr); });
    r = plat::RunProcess({KVX_SIGNAL_EVENT_PATH, "OrvaneStop"}, 10000);
    waiter.join();
    EXPECT_EQ(iResult.load(), 1);
}

namespace {

// Linux keeps the events as files of the namespace, which the tests list;
// Windows keeps them as kernel objects that no file shows.
#if defined(_WIN32)
const bool kObjectsAreFiles = false;
#else
const bool kObjectsAreFiles = true;
#endif

// The names among vNames whose events live, seen through the events alone
// (on every system): the tests set each event they open, so an event that
// lived on still holds its signal, while a name whose event went opens a
// new one, not signalled. The signal found is given back.
std::vector<std::string> LivingEvents(const std::vector<std::string>& vNames)
{
    std::vector<std::string> vDistinct = vNames;
    std::sort(vDistinct.begin(), vDistinct.end());
    vDistinct.erase(std::unique(vDistinct.begin(), vDistinct.end()), vDistinct.end());
    std::vector<std::string> vLiving;
    for (const std::string& strName : vDistinct) {
        CNamedEvent probe(strName);
        CNamedEvent* apProbe[] = {&probe};
        if (CNamedEvent::WaitAny(apProbe, 1, 0, nullptr) == 0) {
            vLiving.push_back(strName);
            probe.Set();
        }
    }
    return vLiving;
}

// The event names among the objects of a namespace ("e.<name>").
std::vector<std::string> EventNames(const std::vector<std::string>& vObjects)
{
    std::vector<std::string> vNames;
    for (const std::string& strObject : vObjects) {
        if (strObject.compare(0, 2, "e.") == 0) {
            vNames.push_back(strObject.substr(2));
        }
    }
    return vNames;
}

// The objects that the current namespace keeps in the system.
std::vector<std::string> NamespaceObjects()
{
    const std::string strStart = "kvx." + UniqueName("plat-test") + ".";
    std::vector<std::string> vNames;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string strFile = entry.path().filename().string();
        if (strFile.compare(0, strStart.size(), strStart) == 0) {
            vNames.push_back(strFile.substr(strStart.size()));
        }
    }
    std::sort(vNames.begin(), vNames.end());
    return vNames;
}

}  // namespace

// An event lives while any handle is open and goes with the last one, as a
// Windows event does; nothing of the namespace is left once all are closed.
TEST_F(NamedEvents, ObjectsGoWithTheLastHandle)
{
    struct SCase {
        const char* pszWhat;
        std::vector<std::string> vOpen;  // handles opened, in order
        size_t nClose;                   // the first nClose of them closed again
        std::vector<std::string> vLeft;  // objects of the namespace left
    };
    const SCase aCases[] = {
        {"one handle closed", {"A"}, 1, {}},
        {"one of two handles of one name", {"A", "A"}, 1, {"e.A", "~gen"}},
        {"the only handle of one of two names", {"A", "B"}, 1, {"e.B", "~gen"}},
        {"all of three handles", {"A", "B", "A"}, 3, {}},
    };
    for (const SCase& c : aCases) {
        auto vEvents = Open(c.vOpen);
        for (const auto& pEvent : vEvents) {
            pEvent->Set();
        }
        for (size_t i = 0; i < c.nClose; ++i) {
            vEvents[i].reset();
        }
        if (kObjectsAreFiles) {
            EXPECT_EQ(NamespaceObjects(), c.vLeft) << c.pszWhat;
        }
        EXPECT_EQ(LivingEvents(c.vOpen), EventNames(c.vLeft)) << c.pszWhat;
        vEvents.clear();
        if (kObjectsAreFiles) {
            EXPECT_TRUE(NamespaceObjects().empty()) << c.pszWhat;
        }
        EXPECT_TRUE(LivingEvents(c.vOpen).empty()) << c.pszWhat;
    }

    // A handle that stays open keeps the signal for a handle opened later.
    auto vFirst = Open({"Kept"});
    vFirst[0]->Set();
    auto vSecond = Open({"Kept"});
    vFirst.clear();
    auto vRaw = Raw(vSecond);
    EXPECT_EQ(CNamedEvent::WaitAny(vRaw.data(), 1, 0, nullptr), 0);
}

// A process killed while it holds events: its events read as new events (not
// signalled) once opened alone. Windows closes its handles at once; on Linux
// it leaves their objects, which go with the next handle closed in the
// namespace.
TEST_F(NamedEvents, ObjectsOfAKilledProcessAreReclaimed)
{
    auto vReady = Open({"Ready"});
    auto vReadyRaw = Raw(vReady);
    plat::CChildProcess holder;
    ASSERT_TRUE(holder.Start({KVX_SIGNAL_EVENT_PATH, "--hold", "Orphan", "Reopened", "Ready"}));
    ASSERT_EQ(CNamedEvent::WaitAny(vReadyRaw.data(), 1, 10000, nullptr), 0) << "the holder never signalled";
    {
        auto vWhileHeld = Open({"Orphan"});
        auto vRaw = Raw(vWhileHeld);
        EXPECT_EQ(CNamedEvent::WaitAny(vRaw.data(), 1, 0, nullptr), 0) << "held by the helper: still signalled";
        vWhileHeld[0]->Set();
    }
    holder.Stop(0);  // killed: none of its handles is closed by itself
    if (kObjectsAreFiles) {
        EXPECT_EQ(NamespaceObjects(), (std::vector<std::string>{"e.Orphan", "e.Ready", "e.Reopened", "~gen"}));
    }

    auto vReopened = Open({"Reopened"});
    auto vRaw = Raw(vReopened);
    EXPECT_EQ(CNamedEvent::WaitAny(vRaw.data(), 1, 0, nullptr), CNamedEvent::kWaitTimeout)
        << "its last holder is gone: a new event";
    EXPECT_TRUE(LivingEvents({"Orphan"}).empty()) << "set while held, gone with its holder";
    vReady.clear();
    if (kObjectsAreFiles) {
        EXPECT_EQ(NamespaceObjects(), (std::vector<std::string>{"e.Reopened", "~gen"}));
    }
    vReopened.clear();
    if (kObjectsAreFiles) {
        EXPECT_TRUE(NamespaceObjects().empty());
    }
    EXPECT_TRUE(LivingEvents({"Ready", "Reopened"}).empty());
}
