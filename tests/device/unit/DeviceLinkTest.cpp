// CDeviceNextGen on the edges of its link to the adapter, against the
// simulator: the adapter's own requests, messages shorter than their header,
// and connections that close under the device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "DeviceTestSupport.h"
#include "common/TraceLogFile.h"
#include "device/DeviceNextGen.h"
#include "device/RouterManagerThread.h"
#include "device/XRB_Driver.h"
#include "j2534/LastError.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Adapter;
using devicetest::Bytes;
using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

// Each test opens a device of its own, disturbs the link from the simulator's side, then checks
// the device's state and the trace file. The device has to be destroyed before TraceText, which
// closes the trace the device writes to.
class DeviceLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        ASSERT_TRUE(m_trace.Open(m_folder.Path("logs/trace.csv"), 0xF, "", 4096));
    }
    void TearDown() override
    {
        // After a test that called TraceText this is a second Close. Shutdown is static: the
        // router thread belongs to the process, not to the fixture, and would otherwise run on
        // into the next test.
        m_trace.Close();
        CRouterManagerThread::Shutdown();
    }

    // Hands back the device even when the open failed, so that a test can look at what a failed
    // open leaves behind. The result goes to m_ulOpenResult, which the next call overwrites.
    std::unique_ptr<CDeviceNextGen> OpenDevice(const char* pszBluetoothPort = "")
    {
        auto pRequest = std::make_unique<SOPEN_DEVICE_REQUEST>();
        std::memset(pRequest.get(), 0, sizeof(SOPEN_DEVICE_REQUEST));
        pRequest->lModelSelector = 1;
        std::strcpy(pRequest->szApiVersion, "05.00");
        std::strcpy(pRequest->szLibraryVersion, "3.06");
        std::strcpy(pRequest->szBluetoothPort, pszBluetoothPort);
        std::strcpy(pRequest->szDeviceName, "KVX ZV");
        auto pDevice = std::make_unique<CDeviceNextGen>(&m_trace, nullptr);
        m_ulOpenResult = pDevice->vOpenDevice(pRequest.get());
        return pDevice;
    }
    // Closes the trace before reading it, so a test can call this once, after its last traced
    // action.
    std::string TraceText()
    {
        m_trace.Close();
        return devicetest::ReadFile(m_folder.Path("logs/trace.csv"));
    }
    // Polls every 2 ms and gives up after 5 seconds, so a missing event fails the test instead of
    // hanging it. A condition that already holds returns without a sleep.
    static bool WaitUntil(const std::function<bool()>& fnDone)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!fnDone()) {
            if (std::chrono::steady_clock::now() > tEnd) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Declared first and so destroyed last, after the trace whose file lies in it.
    devicetest::CTestFolder m_folder;
    kvxsim::CAdapterSim m_sim;
    CTraceLogFile m_trace;
    uint32_t m_ulOpenResult = 0;
};

TEST_F(DeviceLinkTest, AdapterRequestsDrawAnEmptyErrorReplyExceptTheOneWithoutResponse)
{
    auto pDevice = OpenDevice();
    ASSERT_STATUS(STATUS_NOERROR, m_ulOpenResult);
    const uint8_t ucClient = m_sim.ClientId();
    // Marks the end of the open's own requests; what has this index or a higher one came after the
    // messages below.
    const size_t nFrom = m_sim.Requests().size();
    // The arguments are command, sequence, source and destination, as the reply to the second
    // message shows with sequence 7 and the two ids swapped.
    ASSERT_TRUE(m_sim.SendMessage(0xE0, 9, 0x05, ucClient, {1, 2, 3}));
    ASSERT_TRUE(m_sim.SendMessage(0x41, 7, 0x05, ucClient, {4, 5}));
    SRequest reply;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(XRB_ERROR_REPLY), 3000, &reply, nFrom));
    EXPECT_EQ(7, reply.ucSequence);
    EXPECT_EQ(ucClient, reply.ucSource);
    EXPECT_EQ(0x05, reply.ucDest);
    EXPECT_TRUE(reply.vData.empty()) << reply.vData.size() << " bytes of answer buffer went out";
    // The 0xE0 came first: had it drawn anything, that would be in by now.
    for (const SRequest& r : m_sim.Requests()) {
        // An answer to sequence 9, or a second answer to sequence 7, would have another index than
        // the reply and fail here.
        if (r.nIndex >= nFrom) {
            EXPECT_EQ(r.nIndex, reply.nIndex)
                << "command 0x" << std::hex << int(r.ucCommand) << " sequence " << std::dec << int(r.ucSequence);
        }
    }
}

