// The J1939 servers' configuration against the simulated adapter: the
// IO_Control bytes of each SET_CONFIG parameter on J1939 and J1939 FD, the
// timing record built from the values kept, and PROTECT_J1939_ADDR: the
// claim answered by the adapter's claimed or lost report (or by none), the
// release, the automatic address filters and the inputs refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "common/J2534Defs.h"
#include "device/DeviceNextGen.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;
using devicetest::LastError;
using devicetest::WaitUntil;
using fwreq::kIoControl;
using fwreq::kStartFilter;
using fwreq::kStopFilter;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

constexpr uint32_t kProtectJ1939Addr = 0x8009;
constexpr uint32_t kWaitMs = 3000;
constexpr uint8_t kAddressFilterId = 0x2A;
constexpr uint8_t kClaimedFlag = 0x08;
constexpr uint8_t kLostFlag = 0x10;

const Bytes kName = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes kOtherName = {0x99, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes kReleaseName = {0, 0, 0, 0, 0x55, 0x66, 0x77, 0x88};

// A connection of one J1939 server: protocol id, rate and resources.
struct SConnectArgs {
    uint32_t ulProtocolID;
    std::vector<uint32_t> vecResources;
};

const SConnectArgs kJ1939{0x9700, {}};
const SConnectArgs kJ1939Fd{0x10002, {6, 7, 2000000}};

// A J1939 address report of the adapter: the CAN receive layout with the
// address and the NAME as the message.
Bytes AddressReport(uint8_t ucFlag, uint8_t ucAddress, const Bytes& vecName)
{
    Bytes vecEvent = {0x00, 0x00, ucFlag, 0x00, 0x00, 0x12, 0x34, ucAddress};
    vecEvent.insert(vecEvent.end(), vecName.begin(), vecName.end());
    return vecEvent;
}

Bytes Concat(const Bytes& vecHead, const Bytes& vecTail)
{
    Bytes vecAll = vecHead;
    vecAll.insert(vecAll.end(), vecTail.begin(), vecTail.end());
    return vecAll;
}

class DeviceNextGenJ1939Test : public devicetest::COpenDeviceTest {
protected:
    void SetUp() override
    {
        COpenDeviceTest::SetUp();
        // The J1939 servers take every IO_Control; the address filters get
        // the id the test names.
        m_sim.SetRequestHook([](const SRequest& request, kvxsim::SReply& reply) {
            if (request.ucCommand == kStartFilter) {
                reply.vData = {kAddressFilterId};
                return true;
            }
            return request.ucCommand == kIoControl;
        });
    }
    void TearDown() override
    {
        if (m_reporter.joinable()) {
            m_reporter.join();
        }
        COpenDeviceTest::TearDown();
    }

    uint32_t Connect(const SConnectArgs& args)
    {
        std::vector<uint32_t> vecResources = args.vecResources;
        uint32_t ulIndex = 0;
        EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vConnectProtocol(args.ulProtocolID, 0, 250000, 1,
                                                                  static_cast<uint32_t>(vecResources.size()),
                                                                  vecResources.empty() ? nullptr : vecResources.data(),
                                                                  nullptr, nullptr, &ulIndex, nullptr))
            << std::hex << args.ulProtocolID;
        m_ucServer = m_pDevice->Connection(ulIndex).u1ServerId;
        return ulIndex;
    }
    uint32_t SetConfig(uint32_t ulIndex, uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig{ulParameter, ulValue};
        return m_pDevice->vIoctl(ulIndex, SET_CONFIG, &stConfig, nullptr);
    }
    uint32_t Protect(uint32_t ulIndex, uint8_t ucAddress, const Bytes& vecName)
    {
        Bytes vecInput = Concat({ucAddress}, vecName);
        SBYTE_ARRAY stInput{static_cast<uint32_t>(vecInput.size()), vecInput.data()};
        return m_pDevice->vIoctl(ulIndex, kProtectJ1939Addr, &stInput, nullptr);
    }
    // Once the next IO_Control reaches the adapter, the adapter sends these
    // reports of its J1939 server, in order.
    void ReportAfterRequest(std::vector<Bytes> vecReports)
    {
        const size_t nFrom = m_sim.Requests().size();
        m_reporter = std::thread([this, nFrom, vecReports]() {
            if (!m_sim.WaitForRequest(SRequestFilter(kIoControl, m_ucServer), kWaitMs, nullptr, nFrom)) {
                return;
            }
            for (const Bytes& vecReport : vecReports) {
                m_sim.SendEvent(m_ucServer, vecReport);
            }
        });
    }
    void EndReports()
    {
        if (m_reporter.joinable()) {
            m_reporter.join();
        }
    }
    // The requests of one command to the connection's server since the last call.
    std::vector<Bytes> Sent(uint8_t ucCommand)
    {
        std::vector<Bytes> vecSent;
        for (const SRequest& request : m_sim.Requests()) {
            if (request.nIndex >= m_nSeen && request.ucCommand == ucCommand && request.ucDest == m_ucServer) {
                vecSent.push_back(request.vData);
            }
        }
        return vecSent;
    }
    void Seen() { m_nSeen = m_sim.Requests().size(); }
    Bytes ClaimedName(uint32_t ulIndex, uint8_t ucAddress) const
    {
        const uint8_t* pName = m_pDevice->ConnectionState(ulIndex).aucJ1939Names[ucAddress];
        return Bytes(pName, pName + DEVICE_J1939_NAME_SIZE);
    }

    uint8_t m_ucServer = 0;
    size_t m_nSeen = 0;
    std::thread m_reporter;
};

