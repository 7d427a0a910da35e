// The network-interface service on Linux: getifaddrs and the per-namespace
// files below /proc for the look-ups, the iproute2 tool `ip` (run with an
// argument list, never through a shell) for the changes.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/NetInterface.h"
#include "platform/Process.h"

namespace plat {

namespace {

// Flags of /proc/net/if_inet6.
constexpr uint32_t kIfaTentative = 0x40;
// Set on addresses without a limited lifetime; ReadIpv6 takes these for manual ones unless their
// scope is the link.
constexpr uint32_t kIfaPermanent = 0x80;
constexpr uint32_t kIfaDeprecated = 0x20;
constexpr uint32_t kIfaDadFailed = 0x08;
// Scope of /proc/net/if_inet6.
constexpr uint32_t kScopeLink = 0x20;

// A name the system could hold: not empty, short enough, no path characters.
bool IsValidName(const std::string& strName)
{
    // IF_NAMESIZE counts the closing null, hence the >=. The dot names and slashes are refused
    // because SetNetRouterDiscovery makes the name a folder in a /proc path.
    if (strName.empty() || strName.size() >= IF_NAMESIZE || strName == "." || strName == "..") {
        return false;
    }
    for (const char c : strName) {
        if (c == '/' || c == '\0' || c == ' ' || c == '\n') {
            return false;
        }
    }
    return true;
}

// Searches once, at the first call, and keeps the answer for the life of the process. If no
// candidate is executable, the fallback path lets RunIp report Failed.
const std::string& IpTool()
{
    static const std::string strPath = [] {
        for (const char* pszPath : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
            if (::access(pszPath, X_OK) == 0) {
                return std::string(pszPath);
            }
        }
        return std::string("/sbin/ip");
    }();
    return strPath;
}

// Takes the arguments by value to put the tool's path in front. The limit holds for one run of the
// tool, so a caller with three runs may take three times ulWaitMs.
ENetResult RunIp(std::vector<std::string> vArgs, uint32_t ulWaitMs)
{
    vArgs.insert(vArgs.begin(), IpTool());
    const SProcessResult result = RunProcess(vArgs, ulWaitMs);
    if (!result.bStarted) {
        return ENetResult::Failed;
    }
    // A tool killed at the limit has an exit code as well (137), so the time-out is tested first.
    if (result.bTimedOut) {
        return ENetResult::TimedOut;
    }
    return result.iExitCode == 0 ? ENetResult::Ok : ENetResult::Failed;
}

// Checks the name and that the interface exists.
ENetResult CheckInterface(const std::string& strName)
{
    if (!IsValidName(strName)) {
        return ENetResult::NoInterface;
    }
    return ::if_nametoindex(strName.c_str()) == 0 ? ENetResult::NoInterface : ENetResult::Ok;
}

bool MaskPrefix(const uint8_t* pucMask, uint32_t* pulPrefix)
{
    uint32_t ulMask = 0;
    for (int i = 0; i < 4; ++i) {
        ulMask = (ulMask << 8) | pucMask[i];
    }
    uint32_t ulPrefix = 0;
    while (ulPrefix < 32 && (ulMask & (0x80000000u >> ulPrefix)) != 0) {
        ++ulPrefix;
    }
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t ulExpected = ulPrefix == 0 ? 0 : ~0u << (32 - ulPrefix);
    *pulPrefix = ulPrefix;
    return ulMask == ulExpected;
}

// The default gateway of the interface from the namespace's routing table.
void ReadGateway(const std::string& strName, uint8_t* pucGateway)
{
    std::ifstream file("/proc/net/route");
    std::string strLine;
    std::getline(file, strLine);  // heading
    while (std::getline(file, strLine)) {
        std::istringstream fields(strLine);
        std::string strIface;
        std::string strDestination;
        std::string strGateway;
        if (!(fields >> strIface >> strDestination >> strGateway)) {
            continue;
        }
        // The first default route of the interface wins. Without one pucGateway is not written, so
        // the caller must have set it beforehand.
        if (strIface == strName && strDestination == "00000000") {
            // The kernel prints the address's bytes as one host-order word.
            const uint32_t ulRaw = static_cast<uint32_t>(std::strtoul(strGateway.c_str(), nullptr, 16));
            // Copying the word's memory brings back network order: on a little-endian machine
            // 0101A8C0 lies in memory as C0 A8 01 01, which is 192.168.1.1.
            std::memcpy(pucGateway, &ulRaw, 4);
            return;
        }
    }
}

int HexNibble(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Appends one entry for each well-formed row of the interface. A row has the address as 32 hex
// digits without colons, then index, prefix length, scope, flags and name.
void ReadIpv6(const std::string& strName, std::vector<SNET_IPV6_ADDRESS>& vecAddresses)
{
    std::ifstream file("/proc/net/if_inet6");
    std::string strLine;
    while (std::getline(file, strLine)) {
        std::istringstream fields(strLine);
        std::string strHex;
        std::string strIndex;
        std::string strPrefix;
        std::string strScope;
        std::string strFlags;
        std::string strIface;
        if (!(fields >> strHex >> strIndex >> strPrefix >> strScope >> strFlags >> strIface) || strIface != strName ||
            strHex.size() != 32) {
            continue;
        }
        SNET_IPV6_ADDRESS stAddress;
        bool bValid = true;
        for (size_t i = 0; i < 16; ++i) {
            const int iHigh = HexNibble(strHex[2 * i]);
            const int iLow = HexNibble(strHex[2 * i + 1]);
            if (iHigh < 0 || iLow < 0) {
                bValid = false;
                break;
            }
            stAddress.aucAddress[i] = static_cast<uint8_t>((iHigh << 4) | iLow);
        }
        if (!bValid) {
            continue;
        }
        // The numbers of this file are hexadecimal, the prefix length too: 40 means /64.
        stAddress.ulPrefixLength = static_cast<uint32_t>(std::strtoul(strPrefix.c_str(), nullptr, 16));
        const uint32_t ulScope = static_cast<uint32_t>(std::strtoul(strScope.c_str(), nullptr, 16));
        const uint32_t ulFlags = static_cast<uint32_t>(std::strtoul(strFlags.c_str(), nullptr, 16));
        // Tested before the tentative flag, because an address whose duplicate check failed may
        // carry both.
        if ((ulFlags & (kIfaDadFailed | kIfaDeprecated)) != 0) {
            stAddress.ulDadState = NET_DAD_OTHER;
        } else {
            stAddress.ulDadState = (ulFlags & kIfaTentative) != 0 ? NET_DAD_TENTATIVE : NET_DAD_PREFERRED;
        }
        // The scope decides first: link-local addresses are usually permanent too and would
        // otherwise count as manual.
        if (ulScope == kScopeLink) {
            stAddress.ulOrigin = NET_ORIGIN_LINK_LOCAL;
        } else if ((ulFlags & kIfaPermanent) != 0) {
            stAddress.ulOrigin = NET_ORIGIN_MANUAL;
        } else {
            stAddress.ulOrigin = NET_ORIGIN_ROUTER;
        }
        vecAddresses.push_back(stAddress);
    }
}

}  // namespace

// Joins three sources: getifaddrs for flags, MAC and IPv4, the routing table for the gateway, and
// if_inet6 for IPv6. The result is reset at the start, so after false it holds only defaults.
bool FindNetInterface(const std::string& strName, SNET_INTERFACE& stInterface)
{
    stInterface = SNET_INTERFACE();
    if (CheckInterface(strName) != ENetResult::Ok) {
        return false;
    }
    ifaddrs* pList = nullptr;
    if (::getifaddrs(&pList) != 0) {
        return false;
    }
    bool bFound = false;
    // An interface has one entry per address, so the loop runs on after a match: the MAC comes in
    // an AF_PACKET entry, the IPv4 address in an AF_INET one.
    for (const ifaddrs* pEntry = pList; pEntry != nullptr; pEntry = pEntry->ifa_next) {
        if (pEntry->ifa_name == nullptr || strName != pEntry->ifa_name) {
            continue;
        }
        bFound = true;
        stInterface.bEnabled = (pEntry->ifa_flags & IFF_UP) != 0;
        stInterface.bLinkUp = (pEntry->ifa_flags & IFF_UP) != 0 && (pEntry->ifa_flags & IFF_RUNNING) != 0;
        if (pEntry->ifa_addr == nullptr) {
            continue;
        }
        if (pEntry->ifa_addr->sa_family == AF_PACKET) {
            sockaddr_ll stLink{};
            std::memcpy(&stLink, pEntry->ifa_addr, sizeof(stLink));
            // Hardware addresses of another length leave aucMac at its default.
            if (stLink.sll_halen == 6) {
                std::memcpy(stInterface.aucMac, stLink.sll_addr, 6);
            }
        } else if (pEntry->ifa_addr->sa_family == AF_INET && !stInterface.bHasIpv4) {
            // bHasIpv4 makes the first IPv4 address the one reported; further ones are passed
            // over.
            sockaddr_in stAddress{};
            std::memcpy(&stAddress, pEntry->ifa_addr, sizeof(stAddress));
            std::memcpy(stInterface.aucIpv4, &stAddress.sin_addr, 4);
            if (pEntry->ifa_netmask != nullptr) {
                sockaddr_in stMask{};
                std::memcpy(&stMask, pEntry->ifa_netmask, sizeof(stMask));
                std::memcpy(stInterface.aucMask, &stMask.sin_addr, 4);
            }
            stInterface.bHasIpv4 = true;
        }
    }
    ::freeifaddrs(pList);
    if (!bFound) {
        return false;
    }
    stInterface.strName = strName;
    stInterface.ulIndex = ::if_nametoindex(strName.c_str());
    ReadGateway(strName, stInterface.aucGateway);
    ReadIpv6(strName, stInterface.vecIpv6);
    return true;
}

// Replaces every IPv4 address of the interface with one. The arguments are checked before the
// flush, so a bad request changes nothing; a failure after it is returned with the old addresses
// already gone.
ENetResult SetNetIpv4Static(const std::string& strName, const uint8_t* pucAddress, const uint8_t* pucMask,
                            const uint8_t* pucGateway, uint32_t ulWaitMs)
{
    const ENetResult eCheck = CheckInterface(strName);
    if (eCheck != ENetResult::Ok) {
        return eCheck;
    }
    uint32_t ulPrefix = 0;
    if (pucAddress == nullptr || pucMask == nullptr || pucGateway == nullptr || !MaskPrefix(pucMask, &ulPrefix)) {
        return ENetResult::BadRequest;
    }
    ENetResult eResult = RunIp({"-4", "addr", "flush", "dev", strName}, ulWaitMs);
    if (eResult != ENetResult::Ok) {
        return eResult;
    }
    eResult =
        RunIp({"-4", "addr", "add", NetAddressText(false, pucAddress) + "/" + std::to_string(ulPrefix), "dev", strName},
              ulWaitMs);
    const bool bGateway = (pucGateway[0] | pucGateway[1] | pucGateway[2] | pucGateway[3]) != 0;
    if (eResult != ENetResult::Ok || !bGateway) {
        return eResult;
    }
    // This comes after the address, since the kernel accepts a gateway only when it can reach it.
    // "replace" also succeeds when a default route exists.
    return RunIp({"-4", "route", "replace", "default", "via", NetAddressText(false, pucGateway), "dev", strName},
                 ulWaitMs);
}

ENetResult SetNetIpv4Automatic(const std::string& strName, bool bLinkLocal, uint32_t ulWaitMs)
{
    SNET_INTERFACE stInterface;
    if (!FindNetInterface(strName, stInterface)) {
        return ENetResult::NoInterface;
    }
    // The static addresses go; a link-local one stays, as it would while an
    // address client waits for its server. Nothing to flush is success too.
    const ENetResult eResult = RunIp({"-4", "addr", "flush", "dev", strName, "scope", "global"}, ulWaitMs);
    // Judged by the state read before the flush, from the IPv4 address that FindNetInterface
    // reported.
    const bool bHoldsLinkLocal = stInterface.bHasIpv4 && stInterface.aucIpv4[0] == 169 && stInterface.aucIpv4[1] == 254;
    if (eResult != ENetResult::Ok || !bLinkLocal || bHoldsLinkLocal) {
        return eResult;
    }
    // An address of 169.254.1.0 to 169.254.254.255 made from the MAC.
    const uint8_t aucLinkLocal[4] = {169, 254, static_cast<uint8_t>(1 + stInterface.aucMac[4] % 254),
                                     stInterface.aucMac[5]};
    // A MAC ending in FE:10 gives 254 % 254 + 1 = 1 and 16, so 169.254.1.16. The third byte stays
    // within 1 to 254 because the first and last 256 addresses of the range are reserved. The link
    // scope lets the address outlast the flush above at the next call.
    return RunIp({"-4", "addr", "add", NetAddressText(false, aucLinkLocal) + "/16", "scope", "link", "dev", strName},
                 ulWaitMs);
}

namespace {

// Adds ("replace": also when it is there) or deletes one IPv6 address.
ENetResult ChangeIpv6Address(const char* pszVerb, const std::string& strName, const uint8_t* pucAddress,
                             uint32_t ulPrefixLength, uint32_t ulWaitMs)
{
    const ENetResult eCheck = CheckInterface(strName);
    if (eCheck != ENetResult::Ok) {
        return eCheck;
    }
    // Checked here because NetAddressText turns a null address into empty text, which would leave
    // the tool only "/" and the prefix.
    if (pucAddress == nullptr || ulPrefixLength > 128) {
        return ENetResult::BadRequest;
    }
    return RunIp({"-6", "addr", pszVerb, NetAddressText(true, pucAddress) + "/" + std::to_string(ulPrefixLength), "dev",
                  strName},
                 ulWaitMs);
}

}  // namespace

ENetResult AddNetIpv6Address(const std::string& strName, const uint8_t* pucAddress, uint32_t ulPrefixLength,
                             uint32_t ulWaitMs)
{
    return ChangeIpv6Address("replace", strName, pucAddress, ulPrefixLength, ulWaitMs);
}

ENetResult DeleteNetIpv6Address(const std::string& strName, const uint8_t* pucAddress, uint32_t ulPrefixLength,
                                uint32_t ulWaitMs)
{
    // Deleting an address that is not there makes the tool fail, which arrives as Failed.
    return ChangeIpv6Address("del", strName, pucAddress, ulPrefixLength, ulWaitMs);
}

// Writes the kernel's accept_ra switch directly, without the tool, so there is no time limit to
// pass. The value 1 accepts router advertisements only while the interface does not forward.
ENetResult SetNetRouterDiscovery(const std::string& strName, bool bEnable)
{
    const ENetResult eCheck = CheckInterface(strName);
    if (eCheck != ENetResult::Ok) {
        return eCheck;
    }
    std::ofstream file("/proc/sys/net/ipv6/conf/" + strName + "/accept_ra");
    file << (bEnable ? "1\n" : "0\n");
    // The kernel sees the value only when the buffer is written, so a refusal shows in good() only
    // after the flush. A file that could not be opened fails the same test.
    file.flush();
    return file.good() ? ENetResult::Ok : ENetResult::Failed;
}

ENetResult SetNetInterfaceEnabled(const std::string& strName, bool bEnable, uint32_t ulWaitMs)
{
    const ENetResult eCheck = CheckInterface(strName);
    if (eCheck != ENetResult::Ok) {
        return eCheck;
    }
    return RunIp({"link", "set", "dev", strName, bEnable ? "up" : "down"}, ulWaitMs);
}

// Expects 4 or 16 bytes in network order, by family; the buffer is sized for the longer IPv6 text.
// Null gives an empty string.
std::string NetAddressText(bool bIpv6, const uint8_t* pucAddress)
{
    char szText[INET6_ADDRSTRLEN] = {};
    if (pucAddress == nullptr ||
        ::inet_ntop(bIpv6 ? AF_INET6 : AF_INET, pucAddress, szText, sizeof(szText)) == nullptr) {
        return std::string();
    }
    return szText;
}

bool ParseNetAddress(const std::string& strText, bool bIpv6, uint8_t* pucAddress)
{
    uint8_t aucAddress[16] = {};
    if (pucAddress == nullptr || ::inet_pton(bIpv6 ? AF_INET6 : AF_INET, strText.c_str(), aucAddress) != 1) {
        return false;
    }
    std::memcpy(pucAddress, aucAddress, bIpv6 ? 16 : 4);
    return true;
}

std::string GetHostName()
{
    char szName[256] = {};
    // The last byte is held back and stays zero, because a name cut to fit may come without its
    // closing null.
    if (::gethostname(szName, sizeof(szName) - 1) != 0) {
        return std::string();
    }
    return szName;
}

}  // namespace plat
