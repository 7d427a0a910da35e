// CISO15765_LOGICAL: an ISO 15765 logical channel on a classic CAN physical
// channel. The adapter does the transport work (segmentation, flow control,
// block size and separation time); the channel hands it whole messages and
// gets back whole messages and transmit indications. All logical channels of
// one CAN channel share one ISO 15765 server of the adapter, which hands every
// message and indication to each of them: the receive callback keeps to this
// channel what carries its own addresses.
//
// The receive callback runs on the device's receive thread. It does its whole
// work under m_rxGate, and only while the gate is open; the channel's own
// operations take the gate to hand over what the callback uses (the repeat
// table, the rings on disconnect, the loopback flag, the addresses, the
// pending transmit handle and the addresses of the messages on their way
// out) and never hold it across a device call.
//
// A logical class of another CAN physical channel derives from it and
// changes the virtual rules below.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "common/ChannelClassRow.h"
#include "common/ProtocolBase.h"

enum : uint32_t {
    ISO15765_LOGICAL_MIN_MSG_SIZE = 5,               // identifier and one byte
    ISO15765_LOGICAL_MAX_MSG_SIZE = 4099,            // identifier and 4095 bytes
    ISO15765_LOGICAL_SINGLE_FRAME_MAX = 11,          // identifier and 7 bytes
    ISO15765_LOGICAL_TX_FROM_FLOW_CONTROL = 0xFFFF,  // BS_TX, STMIN_TX: as the received flow control says
    ISO15765_LOGICAL_CAN_ID_BOTH = 0x800,            // connect flag: both identifier widths
    ISO15765_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG = 0x11000,
    // Configuration parameters.
    ISO15765_LOGICAL_PARAM_BS = 0x1E,
    ISO15765_LOGICAL_PARAM_STMIN = 0x1F,
    ISO15765_LOGICAL_PARAM_BS_TX = 0x22,
    ISO15765_LOGICAL_PARAM_STMIN_TX = 0x23,
    ISO15765_LOGICAL_PARAM_WFT_MAX = 0x25,
    ISO15765_LOGICAL_PARAM_2B = 0x2B,
    ISO15765_LOGICAL_PARAM_LOOPBACK = 0x31,
    ISO15765_LOGICAL_PARAM_805C = 0x805C,
    ISO15765_LOGICAL_PARAM_805E = 0x805E,
    // Text buffer of the data bytes of a data-log line (4096 bytes fit).
    ISO15765_LOGICAL_DATA_TEXT_SIZE = 12500,
};

class CISO15765_LOGICAL : public CProtocolBase {
public:
    CISO15765_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CISO15765_LOGICAL() override;

    // The channel manager's row: the logical ISO 15765 codes of CAN, CAN_PS
    // and CAN_CH1 to CAN_CH5.
    static const SChannelClassRow& ClassRow();
    // The ISO 15765 code that a CAN code (or an ISO 15765 code) runs as; 0
    // for a code that this class does not serve.
    static uint32_t IsoCodeOf(uint32_t ulProtocolID);

    // ---- The channel interface -------------------------------------------
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout,
                       uint32_t ulLogicalChannelID) override;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t ulLogicalChannelID) override;
    // The base disconnect with the receive gate closed around it.
    uint32_t vDisconnect(bool bGoOnAfterDeviceError) override;
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID) override;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override;
    uint32_t vLogicalChannelFlowControl(const ISO15765_CHANNEL_DESCRIPTOR* pDescriptor) override;

    // ---- Added operation ---------------------------------------------------
    virtual uint32_t vDisconnect();

    // The receive callback registered with the device.
    static void OnISO15765RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message to send; with bFlagsOnly only its transmit flags.
    virtual bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly);
    virtual bool IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const;

    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SetConfig(SCONFIG_LIST* pList);
    // The list that a SET_CONFIG of the physical channel passes on: only the
    // loopback and 0x805E are taken, the rest is skipped.
    uint32_t SetPhysicalConfig(SCONFIG_LIST* pList);

    // Parameter setters: STATUS_NOERROR, or ERR_INVALID_IOCTL_VALUE for a
    // value out of range (then nothing is stored).
    uint32_t SetBS(uint32_t ulValue);
    uint32_t SetSTmin(uint32_t ulValue);
    uint32_t SetBS_TX(uint32_t ulValue);
    uint32_t SetSTMIN_TX(uint32_t ulValue);
    uint32_t SetWftMax(uint32_t ulValue);
    uint32_t SetParam2B(uint32_t ulValue);
    uint32_t SetLoopback(uint32_t ulValue);
    uint32_t SetParam805E(uint32_t ulValue);

