// CProtocolManager, RP1210 build: creates, holds and deletes the channel
// objects of the RP1210 clients. The table index is the client id 0..127. The
// class of a protocol id comes from the class table it is given (rows whose
// class is not part of the library yet answer as an object that could not be
// made). It limits neither how often a protocol is created nor resources.
#pragma once

#include <cstdint>

#include "common/ChannelClassTable.h"

class CProtocolBase;
class CDeviceBase;
class CTraceLogFile;
class CDataLogFile;

enum : uint32_t {
    PROTOCOL_MANAGER_SLOTS = 128,  // client ids 0..127; FindFreeChannel answers 128 when full
};

class CProtocolManager {
public:
    // The rows of classTable must live as long as the manager.
    CProtocolManager(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog, const CChannelClassTable& classTable);
    ~CProtocolManager();
    CProtocolManager(const CProtocolManager&) = delete;
    CProtocolManager& operator=(const CProtocolManager&) = delete;

    // STATUS_NOERROR with *pulClientID; ERR_INVALID_PROTOCOL_ID (no row lists
    // the id), ERR_FAILED (the class is not served or the object was not
    // made, or all 128 client ids are taken) or ERR_NULL_PARAMETER.
    uint32_t CreateProtocolObject(uint32_t ulProtocolID, CDeviceBase* pDevice, uint32_t* pulClientID);
    // STATUS_NOERROR, or ERR_INVALID_CHANNEL_ID for an id that holds no object.
    uint32_t DeleteProtocolObj(uint32_t ulClientID);
    uint32_t FindFreeChannel() const;  // lowest free 0..127, PROTOCOL_MANAGER_SLOTS when none
    bool IsValidChannel(uint32_t ulClientID) const;
    // Empties the slot of an id below 128; other ids are left alone.
    void ClearChannelSlot(uint32_t ulClientID);

    CTraceLogFile* m_pTraceLog;
    CDataLogFile* m_pDataLog;
    CProtocolBase* m_pProtocolObj[PROTOCOL_MANAGER_SLOTS];
    int32_t m_lProtocolID[PROTOCOL_MANAGER_SLOTS];

private:
    CChannelClassTable m_classTable;
};

extern CProtocolManager g_ProtocolManager;
