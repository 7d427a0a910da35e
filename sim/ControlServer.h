// The adapter's local router: serves the control channel (discovery, open and
// close of adapter ports) on 127.0.0.1, one thread per connection; any number
// of connections, one after the other or at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Socket.h"
#include "platform/Thread.h"

namespace kvxsim {

class CHostLink;
class CSimCore;

class CControlServer {
public:
    explicit CControlServer(CSimCore& core);
    ~CControlServer();  // Stop()
    CControlServer(const CControlServer&) = delete;
    CControlServer& operator=(const CControlServer&) = delete;

    bool Start(uint16_t usPort);
    void Stop();
    uint16_t Port() const { return m_usPort; }
    void DropConnections();

private:
    struct SConnection {
        std::shared_ptr<CHostLink> pLink;
        plat::CThread thread;
        std::atomic<bool> bDone{false};
        // The adapter port opened on this connection.
        bool bOpened = false;
        size_t nAdapter = 0;
        uint32_t ulSessionSerial = 0;
    };

    void AcceptLoop();
    void Serve(SConnection& conn);
    void HandleFrame(SConnection& conn, const std::vector<uint8_t>& vFrame);
    std::vector<uint8_t> Discover(const std::vector<uint8_t>& vPayload) const;
    std::vector<uint8_t> OpenPort(SConnection& conn, const std::vector<uint8_t>& vPayload);
    void ClosePort(SConnection& conn, bool bLetHostFinish = false);
    void ReapFinished(bool bAll);

    CSimCore& m_core;
    plat::CTcpSocket m_listener;
    uint16_t m_usPort = 0;
    plat::CThread m_acceptThread;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::list<std::unique_ptr<SConnection>> m_lstConnections;
};

}  // namespace kvxsim
