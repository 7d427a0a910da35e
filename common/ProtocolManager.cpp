/*
 * Keeps the table that maps channel ids to channel objects. A request passes the count limit and
 * the conflict rules, the class table supplies the creator, and the lowest free id receives the
 * new object. Two parallel arrays hold the state: a free slot has a null object pointer and
 * protocol id 0. The conflict rules read the protocol ids alone, so an id left behind after a
 * delete would go on blocking new channels. Deletion empties the slot first and then hands the
 * object to CProtocolBase::FreeChannel.
 */
#include "common/ProtocolManager.h"

#include "common/LastErrorText.h"
#include "common/ProtocolBase.h"

namespace {

const char kFile[] = "ProtocolManager.cpp";

bool InRange(uint32_t ul, uint32_t ulLow, uint32_t ulHigh)
{
    return ul >= ulLow && ul <= ulHigh;
}

// The channel-numbered ranges of the CAN-family controllers.
bool IsCANFamilyNumbered(uint32_t ul)
{
    // Each block spans twelve ids, the base and eleven numbered ones, for example 0x9280 to
    // 0x928B. Refuses consults this list when the new channel is an SCI one; the opposite
    // direction is spelled out in its other branches, so a new block has to be entered in both
    // places.
    return InRange(ul, 0x9000, 0x900B) || InRange(ul, 0x9280, 0x928B) || InRange(ul, 0x9300, 0x930B) ||
           InRange(ul, 0x9380, 0x938B) || InRange(ul, 0x9480, 0x948B) || InRange(ul, 0x9500, 0x950B) ||
           InRange(ul, 0x9700, 0x970B) || InRange(ul, 0x9880, 0x988B) || InRange(ul, 0x9900, 0x990B);
}

bool IsSCI(uint32_t ul)
{
    return InRange(ul, 7, 10);
}

// True when a present channel of protocol id ulHeld keeps a new channel of
// ulNew from being created.
bool Refuses(uint32_t ulNew, uint32_t ulHeld)
{
    // Free slots store 0, which lets IsResourceConflict walk the whole table without asking which
    // slots are in use.
    if (ulHeld == 0) {
        return false;
    }
    if (ulNew == 1 || ulNew == 2) {
        return ulHeld == 1 || ulHeld == 2;
    }
    if (ulNew == 3 || ulNew == 4 || ulNew == 0x8002 || ulNew == 0x8003 || ulNew == 0x800D || ulNew == 0x9780) {
        return ulHeld == 3 || ulHeld == 4 || IsSCI(ulHeld) || ulHeld == 0x8002 || ulHeld == 0x8003 ||
               ulHeld == 0x800D || ulHeld == 0x9780 || ulHeld == 0x10101;
    }
    if (ulNew == 5 || ulNew == 6 || ulNew == 0x9000 || ulNew == 0x9280 || ulNew == 0x9700) {
        return InRange(ulHeld, 5, 10) || ulHeld == 0x9000 || ulHeld == 0x9280 || ulHeld == 0x9700;
    }
    if (IsSCI(ulNew)) {
        return InRange(ulHeld, 3, 10) || InRange(ulHeld, 0x8002, 0x8005) || ulHeld == 0x8007 || ulHeld == 0x8008 ||
               ulHeld == 0x800C || ulHeld == 0x800D || InRange(ulHeld, 0x800F, 0x8012) || IsCANFamilyNumbered(ulHeld) ||
               ulHeld == 0x10101;
    }
    if (ulNew == 0x8004 || ulNew == 0x8005 || ulNew == 0x8007 || ulNew == 0x8008 || ulNew == 0x800C ||
        InRange(ulNew, 0x800F, 0x8012) || InRange(ulNew, 0x9300, 0x930B) || InRange(ulNew, 0x9380, 0x938B) ||
        InRange(ulNew, 0x9480, 0x948B) || InRange(ulNew, 0x9500, 0x950B) || InRange(ulNew, 0x9880, 0x988B) ||
        InRange(ulNew, 0x9900, 0x990B)) {
        return IsSCI(ulHeld);
    }
    if (ulNew == 0x8013 || ulNew == 0x8015) {
        return ulHeld == 0x8013 || ulHeld == 0x8015;
    }
    // Ids with the same offset in these three blocks exclude one another. For 0x9283 the second
    // base fits and n is 3, so a held 0x9003, 0x9283 or 0x9703 refuses it, while 0x9004 does not.
    // The range starts at base + 1 because the bases were answered further up.
    for (uint32_t ulBase : {0x9000u, 0x9280u, 0x9700u}) {
        if (InRange(ulNew, ulBase + 1, ulBase + 11)) {
            const uint32_t n = ulNew - ulBase;
            return IsSCI(ulHeld) || ulHeld == 0x9000 + n || ulHeld == 0x9280 + n || ulHeld == 0x9700 + n;
        }
    }
    // An id that no branch names conflicts with nothing; only the count limit restricts it.
    return false;
}

}  // namespace

CProtocolManager::CProtocolManager(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog,
                                   const CChannelClassTable& classTable)
    : m_pTraceLog(pTraceLog), m_pDataLog(pDataLog), m_pProtocolObj(), m_enProtocolID(), m_classTable(classTable)
{
}

CProtocolManager::~CProtocolManager()
{
    // IsValidChannel turns down index 0 and empty slots, so the delete runs for present channels
    // only.
    for (uint32_t i = 0; i < PROTOCOL_MANAGER_SLOTS; ++i) {
        if (IsValidChannel(i)) {
            DeleteProtocolObj(i);
        }
    }
}

