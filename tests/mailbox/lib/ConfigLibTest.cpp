// ConfigureProtocol, ConfigureTransportProtocol, FInit and CheckDataLink
// through the loaded library against the simulated adapter; the records
// handed to the exports are laid out byte by byte at this platform's
// offsets.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "MailbridgeLibFixture.h"
#include "MbxStatusNames.h"
#include "MbxTraceLog.h"
#include "sim/KLineEcu.h"

namespace mailbridgelibtest {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(Bytes v, const Bytes& vMore)
{
    v.insert(v.end(), vMore.begin(), vMore.end());
    return v;
}

constexpr uint8_t kTypeIso9141 = 1;
constexpr uint8_t kTypeIso14230 = 2;
constexpr uint8_t kTypeIso15765 = 8;
constexpr uint8_t kTypeJ1939 = 23;
constexpr uint8_t kTypeJ1708 = 27;
constexpr uint8_t kIoControl = 19;
constexpr uint8_t kFiveBaudInit = 23;
constexpr uint8_t kFastInit = 25;
constexpr uint8_t kServerOpen = 0xFA;
constexpr uint8_t kServerClose = 0xF8;
constexpr uint8_t kTimingRecordSub = 2;  // K-line servers: the whole timing record
constexpr uint8_t kJ1939TimesSub = 6;    // J1939 servers: T1..T4 and the broadcast gap
constexpr uint8_t kBaud10400 = 2;        // K-line baud-rate code
constexpr uint8_t kCanParam2J1939 = 0x02;
constexpr uint32_t kWaitMs = 5000;

void PutLe16(Bytes& v, size_t nAt, uint16_t us)
{
    v[nAt] = static_cast<uint8_t>(us);
    v[nAt + 1] = static_cast<uint8_t>(us >> 8);
}

template <typename T>
void PutPointer(Bytes& v, size_t nAt, T* p)
{
    const uintptr_t u = reinterpret_cast<uintptr_t>(p);
    std::memcpy(&v[nAt], &u, sizeof(u));
}

// What the key-bytes routine was given, copied while the record is valid.
struct SKeyBytes {
    std::mutex mutex;
    std::vector<Bytes> vCalls;
};
SKeyBytes g_keyBytes;

// Reads the record byte by byte: the 16-bit count at 0, the address at 2.
void KVX_API ReceiveKeyBytes(KeyBytesData* pKeyBytes)
{
    const uint8_t* pucRecord = reinterpret_cast<const uint8_t*>(pKeyBytes);
    const size_t nCount = static_cast<size_t>(pucRecord[0] | (pucRecord[1] << 8));
    const uint8_t* pucBytes = nullptr;
    std::memcpy(&pucBytes, pucRecord + 2, sizeof(pucBytes));
    Bytes vBytes(pucBytes, pucBytes + nCount);
    std::lock_guard<std::mutex> lock(g_keyBytes.mutex);
    g_keyBytes.vCalls.push_back(vBytes);
}

class ConfigLibTest : public MailbridgeLibFixture {
protected:
    void SetUp() override
    {
        MailbridgeLibFixture::SetUp();
        m_sim.SetUdsNode();
        std::lock_guard<std::mutex> lock(g_keyBytes.mutex);
        g_keyBytes.vCalls.clear();
    }

    void Open(int16_t iDeviceId = 1) { ASSERT_MBX(MBX_SUCCESS, pfnInitKVX(&m_wHandle, iDeviceId)); }

    int32_t InitExt(uint8_t ucProtocol, uint8_t ucParam0, uint8_t ucParam1, uint8_t ucParam2)
    {
        DataLinkDescExt stDesc{};
        stDesc.Protocol = ucProtocol;
        stDesc.Param0 = ucParam0;
        stDesc.Param1 = ucParam1;
        stDesc.Param2 = ucParam2;
        return pfnInitDataLinkExt(m_wHandle, &stDesc);
    }
    int32_t Init(uint8_t ucProtocol, uint8_t ucParam0, uint8_t ucParam1, uint8_t ucParam2)
    {
        DataLinkDesc stDesc{};
        stDesc.Protocol = ucProtocol;
        stDesc.Param0 = ucParam0;
        stDesc.Param1 = ucParam1;
        stDesc.Param2 = ucParam2;
        return pfnInitDataLink(m_wHandle, &stDesc);
    }

    // The id of the open server of that type (0 when none).
    uint8_t ServerOf(uint8_t ucType) const
    {
        for (const kvxsim::SServerInfo& server : m_sim.OpenServers()) {
            if (server.ucType == ucType) {
                return server.ucId;
            }
        }
        return 0;
    }

