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
#include "sim/KLineEcu.h"
#include "sim/SerialBus.h"

namespace mailbridgelibtest {

namespace {

using Bytes = std::vector<uint8_t>;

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

void KVX_API ReceiveKeyBytes(KeyBytesData* pKeyBytes)
{
    Bytes vBytes(pKeyBytes->pBytes, pKeyBytes->pBytes + pKeyBytes->wCount);
    std::lock_guard<std::mutex> lock(g_keyBytes.mutex);
    g_keyBytes.vCalls.push_back(vBytes);
}

// A node that takes every fast initialisation and tells the requests apart.
class CAnyFastInitNode : public kvxsim::ISerialNode {
public:
    bool Serves(kvxsim::ESerialKind eKind) const override { return eKind == kvxsim::ESerialKind::KLine; }
    std::vector<kvxsim::SSerialMessage> OnMessage(const kvxsim::SSerialMessage&) override { return {}; }
    bool OnFastInit(const kvxsim::SSerialLine&, const std::vector<uint8_t>& vRequest, Bytes& vAnswer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vRequests.push_back(vRequest);
        vAnswer = {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0x34};
        return true;
    }
    std::vector<Bytes> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vRequests;
    }

private:
    std::mutex m_mutex;
    std::vector<Bytes> m_vRequests;
};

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

static_assert(sizeof(FInitData) == 1 + 2 * sizeof(void*), "FInitData: mode, then two addresses");
static_assert(sizeof(KLineProtocolParams) == 24 && sizeof(ISO15765ProtocolParams) == 9 &&
                  sizeof(TransportProtocolParams) == 21,
              "the configuration records are packed");

}  // namespace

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

}  // namespace mailbridgelibtest
