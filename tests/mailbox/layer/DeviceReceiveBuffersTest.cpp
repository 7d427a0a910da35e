// The device of the mailbox build against the simulator: the receive
// dispatch's fixed buffers, which drop a record that would not fit and log
// it, and the connect without a forced success for any host program.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device/ConnectionRows.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210ProtocolRows.h"
#include "rp1210/Rp1210DeviceSim.h"
#include "support/StatusNames.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWaitMs = 10000;
constexpr uint32_t kDetect = 0xFFFFFFFF;
constexpr uint8_t kInitializeCommand = 1;
// The largest message data that fits the message buffer with the room the
// channels grow it by.
constexpr size_t kLargestFitting = 4128 - DEVICE_RX_SPARE_BYTES;

// The data sizes the channel was handed.
struct SSizes {
    std::mutex lock;
    std::vector<uint32_t> vecSizes;
};
SSizes& Sizes()
{
    static SSizes* s_pSizes = new SSizes();
    return *s_pSizes;
}
void NoteSize(PASSTHRU_MSG* pMsg, CProtocolBase*)
{
    // Grows the data in place as far as the channels may.
    for (uint32_t i = pMsg->ulDataSize; i < pMsg->ulDataSize + DEVICE_RX_SPARE_BYTES; ++i) {
        pMsg->pucDataBuffer[i] = 0xEE;
    }
    std::lock_guard<std::mutex> guard(Sizes().lock);
    Sizes().vecSizes.push_back(pMsg->ulDataSize);
}
std::vector<uint32_t> SeenSizes()
{
    std::lock_guard<std::mutex> guard(Sizes().lock);
    return Sizes().vecSizes;
}

// A CAN event: no flags, a time stamp, then identifier and data.
Bytes CanEvent(size_t nDataSize)
{
    Bytes vecEvent = {0, 0, 0, 0, 0, 0, 1, 0x00, 0x00, 0x07, 0xE8};
    vecEvent.resize(7 + nDataSize, 0x5A);
    return vecEvent;
}

class MailboxDeviceReceive : public rp1210test::CRp1210DeviceSim {
protected:
    uint8_t CanServer()
    {
        for (uint8_t ucInstance = 0; ucInstance < CDeviceNextGen::kServerInstances; ++ucInstance) {
            if (Device().ServerId(SERVER_TYPE_CAN, ucInstance) != 0) {
                return Device().ServerId(SERVER_TYPE_CAN, ucInstance);
            }
        }
        return 0;
    }
};

}  // namespace

// Records up to the buffers' room reach the channel whole; a larger one is
// dropped with a trace line and the events after it are dispatched as before.
TEST_F(MailboxDeviceReceive, RecordsThatWouldNotFitTheFixedBuffersAreDroppedAndLogged)
{
    uint32_t ulChannel = 0;
    ASSERT_STATUS(STATUS_NOERROR, Device().vConnectProtocol(5, 0, 500000, &NoteSize, nullptr, &ulChannel, 0))
        << rp1210test::LastError();
    const uint8_t ucServer = CanServer();
    ASSERT_NE(ucServer, 0);
    const std::vector<size_t> vecSizes = {kLargestFitting, kLargestFitting + 1, 4180, 5};
    for (size_t nSize : vecSizes) {
        ASSERT_TRUE(Sim().SendEvent(ucServer, CanEvent(nSize))) << nSize;
    }
    ASSERT_TRUE(devicetest::WaitUntil([] { return SeenSizes().size() >= 2; }, kWaitMs));
    EXPECT_EQ(SeenSizes(), (std::vector<uint32_t>{static_cast<uint32_t>(kLargestFitting), 5}));
    EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulChannel));
    const std::string strTrace = TraceText();
    EXPECT_NE(strTrace.find("Record of 4121 data bytes"), std::string::npos) << strTrace;
    EXPECT_NE(strTrace.find("Record of 4180 data bytes"), std::string::npos);
}

// A refused rate detection fails the connect whatever the host program is
// called: the server is closed again.
TEST_F(MailboxDeviceReceive, RefusedRateDetectionFailsEvenForAForcingHostName)
{
    const uint32_t aulProtocols[] = {5, 6, 0x9700};
    for (uint32_t ulProtocolID : aulProtocols) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << ulProtocolID);
        Device().OverrideCommandLine("c:\\volvo\\tech tool.exe");
        Sim().AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kInitializeCommand), kvxsim::EFault::ErrorReply));
        uint32_t ulChannel = 0;
        EXPECT_STATUS(ERR_FAILED,
                      Device().vConnectProtocol(ulProtocolID, 0, kDetect, &NoteSize, nullptr, &ulChannel, 0));
        Sim().ClearFaults();
        const SPROTOCOL_ROW& row = *FindRp1210ProtocolRow(ulProtocolID);
        EXPECT_EQ(Device().ServerId(row.ucServerType, ProtocolRowChannel(row, ulProtocolID)), 0);
    }
    EXPECT_EQ(TraceText().find("hacked success"), std::string::npos);
}
