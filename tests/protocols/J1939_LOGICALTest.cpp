// The J1939 logical channel class against the recording fake device: connect
// and the parameters, the message and write checks, the claim table with
// PROTECT_J1939_ADDR and the claim indications, and the receive callback's
// filtering, echoes and data log.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/DataLogFile.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "protocols/J1939_LOGICAL.h"
#include "support/ChannelTestSupport.h"
#include "support/StatusNames.h"

namespace {

using kvxtest::STestMsg;

// The address most tests claim and send from. The second one serves to show that a claim covers
// its own address and no other.
constexpr uint8_t kSource = 0xF9;
constexpr uint8_t kOtherSource = 0x2A;

std::string LastError()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// A J1939 message of the application: priority 6, the PDU format and
// specific, the source, the destination, then nData data bytes.
STestMsg J1939Msg(size_t nData, uint8_t ucSource = kSource, uint8_t ucPS = 0x00, uint8_t ucDest = 0x00,
                  uint32_t ulProtocolID = J1939_LOGICAL_PROTOCOL, uint32_t ulTxFlags = CAN_29BIT_ID)
{
    // The PDU specific byte is at index 2 and the destination at index 4. Both default to 0, which
    // satisfies the rule that they agree; 0x10 against 0x11 breaks it.
    std::vector<uint8_t> vecBytes = {0x18, 0xEA, ucPS, ucSource, ucDest};
    vecBytes.resize(5 + nData, 0x5A);
    return STestMsg(vecBytes, 0, ulProtocolID, ulTxFlags);
}

// A received record as the device hands it to the callback.
STestMsg Received(size_t nData, uint32_t ulRxStatus = CAN_29BIT_ID)
{
    // Received records carry the channel's J1939 id, while messages the application writes carry
    // J1939_LOGICAL_PROTOCOL. The PDU specific byte and the destination are both 0xF9.
    STestMsg msg = J1939Msg(nData, 0x00, 0xF9, 0xF9, J1939RULES_CH1, 0);
    msg.stMsg.ulRxStatus = ulRxStatus;
    return msg;
}

// A claim indication: the address alone.
STestMsg Indication(uint32_t ulBit, uint8_t ucAddress)
{
    return STestMsg({ucAddress}, ulBit, J1939RULES_CH1);
}

// The 9 bytes of PROTECT_J1939_ADDR: the address and the NAME.
struct SProtect {
    std::vector<uint8_t> vecBytes;
    SBYTE_ARRAY stArray{};
    // Only the reported count follows nBytes; the vector keeps its nine bytes. The size cases
    // therefore rely on the count being refused before the bytes are read. The array also points
    // into this object's own vector, so pass it by reference and do not copy it.
    explicit SProtect(uint8_t ucAddress, bool bRelease = false, size_t nBytes = J1939RULES_PROTECT_SIZE)
        : vecBytes{ucAddress, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x80}
    {
        // A NAME of eight zero bytes asks for the release of the address. The address byte itself
        // stays, since it tells which entry to free.
        if (bRelease) {
            std::fill(vecBytes.begin() + 1, vecBytes.end(), 0);
        }
        stArray.ulNumOfBytes = static_cast<uint32_t>(nBytes);
        stArray.pucBytePtr = vecBytes.data();
    }
};

// Adds an open data log to the fake device and the unconnected channel. The helpers hide the ioctl
// structures, so that a test reads as a sequence of claims, indications, writes and reads.
class J1939LogicalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log must be open before the channel is built, because the channel receives a pointer
        // to it.
        ASSERT_TRUE(m_dataLog.Open(m_folder.File("data.csv"), 7, "", 0));
        m_pChannel = std::make_unique<CJ1939_LOGICAL>(&m_device, &g_TraceLog, &m_dataLog);
    }
    void TearDown() override
    {
        m_device.ReleaseAll();
        m_pChannel.reset();
        // This pointer is static and would outlast the test, so it is cleared before the log it
        // may point to is closed and destroyed.
        CProtocolBase::m_pDataLog = nullptr;
        m_dataLog.Close();
    }
    uint32_t Connect(uint32_t ulFlags = CAN_29BIT_ID, uint32_t ulBaudRate = 250000, uint32_t ulProtocolID = CAN)
    {
        RESOURCE_STRUCT stResource = {1, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return m_pChannel->vConnect(ulProtocolID, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    // The structures are copied into one array, but their data pointers still refer to the
    // caller's messages, which must live until the call returns.
    uint32_t Write(std::vector<STestMsg*> vecMsgs)
    {
        std::vector<PASSTHRU_MSG> vecRaw;
        for (STestMsg* pMsg : vecMsgs) {
            vecRaw.push_back(pMsg->stMsg);
        }
        uint32_t ulCount = static_cast<uint32_t>(vecRaw.size());
        return m_pChannel->vWriteMsgs(vecRaw.data(), &ulCount, 0, 0);
    }
    uint32_t WriteOne(STestMsg msg) { return Write({&msg}); }
    // This form takes a prepared request, for tests that change the byte count or pass an output.
    // The other overload builds a well-formed request from an address.
    uint32_t Protect(SProtect& stProtect, void* pOutput = nullptr)
    {
        return m_pChannel->vIoctl(J1939RULES_PROTECT_ADDR, &stProtect.stArray, pOutput);
    }
    uint32_t Protect(uint8_t ucAddress, bool bRelease = false)
    {
        SProtect stProtect(ucAddress, bRelease);
        return Protect(stProtect);
    }
    // Runs the callback on the calling thread. The two threaded tests call it from a second thread
    // to play the receive thread.
    void Deliver(STestMsg msg) { CJ1939Channel::OnJ1939Rx(&msg.stMsg, m_pChannel.get()); }
    // A claim that the adapter took and reported.
    void Claim(uint8_t ucAddress)
    {
        // A failed ASSERT leaves only this helper and not the test that called it, so the test
        // goes on without the claim.
        ASSERT_STATUS(STATUS_NOERROR, Protect(ucAddress));
        Deliver(Indication(J1939RULES_ADDRESS_CLAIMED, ucAddress));
    }
    // The ioctl id is a parameter because this class has two ways to set values, SET_CONFIG and
    // the physical one, and they accept different parameters.
    uint32_t SetOne(uint32_t ulIoctlID, uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig{ulParameter, ulValue};
        SCONFIG_LIST stList{1, &stConfig};
        return m_pChannel->vIoctl(ulIoctlID, &stList, nullptr);
    }
    uint32_t GetOne(uint32_t ulParameter, uint32_t* pulValue)
    {
        // The value is handed back even when the call fails, so the caller must look at the status
        // before using it.
        SCONFIG stConfig{ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList{1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr);
        *pulValue = stConfig.ulValue;
        return ulResult;
    }
    uint32_t PassAll()
    {
        STestMsg mask = J1939Msg(0, 0, 0, 0, J1939RULES_CH1);
        // Zeroing all five bytes gives a mask that compares nothing. The same message serves as
        // the pattern, so the filter passes any identifier.
        std::fill(mask.vecData.begin(), mask.vecData.end(), 0);
        uint32_t ulFilterID = 0;
        return m_pChannel->vStartMsgFilter(PASS_FILTER, &mask.stMsg, &mask.stMsg, nullptr, &ulFilterID);
    }
    // What the application reads: (rx status, size) of each message.
    std::vector<std::pair<uint32_t, uint32_t>> ReadAll()
    {
        std::vector<std::pair<uint32_t, uint32_t>> vecRead;
        // Takes one message at a time until a read fails or returns none, so the queue is empty
        // afterwards and a second call sees only newer messages.
        for (;;) {
            // Large enough for the longest message the channel writes: 1785 data bytes and the 5
            // before them make 1790.
            std::vector<uint8_t> vecBuffer(2000);
            PASSTHRU_MSG stMsg{};
            stMsg.pucDataBuffer = vecBuffer.data();
            stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
            // Set again on each pass because the call uses it both as the number wanted and as the
            // number delivered.
            uint32_t ulCount = 1;
            if (m_pChannel->vReadMsgs(&stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
                return vecRead;
            }
            vecRead.emplace_back(stMsg.ulRxStatus, stMsg.ulDataSize);
        }
    }

    // Members are destroyed in reverse order, so the folder outlasts the log file in it, and the
    // log and the device outlast the channel that points to them.
    CLogTestFolder m_folder;
    CDataLogFile m_dataLog;
    kvxtest::CSetConfigDevice m_device;
    std::vector<uint32_t> m_vecPins{6, 14};
    std::unique_ptr<CJ1939_LOGICAL> m_pChannel;
};

TEST_F(J1939LogicalTest, ConnectRunsAsTheJ1939IdOfItsCanIdAtTwoRates)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulBaudRate;
        uint32_t ulResult;
        uint32_t ulRunsAs;
    };
    // Different ids can end at the same J1939 id: CAN and 0x9000 both run as 0x9700. An id that
    // already is a J1939 one, 0x9704, stays as it is, while 0x9005 has no counterpart and is
    // refused.
    const SCase aCases[] = {
        {CAN, 250000, STATUS_NOERROR, 0x9700},    {0x9000, 500000, STATUS_NOERROR, 0x9700},
        {0x9003, 250000, STATUS_NOERROR, 0x9703}, {0x8004, 250000, STATUS_NOERROR, 0x800C},
        {0x9704, 500000, STATUS_NOERROR, 0x9704}, {CAN, 125000, ERR_INVALID_BAUDRATE, 0},
        {CAN, 1000000, ERR_INVALID_BAUDRATE, 0},  {0x9005, 250000, ERR_INVALID_PROTOCOL_ID, 0},
    };
    for (const SCase& c : aCases) {
        // Each row connects a new channel, so IsConnected below reports this row's result alone.
        m_pChannel = std::make_unique<CJ1939_LOGICAL>(&m_device, &g_TraceLog, &m_dataLog);
        m_device.ClearCalls();
        EXPECT_STATUS(c.ulResult, Connect(CAN_29BIT_ID, c.ulBaudRate, c.ulProtocolID)) << c.ulProtocolID;
        EXPECT_EQ(m_pChannel->IsConnected(), c.ulResult == STATUS_NOERROR) << c.ulProtocolID;
        const auto vecConnects = m_device.CallsOf("vConnectProtocol");
        ASSERT_EQ(vecConnects.size(), c.ulResult == STATUS_NOERROR ? 1u : 0u) << c.ulProtocolID;
        if (!vecConnects.empty()) {
            EXPECT_EQ(vecConnects[0].vecArgs[0], c.ulRunsAs);
            // The channel must report the same id that it passed to the device, not the one the
            // caller connected with.
            EXPECT_EQ(m_pChannel->J1939ProtocolID(), c.ulRunsAs);
        }
    }
}

TEST_F(J1939LogicalTest, ParametersStartAtTheJ1939DefaultsAndKeepTheirLimits)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const std::pair<uint32_t, uint32_t> aDefaults[] = {
        {J1939RULES_PARAM_T1, 750},
        {J1939RULES_PARAM_T2, 1250},
        {J1939RULES_PARAM_T3, 1250},
        {J1939RULES_PARAM_T4, 1050},
        {J1939RULES_PARAM_BRDCST_MIN_DELAY, 50},
        {J1939RULES_PARAM_8050, 0},
    };
    for (const auto& entry : aDefaults) {
        uint32_t ulValue = 0;
        EXPECT_STATUS(STATUS_NOERROR, GetOne(entry.first, &ulValue)) << std::hex << entry.first;
        EXPECT_EQ(ulValue, entry.second) << std::hex << entry.first;
    }
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // The pairs sit on either side of a limit: 0xFFFF is set as T1 but 0x10000 is refused as T2,
    // and 255 passes where 256 does not. Loopback and data rate are refused here whatever their
    // value.
    const SCase aCases[] = {
        {J1939RULES_PARAM_T1, 0xFFFF, STATUS_NOERROR},
        {J1939RULES_PARAM_T2, 0x10000, ERR_INVALID_IOCTL_VALUE},
        {J1939RULES_PARAM_BRDCST_MIN_DELAY, 0, STATUS_NOERROR},
        {J1939RULES_PARAM_8050, 255, STATUS_NOERROR},
        {J1939RULES_PARAM_8050, 256, ERR_INVALID_IOCTL_VALUE},
        {J1939RULES_PARAM_LOOPBACK, 1, ERR_NOT_SUPPORTED},
        {J1939RULES_PARAM_DATA_RATE, 250000, ERR_NOT_SUPPORTED},
    };
    for (const SCase& c : aCases) {
        uint32_t ulBefore = 0;
        // Parameters that GET_CONFIG refuses have no value to compare, so for them only the status
        // and the device's count are checked.
        const bool bKnown = GetOne(c.ulParameter, &ulBefore) == STATUS_NOERROR;
        const size_t nSent = m_device.SetConfigs().size();
        EXPECT_STATUS(c.ulResult, SetOne(SET_CONFIG, c.ulParameter, c.ulValue)) << std::hex << c.ulParameter;
        // Only an accepted value reaches the adapter and stays.
        EXPECT_EQ(m_device.SetConfigs().size(), nSent + (c.ulResult == STATUS_NOERROR ? 1 : 0));
        uint32_t ulAfter = 0;
        if (bKnown) {
            EXPECT_STATUS(STATUS_NOERROR, GetOne(c.ulParameter, &ulAfter));
            // For example, the refused 256 must leave the 255 set by the row before it.
            EXPECT_EQ(ulAfter, c.ulResult == STATUS_NOERROR ? c.ulValue : ulBefore) << std::hex << c.ulParameter;
        }
    }
    // The loopback is the physical channel's: GET_CONFIG does not answer it.
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetOne(J1939RULES_PARAM_LOOPBACK, &ulValue));
    // An empty list and a missing list are told apart: no entries gives ERR_FAILED with a text, a
    // null pointer gives ERR_NULL_PARAMETER.
    SCONFIG_LIST stEmpty{0, nullptr};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, &stEmpty, nullptr));
    EXPECT_EQ(LastError(), "J1939_LOGICAL : Invalid NumOfParams value");
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(GET_CONFIG, nullptr, nullptr));
}