    // The requests of one command to one server from nFrom on.
    std::vector<kvxsim::SRequest> RequestsTo(uint8_t ucServer, uint8_t ucCommand, size_t nFrom = 0) const
    {
        std::vector<kvxsim::SRequest> vFound;
        for (const kvxsim::SRequest& request : m_sim.Requests()) {
            if (request.nIndex >= nFrom && request.ucDest == ucServer && request.ucCommand == ucCommand) {
                vFound.push_back(request);
            }
        }
        return vFound;
    }
    size_t NextRequestIndex() const
    {
        const std::vector<kvxsim::SRequest> vAll = m_sim.Requests();
        return vAll.empty() ? 0 : vAll.back().nIndex + 1;
    }

    // FInitData as an application lays it out: mode, request address, routine.
    Bytes FInitRecord(uint8_t ucMode, uint8_t* pucRequest, MBX_KEY_BYTES_ROUTINE pfRoutine) const
    {
        Bytes v(sizeof(FInitData), 0xEE);
        v[0] = ucMode;
        PutPointer(v, 1, pucRequest);
        PutPointer(v, 1 + sizeof(void*), reinterpret_cast<void*>(pfRoutine));
        return v;
    }
    int32_t CallFInit(Bytes& vRecord) { return pfnFInit(m_wHandle, reinterpret_cast<FInitData*>(vRecord.data())); }

    std::vector<Bytes> KeyBytesCalls()
    {
        std::lock_guard<std::mutex> lock(g_keyBytes.mutex);
        return g_keyBytes.vCalls;
    }

    uint16_t m_wHandle = 0;
};

static_assert(sizeof(FInitData) == 1 + 2 * sizeof(void*) && sizeof(KeyBytesData) == 2 + sizeof(void*),
              "FInitData: mode, then two addresses; the key-bytes record: count, then the address");
static_assert(sizeof(KLineProtocolParams) == 24 && sizeof(ISO15765ProtocolParams) == 9 &&
                  sizeof(TransportProtocolParams) == 21,
              "the configuration records are packed");

}  // namespace

class ConfigLogLibTest : public ConfigLibTest {
protected:
    void SetUp() override
    {
        EnableTraceLog(m_mapVendorIni, m_folder);
        ConfigLibTest::SetUp();
    }
};

// Before any RP1210 call: a closed or wrong handle answers 33, a null record
// 9; FInit without a K-line link and ConfigureTransportProtocol on a link
// without the J1939 flag (a CAN link) or on no link answer 26. None of them
// asks the adapter anything; ConfigureProtocol on a link that is not
// connected reaches the layer with client -1 and answers 1.
TEST_F(ConfigLibTest, HandlesRecordsAndLinksAreCheckedFirst)
{
    Bytes vParams(24, 0);
    Bytes vTransport(21, 0);
    uint8_t aucRequest[] = {1, kvxsim::CKLineEcu::kOwnAddress};
    Bytes vFInit = FInitRecord(2, aucRequest, &ReceiveKeyBytes);
    const auto Configure = [&](uint16_t wHandle) {
        return pfnConfigureProtocol(wHandle, MBX_PROTOCOL_ISO9141, vParams.data());
    };
    const auto Transport = [&](uint16_t wHandle) {
        return pfnConfigureTransportProtocol(wHandle, reinterpret_cast<TransportProtocolParams*>(vTransport.data()));
    };
    const auto CallInit = [&](uint16_t wHandle) {
        return pfnFInit(wHandle, reinterpret_cast<FInitData*>(vFInit.data()));
    };
    for (const uint16_t wHandle : {uint16_t{0}, uint16_t{1}}) {
        SCOPED_TRACE("no handle open, handle " + std::to_string(wHandle));
        EXPECT_MBX(MBX_ERR_INVALID_HANDLE, Configure(wHandle));
        EXPECT_MBX(MBX_ERR_INVALID_HANDLE, Transport(wHandle));
        EXPECT_MBX(MBX_ERR_INVALID_HANDLE, CallInit(wHandle));
    }
    Open();
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE, Configure(static_cast<uint16_t>(m_wHandle + 1)));
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE, Transport(static_cast<uint16_t>(m_wHandle + 1)));
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE, CallInit(static_cast<uint16_t>(m_wHandle + 1)));
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnConfigureProtocol(m_wHandle, MBX_PROTOCOL_ISO9141, nullptr));
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnConfigureTransportProtocol(m_wHandle, nullptr));
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnFInit(m_wHandle, nullptr));

    ASSERT_MBX(MBX_SUCCESS, Init(MBX_PROTOCOL_CAN1, 0x01, 0x1C, 0));  // CAN at 250 kbit/s, no J1939 flag
    const size_t nFrom = NextRequestIndex();
    EXPECT_MBX(MBX_ERR_NOT_SUPPORTED, CallInit(m_wHandle)) << "no K-line link";
    vFInit[0] = 3;
    EXPECT_MBX(MBX_ERR_NOT_SUPPORTED, CallInit(m_wHandle)) << "mode 3";
    for (const uint8_t ucProtocol : {MBX_PROTOCOL_CAN1, MBX_PROTOCOL_CAN2, MBX_PROTOCOL_ISO15765_1}) {
        SCOPED_TRACE(static_cast<int>(ucProtocol));
        vTransport[0] = ucProtocol;
        EXPECT_MBX(MBX_ERR_NOT_SUPPORTED, Transport(m_wHandle));
    }
    EXPECT_MBX(MBX_ERR_RP1210_CALL, Configure(m_wHandle)) << "no ISO 9141 link";
    EXPECT_EQ(NextRequestIndex(), nFrom) << "the adapter was asked nothing";
}

