// SET_CONFIG of the CAN-family servers against the simulated adapter: the
// IO_Control bytes of each parameter on each server type, the values the
// device keeps, the flow-control handle of the per-filter values, the
// single-wire rates and SW_CAN_HS / SW_CAN_NS, and refused requests.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "common/DataLogFile.h"
#include "common/J2534Defs.h"
#include "device/DeviceNextGen.h"
#include "j2534/LastError.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;
using devicetest::LastError;
using fwreq::kIoControl;
using fwreq::kStartFilter;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

// An ioctl id. kMixedFormat has the same number but is a SET_CONFIG parameter, so the two are told
// apart by the argument they are passed in.
constexpr uint32_t kSwCanHs = 0x8000;
constexpr uint32_t kSwCanNs = 0x8001;
constexpr uint32_t kMixedFormat = 0x8000;
constexpr uint32_t kDataPhaseRate = 0x805C;
// No other byte of the expected requests is 0x2C, so a handle in the wrong place cannot pass for a
// value.
constexpr uint8_t kFirstFlowHandle = 0x2C;
constexpr const char* kNoFlowFilterText = "vIoctl : No flow control filter started for this parameter";

// A connection of one server type: protocol id, rate and the resources
// that the CAN FD ids need.
struct SConnectArgs {
    uint32_t ulProtocolID;
    uint32_t ulRate;
    std::vector<uint32_t> vecResources;
};

// The case tables below hold references to these connections, not copies.
const SConnectArgs kCan{5, 500000, {}};
const SConnectArgs kFtCan{0x9480, 125000, {}};
const SConnectArgs kSwCan{0x9300, 33333, {}};
const SConnectArgs kCanFd{0x9881, 500000, {12, 13, 2000000}};
const SConnectArgs kIso{6, 500000, {}};
const SConnectArgs kFtIso{0x9500, 125000, {}};
const SConnectArgs kSwIso{0x9380, 33333, {}};
const SConnectArgs kIsoFd{0x9902, 500000, {1, 9, 5000000}};

// Tells which connections get a flow-control filter before their case runs. A further ISO 15765
// connection has to be added here, or its per-filter values would be refused for lack of a filter.
bool IsIsoConnection(const SConnectArgs& args)
{
    return args.ulProtocolID == 6 || args.ulProtocolID == 0x9500 || args.ulProtocolID == 0x9380 ||
           args.ulProtocolID == 0x9902;
}

// Drives the device directly, without a channel class. A test connects, calls IoControlsSent to
// skip the requests of the preparation, makes one change with SetConfig and then compares what the
// next IoControlsSent or AnySent reports. The marker m_nSeen is what ties these calls together.
class DeviceNextGenCanConfigTest : public devicetest::COpenDeviceTest {
protected:
    void SetUp() override
    {
        COpenDeviceTest::SetUp();
        // Flow-control filters get the handles the test names, in turn.
        m_sim.SetRequestHook([this](const SRequest& request, kvxsim::SReply& reply) {
            // Returning false leaves the request to the simulator's usual handling. The first data
            // byte is the filter type, so the test for empty data has to come before it is read.
            if (request.ucCommand != kStartFilter || request.vData.empty() || request.vData[0] != FLOW_CONTROL_FILTER) {
                return false;
            }
            // The handle is the whole reply. The first filter gets 0x2C and the next 0x2D, unless
            // a test sets the counter back.
            reply.vData = {m_ucNextFlowHandle++};
            return true;
        });
    }

    // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. After a
    // failed connect the index stays 0, which the table tests check before they go on.
    uint32_t Connect(const SConnectArgs& args)
    {
        // A working copy, as the arguments are constant; an empty list is passed as a null pointer
        // with a count of 0.
        std::vector<uint32_t> vecResources = args.vecResources;
        uint32_t ulIndex = 0;
        EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vConnectProtocol(args.ulProtocolID, 0, args.ulRate, 1,
                                                                  static_cast<uint32_t>(vecResources.size()),
                                                                  vecResources.empty() ? nullptr : vecResources.data(),
                                                                  nullptr, nullptr, &ulIndex, nullptr))
            << std::hex << args.ulProtocolID;
        return ulIndex;
    }
    // Starts a flow-control filter (0x7E8 received, 0x7E0 sent) and answers its slot.
    uint32_t StartFlowControlFilter(uint32_t ulIndex, uint32_t ulProtocolID)
    {
        // All bits set, so the four id bytes have to match exactly.
        Bytes vecMask = {0xFF, 0xFF, 0xFF, 0xFF};
        Bytes vecPattern = {0x00, 0x00, 0x07, 0xE8};
        Bytes vecFlow = {0x00, 0x00, 0x07, 0xE0};
        const PASSTHRU_MSG mask = Msg(ulProtocolID, vecMask);
        const PASSTHRU_MSG pattern = Msg(ulProtocolID, vecPattern);
        const PASSTHRU_MSG flow = Msg(ulProtocolID, vecFlow);
        uint32_t ulSlot = 0;
        EXPECT_STATUS(STATUS_NOERROR,
                      m_pDevice->vStartFilter(ulIndex, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &ulSlot));
        // This is the device's slot, not the adapter's handle; the handle stands under this slot
        // in the connection state's alFilterIds.
        return ulSlot;
    }
    // The message points into the caller's vector, which must live as long as the message and not
    // be resized meanwhile. Taking a non-const reference keeps temporaries out.
    static PASSTHRU_MSG Msg(uint32_t ulProtocolID, Bytes& vecData)
    {
        PASSTHRU_MSG msg{};
        msg.ulProtocolID = ulProtocolID;
        msg.ulDataSize = static_cast<uint32_t>(vecData.size());
        msg.pucDataBuffer = vecData.data();
        return msg;
    }
    uint32_t SetConfig(uint32_t ulIndex, uint32_t ulParameter, uint32_t ulValue)
    {
        // The device takes a single SCONFIG here, whereas a channel's vIoctl is given an
        // SCONFIG_LIST.
        SCONFIG stConfig{ulParameter, ulValue};
        return m_pDevice->vIoctl(ulIndex, SET_CONFIG, &stConfig, nullptr);
    }
    // The IO_Control requests sent since the last call.
    std::vector<Bytes> IoControlsSent()
    {
        std::vector<Bytes> vecSent;
        for (const SRequest& request : m_sim.Requests()) {
            // Other kinds of request are skipped here, yet the marker moves past them too. A call
            // whose result is ignored therefore just resets the marker for the next check.
            if (request.nIndex >= m_nSeen && request.ucCommand == kIoControl) {
                vecSent.push_back(request.vData);
            }
        }
        m_nSeen = m_sim.Requests().size();
        return vecSent;
    }
    // The requests sent since the last IoControlsSent, of any kind.
    size_t AnySent() const { return m_sim.Requests().size() - m_nSeen; }

    CDataLogFile m_dataLog;
    // Atomic because both the test and the simulator's hook use it.
    std::atomic<uint8_t> m_ucNextFlowHandle{kFirstFlowHandle};
    size_t m_nSeen = 0;
};

