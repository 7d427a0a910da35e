// The fixture of the mailbox build's tests against the simulator through the
// layer's functions: a folder and settings of the test's own, a simulator
// with the USB adapter, the recorder's events in the namespace of this test
// alone; every client disconnected and the router stopped after the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device/RouterManagerThread.h"
#include "platform/NamedEvent.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Main.h"
#include "sim/AdapterSim.h"
#include "tests/device/SimTestSupport.h"

namespace mailboxlayertest {

class CLayerSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        std::vector<kvxsim::SAdapterConfig> vecAdapters;
        ASSERT_TRUE(kvxsim::ParseAdapterList("usb:COM5", vecAdapters));
        m_sim.SetAdapters(vecAdapters);
        for (uint32_t i = 0; i < RP1210_DATA_LOG_EVENTS; ++i) {
            theApp.m_hDataLogEvents[i] = std::make_unique<plat::CNamedEvent>(CFleetbridgeApp::DataLogEventName(i));
        }
    }
    void TearDown() override
    {
        DisconnectAllClients();
        CRouterManagerThread::Shutdown();
    }

    devicetest::CTestFolder m_folder;  // first: the settings point into it before anything reads them
    kvxsim::CAdapterSim m_sim;
};

}  // namespace mailboxlayertest
