// The clients that a test entered into the RP1210 layer's client tables
// (rp1210test::EnterClient), taken out again.
#pragma once

#include <cstdint>

#include "common/rp1210/ProtocolBase.h"
#include "common/rp1210/ProtocolManager.h"
#include "rp1210/FleetbridgeApp.h"

namespace rp1210test {

// Disconnects and deletes every client's channel and empties the client tables.
inline void RemoveClientChannels()
{
    for (int16_t nClient = 0; nClient < static_cast<int16_t>(RP1210_CLIENT_SLOTS); ++nClient) {
        CProtocolBase* pChannel = g_ProtocolManager.m_pProtocolObj[nClient];
        if (pChannel != nullptr) {
            pChannel->vDisconnect(true);
            g_ProtocolManager.DeleteProtocolObj(static_cast<uint32_t>(nClient));
        }
    }
    theApp.ClearClientTables();
    theApp.m_ulClientCount = 0;
}

}  // namespace rp1210test
