// The router-manager server's object as the device layer sees it: Start
// makes sure the local router that serves the control channel runs, Stop
// releases it. A replaceable factory makes the object; the router-manager
// thread (CRouterManagerThread) creates one per process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class IRouterManager {
public:
    virtual ~IRouterManager() = default;
    // 0 on success; the caller does not look at the result.
    virtual int32_t Start() = 0;
    virtual int32_t Stop() = 0;
};

// Makes the object; null stands for a creation that failed.
using FnRouterManagerFactory = std::function<std::unique_ptr<IRouterManager>()>;

// Replaces the factory (null restores the default). Call it while no
// router-manager thread runs.
void SetRouterManagerFactory(FnRouterManagerFactory fnFactory);
// Makes an object with the current factory.
std::unique_ptr<IRouterManager> CreateRouterManager();
