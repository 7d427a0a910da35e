// C_IPModule and the interface functions on a virtual interface pair in a
// private network namespace.
#include <gtest/gtest.h>

#include <cstring>

#include "device/IPModule.h"
#include "support/EthernetTestNet.h"

namespace {

using ethtest::kAdapterInterface;

// These tests configure an interface through C_IPModule and then read the result back through
// GetAddresses, the link functions or plat lookups, so success codes are checked against what the
// interface really holds. The two plain tests need no network: one covers names that must be
// refused, the other the TTL setting. The fixture tests start their own test network first and act
// on kAdapterInterface. The TTL and the IPv6 mode live in process-wide globals, so they outlast
// the module object that set them.
IP_MODULE_CONFIG IPv4Config(const char* pszAddress, uint8_t ucMode, uint32_t ulTimeoutMs)
{
    IP_MODULE_CONFIG config;
    config.ulFamily = IPM_FAMILY_IPV4;
    plat::ParseNetAddress(pszAddress, false, config.aucIPv4Address);
    const uint8_t aucMask[4] = {255, 255, 255, 0};
    std::memcpy(config.aucIPv4Mask, aucMask, 4);
    config.ucIPv4Mode = ucMode;
    config.ulTimeoutMs = ulTimeoutMs;
    return config;
}

IP_MODULE_CONFIG IPv6Config(const char* pszAddress, uint32_t ulMode)
{
    IP_MODULE_CONFIG config;
    config.ulFamily = IPM_FAMILY_IPV6;
    plat::ParseNetAddress(pszAddress, true, config.aucIPv6Address);
    config.ulIPv6Mode = ulMode;
    return config;
}

class IPModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ETH_TEST_NET_START(m_net); }

    IPV4_ADDRESS_ANSWER IPv4Record()
    {
        IPV4_ADDRESS_ANSWER stAnswer;
        // ASSERT_* returns without a value and so cannot be used in a function with a result. A
        // failed lookup is recorded here, yet the record is still returned and the caller's
        // comparisons still run.
        EXPECT_EQ(IPM_OK, m_module.GetAddresses(IPM_FAMILY_IPV4, kAdapterInterface, &stAnswer, nullptr));
        return stAnswer;
    }

    IPV6_ADDRESS_LIST IPv6List()
    {
        IPV6_ADDRESS_LIST list;
        EXPECT_EQ(IPM_OK, m_module.GetAddresses(IPM_FAMILY_IPV6, kAdapterInterface, nullptr, &list));
        return list;
    }

    static bool HasKind(const IPV6_ADDRESS_LIST& list, uint32_t ulKind)
    {
        // Only the first ulCount entries are looked at, so an empty list gives false.
        for (uint32_t i = 0; i < list.ulCount; ++i) {
            if (list.aEntries[i].ulKind == ulKind) {
                return true;
            }
        }
        return false;
    }

    // Declared before m_module, so the module is destroyed first, while the test network still
    // exists.
    ethtest::CEthernetTestNet m_net;
    C_IPModule m_module;
};

TEST(IPModuleNames, NothingIsTouchedWithoutAnExplicitInterface)
{
    C_IPModule module;
    const IP_MODULE_CONFIG config = IPv4Config("10.1.1.1", IPV4_MODE_STATIC, 0);
    EXPECT_TRUE(AdapterInterfaceName().empty()) << "no interface is chosen by default";
    // The last name starts with lo, but the quote and the text after it make it a different name,
    // so it has to be refused as a whole.
    for (const char* pszName : {"", "no-such-if0", "lo\" dhcp"}) {
        EXPECT_NE(IPM_OK, module.Initialize(IPM_FAMILY_IPV4, &config, pszName)) << pszName;
        EXPECT_NE(IPM_OK, module.IO_Control(IPM_FAMILY_IPV4, pszName)) << pszName;
        EXPECT_NE(IPM_OK, module.IO_Control(IPM_FAMILY_IPV6, pszName)) << pszName;
        EXPECT_EQ(IPM_LINK_NO_ADAPTER, Get_Link_State(pszName)) << pszName;
        EXPECT_FALSE(Reset_Network_Adapter(pszName, 0)) << pszName;
        EXPECT_FALSE(DisableInterface(pszName)) << pszName;
    }
    // A missing configuration gives the same code as an empty name, even though lo is a usable
    // name.
    EXPECT_EQ(IPM_NO_ADAPTER_NAME, module.Initialize(IPM_FAMILY_IPV4, nullptr, "lo"));
    EXPECT_EQ(IPM_NO_ADAPTER_NAME, module.Initialize(IPM_FAMILY_IPV4, &config, ""));
    // GetAddresses answers an empty name with a different code than Initialize does.
    EXPECT_EQ(IPM_BAD_REQUEST, module.GetAddresses(IPM_FAMILY_IPV4, "", nullptr, nullptr));
}