TEST_F(DeviceLinkTest, MessageShorterThanItsHeaderIsLoggedAsAFirmwareError)
{
    auto pDevice = OpenDevice();
    ASSERT_STATUS(STATUS_NOERROR, m_ulOpenResult);
    // The last byte is the low byte of the sum of the others: 0x14 + 0x03 + 0xF1 + 0x09 is 0x111,
    // so 0x11 is sent. The two zero bytes are left out of the sum as they add nothing.
    const Bytes frame = {0x14, 0x00, 0x03, 0xF1, 0x00, 0x09, static_cast<uint8_t>(0x14 + 0x03 + 0xF1 + 0x09)};
    ASSERT_TRUE(m_sim.SendRaw(frame));
    // Handled in order: once the disconnect is in, so is the short message.
    ASSERT_TRUE(m_sim.SendDisconnect());
    ASSERT_TRUE(WaitUntil([&] { return !pDevice->vIsDeviceConnected(false); }));
    pDevice.reset();
    const std::string strTrace = TraceText();
    // The source id 0x9 is the frame's last byte before the sum. The size 0x26 is 38, the length
    // of the error text and not of the frame.
    EXPECT_NE(strTrace.find("FIRMWARE ERROR u1_XRB_Command 0xFF u1_Source_Id 0x9 u2_Input_Size 0x26"),
              std::string::npos)
        << strTrace;
    // Five bytes in hex, 25 characters, and "..." for the 38 bytes of text.
    std::string strDump = "50 61 63 6B 65 ";
    // With the five bytes above this makes 30 of the 38 bytes, each as two hex digits or a
    // character and then a space.
    for (char c : std::string("t Size and Data Size don'")) {
        strDump += c;
        strDump += ' ';
    }
    strDump += "...";
    EXPECT_NE(strTrace.find(strDump), std::string::npos) << strDump;
}

TEST_F(DeviceLinkTest, ClosedCommandConnectionIsTheAdaptersDisconnect)
{
    auto pDevice = OpenDevice();
    ASSERT_STATUS(STATUS_NOERROR, m_ulOpenResult);
    ASSERT_TRUE(pDevice->vIsDeviceConnected(false));
    ASSERT_TRUE(m_sim.DropConnection());
    ASSERT_TRUE(WaitUntil([&] { return !pDevice->vIsDeviceConnected(false); }));
    // The driver object outlives its connection and goes away with vCloseDevice, as checked below.
    ASSERT_NE(nullptr, pDevice->Driver());
    EXPECT_FALSE(pDevice->Driver()->IsConnected());
    // A later request fails without waiting for a reply.
    uint32_t ulLevel = 0;
    EXPECT_STATUS(ERR_FAILED, pDevice->vGetCRPStatus(&ulLevel));
    EXPECT_TRUE(pDevice->IsDeviceOpen()) << "the port stays open until closed";
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vCloseDevice());
    EXPECT_EQ(nullptr, pDevice->Driver());
    pDevice.reset();
    const std::string strTrace = TraceText();
    // The simulator sent no disconnect message here, so this entry comes from the device noticing
    // the closed connection.
    EXPECT_NE(strTrace.find("DEVICE DISCONNECTED u1_XRB_Command 0xF5 u1_Source_Id 0xFE u2_Input_Size 0x0"),
              std::string::npos);
}

TEST_F(DeviceLinkTest, ControlConnectionClosingDuringTheOpenEndsItsWait)
{
    // Over Bluetooth the open waits longest for the router's reply.
    m_sim.SetAdapters({Adapter(2, "rfcomm0", "222")});
    // The simulator closes the control connection when request 0x01 arrives, so the open is left
    // waiting for a reply that cannot come.
    m_sim.AddControlFault(SFault(SRequestFilter(0x01), EFault::DropConnection));
    const auto tStart = std::chrono::steady_clock::now();
    auto pDevice = OpenDevice("rfcomm0");
    const auto msTaken =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_STATUS(ERR_FAILED, m_ulOpenResult);
    EXPECT_FALSE(pDevice->IsDeviceOpen());
    EXPECT_EQ(nullptr, pDevice->Driver());
    // Not a speed bound: the wait ended with the connection, not at its time-out.
    EXPECT_LT(msTaken, static_cast<long long>(CDeviceNextGen::kOpenWaitBluetoothMs / 2));
    // The next open works.
    m_sim.ClearFaults();
    // The failed device still exists at this point, so this also shows that it holds nothing a
    // second open needs.
    auto pNext = OpenDevice("rfcomm0");
    EXPECT_STATUS(STATUS_NOERROR, m_ulOpenResult);
}

}  // namespace
