// CCAN: the channel class of classic dual-wire CAN (protocol id CAN). It adds
// to the channel base which pins select which CAN channel of the adapter,
// which rates and message forms are legal, the configuration parameters the
// channel keeps, and the receive callback OnCANRx, which writes a data-log
// line for every frame and queues the frames that the filters pass.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/CANRules.h"
#include "protocols/RxGatedChannel.h"

class CCAN : public CRxGatedChannel {
public:
    CCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CCAN() override;

    // The channel manager's row: CAN, one channel at a time.
    static const SChannelClassRow& ClassRow();

    // ---- The channel interface -------------------------------------------
    // The internal code comes from the pins; the protocol id and the last
    // three words are not used.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    using CProtocolBase::vReadMsgs;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    using CProtocolBase::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    using CRxGatedChannel::vDisconnect;
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID) override;
    using CProtocolBase::vStartPeriodicMsg;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;

    // ---- Added operations of the physical channel ---------------------------
    virtual uint32_t vDisconnect();
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval);

    // The receive callback registered with the device.
    static void OnCANRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message to send or, with bFilterMessage, a filter mask or pattern.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage);
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg);

    virtual uint32_t GetConfig(SCONFIG_LIST* pList);
    virtual uint32_t SetConfig(SCONFIG_LIST* pList);

    // Parameter setters: check, then store. SET_CONFIG checks first and
    // stores only what the adapter took.
    uint32_t SetDataRate(uint32_t ulValue);
    uint32_t SetLoopback(uint32_t ulValue);
    uint32_t SetParam805E(uint32_t ulValue);
    uint32_t SetParam10003(uint32_t ulValue);
    uint32_t SetSamplePoint(uint32_t ulValue);
    uint32_t SetSyncJumpWidth(uint32_t ulValue);
    // Pin-pair checks of the RP1210 form's J1962_PINS and J1939_PINS; an
    // accepted pair marks its pins set (the caller keeps the value).
    uint32_t CheckJ1962Pins(uint32_t ulPins);
    uint32_t CheckJ1939Pins(uint32_t ulPins);

protected:
    // What a member of the CAN family sets apart from CAN: the protocol id
    // of its messages, the id whose channel waits for its pins, the source
    // of its trace lines, the word of its last-error texts and its message
    // check.
    struct SCANFamily {
        uint32_t ulMsgProtocolID;
        uint32_t ulGuardProtocolID;
        const char* pszFile;
        const char* pszWord;
        ECANMsgCheck (*pfnCheckMsg)(const PASSTHRU_MSG& stMsg, bool bFilterMessage, uint32_t ulConnectFlags);
    };
    static const SCANFamily kCANFamily;
    CCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog, const SCANFamily& stFamily);

    // One configuration parameter: its check, where it is stored, and
    // whether GET_CONFIG answers it.
    struct SParamRow {
        uint32_t ulParameter;
        uint32_t (CCAN::*pfnCheck)(uint32_t ulValue) const;
        void (CCAN::*pfnStore)(uint32_t ulValue);
        uint32_t (CCAN::*pfnLoad)() const;  // null: never answered
    };
    static const SParamRow* FindParam(uint32_t ulParameter);

    uint32_t CheckDataRate(uint32_t ulValue) const;
    uint32_t CheckLoopback(uint32_t ulValue) const;
    uint32_t CheckParam805E(uint32_t ulValue) const;
    uint32_t CheckParam10003(uint32_t ulValue) const;
    void StoreDataRate(uint32_t ulValue) { m_ulBaudRate = ulValue; }
    void StoreParam805E(uint32_t ulValue) { m_ulParam805E = ulValue; }
    void StoreParam10003(uint32_t ulValue) { m_ulParam10003 = ulValue; }
    uint32_t LoadDataRate() const { return m_ulBaudRate; }
    uint32_t LoadLoopback() const { return m_ucLoopback != 0 ? 1 : 0; }
    uint32_t LoadParam805E() const { return m_ulParam805E; }

    // Checks, then stores; the parameter is one of the table's.
    uint32_t SetParam(uint32_t ulParameter, uint32_t ulValue);
    // The checks of every message before any is queued: 0, 21 or 10.
    uint32_t CheckWriteMsgs(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                            bool bLogMismatch);
    // The checks of a periodic message: 0, 4, 21, 19 or 10.
    uint32_t CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg);
    // A CAN_PS channel whose pins are not set yet.
    bool IsPinGuarded() const;
    uint32_t Returned(const char* pszFunction, uint32_t ulStatus) const;
    uint32_t StartRepeat(void* pInput, void* pOutput);
    void ReceiveFrame(PASSTHRU_MSG* pMsg);

    const SCANFamily& m_stFamily;
    uint32_t m_ulParam10003;
    float m_fBitSamplePoint;
    float m_fSyncJumpWidth;
    uint32_t m_ulJ1962Pins;
    bool m_bJ1962PinsSet;
    uint32_t m_ulJ1939Pins;
    bool m_bJ1939PinsSet;
};
