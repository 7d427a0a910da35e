// The router-manager object of the field: the class Zel_RouterManager of the
// router host server Routehost, created as a local server (the server program
// is started when none runs) and called through its interface
// IZel_RouterManager.
#pragma once

#include <cstdint>
#include <memory>

#include "device/RouterManager.h"
#include "platform/LocalServerProxy.h"

class CComRouterManager : public IRouterManager {
public:
    // How long the creation may take, the server's start included. With the
    // Start call it stays within the router-manager thread's stop wait
    // (CRouterManagerThread::kStopWaitMs).
    static constexpr uint32_t kCreateWaitMs = 4000;
    // The server's Start waits up to 20000 ms for its router library.
    static constexpr uint32_t kStartCallWaitMs = 21000;
    static constexpr uint32_t kStopCallWaitMs = 5000;

    // The factory of the field: null when the object could not be created
    // (no server registered, or it did not start in time).
    static std::unique_ptr<IRouterManager> Create();

    int32_t Start() override;
    int32_t Stop() override;

private:
    CComRouterManager() = default;

    plat::CLocalServerProxy m_proxy;
};
