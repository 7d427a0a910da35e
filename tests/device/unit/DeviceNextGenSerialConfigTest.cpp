// The configuration of the serial-line servers against the simulated
// adapter: the IO_Control bytes of each SET_CONFIG parameter, the K-line
// timing record, the K-line initialisations with the simulator's K-line
// node, the J1850 PWM functional-address table, the GM UART and
// multi-purpose ioctls, and what the device keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "common/J2534Defs.h"
#include "device/DeviceNextGen.h"
#include "j2534/LastError.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;
using devicetest::LastError;
using fwreq::kIoControl;
using kvxsim::SRequest;

// The request numbers below are what Sent and AnswerWith match against SRequest::ucCommand. They
// differ from the FIVE_BAUD_INIT and FAST_INIT ioctl ids that the tests hand to vIoctl to cause
// those requests.
constexpr uint8_t kFiveBaudInit = 23;
constexpr uint8_t kFastInit = 25;
constexpr uint8_t kUebFiveBaudInit = 17;
// Ioctl ids passed to vIoctl, not request numbers: on the wire each becomes a sub-command byte
// inside an IO_Control request. Which ones a connection takes depends on its protocol, and the
// wrong pairing answers ERR_INVALID_IOCTL_ID.
constexpr uint32_t kSetPollResponse = 0x8002;
constexpr uint32_t kBecomeMaster = 0x8003;
constexpr uint32_t kLedMessage = 0x10201;
constexpr uint8_t kMultiPurposeIoControl = 7;

// The arguments of one connect, together with the request number under which that server's
// IO_Control must be looked for. Connect itself reads only the first two members; ucIoControl is
// for the caller's Sent.
struct SConnectArgs {
    uint32_t ulProtocolID;
    uint32_t ulRate;
    uint8_t ucIoControl = kIoControl;  // the server's IO_Control request
};

const SConnectArgs kVpw{1, 10416};
const SConnectArgs kPwm{2, 41666};
const SConnectArgs kIso9141{3, 10400};
const SConnectArgs kIso14230{4, 10400};
const SConnectArgs kSci{7, 7812};
// This server numbers its IO_Control 13, so Sent() with its default command would find nothing for
// it and the test has to pass ucIoControl along.
const SConnectArgs kJ2818{0x9600, 10400, 13};
const SConnectArgs kDiagH{0x9680, 9600};
const SConnectArgs kJ1708{0x9780, 9600};
const SConnectArgs kGmUart{0x9580, 8192};

// The 25-byte K-line timing record of the connect values, with W4 (50)
// sent as 45; Put sets one value's place.
Bytes KLineRecord()
{
    // The sub-command 0x02 is followed by twelve 16-bit values, high byte first, which makes 1 + 2
    // * 12 = 25 bytes. In order they are 40, 110, 10, 300, 300, 20, 20, 45, 300, 300, 25 and 50,
    // and their positions 0 to 11 are the places that Put takes.
    return {0x02, 0x00, 0x28, 0x00, 0x6E, 0x00, 0x0A, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x14,
            0x00, 0x14, 0x00, 0x2D, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x19, 0x00, 0x32};
}
// The record is taken by value, so the result is a changed copy and calls can be nested to change
// several places. For a K-line record nPlace must be 0 to 11; at() throws beyond the end.
Bytes Put(Bytes vRecord, size_t nPlace, uint16_t usValue)
{
    // The 1 skips the sub-command byte. Place 7 lands in bytes 15 and 16, so putting 400 (0x0190)
    // into place 3 writes 0x01 to byte 7 and 0x90 to byte 8.
    vRecord.at(1 + 2 * nPlace) = static_cast<uint8_t>(usValue >> 8);
    vRecord.at(2 + 2 * nPlace) = static_cast<uint8_t>(usValue);
    return vRecord;
}

