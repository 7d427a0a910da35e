// CJ1939Channel: what the two J1939 channel classes share. The adapter's
// J1939 server does the protocol work (transport protocol, address claiming,
// the J1939 timers); the channel checks what the application sends, keeps
// the addresses it claims, hands the claim indications to the application,
// filters received messages and writes the data log.
//
// The message form and the rules that do not depend on the build are those
// of protocols/J1939Rules.h.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel; the claim table has a lock of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "protocols/J1939ClaimTable.h"
#include "protocols/J1939Rules.h"
#include "protocols/RxGatedChannel.h"

class CJ1939Channel : public CRxGatedChannel {
public:
    // pszFile names the class in the trace log; nClaimEntries is the size of
    // its claim table.
    CJ1939Channel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog, const char* pszFile,
                  size_t nClaimEntries);

    // The rest of the interface is the gated channel's, with the hooks below.
    using CProtocolBase::vIoctl;
    // A flow-control filter is refused first ("<class> : Invalid FilterType
    // value"); then the frame filter checks of the base.
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;

    // The receive callback that vConnect registers with the device.
    static void OnJ1939Rx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message to send or, with bSkipLengthTest, a filter mask or pattern.
    virtual bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bSkipLengthTest) const = 0;
    // A received message that the filters may pass.
    virtual bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) const = 0;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);

    // Parameter setters: STATUS_NOERROR, or ERR_INVALID_IOCTL_VALUE for a
    // value out of range (then nothing is stored).
    uint32_t SetJ1939_T1(uint32_t ulValue);
    uint32_t SetJ1939_T2(uint32_t ulValue);
    uint32_t SetJ1939_T3(uint32_t ulValue);
    uint32_t SetJ1939_T4(uint32_t ulValue);
    uint32_t SetJ1939_BRDCST_MIN_DELAY(uint32_t ulValue);
    uint32_t SetLoopback(uint32_t ulValue);
    uint32_t SetParam805E(uint32_t ulValue);

    // The J1939 protocol id of the connection (0 before it).
    uint32_t J1939ProtocolID() const { return m_ulJ1939ProtocolID; }

protected:
    // One configuration parameter of a class: its range check, how it is
    // loaded and stored (null: GET_CONFIG does not answer it, SET_CONFIG
    // keeps nothing), and whether SET_CONFIG hands it to the adapter.
    struct SParamRow {
        uint32_t ulParameter;
        uint32_t (*pfnCheck)(uint32_t ulValue);
        uint32_t (CJ1939Channel::*pfnLoad)() const;
        void (CJ1939Channel::*pfnStore)(uint32_t ulValue);
        bool bForward;
    };
    // The class's parameters of GET_CONFIG and SET_CONFIG; null when it has
    // none by that id.
    virtual const SParamRow* FindParam(uint32_t ulParameter) const = 0;
    // The one entry: pin test, range check, the adapter, then the store.
    uint32_t SetParam(const SParamRow& row, SCONFIG* pConfig);
    static uint32_t CheckTime(uint32_t ulValue);
    static uint32_t CheckLoopback(uint32_t ulValue);
    static uint32_t CheckParam805E(uint32_t ulValue);

    uint32_t LoadT1() const { return m_ulT1; }
    uint32_t LoadT2() const { return m_ulT2; }
    uint32_t LoadT3() const { return m_ulT3; }
    uint32_t LoadT4() const { return m_ulT4; }
    uint32_t LoadBrdcstMinDelay() const { return m_ulBrdcstMinDelay; }
    uint32_t LoadLoopback() const { return m_ucLoopback != 0 ? 1 : 0; }
    uint32_t LoadParam805E() const { return m_ulParam805E; }
    uint32_t LoadBaudRate() const { return m_ulBaudRate; }
    void StoreT1(uint32_t ulValue) { m_ulT1 = ulValue; }
    void StoreT2(uint32_t ulValue) { m_ulT2 = ulValue; }
    void StoreT3(uint32_t ulValue) { m_ulT3 = ulValue; }
    void StoreT4(uint32_t ulValue) { m_ulT4 = ulValue; }
    void StoreBrdcstMinDelay(uint32_t ulValue) { m_ulBrdcstMinDelay = ulValue; }
    void StoreParam805E(uint32_t ulValue) { m_ulParam805E = ulValue; }
    void StoreBaudRate(uint32_t ulValue) { m_ulBaudRate = ulValue; }

    // Connects the J1939 protocol ulJ1939ID on the adapter and sets the
    // defaults of a new connection: the base connect with the receive
    // callback, then the timers, the pins and an empty claim table.
    uint32_t ConnectJ1939(uint32_t ulJ1939ID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource);
    // A J1939_PS channel whose pins are not set yet.
    bool IsPinGuarded() const;

    // ---- The hooks of the logged operations ---------------------------------
    const char* TraceSource() const override { return m_pszFile; }
    // A guarded read or filter start answers ERR_PIN_INVALID, logged.
    uint32_t TrafficPinGuard(const char* pszFunction) const override;
    uint32_t FilterProtocolID() const override { return m_ulJ1939ProtocolID; }
    bool IsFrameFilterMsgValid(const PASSTHRU_MSG* pMsg) override { return IsMsgValid(pMsg, true); }
    const char* FrameFilterRefusal(bool bMask) const override
    {
        return bMask ? "IsMsgValid Mask test failed" : "IsMsgValid Pattern test failed";
    }

    // The identifier width rule: both widths with CAN_ID_BOTH, else the
    // CAN_29BIT_ID bit of ulBits must be the connection's.
    bool IsWidthAccepted(uint32_t ulBits) const;
    // Each message of more than 13 bytes must come from a claimed address:
    // STATUS_NOERROR or ERR_ADDRESS_NOT_CLAIMED.
    uint32_t CheckClaimedSources(const PASSTHRU_MSG* pMsgs, uint32_t ulNumMsgs) const;
    // PROTECT_J1939_ADDR: claims the address of the input or, with an
    // all-zero NAME, releases it. A non-null output answers ulOutputError.
    uint32_t ProtectAddress(void* pInput, void* pOutput, uint32_t ulOutputError);
    // The ioctls of both classes: the clears, GET_CONFIG and SET_CONFIG,
    // and PROTECT_J1939_ADDR, whose non-null output answers
    // ulProtectOutputError. False (nothing done) for another id.
    bool RunJ1939Ioctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t ulProtectOutputError,
                       uint32_t* pulResult);
    // The physical channel drops start-of-message indications.
    virtual bool DropsStartOfMessage() const { return false; }
    void ReceiveMessage(PASSTHRU_MSG* pMsg);
    void WriteDataLogLine(const PASSTHRU_MSG& stMsg);
    void Queue(PASSTHRU_MSG* pMsg);

    const char* m_pszFile;
    uint32_t m_ulJ1939ProtocolID;
    uint32_t m_ulT1;
    uint32_t m_ulT2;
    uint32_t m_ulT3;
    uint32_t m_ulT4;
    uint32_t m_ulBrdcstMinDelay;
    CJ1939ClaimTable m_claims;
    uint32_t m_ulJ1962Pins;
    bool m_bJ1962PinsSet;
    uint32_t m_ulJ1939Pins;
    bool m_bJ1939PinsSet;
    // The data-log texts, used by the callback only.
    std::vector<char> m_vecIdText;
    std::vector<char> m_vecDataText;
};