TEST_F(J1939LogicalTest, AdapterRefusalOfAParameterLeavesTheOldValue)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // From here on the fake device answers ioctls with a failure, so a value that is valid in
    // itself is turned down by the adapter.
    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, SetOne(SET_CONFIG, J1939RULES_PARAM_T3, 100));
    uint32_t ulValue = 0;
    EXPECT_STATUS(STATUS_NOERROR, GetOne(J1939RULES_PARAM_T3, &ulValue));
    // The stored value may change only after the adapter accepted the new one. Otherwise
    // GET_CONFIG would report 100 while the adapter still ran with 1250.
    EXPECT_EQ(ulValue, 1250u);
}

TEST_F(J1939LogicalTest, PhysicalSetConfigTakesLoopbackAnd805EAndSkipsTheRest)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The data rate comes first so that the test sees the loop go on after an entry it does not
    // take.
    SCONFIG aConfigs[] = {
        {J1939RULES_PARAM_DATA_RATE, 500000}, {J1939RULES_PARAM_LOOPBACK, 1}, {J1939RULES_PARAM_805E, 3}};
    SCONFIG_LIST stList{3, aConfigs};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(J1939_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG, &stList, nullptr));
    EXPECT_EQ(m_pChannel->GetLoopback(), 1u);
    EXPECT_EQ(m_pChannel->GetParam805E(), 3u);
    // Three entries went in and two reached the device. The data rate was passed over without an
    // error, so the first one sent is the loopback.
    ASSERT_EQ(m_device.SetConfigs().size(), 2u);
    EXPECT_EQ(m_device.SetConfigs()[0].ulParameter, J1939RULES_PARAM_LOOPBACK);
    // The value is checked as well as the parameter: 3 was accepted above, 1 is not.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetOne(J1939_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG, J1939RULES_PARAM_805E, 1));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE,
                  SetOne(J1939_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG, J1939RULES_PARAM_LOOPBACK, 2));
}

