#include "common/ProtocolManager.h"

#include "common/ProtocolBase.h"
#include "j2534/LastError.h"

namespace {

const char kFile[] = "ProtocolManager.cpp";

bool InRange(uint32_t ul, uint32_t ulLow, uint32_t ulHigh) { return ul >= ulLow && ul <= ulHigh; }

// The channel-numbered ranges of the CAN-family controllers.
bool IsCANFamilyNumbered(uint32_t ul) {
    return InRange(ul, 0x9000, 0x900B) || InRange(ul, 0x9280, 0x928B) || InRange(ul, 0x9300, 0x930B) ||
           InRange(ul, 0x9380, 0x938B) || InRange(ul, 0x9480, 0x948B) || InRange(ul, 0x9500, 0x950B) ||
           InRange(ul, 0x9700, 0x970B) || InRange(ul, 0x9880, 0x988B) || InRange(ul, 0x9900, 0x990B);
}

bool IsSCI(uint32_t ul) { return InRange(ul, 7, 10); }

// True when a present channel of protocol id ulHeld keeps a new channel of
// ulNew from being created.
bool Refuses(uint32_t ulNew, uint32_t ulHeld) {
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
    for (uint32_t ulBase : {0x9000u, 0x9280u, 0x9700u}) {
        if (InRange(ulNew, ulBase + 1, ulBase + 11)) {
            const uint32_t n = ulNew - ulBase;
            return IsSCI(ulHeld) || ulHeld == 0x9000 + n || ulHeld == 0x9280 + n || ulHeld == 0x9700 + n;
        }
    }
    return false;
}

}  // namespace

CProtocolManager::ChannelFactory CProtocolManager::s_pfnFactory = nullptr;

CProtocolManager::CProtocolManager(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : m_pTraceLog(pTraceLog), m_pDataLog(pDataLog), m_pProtocolObj(), m_enProtocolID() {}

CProtocolManager::~CProtocolManager() {
    for (uint32_t i = 0; i < PROTOCOL_MANAGER_SLOTS; ++i) {
        if (IsValidChannel(i)) {
            DeleteProtocolObj(i);
        }
    }
}

void CProtocolManager::SetChannelFactoryForTest(ChannelFactory pfnFactory) { s_pfnFactory = pfnFactory; }

uint32_t CProtocolManager::MaxChannelsOf(uint32_t ulProtocolID) {
    switch (ulProtocolID) {
    case 0x8004: case 0x8005: case 0x800C: case 0x800E:
        return 4;
    case 0x8011: case 0x8012:
        return 2;
    default:
        return 1;
    }
}

// The class table. A row names the class that serves the protocol ids; the
// object is built with (device, trace logger) or, where the row says so,
// (device, trace logger, data logger). A class that is not part of the library
// yet answers as an object that could not be made.
CProtocolBase* CProtocolManager::CreateChannelObject(uint32_t ulProtocolID, bool bLogical, CDeviceBase* pDevice,
                                                     CTraceLogFile* pTraceLog, CDataLogFile* pDataLog,
                                                     bool* pbHasClass) {
    (void)pDevice;
    (void)pTraceLog;
    (void)pDataLog;
    *pbHasClass = true;
    if (bLogical) {
        if (ulProtocolID == 6 || ulProtocolID == 0x8005 || InRange(ulProtocolID, 0x9280, 0x9284)) {
            return nullptr;  // CISO15765_LOGICAL (device, trace logger, data logger)
        }
        if (ulProtocolID == 0x8007 || ulProtocolID == 0x9380) {
            return nullptr;  // CSWISO15765_LOGICAL (device, trace logger, data logger)
        }
        if (ulProtocolID == 0x800C || InRange(ulProtocolID, 0x9700, 0x9704)) {
            return nullptr;  // CJ1939_LOGICAL (device, trace logger, data logger)
        }
        if (ulProtocolID == 0x8010 || ulProtocolID == 0x9500 || ulProtocolID == 0x9501) {
            return nullptr;  // CFTISO15765_LOGICAL (device, trace logger, data logger)
        }
        if (ulProtocolID == 0x8012 || InRange(ulProtocolID, 0x9900, 0x9902)) {
            return nullptr;  // CISO15765_FD_LOGICAL (device, trace logger, data logger)
        }
        *pbHasClass = false;
        return nullptr;
    }
    switch (ulProtocolID) {
    case 1:        // CJ1850VPW (device, trace logger)
    case 2:        // CJ1850PWM (device, trace logger)
    case 3:        // CISO9141 (device, trace logger)
    case 4:        // CISO14230 (device, trace logger)
    case 5:        // CCAN (device, trace logger, data logger)
    case 7:        // CSCI (device, trace logger)
    case 0x8008:   // CSWCAN (device, trace logger, data logger)
    case 0x8009:   // CGMUART (device, trace logger)
    case 0x800A:   // CJ2818 (device, trace logger)
    case 0x800B:   // CDIAGH (device, trace logger)
    case 0x800D:   // CJ1708 (device, trace logger, data logger)
    case 0x800F:   // CFTCAN (device, trace logger, data logger)
    case 0x8011:   // CCAN_FD (device, trace logger, data logger)
    case 0x10000:  // CCCD (device, trace logger)
        return nullptr;
    default:
        *pbHasClass = false;
        return nullptr;
    }
}

uint32_t CProtocolManager::CreateProtocolObject(uint32_t ulProtocolID, CDeviceBase* pDevice, uint32_t* pulChannelID,
                                                bool bLogical) {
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
    if (!bLogical) {
        uint32_t ulCount = 0;
        for (uint32_t i = 0; i < PROTOCOL_MANAGER_SLOTS; ++i) {
            if (m_enProtocolID[i] == ulProtocolID) {
                ++ulCount;
            }
        }
        if (ulCount >= MaxChannelsOf(ulProtocolID)) {
            LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_CHANNEL_IN_USE);
            return ERR_CHANNEL_IN_USE;
        }
        if (IsResourceConflict(ulProtocolID)) {
            LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_PROTOCOL_ID);
            return ERR_INVALID_PROTOCOL_ID;
        }
    }
    bool bHasClass = false;
    CProtocolBase* pChannel =
        (s_pfnFactory != nullptr ? s_pfnFactory : &CreateChannelObject)(ulProtocolID, bLogical, pDevice, m_pTraceLog,
                                                                         m_pDataLog, &bHasClass);
    if (!bHasClass) {
        delete pChannel;
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_PROTOCOL_ID);
        return ERR_INVALID_PROTOCOL_ID;
    }
    if (pChannel == nullptr) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "Cannot create Protocol Object");
        SetLastErrorText("Prot Manager : Cannot create Protocol Object");
        return ERR_FAILED;
    }
    const uint32_t ulChannelID = FindFreeChannel();
    if (ulChannelID == 0) {
        delete pChannel;
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "Cannot create new channel");
        SetLastErrorText("Prot Mansger : Cannot create new channel");
        return ERR_FAILED;
    }
    m_pProtocolObj[ulChannelID] = pChannel;
    m_enProtocolID[ulChannelID] = ulProtocolID;
    *pulChannelID = ulChannelID;
    LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "returned 0x%02X", STATUS_NOERROR);
    return STATUS_NOERROR;
}

