// CProtocolManager: the channel factory and channel table of the library.
// Channel ids 1..99 index the table; the manager creates the channel object of
// the class that serves a protocol id (from the class table it is given),
// refuses a protocol beyond its allowed count or one whose resources a present
// channel already uses, and destroys channels on request. One object exists
// per process: g_ProtocolManager, with the library's class table.
#pragma once

#include <cstdint>

#include "common/ChannelClassTable.h"
#include "common/LogCall.h"

class CProtocolBase;
class CDeviceBase;
class CTraceLogFile;
class CDataLogFile;

enum : uint32_t {
    PROTOCOL_MANAGER_SLOTS = 100,  // index 0 is never handed out
    PROTOCOL_MANAGER_MAX_ID = 99,
};

class CProtocolManager {
public:
    // The rows of classTable must live as long as the manager.
    CProtocolManager(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog, const CChannelClassTable& classTable);
    ~CProtocolManager();
    CProtocolManager(const CProtocolManager&) = delete;
    CProtocolManager& operator=(const CProtocolManager&) = delete;

    // STATUS_NOERROR with *pulChannelID; ERR_INVALID_PROTOCOL_ID (no class
    // serves the id in that form, or a resource conflict), ERR_FAILED (the
    // object was not made, or no free id) or ERR_CHANNEL_IN_USE (count limit
    // of the protocol reached).
    uint32_t CreateProtocolObject(uint32_t ulProtocolID, CDeviceBase* pDevice, uint32_t* pulChannelID, bool bLogical);
    // STATUS_NOERROR, or ERR_INVALID_CHANNEL_ID for an id that holds no channel.
    uint32_t DeleteProtocolObj(uint32_t ulChannelID);
    // Deletes every channel.
    void DeleteProtocolObj();
    uint32_t FindFreeChannel() const;  // lowest free 1..99, 0 when none
    bool IsValidChannel(uint32_t ulChannelID) const;
    bool IsResourceConflict(uint32_t ulProtocolID) const;
    void ClearChannelSlot(uint32_t ulChannelID);

    CTraceLogFile* m_pTraceLog;
    CDataLogFile* m_pDataLog;
    CProtocolBase* m_pProtocolObj[PROTOCOL_MANAGER_SLOTS];
    uint32_t m_enProtocolID[PROTOCOL_MANAGER_SLOTS];

private:
    CChannelClassTable m_classTable;
};

extern CProtocolManager g_ProtocolManager;
