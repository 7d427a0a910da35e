// The network-interface service on Windows: the IP helper's adapter list for
// the look-ups, the system's netsh tool for the changes, run with an argument
// list in which the interface's name is one argument of its own.
#include "platform/win32/Win32Handle.h"

#include <ws2tcpip.h>

// After the socket headers, which its interface records need.
#include <iphlpapi.h>

#include <cstring>
#include <memory>

#include "platform/NetCommandTexts.h"
#include "platform/NetInterface.h"
#include "platform/Process.h"

namespace plat {

namespace {

// The system's list of adapters with their addresses and gateways.
class CAdapterList {
public:
    // Fills the buffer that First and Find walk. After a failure the buffer is empty, and Find
    // then returns null.
    bool Load()
    {
        // 16 KiB is only a first guess. When it is too small, the call writes the size it needs
        // into ulSize and the next round allocates that much: if 20000 bytes are needed, the
        // second round has them. The list can grow between two calls, hence up to four rounds.
        ULONG ulSize = 16 * 1024;
        const ULONG ulFlags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
        for (int iTry = 0; iTry < 4; ++iTry) {
            m_buffer.reset(new uint8_t[ulSize]);
            const ULONG ulResult = GetAdaptersAddresses(AF_UNSPEC, ulFlags, nullptr, First(), &ulSize);
            if (ulResult == ERROR_SUCCESS) {
                return true;
            }
            // A larger buffer cures no other error, so the loop ends at once.
            if (ulResult != ERROR_BUFFER_OVERFLOW) {
                break;
            }
        }
        m_buffer.reset();
        return false;
    }
    // The records point to each other and to their addresses inside m_buffer, so such a pointer is
    // valid only while this object lives and Load is not called again.
    IP_ADAPTER_ADDRESSES* First() { return reinterpret_cast<IP_ADAPTER_ADDRESSES*>(m_buffer.get()); }

