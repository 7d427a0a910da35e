// CDeviceNextGen, vehicle Ethernet: the IP, TCP and UDP steps of a protocol
// connect and disconnect, and the receive relay of the socket modules. The
// IP and TCP channels work on the PC side of the adapter's network interface
// (the interface named by AdapterInterfaceName); the UDP channels write
// through the adapter's UDP server, which the first UDP connect opens.
#include <cstring>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/DeviceLogValues.h"
#include "device/DeviceNextGen.h"
#include "device/DeviceNextGenEthernetIds.h"
#include "device/TrafficRows.h"
#include "device/XRB_Driver.h"
#include "device/XrbResultToStatus.h"
#include "platform/Time.h"

namespace {

const char* const kConnect = "vConnectProtocol()";
const char* const kDisconnect = "vDisconnectProtocol()";
const char* const kWrite = "vWriteMsgs()";

enum : uint32_t {
    // Protocol ids of the messages of the logical channels.
    MSG_PROTOCOL_TCP_CLIENT = 0x8206,
    MSG_PROTOCOL_TCP_SERVER = 0x8207,
};

// The TTL that a successful IP connect sets.
constexpr uint32_t kConnectTTL = 64;

// A field inside a descriptor need not be aligned for a uint32_t, so the bytes are copied instead
// of read through a cast pointer. They are taken in the PC's own order: 10 27 00 00 reads as 10000
// on a little-endian machine.
uint32_t ReadU32(const uint8_t* pData)
{
    uint32_t ulValue = 0;
    std::memcpy(&ulValue, pData, sizeof(ulValue));
    return ulValue;
}

uint16_t ReadU16(const uint8_t* pData)
{
    uint16_t usValue = 0;
    std::memcpy(&usValue, pData, sizeof(usValue));
    return usValue;
}

// The IP module's request from an IPv4 or IPv6 channel descriptor.
IP_MODULE_CONFIG IPConfigFromDescriptor(uint32_t ulProtocolID, const uint8_t* pDescriptor)
{
    IP_MODULE_CONFIG config;
    // IPv4 layout: mode in byte 0, timeout at 4, then address, mask and gateway at 8, 12 and 16.
    // The IPv6 branch takes the mode from byte 0 and 16 address bytes from 4. No length is passed
    // in, so for either family the caller must supply at least 20 readable bytes.
    if (ulProtocolID == PROTOCOL_IPV4) {
        config.ulFamily = IPM_FAMILY_IPV4;
        config.ucIPv4Mode = pDescriptor[0];
        config.ulTimeoutMs = ReadU32(pDescriptor + 4);
        std::memcpy(config.aucIPv4Address, pDescriptor + 8, 4);
        std::memcpy(config.aucIPv4Mask, pDescriptor + 12, 4);
        std::memcpy(config.aucIPv4Gateway, pDescriptor + 16, 4);
    } else {
        config.ulFamily = IPM_FAMILY_IPV6;
        config.ulIPv6Mode = pDescriptor[0];
        std::memcpy(config.aucIPv6Address, pDescriptor + 4, 16);
    }
    return config;
}

}  // namespace

// A state other than IPM_LINK_UP counts as down. Writes and the ioctls of the logical channels
// call this before they touch a module and hand its status straight back; pszFunction only names
// the caller in the log.
uint32_t CDeviceNextGen::NetworkLinkCheck(const char* pszFunction)
{
    if (Get_Link_State(AdapterInterfaceName()) != IPM_LINK_UP) {
        vLog(pszFunction, TRACE_ERROR, "Get_Link_State returned 0x%X", U(ERR_LINK_DOWN));
        return ERR_LINK_DOWN;
    }
    return STATUS_NOERROR;
}