TEST(IPModuleTtl, ZeroIsRefusedAndKeepsTheValue)
{
    C_IPModule module;
    struct SCase {
        uint32_t ulValue;
        uint32_t ulResult;
        uint32_t ulAfter;
    };
    // The rows build on each other: 64 is stored, 0 is refused and leaves 64, 255 is stored, 0 is
    // refused and leaves 255. Two different kept values show that a refusal leaves the current
    // value rather than restoring a fixed one.
    const SCase aCases[] = {{64, IPM_OK, 64}, {0, IPM_BAD_REQUEST, 64}, {255, IPM_OK, 255}, {0, IPM_BAD_REQUEST, 255}};
    for (const SCase& c : aCases) {
        EXPECT_EQ(c.ulResult, module.SetDefaultTTL(c.ulValue)) << c.ulValue;
        EXPECT_EQ(c.ulAfter, g_ulDefaultTTL.load()) << c.ulValue;
    }
}

TEST_F(IPModuleTest, StaticIPv4IsAppliedAndChecked)
{
    const IP_MODULE_CONFIG config = IPv4Config(ethtest::kAdapterIpv4, IPV4_MODE_STATIC, 0);
    ASSERT_EQ(IPM_OK, m_module.Initialize(IPM_FAMILY_IPV4, &config, kAdapterInterface));
    // Read once without waiting: a static address must be in place when Initialize returns.
    const IPV4_ADDRESS_ANSWER stAnswer = IPv4Record();
    EXPECT_EQ(0, std::memcmp(stAnswer.aucAddress, config.aucIPv4Address, 4));
    EXPECT_EQ(0, std::memcmp(stAnswer.aucMask, config.aucIPv4Mask, 4));
}

TEST_F(IPModuleTest, AutomaticIPv4WaitsBoundedForItsAddress)
{
    const IP_MODULE_CONFIG fixed = IPv4Config(ethtest::kAdapterIpv4, IPV4_MODE_STATIC, 0);
    // Starts from a static address, so the link-local request has to replace an existing setup.
    ASSERT_EQ(IPM_OK, m_module.Initialize(IPM_FAMILY_IPV4, &fixed, kAdapterInterface));

    // Link-local: the interface gets a 169.254 address.
    const IP_MODULE_CONFIG linkLocal = IPv4Config("0.0.0.0", IPV4_MODE_LINK_LOCAL, 3000);
    ASSERT_EQ(IPM_OK, m_module.Initialize(IPM_FAMILY_IPV4, &linkLocal, kAdapterInterface));
    EXPECT_EQ(169, IPv4Record().aucAddress[0]);

    // DHCP with no server on the link: still 169.254, so the wait runs out.
    const IP_MODULE_CONFIG dhcp = IPv4Config("0.0.0.0", IPV4_MODE_DHCP, 300);
    EXPECT_EQ(IPM_COMMAND_FAILED, m_module.Initialize(IPM_FAMILY_IPV4, &dhcp, kAdapterInterface));
}

TEST_F(IPModuleTest, DisconnectSetsDhcpAlsoWhenItIsSetAlready)
{
    const IP_MODULE_CONFIG config = IPv4Config(ethtest::kAdapterIpv4, IPV4_MODE_STATIC, 0);
    ASSERT_EQ(IPM_OK, m_module.Initialize(IPM_FAMILY_IPV4, &config, kAdapterInterface));
    EXPECT_EQ(IPM_OK, m_module.IO_Control(IPM_FAMILY_IPV4, kAdapterInterface));
    // Both output pointers may be null when only the result code matters.
    EXPECT_EQ(IPM_LOOKUP_FAILED, m_module.GetAddresses(IPM_FAMILY_IPV4, kAdapterInterface, nullptr, nullptr))
        << "the static address is gone";
    EXPECT_EQ(IPM_OK, m_module.IO_Control(IPM_FAMILY_IPV4, kAdapterInterface)) << "DHCP already enabled";
    EXPECT_EQ(IPM_BAD_REQUEST, m_module.IO_Control(7, kAdapterInterface));
}

