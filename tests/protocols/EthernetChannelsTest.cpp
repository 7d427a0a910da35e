// The vehicle-Ethernet channel classes (CEthernet, CEthernetNDIS,
// CIPv4_LOGICAL, CIPv6_LOGICAL) against a fake device that answers the
// ioctls the adapter would answer. No channel-manager row creates these
// classes; they are built directly here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/ProtocolBase.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "platform/NetInterface.h"
#include "platform/Process.h"
#include "protocols/Ethernet.h"
#include "protocols/EthernetNDIS.h"
#include "protocols/IPv4_LOGICAL.h"
#include "protocols/IPv6_LOGICAL.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string LastErrorText()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// The fake device, answering as the device layer would: GET_CONFIG values,
// the MAC address and the IPv6 record; it keeps what each ioctl was given.
class CEthernetDevice : public kvxtest::CFakeDevice {
public:
    // One served ioctl. Fields that do not belong to its id stay zero or empty, as does the
    // payload when the pointer was null.
    struct SIoctl {
        uint32_t ulIoctlID;
        SCONFIG stConfig;  // of GET_CONFIG and SET_CONFIG
        Bytes vecInput;    // the bytes of an SBYTE_ARRAY or 32-bit input
    };
    static constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};

    // Adds one thing to the base class: it keeps the descriptor pointer of the latest connect.
    // Everything is then passed on, so the call is still recorded and answered with the result set
    // by the test.
    uint32_t vConnectProtocol(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulConnector,
                              uint32_t ulNumOfResources, uint32_t* pulResourceList, PROTOCOL_RX_CALLBACK pfnRxCallback,
                              CProtocolBase* pChannel, uint32_t* pulConnectionIndex, void* pvDescriptor) override
    {
        m_pvDescriptor = pvDescriptor;
        return CFakeDevice::vConnectProtocol(ulProtocolID, ulFlags, ulBaudRate, ulConnector, ulNumOfResources,
                                             pulResourceList, pfnRxCallback, pChannel, pulConnectionIndex,
                                             pvDescriptor);
    }
    // Fills in the answer, records the call and then lets the base class decide the status.
    // Outputs and the record are therefore written even for a call that the base class answers
    // with an error.
    uint32_t vIoctl(uint32_t ulIndex, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        SIoctl ioctl{ulIoctlID, {}, {}};
        if ((ulIoctlID == GET_CONFIG || ulIoctlID == SET_CONFIG) && pInput != nullptr) {
            auto* pConfig = static_cast<SCONFIG*>(pInput);
            if (ulIoctlID == GET_CONFIG) {
                // The answer is built from the parameter number, so a test can tell that it came
                // from the device and for the right parameter: 0x806A is answered with 0x906A.
                pConfig->ulValue = 0x1000 + pConfig->ulParameter;
            }
            ioctl.stConfig = *pConfig;
        } else if (ulIoctlID == ETHERNET_IOCTL_SET_MAC_ADDRESS && pInput != nullptr) {
            const auto* pArray = static_cast<const SBYTE_ARRAY*>(pInput);
            // The bytes are copied, as the caller's array need not live as long as the record.
            ioctl.vecInput.assign(pArray->pucBytePtr, pArray->pucBytePtr + pArray->ulNumOfBytes);
        } else if (ulIoctlID == ETHERNET_IOCTL_GET_MAC_ADDRESS && pOutput != nullptr) {
            // Writes six bytes whatever length the array states, so the caller has to provide at
            // least six.
            std::memcpy(static_cast<SBYTE_ARRAY*>(pOutput)->pucBytePtr, kMac, 6);
        } else if (ulIoctlID == ETHERNET_IOCTL_ACTIVATION_PULLUP && pInput != nullptr) {
            const uint32_t ulValue = *static_cast<const uint32_t*>(pInput);
            ioctl.vecInput.assign(reinterpret_cast<const uint8_t*>(&ulValue),
                                  reinterpret_cast<const uint8_t*>(&ulValue) + 4);
        } else if (ulIoctlID == CIPv6_LOGICAL::kAddressInfoIoctl && pOutput != nullptr) {
            // Only the leading count is written, over the number the caller put there; the entries
            // behind it are left as they were.
            const uint32_t ulCount = 2;
            std::memcpy(pOutput, &ulCount, 4);
        }
        {
            // The inner scope releases the lock before the base class is called, so this mutex is
            // never held during that call.
            std::lock_guard<std::mutex> lock(m_ioctlLock);
            m_vecIoctls.push_back(ioctl);
        }
        return CFakeDevice::vIoctl(ulIndex, ulIoctlID, pInput, pOutput);
    }
    // Returns a copy made under the lock; a later ioctl or ClearIoctls does not change what a test
    // already holds.
    std::vector<SIoctl> Ioctls()
    {
        std::lock_guard<std::mutex> lock(m_ioctlLock);
        return m_vecIoctls;
    }
    void ClearIoctls()
    {
        std::lock_guard<std::mutex> lock(m_ioctlLock);
        m_vecIoctls.clear();
    }
    void* Descriptor() const { return m_pvDescriptor; }