// Each parameter is one IO_Control of the connection's server, or none.
TEST_F(DeviceNextGenCanConfigTest, EachParameterReachesTheServerOfItsFamilyAsItsRequestBytes)
{
    constexpr uint8_t fc = kFirstFlowHandle;
    // A success with no request is a valid outcome: a parameter that the server type does not know
    // is accepted and nothing is sent.
    struct SCase {
        const char* pszName;
        const SConnectArgs& args;
        uint32_t ulParameter;
        uint32_t ulValue;
        std::vector<Bytes> vecRequests;  // empty: taken without a request
    };
    // The first byte is the server's own number for the parameter, so 0x805E is 0x08 on CAN but
    // 0x0E on ISO 15765. Values follow high byte first in a width fixed by the parameter: 500000
    // is 0x0007A120, and the one-byte SYNC_JUMP_WIDTH sends 0x15 for 0x115. Per-filter values end
    // with the filter's handle. The single-wire rate 33330 goes out as 0x8235, which is 33333.
    const SCase aCases[] = {
        {"CAN DATA_RATE", kCan, 0x01, 500000, {{0x01, 0x00, 0x07, 0xA1, 0x20}}},
        {"CAN loopback", kCan, 0x31, 1, {{0x02, 0x01}}},
        {"CAN BIT_SAMPLE_POINT", kCan, 0x17, 80, {{0x03, 80}}},
        {"CAN SYNC_JUMP_WIDTH", kCan, 0x18, 0x115, {{0x04, 0x15}}},
        {"CAN 0x805E", kCan, 0x805E, 3, {{0x08, 0x03}}},
        {"CAN 0x10003", kCan, 0x10003, 1, {{0x09, 0x01}}},
        {"CAN ISO15765_BS is not a CAN parameter", kCan, 0x1E, 8, {}},
        {"CAN unknown parameter", kCan, 0x99, 1, {}},
        {"FT CAN DATA_RATE", kFtCan, 0x01, 125000, {{0x01, 0x00, 0x01, 0xE8, 0x48}}},
        {"FT CAN 0x805E", kFtCan, 0x805E, 0, {{0x08, 0x00}}},
        {"FT CAN 0x10003", kFtCan, 0x10003, 1, {}},
        {"SW CAN DATA_RATE", kSwCan, 0x01, 83333, {{0x01, 0x00, 0x01, 0x45, 0x85}}},
        {"SW CAN SW_CAN_RES_SWITCH", kSwCan, 0x8012, 1, {{0x06, 0x01}}},
        {"SW CAN 0x805E", kSwCan, 0x805E, 3, {}},
        {"SW CAN high-speed rate is kept", kSwCan, 0x8010, 83333, {}},
        {"CAN FD DATA_RATE", kCanFd, 0x01, 250000, {{0x01, 0x00, 0x03, 0xD0, 0x90}}},
        {"CAN FD data-phase rate", kCanFd, kDataPhaseRate, 2000000, {{0x07, 0x00, 0x1E, 0x84, 0x80}}},
        {"CAN FD 0x805E", kCanFd, 0x805E, 3, {{0x08, 0x03}}},
        {"ISO 15765 DATA_RATE", kIso, 0x01, 250000, {{0x01, 0x00, 0x03, 0xD0, 0x90}}},
        {"ISO 15765 loopback", kIso, 0x31, 1, {{0x02, 0x01}}},
        {"ISO 15765 BS", kIso, 0x1E, 8, {{0x05, 0x08, fc}}},
        {"ISO 15765 STMIN", kIso, 0x1F, 0x14, {{0x06, 0x14, fc}}},
        {"ISO 15765 BS_TX", kIso, 0x22, 0x1234, {{0x07, 0x12, 0x34, fc}}},
        {"ISO 15765 STMIN_TX", kIso, 0x23, 0xFFFF, {{0x08, 0xFF, 0xFF, fc}}},
        {"ISO 15765 WFT_MAX", kIso, 0x25, 5, {{0x09, 0x05, fc}}},
        {"ISO 15765 CAN_MIXED_FORMAT", kIso, kMixedFormat, 1, {{0x0A, 0x01}}},
        {"ISO 15765 0x805E", kIso, 0x805E, 3, {{0x0E, 0x03}}},
        {"ISO 15765 0x10003 is a CAN parameter", kIso, 0x10003, 1, {}},
        {"ISO 15765 0x2B is an FD parameter", kIso, 0x2B, 1, {}},
        {"FT ISO 15765 DATA_RATE", kFtIso, 0x01, 125000, {{0x01, 0x00, 0x01, 0xE8, 0x48}}},
        {"FT ISO 15765 BS", kFtIso, 0x1E, 2, {{0x05, 0x02, fc}}},
        {"SW ISO 15765 DATA_RATE 33330", kSwIso, 0x01, 33330, {{0x01, 0x00, 0x00, 0x82, 0x35}}},
        {"SW ISO 15765 WFT_MAX", kSwIso, 0x25, 2, {{0x09, 0x02, fc}}},
        {"SW ISO 15765 SW_CAN_RES_SWITCH", kSwIso, 0x8012, 1, {{0x0C, 0x01}}},
        {"SW ISO 15765 0x805E", kSwIso, 0x805E, 3, {}},
        {"ISO 15765 FD data-phase rate", kIsoFd, kDataPhaseRate, 5000000, {{0x0D, 0x00, 0x4C, 0x4B, 0x40}}},
        {"ISO 15765 FD transmit data length", kIsoFd, 0x805D, 64, {{0x0F, 0x40}}},
        {"ISO 15765 FD 0x2B", kIsoFd, 0x2B, 0x20, {{0x11, 0x20, fc}}},
        {"ISO 15765 FD STMIN_TX", kIsoFd, 0x23, 0x0100, {{0x08, 0x01, 0x00, fc}}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const uint32_t ulIndex = Connect(c.args);
        ASSERT_NE(ulIndex, 0u);
        if (IsIsoConnection(c.args)) {
            // Set back for each case, so that its filter is given fc again; without this the
            // second ISO 15765 case would carry 0x2D.
            m_ucNextFlowHandle = fc;
            StartFlowControlFilter(ulIndex, c.args.ulProtocolID);
        }
        // Drops whatever the connect and the filter start sent, so that the comparison sees the
        // requests of SetConfig alone.
        IoControlsSent();
        EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, c.ulParameter, c.ulValue)) << LastError();
        EXPECT_EQ(IoControlsSent(), c.vecRequests);
        // Ends the connection so that the next case starts without the earlier ones still open.
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
    }
}