TEST_F(DeviceNextGenJ1939Test, EachParameterReachesItsServerAsItsRequestBytes)
{
    struct SCase {
        const char* pszName;
        const SConnectArgs& args;
        uint32_t ulParameter;
        uint32_t ulValue;
        Bytes vecRequest;  // empty: taken without a request
    };
    const SCase aCases[] = {
        {"J1939 DATA_RATE", kJ1939, 0x01, 500000, {0x01, 0x00, 0x07, 0xA1, 0x20}},
        {"J1939 loopback", kJ1939, 0x31, 1, {0x02, 0x01}},
        {"J1939 BIT_SAMPLE_POINT", kJ1939, 0x17, 80, {0x03, 80}},
        {"J1939 SYNC_JUMP_WIDTH", kJ1939, 0x18, 0x115, {0x04, 0x15}},
        {"J1939 0x805E", kJ1939, 0x805E, 2, {0x07, 0x02}},
        {"J1939 data-phase rate is no J1939 parameter", kJ1939, 0x805C, 2000000, {}},
        {"J1939 unknown parameter", kJ1939, 0x99, 1, {}},
        {"J1939_T1", kJ1939, 0x803F, 500, {0x06, 0x01, 0xF4, 0x04, 0xE2, 0x04, 0xE2, 0x04, 0x1A, 0x00, 0x32, 0x00}},
        {"J1939_T2", kJ1939, 0x8040, 1000, {0x06, 0x02, 0xEE, 0x03, 0xE8, 0x04, 0xE2, 0x04, 0x1A, 0x00, 0x32, 0x00}},
        {"J1939_T3", kJ1939, 0x8041, 1000, {0x06, 0x02, 0xEE, 0x04, 0xE2, 0x03, 0xE8, 0x04, 0x1A, 0x00, 0x32, 0x00}},
        {"J1939_T4", kJ1939, 0x8042, 900, {0x06, 0x02, 0xEE, 0x04, 0xE2, 0x04, 0xE2, 0x03, 0x84, 0x00, 0x32, 0x00}},
        {"J1939_BRDCST_MIN_DELAY",
         kJ1939,
         0x8043,
         100,
         {0x06, 0x02, 0xEE, 0x04, 0xE2, 0x04, 0xE2, 0x04, 0x1A, 0x00, 0x64, 0x00}},
        {"J1939 0x8050", kJ1939, 0x8050, 3, {0x06, 0x02, 0xEE, 0x04, 0xE2, 0x04, 0xE2, 0x04, 0x1A, 0x00, 0x32, 0x03}},
        {"J1939 FD DATA_RATE", kJ1939Fd, 0x01, 500000, {0x01, 0x00, 0x07, 0xA1, 0x20}},
        {"J1939 FD loopback is no FD parameter", kJ1939Fd, 0x31, 1, {}},
        {"J1939 FD BIT_SAMPLE_POINT", kJ1939Fd, 0x17, 80, {0x04, 80}},
        {"J1939 FD SYNC_JUMP_WIDTH", kJ1939Fd, 0x18, 5, {0x05, 0x05}},
        {"J1939 FD 0x805E", kJ1939Fd, 0x805E, 2, {0x06, 0x02}},
        {"J1939 FD data-phase rate", kJ1939Fd, 0x805C, 5000000, {0x02, 0x00, 0x4C, 0x4B, 0x40}},
        {"J1939 FD J1939_T2",
         kJ1939Fd,
         0x8040,
         1000,
         {0x03, 0x02, 0xEE, 0x03, 0xE8, 0x04, 0xE2, 0x04, 0x1A, 0x0B, 0xB8, 0x00, 0x0A, 0x00}},
        {"J1939 FD J1939_BRDCST_MIN_DELAY",
         kJ1939Fd,
         0x8043,
         20,
         {0x03, 0x02, 0xEE, 0x04, 0xE2, 0x04, 0xE2, 0x04, 0x1A, 0x0B, 0xB8, 0x00, 0x14, 0x00}},
        {"J1939 FD 0x8050",
         kJ1939Fd,
         0x8050,
         1,
         {0x03, 0x02, 0xEE, 0x04, 0xE2, 0x04, 0xE2, 0x04, 0x1A, 0x0B, 0xB8, 0x00, 0x0A, 0x01}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const uint32_t ulIndex = Connect(c.args);
        Seen();
        EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, c.ulParameter, c.ulValue));
        const std::vector<Bytes> vecSent = Sent(kIoControl);
        if (c.vecRequest.empty()) {
            EXPECT_TRUE(vecSent.empty());
        } else {
            ASSERT_EQ(vecSent.size(), 1u);
            EXPECT_EQ(vecSent[0], c.vecRequest);
        }
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
    }
}

