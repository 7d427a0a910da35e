// The client's side of a local-server object (see LocalServer.h): Create
// finds the server of the class, starting the registered program when no
// process serves the class yet, and reaches the object; each created object
// lives until Release. Every wait is bounded.
//
// Backends: COM on Windows (CoCreateInstance as a local server, calls
// through IDispatch::Invoke, made on a thread of the proxy's own in the
// multithreaded apartment so that the caller's waits stay bounded and its
// own apartment does not matter), a loopback connection elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace plat {

class CLocalServerProxy {
public:
    // How long one attempt to reach a published server may take.
    static constexpr uint32_t kConnectWaitMs = 2000;

    CLocalServerProxy();
    ~CLocalServerProxy();  // releases the object
    CLocalServerProxy(const CLocalServerProxy&) = delete;
    CLocalServerProxy& operator=(const CLocalServerProxy&) = delete;

    // Creates the object of the class, asking for the interface (one that
    // derives from IDispatch); waits at most ulTimeoutMs in all. kLsOk,
    // kLsClassNotRegistered (no server runs and none is registered),
    // kLsServerExecFailure (the program did not start, or did not serve in
    // time), kLsNoInterface, or kLsTimeout (another client's activation of
    // the class did not end in time).
    int32_t Create(const std::string& strClsid, const std::string& strIid, uint32_t ulTimeoutMs);
    // Calls a method of the object by dispatch id; waits at most ulTimeoutMs
    // for its answer. A call that fails on the connection (kLsDisconnected,
    // kLsTimeout) releases the object.
    int32_t Invoke(uint32_t ulDispId, uint32_t ulTimeoutMs);
    void Release();
    bool IsValid() const;
    // The process id of the server that serves the object; 0 while no object
    // is held. The loopback server tells it with the object; COM does not
    // tell its clients, so there it is the id that the server published in
    // the class record (LocalServerSystem.h) when the object was created, or
    // 0 when the record names none.
    uint32_t ServerProcessId() const;

private:
    struct SState;  // the backend's own
    std::shared_ptr<SState> m_pState;
};

}  // namespace plat
