// The server's side of the local-server activation (see LocalServer.h): it
// makes the class reachable, gives each client that creates the object an
// object of its own, runs the client's calls on that object, and ends once
// its last client has gone.
//
// Backends: COM on Windows (the class object is registered for local-server
// activation and each object is served through its dual interface), a
// loopback connection per client elsewhere. Both publish the server's
// process id in the class record while they serve (LocalServerSystem.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
    // On return no client reaches the class through this host any more, and
    // the objects that clients released are gone.
    bool Run(uint32_t ulIdleMs);
    // Makes Run end soon, dropping the clients; any thread may call it.
    void End();

private:
    struct SState;  // the backend's own
    std::shared_ptr<SState> m_pState;
};

}  // namespace plat