// A message of the protocol over the bytes of vecData.
PASSTHRU_MSG Msg(uint32_t ulProtocolID, Bytes& vecData)
{
    // The message points into vecData and does not copy it, so the vector must outlive the message
    // and must not be reallocated. Changing a byte of the vector afterwards changes the message
    // too, which the fast initialisation test uses.
    PASSTHRU_MSG msg{};
    msg.ulProtocolID = ulProtocolID;
    msg.ulDataSize = static_cast<uint32_t>(vecData.size());
    msg.pucDataBuffer = vecData.data();
    return msg;
}

// The messages that the device hands to a connection's receive callback.
struct SRxLog {
    // Guards vecMessages, because the receive callback can append while the test is polling for
    // messages.
    std::mutex mutex;
    std::vector<std::pair<uint32_t, Bytes>> vecMessages;  // status, data
};

// Matches the device's receive callback signature, but pChannel is not a channel here: the connect
// call passes the address of an SRxLog as the callback's context, and this casts it back. It must
// only be registered together with such a pointer.
void OnRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    SRxLog* pLog = reinterpret_cast<SRxLog*>(pChannel);
    std::lock_guard<std::mutex> lock(pLog->mutex);
    // Status and bytes are copied into the log, so the checks made later do not depend on pMsg or
    // its buffer.
    pLog->vecMessages.emplace_back(pMsg->ulRxStatus,
                                   Bytes(pMsg->pucDataBuffer, pMsg->pucDataBuffer + pMsg->ulDataSize));
}

class DeviceNextGenSerialConfigTest : public devicetest::COpenDeviceTest {
protected:
    void SetUp() override
    {
        COpenDeviceTest::SetUp();
        // The base fixture has to be set up first. The nodes added here are what answers the
        // initialisations and requests on the K-line when no request hook takes them.
        m_sim.SetSerialNodes();
    }

    // Opens a connection with flags 0 and no receive callback. A failed connect is reported but
    // does not stop the test, and the index returned is then normally still 0, so a caller that
    // cannot go on must check it.
    uint32_t Connect(const SConnectArgs& args)
    {
        uint32_t ulIndex = 0;
        EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vConnectProtocol(args.ulProtocolID, 0, args.ulRate, 1, 0, nullptr,
                                                                  nullptr, nullptr, &ulIndex, nullptr))
            << std::hex << args.ulProtocolID << " " << LastError();
        return ulIndex;
    }
    uint32_t SetConfig(uint32_t ulIndex, uint32_t ulParameter, uint32_t ulValue)
    {
        // The ioctl input is a single parameter and value pair, not a list of them, so each call
        // sets exactly one parameter and its status belongs to that parameter alone.
        SCONFIG stConfig{ulParameter, ulValue};
        return m_pDevice->vIoctl(ulIndex, SET_CONFIG, &stConfig, nullptr);
    }
    // The requests of one command sent since the last call.
    std::vector<Bytes> Sent(uint8_t ucCommand = kIoControl)
    {
        std::vector<Bytes> vecSent;
        const std::vector<SRequest> vecRequests = m_sim.Requests();
        for (const SRequest& request : vecRequests) {
            // m_nSeen is the lowest request number not yet looked at, so requests that an earlier
            // call went past are left out even if their command matches.
            if (request.nIndex >= m_nSeen && request.ucCommand == ucCommand) {
                vecSent.push_back(request.vData);
            }
        }
        // The mark moves past the newest request of any command, not just the one asked for. If
        // the last request is number 11, the mark becomes 12, and earlier requests of other
        // commands can no longer be fetched. A bare Sent() therefore serves to discard everything
        // up to now, such as the requests of a connect.
        m_nSeen = vecRequests.empty() ? m_nSeen : vecRequests.back().nIndex + 1;
        return vecSent;
    }
    // Answers every request of that command with the data given.
    void AnswerWith(uint8_t ucCommand, const Bytes& vecData)
    {
        // The command and data are captured by value because the hook outlives this call. It stays
        // in force until SetRequestHook is called again; returning false leaves the other commands
        // to the simulator's own handling.
        m_sim.SetRequestHook([ucCommand, vecData](const SRequest& request, kvxsim::SReply& reply) {
            if (request.ucCommand != ucCommand) {
                return false;
            }
            reply.vData = vecData;
            return true;
        });
    }

    // Counted in the simulator's request numbers, not as a count of requests returned.
    size_t m_nSeen = 0;
};

}  // namespace

