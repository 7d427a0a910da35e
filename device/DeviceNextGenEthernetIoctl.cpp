// CDeviceNextGen, vehicle Ethernet ioctls: the Ethernet channel (settings in
// the adapter's Ethernet server) and the IPv4, IPv6 and TCP channels
// (addresses and sockets on the PC side of the adapter's network interface).
#include <cstring>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/DeviceLogValues.h"
#include "device/DeviceNextGen.h"
#include "device/DeviceNextGenEthernetIds.h"
#include "device/XRB_Driver.h"
#include "device/XrbResultToStatus.h"

namespace {

const char* const kIoctl = "vIoctl()";
const char* const kSocketState = "Get_Socket_State()";

// Ioctl ids and parameters of vehicle Ethernet.
enum : uint32_t {
    IOCTL_SET_MAC_ADDRESS = 0x8020,
    IOCTL_GET_MAC_ADDRESS = 0x8021,
    IOCTL_ETH_ACTIVATION_PULLUP = 0x8022,
    IOCTL_GET_SOCKET_STATE = 0x8023,
    IOCTL_GET_LISTENING_SOCKET_STATE = 0x8024,
    IOCTL_GET_IPV4_ADDRESS_INFO = 0x8025,
    IOCTL_GET_IPV6_ADDRESS_INFO = 0x8026,
    PARAM_DATA_RATE = 1,
    PARAM_ETH_8062 = 0x8062,
    PARAM_ETH_8068 = 0x8068,
    PARAM_IPV4_8069 = 0x8069,
    PARAM_IPV4_TTL = 0x806A,
    PARAM_IPV6_TTL = 0x806C,
};

// Ethernet server IO_Control commands.
enum : uint8_t { ETH_IOC_DATA_RATE = 1, ETH_IOC_MAC_ADDRESS = 2, ETH_IOC_PULLUP = 3 };

// The Ethernet server's configuration answer.
constexpr size_t kEthConfigSize = 12;
constexpr size_t kMacSize = 6;
// The address records of 0x8025 and 0x8026.
constexpr size_t kIPv4InfoSize = 13;
// 16 address bytes and two 32-bit words. The list begins with a 4-byte count, so entry 1 starts at
// 4 + 24 = 28.
constexpr size_t kIPv6EntrySize = 24;

void PutU32(uint8_t* pOut, uint32_t ulValue)
{
    std::memcpy(pOut, &ulValue, sizeof(ulValue));
}

}  // namespace

