#include "common/rp1210/PeriodicMsg.h"

#include <cstring>
#include <new>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/rp1210/DeviceBase.h"

namespace {

const char* const kSourceFile = "PeriodicMsg.cpp";

}  // namespace

CPeriodicMsg::CPeriodicMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog)
    : m_ulLockTimeoutMs(PERIODIC_LOCK_TIMEOUT_MS),
      m_aSlots(),
      m_pTraceLog(pTraceLog),
      m_pDevice(pDevice),
      m_ulConnectionIndex(ulConnectionIndex)
{
    LogThrough(m_pTraceLog, kSourceFile, "CPeriodicMsg()", TRACE_COMMENT, "Start");
}

CPeriodicMsg::~CPeriodicMsg()
{
    LogThrough(m_pTraceLog, kSourceFile, "~CPeriodicMsg()", TRACE_COMMENT, "Start");
    StopPeriodic();
}

uint32_t CPeriodicMsg::Finish(const char* pszFunction, uint32_t ulStatus)
{
    m_lock.Unlock();
    LogThrough(m_pTraceLog, kSourceFile, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR,
               "returned 0x%02X", static_cast<unsigned>(ulStatus));
    return ulStatus;
}

uint32_t CPeriodicMsg::FailSync(const char* pszFunction)
{
    LogThrough(m_pTraceLog, kSourceFile, pszFunction, TRACE_ERROR, "Failed Synchronization");
    SetLastErrorText("PeriodicMsg : Failed Synchronization");
    return ERR_FAILED;
}

bool CPeriodicMsg::IsCANPeriodicProtocol(uint32_t ulProtocolID)
{
    switch (ulProtocolID) {
    case 0x05:
    case 0x8004:
    case 0x8008:
    case 0x800F:
    case 0x9300:
    case 0x9480:
    case 0x9481:
        return true;
    default:
        return ulProtocolID >= 0x9000 && ulProtocolID <= 0x9003;
    }
}

// ---- Start ----------------------------------------------------------------

uint32_t CPeriodicMsg::StartPeriodic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return Start(pMsg, pulMsgID, ulTimeInterval, 0);
}

uint32_t CPeriodicMsg::StartPeriodic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                     uint32_t ulChannelID)
{
    return Start(pMsg, pulMsgID, ulTimeInterval, ulChannelID);
}

uint32_t CPeriodicMsg::Start(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                             uint32_t ulChannelID)
{
    static const char* const kFunction = "StartPeriodic()";
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "Start");
    if (pMsg == nullptr) {
        return Finish(kFunction, ERR_INVALID_MSG);
    }
    if (IsFull()) {
        return Finish(kFunction, ERR_EXCEEDED_LIMIT);
    }
    if (pMsg->ulDataSize > PERIODIC_MAX_DATA || (pMsg->ulDataSize > 0 && pMsg->pucDataBuffer == nullptr)) {
        return Finish(kFunction, ERR_INVALID_MSG);
    }
    if (pulMsgID == nullptr) {
        return Finish(kFunction, ERR_NULL_PARAMETER);
    }
    if (m_pDevice == nullptr) {
        return Finish(kFunction, ERR_FAILED);
    }
    uint32_t ulDevicePeriodicID = 0;
    uint32_t ulStatus = m_pDevice->vStartPeriodic(m_ulConnectionIndex, pMsg, ulTimeInterval, &ulDevicePeriodicID);
    if (ulStatus != STATUS_NOERROR) {
        return Finish(kFunction, ulStatus);
    }
    uint32_t ulMsgID = PERIODIC_NO_SLOT;
    ulStatus = Add(pMsg, ulTimeInterval, ulDevicePeriodicID, &ulMsgID, ulChannelID);
    if (ulStatus != STATUS_NOERROR) {
        m_pDevice->vStopPeriodic(m_ulConnectionIndex, ulDevicePeriodicID);
        return Finish(kFunction, ulStatus);
    }
    *pulMsgID = ulMsgID;
    return Finish(kFunction, STATUS_NOERROR);
}

// ---- Stop -----------------------------------------------------------------

uint32_t CPeriodicMsg::StopPeriodic(uint32_t ulMsgID)
{
    return Stop(ulMsgID, false, 0, 0);
}

uint32_t CPeriodicMsg::StopPeriodic(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    return Stop(ulMsgID, true, ulProtocolID, ulChannelID);
}