// Each parameter is one IO_Control of the connection's server, or none.
TEST_F(DeviceNextGenSerialConfigTest, EachParameterReachesItsServerAsItsRequestBytes)
{
    // One parameter setting and the IO_Control data it must cause. The first byte of the data is
    // the server's sub-command, and it differs between servers: loopback is 0x02 on VPW, 0x04 on
    // ISO 14230 and 0x03 on SCI.
    struct SCase {
        const char* pszName;
        const SConnectArgs& args;
        uint32_t ulParameter;
        uint32_t ulValue;
        std::vector<Bytes> vecRequests;  // empty: taken without a request
    };
    // Rates go as four bytes, high byte first: 41666 is 0x0000A2C2. A single timing value sends
    // its whole record, with the other places at their connect values. For W4, 29 goes unchanged
    // while 30 goes as 25 and 50 as 45, so the two cases at 29 and 30 pin the point where the 5
    // starts to be taken off. TWUP 0x10032 is cut to 0x0032, which is 50 and so equals the connect
    // value.
    const SCase aCases[] = {
        {"VPW DATA_RATE", kVpw, 0x01, 41666, {{0x01, 0x00, 0x00, 0xA2, 0xC2}}},
        {"VPW loopback", kVpw, 0x31, 1, {{0x02, 0x01}}},
        {"PWM NODE_ADDRESS", kPwm, 0x04, 0xF1, {{0x03, 0xF1}}},
        {"PWM NETWORK_LINE", kPwm, 0x05, 2, {}},
        {"ISO 9141 DATA_RATE", kIso9141, 0x01, 10400, {{0x01, 0x00, 0x00, 0x28, 0xA0}}},
        {"ISO 9141 W4 50 goes as 45", kIso9141, 0x11, 50, {KLineRecord()}},
        {"ISO 9141 W4 29 goes unchanged", kIso9141, 0x11, 29, {Put(KLineRecord(), 7, 29)}},
        {"ISO 9141 W4 30 goes as 25", kIso9141, 0x11, 30, {Put(KLineRecord(), 7, 25)}},
        {"ISO 14230 P1_MAX", kIso14230, 0x07, 20, {Put(KLineRecord(), 0, 20)}},
        {"ISO 9141 W0", kIso9141, 0x19, 400, {Put(KLineRecord(), 3, 400)}},
        {"ISO 14230 W5", kIso14230, 0x12, 500, {Put(KLineRecord(), 8, 500)}},
        {"ISO 14230 TWUP low 16 bits", kIso14230, 0x15, 0x10032, {Put(KLineRecord(), 11, 0x0032)}},
        {"W5 on ISO 9141", kIso9141, 0x12, 500, {}},
        {"W0 on ISO 14230", kIso14230, 0x19, 400, {}},
        {"ISO 14230 PARITY", kIso14230, 0x16, 2, {{0x06, 0x02, 0x00}}},
        {"ISO 14230 DATA_BITS", kIso14230, 0x20, 1, {{0x06, 0x00, 0x01}}},
        {"ISO 14230 FIVE_BAUD_MOD", kIso14230, 0x21, 3, {{0x07, 0x03}}},
        {"ISO 14230 loopback", kIso14230, 0x31, 1, {{0x04, 0x01}}},
        {"ISO 14230 P2_MAX stays in the channel", kIso14230, 0x08, 100, {}},
        {"J2818 DATA_RATE", kJ2818, 0x01, 9600, {{0x01, 0x00, 0x00, 0x25, 0x80}}},
        {"J2818 0x802A", kJ2818, 0x802A, 300, {{0x02, 0x00, 0x0A, 0x00, 0x28, 0x01, 0x2C, 0x00, 0xC8, 0x00, 0x01,
                                                0x03, 0xE8, 0x00, 0xC8, 0x00, 0x01, 0x00, 0x28, 0x00, 0x01}}},
        {"SCI loopback", kSci, 0x31, 1, {{0x03, 0x01}}},
        {"SCI T3_MAX", kSci, 0x24, 60, {{0x02, 0x00, 0x14, 0x00, 0x64, 0x00, 0x3C, 0x00, 0x14, 0x00, 0x64}}},
        {"DIAG H P4_MIN", kDiagH, 0x0C, 12, {{0x02, 0x00, 0x28, 0x00, 0x6E, 0x00, 0x0C}}},
        {"DIAG H loopback", kDiagH, 0x31, 1, {{0x03, 0x01}}},
        {"J1708 DATA_RATE", kJ1708, 0x01, 9600, {{0x01, 0x00, 0x00, 0x25, 0x80}}},
        {"J1708 loopback", kJ1708, 0x31, 0, {{0x02, 0x00}}},
        {"GM UART DATA_RATE", kGmUart, 0x01, 8192, {{0x01, 0x00, 0x00, 0x20, 0x00}}},
        {"GM UART loopback uses the bus-master sub-command", kGmUart, 0x31, 1, {{0x03, 0x01}}},
    };
    // Each case gets its own connection, because a timing parameter changes the record that later
    // ones send. Sharing one would let the values of one case show up in the expected bytes of the
    // next.
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const uint32_t ulIndex = Connect(c.args);
        ASSERT_NE(ulIndex, 0u);
        // Drops the requests of the connect, so that the comparison below sees only what SetConfig
        // sent.
        Sent();
        EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, c.ulParameter, c.ulValue)) << LastError();
        // The whole list is compared, so an extra request fails the case, and an empty expected
        // list proves that the parameter was accepted without any IO_Control being sent.
        EXPECT_EQ(Sent(c.args.ucIoControl), c.vecRequests);
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
    }
}