TEST_F(J1939LogicalTest, WriteChecksEveryMessageBeforeAnyIsQueued)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // One bad message refuses the whole call: nothing of it reaches the
    // adapter before the next message, which is waited for.
    STestMsg good = J1939Msg(3);
    // The PDU specific byte is 0x10 and the destination 0x11. The bad message is placed second, so
    // a check made while queueing would already have let the first one go.
    STestMsg bad = J1939Msg(3, kSource, 0x10, 0x11);
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write({&good, &bad}));
    STestMsg last = J1939Msg(1);
    uint32_t ulCount = 1;
    // The timeout makes the call wait for the message to go out, so the device's record can be
    // checked right after it. Had the good message been queued, it would have gone out first and
    // the count would be two.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vWriteMsgs(&last.stMsg, &ulCount, 1000, 0));
    const auto vecWrites = m_device.CallsOf("vWriteMsgs");
    ASSERT_EQ(vecWrites.size(), 1u);
    EXPECT_EQ(vecWrites[0].vecMsgs[0].vecData, last.vecData);

    struct SCase {
        const char* pszName;
        STestMsg msg;
        uint32_t ulResult;
    };
    STestMsg shortMsg = J1939Msg(0);
    // Only the declared size is cut to 4; the buffer still holds five bytes. Four bytes are an
    // identifier without the destination.
    shortMsg.stMsg.ulDataSize = 4;
    // Nothing is claimed in this test, so 8 data bytes pass and 9 need a claim. The largest
    // message has 1785 data bytes, one less than the refused row. TxFlags 0x140 contains the
    // 29-bit flag and is still refused for the extra bit.
    const SCase aCases[] = {
        {"identifier and destination only", J1939Msg(0), STATUS_NOERROR},
        {"8 data bytes from an unclaimed source", J1939Msg(8), STATUS_NOERROR},
        {"9 data bytes from an unclaimed source", J1939Msg(9), ERR_ADDRESS_NOT_CLAIMED},
        {"4 bytes", shortMsg, ERR_INVALID_MSG},
        {"1786 data bytes", J1939Msg(1786), ERR_INVALID_MSG},
        {"TxFlags 0", J1939Msg(3, kSource, 0, 0, J1939_LOGICAL_PROTOCOL, 0), ERR_INVALID_MSG},
        {"TxFlags with padding", J1939Msg(3, kSource, 0, 0, J1939_LOGICAL_PROTOCOL, 0x140), ERR_INVALID_MSG},
        {"the CAN protocol id", J1939Msg(3, kSource, 0, 0, CAN), ERR_MSG_PROTOCOL_ID},
        {"the J1939 id of the channel", J1939Msg(3, kSource, 0, 0, J1939RULES_CH1), ERR_MSG_PROTOCOL_ID},
        {"destination differs from PDU specific", J1939Msg(3, kSource, 0x10, 0x11), ERR_MSG_PROTOCOL_ID},
        {"destination equals PDU specific", J1939Msg(3, kSource, 0x10, 0x10), STATUS_NOERROR},
    };
    for (const SCase& c : aCases) {
        EXPECT_STATUS(c.ulResult, WriteOne(c.msg)) << c.pszName;
    }
}