uint32_t CProtocolManager::DeleteProtocolObj(uint32_t ulChannelID) {
    const char* pszFunction = "DeleteProtocolObj(ChID)";
    if (!IsValidChannel(ulChannelID)) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ERR_INVALID_CHANNEL_ID);
        return ERR_INVALID_CHANNEL_ID;
    }
    CProtocolBase* pChannel = m_pProtocolObj[ulChannelID];
    m_pProtocolObj[ulChannelID] = nullptr;
    m_enProtocolID[ulChannelID] = 0;
    delete pChannel;
    ClearChannelSlot(ulChannelID);
    LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "returned 0x%02X", STATUS_NOERROR);
    return STATUS_NOERROR;
}

void CProtocolManager::DeleteProtocolObj() {
    LogThrough(m_pTraceLog, kFile, "DeleteProtocolObj()", TRACE_COMMENT, "Start");
    for (uint32_t i = 0; i < PROTOCOL_MANAGER_SLOTS; ++i) {
        CProtocolBase* pChannel = m_pProtocolObj[i];
        if (pChannel != nullptr) {
            m_pProtocolObj[i] = nullptr;
            m_enProtocolID[i] = 0;
            delete pChannel;
        }
        ClearChannelSlot(i);
    }
    LogThrough(m_pTraceLog, kFile, "DeleteProtocolObj()", TRACE_COMMENT, "End");
}

uint32_t CProtocolManager::FindFreeChannel() const {
    for (uint32_t i = 1; i <= PROTOCOL_MANAGER_MAX_ID; ++i) {
        if (m_pProtocolObj[i] == nullptr) {
            return i;
        }
    }
    return 0;
}

bool CProtocolManager::IsValidChannel(uint32_t ulChannelID) const {
    return ulChannelID >= 1 && ulChannelID <= PROTOCOL_MANAGER_MAX_ID && m_pProtocolObj[ulChannelID] != nullptr;
}

bool CProtocolManager::IsResourceConflict(uint32_t ulProtocolID) const {
    for (uint32_t i = 0; i < PROTOCOL_MANAGER_SLOTS; ++i) {
        if (Refuses(ulProtocolID, m_enProtocolID[i])) {
            return true;
        }
    }
    return false;
}

void CProtocolManager::ClearChannelSlot(uint32_t ulChannelID) {
    if (ulChannelID >= 1 && ulChannelID <= PROTOCOL_MANAGER_MAX_ID) {
        m_pProtocolObj[ulChannelID] = nullptr;
    }
}
