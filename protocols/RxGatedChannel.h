// CRxGatedChannel: the base of the CAN-family channel classes whose receive
// callback runs on the device's receive thread and uses the channel's tables.
//
// The callback does its whole work under m_rxGate, and only while the gate is
// open (m_bRxGateOpen). The channel's own operations take the gate only to
// hand over or take away what the callback uses (the filter and repeat
// tables, the rings on disconnect, loopback and the other values it reads),
// and never across a device call, so that a table is never freed under the
// callback and the callback never waits for the adapter.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/ProtocolBase.h"

class CRxGatedChannel : public CProtocolBase {
public:
    CRxGatedChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    // A channel still connected goes, with the gate closed, before the base
    // destructor frees its tables.
    ~CRxGatedChannel() override;

    // The base disconnect with the gate closed around it; the gate opens
    // again when the channel stays connected.
    uint32_t vDisconnect(bool bGoOnAfterDeviceError) override;

    // ---- The channel interface -------------------------------------------
    // Each answers through the logged operation of its kind below; a class
    // with other rules changes the hooks or the operation.
    using CProtocolBase::vReadMsgs;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    using CProtocolBase::vWriteMsgs;
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID) override;
    using CProtocolBase::vStartPeriodicMsg;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;

    // The physical channel's disconnect, which does not go on after a device
    // error. (The physical write and periodic start are the classes' own:
    // a logical channel has none.)
    virtual uint32_t vDisconnect();