// The twelve timings of a 24-byte record reach the ISO 9141 server one by
// one in the order P1_MAX, P3_MIN, P4_MIN, TIDLE, TINIL, TWUP, W0, W1..W5:
// each timing record the server gets changes exactly the next of them.
TEST_F(ConfigLibTest, KLineTimingsReachTheAdapterInOrder)
{
    Open();
    ASSERT_MBX(MBX_SUCCESS, InitExt(MBX_PROTOCOL_ISO9141, kBaud10400, 0, 0));
    const uint8_t ucServer = ServerOf(kTypeIso9141);
    ASSERT_NE(ucServer, 0);
    // Record offsets: P1_MAX 0, P3_MIN 2, P4_MIN 4, W0 6, W1..W5 8..16, TIDLE 18, TINIL 20, TWUP 22.
    Bytes vRecord(24);
    for (uint16_t i = 0; i < 12; ++i) {
        PutLe16(vRecord, 2u * i, static_cast<uint16_t>(401 + i));  // distinct, no default, W4 below 30 aside
    }
    PutLe16(vRecord, 14, 21);  // W4
    const size_t nFrom = NextRequestIndex();
    ASSERT_MBX(MBX_SUCCESS, pfnConfigureProtocol(m_wHandle, MBX_PROTOCOL_ISO9141, vRecord.data()));
    const std::vector<kvxsim::SRequest> vSets = RequestsTo(ucServer, kIoControl, nFrom);
    std::vector<Bytes> vRecords;
    for (const kvxsim::SRequest& request : vSets) {
        if (!request.vData.empty() && request.vData[0] == kTimingRecordSub) {
            vRecords.emplace_back(request.vData.begin() + 1, request.vData.end());
        }
    }
    ASSERT_EQ(vRecords.size(), 12u);
    // The adapter's record holds P1_MAX, P3_MIN, P4_MIN, W0, W1..W5, TIDLE, TINIL, TWUP (16-bit big-endian).
    const size_t aExpectedPlace[] = {0, 1, 2, 9, 10, 11, 3, 4, 5, 6, 7, 8};
    const size_t aRecordOffset[] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22};  // caller's offset by place
    Bytes vPrevious;
    for (size_t n = 0; n < vRecords.size(); ++n) {
        SCOPED_TRACE("set " + std::to_string(n));
        ASSERT_EQ(vRecords[n].size(), 24u);
        const size_t nPlace = aExpectedPlace[n];
        const uint16_t usExpected =
            static_cast<uint16_t>(vRecord[aRecordOffset[nPlace]] | (vRecord[aRecordOffset[nPlace] + 1] << 8));
        EXPECT_EQ((vRecords[n][2 * nPlace] << 8) | vRecords[n][2 * nPlace + 1], usExpected);
        if (!vPrevious.empty()) {
            for (size_t nOther = 0; nOther < 12; ++nOther) {
                if (nOther != nPlace) {
                    EXPECT_EQ(vRecords[n][2 * nOther], vPrevious[2 * nOther]) << "place " << nOther;
                    EXPECT_EQ(vRecords[n][2 * nOther + 1], vPrevious[2 * nOther + 1]) << "place " << nOther;
                }
            }
        }
        vPrevious = vRecords[n];
    }
}