// Each timing record carries the values set before it; a refused one is not kept.
TEST_F(DeviceNextGenJ1939Test, TimingRecordCarriesTheValuesTheAdapterTook)
{
    const uint32_t ulIndex = Connect(kJ1939);
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x803F, 600));
    kvxsim::SFault fault(SRequestFilter(kIoControl, m_ucServer), kvxsim::EFault::ErrorReply);
    m_sim.AddFault(fault);
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulIndex, 0x8041, 2000));
    EXPECT_EQ(LastError(), "Internal Ioctl Error.");
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x01, 500000));
    Seen();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x8042, 900));
    const std::vector<Bytes> vecSent = Sent(kIoControl);
    ASSERT_EQ(vecSent.size(), 1u);
    EXPECT_EQ(vecSent[0], (Bytes{0x06, 0x02, 0x58, 0x04, 0xE2, 0x04, 0xE2, 0x03, 0x84, 0x00, 0x32, 0x00}));
    const SCONNECTION_STATE& state = m_pDevice->ConnectionState(ulIndex);
    EXPECT_EQ(state.aulJ1939Times[0], 600u);
    EXPECT_EQ(state.aulJ1939Times[2], 1250u) << "the refused T3 is not kept";
    EXPECT_EQ(state.aulJ1939Times[3], 900u);
    EXPECT_EQ(state.ulBaudRate, 500000u);
}

