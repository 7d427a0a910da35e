// The server's side of the local-server activation (see LocalServer.h): it
// publishes where it serves the class, gives each client that connects an
// object of its own, runs the client's calls on that object, and ends once
// its last client has gone.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Event.h"
#include "platform/Socket.h"

namespace plat {

// One object of the served class, one per client. Calls of one client come
// one after the other; calls of different clients at the same time.
class ILocalServerObject {
public:
    virtual ~ILocalServerObject() = default;
    // Runs the method with the dispatch id; answers its result
    // (kLsMemberNotFound for an id the object does not know).
    virtual int32_t Invoke(uint32_t ulDispId) = 0;
};

class CLocalServerHost {
public:
    // Makes the object of a new client; null refuses the client.
    using FnCreateObject = std::function<std::unique_ptr<ILocalServerObject>()>;

    CLocalServerHost(const std::string& strClsid, const std::string& strIid, FnCreateObject fnCreate);
    ~CLocalServerHost();
    CLocalServerHost(const CLocalServerHost&) = delete;
    CLocalServerHost& operator=(const CLocalServerHost&) = delete;

    // Publishes the class and serves it until its last client has gone, or
    // until no client has come within ulIdleMs of the start (kInfinite: no
    // limit), or until End. Answers false when it could not serve at all.
    bool Run(uint32_t ulIdleMs);
    // Makes Run end soon, dropping the clients; any thread may call it.
    void End();
    // The port served while Run runs.
    uint16_t Port() const;

private:
    struct SConnection {
        std::unique_ptr<CTcpSocket> pSocket;
        std::thread thread;
        bool bDone = false;
    };

    void Serve(SConnection* pConnection);
    void ReapConnections(bool bAll);

    std::string m_strClsid;
    std::string m_strIid;
    FnCreateObject m_fnCreate;
    CTcpSocket m_listener;

    mutable std::mutex m_lock;
    std::list<SConnection> m_connections;  // guarded by m_lock
    uint32_t m_ulObjects = 0;              // objects handed out and not yet released
    bool m_bHadClient = false;             // an object was handed out
    bool m_bEnding = false;                // no new client is taken
    bool m_bEndRequested = false;
};

}  // namespace plat
