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
    static constexpr const char* kClsid = "{72985842-BED4-44B8-A3B0-256B091D7FBA}";
    static constexpr const char* kIid = "{60EDCEED-C2E9-499B-A49C-F3CE8AFF24DE}";
    static constexpr uint32_t kDispIdStart = 1;
    static constexpr uint32_t kDispIdStop = 2;
    // How long the creation may take, the server's start included.
    static constexpr uint32_t kCreateWaitMs = 10000;
    // The server's Start waits up to 20000 ms for its router library.
    static constexpr uint32_t kStartCallWaitMs = 21000;
    static constexpr uint32_t kStopCallWaitMs = 5000;

    // The factory of the field: null when the object could not be created
    // (no server registered, or it did not start in time).
    static std::unique_ptr<IRouterManager> Create();

    int32_t Start() override;
    int32_t Stop() override;

    // The result of the last creation attempt of this process (for the trace).
    static int32_t LastCreateResult();

private:
    CComRouterManager() = default;

    plat::CLocalServerProxy m_proxy;
};
