// A vehicle network of a test's own: the test process moves into a private
// network namespace, where a virtual interface pair stands for the adapter's
// USB network interface (kAdapterInterface, the PC side) and the vehicle
// (kPeerInterface). The peer end lives in a second namespace, held by a
// thread of its own that plays a vehicle-side node: a TCP echo server and a
// UDP echo on kPeerPort of kPeerIpv4 and kPeerIpv6, and whatever the test
// asks it to run there (RunOnPeer).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/NetInterface.h"
#include "platform/NetNamespace.h"
#include "platform/NetSocket.h"
#include "platform/Process.h"

namespace ethtest {

inline constexpr const char* kAdapterInterface = "kvxeth0";
inline constexpr const char* kPeerInterface = "kvxpeer0";
inline constexpr const char* kAdapterIpv4 = "10.77.0.1";
inline constexpr const char* kPeerIpv4 = "10.77.0.2";
inline constexpr const char* kAdapterIpv6 = "fd77::1";
inline constexpr const char* kPeerIpv6 = "fd77::2";
inline constexpr uint16_t kPeerPort = 13400;
inline constexpr uint32_t kWaitMs = 10000;

inline bool RunIpTool(std::vector<std::string> vArgs)
{
    for (const char* pszPath : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (std::ifstream(pszPath).good()) {
            vArgs.insert(vArgs.begin(), pszPath);
            const plat::SProcessResult result = plat::RunProcess(vArgs, kWaitMs);
            return result.bStarted && !result.bTimedOut && result.iExitCode == 0;
        }
    }
    return false;
}

// IPv6 addresses usable at once (no duplicate-address detection) on an interface.
inline void SkipAddressDetection(const std::string& strInterface)
{
    std::ofstream("/proc/sys/net/ipv6/conf/" + strInterface + "/accept_dad") << "0\n";
}

template <typename Pred>
bool WaitFor(Pred pred, uint32_t ulWaitMs = kWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulWaitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class CEthernetTestNet {
public:
    CEthernetTestNet() = default;
    CEthernetTestNet(const CEthernetTestNet&) = delete;
    CEthernetTestNet& operator=(const CEthernetTestNet&) = delete;
    ~CEthernetTestNet()
    {
        m_bStop = true;
        if (m_peer.joinable()) {
            m_peer.join();
        }
    }

    // Builds the network; empty on success, else why the system refused (the
    // test then skips). The adapter's interface is up without an address.
    std::string Start()
    {
        std::string strError;
        if (!plat::EnterPrivateNetNamespace(&strError)) {
            return "no private network namespace: " + strError;
        }
        if (!RunIpTool({"link", "set", "dev", "lo", "up"}) ||
            !RunIpTool({"link", "add", kAdapterInterface, "type", "veth", "peer", "name", kPeerInterface})) {
            return "no virtual interface pair (ip link add ... type veth)";
        }
        SkipAddressDetection(kAdapterInterface);
        m_peer = std::thread([this] { PeerThread(); });
        if (!WaitFor([this] { return m_iPeerState.load() != 0; })) {
            return "the peer thread did not start";
        }
        if (m_iPeerState.load() < 0) {
            return "no second network namespace for the peer";
        }
        if (!RunIpTool({"link", "set", "dev", kPeerInterface, "netns", std::to_string(m_ulPeerThreadId)})) {
            return "the peer's interface could not be moved";
        }
        m_bMoved = true;
        if (!WaitFor([this] { return m_iPeerState.load() == 2; })) {
            return "the peer did not come up";
        }
        if (!RunIpTool({"link", "set", "dev", kAdapterInterface, "up"})) {
            return "the adapter's interface did not come up";
        }
        return std::string();
    }

    // Runs fn on the peer's thread (in its namespace) and waits for it.
    bool RunOnPeer(const std::function<void()>& fn, uint32_t ulWaitMs = kWaitMs)
    {
        auto pDone = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_tasks.push_back([fn, pDone] {
                fn();
                *pDone = true;
            });
        }
        return WaitFor([pDone] { return pDone->load(); }, ulWaitMs);
    }

    // Takes the vehicle side's end down or up: the adapter's interface loses
    // or regains its carrier.
    bool SetPeerLink(bool bUp)
    {
        bool bDone = false;
        return RunOnPeer([&] {
                   bDone = RunIpTool({"link", "set", "dev", kPeerInterface, bUp ? "up" : "down"});
               }) &&
               bDone;
    }

    // Bytes the peer's echo servers received so far.
    size_t EchoedBytes() const { return m_nEchoed.load(); }

private:
    void PeerThread()
    {
        std::string strError;
        if (!plat::EnterPrivateNetNamespace(&strError)) {
            m_iPeerState = -1;
            return;
        }
        m_ulPeerThreadId = plat::CurrentThreadSystemId();
        m_iPeerState = 1;
        if (!WaitFor([this] { return m_bMoved.load() || m_bStop.load(); })) {
            return;
        }
        plat::SNET_INTERFACE stInterface;
        WaitFor([&] { return plat::FindNetInterface(kPeerInterface, stInterface) || m_bStop.load(); });
        SkipAddressDetection(kPeerInterface);
        uint8_t aucAddress[4] = {};
        const uint8_t aucMask[4] = {255, 255, 255, 0};
        const uint8_t aucGateway[4] = {};
        plat::ParseNetAddress(kPeerIpv4, false, aucAddress);
        plat::SetNetIpv4Static(kPeerInterface, aucAddress, aucMask, aucGateway);
        uint8_t aucAddress6[16] = {};
        plat::ParseNetAddress(kPeerIpv6, true, aucAddress6);
        plat::AddNetIpv6Address(kPeerInterface, aucAddress6, 64);
        RunIpTool({"link", "set", "dev", "lo", "up"});
        plat::SetNetInterfaceEnabled(kPeerInterface, true);

        plat::CNetSocket listener;
        plat::CNetSocket udp;
        listener.Open(true, false);
        listener.SetReuseAddress();
        listener.Bind("", kPeerPort);  // IPv6 any, dual-stack: both families
        listener.Listen();
        udp.Open(true, true);
        udp.Bind("", kPeerPort);
        plat::CNetSocket connection;
        m_iPeerState = 2;
        uint8_t aucBuffer[2048];
        while (!m_bStop) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (!m_tasks.empty()) {
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                }
            }
            if (task) {
                task();
                continue;
            }
            if (!connection.IsOpen()) {
                listener.Accept(connection, 10);
            } else {
                const int iRead = connection.Receive(aucBuffer, sizeof(aucBuffer), 10);
                if (iRead > 0) {
                    m_nEchoed += static_cast<size_t>(iRead);
                    connection.Send(aucBuffer, static_cast<size_t>(iRead));
                } else if (iRead != plat::CNetSocket::kReceiveTimeout) {
                    connection.Close();
                }
            }
            std::string strFrom;
            uint16_t usFrom = 0;
            const int iDatagram = udp.ReceiveFrom(aucBuffer, sizeof(aucBuffer), 0, &strFrom, &usFrom);
            if (iDatagram > 0) {
                m_nEchoed += static_cast<size_t>(iDatagram);
                udp.SendTo(aucBuffer, static_cast<size_t>(iDatagram), strFrom, usFrom);
            }
        }
    }

    std::thread m_peer;
    std::atomic<int> m_iPeerState{0};  // 0 starting, 1 in its namespace, 2 serving, -1 refused
    std::atomic<bool> m_bMoved{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<size_t> m_nEchoed{0};
    uint32_t m_ulPeerThreadId = 0;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_tasks;
};

}  // namespace ethtest

// Builds the network in a test's SetUp, or skips the test with the reason.
#define ETH_TEST_NET_START(net)                                            \
    do {                                                                   \
        const std::string strWhyNot = (net).Start();                       \
        if (!strWhyNot.empty()) {                                          \
            GTEST_SKIP() << "vehicle-network test skipped: " << strWhyNot; \
        }                                                                  \
    } while (false)