TEST_F(J1939LogicalTest, ElevenBitChannelRefusesEveryMessageAndReceivedMessage)
{
    // Flags 0 open the channel for 11-bit identifiers only, while the message and the record below
    // are 29-bit.
    ASSERT_STATUS(STATUS_NOERROR, Connect(0));
    EXPECT_STATUS(ERR_INVALID_MSG, WriteOne(J1939Msg(3)));
    // The same record is tested against both channels, so the different answers come from the
    // connect flags alone.
    STestMsg rx = Received(3);
    EXPECT_FALSE(m_pChannel->IsMsgValidRx(&rx.stMsg));
    m_pChannel = std::make_unique<CJ1939_LOGICAL>(&m_device, &g_TraceLog, &m_dataLog);
    ASSERT_STATUS(STATUS_NOERROR, Connect(J1939RULES_CAN_ID_BOTH));
    EXPECT_STATUS(STATUS_NOERROR, WriteOne(J1939Msg(3)));
    EXPECT_TRUE(m_pChannel->IsMsgValidRx(&rx.stMsg));
}

// The adapter's acceptance of a claim is not the claim: the address is the
// channel's only once the claimed indication came.
TEST_F(J1939LogicalTest, LongMessageNeedsTheClaimedIndicationNotOnlyTheAcceptedRequest)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The request now holds the table's entry, but in a pending state that does not yet allow long
    // messages.
    ASSERT_STATUS(STATUS_NOERROR, Protect(kSource));
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, WriteOne(J1939Msg(9)));
    // A claimed indication of another address changes nothing.
    Deliver(Indication(J1939RULES_ADDRESS_CLAIMED, kOtherSource));
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, WriteOne(J1939Msg(9)));
    Deliver(Indication(J1939RULES_ADDRESS_CLAIMED, kSource));
    EXPECT_STATUS(STATUS_NOERROR, WriteOne(J1939Msg(9)));
    // 1785 data bytes is the upper limit. The write test above shows 1786 refused.
    EXPECT_STATUS(STATUS_NOERROR, WriteOne(J1939Msg(1785)));
    // A claimed first source does not let an unclaimed second one pass.
    STestMsg claimed = J1939Msg(20);
    // The unclaimed source comes second, so checking only the first message of the call would let
    // it through.
    STestMsg unclaimed = J1939Msg(20, kOtherSource);
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, Write({&claimed, &unclaimed}));
}