// The records keep what the adapter took: a later timing parameter sends the
// earlier values, a refused one leaves them, and a new connect starts again
// from the connect values. PARITY keeps the data bits sent before.
TEST_F(DeviceNextGenSerialConfigTest, RecordsKeepWhatTheAdapterTook)
{
    // Two accepted values come first, P1_MAX 20 for place 0 of the timing record and DATA_BITS 1
    // for the last byte of the 0x06 request. They are what the later requests must still carry.
    uint32_t ulIndex = Connect(kIso14230);
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x07, 20));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x20, 1));
    m_sim.SetRequestHook([](const SRequest& request, kvxsim::SReply& reply) {
        if (request.ucCommand != kIoControl) {
            return false;
        }
        // A reply with command 0xFF is a refusal; its data names the refused request and a reason
        // code. Only IO_Control is refused, and the device must report it as ERR_FAILED.
        reply.ucCommand = 0xFF;  // refused
        reply.vData = {kIoControl, 2};
        return true;
    });
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulIndex, 0x11, 40)) << "a refused W4";
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulIndex, 0x20, 0));
    m_sim.SetRequestHook(nullptr);
    // Clears away both the accepted and the refused requests. The two settings that follow then
    // show the kept state: place 0 is 20, place 1 is the new 100, place 7 is still 45 and not
    // derived from the refused 40, and the PARITY request ends in 0x01 and not the refused 0.
    Sent();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x0A, 100));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x16, 2));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Put(Put(KLineRecord(), 0, 20), 1, 100), {0x06, 0x02, 0x01}}))
        << "P1_MAX 20 and DATA_BITS 1 kept, W4 50 still";
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));

    ulIndex = Connect(kIso9141);
    Sent();
    // 50 is already the connect value of this place, so the request must equal the untouched
    // record. A P1_MAX of 20 left over from the first connection would show in place 0, where 40
    // is expected, and old data bits would show in the last byte of the PARITY request.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x15, 50));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulIndex, 0x16, 1));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{KLineRecord(), {0x06, 0x01, 0x00}})) << "the connect values again";
}

