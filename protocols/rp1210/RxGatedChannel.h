// CRxGatedChannel, RP1210 build: the base of the CAN-family channel classes
// whose receive callback runs on the device's receive thread and uses the
// channel's tables.
//
// The callback does its whole work under m_rxGate, and only while the gate is
// open (m_bRxGateOpen). The channel's own operations take the gate only to
// hand over or take away what the callback uses (the filter and repeat
// tables, the rings on disconnect, loopback and the pin flags), and never
// across a device call, so that a table is never freed under the callback and
// the callback never waits for the adapter.
//
// The class also holds what these channels share around the gate: the pin
// pair of the pin-switched code (chosen once per connection, without which
// that channel refuses traffic), the SET_CONFIG step that hands a value to
// the adapter, and the list walk of GET_CONFIG and SET_CONFIG.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/RepeatIoctl.h"
#include "common/rp1210/ProtocolBase.h"
#include "protocols/rp1210/CanFamilyRules.h"

class CReadRecord;

class CRxGatedChannel : public CProtocolBase {
public:
    CRxGatedChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    // Should the device have refused the class's disconnect, the base
    // destructor disconnects all the same and frees the tables: the gate is
    // closed before.
    ~CRxGatedChannel() override;

    // The base disconnect with the gate closed around it, logged; the flag is
    // not used: a device error is never ignored. The gate opens again when
    // the channel stays connected.
    uint32_t vDisconnect(bool bIgnoreDeviceError) override;
    // The filter as given, behind the pin guard, with the filter table
    // handed to the callback through the gate.
    uint32_t vStartAdapterFormFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                     uint32_t* pulFilterID) override;

    // Pin-pair checks by the class's PinRule; an accepted pair marks its
    // pins set (the caller keeps the value).
    uint32_t CheckJ1962Pins(uint32_t ulPins);
    uint32_t CheckJ1939Pins(uint32_t ulPins);
    // Parameter setters: check (DATA_RATE by the class's CheckDataRate),
    // then store; loopback under the gate.
    uint32_t SetLoopback(uint32_t ulValue);
    uint32_t SetDataRate(uint32_t ulValue);
    uint32_t SetParam805E(uint32_t ulValue);