// The rate in effect is kept only on the servers that keep it, and only
// when the adapter took it; so are the data-phase rate and the mixed format.
TEST_F(DeviceNextGenCanConfigTest, KeptValuesFollowTheAdaptersAnswer)
{
    struct SCase {
        const char* pszName;
        const SConnectArgs& args;
        uint32_t ulParameter;
        uint32_t ulValue;
        // False for the two FT servers: they accept the new rate, but the device's record stays as
        // it was.
        bool bKept;
    };
    const SCase aCases[] = {
        {"CAN rate", kCan, 0x01, 250000, true},
        {"CAN FD rate", kCanFd, 0x01, 250000, true},
        {"ISO 15765 rate", kIso, 0x01, 250000, true},
        {"ISO 15765 FD rate", kIsoFd, 0x01, 250000, true},
        {"FT CAN rate", kFtCan, 0x01, 50000, false},
        {"FT ISO 15765 rate", kFtIso, 0x01, 50000, false},
        {"CAN FD data-phase rate", kCanFd, kDataPhaseRate, 4000000, true},
        {"ISO 15765 mixed format", kIso, kMixedFormat, 2, true},
    };
    // Reads the kept value that belongs to the parameter. Whatever is neither the data rate nor
    // the mixed format falls through to the data-phase rate, so a case with another parameter
    // needs a branch of its own.
    const auto kept = [this](uint32_t ulIndex, uint32_t ulParameter) {
        const SCONNECTION_STATE& state = m_pDevice->ConnectionState(ulIndex);
        return ulParameter == 0x01           ? state.ulBaudRate
               : ulParameter == kMixedFormat ? uint32_t{state.ucMixedFormat}
                                             : state.ulDataPhaseRate;
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const uint32_t ulIndex = Connect(c.args);
        ASSERT_NE(ulIndex, 0u);
        const uint32_t ulBefore = kept(ulIndex, c.ulParameter);
        // If the value were already in place, kept and not kept would look the same.
        ASSERT_NE(ulBefore, c.ulValue);

        // The refusal comes first, while the old value is still there to be compared. The fault is
        // used up by that one request: the second SetConfig succeeds without clearing it.
        m_sim.AddFault(kvxsim::SFault(SRequestFilter(kIoControl), kvxsim::EFault::ErrorReply));
        // The same text is expected in each case, so one left over from the case before would hide
        // a missing message.
        SetLastErrorText("%s", "");
        EXPECT_STATUS(ERR_FAILED, SetConfig(ulIndex, c.ulParameter, c.ulValue));
        EXPECT_EQ(LastError(), "Internal Ioctl Error.");
        EXPECT_EQ(kept(ulIndex, c.ulParameter), ulBefore) << "a refused value is not kept";

        EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, c.ulParameter, c.ulValue));
        // The adapter took the value this time, so a changed record is expected exactly where
        // bKept is set.
        EXPECT_EQ(kept(ulIndex, c.ulParameter), c.bKept ? c.ulValue : ulBefore);
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
    }
}

// A pin-switched connection without pins holds no server: its CAN FD
// data-phase rate waits for the physical connection, the single-wire rates
// are kept, and a value that needs the adapter is refused unsent.
TEST_F(DeviceNextGenCanConfigTest, PinSwitchedConnectionWithoutPinsKeepsOrRefusesWithoutARequest)
{
    // Neither connection names pins, so no server is assigned and the id checked below is 0.
    const uint32_t ulCanFd = Connect({0x8011, 500000, {}});
    const uint32_t ulSwCan = Connect({0x8008, 33333, {}});
    ASSERT_EQ(m_pDevice->Connection(ulCanFd).u1ServerId, 0);
    IoControlsSent();
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulCanFd, kDataPhaseRate, 2000000));
    // Held apart from ulDataPhaseRate, since no server has been given this rate yet.
    EXPECT_EQ(m_pDevice->ConnectionState(ulCanFd).ulDeferredDataRate, 2000000u);
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulSwCan, 0x8010, 100000));
    EXPECT_EQ(m_pDevice->ProtocolSettings().ulSwCanHighSpeedRate, 100000u);

    // Loopback has no place to wait in, so without a server the call fails.
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulCanFd, 0x31, 1));
    EXPECT_EQ(LastError(), "Internal Ioctl Error.");
    // The call fails for want of a server, but the device-wide rate is changed all the same.
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulSwCan, 0x01, 83333));
    EXPECT_EQ(m_pDevice->ProtocolSettings().ulSwCanNormalRate, 83333u) << "the normal rate is kept whatever comes";
    // Covers all four SetConfig calls since the marker was set, the two that succeeded included.
    EXPECT_EQ(AnySent(), 0u) << "no request without a server";
}