private:
    std::mutex m_ioctlLock;
    std::vector<SIoctl> m_vecIoctls;
    void* m_pvDescriptor = nullptr;
};

// Common base for the channel classes here: a fake device and one channel built on it. ConfigList
// sends parameter lists without building the structure each time, and fixtures that need it add a
// Connect of their own.
template <class TChannel>
class CEthernetChannelTest : public ::testing::Test {
protected:
    // Some tests call this again in mid-test to get an unconnected channel. The device stays the
    // same, with its recorded calls and set results, so those have to be cleared separately.
    void SetUp() override { m_pChannel = std::make_unique<TChannel>(&m_device, &g_TraceLog, nullptr); }
    void TearDown() override
    {
        // The channel goes first, because its destructor may still call the device.
        m_pChannel.reset();
        m_device.ReleaseAll();
    }
    uint32_t ConfigList(uint32_t ulIoctlID, std::vector<SCONFIG>& vecConfigs)
    {
        // The list points into the caller's vector, so answers of GET_CONFIG appear in vecConfigs
        // itself, and an empty vector makes a list with count 0.
        SCONFIG_LIST stList = {static_cast<uint32_t>(vecConfigs.size()), vecConfigs.data()};
        return m_pChannel->vIoctl(ulIoctlID, &stList, nullptr);
    }

    CEthernetDevice m_device;
    std::unique_ptr<TChannel> m_pChannel;
};

// ---- CEthernet --------------------------------------------------------------------