// The ISO 15765 values reach the adapter as its flow settings, in the order
// BS, STmin, WFTmax, BS_TX, STMIN_TX; a refusal ends the run with 1 and
// keeps what was set; a data link that is not connected and a closed handle
// change nothing.
TEST_F(ConfigLibTest, Iso15765ValuesReachTheAdapter)
{
    Open();
    ASSERT_MBX(MBX_SUCCESS, InitExt(MBX_PROTOCOL_ISO15765_1, 0x01, 0x1C, 0));  // 250 kbit/s
    const uint8_t ucServer = ServerOf(kTypeIso15765);
    ASSERT_NE(ucServer, 0);
    const Bytes vRecord = {0x04, 0x0A, 0x02, 0x00, 0x14, 0x00, 0x03, 0xFF, 0xFF};
    size_t nFrom = NextRequestIndex();
    ASSERT_MBX(MBX_SUCCESS,
               pfnConfigureProtocol(m_wHandle, MBX_PROTOCOL_ISO15765_1, const_cast<uint8_t*>(vRecord.data())));
    std::vector<Bytes> vSets;
    for (const kvxsim::SRequest& request : RequestsTo(ucServer, kIoControl, nFrom)) {
        vSets.push_back(request.vData);
    }
    // [sub][value][flow-control filter]: BS 5, STmin 6, WFTmax 9 one byte; BS_TX 7, STMIN_TX 8 two bytes.
    ASSERT_EQ(vSets.size(), 5u);
    EXPECT_EQ(Bytes(vSets[0].begin(), vSets[0].end() - 1), (Bytes{0x05, 0x04}));
    EXPECT_EQ(Bytes(vSets[1].begin(), vSets[1].end() - 1), (Bytes{0x06, 0x0A}));
    EXPECT_EQ(Bytes(vSets[2].begin(), vSets[2].end() - 1), (Bytes{0x09, 0x03}));
    EXPECT_EQ(Bytes(vSets[3].begin(), vSets[3].end() - 1), (Bytes{0x07, 0x00, 0x02}));
    EXPECT_EQ(Bytes(vSets[4].begin(), vSets[4].end() - 1), (Bytes{0x08, 0x80, 0x14}))
        << "the channel marks it with bit 15";

    nFrom = NextRequestIndex();
    EXPECT_MBX(MBX_ERR_RP1210_CALL,
               pfnConfigureProtocol(m_wHandle, MBX_PROTOCOL_ISO15765_2, const_cast<uint8_t*>(vRecord.data())))
        << "no data link on protocol 9";
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE,
               pfnConfigureProtocol(static_cast<uint16_t>(m_wHandle + 1), MBX_PROTOCOL_ISO15765_1,
                                    const_cast<uint8_t*>(vRecord.data())));
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnConfigureProtocol(m_wHandle, MBX_PROTOCOL_ISO15765_1, nullptr));
    EXPECT_TRUE(RequestsTo(ucServer, kIoControl, nFrom).empty());

    // The adapter refuses WFTmax: BS and STmin stay set, BS_TX and STMIN_TX are not sent, the answer is 1.
    m_sim.AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kIoControl, ucServer, 0x09), kvxsim::EFault::ErrorReply));
    nFrom = NextRequestIndex();
    EXPECT_MBX(MBX_ERR_RP1210_CALL,
               pfnConfigureProtocol(m_wHandle, MBX_PROTOCOL_ISO15765_1, const_cast<uint8_t*>(vRecord.data())));
    std::vector<uint8_t> vSubs;
    for (const kvxsim::SRequest& request : RequestsTo(ucServer, kIoControl, nFrom)) {
        vSubs.push_back(request.vData.at(0));
    }
    EXPECT_EQ(vSubs, (Bytes{0x05, 0x06, 0x09}));
}