protected:
    // One configuration parameter: its setter, where GET_CONFIG reads it
    // (null: never answered), and which loops take it.
    struct SParamRow {
        uint32_t ulParameter;
        uint32_t (CISO15765_LOGICAL::*pfnSet)(uint32_t ulValue);
        uint32_t CISO15765_LOGICAL::*pulMember;
        bool bSetConfig;
        bool bPhysicalSetConfig;
    };
    static const SParamRow* FindParam(uint32_t ulParameter);

    // ---- The rules a derived logical class changes --------------------------
    // The code that the channel runs as for a physical code; 0: not served.
    virtual uint32_t CodeOf(uint32_t ulProtocolID) const { return IsoCodeOf(ulProtocolID); }
    virtual bool IsConnectRate(uint32_t ulBaudRate) const;
    // Under m_rxGate, once a connection stands: the values of the class's own.
    virtual void KeepConnectValuesLocked() {}
    // The parameter table's row of a parameter (null: none).
    virtual const SParamRow* ParamRowOf(uint32_t ulParameter) const { return FindParam(ulParameter); }
    // The largest message that may go to another address than the remote one.
    virtual uint32_t OtherAddressLimit(const PASSTHRU_MSG& stMsg) const;
    // After the message checks of a write: STATUS_NOERROR when it may go on.
    virtual uint32_t CheckWriteReady() { return STATUS_NOERROR; }
    // Under m_rxGate: false when the callback drops a record unlogged.
    virtual bool TakesRecordsLocked() const { return true; }
    // Under m_rxGate, before anything else is done with a record: true when
    // it is an indication of the class's own that it has taken (queued);
    // the callback then leaves it.
    virtual bool TakesIndicationLocked(PASSTHRU_MSG* pMsg)
    {
        (void)pMsg;
        return false;
    }
    // True for the codes of the records that belong to the channel.
    virtual bool IsOwnCode(uint32_t ulCode) const;
    // The data-log texts of a record's code.
    virtual void FormatLogTexts(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const;
    // True: every transmit indication is queued with its own handle; false:
    // the first one after a write, with the write's handle.
    virtual bool QueuesEveryIndication() const { return false; }
    // A message to send: its transmit flags and identifier bytes checked.
    virtual bool ChecksIdentifier() const { return true; }
    // The word in front of the channel's configuration error texts.
    virtual const char* ProtocolWord() const { return "ISO15765"; }

    // An address as the adapter reports it: the identifier-width and
    // extended-address bits and the five address bytes (the fifth only with
    // the extended address).
    struct SIsoAddress {
        uint32_t ulWidthBits;
        uint8_t aucBytes[5];
        bool operator==(const SIsoAddress& other) const;
    };
    static SIsoAddress AddressOf(uint32_t ulFlags, const uint8_t* pucBytes);
    // The address of a message; false when it is too short to carry one.
    static bool MsgAddress(const PASSTHRU_MSG& stMsg, uint32_t ulFlags, SIsoAddress* pAddress);

    uint32_t SetLimited(uint32_t* pulMember, uint32_t ulValue, bool (*pfnAccepts)(uint32_t));
    uint32_t SetParams(SCONFIG_LIST* pList, bool bPhysical);
    // A logical ISO15765_PS channel whose pins are not set yet.
    virtual bool IsPinGuarded() const;
    uint32_t Returned(const char* pszFunction, uint32_t ulStatus) const;
    uint32_t CheckPeriodicMsg(const PASSTHRU_MSG* pMsg);
    uint32_t StartRepeat(void* pInput, void* pOutput);
    void ReceiveMessage(PASSTHRU_MSG* pMsg);
    void WriteDataLogLine(const PASSTHRU_MSG& stMsg);
    // A transmit indication or echo: true when it belongs to this channel
    // (it carries the remote address, or the address of a message that this
    // channel sent and whose reports are not all in yet). bAddressOnly: a
    // transmit-done record that carries only the address, after which the
    // echo of the whole message follows when loopback is on. Under m_rxGate.
    bool TakeOwnTransmission(const PASSTHRU_MSG& stMsg, bool bAddressOnly);
    void TransmitSide(PASSTHRU_MSG* pMsg);

    // Guards what the receive callback uses; see the top of this file.
    std::mutex m_rxGate;
    bool m_bRxGateOpen;  // under m_rxGate: the callback may use the channel

    uint32_t m_ulProtocolID;
    uint32_t m_ulBS;
    uint32_t m_ulBS_TX;
    uint32_t m_ulSTmin;
    uint32_t m_ulSTMIN_TX;
    uint32_t m_ulWftMax;
    uint32_t m_ulParam2B;
    uint32_t m_ulJ1962Pins;
    bool m_bJ1962PinsSet;
    uint32_t m_ulJ1939Pins;
    bool m_bJ1939PinsSet;
    // Under m_rxGate: the handle of the first message of the last accepted
    // write, until the next transmit indication of this channel hands it
    // back (0: none).
    uint32_t m_ulPendingMsgHandle;
    // Under m_rxGate: the messages written to another address than the
    // remote one, oldest first, until their transmission is reported (and,
    // with loopback, echoed).
    struct SOtherTx {
        SIsoAddress stAddress;
        bool bDoneSeen;  // its transmit-done record came; the echo is awaited
    };
    std::deque<SOtherTx> m_dqOtherTx;
    // The data-log texts, used by the callback only.
    std::vector<char> m_vecIdText;
    std::vector<char> m_vecDataText;
};