class EthernetTest : public CEthernetChannelTest<CEthernet> {
protected:
    uint32_t Connect(std::vector<uint32_t> vecPins, uint32_t ulFlags = ETHERNET_CONNECT_RATE_FLAG,
                     uint32_t ulRate = ETHERNET_RATE_100M, uint32_t ulConnector = 1)
    {
        // RESOURCE_STRUCT only points to the pins. Keeping them in a member leaves the array in
        // place after this method returns, and 0x1234 is a made-up protocol id that the channel
        // must replace with ETHERNET_PROTOCOL.
        m_vecPins = std::move(vecPins);
        RESOURCE_STRUCT stResource = {ulConnector, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return m_pChannel->vConnect(0x1234, ulFlags, ulRate, stResource, nullptr, nullptr, nullptr);
    }
    std::vector<uint32_t> m_vecPins;
};

TEST_F(EthernetTest, ConnectTakesTheTwoPinSetsAndTheEthernetRates)
{
    struct SCase {
        const char* pszName;
        std::vector<uint32_t> vecPins;
        uint32_t ulConnector;
        uint32_t ulFlags;
        uint32_t ulRate;
        uint32_t ulStatus;
        uint32_t ulPinConfig;
    };
    // Pins are compared in order: 3 11 13 12 is refused although it is the set of the first row.
    // The rate counts only together with ETHERNET_CONNECT_RATE_FLAG, so 1000000 passes without the
    // flag and fails with it. The last column is the number of the pin set, 0 after a refusal.
    const SCase aCases[] = {
        {"pins 3 11 12 13", {3, 11, 12, 13}, 1, ETHERNET_CONNECT_RATE_FLAG, ETHERNET_RATE_100M, STATUS_NOERROR, 1},
        {"pins 1 9 12 13", {1, 9, 12, 13}, 1, ETHERNET_CONNECT_RATE_FLAG, ETHERNET_RATE_10M, STATUS_NOERROR, 2},
        {"any rate without the flag", {3, 11, 12, 13}, 1, 0, 1000000, STATUS_NOERROR, 1},
        {"other order", {3, 11, 13, 12}, 1, 0, ETHERNET_RATE_100M, ERR_PIN_INVALID, 0},
        {"three pins", {3, 11, 12}, 1, 0, ETHERNET_RATE_100M, ERR_PIN_INVALID, 0},
        {"other connector", {3, 11, 12, 13}, 2, 0, ETHERNET_RATE_100M, ERR_PIN_INVALID, 0},
        {"rate with the flag", {3, 11, 12, 13}, 1, ETHERNET_CONNECT_RATE_FLAG, 1000000, ERR_INVALID_BAUDRATE, 0},
    };
    for (const SCase& c : aCases) {
        // A new channel for each row, then cleared calls, so that the pin set and the connect
        // count are those of this row alone.
        SetUp();
        m_device.ClearCalls();
        EXPECT_STATUS(c.ulStatus, Connect(c.vecPins, c.ulFlags, c.ulRate, c.ulConnector)) << c.pszName;
        EXPECT_EQ(c.ulPinConfig, m_pChannel->EthPinConfig()) << c.pszName;
        const std::vector<kvxtest::SDeviceCall> vecConnects = m_device.CallsOf("vConnectProtocol");
        ASSERT_EQ(c.ulStatus == STATUS_NOERROR ? 1u : 0u, vecConnects.size()) << c.pszName;
        if (!vecConnects.empty()) {
            EXPECT_EQ(ETHERNET_PROTOCOL, vecConnects[0].vecArgs[0]) << "whatever id the caller gave";
        }
        m_pChannel.reset();
    }
}

TEST_F(EthernetTest, ConfigurationIsAnsweredByTheAdapterAndTheRateSentOnlyWithTheFlag)
{
    std::vector<SCONFIG> vecGet = {{ETHERNET_PARAM_DATA_RATE, 0}, {ETHERNET_PARAM_8068, 0}};
    // A connect that the device refused leaves the channel guarded.
    m_device.SetResult("vConnectProtocol", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, Connect({3, 11, 12, 13}));
    // The pins were valid and only the device refused, yet the channel must act as unconnected.
    // The same channel connects once the device agrees, so a refusal does not use it up.
    EXPECT_STATUS(ERR_PIN_INVALID, ConfigList(GET_CONFIG, vecGet));
    m_device.SetResult("vConnectProtocol", STATUS_NOERROR);

    ASSERT_STATUS(STATUS_NOERROR, Connect({3, 11, 12, 13}, 0, ETHERNET_RATE_100M));
    ASSERT_STATUS(STATUS_NOERROR, ConfigList(GET_CONFIG, vecGet));
    // The channel was connected with ETHERNET_RATE_100M, but the answer is the device's 0x1000
    // plus the parameter number: GET_CONFIG is not served from the rate kept in the channel.
    EXPECT_EQ(0x1001u, vecGet[0].ulValue);
    EXPECT_EQ(0x1000u + ETHERNET_PARAM_8068, vecGet[1].ulValue);
    std::vector<SCONFIG> vecOther = {{0x99, 0}};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, ConfigList(GET_CONFIG, vecOther));
    std::vector<SCONFIG> vecEmpty;
    EXPECT_STATUS(ERR_FAILED, ConfigList(GET_CONFIG, vecEmpty));
    EXPECT_EQ("Ethernet : Invalid NumOfParams value", LastErrorText());
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(GET_CONFIG, nullptr, nullptr));

    m_device.ClearIoctls();
    std::vector<SCONFIG> vecRate = {{ETHERNET_PARAM_DATA_RATE, ETHERNET_RATE_10M}};
    ASSERT_STATUS(STATUS_NOERROR, ConfigList(SET_CONFIG, vecRate));
    EXPECT_EQ(ETHERNET_RATE_10M, m_pChannel->DataRate());
    EXPECT_TRUE(m_device.Ioctls().empty()) << "connected without flag 0x10000: nothing is sent";
    std::vector<SCONFIG> vecBadRate = {{ETHERNET_PARAM_DATA_RATE, 1000000}};
    // A bad rate is ERR_NOT_SUPPORTED here, whereas a connect answers ERR_INVALID_BAUDRATE, and
    // the rate set before stays.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, ConfigList(SET_CONFIG, vecBadRate));
    EXPECT_EQ(ETHERNET_RATE_10M, m_pChannel->DataRate());

    SetUp();  // a channel connected with the flag sends the rate
    ASSERT_STATUS(STATUS_NOERROR, Connect({3, 11, 12, 13}));
    ASSERT_STATUS(STATUS_NOERROR, ConfigList(SET_CONFIG, vecRate));
    ASSERT_EQ(1u, m_device.Ioctls().size());
    EXPECT_EQ(static_cast<uint32_t>(SET_CONFIG), m_device.Ioctls()[0].ulIoctlID);
    EXPECT_EQ(ETHERNET_RATE_10M, m_device.Ioctls()[0].stConfig.ulValue);
}

