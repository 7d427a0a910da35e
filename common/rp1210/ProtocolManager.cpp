/*
 * Keeps a fixed table of channel objects in which a client ID is simply the slot index. Creation
 * looks the protocol ID up in the class table, has the matching row build the channel, then stores
 * the pointer and protocol ID side by side in the lowest free slot. A null pointer marks a slot as
 * free, and both the validity check and the slot search rely on that. The manager owns what it
 * stores: deleting by ID or destroying the manager deletes the channel, while clearing a slot only
 * forgets it.
 */
#include "common/rp1210/ProtocolManager.h"

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/rp1210/ProtocolBase.h"
#include "rp1210/RP1210Build.h"

namespace {

const char kFile[] = "ProtocolManager.cpp";

// The CAN FD and ISO 15765 FD codes, which a build without FD channels
// holds in its class table but never creates.
struct SIdRange {
    uint32_t ulFirst;
    uint32_t ulLast;
};
// Both ends are inclusive, so a single code has equal ends; 0x9881 matches through 0x9880 to
// 0x9882.
constexpr SIdRange kFdChannelIDs[] = {{0x8011, 0x8011}, {0x9880, 0x9882}, {0x8012, 0x8012}, {0x9900, 0x9902}};

bool IsUnservedFdChannel(uint32_t ulProtocolID)
{
    if (RP1210Build().bFdChannels) {
        return false;
    }
    for (const SIdRange& range : kFdChannelIDs) {
        if (ulProtocolID >= range.ulFirst && ulProtocolID <= range.ulLast) {
            return true;
        }
    }
    return false;
}

}  // namespace

CProtocolManager::CProtocolManager(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog,
                                   const CChannelClassTable& classTable)
    : m_pTraceLog(pTraceLog), m_pDataLog(pDataLog), m_pProtocolObj(), m_lProtocolID(), m_classTable(classTable)
{
    LogThrough(m_pTraceLog, kFile, "CProtocolManager()", TRACE_COMMENT, "Start");
    LogThrough(m_pTraceLog, kFile, "CProtocolManager()", TRACE_COMMENT, "End");
}

CProtocolManager::~CProtocolManager()
{
    LogThrough(m_pTraceLog, kFile, "~CProtocolManager()", TRACE_COMMENT, "Start");
    for (uint32_t i = 0; i < PROTOCOL_MANAGER_SLOTS; ++i) {
        if (IsValidChannel(i)) {
            DeleteProtocolObj(i);
        }
    }
}

uint32_t CProtocolManager::CreateProtocolObject(uint32_t ulProtocolID, CDeviceBase* pDevice, uint32_t* pulClientID)
{
    const char* pszFunction = "CreateProtocolObject()";
    LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pulClientID == nullptr) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_NULL_PARAMETER);
        return ERR_NULL_PARAMETER;
    }
    // ID 0 is refused without a lookup; it is also the value a cleared slot holds.
    const SChannelClassRow* pRow = ulProtocolID != 0 ? m_classTable.Find(ulProtocolID, false) : nullptr;
    if (pRow == nullptr) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_PROTOCOL_ID);
        return ERR_INVALID_PROTOCOL_ID;
    }
    // A known ID whose row has no create function, or an FD code in a build without FD channels,
    // yields null here and so ends in ERR_FAILED, not ERR_INVALID_PROTOCOL_ID.
    CProtocolBase* pChannel = pRow->pfnCreate != nullptr && !IsUnservedFdChannel(ulProtocolID)
                                  ? pRow->pfnCreate(pDevice, m_pTraceLog, m_pDataLog)
                                  : nullptr;
    if (pChannel == nullptr) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "Cannot create Protocol Object");
        SetLastErrorText("Prot Manager : Cannot create Protocol Object");
        return ERR_FAILED;
    }
    // The channel already exists when the slot is sought, so a full table must delete it here or
    // it would leak.
    const uint32_t ulClientID = FindFreeChannel();
    if (ulClientID == PROTOCOL_MANAGER_SLOTS) {
        delete pChannel;
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "Cannot create new channel");
        SetLastErrorText("Prot Mansger : Cannot create new channel");
        return ERR_FAILED;
    }
    m_pProtocolObj[ulClientID] = pChannel;
    m_lProtocolID[ulClientID] = static_cast<int32_t>(ulProtocolID);
    *pulClientID = ulClientID;
    LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "returned 0x%02X", STATUS_NOERROR);
    return STATUS_NOERROR;
}

uint32_t CProtocolManager::DeleteProtocolObj(uint32_t ulClientID)
{
    const char* pszFunction = "DeleteProtocolObj(ChID)";
    if (!IsValidChannel(ulClientID)) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_CHANNEL_ID);
        return ERR_INVALID_CHANNEL_ID;
    }
    CProtocolBase* pChannel = m_pProtocolObj[ulClientID];
    // The slot is emptied before the delete, so the ID is already invalid while the destructor
    // runs.
    m_pProtocolObj[ulClientID] = nullptr;
    m_lProtocolID[ulClientID] = 0;
    delete pChannel;
    LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "returned 0x%02X", STATUS_NOERROR);
    return STATUS_NOERROR;
}

// Returns PROTOCOL_MANAGER_SLOTS, one past the last index, when no slot is free. A freed ID can be
// handed out again by the next creation.
uint32_t CProtocolManager::FindFreeChannel() const
{
    for (uint32_t i = 0; i < PROTOCOL_MANAGER_SLOTS; ++i) {
        if (m_pProtocolObj[i] == nullptr) {
            return i;
        }
    }
    return PROTOCOL_MANAGER_SLOTS;
}

bool CProtocolManager::IsValidChannel(uint32_t ulClientID) const
{
    // The range test must come first, as it keeps the array read within bounds.
    return ulClientID < PROTOCOL_MANAGER_SLOTS && m_pProtocolObj[ulClientID] != nullptr;
}

// Does not delete the channel: whoever calls this must hold the pointer elsewhere or have deleted
// the object. An ID out of range is ignored.
void CProtocolManager::ClearChannelSlot(uint32_t ulClientID)
{
    if (ulClientID < PROTOCOL_MANAGER_SLOTS) {
        m_pProtocolObj[ulClientID] = nullptr;
        m_lProtocolID[ulClientID] = 0;
    }
}