protected:
    // ---- The hooks of the class ----------------------------------------------
    // The source name of the class's trace lines.
    virtual const char* TraceFile() const = 0;
    // The pin-switched protocol code, whose channel needs a pin pair.
    virtual uint32_t PinSwitchedID() const = 0;
    // The check of a J1962 (or J1939) pin pair: by default the CAN family's
    // lists of this library.
    using PinCheck = uint32_t (*)(uint32_t ulPins);
    virtual PinCheck PinRule(bool bJ1939) const;
    // DATA_RATE: by default the CAN family's rate list of this library.
    virtual uint32_t CheckDataRate(uint32_t ulValue) const;

    // ulStatus, with the exit line of pszFunction.
    uint32_t Returned(const char* pszFunction, uint32_t ulStatus) const;

    // ---- The gate -------------------------------------------------------------
    // The values of a new connection; the caller holds m_rxGate.
    void ResetPinsLocked();
    void OpenRxGateLocked() { m_bRxGateOpen = true; }

    // ---- Pins -----------------------------------------------------------------
    // A pin-switched channel whose pins are not chosen yet.
    bool IsPinGuarded() const;
    // ERR_PIN_INVALID, logged, on a guarded channel; else STATUS_NOERROR.
    uint32_t PinGuard(const char* pszFunction) const;
    // SET_CONFIG of a pin pair: only on the pin-switched channel
    // (ERR_NOT_SUPPORTED), once per connection (ERR_INVALID_IOCTL_VALUE);
    // pfnCheck judges the pair (the class's pin list) and marks the pins
    // set; the pair goes to the adapter and is kept when the adapter took
    // it, else the mark is cleared again and the pin guard keeps answering.
    // Without pfnCheck, the class's PinRule.
    uint32_t SetPins(SCONFIG& stConfig, bool bJ1939, PinCheck pfnCheck = nullptr);

    // ---- Traffic --------------------------------------------------------------
    // A read behind the pin guard.
    uint32_t ReadGuarded(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    // The buffer whose data holds a filter start's entries: the mask buffer
    // when there is one (the layer's pass-all filter marks its entry there
    // and leaves the pattern buffer all zero), else the pattern buffer.
    static const PASSTHRU_MSG* FilterEntryBuffer(const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern)
    {
        return pMask != nullptr ? pMask : pPattern;
    }

    // The end of a periodic start whose message the class made ready:
    // ulPrepared, the preparation's answer, when it is a refusal, else the
    // base start (pulChannelID null: the start without a channel id); the
    // answer logged as pszFunction's.
    uint32_t StartPeriodicPrepared(uint32_t ulPrepared, const char* pszFunction, PASSTHRU_MSG* pMsg, uint32_t* pulMsgID,
                                   uint32_t ulTimeInterval, const uint32_t* pulChannelID);

    // ---- Delivery -------------------------------------------------------------
    // The one delivery point of the receive callbacks: a finished read
    // record goes to the client while the client's receive flag is on: into
    // the receive ring, or, in a build that delivers to the client's
    // callback, for the CAN, ISO 15765, J1939, J1708, ISO 14230 and ISO 9141
    // codes, to that callback on the calling (the device's receive) thread
    // with nothing queued; without a callback the record is dropped. A
    // record longer than the build's message data limit is dropped and
    // logged. The caller holds m_rxGate.
    void DeliverLocked(const PASSTHRU_MSG& stRecord);
    // A built record, unless it outgrew its room (then nothing is delivered).
    void DeliverRecordLocked(CReadRecord& record);

    // ---- Filters --------------------------------------------------------------
    // A filter type the class does not take (a flow-control filter on a
    // class without ISO 15765): ERR_INVALID_FILTER_ID logged, the last-error
    // text "<pszProtocolWord> : Invalid FilterType value", and ulAnswer.
    uint32_t RefuseFilterType(const char* pszProtocolWord, uint32_t ulAnswer = ERR_INVALID_FILTER_ID) const;
    // One filter of ulSize mask bytes and ulSize pattern bytes on the
    // channel's protocol started in the adapter, the filter table made when
    // the channel has none.
    uint32_t StartByteFilter(uint32_t ulFilterType, uint8_t* pucMask, uint8_t* pucPattern, uint32_t ulSize,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID);

    // ---- J1939 addresses ------------------------------------------------------
    // The checks of an address ioctl's input (protect or release), in order:
    // the pin guard (ERR_PIN_INVALID), an input (ERR_NULL_PARAMETER), no
    // output (ERR_FAILED, "pOutput must be NULL"), a byte array of ulSize
    // bytes (ERR_INVALID_IOCTL_VALUE, ERR_NULL_PARAMETER) whose first byte
    // is an address below the null address (ERR_INVALID_IOCTL_VALUE).
    uint32_t CheckJ1939AddressInput(const void* pInput, const void* pOutput, uint32_t ulSize) const;

    // ---- Bus statistics -------------------------------------------------------
    // The loops of CANFAMILY_STAT_READ (bRead) and CANFAMILY_STAT_CLEAR over
    // a list of statistic ids: each entry, behind the pin guard, is mapped
    // by pfnMap onto the adapter's counter, sent to the adapter alone and
    // given its id back; an unknown id answers ERR_NOT_SUPPORTED, and the
    // first failure ends the loop. A null list answers ERR_NULL_PARAMETER;
    // an empty one answers STATUS_NOERROR, or with pszEmptyListWord the
    // empty-list failure of ForEachConfig.
    using BusStatisticMap = EBusStatistic (*)(uint32_t ulId, bool bRead, uint32_t* pulIndex);
    uint32_t BusStatistics(SCONFIG_LIST* pList, bool bRead, const char* pszEmptyListWord,
                           BusStatisticMap pfnMap = &MapRp1210BusStatistic);

    // ---- Tables ---------------------------------------------------------------
    // The clear ioctls (CLEAR_TX_QUEUE, CLEAR_RX_QUEUE, CLEAR_PERIODIC_MSGS,
    // CLEAR_MSG_FILTERS): true with *pulResult when the id is one of them.
    bool RunClearIoctl(uint32_t ulIoctlID, uint32_t* pulResult);
    // Both rings emptied.
    void ClearRings();
    // Stops and frees the filter table out of the callback's reach.
    uint32_t ClearMsgFilters();
    // Frees the repeat and periodic tables out of the callback's reach.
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
        return CProtocolBase::vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, pInput, pOutput, true);
    }

    // ---- Configuration --------------------------------------------------------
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
    // GET_CONFIG of the CAN family's common parameters (DATA_RATE, LOOPBACK,
    // the bit timing the class keeps, the two pin pairs and 0x805E): true
    // with the value and *pulResult when stConfig names one of them. A pin
    // pair is filled on every channel but answered (STATUS_NOERROR) only on
    // the pin-switched code, else ERR_NOT_SUPPORTED.
    bool GetCanFamilyConfig(SCONFIG& stConfig, float fBitSamplePoint, float fSyncJumpWidth, uint32_t* pulResult) const;
    // Hands one checked SET_CONFIG entry to the adapter; a refusal is logged
    // and answered. The caller keeps the value only when the adapter took
    // it, so that GET_CONFIG tells what the adapter uses.
    uint32_t SendConfig(SCONFIG* pConfig);
    // One parameter sent as given, the caller's list left alone (a value
    // that the adapter takes in another form than the one kept).
    uint32_t SendConfig(uint32_t ulParameter, uint32_t ulValue);

    uint32_t m_ulProtocolID;  // the code the channel connected with
    uint32_t m_ulJ1962Pins;
    bool m_bJ1962PinsSet;
    uint32_t m_ulJ1939Pins;
    bool m_bJ1939PinsSet;
    uint32_t m_ulParam805E;  // kept across connections

    std::mutex m_rxGate;
    bool m_bRxGateOpen;  // under m_rxGate: the callback may use the channel
};
