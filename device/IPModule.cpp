// C_IPModule and the interface functions over the platform's
// network-interface service.
#include "device/IPModule.h"

#include <cstring>

#include "platform/Process.h"
#include "platform/Time.h"

// Sets, checks, reads and resets the addressing of one named network interface through the
// platform's network-interface service. Initialize drives a setter, then reads the interface back,
// so its success means the address was seen there and not just requested. The setters and lookups
// are free functions that find the interface by name on each call, so no handle is kept between
// calls. The only state shared here is the two atomics below, the default time-to-live and the
// last IPv6 mode. Platform results are folded into the IPM codes, which callers pass up unchanged
// in most paths.
std::atomic<uint32_t> g_ulDefaultTTL{kInitialDefaultTTL};
std::atomic<uint32_t> g_ulIPv6Mode{0};

namespace {

// Manual IPv6 addresses get this prefix length.
constexpr uint32_t kIPv6PrefixLength = 64;
// The IPv4 check looks at the interface again after this pause.
constexpr uint32_t kAddressPollMs = 50;

// Kinds run from 0 to 2 and the value is unsigned, so this single upper bound covers the whole
// range.
bool IsEntryKind(uint32_t ulOrigin)
{
    return ulOrigin <= IPV6_KIND_ROUTER;
}

// Tentative addresses count too, so an address that was added a moment ago can already be found by
// the single IPv6 reading in Initialize.
bool IsUsableState(uint32_t ulDadState)
{
    return ulDadState == plat::NET_DAD_TENTATIVE || ulDadState == plat::NET_DAD_PREFERRED;
}

// The IPv4 check of Initialize for one reading of the interface: IPM_OK when
// it holds what the mode asks for, IPM_BAD_REQUEST when a static address is
// wrong, IPM_COMMAND_FAILED to look again.
uint32_t CheckIPv4(const IP_MODULE_CONFIG& config, const std::string& strInterface)
{
    IPV4_ADDRESS_ANSWER stAnswer;
    const bool bHeld = FindAdapterInfo(strInterface, stAnswer);
    switch (config.ucIPv4Mode) {
    case IPV4_MODE_STATIC:
        return bHeld && std::memcmp(stAnswer.aucAddress, config.aucIPv4Address, 4) == 0 ? IPM_OK : IPM_BAD_REQUEST;
    case IPV4_MODE_LINK_LOCAL:
        return bHeld && stAnswer.aucAddress[0] == 169 ? IPM_OK : IPM_COMMAND_FAILED;
    default:
        return bHeld && stAnswer.aucAddress[0] != 169 ? IPM_OK : IPM_COMMAND_FAILED;
    }
}

// Both the kind and the first nCompare bytes must match: 16 compares a whole address, 2 only a
// prefix.
bool HasEntry(const IPV6_ADDRESS_LIST& list, uint32_t ulKind, const uint8_t* pucAddress, size_t nCompare)
{
    for (uint32_t i = 0; i < list.ulCount && i < IPV6_ADDRESS_LIST::kMaxEntries; ++i) {
        if (list.aEntries[i].ulKind == ulKind && std::memcmp(list.aEntries[i].aucAddress, pucAddress, nCompare) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string AdapterInterfaceName()
{
    return plat::GetSetting("KVX_ETH_INTERFACE", std::string());
}

// Works in two stages, set and then verify, and a setter's failure is returned before any reading.
// IPv4 may be read repeatedly until the time-out, whereas IPv6 is read once and answers
// IPM_BAD_REQUEST if the expected entry is absent.
uint32_t C_IPModule::Initialize(uint32_t ulFamily, const IP_MODULE_CONFIG* pConfig, const std::string& strInterface)
{
    if (pConfig == nullptr || strInterface.empty()) {
        return IPM_NO_ADAPTER_NAME;
    }
    if (ulFamily == IPM_FAMILY_IPV4) {
        uint32_t ulResult = SetIPv4Address(pConfig->aucIPv4Address, pConfig->aucIPv4Mask, pConfig->aucIPv4Gateway,
                                           pConfig->ucIPv4Mode, strInterface);
        if (ulResult != IPM_OK) {
            return ulResult;
        }
        // The static address is there at once or not at all; automatic
        // addresses may take until the time-out.
        const uint64_t ullStart = plat::GetTickCount64();
        for (;;) {
            ulResult = CheckIPv4(*pConfig, strInterface);
            // IPM_COMMAND_FAILED is the only answer that means "not yet". A wrong static address
            // gives IPM_BAD_REQUEST and so leaves the loop on the first pass.
            if (ulResult != IPM_COMMAND_FAILED) {
                return ulResult;
            }
            // Tested after the reading, so a time-out of 0 still gets one check. With 120 ms the
            // readings fall at about 0, 50, 100 and 150 ms, and the last one gives up.
            if (plat::GetTickCount64() - ullStart >= pConfig->ulTimeoutMs) {
                return IPM_COMMAND_FAILED;
            }
            plat::SleepMs(kAddressPollMs);
        }
    }
    if (ulFamily != IPM_FAMILY_IPV6) {
        return IPM_BAD_REQUEST;
    }
    uint32_t ulResult =
        SetIPv6Address(pConfig->aucIPv6Address, pConfig->ulIPv6Extra, pConfig->ulIPv6Mode, strInterface);
    if (ulResult != IPM_OK) {
        return ulResult;
    }
    IPV6_ADDRESS_LIST list;
    ulResult = GetAddresses(IPM_FAMILY_IPV6, strInterface, nullptr, &list);
    if (ulResult != IPM_OK) {
        return ulResult;
    }
    static const uint8_t aucLinkLocalPrefix[2] = {0xFE, 0x80};
    bool bHeld = false;
    switch (pConfig->ulIPv6Mode) {
    case IPV6_MODE_STATIC:
        bHeld = HasEntry(list, IPV6_KIND_MANUAL, pConfig->aucIPv6Address, 16);
        break;
    case IPV6_MODE_ROUTER:
        // Any router-assigned address will do, since its value is not known beforehand.
        // GetAddresses caps ulCount at kMaxEntries, which keeps this index inside the array.
        for (uint32_t i = 0; i < list.ulCount; ++i) {
            bHeld = bHeld || list.aEntries[i].ulKind == IPV6_KIND_ROUTER;
        }
        break;
    // Both link-local modes land here, and the mode with router discovery does not wait for a
    // router address. SetIPv6Address has already refused unknown modes.
    default:
        bHeld = HasEntry(list, IPV6_KIND_LINK_LOCAL, aucLinkLocalPrefix, 2);
        break;
    }
    return bHeld ? IPM_OK : IPM_BAD_REQUEST;
}

uint32_t C_IPModule::IO_Control(uint32_t ulFamily, const std::string& strInterface)
{
    if (ulFamily == IPM_FAMILY_IPV4) {
        // The null pointers are acceptable because only static mode reads the addresses.
        return SetIPv4Address(nullptr, nullptr, nullptr, IPV4_MODE_DHCP, strInterface);
    }
    if (ulFamily != IPM_FAMILY_IPV6) {
        return IPM_BAD_REQUEST;
    }
    // Manual addresses go first; if one cannot be deleted, router discovery is left as it was.
    const uint32_t ulResult = DeleteIPv6Addresses(strInterface);
    if (ulResult != IPM_OK) {
        return ulResult;
    }
    return SetRouterDiscovery(strInterface, "enable");
}

// Either output pointer may be null, which turns the call into a mere test. Outputs are written
// only on success. A family other than the two answers IPM_OK with nothing written.
uint32_t C_IPModule::GetAddresses(uint32_t ulFamily, const std::string& strInterface, IPV4_ADDRESS_ANSWER* pIPv4,
                                  IPV6_ADDRESS_LIST* pIPv6)
{
    if (strInterface.empty()) {
        return IPM_BAD_REQUEST;
    }
    if (ulFamily == IPM_FAMILY_IPV4) {
        IPV4_ADDRESS_ANSWER stAnswer;
        if (!FindAdapterInfo(strInterface, stAnswer)) {
            return IPM_LOOKUP_FAILED;
        }
        if (pIPv4 != nullptr) {
            *pIPv4 = stAnswer;
        }
        return IPM_OK;
    }
    if (ulFamily != IPM_FAMILY_IPV6) {
        return IPM_OK;
    }
    std::vector<plat::SNET_IPV6_ADDRESS> vecAddresses;
    if (!FindAdapterAddresses(strInterface, vecAddresses)) {
        return IPM_LOOKUP_FAILED;
    }
    // An interface without usable IPv6 addresses still gives IPM_OK, with ulCount 0.
    IPV6_ADDRESS_LIST list;
    for (const plat::SNET_IPV6_ADDRESS& stAddress : vecAddresses) {
        // Entries beyond the fifth usable one are dropped silently; skipped addresses do not use
        // up a place.
        if (list.ulCount == IPV6_ADDRESS_LIST::kMaxEntries) {
            break;
        }
        if (!IsUsableState(stAddress.ulDadState) || !IsEntryKind(stAddress.ulOrigin)) {
            continue;
        }
        IPV6_ADDRESS_ENTRY& entry = list.aEntries[list.ulCount++];
        std::memcpy(entry.aucAddress, stAddress.aucAddress, 16);
        entry.ulDadState = stAddress.ulDadState;
        // The platform's origin number is stored unchanged as the kind, so the two numberings must
        // stay in step.
        entry.ulKind = stAddress.ulOrigin;
    }
    if (pIPv6 != nullptr) {
        *pIPv6 = list;
    }
    return IPM_OK;
}

uint32_t C_IPModule::SetDefaultTTL(uint32_t ulValue)
{
    if (ulValue == 0) {
        return IPM_BAD_REQUEST;
    }
    g_ulDefaultTTL = ulValue;
    return IPM_OK;
}

// Answers IPM_BAD_REQUEST for an unknown interface; the setters turn that into
// IPM_NO_ADAPTER_NAME, so compare with IPM_OK rather than passing this result on.
uint32_t FindAdapterName(const std::string& strInterface)
{
    plat::SNET_INTERFACE stInterface;
    return plat::FindNetInterface(strInterface, stInterface) ? IPM_OK : IPM_BAD_REQUEST;
}

bool FindAdapterAddresses(const std::string& strInterface, std::vector<plat::SNET_IPV6_ADDRESS>& vecAddresses)
{
    plat::SNET_INTERFACE stInterface;
    if (!plat::FindNetInterface(strInterface, stInterface)) {
        return false;
    }
    // Replaces the caller's list. True with an empty list means that the interface exists but has
    // no IPv6 address.
    vecAddresses = stInterface.vecIpv6;
    return true;
}

bool FindAdapterInfo(const std::string& strInterface, IPV4_ADDRESS_ANSWER& stAnswer)
{
    plat::SNET_INTERFACE stInterface;
    // An interface without IPv4 counts as not found, and stAnswer then keeps its previous
    // contents.
    if (!plat::FindNetInterface(strInterface, stInterface) || !stInterface.bHasIpv4) {
        return false;
    }
    std::memcpy(stAnswer.aucAddress, stInterface.aucIpv4, 4);
    std::memcpy(stAnswer.aucMask, stInterface.aucMask, 4);
    std::memcpy(stAnswer.aucGateway, stInterface.aucGateway, 4);
    return true;
}

uint32_t SetIPv4Address(const uint8_t* pucAddress, const uint8_t* pucMask, const uint8_t* pucGateway, uint8_t ucMode,
                        const std::string& strInterface)
{
    if (strInterface.empty()) {
        return IPM_BAD_REQUEST;
    }
    if (FindAdapterName(strInterface) != IPM_OK) {
        return IPM_NO_ADAPTER_NAME;
    }
    switch (ucMode) {
    case IPV4_MODE_STATIC:
        if (pucAddress == nullptr || pucMask == nullptr || pucGateway == nullptr) {
            return IPM_BAD_REQUEST;
        }
        return plat::SetNetIpv4Static(strInterface, pucAddress, pucMask, pucGateway) == plat::ENetResult::Ok
                   ? IPM_OK
                   : IPM_COMMAND_FAILED;
    case IPV4_MODE_LINK_LOCAL:
    case IPV4_MODE_DHCP:
        // An interface that is automatic already counts as success.
        return plat::SetNetIpv4Automatic(strInterface, ucMode == IPV4_MODE_LINK_LOCAL) == plat::ENetResult::Ok
                   ? IPM_OK
                   : IPM_COMMAND_FAILED;
    default:
        return IPM_BAD_REQUEST;
    }
}

uint32_t SetIPv6Address(const uint8_t* pucAddress, uint32_t /*ulExtra*/, uint32_t ulMode,
                        const std::string& strInterface)
{
    if (strInterface.empty()) {
        return IPM_BAD_REQUEST;
    }
    if (FindAdapterName(strInterface) != IPM_OK) {
        return IPM_NO_ADAPTER_NAME;
    }
    // Stored before the mode is examined, so it also records a mode that is refused below.
    g_ulIPv6Mode = ulMode;
    switch (ulMode) {
    case IPV6_MODE_STATIC: {
        // Checked ahead of the deletion, so a request without an address removes nothing.
        if (pucAddress == nullptr) {
            return IPM_BAD_REQUEST;
        }
        // Clearing the manual addresses first leaves the new one as the only manual entry. If
        // adding it then fails, the old ones are already gone.
        const uint32_t ulResult = DeleteIPv6Addresses(strInterface);
        if (ulResult != IPM_OK) {
            return ulResult;
        }
        return plat::AddNetIpv6Address(strInterface, pucAddress, kIPv6PrefixLength) == plat::ENetResult::Ok
                   ? IPM_OK
                   : IPM_COMMAND_FAILED;
    }
    // Nothing is changed on the interface for this mode; Initialize only checks that a link-local
    // address is present.
    case IPV6_MODE_LINK_LOCAL:
        return IPM_OK;
    case IPV6_MODE_ROUTER:
    case IPV6_MODE_LINK_LOCAL_ROUTER: {
        const uint32_t ulResult = DeleteIPv6Addresses(strInterface);
        return ulResult != IPM_OK ? ulResult : SetRouterDiscovery(strInterface, "enable");
    }
    default:
        return IPM_BAD_REQUEST;
    }
}

uint32_t DeleteIPv6Addresses(const std::string& strInterface)
{
    std::vector<plat::SNET_IPV6_ADDRESS> vecAddresses;
    if (FindAdapterName(strInterface) != IPM_OK) {
        return IPM_NO_ADAPTER_NAME;
    }
    if (!FindAdapterAddresses(strInterface, vecAddresses)) {
        return IPM_LOOKUP_FAILED;
    }
    // The loop runs over a copy of the address list, so deleting does not disturb it. The first
    // failure ends it, and addresses deleted before that stay deleted.
    for (const plat::SNET_IPV6_ADDRESS& stAddress : vecAddresses) {
        if (stAddress.ulOrigin != plat::NET_ORIGIN_MANUAL) {
            continue;
        }
        // The prefix length comes from the record and not from kIPv6PrefixLength, so that manual
        // addresses set with another length are described correctly.
        if (plat::DeleteNetIpv6Address(strInterface, stAddress.aucAddress, stAddress.ulPrefixLength) !=
            plat::ENetResult::Ok) {
            return IPM_COMMAND_FAILED;
        }
    }
    return IPM_OK;
}

uint32_t SetRouterDiscovery(const std::string& strInterface, const std::string& strValue)
{
    if (FindAdapterName(strInterface) != IPM_OK) {
        return IPM_NO_ADAPTER_NAME;
    }
    // The match is exact and case-sensitive: "Enable" gives IPM_COMMAND_FAILED without reaching
    // the platform.
    if (strValue != "enable" && strValue != "disable") {
        return IPM_COMMAND_FAILED;
    }
    return plat::SetNetRouterDiscovery(strInterface, strValue == "enable") == plat::ENetResult::Ok ? IPM_OK
                                                                                                   : IPM_COMMAND_FAILED;
}

bool DisableInterface(const std::string& strInterface)
{
    return plat::SetNetInterfaceEnabled(strInterface, false) == plat::ENetResult::Ok;
}

bool EnableInterface(const std::string& strInterface)
{
    return plat::SetNetInterfaceEnabled(strInterface, true) == plat::ENetResult::Ok;
}

// Compare the answer with IPM_LINK_UP instead of testing for non-zero, because a missing interface
// answers 3.
uint32_t Get_Link_State(const std::string& strInterface)
{
    plat::SNET_INTERFACE stInterface;
    if (!plat::FindNetInterface(strInterface, stInterface)) {
        return IPM_LINK_NO_ADAPTER;
    }
    return stInterface.bLinkUp ? IPM_LINK_UP : IPM_LINK_NOT_UP;
}

bool Reset_Network_Adapter(const std::string& strInterface, uint32_t ulPauseMs)
{
    // When disabling fails there is neither a pause nor an attempt to enable.
    if (FindAdapterName(strInterface) != IPM_OK || !DisableInterface(strInterface)) {
        return false;
    }
    // Blocks the calling thread for the whole pause while the interface is down.
    plat::SleepMs(ulPauseMs);
    return EnableInterface(strInterface);
}
