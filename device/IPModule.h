// C_IPModule: the PC side of the adapter's USB network interface. It gives
// the interface the address that the application asked for, reads its
// addresses back, answers its link state and resets it. The interface is
// always one named explicitly (AdapterInterfaceName): with no name given,
// every function answers "no adapter" and touches nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/NetInterface.h"

// Results of the module and its functions.
enum : uint32_t {
    IPM_OK = 0,
    IPM_BAD_REQUEST = 1,      // bad request or the interface does not hold the address
    IPM_NO_ADAPTER_NAME = 2,  // no interface of that name
    IPM_COMMAND_FAILED = 3,   // the change failed or the wait ran out
    IPM_LOOKUP_FAILED = 4,    // the interface has no such address record
};
// Get_Link_State.
enum : uint32_t { IPM_LINK_NOT_UP = 0, IPM_LINK_UP = 1, IPM_LINK_NO_ADAPTER = 3, IPM_LINK_LOOKUP_FAILED = 4 };
// Families of the requests.
enum : uint32_t { IPM_FAMILY_IPV4 = 0, IPM_FAMILY_IPV6 = 1 };
// IPv4 modes.
enum : uint8_t { IPV4_MODE_STATIC = 0, IPV4_MODE_LINK_LOCAL = 1, IPV4_MODE_DHCP = 2 };
// IPv6 modes.
enum : uint32_t {
    IPV6_MODE_STATIC = 0,
    IPV6_MODE_LINK_LOCAL = 1,
    IPV6_MODE_ROUTER = 2,
    IPV6_MODE_LINK_LOCAL_ROUTER = 3,
};
// Kinds of an IPv6 address entry.
enum : uint32_t { IPV6_KIND_MANUAL = 0, IPV6_KIND_LINK_LOCAL = 1, IPV6_KIND_ROUTER = 2 };

struct IP_MODULE_CONFIG {
    uint32_t ulFamily = IPM_FAMILY_IPV4;
    uint8_t aucIPv4Address[4] = {};
    uint8_t aucIPv4Mask[4] = {};
    uint8_t aucIPv4Gateway[4] = {};
    uint8_t ucIPv4Mode = IPV4_MODE_STATIC;
    uint8_t aucIPv6Address[16] = {};
    uint32_t ulIPv6Extra = 0;  // passed on with the mode; no command reads it
    uint32_t ulIPv6Mode = IPV6_MODE_STATIC;
    uint32_t ulTimeoutMs = 0;  // how long IPv4 modes 1 and 2 wait for the address
};

struct IPV4_ADDRESS_ANSWER {
    uint8_t aucAddress[4] = {};
    uint8_t aucMask[4] = {};
    uint8_t aucGateway[4] = {};
};

struct IPV6_ADDRESS_ENTRY {
    uint8_t aucAddress[16] = {};
    uint32_t ulDadState = 0;  // plat::NET_DAD_TENTATIVE or plat::NET_DAD_PREFERRED
    uint32_t ulKind = 0;      // IPV6_KIND_*
};

struct IPV6_ADDRESS_LIST {
    static constexpr uint32_t kMaxEntries = 5;
    uint32_t ulCount = 0;
    IPV6_ADDRESS_ENTRY aEntries[kMaxEntries];
};

// The time-to-live (IPv4) or hop limit (IPv6) that a socket module takes
// when it is built, and the IPv6 mode last given to SetIPv6Address.
extern std::atomic<uint32_t> g_ulDefaultTTL;
extern std::atomic<uint32_t> g_ulIPv6Mode;
constexpr uint32_t kInitialDefaultTTL = 128;

// The name of the adapter's network interface: the setting
// KVX_ETH_INTERFACE, empty (no interface) when it is not set.
std::string AdapterInterfaceName();

class C_IPModule {
public:
    C_IPModule() = default;
    virtual ~C_IPModule() = default;

    // Applies the address of the request and checks that the interface holds it.
    uint32_t Initialize(uint32_t ulFamily, const IP_MODULE_CONFIG* pConfig, const std::string& strInterface);
    // Puts the interface back to automatic addressing.
    uint32_t IO_Control(uint32_t ulFamily, const std::string& strInterface);
    // Reads the interface's IPv4 record (family 0) or IPv6 list (family 1).
    uint32_t GetAddresses(uint32_t ulFamily, const std::string& strInterface, IPV4_ADDRESS_ANSWER* pIPv4,
                          IPV6_ADDRESS_LIST* pIPv6);
    // 0 is refused (IPM_BAD_REQUEST); else stored in g_ulDefaultTTL.
    uint32_t SetDefaultTTL(uint32_t ulValue);
};

// ---- Interface functions ----------------------------------------------------
// IPM_OK when the interface exists.
uint32_t FindAdapterName(const std::string& strInterface);
// The interface's IPv6 addresses; false when there is no such interface.
bool FindAdapterAddresses(const std::string& strInterface, std::vector<plat::SNET_IPV6_ADDRESS>& vecAddresses);
// The interface's IPv4 record; false when it has none.
bool FindAdapterInfo(const std::string& strInterface, IPV4_ADDRESS_ANSWER& stAnswer);
uint32_t SetIPv4Address(const uint8_t* pucAddress, const uint8_t* pucMask, const uint8_t* pucGateway, uint8_t ucMode,
                        const std::string& strInterface);
uint32_t SetIPv6Address(const uint8_t* pucAddress, uint32_t ulExtra, uint32_t ulMode, const std::string& strInterface);
// Deletes the manual IPv6 addresses.
uint32_t DeleteIPv6Addresses(const std::string& strInterface);
// strValue "enable" or "disable".
uint32_t SetRouterDiscovery(const std::string& strInterface, const std::string& strValue);
bool DisableInterface(const std::string& strInterface);
bool EnableInterface(const std::string& strInterface);
uint32_t Get_Link_State(const std::string& strInterface);
// Disables the interface, waits ulPauseMs, enables it again.
bool Reset_Network_Adapter(const std::string& strInterface, uint32_t ulPauseMs = 2000);