// Reads the channel's protocol and server id together under the lock, then passes the ioctl to the
// Ethernet, IP or socket handler. *pbHandled is false for connection 0 and for protocols not
// served here, such as UDP, and the STATUS_NOERROR returned then says nothing about the ioctl. The
// index is used before it is compared with 0, so it must already be within the arrays.
uint32_t CDeviceNextGen::EthernetFamilyIoctl(uint32_t ulConnectionIndex, uint32_t ulIoctlID, void* pInput,
                                             void* pOutput, bool* pbHandled)
{
    uint32_t ulProtocolID = 0;
    uint8_t ucServerId = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        ulProtocolID = static_cast<uint32_t>(m_stConnections[ulConnectionIndex].enProtocolID);
        ucServerId = m_aConnState[ulConnectionIndex].ucServerId;
    }
    const bool bIP = IsIPProtocol(ulProtocolID);
    *pbHandled = ulConnectionIndex != 0 && (ulProtocolID == PROTOCOL_ETHERNET_CHANNEL || bIP ||
                                            (IsTcpClientProtocol(ulProtocolID) || IsTcpServerProtocol(ulProtocolID)));
    if (!*pbHandled) {
        return STATUS_NOERROR;
    }
    // The logical channels look at the link before anything else.
    if (ulProtocolID != PROTOCOL_ETHERNET_CHANNEL) {
        // Because of this order a link that is down gives ERR_LINK_DOWN even for an unknown ioctl
        // or a null input.
        const uint32_t ulLink = NetworkLinkCheck(kIoctl);
        if (ulLink != STATUS_NOERROR) {
            return ulLink;
        }
    }
    if (ulIoctlID == GET_CONFIG || ulIoctlID == SET_CONFIG) {
        // This null check serves EthernetIoctl and IPIoctl, which use the pointer without testing
        // it again, so it has to stay ahead of both calls.
        const auto* pConfig = static_cast<const SCONFIG*>(pInput);
        if (pConfig == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        if (ulIoctlID == GET_CONFIG) {
            vLog(kIoctl, TRACE_COMMENT, "Get Config Parameter %lu", UL(pConfig->ulParameter));
        } else {
            vLog(kIoctl, TRACE_COMMENT, "Set Config Parameter %lu Value %lu", UL(pConfig->ulParameter),
                 UL(pConfig->ulValue));
        }
    }
    if (ulProtocolID == PROTOCOL_ETHERNET_CHANNEL) {
        return EthernetIoctl(ucServerId, ulIoctlID, pInput, pOutput);
    }
    if (bIP) {
        return IPIoctl(ulProtocolID, ulIoctlID, pInput, pOutput);
    }
    // TCP channels answer only the socket state ioctls. The listening form is for servers; on a
    // client it ends in ERR_INVALID_IOCTL_ID, as GET_CONFIG and SET_CONFIG do on either role.
    if (ulIoctlID == IOCTL_GET_SOCKET_STATE ||
        (ulIoctlID == IOCTL_GET_LISTENING_SOCKET_STATE && IsTcpServerProtocol(ulProtocolID))) {
        return SocketStateIoctl(ulConnectionIndex, pOutput);
    }
    vLog(kIoctl, TRACE_ERROR, "ioctl 0x%X unknown", ulIoctlID);
    return ERR_INVALID_IOCTL_ID;
}

// Fetches the settings from which EthernetIoctl picks its fields: the data rate in bytes 0 to 3,
// big-endian, one-byte parameters in 4 and 5, and the MAC address in 6 to 11. vecReply is filled
// only on success.
uint32_t CDeviceNextGen::EthernetGetConfig(uint8_t ucServerId, std::vector<uint8_t>& vecReply)
{
    uint8_t aucReply[kReplySize];
    // Goes in as the size of aucReply and comes back as the length of the answer.
    uint16_t usReply = sizeof(aucReply);
    const XRB_RESULT eResult = m_pXrbDriver
                                   ? m_pXrbDriver->XRB_Server_Ethernet_Get_Config(ucServerId, aucReply, &usReply)
                                   : XRB_RESULT::ERR_NOT_OPEN;
    if (eResult != XRB_RESULT::OK) {
        return IoctlFailed(eResult);
    }
    // Guarantees that indexes up to 11 exist, which lets EthernetIoctl read vecConfig[5] and six
    // bytes from vecConfig[6] without a check. An answer of 11 bytes is refused.
    if (usReply < kEthConfigSize) {
        vLog(kIoctl, TRACE_ERROR, "reply of %u bytes", static_cast<unsigned>(usReply));
        return IoctlFailed(XRB_RESULT::ERR_NO_FRAME);
    }
    vecReply.assign(aucReply, aucReply + usReply);
    return STATUS_NOERROR;
}