// FIVE_BAUD_INIT sends the input bytes and gives back the key bytes, as
// many as the output holds; nothing answering is a failed ioctl.
TEST_F(DeviceNextGenSerialConfigTest, FiveBaudInitGivesTheKeyBytes)
{
    const uint32_t ulIndex = Connect(kIso9141);
    uint8_t aucAddress[1] = {0x33};
    SBYTE_ARRAY stInput{1, aucAddress};
    // The 0xAA filler shows how far the output is written: the node gives two key bytes, so the
    // last two must stay 0xAA while the count drops from 4 to 2.
    uint8_t aucKeys[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    SBYTE_ARRAY stOutput{4, aucKeys};
    Sent(kFiveBaudInit);
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, FIVE_BAUD_INIT, &stInput, &stOutput)) << LastError();
    EXPECT_EQ(Sent(kFiveBaudInit), (std::vector<Bytes>{{0x33}}));
    EXPECT_EQ(stOutput.ulNumOfBytes, 2u);
    EXPECT_EQ(Bytes(aucKeys, aucKeys + 4), (Bytes{0x08, 0x08, 0xAA, 0xAA}));

    uint8_t aucOne[1] = {0};
    SBYTE_ARRAY stShort{1, aucOne};
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, FIVE_BAUD_INIT, &stInput, &stShort));
    EXPECT_EQ(stShort.ulNumOfBytes, 1u) << "cut to the output's size";
    EXPECT_EQ(aucOne[0], 0x08);

    aucAddress[0] = 0x45;  // no node has it
    // The first call lowered the count to 2. It is set back to 4 so that the check after the
    // failure can tell an untouched count from a rewritten one, and the J2818 call below again has
    // room for its keys.
    stOutput.ulNumOfBytes = 4;
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vIoctl(ulIndex, FIVE_BAUD_INIT, &stInput, &stOutput));
    EXPECT_EQ(stOutput.ulNumOfBytes, 4u) << "no output on failure";

    // The J2818 server's own request number.
    const uint32_t ulUeb = Connect(kJ2818);
    aucAddress[0] = 0x33;
    // The key bytes are scripted for request 17 only. Since they differ from the 0x08 0x08 of the
    // K-line node, finding them in the output shows that the device used this server's request
    // number.
    AnswerWith(kUebFiveBaudInit, {0x94, 0x94});
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulUeb, FIVE_BAUD_INIT, &stInput, &stOutput));
    EXPECT_EQ(Bytes(aucKeys, aucKeys + 2), (Bytes{0x94, 0x94}));
    EXPECT_STATUS(ERR_INVALID_IOCTL_ID, m_pDevice->vIoctl(Connect(kVpw), FIVE_BAUD_INIT, &stInput, &stOutput));
}

