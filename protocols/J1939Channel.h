// CJ1939Channel: what the two J1939 channel classes share. The adapter's
// J1939 server does the protocol work (transport protocol, address claiming,
// the J1939 timers); the channel checks what the application sends, keeps
// the addresses it claims, hands the claim indications to the application,
// filters received messages and writes the data log.
//
// A J1939 message in a PASSTHRU_MSG: data bytes 0 to 3 the 29-bit identifier
// (priority and data pages, PDU format, PDU specific, source address), byte
// 4 the destination address, then up to 1785 data bytes. A message of more
// than 13 bytes goes out through the transport protocol and needs a claimed
// source address. Received indications carry J1939RULES_ADDRESS_CLAIMED or
// J1939RULES_ADDRESS_LOST in ulRxStatus and the address in data byte 0.
//
// The receive callback runs on the device's receive thread, behind the gate
// of CRxGatedChannel; the claim table has a lock of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "protocols/J1939ClaimTable.h"
#include "protocols/RxGatedChannel.h"

enum : uint32_t {
    J1939RULES_MIN_MSG_SIZE = 5,       // identifier and destination
    J1939RULES_MAX_MSG_SIZE = 1790,    // and 1785 data bytes
    J1939RULES_SINGLE_FRAME_MAX = 13,  // identifier, destination and 8 data bytes
    J1939RULES_ADDRESS_CLAIMED = 0x10000,
    J1939RULES_ADDRESS_LOST = 0x20000,
    J1939RULES_PROTECT_ADDR = 0x8009,  // PROTECT_J1939_ADDR
    J1939RULES_PROTECT_SIZE = 9,       // the address and the 8-byte NAME
    J1939RULES_NULL_ADDRESS = 0xFE,
    J1939RULES_GLOBAL_ADDRESS = 0xFF,
    J1939RULES_PS = 0x800C,   // J1939_PS: pins chosen by J1962_PINS or J1939_PINS
    J1939RULES_CH1 = 0x9700,  // J1939_CH1; the adapter reports up to J1939_CH12
    J1939RULES_CH12 = 0x970B,
    J1939RULES_CAN_ID_BOTH = 0x800,  // connect flag: both identifier widths
    // Configuration parameters.
    J1939RULES_PARAM_DATA_RATE = 0x01,
    J1939RULES_PARAM_BIT_SAMPLE_POINT = 0x17,
    J1939RULES_PARAM_SYNC_JUMP_WIDTH = 0x18,
    J1939RULES_PARAM_LOOPBACK = 0x31,
    J1939RULES_PARAM_T1 = 0x803F,
    J1939RULES_PARAM_T2 = 0x8040,
    J1939RULES_PARAM_T3 = 0x8041,
    J1939RULES_PARAM_T4 = 0x8042,
    J1939RULES_PARAM_BRDCST_MIN_DELAY = 0x8043,
    J1939RULES_PARAM_8050 = 0x8050,
    J1939RULES_PARAM_805E = 0x805E,
    J1939RULES_DATA_TEXT_SIZE = 12500,  // data-log text of the longest message
};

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
    static bool IsSizeAllowed(uint32_t ulDataSize);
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