// The values shape the adapter's flow control: once a receive mailbox has
// put a flow-control filter on the link, BS 2 and STmin 10 ms come back in
// the flow-control frame that the adapter sends for the simulated UDS
// server's multi-frame answer (without the call it sends 0 and 0).
TEST_F(ConfigLibTest, Iso15765ValuesShapeTheAdaptersFlowControl)
{
    Open();
    ASSERT_MBX(MBX_SUCCESS, InitExt(MBX_PROTOCOL_ISO15765_1, 0x00, 0x1C, 0));  // 500 kbit/s
    Bytes vAnswer(64, 0);
    MailBoxDescExt stRx{};
    stRx.Protocol = MBX_PROTOCOL_ISO15765_1;
    stRx.RemoteData = 0;
    stRx.BitIdSz = 11;
    stRx.MboxId = 0x7E8;
    stRx.MboxIdMsk = 0xFFFFFFFF;
    stRx.FCId = 0x7E0;
    stRx.DataPadInh = 1;
    stRx.DataCnt = static_cast<uint16_t>(vAnswer.size());
    stRx.vpData = vAnswer.data();
    ASSERT_MBX(MBX_SUCCESS, pfnLoadMailBoxExt(m_wHandle, &stRx));
    // BS 2, STmin 10, BS_TX and STMIN_TX as the peer says, WFTmax 0, BSTimer.
    Bytes vParams = {0x02, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
    ASSERT_MBX(MBX_SUCCESS, pfnConfigureProtocol(m_wHandle, MBX_PROTOCOL_ISO15765_1, vParams.data()));

    Bytes vRequest = {0x22, 0xF1, 0x90};  // the VIN: a 20-byte answer
    MailBoxDescExt stTx{};
    stTx.Protocol = MBX_PROTOCOL_ISO15765_1;
    stTx.RemoteData = 1;
    stTx.BitIdSz = 11;
    stTx.MboxId = 0x7E0;
    stTx.DataPadInh = 1;
    stTx.DataCnt = static_cast<uint16_t>(vRequest.size());
    stTx.vpData = vRequest.data();
    ASSERT_MBX(MBX_SUCCESS, pfnLoadMailBoxExt(m_wHandle, &stTx));
    ASSERT_MBX(MBX_SUCCESS, pfnTransmitMailBoxExt(m_wHandle, stTx.hMailBox));
    kvxsim::SCanFrame flowControl;
    ASSERT_TRUE(m_sim.WaitForCanFrame(
        [](const kvxsim::SCanFrame& frame) {
            return frame.ucServerId != 0 && frame.ulId == 0x7E0 && !frame.vData.empty() &&
                   (frame.vData[0] & 0xF0) == 0x30;
        },
        kWaitMs, &flowControl));
    ASSERT_GE(flowControl.vData.size(), 3u);
    EXPECT_EQ(flowControl.vData[1], 2) << "BS";
    EXPECT_EQ(flowControl.vData[2], 0x0A) << "STmin";
    // The mailboxes point at this test's buffers, and the answer may still be
    // arriving: unload before the buffers go.
    UnloadLibrary();
}

// The five J1939 timings of a 21-byte record reach the J1939 server as its
// T1..T4 and broadcast gap; a CAN link on the same number, another number
// and a link that was never initialised answer 26.
TEST_F(ConfigLibTest, TransportTimingsReachTheJ1939Adapter)
{
    Open();
    ASSERT_MBX(MBX_SUCCESS, Init(MBX_PROTOCOL_CAN1, 0x01, 0x1C, kCanParam2J1939));
    const uint8_t ucServer = ServerOf(kTypeJ1939);
    ASSERT_NE(ucServer, 0);
    Bytes vRecord(21, 0);
    vRecord[0] = MBX_PROTOCOL_CAN1;
    PutLe16(vRecord, 5, 55);     // BAM DataTXtime
    PutLe16(vRecord, 9, 1040);   // RTS RetryTransTime
    PutLe16(vRecord, 11, 1240);  // RTS TXto
    PutLe16(vRecord, 15, 740);   // RTS RXtoData
    PutLe16(vRecord, 17, 1230);  // RTS RXtoCmd
    PutLe16(vRecord, 1, 9999);   // logged only
    vRecord[19] = 7;
    ASSERT_MBX(MBX_SUCCESS,
               pfnConfigureTransportProtocol(m_wHandle, reinterpret_cast<TransportProtocolParams*>(vRecord.data())));
    Bytes vTimes;
    for (const kvxsim::SServerInfo& server : m_sim.OpenServers()) {
        if (server.ucId == ucServer && server.mapSettings.count(kJ1939TimesSub) != 0) {
            vTimes = server.mapSettings.at(kJ1939TimesSub);
        }
    }
    ASSERT_GE(vTimes.size(), 10u);
    EXPECT_EQ(
        Bytes(vTimes.begin(), vTimes.begin() + 10),
        (Bytes{740 >> 8, 740 & 0xFF, 1230 >> 8, 1230 & 0xFF, 1240 >> 8, 1240 & 0xFF, 1040 >> 8, 1040 & 0xFF, 0, 55}));

    ASSERT_MBX(MBX_SUCCESS, Init(MBX_PROTOCOL_CAN2, 0x01, 0x1C, 0));
    for (const uint8_t ucProtocol : {MBX_PROTOCOL_CAN2, MBX_PROTOCOL_CAN3, MBX_PROTOCOL_ISO15765_1}) {
        SCOPED_TRACE(static_cast<int>(ucProtocol));
        vRecord[0] = ucProtocol;
        EXPECT_MBX(MBX_ERR_NOT_SUPPORTED, pfnConfigureTransportProtocol(
                                              m_wHandle, reinterpret_cast<TransportProtocolParams*>(vRecord.data())));
    }
}

// Five-baud initialisation on the ISO 9141 link: the address goes to the
// adapter and the key bytes to pfReceiveKeyBytes; without the routine the
// initialisation runs all the same.
TEST_F(ConfigLibTest, FiveBaudHandsTheKeyBytesToTheRoutine)
{
    Open();
    ASSERT_MBX(MBX_SUCCESS, InitExt(MBX_PROTOCOL_ISO9141, kBaud10400, 0, 0));
    const uint8_t ucServer = ServerOf(kTypeIso9141);
    uint8_t aucRequest[] = {1, kvxsim::CKLineEcu::kOwnAddress};
    Bytes vRecord = FInitRecord(2, aucRequest, &ReceiveKeyBytes);
    ASSERT_MBX(MBX_SUCCESS, CallFInit(vRecord));
    std::vector<kvxsim::SRequest> vInits = RequestsTo(ucServer, kFiveBaudInit);
    ASSERT_EQ(vInits.size(), 1u);
    EXPECT_NE(std::find(vInits[0].vData.begin(), vInits[0].vData.end(), kvxsim::CKLineEcu::kOwnAddress),
              vInits[0].vData.end());
    EXPECT_EQ(KeyBytesCalls(), (std::vector<Bytes>{{kvxsim::CKLineEcu::kKeyByte1, kvxsim::CKLineEcu::kKeyByte2}}));

    vRecord = FInitRecord(2, aucRequest, nullptr);
    EXPECT_MBX(MBX_SUCCESS, CallFInit(vRecord));
    EXPECT_EQ(RequestsTo(ucServer, kFiveBaudInit).size(), 2u);
    EXPECT_EQ(KeyBytesCalls().size(), 1u);
}

// Fast initialisation: the request's n bytes go to the adapter (none for an
// empty request: the wake-up pattern alone) and the response to
// pfReceiveKeyBytes; without the routine the request is still sent.
TEST_F(ConfigLibTest, FastInitSendsTheRequestWithAndWithoutTheRoutine)
{
    Open();
    ASSERT_MBX(MBX_SUCCESS, InitExt(MBX_PROTOCOL_ISO14230, kBaud10400, 0, 0));
    const uint8_t ucServer = ServerOf(kTypeIso14230);
    const Bytes vStartCommunication = {0xC1, 0x33, 0xF1, 0x81};
    const Bytes vPositiveAnswer = {0x83, 0xF1, 0x10, 0xC1, kvxsim::CKLineEcu::kKeyByte1, kvxsim::CKLineEcu::kKeyByte2};
    struct SCase {
        const char* pszName;
        Bytes vRequest;  // byte 0 the length
        bool bRoutine;
        Bytes vOnAdapter;
        Bytes vKeyBytes;
    };
    const SCase aCases[] = {
        {"with the routine", Cat({4}, vStartCommunication), true, vStartCommunication, vPositiveAnswer},
        {"without the routine", Cat({4}, vStartCommunication), false, vStartCommunication, {}},
        {"an empty request", {0}, true, {}, {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const size_t nFrom = NextRequestIndex();
        const size_t nKeyBefore = KeyBytesCalls().size();
        Bytes vRequest = c.vRequest;
        Bytes vRecord = FInitRecord(1, vRequest.data(), c.bRoutine ? &ReceiveKeyBytes : nullptr);
        EXPECT_MBX(MBX_SUCCESS, CallFInit(vRecord));
        const std::vector<kvxsim::SRequest> vInits = RequestsTo(ucServer, kFastInit, nFrom);
        ASSERT_EQ(vInits.size(), 1u) << "the request reached the adapter";
        EXPECT_EQ(vInits[0].vData, c.vOnAdapter);
        const std::vector<Bytes> vKeys = KeyBytesCalls();
        ASSERT_EQ(vKeys.size(), nKeyBefore + (c.bRoutine ? 1 : 0));
        if (c.bRoutine) {
            EXPECT_EQ(vKeys.back(), c.vKeyBytes) << "the response to the routine";
        }
    }
}

// With both K-line links connected the ISO 9141 one is used; mode 3 answers
// 26 and sends nothing; without a K-line link FInit answers 26.
TEST_F(ConfigLibTest, FInitUsesIso9141FirstAndRefusesOtherModes)
{
    Open();
    uint8_t aucRequest[] = {1, kvxsim::CKLineEcu::kOwnAddress};
    Bytes vRecord = FInitRecord(2, aucRequest, &ReceiveKeyBytes);
    EXPECT_MBX(MBX_ERR_NOT_SUPPORTED, CallFInit(vRecord)) << "no K-line link";
    ASSERT_MBX(MBX_SUCCESS, InitExt(MBX_PROTOCOL_ISO14230, kBaud10400, 0, 0));
    ASSERT_MBX(MBX_SUCCESS, InitExt(MBX_PROTOCOL_ISO9141, kBaud10400, 0, 0));
    const uint8_t ucIso9141 = ServerOf(kTypeIso9141);
    const uint8_t ucIso14230 = ServerOf(kTypeIso14230);
    ASSERT_MBX(MBX_SUCCESS, CallFInit(vRecord));
    EXPECT_EQ(RequestsTo(ucIso9141, kFiveBaudInit).size(), 1u);
    EXPECT_TRUE(RequestsTo(ucIso14230, kFiveBaudInit).empty());

    const size_t nFrom = NextRequestIndex();
    vRecord = FInitRecord(3, aucRequest, &ReceiveKeyBytes);
    EXPECT_MBX(MBX_ERR_NOT_SUPPORTED, CallFInit(vRecord));
    EXPECT_TRUE(RequestsTo(ucIso9141, kFiveBaudInit, nFrom).empty());
    EXPECT_TRUE(RequestsTo(ucIso9141, kFastInit, nFrom).empty());
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnFInit(m_wHandle, nullptr));
}

// The text names the library version and the adapter's hardware and
// firmware versions and ends "USB 2.0"; with no data link the layer asks
// through a temporary J1708 client, opened and closed on the adapter; with a
// link it asks through that link's client.
TEST_F(ConfigLibTest, CheckDataLinkTextFromTheAdapterVersions)
{
    std::vector<kvxsim::SAdapterConfig> vAdapters = m_vecAdapters;
    vAdapters[0].strFirmwareVersion = "5.07.33";
    vAdapters[0].strHardwareVersion = "D.4";
    m_sim.SetAdapters(vAdapters);
    Open();
    const std::string strExpected =
        "Halden,3.05,D.4,5.07.33,J1708,ISO14230,ISO9141,J1939(CH1-CH4),CAN(CH1-CH4),ISO15765(CH1-CH4),BUF8192,USB 2.0";
    std::vector<char> vText(MBX_CHECK_DATA_LINK_TEXT_SIZE, '#');
    ASSERT_MBX(MBX_SUCCESS, pfnCheckDataLink(m_wHandle, vText.data()));
    EXPECT_EQ(std::string(vText.data()), strExpected);
    size_t nJ1708Opens = 0;
    for (const kvxsim::SRequest& request : m_sim.Requests()) {
        nJ1708Opens += request.ucCommand == kServerOpen && !request.vData.empty() && request.vData[0] == kTypeJ1708;
    }
    EXPECT_EQ(nJ1708Opens, 1u) << "the temporary client";
    EXPECT_EQ(ServerOf(kTypeJ1708), 0) << "closed again";

    ASSERT_MBX(MBX_SUCCESS, InitExt(MBX_PROTOCOL_ISO14230, kBaud10400, 0, 0));
    const size_t nFrom = NextRequestIndex();
    std::fill(vText.begin(), vText.end(), '#');
    ASSERT_MBX(MBX_SUCCESS, pfnCheckDataLink(m_wHandle, vText.data()));
    EXPECT_EQ(std::string(vText.data()), strExpected);
    for (const kvxsim::SRequest& request : m_sim.Requests()) {
        EXPECT_FALSE(request.nIndex >= nFrom && (request.ucCommand == kServerOpen || request.ucCommand == kServerClose))
            << "no client of its own while a link is connected";
    }
    EXPECT_NE(ServerOf(kTypeIso14230), 0);
}

// Device id 160 reaches the adapter through the Bluetooth port and the text
// ends "Bluetooth"; a null text answers 9, a closed handle 33, and neither
// touches the caller's buffer.
TEST_F(ConfigLibTest, CheckDataLinkNamesTheBluetoothPortAndChecksItsArguments)
{
    ASSERT_TRUE(plat::WriteProfileText("DeviceInformation160", "DeviceParams",
                                       (std::string("X,") + kBluetoothPort).c_str(), kVendorIni));
    std::vector<char> vText(MBX_CHECK_DATA_LINK_TEXT_SIZE, '#');
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE, pfnCheckDataLink(1, vText.data())) << "no handle open";
    EXPECT_EQ(vText[0], '#');
    Open(160);
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnCheckDataLink(m_wHandle, nullptr));
    const size_t nFrom = NextRequestIndex();
    ASSERT_MBX(MBX_SUCCESS, pfnCheckDataLink(m_wHandle, vText.data()));
    const std::string strText(vText.data());
    const std::string strTail = ",BUF8192,Bluetooth";
    ASSERT_GE(strText.size(), strTail.size());
    EXPECT_EQ(strText.substr(strText.size() - strTail.size()), strTail) << strText;
    bool bBluetooth = false;
    for (const kvxsim::SRequest& request : m_sim.Requests()) {
        bBluetooth = bBluetooth || (request.nIndex >= nFrom && request.iAdapter == 1);
    }
    EXPECT_TRUE(bBluetooth) << "the adapter on the Bluetooth port was asked";
}

