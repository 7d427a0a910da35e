// The client table checks, the disconnect of one client and of all clients.
#include "rp1210/RP1210Main.h"

#include <cstring>

#include "common/TraceLogFile.h"
#include "common/rp1210/ProtocolBase.h"
#include "common/rp1210/ProtocolManager.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Build.h"
#include "rp1210/StatusTranslation.h"

namespace {

// Looks up and checks RP1210 clients by id, and disconnects one client or all of them. The
// look-ups test the id range before they index the channel manager's slots, and ClientCheck builds
// on them to return the first failing code. A disconnect goes from the channel to the manager's
// slot, then to the bus records, client count and client tables in theApp. It leaves a
// disconnected mark there, which ClientCheck reads on later calls.
unsigned long UL(uint32_t ulValue)
{
    return static_cast<unsigned long>(ulValue);
}

// The cast through 16 bits keeps a negative id short in the log: -1 prints as 65535 instead of
// being sign-extended.
unsigned long ClientText(int16_t nClientID)
{
    return static_cast<unsigned long>(static_cast<uint16_t>(nClientID));
}

}  // namespace

bool IsClientIdInRange(int16_t nClientID)
{
    return nClientID >= 0 && static_cast<uint32_t>(nClientID) < RP1210_CLIENT_SLOTS;
}

CProtocolBase* ClientChannel(int16_t nClientID)
{
    if (!IsClientIdInRange(nClientID)) {
        return nullptr;
    }
    const uint32_t ulClientID = static_cast<uint32_t>(nClientID);
    return g_ProtocolManager.IsValidChannel(ulClientID) ? g_ProtocolManager.m_pProtocolObj[ulClientID] : nullptr;
}

// 0 stands for a bad id as well as an empty slot, so an export can log its start line before it
// has checked the client.
uint32_t ClientProtocolID(int16_t nClientID)
{
    if (!IsClientIdInRange(nClientID)) {
        return 0;
    }
    const uint32_t ulClientID = static_cast<uint32_t>(nClientID);
    return g_ProtocolManager.IsValidChannel(ulClientID)
               ? static_cast<uint32_t>(g_ProtocolManager.m_lProtocolID[ulClientID])
               : 0;
}

int16_t ClientCheck(int16_t nClientID, uint32_t ulChecks)
{
    // The checks that the build leaves out.
    if (!RP1210Build().bDisconnectedClientCheck) {
        // Clearing the bit lets callers ask for the same checks in every build: 3 (not
        // disconnected, device connected) becomes 2 here.
        ulChecks &= ~static_cast<uint32_t>(CHECK_NOT_DISCONNECTED);
    }
    if (!RP1210Build().bDeviceConnectedChecks) {
        ulChecks &= ~static_cast<uint32_t>(CHECK_DEVICE_CONNECTED);
    }
    // Comes before the validity test, because a disconnected client has no channel left and would
    // get ERR_INVALID_CLIENT_ID there. The range test guards the table index.
    if ((ulChecks & CHECK_NOT_DISCONNECTED) != 0 && IsClientIdInRange(nClientID) &&
        theApp.m_ulClientProtocol[nClientID] == RP1210_DISCONNECTED) {
        return ERR_CLIENT_DISCONNECTED;
    }
    // Made whatever ulChecks holds; it also guards the g_pDevice call in the next check.
    if (ClientChannel(nClientID) == nullptr || g_pDevice == nullptr) {
        return ERR_INVALID_CLIENT_ID;
    }
    if ((ulChecks & CHECK_DEVICE_CONNECTED) != 0 && !g_pDevice->vIsDeviceConnected(true)) {
        return ERR_HARDWARE_NOT_RESPONDING;
    }
    if ((ulChecks & CHECK_NOT_NULL_PROTOCOL) != 0 && ClientProtocolID(nClientID) == kNullProtocolID) {
        return ERR_INVALID_CLIENT_ID;
    }
    return RP1210_NO_ERRORS;
}

