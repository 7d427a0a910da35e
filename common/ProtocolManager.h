// CProtocolManager: the channel factory and channel table of the library.
// Channel ids 1..99 index the table; the manager creates the channel object of
// the class that serves a protocol id, refuses a protocol beyond its allowed
// count or one whose resources a present channel already uses, and destroys
// channels on request. One object exists per process: g_ProtocolManager.
#pragma once

#include <cstdint>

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
    // Builds the channel object of a class for a protocol id, or null when the
    // id has no class in that form (bHasClass false) or the object could not
    // be made (bHasClass true). Tests install their own.
    using ChannelFactory = CProtocolBase* (*)(uint32_t ulProtocolID, bool bLogical, CDeviceBase* pDevice,
                                              CTraceLogFile* pTraceLog, CDataLogFile* pDataLog, bool* pbHasClass);

    CProtocolManager(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CProtocolManager();
    CProtocolManager(const CProtocolManager&) = delete;
    CProtocolManager& operator=(const CProtocolManager&) = delete;

    // 0 with *pulChannelID; 3 (no class, or a resource conflict), 7 (object
    // not made, or no free id) or 20 (count limit of the protocol reached).
    uint32_t CreateProtocolObject(uint32_t ulProtocolID, CDeviceBase* pDevice, uint32_t* pulChannelID, bool bLogical);
    // 0, or 2 for an id that holds no channel.
    uint32_t DeleteProtocolObj(uint32_t ulChannelID);
    // Deletes every channel.
    void DeleteProtocolObj();
    uint32_t FindFreeChannel() const;  // lowest free 1..99, 0 when none
    bool IsValidChannel(uint32_t ulChannelID) const;
    bool IsResourceConflict(uint32_t ulProtocolID) const;
    void ClearChannelSlot(uint32_t ulChannelID);

    // How many channels of the protocol id may exist at once.
    static uint32_t MaxChannelsOf(uint32_t ulProtocolID);
    // The class table of the library (see ProtocolManager.cpp).
    static CProtocolBase* CreateChannelObject(uint32_t ulProtocolID, bool bLogical, CDeviceBase* pDevice,
                                              CTraceLogFile* pTraceLog, CDataLogFile* pDataLog, bool* pbHasClass);
    // Null restores the library's class table.
    static void SetChannelFactoryForTest(ChannelFactory pfnFactory);

    CTraceLogFile* m_pTraceLog;
    CDataLogFile* m_pDataLog;
    CProtocolBase* m_pProtocolObj[PROTOCOL_MANAGER_SLOTS];
    uint32_t m_enProtocolID[PROTOCOL_MANAGER_SLOTS];

private:
    static ChannelFactory s_pfnFactory;
};

extern CProtocolManager g_ProtocolManager;