TEST_F(J1939LogicalTest, ProtectRefusesBadRequestsBeforeTheAdapterSeesThem)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        const char* pszName;
        uint8_t ucAddress;
        size_t nBytes;
        uint32_t ulResult;
    };
    // A request must be exactly nine bytes, so one less and one more are both refused. 0xFE and
    // 0xFF cannot be claimed, and these rows have the right size so that only the address is at
    // fault.
    const SCase aCases[] = {
        {"8 bytes", kSource, 8, ERR_INVALID_IOCTL_VALUE},
        {"10 bytes", kSource, 10, ERR_INVALID_IOCTL_VALUE},
        {"null address", 0xFE, J1939RULES_PROTECT_SIZE, ERR_INVALID_IOCTL_VALUE},
        {"global address", 0xFF, J1939RULES_PROTECT_SIZE, ERR_INVALID_IOCTL_VALUE},
    };
    // Drops what the connect recorded, so that the count at the end covers only the refused
    // requests.
    m_device.ClearCalls();
    for (const SCase& c : aCases) {
        SProtect stProtect(c.ucAddress, false, c.nBytes);
        EXPECT_STATUS(c.ulResult, Protect(stProtect)) << c.pszName;
    }
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(J1939RULES_PROTECT_ADDR, nullptr, nullptr));
    SProtect stProtect(kSource);
    uint32_t ulOutput = 0;
    // The request itself is valid, which leaves the output pointer as the only reason for the
    // refusal.
    EXPECT_STATUS(ERR_NULL_REQUIRED, Protect(stProtect, &ulOutput));
    EXPECT_EQ(LastError(), "pOutput must be NULL");
    EXPECT_EQ(m_device.CountOf("vIoctl"), 0u);
}