KVX_LINKED int16_t KVX_API RP1210_ClientDisconnect(int16_t nClientID)
{
    CRP1210Frame frame("RP1210_ClientDisconnect()");
    frame.Log(TRACE_COMMENT, "Start Protocol %lu ClientID %lu", UL(ClientProtocolID(nClientID)), ClientText(nClientID));
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    if (RP1210Build().bDisconnectedClientCheck && IsClientIdInRange(nClientID) &&
        theApp.m_ulClientProtocol[nClientID] == RP1210_DISCONNECTED) {
        return frame.FinishClient(nClientID, ERR_CLIENT_DISCONNECTED);
    }
    // The device is not asked whether it is connected, so a client can also be removed after the
    // adapter has gone.
    if (!IsClientIdInRange(nClientID) || !g_ProtocolManager.IsValidChannel(static_cast<uint32_t>(nClientID))) {
        return frame.FinishClient(nClientID, ERR_INVALID_CLIENT_ID);
    }
    const uint32_t ulClientID = static_cast<uint32_t>(nClientID);
    CProtocolBase* pChannel = g_ProtocolManager.m_pProtocolObj[ulClientID];
    if (pChannel == nullptr || g_pDevice == nullptr) {
        return frame.Finish(ERR_INVALID_CLIENT_ID);
    }
    // Read before the slot is deleted: the look-up gives 0 for an empty slot, and
    // RemoveClientFromBus needs the client's real protocol id.
    const uint32_t ulProtocolID = ClientProtocolID(nClientID);

    if (theApp.m_ulClientCount.load() == 1) {
        theApp.SignalDataLogClose();
    }
    const uint32_t ulStatus = pChannel->vDisconnect(false);
    if (ulStatus != STATUS_NOERROR && !RP1210Build().bRemoveClientOnFailedDisconnect) {
        // The client stays as it was: slot, tables and bus records.
        return frame.Finish(RP1210StatusCode(RP1210_STATUS_TABLE::CLIENT_DISCONNECT, ulStatus));
    }
    // The client goes whatever the channel answered.
    g_ProtocolManager.DeleteProtocolObj(ulClientID);

    theApp.RemoveClientFromBus(ulProtocolID);
    // The count from before the decrement: 1 means that the last client has just gone, and 0 stays
    // 0 instead of wrapping.
    const uint32_t ulCount = theApp.m_ulClientCount.load();
    if (ulCount > 0) {
        theApp.m_ulClientCount.store(ulCount - 1);
    }
    if (ulCount == 1) {
        theApp.m_nClientDeviceID = 0;
    }
    std::memset(theApp.m_szClientProtocol[ulClientID], 0, RP1210_CLIENT_PROTOCOL_SIZE);
    theApp.m_ulClientProtocol[ulClientID] = RP1210_DISCONNECTED;

    // Translated after the removal, so an error returned from here on still means that the client
    // is gone.
    const int16_t nResult = RP1210StatusCode(RP1210_STATUS_TABLE::CLIENT_DISCONNECT, ulStatus);
    if (nResult != RP1210_NO_ERRORS) {
        return frame.Finish(nResult);
    }
    frame.Log(TRACE_COMMENT, "returned 0x%02X", static_cast<unsigned>(RP1210_NO_ERRORS));
    if (theApp.m_ulClientCount.load() == 0 && g_TraceLog.IsOpen()) {
        g_TraceLog.Close();
    }
    return frame.Leave(RP1210_NO_ERRORS);
}

void DisconnectAllClients()
{
    for (int16_t nClientID = 0; nClientID < static_cast<int16_t>(RP1210_CLIENT_SLOTS); ++nClientID) {
        // The result is dropped so that one failure does not stop the loop. Where the build keeps
        // a client whose disconnect failed, that client stays in its slot.
        RP1210_ClientDisconnect(nClientID);
    }
}
