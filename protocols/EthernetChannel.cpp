/*
 * Holds the connect, configuration and trace steps that the Ethernet channel classes build on.
 * Derived classes pass their source name and protocol id to the constructor; the name labels the
 * trace lines and the id is what Guard compares with m_ulProtocolID. A connect sets m_ulProtocolID
 * first and m_bReady last, and Guard reads the pair to hold back GET_CONFIG in between.
 * ForwardConfigList checks a list and then sends its entries through ForwardConfig, while reads,
 * writes, periodic messages and filters are refused unless a derived class overrides them.
 */
#include "protocols/EthernetChannel.h"

#include "common/LogCall.h"
#include "j2534/LastError.h"

// Only the pointer pszSource is kept, so the string must outlive the channel.
CEthernetChannel::CEthernetChannel(const char* pszSource, uint32_t ulOwnProtocolID, CDeviceBase* pDevice,
                                   CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CProtocolBase(pDevice, pTraceLog, pDataLog), m_pszSource(pszSource), m_ulOwnProtocolID(ulOwnProtocolID)
{
    // These two members come from the base class, so they are assigned in the body; an initialiser
    // list can name only a class's own members.
    m_bConnected = false;
    m_ucLoopback = 0;
}

CEthernetChannel::~CEthernetChannel()
{
    if (m_bConnected) {
        vDisconnect();
    }
}

bool CEthernetChannel::IsEthernetRate(uint32_t ulRate)
{
    return ulRate == ETHERNET_RATE_10M || ulRate == ETHERNET_RATE_100M;
}

void CEthernetChannel::Enter(const char* pszFunction) const
{
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Start");
}

// Handing the status back lets callers log and return in one statement. Any status other than
// STATUS_NOERROR is traced at error level.
uint32_t CEthernetChannel::Exit(const char* pszFunction, uint32_t ulStatus) const
{
    LogTrace(m_pszSource, pszFunction, ulStatus != STATUS_NOERROR ? TRACE_ERROR : TRACE_COMMENT, "returned 0x%02X",
             ulStatus);
    return ulStatus;
}

// Before a connect has stored the class's id, m_ulProtocolID is 0 and the guard lets the call
// pass. With the id stored and m_bReady false it refuses; once m_bReady is true it passes again.
uint32_t CEthernetChannel::Guard(const char* pszFunction) const
{
    if (m_ulProtocolID == m_ulOwnProtocolID && !m_bReady) {
        return Exit(pszFunction, ERR_PIN_INVALID);
    }
    return STATUS_NOERROR;
}

// Does not trace its result, so callers pass a failure through Exit. After STATUS_NOERROR the list
// has at least one entry and a non-null array, which the loops over it rely on.
uint32_t CEthernetChannel::CheckConfigList(const SCONFIG_LIST* pList) const
{
    if (pList == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pList->ulNumOfParams == 0 || pList->pConfigPtr == nullptr) {
        SetLastErrorText("%s : Invalid NumOfParams value", m_pszSource);
        return ERR_FAILED;
    }
    return STATUS_NOERROR;
}

// With flag 0x10000 a rate of 500000 answers ERR_INVALID_BAUDRATE and 10000000 passes; without the
// flag both pass unchecked.
uint32_t CEthernetChannel::CheckConnectRate(uint32_t ulFlags, uint32_t ulBaudRate)
{
    return (ulFlags & ETHERNET_CONNECT_RATE_FLAG) != 0 && !IsEthernetRate(ulBaudRate) ? ERR_INVALID_BAUDRATE
                                                                                      : STATUS_NOERROR;
}

// The entry is passed by reference, so a value the device writes for GET_CONFIG lands in the
// caller's list. Success writes no "returned" line, because the loop in ForwardConfigList logs one
// for the whole list.
uint32_t CEthernetChannel::ForwardConfig(const char* pszFunction, uint32_t ulIoctlID, SCONFIG& stConfig)
{
    const uint32_t ulResult = CProtocolBase::vIoctl(ulIoctlID, &stConfig, nullptr);
    if (ulResult != STATUS_NOERROR) {
        return Exit(pszFunction, ulResult);
    }
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
    return STATUS_NOERROR;
}

// Only GET_CONFIG is guarded here; SET_CONFIG goes straight to the list check. Entries go to the
// device one by one, so if the third of four fails, the first two have already been handled and
// the fourth is not tried.
uint32_t CEthernetChannel::ForwardConfigList(uint32_t ulIoctlID, SCONFIG_LIST* pList, const uint32_t* pulParams,
                                             size_t nParams)
{
    const char* pszFunction = "vIoctl()";
    const bool bGet = ulIoctlID == GET_CONFIG;
    if (bGet) {
        const uint32_t ulGuard = Guard(pszFunction);
        if (ulGuard != STATUS_NOERROR) {
            return ulGuard;
        }
    }
    const uint32_t ulList = CheckConfigList(pList);
    if (ulList != STATUS_NOERROR) {
        return Exit(pszFunction, ulList);
    }
    for (uint32_t i = 0; i < pList->ulNumOfParams; ++i) {
        SCONFIG& stConfig = pList->pConfigPtr[i];
        if (bGet) {
            LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "GetConfig Parameter %lu",
                     static_cast<unsigned long>(stConfig.ulParameter));
        } else {
            LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "SetConfig Parameter %lu Value %lu",
                     static_cast<unsigned long>(stConfig.ulParameter), static_cast<unsigned long>(stConfig.ulValue));
            LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "Value is 0x%08X", stConfig.ulValue);
        }
        bool bOwn = false;
        for (size_t n = 0; n < nParams; ++n) {
            bOwn = bOwn || pulParams[n] == stConfig.ulParameter;
        }
        if (!bOwn) {
            return Exit(pszFunction, ERR_NOT_SUPPORTED);
        }
        const uint32_t ulResult = ForwardConfig(pszFunction, ulIoctlID, stConfig);
        // ForwardConfig has already logged this failure, so it is returned without Exit to avoid a
        // second trace line.
        if (ulResult != STATUS_NOERROR) {
            return ulResult;
        }
    }
    return Exit(pszFunction, STATUS_NOERROR);
}

