#include "protocols/RxGatedChannel.h"

#include <new>

#include "common/CircBuffer.h"
#include "common/FilterMsg.h"
#include "common/LogCall.h"
#include "common/PeriodicMsg.h"
#include "common/RepeatMsg.h"
#include "j2534/LastError.h"

CRxGatedChannel::CRxGatedChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CProtocolBase(pDevice, pTraceLog, pDataLog), m_bRxGateOpen(false)
{
}

CRxGatedChannel::~CRxGatedChannel()
{
    if (m_bConnected) {
        // The device refused the class's own disconnect: the channel goes
        // all the same.
        CRxGatedChannel::vDisconnect(true);
    }
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_bRxGateOpen = false;
}

uint32_t CRxGatedChannel::vDisconnect(bool bGoOnAfterDeviceError)
{
    {
        // Waits for a callback in progress; later ones leave the channel alone.
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bRxGateOpen = false;
    }
    const uint32_t ulResult = CProtocolBase::vDisconnect(bGoOnAfterDeviceError);
    if (m_bConnected) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_bRxGateOpen = true;
    }
    return ulResult;
}

bool CRxGatedChannel::RunClearIoctl(uint32_t ulIoctlID, uint32_t* pulResult)
{
    *pulResult = STATUS_NOERROR;
    switch (ulIoctlID) {
    case CLEAR_TX_QUEUE:
        if (m_pTxBuffer != nullptr) {
            m_pTxBuffer->Clear();
        }
        return true;
    case CLEAR_RX_QUEUE:
        if (m_pRxBuffer != nullptr) {
            m_pRxBuffer->Clear();
        }
        return true;
    case CLEAR_PERIODIC_MSGS:
        *pulResult = ClearPeriodicMsgs();
        return true;
    case CLEAR_MSG_FILTERS:
        *pulResult = ClearMsgFilters();
        return true;
    default:
        return false;
    }
}

uint32_t CRxGatedChannel::ClearMsgFilters()
{
    CFilterMsg* pFilterMsg = nullptr;
    {
        std::lock_guard<std::mutex> gate(m_rxGate);
        pFilterMsg = m_pFilterMsg;
        m_pFilterMsg = nullptr;
    }
    // Out of the callback's reach now; its destructor stops the filters in
    // the adapter.
    delete pFilterMsg;
    return STATUS_NOERROR;
}

uint32_t CRxGatedChannel::ClearPeriodicMsgs()
{
    // The repeat table and the logical-channel list run their messages in
    // the periodic table, and the callback reaches the repeat table. Emptied,
    // the tables are what a deleted table was: no message runs and no id is
    // valid.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->StopRepeat();
    }
    if (m_pPeriodicMsg != nullptr) {
        m_pPeriodicMsg->StopPeriodic();
    }
    return STATUS_NOERROR;
}

void CRxGatedChannel::CreateFilterIfAbsent()
{
    if (m_pFilterMsg == nullptr) {
        CFilterMsg* pFilterMsg = new (std::nothrow) CFilterMsg(m_pDevice, m_ulDeviceChannel, m_pTraceLog);
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_pFilterMsg = pFilterMsg;
    }
}

void CRxGatedChannel::CreateRepeatIfAbsent()
{
    if (m_pRepeatMsg == nullptr && CreatePeriodicIfAbsent()) {
        CRepeatMsg* pRepeatMsg = new (std::nothrow) CRepeatMsg(m_pPeriodicMsg, m_pTraceLog);
        std::lock_guard<std::mutex> gate(m_rxGate);
        m_pRepeatMsg = pRepeatMsg;
    }
}

void CRxGatedChannel::StoreLoopback(uint32_t ulValue)
{
    std::lock_guard<std::mutex> gate(m_rxGate);
    m_ucLoopback = ulValue != 0 ? 1 : 0;
}

uint32_t CRxGatedChannel::MarkPinsSet(uint32_t ulResult, bool* pbPinsSet)
{
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::mutex> gate(m_rxGate);
        *pbPinsSet = true;
    }
    return ulResult;
}

uint32_t CRxGatedChannel::CheckConfigList(const SCONFIG_LIST* pList, const char* pszProtocolWord)
{
    if (pList == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pList->ulNumOfParams == 0) {
        SetLastErrorText("%s : Invalid NumOfParams value", pszProtocolWord);
        return ERR_FAILED;
    }
    return pList->pConfigPtr == nullptr ? ERR_NULL_PARAMETER : STATUS_NOERROR;
}

uint32_t CRxGatedChannel::SendConfig(SCONFIG* pConfig, const char* pszFile)
{
    const uint32_t ulResult = CProtocolBase::vIoctl(SET_CONFIG, pConfig, nullptr);
    if (ulResult != STATUS_NOERROR) {
        LogTrace(pszFile, "vIoctl()", TRACE_ERROR, "returned 0x%02X", ulResult);
    }
    return ulResult;
}
