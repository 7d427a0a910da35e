// The fixture of the tests that drive the mailbox build's layer against the
// simulator: a folder of the test's own for the settings, the simulated USB
// adapter that device 1 finds, and every client disconnected afterwards.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "device/RouterManagerThread.h"
#include "rp1210/RP1210Main.h"
#include "sim/AdapterSim.h"
#include "tests/device/SimTestSupport.h"

namespace mailboxlayertest {

class CMailboxLayerSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        std::vector<kvxsim::SAdapterConfig> vecAdapters;
        ASSERT_TRUE(kvxsim::ParseAdapterList("usb:COM5", vecAdapters));
        m_sim.SetAdapters(vecAdapters);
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