protected:
    // Opens the gate once a connection stands; the caller holds m_rxGate.
    void OpenRxGateLocked() { m_bRxGateOpen = true; }
    // The clear ioctls (CLEAR_TX_QUEUE, CLEAR_RX_QUEUE, CLEAR_PERIODIC_MSGS,
    // CLEAR_MSG_FILTERS): true with *pulResult when the id is one of them.
    bool RunClearIoctl(uint32_t ulIoctlID, uint32_t* pulResult);
    // The steps of a pin-guarded ioctl after SET_CONFIG, each answer logged
    // under pszFunction: an id that is neither one every such channel takes
    // (GET_CONFIG, the clears, the repeat-message ioctls) nor the class's own
    // (bClassID) answers ERR_NOT_SUPPORTED, a guarded channel (bGuarded)
    // ERR_PIN_INVALID, and the clears run. True with *pulResult when the
    // ioctl is answered.
    bool AnswerGuardedIoctlHead(const char* pszFunction, uint32_t ulIoctlID, bool bClassID, bool bGuarded,
                                uint32_t* pulResult);
    // Stops and frees the filter table out of the callback's reach.
    uint32_t ClearMsgFilters();
    // Empties the periodic and repeat tables; they stay, as the callback and
    // the logical-channel list reach them.
    uint32_t ClearPeriodicMsgs();
    // The filter table and the repeat table, made when the channel has none
    // and handed to the callback through the gate. Should one not be made,
    // the base operation that follows tries again and answers for it.
    void CreateFilterIfAbsent();
    void CreateRepeatIfAbsent();
    // START_REPEAT: the request's message, mask and pattern must each pass
    // fnValid (the channel's check of a message to send), else
    // ERR_INVALID_MSG; the repeat table is made when the channel has none.
    template <typename FnValid>
    uint32_t StartRepeatChecked(void* pInput, void* pOutput, FnValid fnValid)
    {
        if (pInput != nullptr) {
            const SREPEAT_MSG_REQUEST* pRequest = static_cast<const SREPEAT_MSG_REQUEST*>(pInput);
            if (!fnValid(&pRequest->stMessage) || !fnValid(&pRequest->stMask) || !fnValid(&pRequest->stPattern)) {
                return ERR_INVALID_MSG;
            }
            CreateRepeatIfAbsent();
        }
        return CProtocolBase::vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, pInput, pOutput);
    }
    // The loopback flag, which the callback reads.
    void StoreLoopback(uint32_t ulValue);
    // On success, marks a pin pair as set under the gate.
    uint32_t MarkPinsSet(uint32_t ulResult, bool* pbPinsSet);
    // The walk of a GET_CONFIG or SET_CONFIG list: ERR_NULL_PARAMETER for a
    // missing list, ERR_FAILED with "<pszProtocolWord> : Invalid NumOfParams
    // value" for an empty one; else fnEntry for each entry in order, up to
    // the first that does not answer STATUS_NOERROR, whose answer it gives.
    template <class TFnEntry>
    static uint32_t ForEachConfig(SCONFIG_LIST* pList, const char* pszProtocolWord, TFnEntry fnEntry)
    {
        const uint32_t ulListCheck = CheckConfigList(pList, pszProtocolWord);
        for (uint32_t i = 0; ulListCheck == STATUS_NOERROR && i < pList->ulNumOfParams; ++i) {
            const uint32_t ulResult = fnEntry(pList->pConfigPtr[i]);
            if (ulResult != STATUS_NOERROR) {
                return ulResult;
            }
        }
        return ulListCheck;
    }
    static uint32_t CheckConfigList(const SCONFIG_LIST* pList, const char* pszProtocolWord);
    // Hands one checked SET_CONFIG entry to the adapter; a refusal is logged
    // under pszFile and answered. The caller keeps the value only when the
    // adapter took it, so that GET_CONFIG tells what the adapter uses.
    uint32_t SendConfig(SCONFIG* pConfig, const char* pszFile);
    // The SET_CONFIG step of one entry whose check answered ulCheck: a
    // checked value goes to the adapter (SendConfig under pszFile), and
    // fnKeep keeps it once the adapter took it. Answers the first failure.
    template <class TFnKeep>
    uint32_t SendAndKeep(uint32_t ulCheck, SCONFIG* pConfig, const char* pszFile, TFnKeep fnKeep)
    {
        uint32_t ulResult = ulCheck;
        if (ulResult == STATUS_NOERROR) {
            ulResult = SendConfig(pConfig, pszFile);
        }
        if (ulResult == STATUS_NOERROR) {
            fnKeep(pConfig->ulValue);
        }
        return ulResult;
    }

    // ---- The logged channel operations -------------------------------------
    // The serial channel classes answer the interface's traffic operations
    // through these: each logs its "Start" line and its answer under
    // TraceSource() and asks the hooks below for the class's checks. A
    // check's own answer is logged unless the hook says otherwise.
    uint32_t Returned(const char* pszFunction, uint32_t ulStatus) const;
    // ERR_PIN_INVALID, logged, when bGuarded; else STATUS_NOERROR.
    uint32_t PinGuardReturned(const char* pszFunction, bool bGuarded) const;
    uint32_t DisconnectLogged();
    uint32_t ReadLogged(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    // bPhysicalForm: the physical channel's own write, behind the pin guard.
    uint32_t WriteLogged(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, bool bPhysicalForm);
    // pulChannelID null: the physical channel's own start.
    uint32_t StartPeriodicLogged(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                 const uint32_t* pulChannelID);
    uint32_t StopPeriodicLogged(uint32_t ulMsgID);
    uint32_t StopPeriodicLogged(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID);
    uint32_t StartFilterLogged(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                               const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID);
    uint32_t StopFilterLogged(uint32_t ulFilterID);
    // The last step of every filter start once its checks passed: the filter
    // table made when absent, then the base's start, logged.
    uint32_t AddFilterLogged(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID);
    // The filter start of the frame channels: its "Start" line, then
    // StartFrameFilter.
    uint32_t StartFrameFilterLogged(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                    const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID);
    // Null, protocol id, pin guard, flow-control refusal, then the pattern
    // and the mask through IsFrameFilterMsgValid; every answer is logged.
    uint32_t StartFrameFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                              const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID);

    // The base's own operations behind the interface's, for a class whose
    // logged form is its own.
    uint32_t BaseWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID)
    {
        return CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout, ulChannelID);
    }
    uint32_t BaseStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval, uint32_t ulChannelID)
    {
        return CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval, ulChannelID);
    }
    uint32_t BaseStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
    {
        return CProtocolBase::vStopPeriodicMsg(ulMsgID, ulProtocolID, ulChannelID);
    }

    // ---- The hooks of the logged operations ---------------------------------
    // The source name of the class's trace lines.
    virtual const char* TraceSource() const { return "RxGatedChannel"; }
    // Reads, filters and the physical write: STATUS_NOERROR, or the answer
    // given at once (unlogged here; a class that logs it does so itself).
    virtual uint32_t TrafficPinGuard(const char* pszFunction) const
    {
        (void)pszFunction;
        return STATUS_NOERROR;
    }
    // True when the physical channel's own write asks TrafficPinGuard before
    // its messages are checked; false when CheckTxBatch guards both forms
    // itself.
    virtual bool GuardsWriteFirst() const { return true; }
    // The answer of a read from the rings, which the class may change.
    virtual uint32_t ReadAnswer(uint32_t ulResult) { return ulResult; }
    // Every message of a write before any is queued.
    virtual uint32_t CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                                  bool bPhysicalForm)
    {
        (void)pszFunction;
        (void)pMsgs;
        (void)pulNumMsgs;
        (void)bPhysicalForm;
        return STATUS_NOERROR;
    }
    // A message to start as periodic.
    virtual uint32_t CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm)
    {
        (void)pszFunction;
        (void)bPhysicalForm;
        return pMsg == nullptr ? static_cast<uint32_t>(ERR_NULL_PARAMETER) : static_cast<uint32_t>(STATUS_NOERROR);
    }
    // The function names that the interface's and the physical channel's
    // periodic starts log.
    virtual const char* StartPeriodicName() const { return "vStartPeriodicMsg()"; }
    virtual const char* PhysicalStartPeriodicName() const { return "vStartPeriodicMsgs()"; }
    // The function name of a periodic stop's "Start" line.
    virtual const char* StopPeriodicStartName() const { return "vStopPeriodicMsg()"; }
    // A filter pattern checked before anything else: STATUS_NOERROR or the
    // status to answer, unlogged.
    virtual uint32_t CheckFilterPattern(const PASSTHRU_MSG& stPattern) const
    {
        (void)stPattern;
        return STATUS_NOERROR;
    }
    // The protocol id of a filter's mask and pattern.
    virtual uint32_t FilterProtocolID() const { return m_enProtocolID; }
    // The word of the "Invalid FilterType value" text; null when flow-control
    // filters go on to the base.
    virtual const char* FlowControlRefusalWord() const { return nullptr; }
    // A frame filter's pattern or mask, and the trace line of a refused one.
    virtual bool IsFrameFilterMsgValid(const PASSTHRU_MSG* pMsg)
    {
        (void)pMsg;
        return true;
    }
    virtual const char* FrameFilterRefusal(bool bMask) const
    {
        return bMask ? "IsMsgValid Mask test returned 0x00" : "IsMsgValid Pattern test returned 0x00";
    }
    // The transmit flags and sizes of a filter's mask and pattern.
    virtual bool IsFilterTxValid(const PASSTHRU_MSG& stMask, const PASSTHRU_MSG& stPattern) const
    {
        (void)stMask;
        (void)stPattern;
        return true;
    }

    std::mutex m_rxGate;
    bool m_bRxGateOpen;  // under m_rxGate: the callback may use the channel
};