// FAST_INIT sends the message data and fills the output from the answer:
// the time stamp, then the bytes; a short output buffer keeps what fits and
// answers ERR_BUFFER_TOO_SMALL; an answer without its time stamp is refused.
TEST_F(DeviceNextGenSerialConfigTest, FastInitFillsTheOutputFromTheAnswer)
{
    const uint32_t ulIndex = Connect(kIso14230);
    Bytes vecRequest = {0xC1, 0x33, 0xF1, 0x81};
    PASSTHRU_MSG stInput = Msg(4, vecRequest);
    uint8_t aucAnswer[16] = {};
    PASSTHRU_MSG stOutput{};
    stOutput.pucDataBuffer = aucAnswer;
    stOutput.ulDataBufferSize = sizeof(aucAnswer);
    Sent(kFastInit);
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, FAST_INIT, &stInput, &stOutput)) << LastError();
    EXPECT_EQ(Sent(kFastInit), (std::vector<Bytes>{vecRequest}));
    EXPECT_EQ(stOutput.ulProtocolID, 4u);
    // The six bytes are the answer without the time stamp and without a checksum: 0x83 announces
    // three data bytes after the two address bytes. The extra data index equals the size, so there
    // is no extra data.
    EXPECT_EQ(stOutput.ulDataSize, 6u);
    EXPECT_EQ(stOutput.ulExtraDataIndex, 6u);
    EXPECT_EQ(Bytes(aucAnswer, aucAnswer + 6), (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));

    struct SCase {
        const char* pszName;
        Bytes vecReply;
        uint32_t ulBufferSize;
        uint32_t ulStatus;
        uint32_t ulDataSize;  // of the output afterwards
        uint32_t ulTimeStamp;
    };
    // The first four reply bytes are the time stamp, high byte first, and the rest is message
    // data. Five bytes thus leave one data byte; with a buffer of 0 the status is
    // ERR_BUFFER_TOO_SMALL, yet the size reported is 1, the full length, and the time stamp is
    // filled in. Four bytes are a valid answer with no data.
    const SCase aCases[] = {
        {"five bytes into none", {0x00, 0x00, 0x12, 0x34, 0x55}, 0, ERR_BUFFER_TOO_SMALL, 1, 0x1234},
        {"time stamp alone", {0x01, 0x02, 0x03, 0x04}, 16, STATUS_NOERROR, 0, 0x01020304},
        {"shorter than the time stamp", {0x01, 0x02, 0x03}, 16, ERR_FAILED, 0xEE, 0xEE},
        {"nothing", {}, 16, ERR_FAILED, 0xEE, 0xEE},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        AnswerWith(kFastInit, c.vecReply);
        // 0xEE marks both fields, so the refused replies can be shown to leave the output message
        // as it was.
        stOutput.ulDataSize = 0xEE;
        stOutput.ulTimeStamp = 0xEE;
        stOutput.ulDataBufferSize = c.ulBufferSize;
        EXPECT_STATUS(c.ulStatus, m_pDevice->vIoctl(ulIndex, FAST_INIT, &stInput, &stOutput));
        EXPECT_EQ(stOutput.ulDataSize, c.ulDataSize);
        EXPECT_EQ(stOutput.ulTimeStamp, c.ulTimeStamp);
    }
    m_sim.SetRequestHook(nullptr);
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, FAST_INIT, &stInput, nullptr)) << "answer dropped";
    // stInput points at this vector, so the new service byte goes out without building the message
    // again.
    vecRequest[3] = 0x3E;  // the node answers StartCommunication only
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vIoctl(ulIndex, FAST_INIT, &stInput, &stOutput));
}

// The functional-address table: CLEAR, ADD and DELETE send the caller's
// bytes, no more; a list longer than the adapter's table is refused before
// anything is copied or sent.
TEST_F(DeviceNextGenSerialConfigTest, PwmFunctionalTableIsBoundedByTheCallersBytes)
{
    const uint32_t ulIndex = Connect(kPwm);
    // The caller's buffer is larger than the count it gives.
    uint8_t aucAddresses[100];
    for (size_t n = 0; n < sizeof(aucAddresses); ++n) {
        // The values run from 0x60 to 0xC3 without repeating, so a byte sent from beyond the given
        // count would be recognisable.
        aucAddresses[n] = static_cast<uint8_t>(0x60 + n);
    }
    SBYTE_ARRAY stAddresses{2, aucAddresses};
    Sent();
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, nullptr));
    // Only the count changes and the buffer stays the same, so DELETE must send 0x60 alone. The
    // sub-commands are 0x06 for ADD, 0x07 for DELETE and 0x05 for CLEAR, and CLEAR carries no
    // addresses and sets the kept count to 0.
    stAddresses.ulNumOfBytes = 1;
    ASSERT_STATUS(STATUS_NOERROR,
                  m_pDevice->vIoctl(ulIndex, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, nullptr));
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, CLEAR_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x06, 0x60, 0x61}, {0x07, 0x60}, {0x05}}));
    EXPECT_EQ(m_pDevice->ProtocolSettings().ulPwmFunctionalCount, 0u);

    // 32 addresses are the most that one request takes: with the sub-command byte that is 33
    // bytes. The 33 in the loop below is the first count over the limit.
    stAddresses.ulNumOfBytes = 32;
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, nullptr));
    EXPECT_EQ(Sent().at(0).size(), 33u) << "the whole table in one request";
    for (uint32_t ulCount : {33u, 65u, 100u}) {
        SCOPED_TRACE(ulCount);
        stAddresses.ulNumOfBytes = ulCount;
        EXPECT_STATUS(ERR_EXCEEDED_LIMIT,
                      m_pDevice->vIoctl(ulIndex, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, nullptr));
        EXPECT_STATUS(ERR_EXCEEDED_LIMIT,
                      m_pDevice->vIoctl(ulIndex, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, nullptr));
        // Sent() also moves the mark on, so each refused count is checked by itself. The kept
        // count must stay at the 32 of the last accepted ADD, for the refused DELETE as well.
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(m_pDevice->ProtocolSettings().ulPwmFunctionalCount, 32u) << "the last list that went";
    }
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pDevice->vIoctl(ulIndex, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr));
}