uint32_t CPeriodicMsg::Stop(uint32_t ulMsgID, bool bOwnerCheck, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    static const char* const kFunction = "StopPeriodic()";
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    LogThrough(m_pTraceLog, kSourceFile, kFunction, TRACE_COMMENT, "Start");
    if (!IsValidID(ulMsgID)) {
        return Finish(kFunction, ERR_INVALID_MSG_ID);
    }
    const SPeriodicSlot& slot = m_aSlots[ulMsgID];
    if (bOwnerCheck && (slot.ulChannelID != ulChannelID || slot.pMsg->ulProtocolID != ulProtocolID)) {
        return Finish(kFunction, ERR_INVALID_CHANNEL_ID);
    }
    if (m_pDevice == nullptr) {
        return Finish(kFunction, ERR_FAILED);
    }
    const uint32_t ulStatus = m_pDevice->vStopPeriodic(m_ulConnectionIndex, slot.ulDevicePeriodicID);
    if (ulStatus != STATUS_NOERROR) {
        return Finish(kFunction, ulStatus);
    }
    FreeSlot(ulMsgID);
    return Finish(kFunction, STATUS_NOERROR);
}

uint32_t CPeriodicMsg::StopPeriodic()
{
    return StopMany(false, "StopPeriodic(All)");
}

uint32_t CPeriodicMsg::StopCANPeriodic()
{
    return StopMany(true, "StopCANPeriodic(All)");
}

uint32_t CPeriodicMsg::StopMany(bool bCANOnly, const char* pszFunction)
{
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(pszFunction);
    }
    for (uint32_t ulMsgID = 0; ulMsgID < PERIODIC_MAX_MSGS; ++ulMsgID) {
        const SPeriodicSlot& slot = m_aSlots[ulMsgID];
        if (!slot.pMsg || (bCANOnly && !IsCANPeriodicProtocol(slot.pMsg->ulProtocolID))) {
            continue;
        }
        if (m_pDevice != nullptr) {
            m_pDevice->vStopPeriodic(m_ulConnectionIndex, slot.ulDevicePeriodicID);  // answer not examined
        }
        FreeSlot(ulMsgID);
    }
    return Finish(pszFunction, STATUS_NOERROR);
}

const PASSTHRU_MSG* CPeriodicMsg::GetMsg(uint32_t ulMsgID) const
{
    return IsValidID(ulMsgID) ? m_aSlots[ulMsgID].pMsg.get() : nullptr;
}

// ---- Slot table -------------------------------------------------------------

uint32_t CPeriodicMsg::Add(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t ulDevicePeriodicID,
                           uint32_t* pulMsgID, uint32_t ulChannelID)
{
    const uint32_t ulMsgID = FindFreeSlot();
    if (ulMsgID == PERIODIC_NO_SLOT) {
        return ERR_EXCEEDED_LIMIT;
    }
    std::unique_ptr<PASSTHRU_MSG> pCopy(new (std::nothrow) PASSTHRU_MSG(*pMsg));
    if (!pCopy) {
        LogThrough(m_pTraceLog, kSourceFile, "Add()", TRACE_ERROR, "Could not create Object for Periodic Mask");
        SetLastErrorText("PeriodicMsg : Could not create Object for Periodic Msg.");
        return ERR_FAILED;
    }
    SPeriodicSlot& slot = m_aSlots[ulMsgID];
    const uint32_t ulSize = pMsg->ulDataSize < PERIODIC_MAX_DATA ? pMsg->ulDataSize : PERIODIC_MAX_DATA;
    std::memset(slot.aucData, 0, sizeof(slot.aucData));
    if (ulSize > 0) {
        std::memcpy(slot.aucData, pMsg->pucDataBuffer, ulSize);
    }
    pCopy->ulDataSize = ulSize;
    pCopy->pucDataBuffer = slot.aucData;
    pCopy->ulDataBufferSize = PERIODIC_MAX_DATA;
    slot.pMsg = std::move(pCopy);
    slot.ulTimeInterval = ulTimeInterval;
    slot.ulDevicePeriodicID = ulDevicePeriodicID;
    slot.ulChannelID = ulChannelID;
    if (pulMsgID != nullptr) {
        *pulMsgID = ulMsgID;
    }
    return STATUS_NOERROR;
}

uint32_t CPeriodicMsg::FreeSlot(uint32_t ulMsgID)
{
    if (ulMsgID < PERIODIC_MAX_MSGS) {
        SPeriodicSlot& slot = m_aSlots[ulMsgID];
        slot.pMsg.reset();
        slot.ulTimeInterval = 0;
        slot.ulDevicePeriodicID = 0;
        slot.ulChannelID = 0;
    }
    return STATUS_NOERROR;
}

uint32_t CPeriodicMsg::FindFreeSlot() const
{
    for (uint32_t ulMsgID = 0; ulMsgID < PERIODIC_MAX_MSGS; ++ulMsgID) {
        if (!m_aSlots[ulMsgID].pMsg) {
            return ulMsgID;
        }
    }
    return PERIODIC_NO_SLOT;
}

bool CPeriodicMsg::IsFull() const
{
    return FindFreeSlot() == PERIODIC_NO_SLOT;
}

bool CPeriodicMsg::IsValidID(uint32_t ulMsgID) const
{
    return ulMsgID < PERIODIC_MAX_MSGS && m_aSlots[ulMsgID].pMsg != nullptr;
}