// Connects a channel in one of three ways: UDP joins the shared server, IP sets up the device's
// single m_ipModule, and TCP gets a module of its own in slot ulConnectionIndex. Only the UDP path
// writes *pucServerId. When a module's Initialize fails, its own code goes to the log and the
// caller gets ERR_TIMEOUT.
XRB_RESULT CDeviceNextGen::NetworkConnectStep(uint32_t ulConnectionIndex, uint32_t ulProtocolID,
                                              const void* pvDescriptor, uint8_t* pucServerId)
{
    const auto* pDescriptor = static_cast<const uint8_t*>(pvDescriptor);
    const std::string strInterface = AdapterInterfaceName();
    if (ulProtocolID == PROTOCOL_UDP_IPV4 || ulProtocolID == PROTOCOL_UDP_IPV6) {
        // The UDP channels share one UDP server: opened by the first of them
        // and recorded, so that their writes reach it.
        uint8_t ucServerId = m_aucServerIds[SERVER_TYPE_UDP][0];
        // An id of 0 means that no UDP server is open yet. IPv4 and IPv6 channels look at the same
        // entry, so the second of them skips the open.
        if (ucServerId == 0) {
            const XRB_RESULT eResult = OpenServer(kConnect, SERVER_TYPE_UDP, 0, &ucServerId);
            if (eResult != XRB_RESULT::OK) {
                return eResult;
            }
        }
        m_ucLastServerId = ucServerId;
        *pucServerId = ucServerId;
        return XRB_RESULT::OK;
    }
    if (pDescriptor == nullptr) {
        vLog(kConnect, TRACE_ERROR, "no channel descriptor");
        return XRB_RESULT::ERR_ARGUMENT;
    }
    if (IsIPProtocol(ulProtocolID)) {
        const uint32_t ulFamily = ulProtocolID == PROTOCOL_IPV4 ? IPM_FAMILY_IPV4 : IPM_FAMILY_IPV6;
        const IP_MODULE_CONFIG config = IPConfigFromDescriptor(ulProtocolID, pDescriptor);
        const uint32_t ulResult = m_ipModule.Initialize(ulFamily, &config, strInterface);
        if (ulResult != IPM_OK) {
            vLog(kConnect, TRACE_ERROR, "clsIPModule.Initialize returned 0x%02X", U(ulResult));
            return XRB_RESULT::ERR_TIMEOUT;
        }
        // The interface is already configured here, so a failed TTL is undone with the same
        // IO_Control call that a disconnect makes. The connect fails even when the undo succeeds.
        if (m_ipModule.SetDefaultTTL(kConnectTTL) != IPM_OK) {
            const uint32_t ulUndo = m_ipModule.IO_Control(ulFamily, strInterface);
            vLog(kConnect, TRACE_ERROR, "clsIPModule.IO_Control returned 0x%02X", U(ulUndo));
            return XRB_RESULT::ERR_TIMEOUT;
        }
        return XRB_RESULT::OK;
    }
    // TCP: the module is built in its place and stays there while its threads run.
    const bool bIPv6 = ulProtocolID == PROTOCOL_TCP_CLIENT_IPV6 || ulProtocolID == PROTOCOL_TCP_SERVER_IPV6;
    // Every TCP descriptor starts with the local port; a client's also has the remote port at 2
    // and the remote address at 4. Ports are in the PC's byte order: 58 34 is 0x3458, port 13400,
    // on a little-endian machine.
    const uint16_t usLocalPort = ReadU16(pDescriptor);
    std::string strRemote;
    uint16_t usRemotePort = 0;
    if (IsTcpClientProtocol(ulProtocolID)) {
        usRemotePort = ReadU16(pDescriptor + 2);
        strRemote = plat::NetAddressText(bIPv6, pDescriptor + 4);
    }
    std::unique_ptr<C_SocketModule> pModule = std::make_unique<C_SocketModule>();
    C_SocketModule* pRaw = pModule.get();
    {
        // The module must be in its slot before Initialize starts it, because SocketReceiveRelay
        // finds the channel by searching the slots for the module pointer. Data arriving before
        // that would be dropped. pRaw still reaches the module after the move.
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        m_apSocketModules[ulConnectionIndex] = std::move(pModule);
    }
    char szError[64] = {};
    uint32_t ulErrorLength = 0;
    const uint32_t ulResult = pRaw->Initialize(
        IsTcpClientProtocol(ulProtocolID) ? SOCKET_ROLE_CLIENT : SOCKET_ROLE_SERVER, strInterface, bIPv6 ? 1 : 0,
        strRemote, usRemotePort, usLocalPort, &SocketReceiveRelay, this, szError, &ulErrorLength);
    if (ulResult != SM_OK) {
        vLog(kConnect, TRACE_ERROR, "clsSocketModule.Initialize returned 0x%02X", U(ulResult));
        // Declared outside the block so that the slot is emptied under the lock but the module is
        // destroyed after its release. The relay needs the same lock, so a destructor that waited
        // for a relay call while holding it would never finish.
        std::unique_ptr<C_SocketModule> pFailed;
        {
            std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
            pFailed = std::move(m_apSocketModules[ulConnectionIndex]);
        }
        return XRB_RESULT::ERR_TIMEOUT;
    }
    return XRB_RESULT::OK;
}

