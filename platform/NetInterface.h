// The adapter's network interface as the operating system sees it: look-up
// by an explicitly given name, its addresses, MAC and link state, and the
// changes the vehicle-Ethernet set-up makes (addresses, router discovery,
// disable and enable). An empty name never matches: nothing acts on "some"
// interface. Every change runs the system's own tool with an argument list
// (no shell) and waits a bounded time for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum class ENetResult : uint8_t {
    Ok,
    BadRequest,   // an argument the system cannot take (a mask with holes, a bad name)
    NoInterface,  // no interface of that name
    Failed,       // the tool refused the change or could not be started
    TimedOut,     // the tool did not end within the wait
};

// Duplicate-address-detection state of an IPv6 address.
enum : uint32_t { NET_DAD_TENTATIVE = 1, NET_DAD_PREFERRED = 4, NET_DAD_OTHER = 0 };
// Where an IPv6 address came from.
enum : uint32_t {
    NET_ORIGIN_MANUAL = 0,      // manual prefix and suffix
    NET_ORIGIN_LINK_LOCAL = 1,  // well-known prefix, link-layer suffix
    NET_ORIGIN_ROUTER = 2,      // prefix from a router advertisement
    NET_ORIGIN_OTHER = 3,
};

struct SNET_IPV6_ADDRESS {
    uint8_t aucAddress[16] = {};
    uint32_t ulPrefixLength = 0;
    uint32_t ulDadState = NET_DAD_OTHER;
    uint32_t ulOrigin = NET_ORIGIN_OTHER;
};

struct SNET_INTERFACE {
    std::string strName;
    uint32_t ulIndex = 0;
    bool bEnabled = false;  // administratively up
    bool bLinkUp = false;   // operational state up (carrier present)
    uint8_t aucMac[6] = {};
    bool bHasIpv4 = false;  // the first IPv4 address of the interface
    uint8_t aucIpv4[4] = {};
    uint8_t aucMask[4] = {};
    uint8_t aucGateway[4] = {};  // its default route's gateway, 0.0.0.0 without
    std::vector<SNET_IPV6_ADDRESS> vecIpv6;
};

// The default wait for one change of the system's configuration.
constexpr uint32_t kNetCommandWaitMs = 10000;

// The interface named exactly strName; false when there is none.
bool FindNetInterface(const std::string& strName, SNET_INTERFACE& stInterface);

// Replaces the interface's IPv4 addresses by one static address, and sets
// the default route through the gateway unless it is 0.0.0.0.
ENetResult SetNetIpv4Static(const std::string& strName, const uint8_t* pucAddress, const uint8_t* pucMask,
                            const uint8_t* pucGateway, uint32_t ulWaitMs = kNetCommandWaitMs);
// Puts the interface back to automatic IPv4 addressing: the static addresses
// go (a link-local one stays), a link-local (169.254/16) address made from
// the MAC is added when bLinkLocal and there is none, and the system's address
// client takes over. An interface that is automatic already answers Ok.
ENetResult SetNetIpv4Automatic(const std::string& strName, bool bLinkLocal, uint32_t ulWaitMs = kNetCommandWaitMs);
ENetResult AddNetIpv6Address(const std::string& strName, const uint8_t* pucAddress, uint32_t ulPrefixLength,
                             uint32_t ulWaitMs = kNetCommandWaitMs);
ENetResult DeleteNetIpv6Address(const std::string& strName, const uint8_t* pucAddress, uint32_t ulPrefixLength,
                                uint32_t ulWaitMs = kNetCommandWaitMs);
// Whether the interface takes router advertisements.
ENetResult SetNetRouterDiscovery(const std::string& strName, bool bEnable);
// Disables or enables the interface.
ENetResult SetNetInterfaceEnabled(const std::string& strName, bool bEnable, uint32_t ulWaitMs = kNetCommandWaitMs);

// The standard text form of an IPv4 (4 bytes) or IPv6 (16 bytes) address.
std::string NetAddressText(bool bIpv6, const uint8_t* pucAddress);
// Reads the text form; false when it is not an address of that family.
bool ParseNetAddress(const std::string& strText, bool bIpv6, uint8_t* pucAddress);

// This computer's name.
std::string GetHostName();

}  // namespace plat