TEST_F(EthernetTest, MacAndPullUpAreCheckedThenHandedToTheAdapter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect({3, 11, 12, 13}));
    struct SCase {
        const char* pszName;
        uint32_t ulValue;
        uint32_t ulStatus;
    };
    // The value must match one of four exactly; 4701, one above an accepted value, is refused.
    // Refused values must not reach the device, hence the expected count of 0.
    const SCase aPullUps[] = {{"510", 510, STATUS_NOERROR},
                              {"1000", 1000, STATUS_NOERROR},
                              {"4700", 4700, STATUS_NOERROR},
                              {"none", 0xFFFFFFFF, STATUS_NOERROR},
                              {"4701", 4701, ERR_INVALID_IOCTL_VALUE},
                              {"0", 0, ERR_INVALID_IOCTL_VALUE}};
    for (const SCase& c : aPullUps) {
        m_device.ClearIoctls();
        uint32_t ulValue = c.ulValue;
        EXPECT_STATUS(c.ulStatus, m_pChannel->vIoctl(ETHERNET_IOCTL_ACTIVATION_PULLUP, &ulValue, nullptr)) << c.pszName;
        EXPECT_EQ(c.ulStatus == STATUS_NOERROR ? 1u : 0u, m_device.Ioctls().size()) << c.pszName;
    }
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ETHERNET_IOCTL_ACTIVATION_PULLUP, nullptr, nullptr));

    m_device.ClearIoctls();
    uint8_t aucMac[6] = {1, 2, 3, 4, 5, 6};
    SBYTE_ARRAY stShort = {5, aucMac};
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pChannel->vIoctl(ETHERNET_IOCTL_SET_MAC_ADDRESS, &stShort, nullptr));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ETHERNET_IOCTL_SET_MAC_ADDRESS, nullptr, nullptr));
    EXPECT_TRUE(m_device.Ioctls().empty());
    SBYTE_ARRAY stMac = {6, aucMac};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(ETHERNET_IOCTL_SET_MAC_ADDRESS, &stMac, nullptr));
    EXPECT_EQ(Bytes(aucMac, aucMac + 6), m_device.Ioctls().back().vecInput);

    uint8_t aucRead[6] = {};
    SBYTE_ARRAY stRead = {6, aucRead};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(ETHERNET_IOCTL_GET_MAC_ADDRESS, nullptr, &stRead));
    EXPECT_EQ(Bytes(CEthernetDevice::kMac, CEthernetDevice::kMac + 6), Bytes(aucRead, aucRead + 6));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(0x8024, nullptr, nullptr));
}

TEST_F(EthernetTest, DataPathsAreNotServed)
{
    // Connected first, so that ERR_NOT_SUPPORTED is the answer of the operation itself and not a
    // result of missing pins.
    ASSERT_STATUS(STATUS_NOERROR, Connect({3, 11, 12, 13}));
    PASSTHRU_MSG stMsg{};
    uint32_t ulCount = 1;
    uint32_t ulId = 0;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vReadMsgs(&stMsg, &ulCount, 0));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vWriteMsgs(&stMsg, &ulCount, 0, 0));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vStartMsgFilter(PASS_FILTER, &stMsg, &stMsg, nullptr, &ulId));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vStartPeriodicMsg(&stMsg, &ulId, 100, 0));
}

// ---- CEthernetNDIS ------------------------------------------------------------------