// Reads ask the server anew on each call and pick a field from its answer; writes are sent as a
// command byte followed by the data.
uint32_t CDeviceNextGen::EthernetIoctl(uint8_t ucServerId, uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    std::vector<uint8_t> vecConfig;
    switch (ulIoctlID) {
    case GET_CONFIG: {
        auto* pConfig = static_cast<SCONFIG*>(pInput);  // checked by the caller
        // Other parameters succeed with ulValue untouched and no request to the adapter.
        if (pConfig->ulParameter != PARAM_DATA_RATE && pConfig->ulParameter != PARAM_ETH_8062 &&
            pConfig->ulParameter != PARAM_ETH_8068) {
            return STATUS_NOERROR;
        }
        const uint32_t ulStatus = EthernetGetConfig(ucServerId, vecConfig);
        if (ulStatus != STATUS_NOERROR) {
            return ulStatus;
        }
        uint32_t ulValue = 0;
        bool bValid = true;
        if (pConfig->ulParameter == PARAM_DATA_RATE) {
            // The bytes 00 00 00 64 give 100. A rate of 0 is refused below with
            // ERR_LINK_STATE_INCORRECT.
            ulValue = XRB_GetBE32(vecConfig.data());
            bValid = ulValue != 0;  // no link
        } else if (pConfig->ulParameter == PARAM_ETH_8062) {
            ulValue = vecConfig[4];
        } else {
            // Reported inverted; only 0 and 1 are values.
            ulValue = vecConfig[5] == 0 ? 1u : (vecConfig[5] == 1 ? 0u : vecConfig[5]);
            // A raw 0 has become 1 and a raw 1 has become 0. A raw 2 stays 2 for the log line and
            // is then refused, so the caller's ulValue keeps its old content.
            bValid = vecConfig[5] <= 1;
        }
        vLog(kIoctl, TRACE_COMMENT, "Get Config Value %lu", UL(ulValue));
        if (!bValid) {
            vLog(kIoctl, TRACE_ERROR, "Invalid");
            SetLastErrorText("Invalid.");
            return ERR_LINK_STATE_INCORRECT;
        }
        pConfig->ulValue = ulValue;
        return STATUS_NOERROR;
    }
    case SET_CONFIG: {
        const auto* pConfig = static_cast<const SCONFIG*>(pInput);  // checked by the caller
        if (pConfig->ulParameter != PARAM_DATA_RATE) {
            return STATUS_NOERROR;
        }
        // The command byte comes first and the rate follows big-endian: 100 is sent as 01 00 00 00
        // 64.
        uint8_t aucData[5] = {ETH_IOC_DATA_RATE};
        XRB_PutBE32(pConfig->ulValue, &aucData[1]);
        return ServerIoControl(SERVER_TYPE_ETHERNET, ucServerId, aucData, sizeof(aucData));
    }
    case IOCTL_SET_MAC_ADDRESS: {
        const auto* pArray = static_cast<const SBYTE_ARRAY*>(pInput);
        if (pArray == nullptr || pArray->pucBytePtr == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        // The length must be exactly 6 here, while IOCTL_GET_MAC_ADDRESS also takes a larger
        // buffer.
        if (pArray->ulNumOfBytes != kMacSize) {
            return ERR_INVALID_IOCTL_VALUE;
        }
        uint8_t aucData[1 + kMacSize] = {ETH_IOC_MAC_ADDRESS};
        std::memcpy(&aucData[1], pArray->pucBytePtr, kMacSize);
        const uint32_t ulStatus = ServerIoControl(SERVER_TYPE_ETHERNET, ucServerId, aucData, sizeof(aucData));
        if (ulStatus != STATUS_NOERROR) {
            return ulStatus;
        }
        // The PC's interface learns the new address when it comes up again.
        if (!Reset_Network_Adapter(AdapterInterfaceName())) {
            // The adapter has already accepted the address at this point; the error says that the
            // PC's interface was not reset.
            vLog(kIoctl, TRACE_ERROR, "Reset_Network_Adapter returned false");
            return IoctlFailed(XRB_RESULT::ERR_TIMEOUT);
        }
        return STATUS_NOERROR;
    }
    case IOCTL_GET_MAC_ADDRESS: {
        auto* pArray = static_cast<SBYTE_ARRAY*>(pOutput);
        if (pArray == nullptr || pArray->pucBytePtr == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        // ulNumOfBytes is the caller's room on entry and the number of bytes written, 6, on
        // return. Room for 5 is refused before the adapter is asked.
        if (pArray->ulNumOfBytes < kMacSize) {
            return ERR_BUFFER_TOO_SMALL;
        }
        const uint32_t ulStatus = EthernetGetConfig(ucServerId, vecConfig);
        if (ulStatus != STATUS_NOERROR) {
            return ulStatus;
        }
        std::memcpy(pArray->pucBytePtr, &vecConfig[6], kMacSize);
        pArray->ulNumOfBytes = kMacSize;
        return STATUS_NOERROR;
    }
    case IOCTL_ETH_ACTIVATION_PULLUP: {
        const auto* pulValue = static_cast<const uint32_t*>(pInput);
        if (pulValue == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        // Only the low 16 bits are sent, high byte first: 0x0102 goes out as 03 01 02.
        const uint8_t aucData[3] = {ETH_IOC_PULLUP, static_cast<uint8_t>((*pulValue >> 8) & 0xFFu),
                                    static_cast<uint8_t>(*pulValue & 0xFFu)};
        return ServerIoControl(SERVER_TYPE_ETHERNET, ucServerId, aucData, sizeof(aucData));
    }
    default:
        vLog(kIoctl, TRACE_ERROR, "ioctl 0x%X unknown", ulIoctlID);
        return ERR_INVALID_IOCTL_ID;
    }
}

uint32_t CDeviceNextGen::IPIoctl(uint32_t ulProtocolID, uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const bool bIPv4 = ulProtocolID == PROTOCOL_IPV4;
    const uint32_t ulFamily = bIPv4 ? IPM_FAMILY_IPV4 : IPM_FAMILY_IPV6;
    const std::string strInterface = AdapterInterfaceName();
    IPV4_ADDRESS_ANSWER stIPv4;
    IPV6_ADDRESS_LIST stIPv6;
    // Asks the interface at the moment of the call. Both answer structures are handed over, but
    // only the one that belongs to ulFamily is read afterwards.
    const auto Query = [&] { return m_ipModule.GetAddresses(ulFamily, strInterface, &stIPv4, &stIPv6); };
    switch (ulIoctlID) {
    case GET_CONFIG: {
        auto* pConfig = static_cast<SCONFIG*>(pInput);  // checked by the caller
        if (bIPv4 && pConfig->ulParameter == PARAM_IPV4_8069) {
            pConfig->ulValue = 0;
            vLog(kIoctl, TRACE_COMMENT, "Get Config Value %lu", 0ul);
        } else if (pConfig->ulParameter == PARAM_IPV4_TTL || pConfig->ulParameter == PARAM_IPV6_TTL) {
            // The query only has to succeed; the value itself comes from g_ulDefaultTTL. Both TTL
            // parameters work on either family and give the same number.
            if (Query() != IPM_OK) {
                return IoctlFailed(XRB_RESULT::ERR_TIMEOUT);
            }
            pConfig->ulValue = g_ulDefaultTTL.load();
            vLog(kIoctl, TRACE_COMMENT, "Get Config Value %lu", UL(pConfig->ulValue));
        }
        return STATUS_NOERROR;
    }
    case SET_CONFIG: {
        const auto* pConfig = static_cast<const SCONFIG*>(pInput);  // checked by the caller
        // This parameter can be read, as 0, but not set. On an IPv6 channel it is passed over like
        // any other unlisted parameter.
        if (bIPv4 && pConfig->ulParameter == PARAM_IPV4_8069) {
            vLog(kIoctl, TRACE_COMMENT, "J2534_ERR_NOT_SUPPORTED");
            return ERR_NOT_SUPPORTED;
        }
        // The parameter test comes first, so SetDefaultTTL runs only for a TTL parameter. The rest
        // are accepted without effect.
        if ((pConfig->ulParameter == PARAM_IPV4_TTL || pConfig->ulParameter == PARAM_IPV6_TTL) &&
            m_ipModule.SetDefaultTTL(pConfig->ulValue) != IPM_OK) {
            return IoctlFailed(XRB_RESULT::ERR_TIMEOUT);
        }
        return STATUS_NOERROR;
    }
    case IOCTL_GET_IPV4_ADDRESS_INFO:
    case IOCTL_GET_IPV6_ADDRESS_INFO: {
        // A request for the other family succeeds and leaves pOutput as it was. This is decided
        // before the null check, so a null pointer passes here too.
        if ((ulIoctlID == IOCTL_GET_IPV4_ADDRESS_INFO) != bIPv4) {
            return STATUS_NOERROR;
        }
        auto* pucOut = static_cast<uint8_t*>(pOutput);
        if (pucOut == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        if (Query() != IPM_OK) {
            return IoctlFailed(XRB_RESULT::ERR_TIMEOUT);
        }
        if (bIPv4) {
            // Address, mask, gateway, and a type byte that the interface does not give.
            uint8_t aucInfo[kIPv4InfoSize] = {};
            // The three fields fill bytes 0 to 11, and byte 12 stays 0 from the initialiser. No
            // size is passed in, so the caller must have room for all 13 bytes.
            std::memcpy(&aucInfo[0], stIPv4.aucAddress, 4);
            std::memcpy(&aucInfo[4], stIPv4.aucMask, 4);
            std::memcpy(&aucInfo[8], stIPv4.aucGateway, 4);
            std::memcpy(pucOut, aucInfo, sizeof(aucInfo));
            return STATUS_NOERROR;
        }
        // The caller's record says in its first word how many entries it holds:
        // no more are written.
        uint32_t ulRoom = 0;
        std::memcpy(&ulRoom, pucOut, sizeof(ulRoom));
        // The smaller number wins and replaces the caller's: with room for 2 and 5 addresses
        // found, 2 is stored and 2 entries follow. With room for 0, only the count word is
        // written.
        const uint32_t ulCount = stIPv6.ulCount < ulRoom ? stIPv6.ulCount : ulRoom;
        PutU32(pucOut, ulCount);
        for (uint32_t i = 0; i < ulCount; ++i) {
            uint8_t* pEntry = pucOut + sizeof(uint32_t) + i * kIPv6EntrySize;
            std::memcpy(pEntry, stIPv6.aEntries[i].aucAddress, 16);
            PutU32(pEntry + 16, stIPv6.aEntries[i].ulDadState);
            PutU32(pEntry + 20, stIPv6.aEntries[i].ulKind);
        }
        return STATUS_NOERROR;
    }
    default:
        vLog(kIoctl, TRACE_ERROR, "ioctl 0x%X unknown", ulIoctlID);
        return ERR_INVALID_IOCTL_ID;
    }
}

// Gives the state of a TCP channel's socket. A channel without a module yields SM_NO_SOCKET, which
// is still stored in *pulState although the call returns ERR_FAILED.
uint32_t CDeviceNextGen::SocketStateIoctl(uint32_t ulConnectionIndex, void* pOutput)
{
    auto* pulState = static_cast<uint32_t*>(pOutput);
    if (pulState == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    *pulState = 0;
    // This text reaches the log when the slot holds no module, since GetState is then not called.
    char szError[64] = "Invalid Socket";
    uint32_t ulErrorLength = 0;
    uint32_t ulState = SM_NO_SOCKET;
    {
        // Held across GetState, so that a disconnect cannot take the module and destroy it
        // meanwhile.
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        if (m_apSocketModules[ulConnectionIndex]) {
            ulState = m_apSocketModules[ulConnectionIndex]->GetState(szError, &ulErrorLength);
        }
    }
    *pulState = ulState;
    if (ulState == SM_NO_SOCKET) {
        vLog(kSocketState, TRACE_ERROR, "Error %s", szError);
        SetLastErrorText("Invalid Socket Error.");
        return ERR_FAILED;
    }
    vLog(kSocketState, TRACE_COMMENT, "pulSocketState %02X", U(ulState));
    return STATUS_NOERROR;
}
