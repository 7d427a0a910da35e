#include "common/PeriodicMsg.h"

#include <new>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/DeviceBase.h"

namespace {

const char* const kSourceFile = "PeriodicMsg.cpp";

}  // namespace

CPeriodicMsg::CPeriodicMsg(CDeviceBase* pDevice, uint32_t ulConnectionIndex, CTraceLogFile* pTraceLog)
    : m_ulLockTimeoutMs(PERIODIC_LOCK_TIMEOUT_MS),
      m_aRecords(),
      m_pTraceLog(pTraceLog),
      m_pDevice(pDevice),
      m_ulConnectionIndex(ulConnectionIndex)
{
    LogMainTrace(kSourceFile, "CPeriodicMsg()", TRACE_COMMENT, "Start");
    for (SPeriodicRecord& record : m_aRecords) {
        record.ulTimeInterval = 0;
        record.ulDevicePeriodicID = 0;
        record.ulLogicalChannelID = 0;
    }
    LogMainTrace(kSourceFile, "CPeriodicMsg()", TRACE_COMMENT, "End");
}

CPeriodicMsg::~CPeriodicMsg()
{
    LogMainTrace(kSourceFile, "~CPeriodicMsg()", TRACE_COMMENT, "Start");
    StopPeriodic();
    LogMainTrace(kSourceFile, "~CPeriodicMsg()", TRACE_COMMENT, "End");
}

uint32_t CPeriodicMsg::Finish(const char* pszFunction, uint32_t ulStatus)
{
    m_lock.Unlock();
    LogMainTrace(kSourceFile, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X",
                 static_cast<unsigned>(ulStatus));
    return ulStatus;
}

uint32_t CPeriodicMsg::FailSync(const char* pszFunction)
{
    LogMainTrace(kSourceFile, pszFunction, TRACE_ERROR, "Failed Synchronization");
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
    case 0x8011:
        return true;
    default:
        break;
    }
    return (ulProtocolID >= 0x9000 && ulProtocolID <= 0x900B) || (ulProtocolID >= 0x9300 && ulProtocolID <= 0x930B) ||
           (ulProtocolID >= 0x9480 && ulProtocolID <= 0x948B) || (ulProtocolID >= 0x9880 && ulProtocolID <= 0x988B);
}

// ---- Start ----------------------------------------------------------------

uint32_t CPeriodicMsg::StartPeriodic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    return Start(pMsg, pulMsgID, ulTimeInterval, 0);
}

uint32_t CPeriodicMsg::StartPeriodic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                     uint32_t ulLogicalChannelID)
{
    return Start(pMsg, pulMsgID, ulTimeInterval, ulLogicalChannelID);
}