// The per-filter values go with the adapter's id of the connection's latest
// running flow-control filter; without one they are refused unsent.
TEST_F(DeviceNextGenCanConfigTest, PerFilterValuesCarryTheLatestFlowControlFilterOfTheirConnection)
{
    m_sim.SetRequestHook(nullptr);  // the simulated firmware gives the ids
    const uint32_t ulIso = Connect(kIso);
    // A second ISO 15765 connection, to show that a filter of one connection does not serve the
    // other.
    const uint32_t ulOther = Connect({0x9281, 500000, {}});
    // Tries block size 8, a per-filter value. The error text is emptied first, so that the
    // expected one must come from this call.
    const auto expectRefused = [this](uint32_t ulIndex, const char* pszWhen) {
        SCOPED_TRACE(pszWhen);
        IoControlsSent();
        SetLastErrorText("%s", "");
        EXPECT_STATUS(ERR_FAILED, SetConfig(ulIndex, 0x1E, 8));
        EXPECT_EQ(LastError(), kNoFlowFilterText);
        EXPECT_EQ(AnySent(), 0u);
    };
    // Looks up the adapter's id under the given slot and expects it as the last byte after
    // parameter 0x06 and value 0x0A. The id is read afresh each time, as here the simulator picks
    // it.
    const auto expectHandleOf = [this](uint32_t ulIndex, uint32_t ulSlot, const char* pszWhen) {
        SCOPED_TRACE(pszWhen);
        // The id is signed but travels as one byte, so a negative one is ruled out before the cast
        // below.
        const int32_t lAdapterId = m_pDevice->ConnectionState(ulIndex).ids.alFilterIds[ulSlot];
        ASSERT_GE(lAdapterId, 0);
        IoControlsSent();
        EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x1F, 0x0A));
        EXPECT_EQ(IoControlsSent(), (std::vector<Bytes>{{0x06, 0x0A, static_cast<uint8_t>(lAdapterId)}}));
    };

    expectRefused(ulIso, "before any filter");
    Bytes vecBytes = {0x00, 0x00, 0x07, 0xE8};
    const PASSTHRU_MSG pass = Msg(6, vecBytes);
    uint32_t ulPassSlot = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartFilter(ulIso, PASS_FILTER, &pass, &pass, nullptr, &ulPassSlot));
    // A pass filter has an adapter id too, but it must not be used for a flow-control value.
    expectRefused(ulIso, "with a pass filter only");

    const uint32_t ulFirst = StartFlowControlFilter(ulIso, 6);
    expectHandleOf(ulIso, ulFirst, "after one flow-control filter");
    expectRefused(ulOther, "on a connection without its own filter");
    const uint32_t ulSecond = StartFlowControlFilter(ulIso, 6);
    // With equal ids, the check after this could not tell the second filter from the first.
    ASSERT_NE(m_pDevice->ConnectionState(ulIso).ids.alFilterIds[ulFirst],
              m_pDevice->ConnectionState(ulIso).ids.alFilterIds[ulSecond]);
    expectHandleOf(ulIso, ulSecond, "after a second flow-control filter");

    // A pass filter that takes the stopped latest filter's slot is not
    // taken for it: the filter started before it is the latest again.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStopFilter(ulIso, ulSecond, 0));
    uint32_t ulReused = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStartFilter(ulIso, PASS_FILTER, &pass, &pass, nullptr, &ulReused));
    // The check that follows means something only if the pass filter really took over the stopped
    // filter's slot.
    ASSERT_EQ(ulReused, ulSecond);
    expectHandleOf(ulIso, ulFirst, "once the latest filter stopped");
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStopFilter(ulIso, ulFirst, 0));
    expectRefused(ulIso, "once every flow-control filter stopped");
    StartFlowControlFilter(ulIso, 6);
    // Stopping all filters at once is another path than vStopFilter and has to forget the latest
    // filter as well.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vStopAllFilter(ulIso));
    expectRefused(ulIso, "after all filters stopped");
}