// Follows the single entry through pending, claimed, released, claimed by another address and
// lost, with a write or a new request at each stage to show who holds it.
TEST_F(J1939LogicalTest, OneEntryTableHoldsOneClaimUntilReleasedOrLost)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, Protect(kSource));
    // Pending or claimed, the entry is taken.
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Protect(kOtherSource));
    Deliver(Indication(J1939RULES_ADDRESS_CLAIMED, kSource));
    // The holder cannot claim its own address again either. It has to release it first.
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Protect(kSource));
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Protect(kOtherSource));
    // Release, then a claim of another address.
    ASSERT_STATUS(STATUS_NOERROR, Protect(kSource, true));
    // A release takes effect when the request succeeds. No indication is delivered between it and
    // this write.
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, WriteOne(J1939Msg(9)));
    Claim(kOtherSource);
    EXPECT_STATUS(STATUS_NOERROR, WriteOne(J1939Msg(9, kOtherSource)));
    // Lost: the entry is free again and the indication reaches the application.
    Deliver(Indication(J1939RULES_ADDRESS_LOST, kOtherSource));
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, WriteOne(J1939Msg(9, kOtherSource)));
    const auto vecRead = ReadAll();
    // The queue holds two claimed indications, one for each address, and the lost one. The release
    // added none, which is why the lost record is at index 2.
    ASSERT_EQ(vecRead.size(), 3u);
    EXPECT_EQ(vecRead[2].first, static_cast<uint32_t>(J1939RULES_ADDRESS_LOST));
    EXPECT_STATUS(STATUS_NOERROR, Protect(kSource));
}

TEST_F(J1939LogicalTest, RefusedClaimLeavesTheEntryFree)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The request passes the channel's own checks and fails only at the adapter, after which the
    // entry must not stay pending.
    m_device.SetResult("vIoctl", ERR_TIMEOUT);
    EXPECT_STATUS(ERR_TIMEOUT, Protect(kSource));
    // A late claimed indication does not claim for a refused request.
    Deliver(Indication(J1939RULES_ADDRESS_CLAIMED, kSource));
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, WriteOne(J1939Msg(9)));
    // The fake device must accept again, or the next request would fail for the same reason and
    // say nothing about the entry.
    m_device.SetResult("vIoctl", STATUS_NOERROR);
    EXPECT_STATUS(STATUS_NOERROR, Protect(kOtherSource));
}

TEST_F(J1939LogicalTest, ClaimIndicationsAreQueuedWithoutFiltersAndTrafficOnlyThroughThem)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // No claim was requested, and the indication is still queued: passing it on to the application
    // does not depend on the claim table.
    Deliver(Indication(J1939RULES_ADDRESS_CLAIMED, kSource));
    Deliver(Received(3));
    auto vecRead = ReadAll();
    // Without a filter the ordinary record is dropped, so only the indication is left.
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0], std::make_pair(static_cast<uint32_t>(J1939RULES_ADDRESS_CLAIMED), 1u));

    ASSERT_STATUS(STATUS_NOERROR, PassAll());
    Deliver(Received(3));
    Deliver(Received(3, 0));  // an 11-bit record on a 29-bit channel
    Deliver(Received(20));
    vecRead = ReadAll();
    // Three records were delivered under the pass filter and two arrived. The 11-bit one fails the
    // width check before any filter could let it in.
    ASSERT_EQ(vecRead.size(), 2u);
    // 20 data bytes and the 5 before them.
    EXPECT_EQ(vecRead[1].second, 25u);

    // Clearing the filters returns the channel to its first state, in which ordinary traffic is
    // not queued.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
    Deliver(Received(3));
    EXPECT_TRUE(ReadAll().empty());
}

