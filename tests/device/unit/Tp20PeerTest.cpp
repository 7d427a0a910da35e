// The TP 2.0 channel class with the simulator's TP 2.0 transport behind a
// stand-in device: REQUEST_CONNECTION sets up a channel to the scripted
// control unit, whose established indication opens the way for long
// messages; a long request goes over the channel and the unit's long answer
// comes back whole through the channel's receive ring; closing frees the
// connection. The device layer serves no TP 2.0 channel, so the stand-in
// plays the adapter's part: it runs the initiator end of CTp20Link and hands
// what it reports to the channel's receive callback.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "common/DataLogFile.h"
#include "j2534/Globals.h"
#include "protocols/TP2_0.h"
#include "sim/Tp20Link.h"
#include "sim/Tp20Node.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"

namespace {

using kvxsim::CTp20Link;
using kvxsim::CTp20Node;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTesterRx = 0x300;
constexpr uint32_t kChannel = TP2_0_CHANNEL_1;

Bytes Be32(uint32_t ul)
{
    return {static_cast<uint8_t>(ul >> 24), static_cast<uint8_t>(ul >> 16), static_cast<uint8_t>(ul >> 8),
            static_cast<uint8_t>(ul)};
}

Bytes Cat(Bytes v, const Bytes& vMore)
{
    v.insert(v.end(), vMore.begin(), vMore.end());
    return v;
}

// The adapter's part: one TP 2.0 channel to the scripted unit, the two ends
// wired to each other directly.
class CTp20Adapter : public kvxtest::CFakeDevice {
public:
    uint32_t vIoctl(uint32_t ulIndex, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        const uint32_t ulResult = CFakeDevice::vIoctl(ulIndex, ulIoctlID, pInput, pOutput);
        if (ulIoctlID == TP2_0_IOCTL_REQUEST_CONNECTION && ulResult == STATUS_NOERROR) {
            const SBYTE_ARRAY& stRequest = *static_cast<const SBYTE_ARRAY*>(pInput);
            // [id 4][set-up request 7]: the destination is its first byte.
            Open(stRequest.pucBytePtr[4]);
        }
        return ulResult;
    }
    uint32_t vWriteMsgs(uint32_t ulIndex, PASSTHRU_MSG* pMsg, uint32_t* pulFlag) override
    {
        const uint32_t ulResult = CFakeDevice::vWriteMsgs(ulIndex, pMsg, pulFlag);
        std::shared_ptr<CTp20Link> pTester;
        {
            std::lock_guard<std::mutex> lock(m_mutexLinks);
            pTester = m_pTester;
        }
        if (pTester && pMsg->ulDataSize > 4) {
            pTester->Send(Bytes(pMsg->pucDataBuffer + 4, pMsg->pucDataBuffer + pMsg->ulDataSize));
        }
        return ulResult;
    }
    ~CTp20Adapter() override
    {
        std::lock_guard<std::mutex> lock(m_mutexLinks);
        m_pTester.reset();
        m_pEcu.reset();
    }

private:
    void Report(const Bytes& vAddressAndData, uint32_t ulRxStatus)
    {
        PASSTHRU_MSG stMsg{};
        Bytes vData = vAddressAndData;
        stMsg.ulProtocolID = kChannel;
        stMsg.ulRxStatus = ulRxStatus;
        stMsg.ulDataSize = static_cast<uint32_t>(vData.size());
        stMsg.ulExtraDataIndex = stMsg.ulDataSize;
        stMsg.pucDataBuffer = vData.data();
        stMsg.ulDataBufferSize = stMsg.ulDataSize;
        RxCallback()(&stMsg, RxChannel());
    }
    // The two ends reach each other through the weak pointers, set before
    // the first frame goes.
    void Open(uint8_t ucDest)
    {
        CTp20Link::SHooks tester;
        tester.fnSend = [this](const kvxsim::SCanFrame& frame) {
            if (auto pEcu = m_pWeakEcu.lock()) {
                if (frame.ulId == CTp20Link::kSetupId) {
                    pEcu->Accept(frame, CTp20Node::kRxId);
                } else {
                    pEcu->OnFrame(frame);
                }
            }
        };
        // The connection's address is the id the adapter sends on.
        tester.fnEstablished = [this] { Report(Cat(Be32(CTp20Node::kRxId), {0}), TP2_0_RX_ESTABLISHED); };
        tester.fnMessage = [this](Bytes v) { Report(Cat(Be32(kTesterRx), v), 0); };
        tester.fnLost = [this] { Report(Cat(Be32(CTp20Node::kRxId), {0}), TP2_0_RX_LOST); };
        CTp20Link::SHooks ecu;
        ecu.fnSend = [this](const kvxsim::SCanFrame& frame) {
            if (auto pTester = m_pWeakTester.lock()) {
                pTester->OnFrame(frame);
            }
        };
        ecu.fnMessage = [this](Bytes v) {
            if (auto pEcu = m_pWeakEcu.lock()) {
                pEcu->Send(CTp20Node::Answer(v));
            }
        };
        auto pTester = std::make_shared<CTp20Link>(nullptr, CTp20Link::ERole::Initiator, CTp20Link::SParams(), tester);
        auto pEcu = std::make_shared<CTp20Link>(nullptr, CTp20Link::ERole::Responder, CTp20Link::SParams(), ecu);
        {
            std::lock_guard<std::mutex> lock(m_mutexLinks);
            m_pTester = pTester;
            m_pEcu = pEcu;
        }
        m_pWeakTester = pTester;
        m_pWeakEcu = pEcu;
        pTester->Open(ucDest, kTesterRx);
    }
    std::mutex m_mutexLinks;
    std::shared_ptr<CTp20Link> m_pTester;
    std::shared_ptr<CTp20Link> m_pEcu;
    std::weak_ptr<CTp20Link> m_pWeakTester;
    std::weak_ptr<CTp20Link> m_pWeakEcu;
};

class Tp20PeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pChannel = std::make_unique<CTP2_0>(&m_device, &g_TraceLog, nullptr);
        uint32_t aulPins[2] = {6, 14};
        const RESOURCE_STRUCT stResource = {1, 2, aulPins};
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(0, 0, 500000, stResource, nullptr, nullptr, nullptr));
        PASSTHRU_MSG stZero{};
        uint8_t aucZero[4] = {};
        stZero.ulProtocolID = kChannel;
        stZero.ulDataSize = 4;
        stZero.pucDataBuffer = aucZero;
        uint32_t ulFilterID = 0;
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartMsgFilter(PASS_FILTER, &stZero, &stZero, nullptr, &ulFilterID));
    }
    void TearDown() override { m_pChannel.reset(); }

    // The next message (waiting for it, within bounds): its data; *pulRxStatus its status.
    Bytes ReadOne(uint32_t* pulRxStatus)
    {
        Bytes vBuffer(4200, 0);
        PASSTHRU_MSG stMsg{};
        stMsg.pucDataBuffer = vBuffer.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vBuffer.size());
        uint32_t ulCount = 1;
        const uint32_t ulResult = m_pChannel->vReadMsgs(&stMsg, &ulCount, 5000);
        if (ulResult != STATUS_NOERROR || ulCount != 1) {
            ADD_FAILURE() << "nothing read";
            return {};
        }
        *pulRxStatus = stMsg.ulRxStatus;
        vBuffer.resize(stMsg.ulDataSize);
        return vBuffer;
    }
    uint32_t Write(const Bytes& vData)
    {
        Bytes v = vData;
        PASSTHRU_MSG stMsg{};
        stMsg.ulProtocolID = kChannel;
        stMsg.ulDataSize = static_cast<uint32_t>(v.size());
        stMsg.pucDataBuffer = v.data();
        stMsg.ulDataBufferSize = stMsg.ulDataSize;
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(&stMsg, &ulCount, 0, 0);
    }

    CTp20Adapter m_device;
    std::unique_ptr<CTP2_0> m_pChannel;
};