uint32_t CProtocolManager::CreateProtocolObject(uint32_t ulProtocolID, CDeviceBase* pDevice, uint32_t* pulChannelID,
                                                bool bLogical)
{
    const char* pszFunction = "CreateProtocolObject()";
    LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "Start");
    if (ulProtocolID == 0) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_PROTOCOL_ID);
        return ERR_INVALID_PROTOCOL_ID;
    }
    if (pulChannelID == nullptr) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_NULL_PARAMETER);
        return ERR_NULL_PARAMETER;
    }
    // A logical channel skips the count and conflict checks, but its protocol id is still stored
    // below and therefore counts when a later physical channel is checked.
    if (!bLogical) {
        uint32_t ulCount = 0;
        for (uint32_t i = 0; i < PROTOCOL_MANAGER_SLOTS; ++i) {
            if (m_enProtocolID[i] == ulProtocolID) {
                ++ulCount;
            }
        }
        // The count covers channels already present, so equality refuses: with a limit of 2, the
        // third request finds ulCount 2 and fails.
        if (ulCount >= m_classTable.MaxChannelsOf(ulProtocolID)) {
            LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_CHANNEL_IN_USE);
            return ERR_CHANNEL_IN_USE;
        }
        if (IsResourceConflict(ulProtocolID)) {
            LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_PROTOCOL_ID);
            return ERR_INVALID_PROTOCOL_ID;
        }
    }
    const SChannelClassRow* pRow = m_classTable.Find(ulProtocolID, bLogical);
    if (pRow == nullptr) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_PROTOCOL_ID);
        return ERR_INVALID_PROTOCOL_ID;
    }
    // A class that is not part of the library yet answers as an object that
    // could not be made.
    CProtocolBase* pChannel = pRow->pfnCreate != nullptr ? pRow->pfnCreate(pDevice, m_pTraceLog, m_pDataLog) : nullptr;
    if (pChannel == nullptr) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "Cannot create Protocol Object");
        SetLastErrorText("Prot Manager : Cannot create Protocol Object");
        return ERR_FAILED;
    }
    // The object exists before an id is sought, so with ids 1 to 99 taken it must be freed here;
    // nothing else refers to it yet.
    const uint32_t ulChannelID = FindFreeChannel();
    if (ulChannelID == 0) {
        CProtocolBase::FreeChannel(pChannel);
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "Cannot create new channel");
        SetLastErrorText("Prot Mansger : Cannot create new channel");
        return ERR_FAILED;
    }
    // Both arrays are filled together, and only after the last possible failure, so a refused
    // request leaves the table and the caller's id untouched.
    m_pProtocolObj[ulChannelID] = pChannel;
    m_enProtocolID[ulChannelID] = ulProtocolID;
    *pulChannelID = ulChannelID;
    LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "returned 0x%02X", STATUS_NOERROR);
    return STATUS_NOERROR;
}

uint32_t CProtocolManager::DeleteProtocolObj(uint32_t ulChannelID)
{
    const char* pszFunction = "DeleteProtocolObj(ChID)";
    if (!IsValidChannel(ulChannelID)) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_CHANNEL_ID);
        return ERR_INVALID_CHANNEL_ID;
    }
    CProtocolBase* pChannel = m_pProtocolObj[ulChannelID];
    // The slot is emptied before the object is destroyed, so a lookup made during the teardown
    // finds no channel instead of a half-destroyed one.
    m_pProtocolObj[ulChannelID] = nullptr;
    m_enProtocolID[ulChannelID] = 0;
    CProtocolBase::FreeChannel(pChannel);
    ClearChannelSlot(ulChannelID);
    LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "returned 0x%02X", STATUS_NOERROR);
    return STATUS_NOERROR;
}

void CProtocolManager::DeleteProtocolObj()
{
    LogThrough(m_pTraceLog, kFile, "DeleteProtocolObj()", TRACE_COMMENT, "Start");
    // Unlike the destructor, this walks the raw slots and tests the pointer itself, with the same
    // order of emptying first and freeing second.
    for (uint32_t i = 0; i < PROTOCOL_MANAGER_SLOTS; ++i) {
        CProtocolBase* pChannel = m_pProtocolObj[i];
        if (pChannel != nullptr) {
            m_pProtocolObj[i] = nullptr;
            m_enProtocolID[i] = 0;
            CProtocolBase::FreeChannel(pChannel);
        }
        ClearChannelSlot(i);
    }
    LogThrough(m_pTraceLog, kFile, "DeleteProtocolObj()", TRACE_COMMENT, "End");
}

// The search starts at 1, which keeps 0 free to mean that no id is left. A deleted channel's id is
// handed out again as soon as it is the lowest free one.
uint32_t CProtocolManager::FindFreeChannel() const
{
    for (uint32_t i = 1; i <= PROTOCOL_MANAGER_MAX_ID; ++i) {
        if (m_pProtocolObj[i] == nullptr) {
            return i;
        }
    }
    return 0;
}

bool CProtocolManager::IsValidChannel(uint32_t ulChannelID) const
{
    return ulChannelID >= 1 && ulChannelID <= PROTOCOL_MANAGER_MAX_ID && m_pProtocolObj[ulChannelID] != nullptr;
}

bool CProtocolManager::IsResourceConflict(uint32_t ulProtocolID) const
{
    for (uint32_t i = 0; i < PROTOCOL_MANAGER_SLOTS; ++i) {
        if (Refuses(ulProtocolID, m_enProtocolID[i])) {
            return true;
        }
    }
    return false;
}

// Clears the pointer only. It neither frees the object nor resets the protocol id, so the callers
// do both beforehand.
void CProtocolManager::ClearChannelSlot(uint32_t ulChannelID)
{
    if (ulChannelID >= 1 && ulChannelID <= PROTOCOL_MANAGER_MAX_ID) {
        m_pProtocolObj[ulChannelID] = nullptr;
    }
}
