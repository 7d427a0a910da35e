// CEthernetTransport: the transport classes of vehicle Ethernet (TCP client,
// TCP server, UDP). They take their connect ids, give the application
// messages under their own protocol id, check message sizes in both
// directions and queue what the device relays without any filter. The TCP
// classes read from a byte ring and write only the first message of a call.
#pragma once

#include <cstdint>

#include "protocols/EthernetChannel.h"

enum : uint32_t {
    ETHERNET_TRANSPORT_IOCTL_SOCKET_STATE = 0x8023,
    ETHERNET_TRANSPORT_IOCTL_LISTENING_STATE = 0x8024,
    ETHERNET_TRANSPORT_PARAM_BYTES_WAITING = 0x806E,
    ETHERNET_TRANSPORT_WRITE_TIMEOUT_MS = 5000,
};

class CEthernetTransport : public CEthernetChannel {
public:
    // What tells one transport class from another.
    struct STRANSPORT_RULES {
        const char* pszSource;            // of the operations' log lines
        const char* pszCallbackSource;    // of the receive callback's lines
        const char* pszCallbackFunction;  // its function name
        uint32_t aulConnectIds[2];
        uint32_t ulMsgProtocolID;
        uint32_t ulTxMin, ulTxMax;    // ulDataSize taken for sending
        uint32_t ulRxMin, ulRxMax;    // ulDataSize taken on receive
        bool bTcp;                    // byte ring, bytes-waiting parameter, first message only
        bool bListeningState;         // takes GET_LISTENING_SOCKET_STATE
        const char* pszStateLog;      // function of the socket-state log line; null: none
        const char* pszListeningLog;  // the same for the listening state
    };

    using CEthernetChannel::vReadMsgs;
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout,
                       uint32_t ulLogicalChannelID) override;
    using CEthernetChannel::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID) override;
    using CEthernetChannel::vStopPeriodicMsg;
    uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID) override;

    // A message that this class sends: its size in range and no TxFlags.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const;
    // Bytes received and not read yet (TCP).
    uint32_t BytesWaiting() const { return m_ulBytesWaiting; }

protected:
    CEthernetTransport(const STRANSPORT_RULES& rules, CDeviceBase* pDevice, CTraceLogFile* pTraceLog,
                       CDataLogFile* pDataLog);

private:
    static void OnTransportRx(PASSTHRU_MSG* pMsg, CProtocolBase* pOwner);
    void Queue(PASSTHRU_MSG* pMsg, uint32_t ulLength);
    uint32_t GetConfig(SCONFIG_LIST* pList);
    uint32_t SocketState(uint32_t ulIoctlID, void* pInput, void* pOutput, const char* pszLog);

    const STRANSPORT_RULES& m_rules;
    uint32_t m_ulBytesWaiting = 0;
};
