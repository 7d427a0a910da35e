// The client's side of a local-server object (see LocalServer.h): Create
// finds the server of the class, starting the registered program when no
// process serves the class yet, and connects to it; each connection is one
// object of the server, which lives until Release. Every wait is bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Socket.h"

namespace plat {

class CLocalServerProxy {
public:
    // How long one attempt to reach a published server may take.
    static constexpr uint32_t kConnectWaitMs = 2000;

    CLocalServerProxy() = default;
    ~CLocalServerProxy();  // releases the object
    CLocalServerProxy(const CLocalServerProxy&) = delete;
    CLocalServerProxy& operator=(const CLocalServerProxy&) = delete;

    // Creates the object of the class, asking for the interface; waits at
    // most ulTimeoutMs in all. kLsOk, kLsClassNotRegistered (no server runs
    // and none is registered), kLsServerExecFailure (the program did not
    // start, or did not serve in time), kLsNoInterface, or kLsTimeout (another
    // client's activation of the class did not end in time).
    int32_t Create(const std::string& strClsid, const std::string& strIid, uint32_t ulTimeoutMs);
    // Calls a method of the object by dispatch id; waits at most ulTimeoutMs
    // for its answer. A call that fails on the connection (kLsDisconnected,
    // kLsTimeout) releases the object.
    int32_t Invoke(uint32_t ulDispId, uint32_t ulTimeoutMs);
    void Release();
    bool IsValid() const;
    // The process id of the server reached; 0 while no object is held.
    uint32_t ServerProcessId() const;

private:
    // Connects to a published server and asks for the object.
    int32_t Attach(uint16_t usPort, const std::string& strClsid, const std::string& strIid, uint32_t ulTimeoutMs);

    mutable std::mutex m_lock;
    std::unique_ptr<CTcpSocket> m_pSocket;
    uint32_t m_ulServerProcessId = 0;
};

}  // namespace plat