TEST_F(J1939LogicalTest, EchoesAreQueuedOnlyWithLoopback)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, PassAll());
    // The pass filter would accept this record, so only the missing loopback can be what keeps it
    // out.
    Deliver(Received(3, CAN_29BIT_ID | TX_MSG_TYPE));
    EXPECT_TRUE(ReadAll().empty());
    // The loopback has to be set through the physical ioctl, since SET_CONFIG refuses it on this
    // class.
    ASSERT_STATUS(STATUS_NOERROR, SetOne(J1939_LOGICAL_IOCTL_PHYSICAL_SET_CONFIG, J1939RULES_PARAM_LOOPBACK, 1));
    STestMsg echo = Received(3, CAN_29BIT_ID | TX_MSG_TYPE);
    // Starts at 0 so that the check at the end proves the channel filled the index in and did not
    // just pass on the device's value.
    echo.stMsg.ulExtraDataIndex = 0;
    Deliver(echo);
    // ReadAll returns only the status and the size, so the message is read directly to see its
    // extra data index.
    std::vector<uint8_t> vecBuffer(64);
    PASSTHRU_MSG stMsg{};
    stMsg.pucDataBuffer = vecBuffer.data();
    stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vReadMsgs(&stMsg, &ulCount, 0));
    ASSERT_EQ(ulCount, 1u);
    EXPECT_EQ(stMsg.ulExtraDataIndex, stMsg.ulDataSize);
}

TEST_F(J1939LogicalTest, DataLogNamesTransportMessagesJ1939AndSkipsIndications)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The log is reached through the static pointer, which TearDown clears again.
    CProtocolBase::m_pDataLog = &m_dataLog;
    Deliver(Received(3));
    // 12 data bytes do not fit in one CAN frame, so this record is logged under the other protocol
    // name.
    Deliver(Received(12));
    Deliver(Indication(J1939RULES_ADDRESS_CLAIMED, kSource));
    // Closing comes first so that the lines are in the file before it is read back.
    m_dataLog.Close();
    const auto vecLines = kvxtest::ReadDataLogLines(m_folder.File("data.csv"));
    // Three records were delivered. The indication leaves no line.
    ASSERT_EQ(vecLines.size(), 2u);
    EXPECT_EQ(vecLines[0][0], "Channel 1");
    EXPECT_EQ(vecLines[0][1], "DWCAN");
    // The identifier column holds the first four bytes. For a short record the data column then
    // starts after the destination, so F9 does not appear in it.
    EXPECT_EQ(vecLines[0][4], "18 EA F9 00");
    EXPECT_EQ(vecLines[0][5], "5A 5A 5A");
    EXPECT_EQ(vecLines[1][1], "J1939");
    // From the destination on.
    EXPECT_EQ(vecLines[1][5].substr(0, 6), "F9 5A ");
}

TEST_F(J1939LogicalTest, PeriodicMessagesAreSingleFramesWithTheRightDestination)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        const char* pszName;
        STestMsg msg;
        uint32_t ulResult;
    };
    // 7 data bytes make 12 in all and fit a single frame; 9 make 14 and do not. A plain write of 9
    // would ask for a claim, but a periodic message that long is refused as invalid whether the
    // source is claimed or not.
    const SCase aCases[] = {
        {"12 bytes", J1939Msg(7), STATUS_NOERROR},
        {"14 bytes", J1939Msg(9), ERR_INVALID_MSG},
        {"destination differs", J1939Msg(3, kSource, 0x10, 0x11), ERR_MSG_PROTOCOL_ID},
        {"CAN id", J1939Msg(3, kSource, 0, 0, CAN), ERR_MSG_PROTOCOL_ID},
    };
    for (const SCase& c : aCases) {
        STestMsg msg(c.msg);
        uint32_t ulMsgID = 0;
        EXPECT_STATUS(c.ulResult, m_pChannel->vStartPeriodicMsg(&msg.stMsg, &ulMsgID, 100, 1)) << c.pszName;
    }
}