// The claim succeeds once the adapter reports the address claimed for its
// NAME; the receive thread then starts the address's pass filter, and stops
// it when the release is reported as a loss.
TEST_F(DeviceNextGenJ1939Test, ClaimReportedClaimedSucceedsAndReleaseStopsTheAddressFilter)
{
    const uint32_t ulIndex = Connect(kJ1939);
    Seen();
    ReportAfterRequest({AddressReport(kClaimedFlag, 0x80, kName)});
    ASSERT_STATUS(STATUS_NOERROR, Protect(ulIndex, 0x80, kName));
    EndReports();
    EXPECT_EQ(Sent(kIoControl), std::vector<Bytes>{Concat({0x08, 0x80}, kName)});
    EXPECT_EQ(ClaimedName(ulIndex, 0x80), kName);
    SRequest start;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kStartFilter, m_ucServer), kWaitMs, &start, m_nSeen));
    EXPECT_EQ(start.vData, (Bytes{0x01, 0x01, 0x05, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0xFF}));

    // The release names the NAME that holds the address, whatever follows
    // the four zero bytes of the input.
    ASSERT_TRUE(WaitUntil([&] {
        return m_pDevice->GetSlot(&m_pDevice->ConnectionState(ulIndex).ids.alJ1939AddressFilterIds[0x80]) ==
               kAddressFilterId;
    })) << "the filter id of the adapter's reply is kept";
    Seen();
    ReportAfterRequest({AddressReport(kLostFlag, 0x80, kName)});
    ASSERT_STATUS(STATUS_NOERROR, Protect(ulIndex, 0x80, kReleaseName));
    EndReports();
    EXPECT_EQ(Sent(kIoControl), std::vector<Bytes>{Concat({0x09, 0x80}, kName)});
    EXPECT_EQ(ClaimedName(ulIndex, 0x80), Bytes(8, 0));
    SRequest stop;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kStopFilter, m_ucServer), kWaitMs, &stop, m_nSeen));
    EXPECT_EQ(stop.vData, Bytes{kAddressFilterId});

    // Releasing an address that nothing holds names an all-zero NAME.
    Seen();
    ReportAfterRequest({AddressReport(kLostFlag, 0x81, Bytes(8, 0))});
    EXPECT_STATUS(STATUS_NOERROR, Protect(ulIndex, 0x81, kReleaseName));
    EndReports();
    EXPECT_EQ(Sent(kIoControl), std::vector<Bytes>{Concat({0x09, 0x81}, Bytes(8, 0))});
}

// The outcome counts whether the report comes after the request's reply or
// overtakes it (the reply held back); a lost address is not held either way.
TEST_F(DeviceNextGenJ1939Test, ClaimAnswersTheReportedOutcomeWhicheverComesFirst)
{
    struct SCase {
        const char* pszName;
        uint8_t ucFlag;
        bool bReportFirst;
        uint32_t ulStatus;
        const char* pszLastError;
        Bytes vecHeld;
    };
    const SCase aCases[] = {
        {"claimed after the reply", kClaimedFlag, false, STATUS_NOERROR, "", kName},
        {"claimed before the reply", kClaimedFlag, true, STATUS_NOERROR, "", kName},
        {"lost after the reply", kLostFlag, false, ERR_FAILED, "Address claim lost", Bytes(8, 0)},
        {"lost before the reply", kLostFlag, true, ERR_FAILED, "Address claim lost", Bytes(8, 0)},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const uint32_t ulIndex = Connect(kJ1939);
        if (c.bReportFirst) {
            kvxsim::SFault fault(SRequestFilter(kIoControl, m_ucServer), kvxsim::EFault::LateReply);
            fault.ulDelayMs = 300;
            m_sim.AddFault(fault);
        }
        ReportAfterRequest({AddressReport(c.ucFlag, 0x80, kName)});
        EXPECT_STATUS(c.ulStatus, Protect(ulIndex, 0x80, kName));
        EndReports();
        if (c.ulStatus != STATUS_NOERROR) {
            EXPECT_EQ(LastError(), c.pszLastError);
        }
        EXPECT_EQ(ClaimedName(ulIndex, 0x80), c.vecHeld);
        m_sim.ClearFaults();
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
    }
}

// Reports of another NAME or another address do not complete the claim,
// which fails once the wait is over.
TEST_F(DeviceNextGenJ1939Test, ClaimWithoutItsReportFailsAfterTheWait)
{
    const uint32_t ulIndex = Connect(kJ1939);
    ReportAfterRequest({AddressReport(kClaimedFlag, 0x80, kOtherName), AddressReport(kClaimedFlag, 0x81, kName),
                        AddressReport(kLostFlag, 0x81, kName)});
    EXPECT_STATUS(ERR_FAILED, Protect(ulIndex, 0x80, kName));
    EndReports();
    EXPECT_EQ(LastError(), "Address claim not confirmed");
}

