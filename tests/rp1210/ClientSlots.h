// Channels entered into the RP1210 layer's client tables as a connect enters
// them, for the tests that run the commands on clients without the connect
// export.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/rp1210/ProtocolBase.h"
#include "common/rp1210/ProtocolManager.h"
#include "rp1210/FleetbridgeApp.h"

namespace rp1210test {

// Enters a connected channel (which the manager deletes) as a client of the
// protocol id and string; its client id.
inline int16_t AddClientChannel(CProtocolBase* pChannel, uint32_t ulProtocolID, const char* pszProtocol)
{
    const uint32_t ulClient = g_ProtocolManager.FindFreeChannel();
    g_ProtocolManager.m_pProtocolObj[ulClient] = pChannel;
    g_ProtocolManager.m_lProtocolID[ulClient] = static_cast<int32_t>(ulProtocolID);
    theApp.m_ulClientProtocol[ulClient] = ulProtocolID;
    std::snprintf(theApp.m_szClientProtocol[ulClient], RP1210_CLIENT_PROTOCOL_SIZE, "%s", pszProtocol);
    theApp.m_ulClientCount = theApp.m_ulClientCount.load() + 1;
    return static_cast<int16_t>(ulClient);
}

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