    // The adapter whose friendly name is exactly strName.
    IP_ADAPTER_ADDRESSES* Find(const std::string& strName)
    {
        for (IP_ADAPTER_ADDRESSES* pAdapter = m_buffer ? First() : nullptr; pAdapter != nullptr;
             pAdapter = pAdapter->Next) {
            // An empty name matches no adapter. The comparison is case-sensitive and made on the
            // narrowed text.
            if (!strName.empty() && win32::NarrowText(pAdapter->FriendlyName) == strName) {
                return pAdapter;
            }
        }
        return nullptr;
    }

private:
    std::unique_ptr<uint8_t[]> m_buffer;
};

// Duplicate, deprecated and invalid addresses all come out as NET_DAD_OTHER.
uint32_t DadStateOf(IP_DAD_STATE eState)
{
    switch (eState) {
    case IpDadStateTentative:
        return NET_DAD_TENTATIVE;
    case IpDadStatePreferred:
        return NET_DAD_PREFERRED;
    default:
        return NET_DAD_OTHER;
    }
}

// An address has two origins, one for its prefix and one for its interface part. Manual and
// link-local need both to fit; a prefix from DHCP, for example, falls through to NET_ORIGIN_OTHER.
uint32_t OriginOf(const IP_ADAPTER_UNICAST_ADDRESS& address)
{
    if (address.PrefixOrigin == IpPrefixOriginManual && address.SuffixOrigin == IpSuffixOriginManual) {
        return NET_ORIGIN_MANUAL;
    }
    if (address.PrefixOrigin == IpPrefixOriginWellKnown && address.SuffixOrigin == IpSuffixOriginLinkLayerAddress) {
        return NET_ORIGIN_LINK_LOCAL;
    }
    // The suffix is not looked at here, so a random interface part counts as router-made just like
    // one derived from the hardware address.
    if (address.PrefixOrigin == IpPrefixOriginRouterAdvertisement) {
        return NET_ORIGIN_ROUTER;
    }
    return NET_ORIGIN_OTHER;
}

void MaskOfPrefix(uint32_t ulPrefix, uint8_t* pucMask)
{
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart, and lengths above
    // 32 count as 32. Prefix 20 gives ~0u << 12 = 0xFFFFF000, stored as 255.255.240.0.
    const uint32_t ulMask = ulPrefix == 0 ? 0 : ~0u << (32 - (ulPrefix > 32 ? 32 : ulPrefix));
    pucMask[0] = static_cast<uint8_t>(ulMask >> 24);
    pucMask[1] = static_cast<uint8_t>(ulMask >> 16);
    pucMask[2] = static_cast<uint8_t>(ulMask >> 8);
    pucMask[3] = static_cast<uint8_t>(ulMask);
}

bool MaskIsContiguous(const uint8_t* pucMask)
{
    uint32_t ulMask = 0;
    for (int i = 0; i < 4; ++i) {
        ulMask = (ulMask << 8) | pucMask[i];
    }
    uint32_t ulPrefix = 0;
    // The bound is tested first, so the shift never reaches 32.
    while (ulPrefix < 32 && (ulMask & (0x80000000u >> ulPrefix)) != 0) {
        ++ulPrefix;
    }
    return ulMask == (ulPrefix == 0 ? 0 : ~0u << (32 - ulPrefix));
}

// Null when the table has no entry for the command; RunCommand answers that with BadRequest.
const SNET_COMMAND_TEXT* CommandText(ENetCommand eCommand)
{
    for (const SNET_COMMAND_TEXT& text : kNetCommandTexts) {
        if (text.eCommand == eCommand) {
            return &text;
        }
    }
    return nullptr;
}

// The words of a command text, split at blanks.
void AppendWords(const char* pszText, std::vector<std::string>& vArgs)
{
    // Only the blank separates and there is no quoting, so a value that may hold blanks must not
    // pass through here. Runs of blanks make no empty words: "a  b " gives "a" and "b".
    std::string strWord;
    for (const char* p = pszText; *p != '\0'; ++p) {
        if (*p == ' ') {
            if (!strWord.empty()) {
                vArgs.push_back(strWord);
            }
            strWord.clear();
        } else {
            strWord += *p;
        }
    }
    if (!strWord.empty()) {
        vArgs.push_back(strWord);
    }
}

// Runs one command on the interface: the text before the name, the name as
// one argument, then the text after it followed by strAfter.
ENetResult RunCommand(ENetCommand eCommand, const std::string& strName, const std::string& strAfter, uint32_t ulWaitMs)
{
    const SNET_COMMAND_TEXT* pText = CommandText(eCommand);
    if (pText == nullptr) {
        return ENetResult::BadRequest;
    }
    // This joined text serves only to measure the length; what runs is the argument list built
    // below.
    const std::string strWhole = std::string(pText->pszBefore) + strName + pText->pszAfter + strAfter;
    if (strWhole.size() > kNetCommandMaxChars) {
        return ENetResult::BadRequest;
    }
    std::vector<std::string> vArgs;
    AppendWords(pText->pszBefore, vArgs);
    // Added whole, so a name with blanks such as "Local Area Connection" stays one argument.
    vArgs.push_back(strName);
    // No blank is put between the two texts: if pszAfter ends without one, its last word and the
    // first word of strAfter become a single argument. The temporary string lives until the call
    // returns, so its c_str() stays valid.
    AppendWords((std::string(pText->pszAfter) + strAfter).c_str(), vArgs);
    const SProcessResult result = RunProcess(vArgs, ulWaitMs);
    if (!result.bStarted) {
        return ENetResult::Failed;
    }
    if (result.bTimedOut) {
        return ENetResult::TimedOut;
    }
    // Success is judged by the output, which must equal one of the expected texts exactly; any
    // additional character makes the result Failed.
    const bool bSuccess = result.strOutput == pText->pszSuccess ||
                          (pText->pszAlsoSuccess != nullptr && result.strOutput == pText->pszAlsoSuccess);
    return bSuccess ? ENetResult::Ok : ENetResult::Failed;
}

// The setters call this before they look at their other arguments, so an unknown name is reported
// ahead of a bad address. A list that cannot be loaded also counts as NoInterface.
ENetResult CheckInterface(const std::string& strName)
{
    CAdapterList list;
    return list.Load() && list.Find(strName) != nullptr ? ENetResult::Ok : ENetResult::NoInterface;
}

}  // namespace

bool FindNetInterface(const std::string& strName, SNET_INTERFACE& stInterface)
{
    // Cleared first, so a caller that gets false sees no values of an earlier look-up.
    stInterface = SNET_INTERFACE();
    CAdapterList list;
    IP_ADAPTER_ADDRESSES* pAdapter = list.Load() ? list.Find(strName) : nullptr;
    if (pAdapter == nullptr) {
        return false;
    }
    stInterface.strName = strName;
    // IfIndex is 0 when the adapter has no IPv4; the IPv6 index stands in then.
    stInterface.ulIndex = pAdapter->IfIndex != 0 ? pAdapter->IfIndex : pAdapter->Ipv6IfIndex;
    stInterface.bLinkUp = pAdapter->OperStatus == IfOperStatusUp;
    // The adapter record tells only whether the link works, not whether the interface is switched
    // on. That comes from a second query by LUID, and the link state replaces it if the query
    // fails.
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = pAdapter->Luid;
    stInterface.bEnabled =
        GetIfEntry2(&row) == NO_ERROR ? row.AdminStatus == NET_IF_ADMIN_STATUS_UP : stInterface.bLinkUp;
    // Hardware addresses of another length do not fit aucMac, which then keeps its initial value.
    if (pAdapter->PhysicalAddressLength == 6) {
        std::memcpy(stInterface.aucMac, pAdapter->PhysicalAddress, 6);
    }
    // The first IPv4 address wins and later ones are skipped, while IPv6 addresses are all
    // collected in the system's order.
    for (const IP_ADAPTER_UNICAST_ADDRESS* pAddress = pAdapter->FirstUnicastAddress; pAddress != nullptr;
         pAddress = pAddress->Next) {
        const sockaddr* pSockaddr = pAddress->Address.lpSockaddr;
        if (pSockaddr == nullptr) {
            continue;
        }
        if (pSockaddr->sa_family == AF_INET && !stInterface.bHasIpv4) {
            // Copied into a local of the right type instead of read through a cast pointer. The
            // address is in network byte order, so its four bytes land in the order in which they
            // are written.
            sockaddr_in stAddress{};
            std::memcpy(&stAddress, pSockaddr, sizeof(stAddress));
            std::memcpy(stInterface.aucIpv4, &stAddress.sin_addr, 4);
            MaskOfPrefix(pAddress->OnLinkPrefixLength, stInterface.aucMask);
            stInterface.bHasIpv4 = true;
        } else if (pSockaddr->sa_family == AF_INET6) {
            sockaddr_in6 stAddress{};
            std::memcpy(&stAddress, pSockaddr, sizeof(stAddress));
            SNET_IPV6_ADDRESS stIpv6;
            std::memcpy(stIpv6.aucAddress, &stAddress.sin6_addr, 16);
            stIpv6.ulPrefixLength = pAddress->OnLinkPrefixLength;
            stIpv6.ulDadState = DadStateOf(pAddress->DadState);
            stIpv6.ulOrigin = OriginOf(*pAddress);
            stInterface.vecIpv6.push_back(stIpv6);
        }
    }
    for (const IP_ADAPTER_GATEWAY_ADDRESS_LH* pGateway = pAdapter->FirstGatewayAddress; pGateway != nullptr;
         pGateway = pGateway->Next) {
        const sockaddr* pSockaddr = pGateway->Address.lpSockaddr;
        // Gateways of both families are in one list; the first IPv4 one is taken and IPv6 ones are
        // passed over.
        if (pSockaddr != nullptr && pSockaddr->sa_family == AF_INET) {
            sockaddr_in stAddress{};
            std::memcpy(&stAddress, pSockaddr, sizeof(stAddress));
            std::memcpy(stInterface.aucGateway, &stAddress.sin_addr, 4);
            break;
        }
    }
    return true;
}

ENetResult SetNetIpv4Static(const std::string& strName, const uint8_t* pucAddress, const uint8_t* pucMask,
                            const uint8_t* pucGateway, uint32_t ulWaitMs)
{
    const ENetResult eCheck = CheckInterface(strName);
    if (eCheck != ENetResult::Ok) {
        return eCheck;
    }
    // The null tests must come first because MaskIsContiguous reads through the pointer.
    if (pucAddress == nullptr || pucMask == nullptr || pucGateway == nullptr || !MaskIsContiguous(pucMask)) {
        return ENetResult::BadRequest;
    }
    const bool bGateway = (pucGateway[0] | pucGateway[1] | pucGateway[2] | pucGateway[3]) != 0;
    std::string strAfter = NetAddressText(false, pucAddress) + " " + NetAddressText(false, pucMask);
    if (bGateway) {
        strAfter += " " + NetAddressText(false, pucGateway);
    }
    return RunCommand(ENetCommand::Ipv4Static, strName, strAfter, ulWaitMs);
}

ENetResult SetNetIpv4Automatic(const std::string& strName, bool /*bLinkLocal*/, uint32_t ulWaitMs)
{
    // The system's address client adds the link-local address by itself
    // while it finds no server.
    const ENetResult eCheck = CheckInterface(strName);
    if (eCheck != ENetResult::Ok) {
        return eCheck;
    }
    // Nothing follows the command's own text, as no address has to be given.
    return RunCommand(ENetCommand::Ipv4Dhcp, strName, std::string(), ulWaitMs);
}

namespace {

// Adds or deletes one IPv6 address (a deletion names no prefix length).
ENetResult ChangeIpv6Address(ENetCommand eCommand, const std::string& strName, const uint8_t* pucAddress,
                             uint32_t ulPrefixLength, uint32_t ulWaitMs)
{
    const ENetResult eCheck = CheckInterface(strName);
    if (eCheck != ENetResult::Ok) {
        return eCheck;
    }
    // The length is checked for a deletion as well, although its command text does not contain it:
    // 129 is a BadRequest in both cases.
    if (pucAddress == nullptr || ulPrefixLength > 128) {
        return ENetResult::BadRequest;
    }
    std::string strAddress = NetAddressText(true, pucAddress);
    // Adding fe80::1 with length 64 passes "fe80::1/64"; deleting it passes "fe80::1".
    if (eCommand == ENetCommand::Ipv6Static) {
        strAddress += "/" + std::to_string(ulPrefixLength);
    }
    return RunCommand(eCommand, strName, strAddress, ulWaitMs);
}

}  // namespace

ENetResult AddNetIpv6Address(const std::string& strName, const uint8_t* pucAddress, uint32_t ulPrefixLength,
                             uint32_t ulWaitMs)
{
    return ChangeIpv6Address(ENetCommand::Ipv6Static, strName, pucAddress, ulPrefixLength, ulWaitMs);
}

ENetResult DeleteNetIpv6Address(const std::string& strName, const uint8_t* pucAddress, uint32_t ulPrefixLength,
                                uint32_t ulWaitMs)
{
    return ChangeIpv6Address(ENetCommand::Ipv6Delete, strName, pucAddress, ulPrefixLength, ulWaitMs);
}

// The caller gives no time limit here, so the wait is kNetCommandWaitMs.
ENetResult SetNetRouterDiscovery(const std::string& strName, bool bEnable)
{
    const ENetResult eCheck = CheckInterface(strName);
    if (eCheck != ENetResult::Ok) {
        return eCheck;
    }
    return RunCommand(ENetCommand::RouterDiscovery, strName, bEnable ? "enabled" : "disabled", kNetCommandWaitMs);
}

ENetResult SetNetInterfaceEnabled(const std::string& strName, bool bEnable, uint32_t ulWaitMs)
{
    const ENetResult eCheck = CheckInterface(strName);
    if (eCheck != ENetResult::Ok) {
        return eCheck;
    }
    return RunCommand(bEnable ? ENetCommand::Enable : ENetCommand::Disable, strName, std::string(), ulWaitMs);
}

// Reads 16 bytes at pucAddress for IPv6 and 4 for IPv4. An empty result stands for every failure,
// a null pointer included. The buffer has the length of the longest IPv6 text, which also holds
// any IPv4 one.
std::string NetAddressText(bool bIpv6, const uint8_t* pucAddress)
{
    char szText[INET6_ADDRSTRLEN] = {};
    if (pucAddress == nullptr || !win32::StartWinsock() ||
        inet_ntop(bIpv6 ? AF_INET6 : AF_INET, pucAddress, szText, sizeof(szText)) == nullptr) {
        return std::string();
    }
    return szText;
}

bool ParseNetAddress(const std::string& strText, bool bIpv6, uint8_t* pucAddress)
{
    // Parsed into a local first, so that pucAddress keeps its old content when the text is
    // refused. inet_pton returns 0 for malformed text and -1 for an error, hence the test against
    // 1.
    uint8_t aucAddress[16] = {};
    if (pucAddress == nullptr || !win32::StartWinsock() ||
        inet_pton(bIpv6 ? AF_INET6 : AF_INET, strText.c_str(), aucAddress) != 1) {
        return false;
    }
    std::memcpy(pucAddress, aucAddress, bIpv6 ? 16 : 4);
    return true;
}

std::string GetHostName()
{
    char szName[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // On entry this is the room including the terminator; on success the system replaces it with
    // the length without the terminator, which the returned string uses.
    DWORD dwSize = static_cast<DWORD>(sizeof(szName));
    if (!GetComputerNameA(szName, &dwSize)) {
        return std::string();
    }
    return std::string(szName, dwSize);
}

}  // namespace plat