// J1939_PS holds no server until its pins are set: what needs the adapter
// is refused unsent; afterwards its timing record starts from the J1939
// defaults, it claims on the server its pins selected, and the address
// filter goes to that server.
TEST_F(DeviceNextGenJ1939Test, PinSwitchedJ1939ClaimsOnTheServerItsPinsSelected)
{
    const uint32_t ulIndex = Connect({0x800C, {}});
    ASSERT_EQ(m_ucServer, 0u);
    const size_t nBefore = m_sim.Requests().size();
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulIndex, 0x803F, 500));
    EXPECT_STATUS(ERR_FAILED, Protect(ulIndex, 0x80, kName));
    EXPECT_EQ(LastError(), "Internal Ioctl Error.");
    EXPECT_EQ(m_sim.Requests().size(), nBefore) << "no request without a server";
    EXPECT_EQ(m_pDevice->ConnectionState(ulIndex).aulJ1939Times[0], 750u);

    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x8001, 0x030B));  // J1962_PINS 3 and 11
    m_ucServer = m_pDevice->Connection(ulIndex).u1ServerId;
    ASSERT_EQ(m_ucServer, m_pDevice->ServerId(23, 2));
    Seen();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x803F, 500));
    EXPECT_EQ(Sent(kIoControl),
              (std::vector<Bytes>{{0x06, 0x01, 0xF4, 0x04, 0xE2, 0x04, 0xE2, 0x04, 0x1A, 0x00, 0x32, 0x00}}));
    Seen();
    ReportAfterRequest({AddressReport(kClaimedFlag, 0x80, kName)});
    ASSERT_STATUS(STATUS_NOERROR, Protect(ulIndex, 0x80, kName));
    EndReports();
    EXPECT_EQ(Sent(kIoControl), std::vector<Bytes>{Concat({0x08, 0x80}, kName)});
    SRequest start;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kStartFilter, m_ucServer), kWaitMs, &start, m_nSeen));
    EXPECT_EQ(start.vData, (Bytes{0x01, 0x01, 0x05, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0xFF}));
}

TEST_F(DeviceNextGenJ1939Test, J1939FdUsesItsOwnClaimAndReleaseSubCommands)
{
    const uint32_t ulIndex = Connect(kJ1939Fd);
    Seen();
    Protect(ulIndex, 0x80, kName);  // the outcome is reported in a layout not decoded here
    EXPECT_STATUS(STATUS_NOERROR, Protect(ulIndex, 0x80, kReleaseName));
    EXPECT_EQ(Sent(kIoControl), (std::vector<Bytes>{Concat({0x07, 0x80}, kName), Concat({0x08, 0x80}, kName)}));
}

TEST_F(DeviceNextGenJ1939Test, RefusedInputsAndFailedRequestsLeaveNothingClaimed)
{
    const uint32_t ulIndex = Connect(kJ1939);
    Bytes vecShort = Concat({0x80}, Bytes(kName.begin(), kName.end() - 1));
    Bytes vecLong = Concat(Concat({0x80}, kName), {0x00});
    struct SCase {
        const char* pszName;
        SBYTE_ARRAY* pInput;
        uint32_t ulStatus;
    };
    SBYTE_ARRAY stNoBytes{9, nullptr};
    SBYTE_ARRAY stShort{static_cast<uint32_t>(vecShort.size()), vecShort.data()};
    SBYTE_ARRAY stLong{static_cast<uint32_t>(vecLong.size()), vecLong.data()};
    const SCase aCases[] = {
        {"no input", nullptr, ERR_NULL_PARAMETER},
        {"no bytes", &stNoBytes, ERR_NULL_PARAMETER},
        {"8 bytes", &stShort, ERR_INVALID_IOCTL_VALUE},
        {"10 bytes", &stLong, ERR_INVALID_IOCTL_VALUE},
    };
    Seen();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_STATUS(c.ulStatus, m_pDevice->vIoctl(ulIndex, kProtectJ1939Addr, c.pInput, nullptr));
    }
    EXPECT_TRUE(Sent(kIoControl).empty());

    // A claim that the adapter refuses is not recorded.
    m_sim.AddFault(kvxsim::SFault(SRequestFilter(kIoControl, m_ucServer), kvxsim::EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, Protect(ulIndex, 0x80, kName));
    EXPECT_EQ(LastError(), "Internal Ioctl Error.");
    EXPECT_EQ(ClaimedName(ulIndex, 0x80), Bytes(8, 0));
    EXPECT_EQ(m_pDevice->ConnectionState(ulIndex).aucJ1939RequestedNames[0x80][0], 0);
}

}  // namespace