TEST_F(J1939LogicalTest, FilterRulesAndTheFlowControlType)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // This message is valid for a filter, so in the calls below it fills the place that is not
    // being tested.
    STestMsg mask = J1939Msg(0, 0, 0, 0, J1939RULES_CH1);
    STestMsg wrongId = J1939Msg(0, 0, 0, 0, J1939_LOGICAL_PROTOCOL);
    STestMsg elevenBit = J1939Msg(0, 0, 0, 0, J1939RULES_CH1, 0);
    uint32_t ulFilterID = 0;
    EXPECT_STATUS(ERR_INVALID_FILTER_ID,
                  m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, &mask.stMsg, &mask.stMsg, nullptr, &ulFilterID));
    EXPECT_EQ(LastError(), "J1939_LOGICAL : Invalid FilterType value");
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID,
                  m_pChannel->vStartMsgFilter(PASS_FILTER, &wrongId.stMsg, &mask.stMsg, nullptr, &ulFilterID));
    // The wrong width is in the pattern, while the wrong id above was in the mask, so both
    // messages are shown to be checked.
    EXPECT_STATUS(ERR_INVALID_MSG,
                  m_pChannel->vStartMsgFilter(PASS_FILTER, &mask.stMsg, &elevenBit.stMsg, nullptr, &ulFilterID));
    // A block filter is accepted with the same messages that the flow control type was refused
    // for.
    EXPECT_STATUS(STATUS_NOERROR,
                  m_pChannel->vStartMsgFilter(BLOCK_FILTER, &mask.stMsg, &mask.stMsg, nullptr, &ulFilterID));
}

// The receive thread frees and confirms entries while the application claims
// and releases; the table's lock keeps both sides whole (run under the
// sanitizers).
TEST_F(J1939LogicalTest, ClaimTableStaysWholeUnderIndicationsFromTheReceiveThread)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    std::atomic<bool> bStop{false};
    // Alternates claimed and lost for the address the main thread is working on, so that both
    // sides keep reaching for the same entry.
    std::thread receiver([&] {
        uint32_t i = 0;
        while (!bStop.load()) {
            Deliver(Indication((i++ % 2) == 0 ? J1939RULES_ADDRESS_CLAIMED : J1939RULES_ADDRESS_LOST, kSource));
        }
    });
    // Even passes claim and odd ones release.
    for (int i = 0; i < 2000; ++i) {
        const uint32_t ulResult = Protect(kSource, (i % 2) != 0);
        // Either status is right for a claim, depending on whether the entry was still held at
        // that moment. Any other status means the table was disturbed.
        EXPECT_TRUE(ulResult == STATUS_NOERROR || ulResult == ERR_EXCEEDED_LIMIT) << kvxtest::J2534StatusText(ulResult);
    }
    bStop = true;
    // The receiver must have ended before the last checks, because a late indication could still
    // change the entry, and before the channel it uses is destroyed.
    receiver.join();
    // Whatever the interleaving, a release leaves the table free.
    ASSERT_STATUS(STATUS_NOERROR, Protect(kSource, true));
    // Succeeds only if the single entry is really free, since a leftover pending or claimed entry
    // would give ERR_EXCEEDED_LIMIT.
    EXPECT_STATUS(STATUS_NOERROR, Protect(kOtherSource));
}

// The filter table goes and the channel disconnects while the receive
// thread delivers: the callback never reaches a freed table (run under the
// sanitizers).
TEST_F(J1939LogicalTest, TablesGoWhileTheReceiveThreadDelivers)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    std::atomic<bool> bStop{false};
    // Delivers both kinds of record, so the callback goes through the filter table for traffic and
    // through the claim table for the lost address.
    std::thread receiver([&] {
        while (!bStop.load()) {
            Deliver(Received(3));
            Deliver(Indication(J1939RULES_ADDRESS_LOST, kSource));
        }
    });
    // Each pass creates a filter and removes it again, which gives the callback many chances to
    // meet a table that is just going away.
    for (int i = 0; i < 200; ++i) {
        ASSERT_STATUS(STATUS_NOERROR, PassAll());
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
    }
    // The receiver is still running on purpose. Joining it first would leave the disconnect
    // untested against a callback in progress.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    bStop = true;
    // After the join no callback can be running, so the state can be checked and TearDown can
    // destroy the channel.
    receiver.join();
    EXPECT_FALSE(m_pChannel->IsConnected());
}

}  // namespace