// The GM UART poll response and bus mastership, the multi-purpose LED
// message and setting: their request bytes.
TEST_F(DeviceNextGenSerialConfigTest, GmUartAndLedRequests)
{
    const uint32_t ulIndex = Connect(kGmUart);
    uint8_t aucPoll[3] = {0xF4, 0x56, 0x08};
    SBYTE_ARRAY stPoll{3, aucPoll};
    uint8_t ucMaster = 1;
    Sent();
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, kSetPollResponse, &stPoll, nullptr)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, kBecomeMaster, &ucMaster, nullptr)) << LastError();
    // The poll response carries its length after the sub-command, here 0x02, 0x03 and the three
    // bytes. Bus mastership is sub-command 0x03 with the caller's byte.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x02, 0x03, 0xF4, 0x56, 0x08}, {0x03, 0x01}}));
    uint8_t aucLongest[256] = {};
    // 255 is the largest length that fits the one-byte count, giving 1 + 1 + 255 = 257 bytes of
    // request data. The buffer holds 256 bytes so that the next call, with one more, still
    // describes real memory.
    SBYTE_ARRAY stLongest{255, aucLongest};
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, kSetPollResponse, &stLongest, nullptr)) << LastError();
    EXPECT_EQ(Sent().at(0).size(), 257u);
    stLongest.ulNumOfBytes = 256;
    EXPECT_STATUS(ERR_INVALID_MSG, m_pDevice->vIoctl(ulIndex, kSetPollResponse, &stLongest, nullptr))
        << "the count goes in one byte";
    EXPECT_STATUS(ERR_INVALID_IOCTL_ID, m_pDevice->vIoctl(ulIndex, kLedMessage, &stPoll, nullptr));
    EXPECT_STATUS(ERR_INVALID_IOCTL_ID, m_pDevice->vIoctl(Connect(kJ1708), kBecomeMaster, &ucMaster, nullptr));

    // The multi-purpose server numbers its IO_Control 7.
    const uint32_t ulMulti = Connect({0x11000, 0});
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vMakeMultiPurposeConnection(ulMulti, 0x12)) << LastError();
    uint8_t aucLed[2] = {0x4B, 0x56};
    SBYTE_ARRAY stLed{2, aucLed};
    // Discards what connecting and making the multi-purpose connection sent, whatever its command,
    // before the two requests under test.
    Sent(kMultiPurposeIoControl);
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulMulti, kLedMessage, &stLed, nullptr)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulMulti, 0x11002, 0x1234)) << LastError();
    // The LED message goes behind sub-command 0x03, while the setting is sent as one bare byte: of
    // 0x1234 only the low byte 0x34 is left.
    EXPECT_EQ(Sent(kMultiPurposeIoControl), (std::vector<Bytes>{{0x03, 0x4B, 0x56}, {0x34}}));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pDevice->vIoctl(ulMulti, kLedMessage, nullptr, nullptr));
}