uint32_t CDeviceNextGen::NetworkDisconnectStep(uint32_t ulConnectionIndex, uint32_t ulProtocolID)
{
    if (IsIPProtocol(ulProtocolID)) {
        const uint32_t ulResult = m_ipModule.IO_Control(
            ulProtocolID == PROTOCOL_IPV4 ? IPM_FAMILY_IPV4 : IPM_FAMILY_IPV6, AdapterInterfaceName());
        if (ulResult != IPM_OK) {
            vLog(kDisconnect, TRACE_ERROR, "Un_Initialize returned 0x%02X", U(ulResult));
            return ERR_FAILED;
        }
        return STATUS_NOERROR;
    }
    if (IsTcpClientProtocol(ulProtocolID) || IsTcpServerProtocol(ulProtocolID)) {
        std::unique_ptr<C_SocketModule> pModule;
        {
            std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
            pModule = std::move(m_apSocketModules[ulConnectionIndex]);
        }
        // An empty slot counts as success, so a repeated disconnect returns STATUS_NOERROR. The
        // module has left its slot by now, so the relay no longer matches it and drops late data,
        // and Un_Initialize runs without the lock that the relay takes.
        const uint32_t ulResult = pModule ? pModule->Un_Initialize() : SM_OK;
        if (ulResult != SM_OK) {
            vLog(kDisconnect, TRACE_ERROR, "Un_Initialize returned 0x%02X", U(ulResult));
            return ERR_FAILED;
        }
        return STATUS_NOERROR;
    }
    // UDP: nothing is sent; the server stays open for the next UDP channel.
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    if (state.ucServerId != 0) {
        uint8_t& ucUses = m_aucServerUseCounts[state.ucServerType][state.ucServerChannel];
        // The count stops at 0: 1 becomes 0, and 0 stays there instead of wrapping to 255.
        ucUses = static_cast<uint8_t>(ucUses > 0 ? ucUses - 1 : 0);
    }
    m_ucLastServerId = 0;
    return STATUS_NOERROR;
}