// bOwnId tells whether the caller's id is the class's own. If it is not, the rate check is skipped
// and m_ulDataRate and m_ulProtocolID keep their values, but the base connect still runs with the
// id as given.
uint32_t CEthernetChannel::LogicalConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                          RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK pfnRxCallback,
                                          void* pvDescriptor, bool bOwnId, uint32_t ulStoredProtocolID)
{
    const char* pszFunction = "vConnect()";
    Enter(pszFunction);
    if (bOwnId) {
        const uint32_t ulRate = CheckConnectRate(ulFlags, ulBaudRate);
        if (ulRate != STATUS_NOERROR) {
            return Exit(pszFunction, ulRate);
        }
        m_ulDataRate = ulBaudRate;
        m_ulProtocolID = ulStoredProtocolID;
    }
    LogTrace(m_pszSource, pszFunction, TRACE_COMMENT, "enProtocolID=%d, ulFlags=%0X, ulBaudRate=%d",
             static_cast<int>(ulProtocolID), ulFlags, static_cast<int>(ulBaudRate));
    const uint32_t ulResult =
        CProtocolBase::vConnect(ulProtocolID, ulFlags, ulBaudRate, stResource, pfnRxCallback, this, pvDescriptor);
    if (ulResult != STATUS_NOERROR) {
        return Exit(pszFunction, ulResult);
    }
    // Set only after the base connect succeeds, because this is what opens Guard.
    m_bReady = true;
    return Exit(pszFunction, STATUS_NOERROR);
}

uint32_t CEthernetChannel::vDisconnect()
{
    return CProtocolBase::vDisconnect(false);
}

// Refuses without touching the message array or the count. A derived class that serves reads
// overrides this and can call QueueReadMsgs.
uint32_t CEthernetChannel::vReadMsgs(PASSTHRU_MSG*, uint32_t*, uint32_t)
{
    Enter("vReadMsgs()");
    return Exit("vReadMsgs()", ERR_NOT_SUPPORTED);
}

uint32_t CEthernetChannel::vWriteMsgs(PASSTHRU_MSG*, uint32_t*, uint32_t, uint32_t)
{
    Enter("vWriteMsgs()");
    return Exit("vWriteMsgs()", ERR_NOT_SUPPORTED);
}

uint32_t CEthernetChannel::vStartPeriodicMsg(PASSTHRU_MSG*, uint32_t*, uint32_t, uint32_t)
{
    Enter("vStartPeriodicMsgs()");
    return Exit("vStartPeriodicMsgs()", ERR_NOT_SUPPORTED);
}

uint32_t CEthernetChannel::vStartMsgFilter(uint32_t, const PASSTHRU_MSG*, const PASSTHRU_MSG*, const PASSTHRU_MSG*,
                                           uint32_t*)
{
    Enter("vStartMsgFilter()");
    return Exit("vStartMsgFilter()", ERR_NOT_SUPPORTED);
}