TEST_F(DeviceNextGenCanConfigTest, SingleWireRatesAreKeptForTheDeviceAndSentOnRequest)
{
    const uint32_t ulSwCan = Connect(kSwCan);
    // The high-speed, third and normal rates get three different values, so the bytes of a later
    // request show which of them was used.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulSwCan, 0x8010, 83333));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulSwCan, 0x8073, 50000));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulSwCan, 0x01, 40000));
    // Setting the normal rate with 0x01 also sends a request, which must not count for the first
    // case.
    IoControlsSent();
    struct SCase {
        const char* pszName;
        uint32_t ulIoctlID;
        uint32_t ulValue;  // 0x8071's
        std::vector<Bytes> vecRequests;
    };
    // Parameter 0x8071 chooses among the kept rates: 0 sends the third, 50000 or 0xC350, and 1 the
    // high-speed one, 83333 or 0x14585. Value 2 is accepted but sends nothing. SW_CAN_NS sends the
    // normal rate, 40000 or 0x9C40.
    const SCase aCases[] = {
        {"SW_CAN_HS", kSwCanHs, 0, {{0x01, 0x00, 0x01, 0x45, 0x85}}},
        {"SW_CAN_NS", kSwCanNs, 0, {{0x01, 0x00, 0x00, 0x9C, 0x40}}},
        {"0x8071 third rate", SET_CONFIG, 0, {{0x01, 0x00, 0x00, 0xC3, 0x50}}},
        {"0x8071 high-speed rate", SET_CONFIG, 1, {{0x01, 0x00, 0x01, 0x45, 0x85}}},
        {"0x8071 other value", SET_CONFIG, 2, {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Passed on for SET_CONFIG alone; the SW_CAN_HS and SW_CAN_NS cases get a null input.
        SCONFIG stConfig{0x8071, c.ulValue};
        EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulSwCan, c.ulIoctlID,
                                                        c.ulIoctlID == SET_CONFIG ? &stConfig : nullptr, nullptr));
        EXPECT_EQ(IoControlsSent(), c.vecRequests);
    }

    // The rates are the device's, shared with single-wire ISO 15765.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulSwCan));
    const uint32_t ulSwIso = Connect(kSwIso);
    // Replaces the high-speed rate of 83333 set on the CAN connection: SW_CAN_HS now sends 95000,
    // which is 0x17318.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulSwIso, 0x8072, 95000));
    IoControlsSent();
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulSwIso, kSwCanHs, nullptr, nullptr));
    EXPECT_EQ(IoControlsSent(), (std::vector<Bytes>{{0x01, 0x00, 0x01, 0x73, 0x18}}));

    const uint32_t ulCan = Connect(kCan);
    IoControlsSent();
    EXPECT_STATUS(ERR_INVALID_IOCTL_ID, m_pDevice->vIoctl(ulCan, kSwCanHs, nullptr, nullptr));
    EXPECT_EQ(AnySent(), 0u) << "SW_CAN_HS is the single-wire servers' only";
}

// While the adapter logs for the recorder, the mixed format goes out as 2;
// the channel's own setting is kept for when logging ends.
TEST_F(DeviceNextGenCanConfigTest, MixedFormatWhileLoggingGoesOutAsTwoAndKeepsTheChannelsSetting)
{
    // The fixture's device goes first. In the assignment below the new device is opened before the
    // old pointer is released, so without this line both would be open at once.
    m_pDevice.reset();
    uint32_t ulOpen = 0;
    m_pDevice = devicetest::OpenNamedDevice(&m_trace, &m_dataLog, &ulOpen);
    ASSERT_STATUS(STATUS_NOERROR, ulOpen);
    const uint32_t ulIso = Connect(kIso);
    ASSERT_TRUE(m_pDevice->vSetDataLogging(true));
    // Skips what connecting and the start of logging sent.
    IoControlsSent();
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulIso, kMixedFormat, 1));
    EXPECT_EQ(IoControlsSent(), (std::vector<Bytes>{{0x0A, 0x02}}));
    // The state holds the 1 that was asked for, although the adapter was sent 2.
    EXPECT_EQ(m_pDevice->ConnectionState(ulIso).ucMixedFormat, 1u);
    ASSERT_TRUE(m_pDevice->vSetDataLogging(false));
    const std::vector<Bytes> vecAfter = IoControlsSent();
    ASSERT_FALSE(vecAfter.empty());
    // Looks at the last IO_Control, as the end of logging may send others before it.
    EXPECT_EQ(vecAfter.back(), (Bytes{0x0A, 0x01})) << "back to the channel's setting";
}

}  // namespace
