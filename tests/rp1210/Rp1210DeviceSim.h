// The RP1210 device object against the simulator: a folder and settings of
// the test's own, a simulator whose one configuration serves both devices of
// the RP1210 layer (device 1 finds the USB adapter by discovery, device 160
// opens the Bluetooth port by name), a trace log, and the device opened with
// the open record that the channel base hands over (port type 1, "None").
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/TraceLogFile.h"
#include "device/DeviceRecords.h"
#include "device/RouterManagerThread.h"
#include "device/rp1210/DeviceNextGen.h"
#include "rp1210/LastError.h"
#include "sim/AdapterSim.h"
#include "tests/device/SimTestSupport.h"
#include "tests/rp1210/Rp1210TestSupport.h"
#include "tests/support/StatusNames.h"

namespace rp1210test {

// The USB adapter's port and the Bluetooth port that device 160 names.
constexpr const char* kUsbPort = "COM5";
constexpr const char* kBluetoothPort = "KVXBT01";
// The port text of the open record that asks for the discovered USB adapter.
constexpr const char* kDiscoverPort = "None";

// The library's last-error text as it stands.
inline std::string LastError()
{
    char szText[RP1210_LAST_ERROR_SIZE] = {0};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// The open record of the channel base: first word 1, the port text, the rest zero.
inline std::unique_ptr<SDISCOVERED_DEVICE> OpenRecord(const std::string& strPort)
{
    auto pRecord = std::make_unique<SDISCOVERED_DEVICE>();
    std::memset(pRecord.get(), 0, sizeof(SDISCOVERED_DEVICE));
    pRecord->ulPortType = DEVICE_OPEN_PORT_TYPE;
    std::strncpy(pRecord->szDevicePath, strPort.c_str(), sizeof(pRecord->szDevicePath) - 1);
    return pRecord;
}

// The one simulator configuration of a machine with both devices.
inline std::vector<kvxsim::SAdapterConfig> BothDevices()
{
    std::vector<kvxsim::SAdapterConfig> vAdapters;
    EXPECT_TRUE(kvxsim::ParseAdapterList(std::string("usb:") + kUsbPort + ",bt:" + kBluetoothPort, vAdapters));
    return vAdapters;
}

// A simulator with both devices and a trace log; no device yet (see OpenDevice).
class CRp1210SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        m_sim.SetAdapters(BothDevices());
        ASSERT_TRUE(m_trace.Open(m_folder.Path("logs/trace.csv"), 0xF, "", 4096));
    }
    void TearDown() override
    {
        m_sim.SetRequestHook(nullptr);
        m_pDevice.reset();
        m_trace.Close();
        CRouterManagerThread::Shutdown();
    }

    // Creates the device (replacing one before) and opens it on the port
    // text; with a data logger when one is given.
    uint32_t OpenDevice(const std::string& strPort = kDiscoverPort, CDataLogFile* pDataLog = nullptr)
    {
        m_pDevice.reset();
        m_pDevice = std::make_unique<CDeviceNextGen>(&m_trace, pDataLog);
        const std::unique_ptr<SDISCOVERED_DEVICE> pRecord = OpenRecord(strPort);
        return m_pDevice->vOpenDevice(pRecord.get());
    }
    // The trace so far; the device goes first, so that all it wrote is in.
    std::string TraceText()
    {
        m_pDevice.reset();
        m_trace.Close();
        return devicetest::ReadFile(m_folder.Path("logs/trace.csv"));
    }

    kvxsim::CAdapterSim& Sim() { return m_sim; }
    CDeviceNextGen& Device() { return *m_pDevice; }

    devicetest::CTestFolder m_folder;
    kvxsim::CAdapterSim m_sim;
    CTraceLogFile m_trace;
    std::unique_ptr<CDeviceNextGen> m_pDevice;
};

// The same with the device opened as the first channel opens it (device 1).
class CRp1210DeviceSim : public CRp1210SimTest {
protected:
    void SetUp() override
    {
        CRp1210SimTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_STATUS(STATUS_NOERROR, OpenDevice()) << LastError();
    }
};

}  // namespace rp1210test