// A K-line session through the device: fast initialisation, a filter, a
// request written and the node's answer received after its start-of-message
// indication, without the checksum; with the no-checksum connect flag the
// caller writes and receives it.
TEST_F(DeviceNextGenSerialConfigTest, KLineSessionWithTheSimulatorsNode)
{
    struct SCase {
        const char* pszName;
        uint32_t ulFlags;
        Bytes vecRequest;
        Bytes vecAnswer;
    };
    // The last byte in the second case is the checksum, the low byte of the sum of the bytes
    // before it. For the request, 0x82 + 0x10 + 0xF1 + 0x21 + 0x01 is 0x1A5, which gives 0xA5; the
    // answer's bytes add up to 0x2FD, which gives 0xFD.
    const SCase aCases[] = {
        {"checksum by the adapter",
         0,
         {0x82, 0x10, 0xF1, 0x21, 0x01},
         {0x86, 0xF1, 0x10, 0x61, 0x01, 0x12, 0x34, 0x56, 0x78}},
        {"no checksum",
         1,
         {0x82, 0x10, 0xF1, 0x21, 0x01, 0xA5},
         {0x86, 0xF1, 0x10, 0x61, 0x01, 0x12, 0x34, 0x56, 0x78, 0xFD}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        SRxLog log;
        uint32_t ulIndex = 0;
        ASSERT_STATUS(STATUS_NOERROR,
                      m_pDevice->vConnectProtocol(4, c.ulFlags, 10400, 1, 0, nullptr, &OnRx,
                                                  reinterpret_cast<CProtocolBase*>(&log), &ulIndex, nullptr));
        // A zero mask ignores every bit, so using the same message as mask and pattern matches
        // whatever arrives. J2534 passes no received message to the caller until a pass filter is
        // set.
        Bytes vecAll = {0x00};
        const PASSTHRU_MSG stMask = Msg(4, vecAll);
        uint32_t ulSlot = 0;
        ASSERT_STATUS(STATUS_NOERROR,
                      m_pDevice->vStartFilter(ulIndex, PASS_FILTER, &stMask, &stMask, nullptr, &ulSlot));
        // With flag 1 the caller adds the checksum to the initialisation as well: 0xC1 + 0x33 +
        // 0xF1 + 0x81 is 0x266, so 0x66 is appended.
        Bytes vecStart = c.ulFlags == 0 ? Bytes{0xC1, 0x33, 0xF1, 0x81} : Bytes{0xC1, 0x33, 0xF1, 0x81, 0x66};
        PASSTHRU_MSG stStart = Msg(4, vecStart);
        uint8_t aucAnswer[16] = {};
        PASSTHRU_MSG stAnswer{};
        stAnswer.pucDataBuffer = aucAnswer;
        stAnswer.ulDataBufferSize = sizeof(aucAnswer);
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulIndex, FAST_INIT, &stStart, &stAnswer)) << LastError();

        Bytes vecRequest = c.vecRequest;
        PASSTHRU_MSG stRequest = Msg(4, vecRequest);
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vWriteMsgs(ulIndex, &stRequest, nullptr)) << LastError();
        // The answer arrives through OnRx some time after the write returns, so the log is polled
        // until both the indication and the message are there. The lock is held only for each
        // look, which lets the callback append in between.
        ASSERT_TRUE(devicetest::WaitUntil([&log] {
            std::lock_guard<std::mutex> lock(log.mutex);
            return log.vecMessages.size() >= 2;
        }));
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            // The indication comes first and carries no data. The answer to the fast
            // initialisation went to stAnswer and must not appear in the log, or the positions
            // checked here would shift.
            EXPECT_EQ(log.vecMessages.at(0), std::make_pair(uint32_t{START_OF_MESSAGE}, Bytes{}));
            EXPECT_EQ(log.vecMessages.at(1), std::make_pair(uint32_t{0}, c.vecAnswer));
        }
        // The channel holds the address of log for its callback, so it is disconnected before log
        // goes out of scope at the end of the iteration.
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
    }
}