class EthernetNDISTest : public CEthernetChannelTest<CEthernetNDIS> {};

TEST_F(EthernetNDISTest, ConnectIsRefusedAndConfigurationNotServed)
{
    RESOURCE_STRUCT stResource = {1, 0, nullptr};
    EXPECT_STATUS(ERR_INVALID_FLAGS,
                  m_pChannel->vConnect(ETHERNET_NDIS_PROTOCOL, 0, 0, stResource, nullptr, nullptr, nullptr));
    // No connection exists here. Still the answer is ERR_NOT_SUPPORTED and not ERR_PIN_INVALID,
    // and an empty list is caught before that with its own text.
    std::vector<SCONFIG> vecConfigs = {{1, 0}};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, ConfigList(GET_CONFIG, vecConfigs));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, ConfigList(SET_CONFIG, vecConfigs));
    std::vector<SCONFIG> vecEmpty;
    EXPECT_STATUS(ERR_FAILED, ConfigList(SET_CONFIG, vecEmpty));
    EXPECT_EQ("EthernetNDIS : Invalid NumOfParams value", LastErrorText());
}

TEST_F(EthernetNDISTest, AdapterInfoWithoutTheNamedInterfaceIsAFailure)
{
    for (const char* pszName : {"", "no-such-if0"}) {
        plat::SetSetting("KVX_ETH_INTERFACE", pszName);
        // The 0xA5 filling makes any written byte visible. From NDIS_INFO_STATUS on the record has
        // to be untouched after a failure; the part before it is not compared.
        Bytes vecRecord(NDIS_INFO_SIZE, 0xA5);
        EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(ETHERNET_NDIS_IOCTL_GET_ADAPTER_INFO, nullptr, vecRecord.data()))
            << pszName;
        EXPECT_EQ(Bytes(NDIS_INFO_SIZE - NDIS_INFO_STATUS, 0xA5),
                  Bytes(vecRecord.begin() + NDIS_INFO_STATUS, vecRecord.end()))
            << "nothing of an interface is reported";
    }
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ETHERNET_NDIS_IOCTL_GET_ADAPTER_INFO, nullptr, nullptr));
}

TEST_F(EthernetNDISTest, AdapterInfoOfTheNamedInterface)
{
    plat::SetSetting("KVX_ETH_INTERFACE", "lo");
    plat::SNET_INTERFACE stLo;
    // The expected values come from the machine itself, so the test is skipped where lo or its
    // IPv4 address does not exist.
    if (!plat::FindNetInterface("lo", stLo) || !stLo.bHasIpv4) {
        GTEST_SKIP() << "no loopback interface with an IPv4 address";
    }
    // One byte more than the record, whose 0xA5 must survive.
    Bytes vecRecord(NDIS_INFO_SIZE + 1, 0xA5);
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(ETHERNET_NDIS_IOCTL_GET_ADAPTER_INFO, nullptr, vecRecord.data()));
    EXPECT_STREQ("lo", reinterpret_cast<const char*>(&vecRecord[NDIS_INFO_ADAPTER_NAME]));
    // The host name is cut to 63 characters, so a longer one is expected shortened and still ended
    // by a zero.
    EXPECT_EQ(plat::GetHostName().substr(0, 63), reinterpret_cast<const char*>(&vecRecord[NDIS_INFO_DEVICE_NAME]));
    EXPECT_EQ(plat::NetAddressText(false, stLo.aucIpv4), plat::NetAddressText(false, &vecRecord[NDIS_INFO_IPV4]));
    EXPECT_EQ(0u, vecRecord[NDIS_INFO_PIN_CONFIG]);
    EXPECT_EQ(0xA5, vecRecord[NDIS_INFO_SIZE]) << "nothing past the record";
}

// ---- CIPv4_LOGICAL and CIPv6_LOGICAL --------------------------------------------------

template <class TChannel>
class IPLogicalTest : public CEthernetChannelTest<TChannel> {
protected:
    uint32_t Connect(uint32_t ulFlags = 0, uint32_t ulRate = ETHERNET_RATE_100M)
    {
        RESOURCE_STRUCT stResource = {1, 0, nullptr};
        return this->m_pChannel->vConnect(TChannel::kProtocolID, ulFlags, ulRate, stResource, nullptr, nullptr,
                                          m_aucDescriptor);
    }
    uint8_t m_aucDescriptor[20] = {};
};