TEST_F(IPModuleTest, StaticIPv6ReplacesManualAddressesAndIsUndone)
{
    const IP_MODULE_CONFIG first = IPv6Config("fd77::10", IPV6_MODE_STATIC);
    ASSERT_EQ(IPM_OK, m_module.Initialize(IPM_FAMILY_IPV6, &first, kAdapterInterface));
    const IP_MODULE_CONFIG second = IPv6Config(ethtest::kAdapterIpv6, IPV6_MODE_STATIC);
    ASSERT_EQ(IPM_OK, m_module.Initialize(IPM_FAMILY_IPV6, &second, kAdapterInterface));
    EXPECT_EQ(IPV6_MODE_STATIC, g_ulIPv6Mode.load());

    IPV6_ADDRESS_LIST list = IPv6List();
    uint32_t ulManual = 0;
    for (uint32_t i = 0; i < list.ulCount; ++i) {
        // Other kinds, such as link-local, are skipped. Each manual entry must equal the second
        // address and the count must be 1, so together the checks prove that only the second one
        // is left.
        if (list.aEntries[i].ulKind == IPV6_KIND_MANUAL) {
            ++ulManual;
            EXPECT_EQ(0, std::memcmp(list.aEntries[i].aucAddress, second.aucIPv6Address, 16));
        }
    }
    EXPECT_EQ(1u, ulManual) << "the first manual address was deleted";

    EXPECT_EQ(IPM_OK, m_module.IO_Control(IPM_FAMILY_IPV6, kAdapterInterface));
    EXPECT_FALSE(HasKind(IPv6List(), IPV6_KIND_MANUAL));
}

TEST_F(IPModuleTest, LinkLocalIPv6ChangesNothingAndFindsFe80)
{
    // The link-local address can appear some time after the link comes up, so the list is fetched
    // anew on each poll. IPv6List expects IPM_OK every time, so one failed lookup fails the test
    // even if a later poll succeeds.
    ASSERT_TRUE(ethtest::WaitFor([&] { return HasKind(IPv6List(), IPV6_KIND_LINK_LOCAL); }));
    const IP_MODULE_CONFIG config = IPv6Config("::", IPV6_MODE_LINK_LOCAL);
    EXPECT_EQ(IPM_OK, m_module.Initialize(IPM_FAMILY_IPV6, &config, kAdapterInterface));
    // No router on the link: a router-advertised address is not there.
    const IP_MODULE_CONFIG router = IPv6Config("::", IPV6_MODE_ROUTER);
    EXPECT_EQ(IPM_BAD_REQUEST, m_module.Initialize(IPM_FAMILY_IPV6, &router, kAdapterInterface));
    const IP_MODULE_CONFIG outOfRange = IPv6Config("::", 9);
    EXPECT_EQ(IPM_BAD_REQUEST, m_module.Initialize(IPM_FAMILY_IPV6, &outOfRange, kAdapterInterface));
    // Unlike the TTL, the mode is stored although the call is refused, so the global can hold a
    // value that is no valid mode.
    EXPECT_EQ(9u, g_ulIPv6Mode.load()) << "kept even out of range";
}

TEST_F(IPModuleTest, AddressListHoldsAtMostFiveEntries)
{
    // Adds fd77::101 to fd77::107, seven addresses, which is more than the list can hold.
    for (int i = 1; i <= 7; ++i) {
        uint8_t aucAddress[16] = {};
        ASSERT_TRUE(plat::ParseNetAddress("fd77::" + std::to_string(100 + i), true, aucAddress));
        ASSERT_EQ(plat::ENetResult::Ok, plat::AddNetIpv6Address(kAdapterInterface, aucAddress, 64));
    }
    // IPv6List also expects IPM_OK here, so a full list is cut short and not reported as an error.
    const IPV6_ADDRESS_LIST list = IPv6List();
    EXPECT_EQ(IPV6_ADDRESS_LIST::kMaxEntries, list.ulCount);
}

TEST_F(IPModuleTest, LinkStateAndReset)
{
    // Waits for the link to be up first; otherwise the later not-up state could be just the
    // starting state and prove nothing about the peer.
    ASSERT_TRUE(ethtest::WaitFor([] { return Get_Link_State(kAdapterInterface) == IPM_LINK_UP; }));
    ASSERT_TRUE(m_net.SetPeerLink(false));
    EXPECT_TRUE(ethtest::WaitFor([] { return Get_Link_State(kAdapterInterface) == IPM_LINK_NOT_UP; }));
    ASSERT_TRUE(m_net.SetPeerLink(true));
    EXPECT_TRUE(ethtest::WaitFor([] { return Get_Link_State(kAdapterInterface) == IPM_LINK_UP; }));

    EXPECT_TRUE(Reset_Network_Adapter(kAdapterInterface, 10));
    plat::SNET_INTERFACE stInterface;
    ASSERT_TRUE(plat::FindNetInterface(kAdapterInterface, stInterface));
    // Checked without WaitFor, so the interface must be enabled again by the time
    // Reset_Network_Adapter returns.
    EXPECT_TRUE(stInterface.bEnabled) << "enabled again after the reset";
}

}  // namespace
