// The class object that clients create: Start waits (bounded) for the router
// library to be loaded, Stop does nothing. Both answer success whatever
// happened, as clients never look at the result; a client sees a missing
// router only when its control-channel connection fails.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/LocalServerHost.h"

class CRouterLibraryHolder;

class CZel_RouterManager : public plat::ILocalServerObject {
public:
    static constexpr uint32_t kStartWaitMs = 20000;

    explicit CZel_RouterManager(CRouterLibraryHolder& holder) : m_holder(holder) {}

    int32_t Start();
    int32_t Stop();
    int32_t Invoke(uint32_t ulDispId) override;

private:
    CRouterLibraryHolder& m_holder;
    std::mutex m_cs;  // serialises Start and Stop of this object
};