using IPv4LogicalTest = IPLogicalTest<CIPv4_LOGICAL>;
using IPv6LogicalTest = IPLogicalTest<CIPv6_LOGICAL>;

TEST_F(IPv4LogicalTest, ConnectPassesTheDescriptorAndChecksTheRateWithTheFlag)
{
    EXPECT_STATUS(ERR_INVALID_BAUDRATE, Connect(ETHERNET_CONNECT_RATE_FLAG, 1000000));
    EXPECT_TRUE(m_device.CallsOf("vConnectProtocol").empty());
    // The same rate of 1000000 is refused with the flag, before any device call, and accepted
    // without it on the same channel.
    ASSERT_STATUS(STATUS_NOERROR, Connect(0, 1000000));
    // The very pointer is compared, so the channel must hand on the caller's descriptor and not a
    // copy of it.
    EXPECT_EQ(static_cast<void*>(m_aucDescriptor), m_device.Descriptor());
    PASSTHRU_MSG stMsg{};
    uint32_t ulCount = 1;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vWriteMsgs(&stMsg, &ulCount, 0, 0));
}

TEST_F(IPv4LogicalTest, ParametersOfTheClassAreAnsweredByTheDevice)
{
    m_device.SetResult("vConnectProtocol", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, Connect());
    std::vector<SCONFIG> vecTtl = {{0x806A, 0}};
    EXPECT_STATUS(ERR_PIN_INVALID, ConfigList(GET_CONFIG, vecTtl)) << "guarded until connected";
    m_device.SetResult("vConnectProtocol", STATUS_NOERROR);
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, ConfigList(GET_CONFIG, vecTtl));
    EXPECT_EQ(0x1000u + 0x806A, vecTtl[0].ulValue);
    // 0x806A was served above, but 0x806C is not a parameter of this class; the IPv6 test refuses
    // 0x806A in turn.
    std::vector<SCONFIG> vecIPv6Ttl = {{0x806C, 64}};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, ConfigList(SET_CONFIG, vecIPv6Ttl));
    std::vector<SCONFIG> vecEmpty;
    EXPECT_STATUS(ERR_FAILED, ConfigList(SET_CONFIG, vecEmpty));
    EXPECT_EQ("IPv4_LOGICAL : Invalid NumOfParams value", LastErrorText());
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(CIPv4_LOGICAL::kAddressInfoIoctl, nullptr, nullptr));
}

TEST_F(IPv6LogicalTest, AddressRecordMustOfferRoomForFiveEntries)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Room for the count and the five entries of 24 bytes, 4 + 5 * 24 = 124 bytes, so the buffer
    // is big enough for the accepted call.
    std::vector<uint8_t> vecRecord(4 + 5 * 24, 0);
    // The number has to be exactly 5: 4 and 6 on either side are refused just as 0 is, and before
    // the device is asked.
    for (const uint32_t ulRoom : {4u, 6u, 0u}) {
        std::memcpy(vecRecord.data(), &ulRoom, 4);
        m_device.ClearIoctls();
        EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE,
                      m_pChannel->vIoctl(CIPv6_LOGICAL::kAddressInfoIoctl, nullptr, vecRecord.data()))
            << ulRoom;
        EXPECT_TRUE(m_device.Ioctls().empty()) << "no device call for room " << ulRoom;
    }
    const uint32_t ulFive = 5;
    // The first four bytes serve both ways: the caller puts in 5 as the room offered, and the
    // device writes its count of 2 over it.
    std::memcpy(vecRecord.data(), &ulFive, 4);
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CIPv6_LOGICAL::kAddressInfoIoctl, nullptr, vecRecord.data()));
    uint32_t ulCount = 0;
    std::memcpy(&ulCount, vecRecord.data(), 4);
    EXPECT_EQ(2u, ulCount) << "the device's count";
    std::vector<SCONFIG> vecIPv4Param = {{0x806A, 0}};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, ConfigList(GET_CONFIG, vecIPv4Param));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CIPv4_LOGICAL::kAddressInfoIoctl, nullptr, vecRecord.data()));
}

}  // namespace