// The lines of the configuration exports, their texts as the application's
// log readers know them (the ISO 14230 five-baud line included), at their
// levels and under their export's name.
TEST_F(ConfigLogLibTest, LinesOfTheConfigurationExports)
{
    Open();
    ASSERT_MBX(MBX_SUCCESS, InitExt(MBX_PROTOCOL_ISO14230, kBaud10400, 0, 0));
    uint8_t aucFiveBaud[] = {1, kvxsim::CKLineEcu::kOwnAddress};
    Bytes vRecord = FInitRecord(2, aucFiveBaud, &ReceiveKeyBytes);
    ASSERT_MBX(MBX_SUCCESS, CallFInit(vRecord));
    uint8_t aucFast[] = {4, 0xC1, 0x33, 0xF1, 0x81};
    vRecord = FInitRecord(1, aucFast, nullptr);
    ASSERT_MBX(MBX_SUCCESS, CallFInit(vRecord));
    Bytes vTransport(21, 0);
    vTransport[0] = MBX_PROTOCOL_CAN1;
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE,
               pfnConfigureTransportProtocol(7, reinterpret_cast<TransportProtocolParams*>(vTransport.data())));
    Bytes vIso(9, 0);
    EXPECT_MBX(MBX_ERR_RP1210_CALL, pfnConfigureProtocol(m_wHandle, MBX_PROTOCOL_ISO15765_1, vIso.data()));
    std::vector<char> vText(MBX_CHECK_DATA_LINK_TEXT_SIZE, 0);
    ASSERT_MBX(MBX_SUCCESS, pfnCheckDataLink(m_wHandle, vText.data()));
    ASSERT_MBX(MBX_SUCCESS, pfnRestoreKVX());

    const std::string strLog = ReadTraceLog(m_folder);
    struct SLine {
        std::vector<std::string> vPieces;
        size_t nCount;
    };
    const SLine aLines[] = {
        {{"Kvx32", "FInit()", "COMMENT", "Start"}, 2},
        {{"Kvx32", "FInit()", "DATA", "FInit - ISO124230 Five Baud 16"}, 1},
        {{"Kvx32", "FInit()", "DATA", "FInit - ISO14230 Five Baud Response length 2"}, 1},
        {{"Kvx32", "FInit()", "DATA", "EF 8F "}, 1},
        {{"Kvx32", "FInit()", "DATA", "FInit - ISO14230 Fast Init Request Msg Length 4"}, 1},
        {{"Kvx32", "FInit()", "DATA", "C1 33 F1 81 "}, 1},
        {{"Kvx32", "FInit()", "pFInitData->pfReceiveKeyBytes == NULL"}, 1},
        {{"Kvx32", "FInit()", "COMMENT", "Rtn Status 0"}, 2},
        {{"Kvx32", "ConfigureTransportProtocol()", "ERROR",
          "ConfigureTransport Protocol - KVX Handle 1, Rtn Status 33"},
         1},
        {{"Kvx32", "ConfigureProtocol()", "DATA", "Protocol 8"}, 1},
        {{"Kvx32", "ConfigureProtocol()", "DATA",
          "bISO15765_BS 0, bISO15765_STMIN 0, bWFTMAX 0, wBSTimer 0, wBS_TX 0, wSTMIN_TX 0"},
         1},
        {{"Kvx32", "ConfigureProtocol()", "ERROR", "ConfigureProtocol - KVX Handle 1, Rtn Status 1"}, 1},
        {{"Kvx32", "CheckDataLink()", "DATA", "Version: Halden,3.05,"}, 1},
        {{"Kvx32", "CheckDataLink()", "COMMENT", "KVX Handle 1, Rtn Status 0"}, 1},
    };
    for (const SLine& line : aLines) {
        EXPECT_EQ(CountLines(strLog, line.vPieces), line.nCount) << line.vPieces.back();
    }
    EXPECT_EQ(CountLines(strLog, {"FInit - ISO9141"}), 0u) << "the ISO 14230 link was used";
}

}  // namespace mailbridgelibtest