uint32_t CPeriodicMsg::Start(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                             uint32_t ulLogicalChannelID)
{
    static const char* const kFunction = "StartPeriodic()";
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    LogMainTrace(kSourceFile, kFunction, TRACE_COMMENT, "Start");

    if (pMsg == nullptr) {
        return Finish(kFunction, ERR_INVALID_MSG);
    }
    if (pulMsgID == nullptr) {
        return Finish(kFunction, ERR_NULL_PARAMETER);
    }
    if (IsFull()) {
        return Finish(kFunction, ERR_EXCEEDED_LIMIT);
    }
    if (pMsg->ulDataSize > PERIODIC_MAX_DATA || (pMsg->ulDataSize > 0 && pMsg->pucDataBuffer == nullptr)) {
        return Finish(kFunction, ERR_INVALID_MSG);
    }
    if (m_pDevice == nullptr) {
        return Finish(kFunction, ERR_FAILED);
    }
    uint32_t ulDevicePeriodicID = 0;
    uint32_t ulStatus = m_pDevice->vStartPeriodic(m_ulConnectionIndex, pMsg, ulTimeInterval, &ulDevicePeriodicID);
    if (ulStatus != STATUS_NOERROR) {
        return Finish(kFunction, ulStatus);
    }
    uint32_t ulMsgID = 0;
    ulStatus = Add(pMsg, ulTimeInterval, ulDevicePeriodicID, &ulMsgID, ulLogicalChannelID);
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

uint32_t CPeriodicMsg::StopPeriodic(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulLogicalChannelID)
{
    return Stop(ulMsgID, true, ulProtocolID, ulLogicalChannelID);
}

uint32_t CPeriodicMsg::Stop(uint32_t ulMsgID, bool bOwnerCheck, uint32_t ulProtocolID, uint32_t ulLogicalChannelID)
{
    static const char* const kFunction = "StopPeriodic()";
    if (!m_lock.Lock(m_ulLockTimeoutMs)) {
        return FailSync(kFunction);
    }
    LogMainTrace(kSourceFile, kFunction, TRACE_COMMENT, "Start");

    if (!IsValidID(ulMsgID)) {
        return Finish(kFunction, ERR_INVALID_MSG_ID);
    }
    const SPeriodicRecord& record = m_aRecords[ulMsgID];
    if (bOwnerCheck && (record.ulLogicalChannelID != ulLogicalChannelID || record.pMsg->ulProtocolID != ulProtocolID)) {
        return Finish(kFunction, ERR_INVALID_CHANNEL_ID);
    }
    if (m_pDevice == nullptr) {
        return Finish(kFunction, ERR_FAILED);
    }
    const uint32_t ulStatus = m_pDevice->vStopPeriodic(m_ulConnectionIndex, record.ulDevicePeriodicID);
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
    for (uint32_t ulMsgID = 1; ulMsgID <= PERIODIC_MAX_MSGS; ++ulMsgID) {
        SPeriodicRecord& record = m_aRecords[ulMsgID];
        if (!record.pMsg) {
            continue;
        }
        if (bCANOnly && !IsCANPeriodicProtocol(record.pMsg->ulProtocolID)) {
            continue;
        }
        if (m_pDevice != nullptr) {
            m_pDevice->vStopPeriodic(m_ulConnectionIndex, record.ulDevicePeriodicID);  // answer not examined
        }
        FreeSlot(ulMsgID);
    }
    return Finish(pszFunction, STATUS_NOERROR);
}

// ---- Record table -------------------------------------------------------------

uint32_t CPeriodicMsg::Add(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t ulDevicePeriodicID,
                           uint32_t* pulMsgID)
{
    return Add(pMsg, ulTimeInterval, ulDevicePeriodicID, pulMsgID, 0);
}

uint32_t CPeriodicMsg::Add(const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval, uint32_t ulDevicePeriodicID,
                           uint32_t* pulMsgID, uint32_t ulLogicalChannelID)
{
    const uint32_t ulMsgID = FindFreeSlot();
    if (ulMsgID == 0) {
        LogMainTrace(kSourceFile, "Add()", TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(ERR_EXCEEDED_LIMIT));
        return ERR_EXCEEDED_LIMIT;
    }
    std::unique_ptr<PASSTHRU_MSG> pCopy(new (std::nothrow) PASSTHRU_MSG(*pMsg));
    if (!pCopy) {
        LogMainTrace(kSourceFile, "Add()", TRACE_ERROR, "Could not create Object for Periodic Mask");
        SetLastErrorText("PeriodicMsg : Could not create Object for Periodic Msg.");
        return ERR_FAILED;
    }
    pCopy->pucDataBuffer = nullptr;  // the adapter keeps the data
    pCopy->ulDataBufferSize = 0;
    SPeriodicRecord& record = m_aRecords[ulMsgID];
    record.pMsg = std::move(pCopy);
    record.ulTimeInterval = ulTimeInterval;
    record.ulDevicePeriodicID = ulDevicePeriodicID;
    record.ulLogicalChannelID = ulLogicalChannelID;
    if (pulMsgID != nullptr) {
        *pulMsgID = ulMsgID;
    }
    return STATUS_NOERROR;
}

uint32_t CPeriodicMsg::FreeSlot(uint32_t ulMsgID)
{
    if (ulMsgID > PERIODIC_MAX_MSGS) {
        return STATUS_NOERROR;
    }
    SPeriodicRecord& record = m_aRecords[ulMsgID];
    record.pMsg.reset();
    record.ulTimeInterval = 0;
    record.ulDevicePeriodicID = 0;
    record.ulLogicalChannelID = 0;
    return STATUS_NOERROR;
}

uint32_t CPeriodicMsg::FindFreeSlot() const
{
    for (uint32_t ulMsgID = 1; ulMsgID <= PERIODIC_MAX_MSGS; ++ulMsgID) {
        if (!m_aRecords[ulMsgID].pMsg)
            return ulMsgID;
    }
    return 0;
}

bool CPeriodicMsg::IsFull() const
{
    return FindFreeSlot() == 0;
}

bool CPeriodicMsg::IsValidID(uint32_t ulMsgID) const
{
    return ulMsgID >= 1 && ulMsgID <= PERIODIC_MAX_MSGS && m_aRecords[ulMsgID].pMsg != nullptr;
}