TEST_F(Tp20PeerTest, AConnectionCarriesALongRequestAndTheUnitsLongAnswer)
{
    const Bytes vRequest = Cat(Be32(CTp20Node::kRxId), {0x1A, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, Write(vRequest));

    Bytes vSetup = Cat(Be32(CTp20Link::kSetupId), {CTp20Node::kAddress, 0xC0, 0x00, 0x10, 0x00, 0x03, 0x01});
    SBYTE_ARRAY stSetup = {static_cast<uint32_t>(vSetup.size()), vSetup.data()};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(TP2_0_IOCTL_REQUEST_CONNECTION, &stSetup, nullptr));
    uint32_t ulRxStatus = 0;
    EXPECT_EQ(ReadOne(&ulRxStatus), Cat(Be32(CTp20Node::kRxId), {0}));
    EXPECT_EQ(ulRxStatus, static_cast<uint32_t>(TP2_0_RX_ESTABLISHED));

    ASSERT_STATUS(STATUS_NOERROR, Write(vRequest));
    const Bytes vAnswer = ReadOne(&ulRxStatus);
    EXPECT_EQ(ulRxStatus, 0u);
    const Bytes vExpected = CTp20Node::Answer(Bytes(vRequest.begin() + 4, vRequest.end()));
    EXPECT_EQ(vAnswer, Cat(Be32(kTesterRx), vExpected));
    EXPECT_GT(vAnswer.size(), static_cast<size_t>(TP2_0_MAX_SHORT_MSG_SIZE));

    Bytes vAddress = Be32(CTp20Node::kRxId);
    SBYTE_ARRAY stAddress = {4, vAddress.data()};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(TP2_0_IOCTL_CLOSE_CONNECTION, &stAddress, nullptr));
    EXPECT_EQ(ReadOne(&ulRxStatus), Cat(Be32(CTp20Node::kRxId), {0}));
    EXPECT_EQ(ulRxStatus, static_cast<uint32_t>(TP2_0_RX_LOST));
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, Write(vRequest));
}

}  // namespace