// *pbHandled tells the caller whether the write ends here. TCP is handled whatever the result. UDP
// is handled only when the link is down; with the link up it comes back false and the caller goes
// on. Other protocols come back false without a link check.
uint32_t CDeviceNextGen::NetworkWrite(uint32_t ulConnectionIndex, uint32_t ulProtocolID, const PASSTHRU_MSG& stMsg,
                                      bool* pbHandled)
{
    const bool bTcp = IsTcpClientProtocol(ulProtocolID) || IsTcpServerProtocol(ulProtocolID);
    const bool bUdp = ulProtocolID == PROTOCOL_UDP_IPV4 || ulProtocolID == PROTOCOL_UDP_IPV6;
    *pbHandled = bTcp;
    if (!bTcp && !bUdp) {
        return STATUS_NOERROR;
    }
    const uint32_t ulLink = NetworkLinkCheck(kWrite);
    if (ulLink != STATUS_NOERROR) {
        *pbHandled = true;
        return ulLink;
    }
    if (!bTcp) {
        return STATUS_NOERROR;  // the UDP write goes to the adapter's UDP server
    }
    if (stMsg.pucDataBuffer == nullptr && stMsg.ulDataSize != 0) {
        return ERR_NULL_PARAMETER;
    }
    char szError[64] = {};
    uint32_t ulErrorLength = 0;
    // Starts as a failure, so that a slot without a module ends in ERR_FAILED below.
    uint32_t ulResult = SM_NO_SOCKET;
    {
        // Held through Send, so that a disconnect cannot take the module out of its slot and
        // destroy it in the middle of the call.
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        C_SocketModule* pModule = m_apSocketModules[ulConnectionIndex].get();
        if (pModule != nullptr) {
            ulResult = pModule->Send(stMsg.pucDataBuffer, stMsg.ulDataSize, szError, &ulErrorLength);
        }
    }
    if (ulResult != SM_OK) {
        vLog(kWrite, TRACE_ERROR, "WriteMsgsFail returned error 0x%02X", U(XRB_RESULT::ERR_TIMEOUT));
        SetLastErrorText("%s", szError);
        return ERR_FAILED;
    }
    vLog(kWrite, TRACE_COMMENT, "WriteMsgsPass");
    return STATUS_NOERROR;
}

// Socket modules call this with the device pointer that was given to Initialize. It wraps the
// received bytes in a PASSTHRU_MSG and passes them to the callback of the channel whose slot holds
// pModule.
void CDeviceNextGen::SocketReceiveRelay(void* pUserData, C_SocketModule* pModule, uint32_t ulEvent,
                                        const uint8_t* pData, uint32_t ulLength)
{
    auto* pDevice = static_cast<CDeviceNextGen*>(pUserData);
    // A failure of the connection is read through the socket state.
    if (pDevice == nullptr || ulEvent != SOCKET_EVENT_DATA) {
        return;
    }
    // Taken before m_connectionLock and held through the callback, so that the relay delivers one
    // message at a time. Code that needs both locks must take them in this order, or two threads
    // can block each other.
    std::lock_guard<std::recursive_mutex> dispatch(pDevice->m_dispatchLock);
    PROTOCOL_RX_CALLBACK pfnCallback = nullptr;
    CProtocolBase* pChannel = nullptr;
    uint32_t ulProtocolID = 0;
    uint32_t ulIndex = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(pDevice->m_connectionLock);
        // Callback, channel and protocol are copied out so that the connection lock is free again
        // when the callback runs. Slot 0 is not searched.
        for (uint32_t i = 1; i < kConnections && pfnCallback == nullptr; ++i) {
            if (pDevice->m_apSocketModules[i].get() == pModule) {
                pfnCallback = pDevice->m_pfnRxCallback[i];
                pChannel = pDevice->m_pRxChannel[i];
                ulProtocolID = static_cast<uint32_t>(pDevice->m_stConnections[i].enProtocolID);
                ulIndex = i;
            }
        }
    }
    if (pfnCallback == nullptr) {
        return;
    }
    pDevice->m_aulLastReceiveTime[ulIndex] = plat::GetTickCount();
    // The message points into this local copy, so a callback that needs the bytes after it returns
    // must copy them.
    std::vector<uint8_t> vecData(pData, pData + ulLength);
    PASSTHRU_MSG stMsg{};
    // The IPv4 and IPv6 ids fold into one id per role: 0x12001 and 0x12004 both become 0x8206.
    stMsg.ulProtocolID = IsTcpClientProtocol(ulProtocolID) ? MSG_PROTOCOL_TCP_CLIENT : MSG_PROTOCOL_TCP_SERVER;
    stMsg.ulDataSize = ulLength;
    stMsg.ulExtraDataIndex = ulLength;
    stMsg.pucDataBuffer = vecData.data();
    pfnCallback(&stMsg, pChannel);
}
